// Routine calls through mach ports, each beside a raw SOCK_SEQPACKET
// ping-pong of the same bytes between two threads of this process (taking
// the sender's credentials with each record, as ports do), run in
// the same process and order so that the ratio means something on a busy
// machine:
//
//   BM_RoundTrip_RawSocket / BM_RoundTrip_Mach   64-byte in-line echo
//                          / BM_RoundTrip_MachThread  the same, served by a thread
//   BM_OOL_RawSocket       / BM_OOL_Mach         1 MiB to the server and a checksum back
//
// The mach server is a routine table on a dispatch queue (a server source);
// the client calls it with a send-once reply right, as generated stubs do.
// Both servers read every byte they get, so the comparison is of delivery
// to a consumer, not of mapping pages nobody touches. Each measured
// benchmark reports `x_raw`: its time per call over its baseline's.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mach/mig.h"
#include "platform/mach/port.h"
#include "platform/mach/sources.h"

namespace {
using namespace tessel;
using namespace tessel::mach;

constexpr size_t kInlinePayload = 64;
constexpr size_t kOOLPayload = 1u << 20;
constexpr size_t kRawRecord = 64u << 10; // a seqpacket record must fit the socket buffer
constexpr MsgTimeout kCallTimeoutMs = 5000;

constexpr MsgId kEcho = 7600, kSum = 7601, kLast = 7609;

#pragma pack(push, 4)
struct EchoRequest {
    MessageHeader header;
    NDRRecord ndr;
    uint8_t payload[kInlinePayload];
};
struct EchoReply {
    MessageHeader header;
    NDRRecord ndr;
    KernReturn retCode;
    uint8_t payload[kInlinePayload];
};
struct SumRequest {
    MessageHeader header;
    MessageBody body;
    OOLDescriptor data;
    NDRRecord ndr;
};
struct SumReply {
    MessageHeader header;
    NDRRecord ndr;
    KernReturn retCode;
    uint64_t checksum;
};
#pragma pack(pop)

// What the client's buffer must hold: the request, or the reply and its trailer.
template <class Request, class Reply>
union CallBuffer {
    Request request;
    struct {
        Reply reply;
        uint8_t trailer[kMaxTrailerSize];
    } in;
};

uint64_t checksum(const uint8_t* data, size_t size) {
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        sum = sum * 31 + word;
    }
    for (; i < size; ++i) sum = sum * 31 + data[i];
    return sum;
}

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 131 + 17);
    return bytes;
}

void echoStub(MessageHeader* in, MessageHeader* out) {
    if (KernReturn kr = checkSimple(in, sizeof(EchoRequest)); kr != kSuccess) return setReturnCode(out, kr);
    auto* req = reinterpret_cast<EchoRequest*>(in);
    auto* rep = reinterpret_cast<EchoReply*>(out);
    std::memcpy(rep->payload, req->payload, kInlinePayload);
    rep->header.size = sizeof(EchoReply);
}

void sumStub(MessageHeader* in, MessageHeader* out) {
    if (KernReturn kr = checkComplex(in, 1, sizeof(SumRequest)); kr != kSuccess) return setReturnCode(out, kr);
    if (KernReturn kr = checkOOLDescriptor(in, offsetof(SumRequest, data)); kr != kSuccess)
        return setReturnCode(out, kr);
    auto* req = reinterpret_cast<SumRequest*>(in);
    auto* rep = reinterpret_cast<SumReply*>(out);
    rep->checksum = checksum(reinterpret_cast<const uint8_t*>(req->data.address), req->data.size);
    rep->header.size = sizeof(SumReply);
    // The routine took the region: it is ours to release once used.
    vmDeallocate(req->data.address, req->data.size);
}

const RoutineTable& routines() {
    static const RoutineTable table(kEcho, kLast, {{kEcho, echoStub}, {kSum, sumStub}});
    return table;
}

// Nanoseconds per iteration of each baseline, for the measured benchmark
// that runs after it.
std::map<std::string, double>& baselines() {
    static std::map<std::string, double> b;
    return b;
}

double nsPerIteration(std::chrono::steady_clock::time_point start, benchmark::IterationCount n) {
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return n ? ns / double(n) : 0;
}

void reportRatio(benchmark::State& state, const std::string& baseline, double nsPerCall) {
    auto it = baselines().find(baseline);
    if (it != baselines().end() && it->second > 0) state.counters["x_raw"] = nsPerCall / it->second;
}

// ---- Mach ------------------------------------------------------------------------

