// The settings application as skeind sees it: its program is named
// "Preferences" (the build names this helper so).
//   Preferences toggle   opens a session, turns Wi-Fi off and at once on
//                        again, prints "toggled <off> <on>" (the replies'
//                        results) and closes the session
#include <cstdio>
#include <cstring>

#include "wifi/client/skein_client.h"

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "toggle") != 0) {
        std::fprintf(stderr, "usage: Preferences toggle\n");
        return 2;
    }
    auto client = skein::Client::open(0, nullptr, 30000);
    if (!client) {
        std::printf("no service\n");
        return 1;
    }
    const auto off = client->setPower(0);
    const auto on = client->setPower(1);
    std::printf("toggled %d %d\n", off.ok() ? off.result() : -1, on.ok() ? on.result() : -1);
    std::fflush(stdout);
    return 0;
}
