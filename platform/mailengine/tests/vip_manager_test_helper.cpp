// The other process of the VIP manager tests:
//   vip_manager_test_helper save <identifier> <name> <address>...
//   vip_manager_test_helper remove <identifier>...
// Prints "done" (or "failed") and exits.
#include <cstdio>
#include <set>
#include <string>

#include "platform/mailengine/em_vip_manager.h"

int main(int argc, char** argv) {
    using namespace tessel::mail;
    if (argc < 3) return 2;
    auto manager = EMVIPManager::initWithSyncEnabled(true);
    if (!manager) return 2;
    std::string op = argv[1];
    bool ok = false;
    if (op == "save" && argc >= 4) {
        std::set<std::string> addresses(argv + 4, argv + argc);
        ok = manager->saveVIPs({EMVIP::initWithIdentifierNameEmailAddresses(argv[2], argv[3], addresses)});
    } else if (op == "remove") {
        ok = manager->removeVIPsWithIdentifiers(std::set<std::string>(argv + 2, argv + argc));
    } else {
        return 2;
    }
    std::printf("%s\n", ok ? "done" : "failed");
    std::fflush(stdout);
    return ok ? 0 : 1;
}
