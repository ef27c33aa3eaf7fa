// A second process for the dynamic-store tests.
//   netstate_test_helper set KEY TEXT   stores {"Text": TEXT} under KEY
//   netstate_test_helper get KEY        prints the "Text" of KEY's value
//   netstate_test_helper remove KEY
// Exit status: 0 done, 3 no such key, 1 any other error (on stderr).
#include <cstdio>
#include <string>

#include "platform/netstate/netstate.h"

using namespace tessel;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string cmd = argv[1], key = argv[2];
    auto session = netstate::Session::create("netstate_test_helper");
    auto fail = [](const prim::Ref<prim::Error>& e) {
        std::fprintf(stderr, "%s\n", e->description().c_str());
        return e->code() == netstate::kNoKey ? 3 : 1;
    };
    if (cmd == "set" && argc == 4) {
        auto r = session->setValue(key, prim::dict({{"Text", std::string(argv[3])}}));
        return r ? 0 : fail(r.error());
    }
    if (cmd == "get") {
        auto r = session->copyValue(key);
        if (!r) return fail(r.error());
        auto d = prim::cast<prim::Dictionary>(r.value());
        std::printf("%s", d ? d->getString("Text").value_or("").c_str() : "");
        return 0;
    }
    if (cmd == "remove") {
        auto r = session->removeValue(key);
        return r ? 0 : fail(r.error());
    }
    return 2;
}
