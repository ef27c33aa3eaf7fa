// A client process of skeind for the system tests.
//   skeind_client_helper open   opens a session, prints
//                               "open <kr> <result> <connected>", closes it
//   skeind_client_helper die    opens a session, prints the same line and
//                               ends without closing it
//   skeind_client_helper quiesce-die
//                               opens a session, holds Wi-Fi quiesced, prints
//                               the open line and "quiesced <kr>", and ends
//                               without closing it
//   skeind_client_helper walk   prints the same line, then calls every other
//                               routine on the service port, as a process
//                               without a session can: one line each,
//                               "<id> <kr> objects <n> ints <i>...", then "done"
#include <unistd.h>

#include <cstdio>
#include <string>

#include "wifi/client/skein_client.h"

namespace prim = tessel::prim;

namespace {

// Real arguments: an interface name for a device routine's first property
// list, the known network "Home" for the others.
void walk() {
    auto service = skein::Client::withoutSession();
    if (!service) {
        std::printf("no service\n");
        return;
    }
    for (const auto& info : skein::kRoutines) {
        if (info.id == skein::kFirstRoutineId) continue;
        std::vector<prim::Ref<prim::Value>> objects;
        std::vector<int32_t> integers;
        std::vector<double> doubles;
        const bool device = std::string(info.name).rfind("_wifi_device_", 0) == 0;
        for (const char* c = info.arguments; *c; ++c) {
            if (*c == 'p') {
                if (device && objects.empty())
                    objects.push_back(prim::str("en0"));
                else
                    objects.push_back(prim::dict({{"SSID_STR", "Home"}}));
            }
            if (*c == 'i') integers.push_back(1);
            if (*c == 'd') doubles.push_back(1.0);
        }
        skein::Callback out;
        tessel::mach::KernReturn kr = service->call(info.id, objects, integers, &out, doubles);
        size_t returned = 0;
        for (const auto& o : out.objects) returned += o ? 1 : 0;
        std::printf("%d %d objects %zu ints", info.id, int(kr), returned);
        for (int32_t v : out.integers) std::printf(" %d", v);
        std::printf("\n");
    }
    std::printf("done\n");
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "open";
    skein::OpenStatus status;
    auto client = skein::Client::open(0, &status);
    std::printf("open %d %d %d\n", int(status.kr), int(status.result), client ? 1 : 0);
    std::fflush(stdout);
    if (mode == "die") _exit(0);
    if (mode == "quiesce-die") {
        std::printf("quiesced %d\n", client ? int(client->setQuiesceState(1).kr) : -1);
        std::fflush(stdout);
        _exit(0);
    }
    if (client) client->close();
    if (mode == "walk") walk();
    std::fflush(stdout);
    return 0;
}
