// A client process of kelpd for the system tests: attaches one session
// under the name given, prints its handle and waits to be killed.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "bluetooth/server/core/session_client.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <session name>\n", argv[0]);
        return 2;
    }
    auto client = kelp::SessionClient::connect();
    if (!client) {
        std::printf("no service\n");
        return 1;
    }
    int32_t result = client->attach(argv[1]);
    if (result != 0) {
        std::printf("attach failed %d\n", result);
        return 1;
    }
    std::printf("attached 0x%" PRIx64 "\n", client->session());
    std::fflush(stdout);
    for (;;)
        ::pause();
}