// A service port served by the routine table on its own queue, and the
// client's reply port.
class MachServer {
public:
    MachServer() {
        if (portAllocateWithSend(&service_) != kSuccess || portAllocate(kRightReceive, &reply_) != kSuccess) return;
        queue_ = dispatch::Queue::create("bench.mach.server");
        source_ = createServerSource(service_, queue_, 4096, routines().demuxer());
        if (!source_) return;
        source_->setCancelHandler([this] { cancelled_ = true; });
        source_->resume();
    }
    ~MachServer() {
        if (source_) {
            source_->cancel();
            while (!cancelled_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (service_) portDestroy(service_);
        if (reply_) portDestroy(reply_);
    }
    bool ok() const { return source_ != nullptr; }
    PortName service() const { return service_; }
    PortName reply() const { return reply_; }

private:
    PortName service_ = kPortNull, reply_ = kPortNull;
    dispatch::QueuePtr queue_;
    dispatch::SourcePtr source_;
    std::atomic<bool> cancelled_{false};
};

// The same routine table served by a thread of its own blocked in a
// receive (serveOnce), as a server loop without a queue does: beside the
// queue-served pair, it shows what the hand-off to the queue costs.
class MachThreadServer {
public:
    MachThreadServer() {
        if (portAllocateWithSend(&service_) != kSuccess || portAllocate(kRightReceive, &reply_) != kSuccess) return;
        thread_ = std::thread([this] {
            while (serveOnce(service_, 4096, routines().demuxer()) == kSuccess) {
            }
        });
    }
    ~MachThreadServer() {
        // Destroying the port wakes the receive with kRcvPortDied.
        if (service_) portDestroy(service_);
        if (thread_.joinable()) thread_.join();
        if (reply_) portDestroy(reply_);
    }
    bool ok() const { return thread_.joinable(); }
    PortName service() const { return service_; }
    PortName reply() const { return reply_; }

private:
    PortName service_ = kPortNull, reply_ = kPortNull;
    std::thread thread_;
};

template <class Server>
void prepareCall(MessageHeader* h, const Server& server, MsgBits extra, MsgSize size, MsgId id) {
    h->bits = msgBits(kCopySend, kMakeSendOnce) | extra;
    h->size = size;
    h->remotePort = server.service();
    h->localPort = server.reply();
    h->voucherPort = kPortNull;
    h->id = id;
}

KernReturn call(MessageHeader* h, MsgSize sendSize, MsgSize rcvLimit, PortName reply) {
    return msg(h, kSendMsg | kRcvMsg | kRcvTimeout, sendSize, rcvLimit, reply, kCallTimeoutMs);
}

template <class Server>
void roundTrip(benchmark::State& state) {
    state.SetLabel("vs BM_RoundTrip_RawSocket; goal <= 3x");
    Server server;
    if (!server.ok()) return state.SkipWithError("cannot start the server");
    const auto payload = pattern(kInlinePayload);
    CallBuffer<EchoRequest, EchoReply> buf{};
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        EchoRequest& req = buf.request;
        prepareCall(&req.header, server, 0, sizeof req, kEcho);
        req.ndr = kNDRRecord;
        std::memcpy(req.payload, payload.data(), kInlinePayload);
        KernReturn kr = call(&req.header, sizeof req, sizeof buf.in, server.reply());
        if (kr != kSuccess) return state.SkipWithError(errorString(kr));
        if (buf.in.reply.header.id != kEcho + 100 || buf.in.reply.retCode != kSuccess)
            return state.SkipWithError("bad reply");
        benchmark::DoNotOptimize(buf.in.reply.payload[0]);
    }
    const double ns = nsPerIteration(start, state.iterations());
    if (std::memcmp(buf.in.reply.payload, payload.data(), kInlinePayload) != 0)
        return state.SkipWithError("reply does not echo the request");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof(EchoRequest) + sizeof(EchoReply)));
    state.counters["calls"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    reportRatio(state, "RoundTrip", ns);
}

void BM_RoundTrip_Mach(benchmark::State& state) { roundTrip<MachServer>(state); }
void BM_RoundTrip_MachThread(benchmark::State& state) { roundTrip<MachThreadServer>(state); }

void BM_OOL_Mach(benchmark::State& state) {
    state.SetLabel("vs BM_OOL_RawSocket; goal <= 3x");
    MachServer server;
    if (!server.ok()) return state.SkipWithError("cannot start the server");
    const auto payload = pattern(kOOLPayload);
    const uint64_t want = checksum(payload.data(), payload.size());
    CallBuffer<SumRequest, SumReply> buf{};
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        SumRequest& req = buf.request;
        prepareCall(&req.header, server, kMsgBitsComplex, sizeof req, kSum);
        req.body.descriptorCount = 1;
        req.data = {reinterpret_cast<uint64_t>(payload.data()), 0, kVirtualCopy, 0, kOOLDescriptor,
                    uint32_t(payload.size())};
        req.ndr = kNDRRecord;
        KernReturn kr = call(&req.header, sizeof req, sizeof buf.in, server.reply());
        if (kr != kSuccess) return state.SkipWithError(errorString(kr));
        if (buf.in.reply.retCode != kSuccess || buf.in.reply.checksum != want)
            return state.SkipWithError("bad reply");
    }
    const double ns = nsPerIteration(start, state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kOOLPayload));
    state.counters["calls"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    reportRatio(state, "OOL", ns);
}

