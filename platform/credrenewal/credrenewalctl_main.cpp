// credrenewalctl: sets what the next credential renewal of an account
// answers.
//   credrenewalctl offer <account-id>           the new password, read from standard input
//   credrenewalctl refuse <account-id> [reason]
//   credrenewalctl clear <account-id>
//   credrenewalctl status <account-id>
// The password is read from standard input, never taken from the command
// line, where other users could read it.
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/credrenewal/credrenewal.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: credrenewalctl offer|refuse|clear|status <account-id> [reason]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tessel::credrenewal;
    if (argc < 3) return usage();
    const std::string command = argv[1], account = argv[2];
    if (command == "offer") {
        std::string password;
        if (!std::getline(std::cin, password) || password.empty()) {
            std::fprintf(stderr, "credrenewalctl: no password on standard input\n");
            return 1;
        }
        return offerRenewedPassword(account, password) ? 0 : 1;
    }
    if (command == "refuse") return refuseRenewal(account, argc > 3 ? argv[3] : "") ? 0 : 1;
    if (command == "clear") return clearRenewal(account) ? 0 : 1;
    if (command == "status") {
        std::printf("%s\n", hasRenewal(account) ? "set" : "none");
        return 0;
    }
    return usage();
}
