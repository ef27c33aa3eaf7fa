// A user-client call round trip (frame encoding, the driver's dispatch and
// the client's reply matching) beside its baseline: the same two messages
// bounced over a bare SOCK_SEQPACKET socket pair by an echo thread. The
// ratio is the cost of the protocol over the kernel's.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/base/paths.h"
#include "platform/deviceports/driver.h"
#include "platform/deviceports/user_client.h"

using namespace tessel;
using namespace tessel::deviceports;

namespace {

void BM_RawSeqpacketEcho(benchmark::State& state) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    std::thread echo([fd = sv[1]] {
        char buf[256];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            ::send(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
        }
    });
    char msg[52] = {1}, back[256];
    for (auto _ : state) {
        ::send(sv[0], msg, sizeof msg, MSG_NOSIGNAL);
        benchmark::DoNotOptimize(::recv(sv[0], back, sizeof back, 0));
    }
    ::shutdown(sv[0], SHUT_RDWR);
    echo.join();
    ::close(sv[0]);
    ::close(sv[1]);
}
BENCHMARK(BM_RawSeqpacketEcho)->UseRealTime();

void BM_UserClientScalarCall(benchmark::State& state) {
    state.SetLabel("vs BM_RawSeqpacketEcho; goal <= 3x");
    char tmpl[] = "/tmp/tessel-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    paths::setRootForTesting(tmpl);
    (void)writeDescription(*prim::dict({{"Services", prim::array({prim::dict({{"name", "Bench"}, {"endpoint", "Bench"}})})}}));
    DriverServer server("Bench");
    server.registerMethod({.selector = 0, .scalarInputs = 2, .handler = [](const MethodCall& c, MethodOutput& out) {
                               out.scalars = {c.scalars[0] + c.scalars[1]};
                               return kReturnSuccess;
                           }});
    std::shared_ptr<UserClient> uc;
    if (!server.start() || UserClient::open(matchingService(Matching::byName("Bench")), 0, &uc) != kReturnSuccess) {
        state.SkipWithError("driver did not start");
        return;
    }
    uint64_t in[] = {1, 2};
    for (auto _ : state) benchmark::DoNotOptimize(uc->call(0, in, {}, 1, 0));
    uc->close();
    server.stop();
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
}
BENCHMARK(BM_UserClientScalarCall)->UseRealTime();

} // namespace
