#include "platform/base/tcp_ports.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace tessel::net {

bool isListeningOnTcpPort(uint16_t port) {
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", unsigned(port));
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // State 0A is LISTEN; the local address ends in ":PORT" in hex.
            if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, hex) == 0) return true;
        }
    }
    return false;
}

} // namespace tessel::net
