// providersettingsctl: the provider-settings records.
//   providersettingsctl set <domain> <in-host> <in-port> <in-ssl 0|1> <in-type> <out-host> <out-port> <out-ssl 0|1> <out-type>
//   providersettingsctl remove <domain>
//   providersettingsctl lookup <address>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/providersettings/providersettings.h"

namespace {

// The result is main's exit status, so a caller can return it directly: 2 for a bad command line,
// apart from the 1 that a refused write or an unsuccessful look-up gives.
int usage() {
    std::fprintf(stderr, "usage: providersettingsctl set <domain> <in-host> <in-port> <in-ssl> <in-type> "
                         "<out-host> <out-port> <out-ssl> <out-type> | remove <domain> | lookup <address>\n");
    return 2;
}

// The whole text must be a number from 1 to 65535. "993x" leaves end at the x and is refused; an
// empty text converts to 0 and fails the range check. *out is written on success alone.
bool port(const char* text, uint16_t* out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!end || *end || value <= 0 || value > 65535) return false;
    *out = static_cast<uint16_t>(value);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tessel::providersettings;
    if (argc < 3) return usage();
    const std::string command = argv[1];
    // Eleven counts the program's name, the command and its nine values.
    if (command == "set" && argc == 11) {
        // The port stays 0 until port() fills it below, before either record reaches the database.
        ServerRecord in{argv[3], 0, std::string(argv[5]) == "1", argv[6]};
        ServerRecord out{argv[7], 0, std::string(argv[9]) == "1", argv[10]};
        if (!port(argv[4], &in.portNumber) || !port(argv[8], &out.portNumber)) return usage();
        return setProviderForDomain(argv[2], in, out) ? 0 : 1;
    }
    if (command == "remove" && argc == 3) return removeProviderForDomain(argv[2]) ? 0 : 1;
    if (command == "lookup" && argc == 3) {
        ServerRecord in, out;
        const int status = copyAccountsForEmailAddress(argv[2], &in, &out);
        // Both failures exit with 1; the printed text tells them apart.
        if (status != kLookupFound) {
            std::printf("%s\n", status == kLookupNotFound ? "not found" : "database unreadable");
            return 1;
        }
        std::printf("incoming %s:%u ssl=%d type=%s\noutgoing %s:%u ssl=%d type=%s\n", in.hostname.c_str(),
                    in.portNumber, int(in.usesSSL), in.type.c_str(), out.hostname.c_str(), out.portNumber,
                    int(out.usesSSL), out.type.c_str());
        return 0;
    }
    return usage();
}
