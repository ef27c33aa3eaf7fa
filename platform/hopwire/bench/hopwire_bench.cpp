// A Hopwire request and its reply with a small dictionary, beside a raw
// SOCK_SEQPACKET ping-pong of the same frame sizes between two threads,
// run in the same process so that the ratio means something on a busy
// machine:
//
//   BM_RoundTrip_RawSocket / BM_RoundTrip_Hopwire
//
// BM_RoundTrip_RawSocketCodec is the same ping-pong with the dictionaries
// encoded and decoded by the Hopwire codec on both ends, for a view of what
// the transport and the threads cost apart from the codec; the measured
// benchmark reports its ratio to that too (`x_codec`).
//
// Both Hopwire ends live in this process, over a socket pair: the service
// end answers on its own queue, the client waits in sendWithReplySync. That
// is the whole path a call across processes takes (encode, socket, the I/O
// thread, decode, the target queue) without a launcher. The measured
// benchmark reports `x_raw`: its time per call over the baseline's.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/hopwire.h"
#include "platform/hopwire/wire.h"

namespace {
using namespace tessel;
using namespace tessel::hopwire;
using namespace std::chrono_literals;

// What a typical client call looks like: an operation, a few scalars and a
// short token.
Ref<Dictionary> makeRequest() {
    static const uint8_t token[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    return dict({{"op", "lookup"},
                 {"seq", int64_t(0)},
                 {"name", "com.corvex.bench.client"},
                 {"flags", uint64_t(0x5)},
                 {"urgent", false},
                 {"token", Data::make(std::span<const uint8_t>(token))}});
}

void fillReply(Dictionary& reply, const Dictionary& request) {
    reply.setInt64("result", 0);
    reply.setInt64("seq", request.getInt64("seq"));
    reply.setString("status", "ok");
}

// Frame sizes (header and payload) of the request and of its reply.
std::pair<size_t, size_t> frameSizes() {
    auto request = makeRequest();
    auto reply = Dictionary::make();
    fillReply(*reply, *request);
    wire::Header h;
    h.flags = wire::kWantsReply;
    h.serial = 1;
    auto req = wire::encode(h, *request);
    h.flags = wire::kIsReply;
    h.serial = 2;
    h.replyTo = 1;
    auto rep = wire::encode(h, *reply);
    if (!req || !rep) return {0, 0};
    return {req->bytes.size(), rep->bytes.size()};
}

double g_rawNsPerCall = 0;
double g_codecNsPerCall = 0;

double nsPerIteration(std::chrono::steady_clock::time_point start, benchmark::IterationCount n) {
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return n ? ns / double(n) : 0;
}

void BM_RoundTrip_Hopwire(benchmark::State& state) {
    state.SetLabel("vs BM_RoundTrip_RawSocket; goal <= 1.3x");
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return state.SkipWithError("socketpair");
    auto client = Connection::createWithSocket(UniqueFd(sv[0]), dispatch::Queue::create("bench.hopwire.client"));
    auto service = Connection::createWithSocket(UniqueFd(sv[1]), dispatch::Queue::create("bench.hopwire.service"));
    client->setEventHandler([](const Ref<Object>&) {});
    // A raw pointer: the handler must not keep its own connection alive.
    service->setEventHandler([raw = service.get()](const Ref<Object>& event) {
        auto request = prim::cast<Dictionary>(event);
        if (!request) return;
        if (auto reply = request->createReply()) {
            fillReply(*reply, *request);
            raw->send(reply);
        }
    });
    client->resume();
    service->resume();

    auto request = makeRequest();
    const auto [requestBytes, replyBytes] = frameSizes();
    int64_t seq = 0;
    const char* error = nullptr;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        request->setInt64("seq", ++seq);
        auto reply = prim::cast<Dictionary>(client->sendWithReplySync(request, 5s));
        if (!reply || reply->getInt64("seq") != seq || reply->getInt64("result") != 0) {
            error = "no reply, or the wrong one";
            break;
        }
    }
    const double ns = nsPerIteration(start, state.iterations());
    client->cancel();
    service->cancel();
    if (error) return state.SkipWithError(error);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(requestBytes + replyBytes));
    state.counters["calls"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frame_bytes"] = double(requestBytes + replyBytes);
    if (g_rawNsPerCall > 0) state.counters["x_raw"] = ns / g_rawNsPerCall;
    if (g_codecNsPerCall > 0) state.counters["x_codec"] = ns / g_codecNsPerCall;
}

// The far end answers each request record with a reply record of the
// reply frame's size, starting with the request's first bytes. It ends when
// the client shuts its end.
void BM_RoundTrip_RawSocket(benchmark::State& state) {
    const auto sizes = frameSizes();
    const size_t requestBytes = sizes.first, replyBytes = sizes.second;
    if (!requestBytes) return state.SkipWithError("cannot encode the dictionaries");
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return state.SkipWithError("socketpair");
    UniqueFd client(sv[0]), server(sv[1]);
    std::thread echo([fd = server.get(), requestBytes, replyBytes] {
        std::vector<uint8_t> in(requestBytes), out(replyBytes);
        for (;;) {
            ssize_t n = ::recv(fd, in.data(), in.size(), 0);
            if (n <= 0) return;
            std::memcpy(out.data(), in.data(), std::min(size_t(n), out.size()));
            if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != ssize_t(out.size())) return;
        }
    });