// ---- Raw socket baseline -----------------------------------------------------------

// Every receiving end of a port takes the sender's credentials from the
// kernel with each record (the trailer's audit token rests on them), so
// both ends of the baseline do too: the pair then differs in what the
// ports add, not in what the kernel does per record.
void passCredentials(int fd) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
}

// One record into `buf`, with the credentials the kernel attached;
// what recv(2) returns, or -1 when no credentials came.
ssize_t recvWithCredentials(int fd, uint8_t* buf, size_t size) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec iov{buf, size};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &m, 0);
    if (n <= 0) return n;
    ucred cred{};
    bool got = false;
    for (cmsghdr* cm = CMSG_FIRSTHDR(&m); cm; cm = CMSG_NXTHDR(&m, cm))
        if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_CREDENTIALS && cm->cmsg_len >= CMSG_LEN(sizeof cred)) {
            std::memcpy(&cred, CMSG_DATA(cm), sizeof cred);
            got = true;
        }
    benchmark::DoNotOptimize(cred);
    return got ? n : -1;
}

// A thread at the far end of a SOCK_SEQPACKET pair: takes `requestSize`
// bytes (in records of at most kRawRecord), reads them all, and answers
// `replySize` bytes that start with what the request started with and its
// checksum. It ends when the client closes its end.
class RawServer {
public:
    RawServer(size_t requestSize, size_t replySize) : requestSize_(requestSize), replySize_(replySize) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return;
        client_ = sv[0];
        server_ = sv[1];
        passCredentials(client_);
        passCredentials(server_);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawServer() {
        if (client_ >= 0) {
            ::shutdown(client_, SHUT_RDWR);
            if (thread_.joinable()) thread_.join();
            ::close(client_);
            ::close(server_);
        }
    }
    bool ok() const { return client_ >= 0; }

    // Sends the request and waits for the reply; false on any failure.
    bool call(const uint8_t* request, uint8_t* reply) {
        for (size_t off = 0; off < requestSize_;) {
            size_t n = std::min(kRawRecord, requestSize_ - off);
            if (::send(client_, request + off, n, MSG_NOSIGNAL) != ssize_t(n)) return false;
            off += n;
        }
        return recvWithCredentials(client_, reply, replySize_) == ssize_t(replySize_);
    }

private:
    void serve() {
        std::vector<uint8_t> in(requestSize_), out(replySize_);
        for (;;) {
            size_t got = 0;
            while (got < requestSize_) {
                ssize_t n = recvWithCredentials(server_, in.data() + got, std::min(kRawRecord, requestSize_ - got));
                if (n <= 0) return;
                got += size_t(n);
            }
            uint64_t sum = checksum(in.data(), got);
            size_t head = std::min(replySize_, requestSize_);
            std::memcpy(out.data(), in.data(), head);
            if (replySize_ >= sizeof sum) std::memcpy(out.data() + replySize_ - sizeof sum, &sum, sizeof sum);
            if (::send(server_, out.data(), replySize_, MSG_NOSIGNAL) != ssize_t(replySize_)) return;
        }
    }

    size_t requestSize_, replySize_;
    int client_ = -1, server_ = -1;
    std::thread thread_;
};

void runRaw(benchmark::State& state, const char* name, size_t requestSize, size_t replySize, int64_t bytesPerCall) {
    RawServer server(requestSize, replySize);
    if (!server.ok()) return state.SkipWithError("socketpair failed");
    const auto request = pattern(requestSize);
    std::vector<uint8_t> reply(replySize);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!server.call(request.data(), reply.data())) return state.SkipWithError("raw call failed");
        benchmark::DoNotOptimize(reply.data());
    }
    baselines()[name] = nsPerIteration(start, state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * bytesPerCall);
    state.counters["calls"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RoundTrip_RawSocket(benchmark::State& state) {
    runRaw(state, "RoundTrip", sizeof(EchoRequest), sizeof(EchoReply), int64_t(sizeof(EchoRequest) + sizeof(EchoReply)));
}

void BM_OOL_RawSocket(benchmark::State& state) {
    runRaw(state, "OOL", kOOLPayload, sizeof(SumReply), int64_t(kOOLPayload));
}

// Each baseline first, so its measured partner can report the ratio.
BENCHMARK(BM_RoundTrip_RawSocket)->UseRealTime();
BENCHMARK(BM_RoundTrip_Mach)->UseRealTime();
BENCHMARK(BM_RoundTrip_MachThread)->UseRealTime();
BENCHMARK(BM_OOL_RawSocket)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OOL_Mach)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
