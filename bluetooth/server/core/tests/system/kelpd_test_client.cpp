// A client process of kelpd for the system tests: attaches one session
// under the name given, takes its local device and accessory manager,
// prints the three handles ("attached 0x<session> device 0x<local device>
// manager 0x<accessory manager>") and waits to be killed.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "bluetooth/server/core/session_client.h"

namespace {
// The handle a routine of the session returns at byte 36, 0 when it fails.
uint64_t handleOf(kelp::SessionClient& client, tessel::mach::MsgId id) {
    kelp::SessionRequest r(id);
    r.u64(client.session());
    kelp::SessionReply reply;
    if (client.call(r, reply) != tessel::mach::kSuccess || reply.returnCode() != 0) return 0;
    return reply.u64(36);
}
} // namespace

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
    uint64_t device = handleOf(*client, 0xfa302);
    uint64_t manager = handleOf(*client, 0xfa368);
    std::printf("attached 0x%" PRIx64 " device 0x%" PRIx64 " manager 0x%" PRIx64 "\n", client->session(), device,
                manager);
    std::fflush(stdout);
    for (;;)
        ::pause();
}
