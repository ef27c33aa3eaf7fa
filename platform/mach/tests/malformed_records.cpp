#include "platform/mach/tests/malformed_records.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <optional>
#include <random>

#include "platform/base/unix_socket.h"
#include "platform/mach/mig.h"
#include "platform/mach/port.h"
#include "platform/mach/record.h"
#include "platform/warden/warden.h"

namespace tessel::mach::malformed {
namespace {

using detail::RecordHeader;
using detail::RecordSlot;

constexpr uint32_t kPerConnection = 50;
constexpr int kReplyWaitMs = 20000;

template <class T>
void append(std::vector<uint8_t>& out, const T& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

// A message and what its record carries besides; sizes are computed when
// built unless a kind overrides them.
struct Record {
    MessageHeader header{};
    std::vector<uint8_t> body; // after the header
    std::vector<RecordSlot> slots;
    std::vector<uint8_t> extra;
    std::vector<UniqueFd> fds;
    UniqueFd replyEnd;
    bool headerSizeSet = false;
    std::optional<uint32_t> imageSize, slotCount, extraSize, fdCount;
    std::vector<uint8_t> trailing;

    Packet build() {
        const auto image = uint32_t(sizeof(MessageHeader) + body.size());
        MessageHeader h = header;
        if (!headerSizeSet) h.size = image;
        RecordHeader rh{detail::kRecordMagic,
                        detail::kRecordVersion,
                        0,
                        imageSize.value_or(image),
                        slotCount.value_or(uint32_t(slots.size())),
                        extraSize.value_or(uint32_t(extra.size())),
                        fdCount.value_or(uint32_t(fds.size()))};
        Packet p;
        append(p.bytes, rh);
        append(p.bytes, h);
        p.bytes.insert(p.bytes.end(), body.begin(), body.end());
        for (const auto& s : slots) append(p.bytes, s);
        p.bytes.insert(p.bytes.end(), extra.begin(), extra.end());
        p.bytes.insert(p.bytes.end(), trailing.begin(), trailing.end());
        p.fds = std::move(fds);
        p.replyEnd = std::move(replyEnd);
        return p;
    }
};

class Maker {
public:
    Maker(Kind kind, uint32_t seed, uint32_t index, const Target& target) : index_(index), target_(target) {
        std::seed_seq sequence{seed, uint32_t(kind), index};
        rng_.seed(sequence);
    }

    uint32_t below(uint32_t n) { return n ? uint32_t(rng_() % n) : 0; }
    std::vector<uint8_t> noise(size_t n) {
        std::vector<uint8_t> b(n);
        for (auto& c : b) c = uint8_t(rng_());
        return b;
    }
    MsgId servedId() { return MsgId(int64_t(target_.first) + below(uint32_t(int64_t(target_.last) - target_.first + 1))); }

    // A simple message: the NDR record and up to `words` random words.
    Record plain(MsgId id, uint32_t words = 16) {
        Record r;
        r.header.id = id;
        append(r.body, kNDRRecord);
        auto n = noise(4 * size_t(below(words + 1)));
        r.body.insert(r.body.end(), n.begin(), n.end());
        return r;
    }
    // A complex message with `regions` in-line regions of `size` bytes.
    Record withRegions(MsgId id, uint32_t regions, uint32_t size) {
        Record r;
        r.header.id = id;
        r.header.bits = kMsgBitsComplex;
        append(r.body, MessageBody{regions});
        for (uint32_t i = 0; i < regions; ++i) {
            append(r.body, OOLDescriptor{i + 1, 0, kVirtualCopy, 0, kOOLDescriptor, size});
            r.slots.push_back(RecordSlot{detail::kSlotMemoryInline, 0, 0, size, 0, uint32_t(r.extra.size()), 0});
            auto bytes = noise(size);
            r.extra.insert(r.extra.end(), bytes.begin(), bytes.end());
        }
        append(r.body, kNDRRecord);
        append(r.body, uint32_t(rng_()));
        return r;
    }
    // A send-once reply right over a socket pair whose other end the packet keeps.
    void replyRight(Record& r) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
        r.fds.emplace_back(pair[0]);
        r.replyEnd.reset(pair[1]);
        r.slots.push_back(RecordSlot{detail::kSlotSendOnce, 0, 1, 0, uint64_t(rng_()) << 32 | rng_(), 0, 0});
        r.header.remotePort = uint32_t(r.slots.size());
        r.header.bits = (r.header.bits & kMsgBitsComplex) | msgBits(kPortSendOnce, 0);
    }
    // A well-formed record of one of the kinds the server decodes.
    Record anyRecord() {
        Record r = below(2) ? plain(servedId()) : withRegions(servedId(), 1 + below(2), 1 + below(64));
        if (below(2)) replyRight(r);
        return r;
    }

    Packet randomBytes() {
        switch (index_ % 3) {
        case 0: return Packet{noise(1 + below(4096)), {}, {}};
        case 1: {
            Packet p;
            append(p.bytes, detail::kRecordMagic);
            append(p.bytes, detail::kRecordVersion);
            auto n = noise(18 + below(2048));
            p.bytes.insert(p.bytes.end(), n.begin(), n.end());
            return p;
        }
        default: {
            // A record whose message is noise, of consistent sizes.
            Record r;
            auto h = noise(sizeof(MessageHeader));
            std::memcpy(&r.header, h.data(), h.size());
            r.body = noise(4 * size_t(below(64)));
            r.header.size = uint32_t(sizeof(MessageHeader) + r.body.size());
            r.headerSizeSet = true;
            return r.build();
        }
        }
    }

    Packet truncated() {
        Packet p = anyRecord().build();
        p.bytes.resize(1 + below(uint32_t(p.bytes.size() - 1)));
        return p;
    }

    Packet wrongSizes() {
        Record r = anyRecord();
        const auto image = uint32_t(sizeof(MessageHeader) + r.body.size());
        switch (index_ % 8) {
        case 0: r.imageSize = image + 4; break;
        case 1: r.imageSize = image - 4; break;
        case 2:
            r.header.size = image + 4;
            r.headerSizeSet = true;
            break;
        case 3: r.imageSize = 22; break;
        case 4: r.extraSize = uint32_t(r.extra.size()) + 1; break;
        case 5: r.trailing = noise(1 + below(64)); break;
        case 6: r.slotCount = uint32_t(r.slots.size()) + 1; break;
        default: {
            // A record as it should be, of a size the routine does not take.
            r = plain(servedId(), 200);
            replyRight(r);
            break;
        }
        }
        return r.build();
    }

    Packet hugeSizes() {
        Record r = anyRecord();
        switch (index_ % 8) {
        case 0: r.imageSize = 0xFFFFFFFC; break;
        case 1: r.slotCount = 0xFFFFFFFF; break;
        case 2: r.extraSize = 0xFFFFFFFF; break;
        case 3: r.fdCount = 0xFFFFFFFF; break;
        case 4: {
            r = withRegions(servedId(), 1, 16);
            OOLDescriptor d{1, 0, kVirtualCopy, 0, kOOLDescriptor, 0xFFFFFFFF};
            std::memcpy(r.body.data() + sizeof(MessageBody), &d, sizeof d);
            r.slots[0].size = below(2) ? 0xFFFFFFFF : 16;
            break;
        }
        case 5:
            r = withRegions(servedId(), 1, 16);
            r.slots[0].offset = 0xFFFFFFF8;
            break;
        case 6: return Packet{noise(detail::kMaxRecordSize + 1 + below(2048)), {}, {}};
        default:
            // The largest message there may be, of a served id.
            r = plain(servedId(), 0);
            r.body.resize(kMaxMessageSize - sizeof(MessageHeader));
            replyRight(r);
            break;
        }
        return r.build();
    }

    Packet extremeIds() {
        const MsgId ids[] = {INT32_MAX,          INT32_MIN,          INT32_MAX - 99,      INT32_MAX - 100, -1, -100, 0,
                             target_.first - 1, target_.last + 1,   kNotifyPortDeleted, kNotifyNoSenders,
                             kNotifySendOnce,    kNotifyDeadName,    MsgId(rng_())};
        Record r = plain(ids[index_ % std::size(ids)]);
        if (below(2)) replyRight(r);
        return r.build();
    }

    Packet badDescriptorCounts() {
        Record r = anyRecord();
        auto pipeEnd = [] {
            int p[2];
            if (::pipe2(p, O_CLOEXEC) != 0) return UniqueFd();
            ::close(p[1]);
            return UniqueFd(p[0]);
        };
        switch (index_ % 10) {
        case 0: r.fdCount = uint32_t(r.fds.size()) + 1 + below(3); break;
        case 1:
            for (uint32_t i = 0, n = 1 + below(3); i < n; ++i) r.fds.push_back(pipeEnd());
            r.fdCount = 0;
            break;
        case 2:
            r = plain(servedId());
            r.slots.push_back(RecordSlot{detail::kSlotSend, 0, 0, 0, 1, 0, 0});
            r.header.remotePort = 1;
            r.header.bits = msgBits(kPortSend, 0);
            break;
        case 3:
            r = plain(servedId());
            r.slots.push_back(RecordSlot{detail::kSlotReceive, 0, 300, 0, 1, 0, 0});
            break;
        case 4:
        case 5: {
            // Far more descriptors than the message holds, or a few more.
            r = withRegions(servedId(), 1, 8);
            const uint32_t count = index_ % 10 == 4 ? 0xFFFFFFFF : 3;
            std::memcpy(r.body.data(), &count, sizeof count);
            break;
        }
        case 6: {
            r = withRegions(servedId(), 1, 8);
            PortDescriptor d{below(2) ? 0x7FFFFFFFu : 1u, 0, 0, kPortSend, kPortDescriptor};
            std::memcpy(r.body.data() + sizeof(MessageBody), &d, sizeof d);
            break;
        }
        case 7:
            // A send right whose descriptor is no socket.
            r = plain(servedId());
            r.slots.push_back(RecordSlot{detail::kSlotSendOnce, 0, 1, 0, 1, 0, 0});
            r.fds.push_back(pipeEnd());
            r.header.remotePort = 1;
            r.header.bits = msgBits(kPortSendOnce, 0);
            break;
        case 8: {
            // A region whose memory file is not sealed, or not of its size.
            r = withRegions(servedId(), 1, 4096);
            r.slots[0] = RecordSlot{detail::kSlotMemoryFd, 0, 1, 4096, 0, 0, 0};
            r.extra.clear();
            UniqueFd m(::memfd_create("malformed", MFD_CLOEXEC | MFD_ALLOW_SEALING));
            if (m && ::ftruncate(m.get(), below(2) ? 4096 : 8192) == 0 && below(2))
                ::fcntl(m.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
            r.fds.push_back(std::move(m));
            break;
        }
        default:
            // As it should be, with descriptors the routine does not take.
            r = withRegions(servedId(), 1 + below(2), 1 + below(256));
            replyRight(r);
            break;
        }
        return r.build();
    }

    Packet make(Kind kind) {
        switch (kind) {
        case Kind::RandomBytes: return randomBytes();
        case Kind::Truncated: return truncated();
        case Kind::WrongSizes: return wrongSizes();
        case Kind::HugeSizes: return hugeSizes();
        case Kind::ExtremeIds: return extremeIds();
        case Kind::BadDescriptorCounts: return badDescriptorCounts();
        }
        return {};
    }

private:
    std::mt19937 rng_;
    uint32_t index_;
    const Target& target_;
};

// One packet in one write; false (errno set) when it was not sent.
bool sendPacket(int fd, const Packet& p) {
    std::vector<int> fds;
    for (const auto& f : p.fds) fds.push_back(f.get());
    return net::sendWithFds(fd, p.bytes, fds);
}

UniqueFd connectTo(std::string_view service) {
    UniqueFd fd;
    if (warden::connect(service, &fd) != warden::kSuccess) return {};
    timeval limit{kReplyWaitMs / 1000, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

// Sends the ping and waits for its reply on the packet's reply end.
std::string ping(int fd, const Target& target, uint32_t seed) {
    Maker m(Kind::ExtremeIds, seed, 0, target);
    Record r;
    r.header.id = target.pingId;
    r.body = target.pingBody;
    m.replyRight(r);
    Packet p = r.build();
    if (!sendPacket(fd, p)) return std::string("the server took no valid request: ") + std::strerror(errno);
    // A server that dies on the way hangs up the connection: no need to wait.
    pollfd pfds[2] = {{p.replyEnd.get(), POLLIN, 0}, {fd, POLLRDHUP, 0}};
    if (::poll(pfds, 2, kReplyWaitMs) <= 0) return "no answer to a valid request within 20 s";
    if (!(pfds[0].revents & POLLIN)) return "the server hung up instead of answering a valid request";
    std::vector<uint8_t> reply(detail::kMaxRecordSize);
    ssize_t n = ::recv(p.replyEnd.get(), reply.data(), reply.size(), 0);
    if (n < ssize_t(sizeof(RecordHeader) + sizeof(MessageHeader))) return "the answer to a valid request is no record";
    MessageHeader h;
    std::memcpy(&h, reply.data() + sizeof(RecordHeader), sizeof h);
    if (h.id != replyIdFor(target.pingId)) return "the answer to a valid request has id " + std::to_string(h.id);
    return {};
}

} // namespace

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::RandomBytes: return "random bytes";
    case Kind::Truncated: return "truncated records";
    case Kind::WrongSizes: return "wrong sizes";
    case Kind::HugeSizes: return "huge sizes";
    case Kind::ExtremeIds: return "unknown and extreme ids";
    case Kind::BadDescriptorCounts: return "bad descriptor counts";
    }
    return "?";
}

Packet make(Kind kind, uint32_t seed, uint32_t index, const Target& target) {
    return Maker(kind, seed, index, target).make(kind);
}

std::string send(std::string_view service, Kind kind, uint32_t seed, uint32_t count, const Target& target) {
    const std::string where = std::string(kindName(kind)) + ", seed " + std::to_string(seed);
    UniqueFd conn;
    uint32_t onConnection = 0;
    auto finishConnection = [&](uint32_t index) -> std::string {
        // The server may have ended this one (it may, on a packet it cannot
        // read): the ping then goes on a fresh connection.
        std::string failure = ping(conn.get(), target, seed);
        if (!failure.empty()) {
            conn = connectTo(service);
            if (!conn) return "cannot connect again after packet " + std::to_string(index) + " (" + where + ")";
            failure = ping(conn.get(), target, seed);
        }
        conn.reset();
        onConnection = 0;
        if (!failure.empty()) return failure + " after packet " + std::to_string(index) + " (" + where + ")";
        return {};
    };
    for (uint32_t i = 0; i < count; ++i) {
        if (!conn) {
            conn = connectTo(service);
            if (!conn) return "cannot connect before packet " + std::to_string(i) + " (" + where + ")";
        }
        Packet p = make(kind, seed, i, target);
        if (!sendPacket(conn.get(), p)) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return "the server stopped reading at packet " + std::to_string(i) + " (" + where + ")";
            if (errno == EPIPE || errno == ECONNRESET) {
                // Ended by the server: the next packet goes on a fresh connection.
                conn.reset();
                onConnection = 0;
                continue;
            }
            // Others (EMSGSIZE for a packet over the socket's limit) sent nothing.
        }
        if (++onConnection == kPerConnection || i + 1 == count) {
            if (std::string failure = finishConnection(i); !failure.empty()) return failure;
        }
    }
    return {};
}

} // namespace tessel::mach::malformed
