// A session client for the session server's tests: looks the service named
// by argv[1] up, attaches as argv[2], gets its local device, prints
// "attached <session> <device>" and waits to be killed.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "bluetooth/server/core/session_client.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    auto client = kelp::SessionClient::connect(argv[1]);
    if (!client) {
        std::printf("no service\n");
        return 1;
    }
    if (int32_t r = client->attach(argv[2]); r != 0) {
        std::printf("attach failed %d\n", r);
        return 1;
    }
    kelp::SessionRequest r(0xfa302);
    r.u64(client->session());
    kelp::SessionReply reply;
    if (client->call(r, reply) != 0 || reply.returnCode() != 0) {
        std::printf("no local device\n");
        return 1;
    }
    std::printf("attached %" PRIu64 " %" PRIu64 "\n", client->session(), reply.u64(36));
    std::fflush(stdout);
    for (;;) ::pause();
}
