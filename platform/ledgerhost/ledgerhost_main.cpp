// ledgerhost: the accounts daemon stand-in as a program. Loads the bundles
// named with --plugin, answers "ready", then takes one request a line on
// standard input and answers each on standard output:
//   save <file>    the account archive in <file> (ledgerhost::archiveAccount)
//                  -> "saved <id>" | "not saved <id>: <why>" | "bad request"
//   remove <id>    -> "removed <id>" | "not removed <id>: <why>"
//   pause <ms>     spaces the requests around it, as a writer's changes come
//   quit           -> "bye"; also at the end of input
// Before it ends it waits (at most 30 s) for the Hopwire transactions the
// plug-ins hold, as the daemon stays up while any is open.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/hopwire/interface.h"
#include "platform/ledgerhost/ledgerhost.h"

namespace {

using namespace tessel;

void answer(const std::string& line) {
    std::cout << line << std::endl;
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ifstream::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

int main(int argc, char** argv) {
    ledgerhost::LedgerHost host;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--plugin" && i + 1 < argc) {
            std::string why;
            if (!host.loadAccountNotificationPlugin(argv[++i], &why)) {
                std::cerr << "ledgerhost: cannot load " << argv[i] << ": " << why << std::endl;
                return 1;
            }
        } else {
            std::cerr << "usage: ledgerhost [--plugin bundle]..." << std::endl;
            return 2;
        }
    }
    answer("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
        auto space = line.find(' ');
        std::string verb = line.substr(0, space);
        std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (verb == "quit") break;
        if (verb == "save") {
            auto account = ledgerhost::unarchiveAccount(readWhole(rest));
            if (!account) {
                answer("bad request");
                continue;
            }
            auto saved = host.saveAccount(*account);
            answer(saved ? "saved " + account->identifier()
                         : "not saved " + account->identifier() + ": " + saved.error()->message());
        } else if (verb == "remove") {
            auto removed = host.removeAccount(rest);
            answer(removed ? "removed " + rest : "not removed " + rest + ": " + removed.error()->message());
        } else if (verb == "pause") {
            char* end = nullptr;
            long ms = std::strtol(rest.c_str(), &end, 10);
            if (end == rest.c_str() || ms < 0 || ms > 60000) {
                answer("bad request");
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            answer("paused");
        } else {
            answer("bad request");
        }
    }
    for (int i = 0; i < 300 && hopwire::processTransactionCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    answer("bye");
    return 0;
}
