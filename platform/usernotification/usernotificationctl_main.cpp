// usernotificationctl: plays the user for the alert hub of $TESSEL_ROOT.
//   usernotificationctl list
//   usernotificationctl respond ID default|alternate|other|cancel [TEXT...]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/usernotification/usernotification.h"

using namespace tessel;
using namespace tessel::usernotification;

namespace {

// Exit status 2 marks a wrong command line, apart from the 1 that main returns when a well-formed
// command ends in a status other than kOK.
int usage() {
    std::fprintf(stderr,
                 "usage: usernotificationctl list\n"
                 "       usernotificationctl respond ID default|alternate|other|cancel [TEXT...]\n");
    return 2;
}

// A string value comes back as it is. An array is flattened by joining its string items with "|",
// so ["Name", "City"] gives Name|City, and items of another kind are skipped. A key with neither
// gives an empty string, so a list line keeps the same columns for every alert.
std::string text(const prim::Dictionary& d, const char* key) {
    if (auto s = d.getString(key)) return *s;
    std::string joined;
    if (auto a = d.getArray(key))
        for (const auto& item : *a)
            if (auto s = prim::cast<prim::String>(item)) joined += (joined.empty() ? "" : "|") + s->value();
    return joined;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string_view command = argv[1];
    // Both commands report through this one variable, which the check at the end turns into the
    // message and the exit status.
    int32_t status = kOK;
    if (command == "list" && argc == 2) {
        for (const auto& a : copyShownAlerts(&status))
            std::printf("%llu pid=%d process=%s header=\"%s\" message=\"%s\" default=\"%s\" alternate=\"%s\" "
                        "fields=\"%s\"\n",
                        static_cast<unsigned long long>(a.identifier), a.pid, a.process.c_str(),
                        text(*a.contents, kAlertHeaderKey).c_str(), text(*a.contents, kAlertMessageKey).c_str(),
                        text(*a.contents, kDefaultButtonTitleKey).c_str(),
                        text(*a.contents, kAlternateButtonTitleKey).c_str(),
                        text(*a.contents, kTextFieldTitlesKey).c_str());
    } else if (command == "respond" && argc >= 4) {
        const std::string_view button = argv[3];
        uint32_t response = 0;
        if (button == "default") response = kDefaultResponse;
        else if (button == "alternate") response = kAlternateResponse;
        else if (button == "other") response = kOtherResponse;
        else if (button == "cancel") response = kCancelResponse;
        else return usage();
        char* end = nullptr;
        const unsigned long long id = std::strtoull(argv[2], &end, 10);
        // The whole argument has to be digits that strtoull consumes: "12x" stops at the x, so
        // *end is not null and the usage is shown.
        if (!end || *end) return usage();
        // With no TEXT, argc is 4 and both pointers are equal, which makes an empty list.
        std::vector<std::string> values(argv + 4, argv + argc);
        status = respond(id, response, values);
    } else {
        return usage();
    }
    if (status != kOK) std::fprintf(stderr, "usernotificationctl: status %d\n", status);
    return status == kOK ? 0 : 1;
}