    std::vector<uint8_t> request(requestBytes, 0x5a), reply(replyBytes);
    const char* error = nullptr;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (::send(client.get(), request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()) ||
            ::recv(client.get(), reply.data(), reply.size(), 0) != ssize_t(reply.size())) {
            error = "raw call failed";
            break;
        }
        benchmark::DoNotOptimize(reply.data());
    }
    g_rawNsPerCall = nsPerIteration(start, state.iterations());
    ::shutdown(client.get(), SHUT_RDWR);
    echo.join();
    if (error) return state.SkipWithError(error);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(requestBytes + replyBytes));
    state.counters["calls"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frame_bytes"] = double(requestBytes + replyBytes);
}

// The far end decodes each request, answers with the reply dictionary
// encoded, and the caller decodes that and checks it, as a Hopwire call does.
void BM_RoundTrip_RawSocketCodec(benchmark::State& state) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return state.SkipWithError("socketpair");
    UniqueFd client(sv[0]), server(sv[1]);
    std::thread echo([fd = server.get()] {
        std::vector<uint8_t> in(wire::kMaxRecordSize);
        for (;;) {
            ssize_t n = ::recv(fd, in.data(), in.size(), 0);
            if (n <= 0) return;
            auto request = wire::decode(std::span<const uint8_t>(in.data(), size_t(n)), {});
            if (!request) return;
            auto reply = Dictionary::make();
            fillReply(*reply, *request->message);
            wire::Header h;
            h.flags = wire::kIsReply;
            h.replyTo = request->header.serial;
            auto out = wire::encode(h, *reply);
            if (!out || ::send(fd, out->bytes.data(), out->bytes.size(), MSG_NOSIGNAL) != ssize_t(out->bytes.size())) return;
        }
    });

    auto request = makeRequest();
    std::vector<uint8_t> in(wire::kMaxRecordSize);
    int64_t seq = 0;
    const char* error = nullptr;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        request->setInt64("seq", ++seq);
        wire::Header h;
        h.flags = wire::kWantsReply;
        h.serial = uint64_t(seq);
        auto out = wire::encode(h, *request);
        ssize_t n = -1;
        if (out && ::send(client.get(), out->bytes.data(), out->bytes.size(), MSG_NOSIGNAL) == ssize_t(out->bytes.size()))
            n = ::recv(client.get(), in.data(), in.size(), 0);
        if (n <= 0) {
            error = "raw call failed";
            break;
        }
        auto reply = wire::decode(std::span<const uint8_t>(in.data(), size_t(n)), {});
        if (!reply || reply->message->getInt64("seq") != seq || reply->message->getInt64("result") != 0) {
            error = "no reply, or the wrong one";
            break;
        }
    }
    g_codecNsPerCall = nsPerIteration(start, state.iterations());
    ::shutdown(client.get(), SHUT_RDWR);
    echo.join();
    if (error) return state.SkipWithError(error);
    state.counters["calls"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The baselines first, so the measured benchmark can report the ratios.
BENCHMARK(BM_RoundTrip_RawSocket)->UseRealTime();
BENCHMARK(BM_RoundTrip_RawSocketCodec)->UseRealTime();
BENCHMARK(BM_RoundTrip_Hopwire)->UseRealTime();

} // namespace
