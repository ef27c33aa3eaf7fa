// msg(): building a record from a message and sending it.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "platform/mach/space.h"

namespace tessel::mach {
using namespace detail;

namespace {

// Holds off closing of published descriptors while a sender uses one.
class InflightGuard {
public:
    InflightGuard() : sp_(Space::instance()) { sp_.inflight.fetch_add(1); }
    ~InflightGuard() { sp_.inflight.fetch_sub(1); }

private:
    Space& sp_;
};

// One right or region of the message, ready to travel.
struct Transfer {
    uint8_t kind = 0;
    uint8_t slotFlags = 0;
    uint64_t portId = 0;
    uint32_t size = 0;
    uint32_t extraOffset = 0;
    std::vector<UniqueFd> fds;
    std::vector<uint8_t> connectionFlags; // receive rights
    // What happens in our space once sent.
    PortName name = kPortNull;
    Disposition disposition = 0;
    bool consumeDead = false;
    UniqueFd joinEnd; // receiving end for the receive right `name`
    uint8_t joinFlags = 0;
    std::shared_ptr<Receiver> pendingOn; // joinEnd is one of its pendingJoins
    bool makeSend = false;
    // A send-once right on a reply channel (kSlotReplyChannel): the channel
    // of reply port `issuer` for destination connection `channelDest`.
    uint64_t channelId = 0; // 0: a right that travels with its own end of the channel
    uint64_t token = 0;
    std::shared_ptr<Receiver> issuer;
    uint64_t channelDest = 0;
    bool tokenIssued = false; // its token waits on the channel's connection `channelConnection`
    int channelConnection = -1;
    // A send-once right of its own connection into our port: the
    // connection (key and serial) once it joined `joinedTo`.
    std::shared_ptr<Receiver> joinedTo;
    int joinedConnection = -1;
    uint64_t joinedSerial = 0;
    // Receive rights: what their connections hold (ReceiveEntry records).
    std::vector<uint8_t> receiveTable;
    // A streamed region: the socket end its bytes go into once the record is out.
    UniqueFd streamEnd;
    const uint8_t* streamSource = nullptr;
};

// A prepared message: descriptor references are filled in by resolution.
struct Outgoing {
    std::vector<uint8_t> image;
    std::vector<Transfer> transfers;
    std::vector<uint8_t> extra;
    std::unordered_map<PortName, uint32_t> moves; // send references moved, per name
    // Destination.
    int destFd = -1;
    PortName destName = kPortNull;
    Disposition destDisposition = 0;
    bool destSendOnce = false;
    ChannelEndPtr destChannel; // a send-once right on a reply channel: kept open while we send
    uint64_t destToken = 0;
    // The destination connection, for the reply channel of a reply port (0: none).
    uint64_t destSerial = 0;
    // Regions to release after a successful send.
    std::vector<std::pair<uint64_t, uint32_t>> release;
};

// A send-once right made on reply port `issuer` for the destination
// connection `dest`: a token on the port's reply channel for it, made now
// (its end travelling with this request) when there is none. False while
// the channel's first request is on its way: the right is then a
// connection of its own.
bool resolveReplyChannel(const std::shared_ptr<Receiver>& issuer, uint64_t dest, Transfer& tr) {
    Receiver& r = *issuer;
    std::lock_guard<std::mutex> rl(r.mu);
    auto [it, fresh] = r.replyChannels.try_emplace(dest);
    ReplyChannel& ch = it->second;
    if (fresh) {
        UniqueFd send;
        if (!makeRightPair(&tr.joinEnd, &send)) {
            r.replyChannels.erase(it);
            return false;
        }
        ch.id = secretRandom();
        tr.fds.push_back(std::move(send));
        tr.joinFlags = kConnReplyChannel;
        tr.slotFlags = kSlotReplyChannel | kSlotKeepChannel;
        tr.token = secretRandom();
    } else {
        auto c = ch.kept ? r.connections.find(ch.connection) : r.connections.end();
        if (c == r.connections.end()) return false;
        // Issued before the request goes, so that the fastest reply finds it.
        tr.token = secretRandom();
        c->second.tokens.push_back(tr.token);
        ++r.sendOnceCount;
        tr.tokenIssued = true;
        tr.channelConnection = ch.connection;
        tr.slotFlags = kSlotReplyChannel;
    }
    tr.channelId = ch.id;
    tr.issuer = issuer;
    tr.channelDest = dest;
    return true;
}

// Resolves one right named in the message. Returns the reference to write
// into the image, or 0 with *error set. A send-once right made for the
// reply port of a request to destination connection `channelDest` (not 0)
// goes on the reply port's channel for it.
uint32_t resolveRight(Space& sp, Outgoing& out, PortName name, Disposition d, KernReturn invalidRight,
                      Callbacks& after, KernReturn* error, uint64_t channelDest = 0) {
    *error = kSuccess;
    if (name == kPortNull) return 0;
    if (name == kPortDead) return kRefDead;
    Slot* s = sp.find(name);
    if (!s) {
        *error = invalidRight;
        return 0;
    }
    sp.refreshLocked(s, after);
    uint32_t t = s->type.load();
    Transfer tr;
    tr.name = name;
    tr.disposition = d;
    tr.portId = s->portId;
    switch (d) {
    case kMoveReceive: {
        if (!(t & kPortTypeReceive)) break;
        Receiver& r = *s->receiver;
        std::lock_guard<std::mutex> rl(r.mu);
        tr.kind = kSlotReceive;
        r.acceptPendingLocked();
        if (r.listener) {
            tr.slotFlags = kSlotHasListener;
            tr.fds.emplace_back(::fcntl(r.listener.get(), F_DUPFD_CLOEXEC, 0));
            tr.connectionFlags.push_back(0);
        }
        // What the connections hold goes too: unused reply tokens, and the
        // channels they keep (whose ends follow the connections).
        std::vector<UniqueFd> ends;
        auto entry = [&](uint32_t connection, ReceiveEntryKind kind, uint64_t value) {
            ReceiveEntry e{connection, kind, value};
            const auto* b = reinterpret_cast<const uint8_t*>(&e);
            tr.receiveTable.insert(tr.receiveTable.end(), b, b + sizeof e);
        };
        for (auto& [fd, c] : r.connections) {
            uint8_t flags = c.flags;
            // The loopback stays our send right when we keep one.
            if (fd == r.loopbackRead) flags = (t & kPortTypeSend) ? 0 : kConnUncounted;
            const uint32_t index = uint32_t(tr.fds.size());
            tr.fds.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
            tr.connectionFlags.push_back(flags);
            for (uint64_t token : c.tokens) entry(index, kEntryToken, token);
            for (auto& [id, end] : c.kept) {
                entry(index, kEntryKept, id);
                ends.emplace_back(::fcntl(end->fd.get(), F_DUPFD_CLOEXEC, 0));
            }
        }
        for (auto& e : ends) tr.fds.push_back(std::move(e));
        for (auto& f : tr.fds)
            if (!f) {
                *error = kSendNoBuffer;
                return 0;
            }
        if (tr.fds.empty() || tr.fds.size() > kMaxRecordFds) {
            *error = kSendTooLarge;
            return 0;
        }
        out.transfers.push_back(std::move(tr));
        return uint32_t(out.transfers.size());
    }
    case kMakeSend:
    case kMakeSendOnce:
    case kCopySend:
    case kMoveSend: {
        bool make = d == kMakeSend || d == kMakeSendOnce;
        if (make && !(t & kPortTypeReceive)) break;
        if (!make && !(t & kPortTypeSend)) {
            if (t & kPortTypeDeadName) {
                tr.consumeDead = d == kMoveSend;
                if (tr.consumeDead) {
                    if (++out.moves[name] > s->refs) {
                        *error = invalidRight;
                        return 0;
                    }
                    tr.kind = 0;
                    out.transfers.push_back(std::move(tr));
                }
                return kRefDead;
            }
            break;
        }
        if (d == kMoveSend && ++out.moves[name] > s->refs) {
            *error = invalidRight;
            return 0;
        }
        tr.kind = d == kMakeSendOnce ? kSlotSendOnce : kSlotSend;
        if (d == kMakeSendOnce && channelDest && resolveReplyChannel(s->receiver, channelDest, tr)) {
            // a token on the reply channel
        } else if (t & kPortTypeReceive) {
            // A right to our own port: a new connection into it.
            UniqueFd send;
            if (!makeRightPair(&tr.joinEnd, &send)) {
                *error = kSendNoBuffer;
                return 0;
            }
            tr.fds.push_back(std::move(send));
            tr.joinFlags = d == kMakeSendOnce ? kConnSendOnce : 0;
            tr.makeSend = d == kMakeSend;
            if (tr.joinFlags == 0) {
                // A receiver of ours may take the right before the send
                // commits: it is a connection into the port from now on.
                std::lock_guard<std::mutex> rl(s->receiver->mu);
                s->receiver->pendingJoins.push_back(tr.joinEnd.get());
                tr.pendingOn = s->receiver;
            }
        } else {
            UniqueFd dup(::fcntl(s->sendFd.load(), F_DUPFD_CLOEXEC, 0));
            if (!dup) {
                *error = kSendNoBuffer;
                return 0;
            }
            tr.fds.push_back(std::move(dup));
        }
        out.transfers.push_back(std::move(tr));
        return uint32_t(out.transfers.size());
    }
    case kMoveSendOnce: {
        if (!(t & kPortTypeSendOnce)) {
            if (t & kPortTypeDeadName) {
                tr.consumeDead = true;
                if (++out.moves[name] > s->refs) {
                    *error = invalidRight;
                    return 0;
                }
                tr.kind = 0;
                out.transfers.push_back(std::move(tr));
                return kRefDead;
            }
            break;
        }
        tr.kind = kSlotSendOnce;
        UniqueFd dup(::fcntl(s->sendFd.load(), F_DUPFD_CLOEXEC, 0));
        if (!dup) {
            *error = kSendNoBuffer;
            return 0;
        }
        if (s->channel) {
            // It travels with its own descriptor of the channel.
            tr.slotFlags = kSlotReplyChannel;
            tr.token = s->replyToken;
        }
        tr.fds.push_back(std::move(dup));
        out.transfers.push_back(std::move(tr));
        return uint32_t(out.transfers.size());
    }
    default:
        *error = kSendInvalidType;
        return 0;
    }
    *error = invalidRight;
    return 0;
}

Disposition receivedForm(Disposition d) {
    switch (d) {
    case kMoveReceive: return kPortReceive;
    case kMakeSendOnce:
    case kMoveSendOnce: return kPortSendOnce;
    default: return kPortSend;
    }
}

bool validDisposition(Disposition d) { return d >= kMoveReceive && d <= kMakeSendOnce; }

int remainingMs(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > 0x7fffffff ? 0x7fffffff : int(left.count());
}

// A region to be streamed through a socket pair of its own, whose sending
// buffer takes all its bytes, so that writing them never waits for the
// receiver (who may not be receiving yet). Its bytes go only after the
// record, so a send that would fail on them must fail now: one byte of
// each page goes through the pair first and is read back. kFailure when
// no such socket can be had (a memfd then carries the region).
KernReturn streamedRegion(const uint8_t* src, uint32_t size, UniqueFd* receiving, UniqueFd* sending) {
    static const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(src), end = start + size;
    constexpr size_t kMaxPages = kStreamRegionLimit / 4096 + 1;
    if ((end - 1) / page - start / page + 1 > kMaxPages) return kFailure;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return kFailure;
    UniqueFd in(sv[0]), out(sv[1]);
    // The kernel doubles what is asked and counts each buffer's overhead
    // against it: ask for half again, and want a quarter to spare.
    int want = int(size + size / 2), got = 0;
    socklen_t len = sizeof got;
    ::setsockopt(out.get(), SOL_SOCKET, SO_SNDBUF, &want, sizeof want);
    if (::getsockopt(out.get(), SOL_SOCKET, SO_SNDBUF, &got, &len) != 0 || uint64_t(got) < size + size / 4)
        return kFailure;
    iovec probe[kMaxPages];
    size_t pages = 0;
    for (uintptr_t at = start; at < end; at = (at & ~(page - 1)) + page) probe[pages++] = {reinterpret_cast<void*>(at), 1};
    msghdr m{};
    m.msg_iov = probe;
    m.msg_iovlen = pages;
    ssize_t n = ::sendmsg(out.get(), &m, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n != ssize_t(pages)) return (n >= 0 || errno == EFAULT) ? kSendInvalidMemory : kFailure;
    uint8_t sink[kMaxPages];
    if (::recv(in.get(), sink, pages, MSG_DONTWAIT | MSG_WAITALL) != n) return kFailure;
    *receiving = std::move(in);
    *sending = std::move(out);
    return kSuccess;
}

// Writes a streamed region's bytes, in pieces the receiver can read while
// the next is written. The buffer holds them all; should it fill anyway,
// this waits as long as a receiver would wait for them.
void streamRegion(int fd, const uint8_t* p, size_t size) {
    constexpr size_t kPiece = 64 * 1024;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStreamRegionWaitMs);
    while (size > 0) {
        ssize_t n = ::send(fd, p, std::min(kPiece, size), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            int wait = remainingMs(deadline);
            pollfd pf{fd, POLLOUT, 0};
            if (wait == 0 || ::poll(&pf, 1, wait) == 0) return;
            continue;
        }
        if (n <= 0) return; // the receiver is gone: nobody reads them
        p += n;
        size -= size_t(n);
    }
}

// A region's bytes in a sealed memfd, which the receiver maps.
KernReturn sealedRegion(const void* src, uint32_t size, UniqueFd* out) {
    UniqueFd fd(::memfd_create("mach-ool", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) return kSendNoBuffer;
    const auto* p = static_cast<const uint8_t*>(src);
    for (size_t left = size; left > 0;) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 && errno == EFAULT ? kSendInvalidMemory : kSendNoBuffer;
        p += n;
        left -= size_t(n);
    }
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return kSendNoBuffer;
    *out = std::move(fd);
    return kSuccess;
}

// Out-of-line regions: copied now, before any right is touched.
KernReturn prepareRegions(const uint8_t* msg, MsgSize size, Outgoing& out) {
    MessageHeader h = load<MessageHeader>(msg);
    if (!isComplex(h.bits)) return kSuccess;
    if (size < sizeof(MessageHeader) + sizeof(MessageBody)) return kSendMsgTooSmall;
    uint32_t count = load<uint32_t>(msg + sizeof(MessageHeader));
    uint32_t off = sizeof(MessageHeader) + sizeof(MessageBody);
    size_t inlineTotal = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (off + sizeof(PortDescriptor) > size) return kSendMsgTooSmall;
        uint8_t type = msg[off + 11];
        if (type == kPortDescriptor) {
            off += sizeof(PortDescriptor);
            continue;
        }
        if (type != kOOLDescriptor && type != kOOLVolatileDescriptor) return kSendInvalidType;
        if (off + sizeof(OOLDescriptor) > size) return kSendMsgTooSmall;
        OOLDescriptor d = load<OOLDescriptor>(msg + off);
        if (d.size != 0) {
            if (d.address == 0) return kSendInvalidMemory;
            const void* src = reinterpret_cast<const void*>(d.address);
            Transfer tr;
            tr.size = d.size;
            if (d.size <= kInlineRegionLimit && inlineTotal + d.size <= kMaxInlineTotal) {
                tr.kind = kSlotMemoryInline;
                tr.extraOffset = uint32_t(out.extra.size());
                out.extra.insert(out.extra.end(), static_cast<const uint8_t*>(src),
                                 static_cast<const uint8_t*>(src) + d.size);
                inlineTotal += d.size;
            } else {
                UniqueFd fd;
                const auto* bytes = static_cast<const uint8_t*>(src);
                KernReturn kr = kFailure;
                if (d.size <= kStreamRegionLimit) {
                    kr = streamedRegion(bytes, d.size, &fd, &tr.streamEnd);
                    if (kr == kSuccess) tr.streamSource = bytes;
                    if (kr == kSendInvalidMemory) return kr;
                }
                tr.kind = kr == kSuccess ? kSlotMemoryStream : kSlotMemoryFd;
                if (kr != kSuccess)
                    if (kr = sealedRegion(src, d.size, &fd); kr != kSuccess) return kr;
                tr.fds.push_back(std::move(fd));
            }
            out.transfers.push_back(std::move(tr));
            store(out.image.data() + off, uint64_t(out.transfers.size()));
            if (d.deallocate) out.release.emplace_back(d.address, d.size);
        } else {
            store(out.image.data() + off, uint64_t(0));
        }
        off += sizeof(OOLDescriptor);
    }
    return kSuccess;
}

// Rights of the message (reply port and port descriptors) and the
// destination, under the space lock.
KernReturn resolveRights(Space& sp, const MessageHeader& h, MsgSize size, Outgoing& out, Callbacks& after) {
    // Destination.
    Disposition dd = remoteBits(h.bits);
    Slot* dest = sp.find(h.remotePort);
    if (!dest) return kSendInvalidDest;
    // A destination that hung up is noticed by the send, which fails.
    uint32_t dt = dest->type.load();
    out.destName = h.remotePort;
    out.destDisposition = dd;
    switch (dd) {
    case kCopySend:
    case kMoveSend:
        if (!(dt & kPortTypeSend)) return kSendInvalidDest;
        out.destFd = dest->sendFd.load();
        out.destSerial = dest->sendIsLoopback ? dest->loopbackSerial : dest->sendSerial;
        if (dd == kMoveSend) ++out.moves[h.remotePort];
        break;
    case kMakeSend:
    case kMakeSendOnce:
        if (!(dt & kPortTypeReceive)) return kSendInvalidDest;
        out.destFd = dest->loopbackFd.load();
        out.destSerial = dest->loopbackSerial;
        out.destSendOnce = dd == kMakeSendOnce;
        break;
    case kMoveSendOnce:
        if (!(dt & kPortTypeSendOnce)) return kSendInvalidDest;
        out.destFd = dest->sendFd.load();
        out.destChannel = dest->channel;
        out.destToken = dest->replyToken;
        break;
    default:
        return kSendInvalidDest;
    }
    if (out.destFd < 0) return kSendInvalidDest;

    // Reply port.
    KernReturn kr;
    Disposition rd = localBits(h.bits);
    uint32_t replyRef = 0;
    if (h.localPort != kPortNull) {
        if (!validDisposition(rd) || rd == kMoveReceive) return kSendInvalidReply;
        replyRef = resolveRight(sp, out, h.localPort, rd, kSendInvalidReply, after, &kr, out.destSerial);
        if (kr != kSuccess) return kr;
    }
    MessageHeader ih{};
    ih.bits = (h.bits & kMsgBitsComplex) | (replyRef ? receivedForm(rd) : 0);
    ih.size = size;
    ih.remotePort = replyRef;
    ih.localPort = 0;
    ih.voucherPort = 0;
    ih.id = h.id;
    store(out.image.data(), ih);
    if (!isComplex(h.bits)) return kSuccess;

    uint32_t count = load<uint32_t>(out.image.data() + sizeof(MessageHeader));
    uint32_t off = sizeof(MessageHeader) + sizeof(MessageBody);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t type = out.image[off + 11];
        if (type == kPortDescriptor) {
            PortDescriptor d = load<PortDescriptor>(out.image.data() + off);
            if (portValid(d.name) && !validDisposition(d.disposition)) return kSendInvalidType;
            uint32_t ref = resolveRight(sp, out, d.name, d.disposition, kSendInvalidRight, after, &kr);
            if (kr != kSuccess) return kr;
            d.name = ref;
            d.disposition = uint8_t(receivedForm(d.disposition));
            store(out.image.data() + off, d);
            off += sizeof(PortDescriptor);
        } else {
            off += sizeof(OOLDescriptor);
        }
    }
    // Moves of the destination count against the same references.
    if (dd == kMoveSend && out.moves[h.remotePort] > dest->refs) return kSendInvalidDest;
    return kSuccess;
}

// A new reply channel went with the request: its receiving end joins the
// reply port, with the request's token.
void joinReplyChannel(Transfer& tr) {
    Receiver& r = *tr.issuer;
    std::lock_guard<std::mutex> rl(r.mu);
    auto ch = r.replyChannels.find(tr.channelDest);
    bool ours = ch != r.replyChannels.end() && ch->second.id == tr.channelId && ch->second.connection < 0;
    int key = tr.joinEnd.get();
    if (r.destroyed || !r.addConnectionLocked(std::move(tr.joinEnd), kConnReplyChannel)) {
        if (ours) r.replyChannels.erase(ch); // the right is dead: its channel closed
        return;
    }
    Connection& c = r.connections[key];
    c.tokens.push_back(tr.token);
    ++r.sendOnceCount;
    tr.channelConnection = key;
    if (ours) {
        c.destination = tr.channelDest;
        ch->second.connection = key;
    }
}

// The right's receiving end is no longer on its way (the caller holds the
// receiver's lock when it is `locked`).
void settlePending(Transfer& tr, const Receiver* locked = nullptr) {
    if (!tr.pendingOn) return;
    Receiver& r = *tr.pendingOn;
    std::unique_lock<std::mutex> rl(r.mu, std::defer_lock);
    if (&r != locked) rl.lock();
    std::erase(r.pendingJoins, tr.joinEnd.get());
    tr.pendingOn.reset();
}

// After a failed send: reply-channel tokens issued for the message are
// taken back, and a channel made for it is forgotten.
void rollBack(Outgoing& out) {
    for (auto& tr : out.transfers) settlePending(tr);
    for (auto& tr : out.transfers) {
        if (!tr.issuer) continue;
        Receiver& r = *tr.issuer;
        std::lock_guard<std::mutex> rl(r.mu);
        if (tr.tokenIssued) {
            auto c = r.connections.find(tr.channelConnection);
            if (c != r.connections.end() && c->second.takeToken(tr.token)) --r.sendOnceCount;
        } else if (auto ch = r.replyChannels.find(tr.channelDest);
                   ch != r.replyChannels.end() && ch->second.id == tr.channelId && ch->second.connection < 0) {
            r.replyChannels.erase(ch);
        }
    }
}

// After a successful send: consume what was moved, join what was made.
void commit(Space& sp, Outgoing& out, Callbacks& after) {
    auto consumeSend = [&](PortName name) {
        Slot* s = sp.find(name);
        if (!s) return;
        uint32_t t = s->type.load();
        if (t & kPortTypeSend) {
            if (s->refs <= 1) {
                sp.dropSendLocked(s, true);
            } else {
                --s->refs;
            }
        } else if (t & kPortTypeDeadName) {
            if (s->refs <= 1) {
                s->refs = 0;
                s->type.store(t & ~kPortTypeDeadName);
                sp.releaseIfEmptyLocked(s);
            } else {
                --s->refs;
            }
        }
    };
    for (auto& tr : out.transfers) {
        if (!tr.joinEnd) continue;
        if (tr.joinFlags & kConnReplyChannel) {
            joinReplyChannel(tr);
            continue;
        }
        Slot* s = sp.find(tr.name);
        if (!s || !(s->type.load() & kPortTypeReceive)) { // died meanwhile: the right is dead
            settlePending(tr);
            continue;
        }
        std::lock_guard<std::mutex> rl(s->receiver->mu);
        settlePending(tr, s->receiver.get());
        const int key = tr.joinEnd.get();
        if (s->receiver->addConnectionLocked(std::move(tr.joinEnd), tr.joinFlags) && (tr.joinFlags & kConnSendOnce)) {
            tr.joinedTo = s->receiver;
            tr.joinedConnection = key;
            tr.joinedSerial = s->receiver->connections[key].serial;
        }
        if (tr.makeSend) ++s->receiver->mscount;
    }
    for (auto& tr : out.transfers) {
        if (tr.name == kPortNull) continue;
        Slot* s = sp.find(tr.name);
        if (!s) continue;
        if (tr.consumeDead) {
            consumeSend(tr.name);
            continue;
        }
        switch (tr.disposition) {
        case kMoveSend: consumeSend(tr.name); break;
        case kMoveSendOnce:
            if (s->type.load() & kPortTypeSendOnce) sp.dropSendLocked(s, false);
            break;
        case kMoveReceive: {
            uint32_t t = s->type.load();
            if (!(t & kPortTypeReceive)) break;
            if (t & kPortTypeSend) {
                // Keep the send right: the loopback is an ordinary connection from now on.
                int lb = s->loopbackFd.exchange(-1);
                if (s->sendIsLoopback) {
                    s->sendIsLoopback = false;
                    s->sendFd.store(lb);
                    s->sendSerial = newConnectionSerial();
                } else {
                    sp.closePublishedLocked(lb);
                }
                std::shared_ptr<Receiver> r = std::move(s->receiver);
                {
                    std::lock_guard<std::mutex> rl(r->mu);
                    r->destroyLocked();
                }
                s->type.store(t & ~kPortTypeReceive);
            } else {
                sp.destroyReceiveLocked(s);
            }
            break;
        }
        default: break;
        }
    }
    switch (out.destDisposition) {
    case kMoveSend: consumeSend(out.destName); break;
    case kMoveSendOnce:
        if (Slot* s = sp.find(out.destName); s && (s->type.load() & kPortTypeSendOnce)) sp.dropSendLocked(s, false);
        break;
    case kMakeSend:
        if (Slot* s = sp.find(out.destName); s && s->receiver) {
            std::lock_guard<std::mutex> rl(s->receiver->mu);
            ++s->receiver->mscount;
        }
        break;
    default: break;
    }
    (void)after;
}

// Sends one record; waits for room as the options say.
KernReturn sendRecord(int fd, const void* data, size_t size, const int* fds, size_t fdCount, bool timed,
                      MsgTimeout timeoutMs) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxRecordFds)];
    iovec iov{const_cast<void*>(data), size};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    if (fdCount) {
        m.msg_control = control;
        m.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
        cmsghdr* cm = CMSG_FIRSTHDR(&m);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
        std::memcpy(CMSG_DATA(cm), fds, sizeof(int) * fdCount);
    }
    // The clock is read only once the connection is full.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    for (;;) {
        ssize_t n = ::sendmsg(fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return kSuccess;
        switch (errno) {
        case EINTR: continue;
        case EAGAIN: {
            if (!deadline) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            int wait = timed ? remainingMs(*deadline) : -1;
            if (timed && wait == 0) return kSendTimedOut;
            pollfd p{fd, POLLOUT, 0};
            int r = ::poll(&p, 1, wait);
            if (r < 0 && errno != EINTR) return kSendInvalidDest;
            if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLOUT))
                return kSendInvalidDest;
            continue;
        }
        case EMSGSIZE: return kSendTooLarge;
        case ENOBUFS:
        case ENOMEM: return kSendNoBuffer;
        case ETOOMANYREFS: return kSendNoBuffer;
        default: return kSendInvalidDest; // EPIPE, ECONNRESET, ECONNREFUSED, ENOTCONN, EBADF
        }
    }
}

// Header-only and other small plain messages to a live name: no lock, no
// allocation, so that a signal handler may send them.
bool trySendLockFree(MessageHeader* msg, MsgSize size, bool timed, MsgTimeout timeoutMs, KernReturn* result) {
    constexpr MsgSize kLimit = 512;
    Disposition dd = remoteBits(msg->bits);
    if (isComplex(msg->bits) || msg->localPort != kPortNull || size > kLimit) return false;
    if (dd != kCopySend && dd != kMakeSend) return false;
    Space& sp = Space::instance();
    InflightGuard guard;
    Slot* s = sp.find(msg->remotePort);
    if (!s) return false;
    uint32_t t = s->type.load();
    int fd = -1;
    if (dd == kCopySend && (t & kPortTypeSend))
        fd = s->sendFd.load();
    else if (dd == kMakeSend && (t & kPortTypeReceive))
        fd = s->loopbackFd.load();
    if (fd < 0 || s->name.load() != msg->remotePort) return false;

    alignas(8) uint8_t record[sizeof(RecordHeader) + kLimit];
    RecordHeader rh{kRecordMagic, kRecordVersion, 0, size, 0, 0, 0};
    std::memcpy(record, &rh, sizeof rh);
    std::memcpy(record + sizeof rh, msg, size);
    MessageHeader ih = *msg;
    ih.bits = 0;
    ih.size = size;
    ih.remotePort = 0;
    ih.localPort = 0;
    ih.voucherPort = 0;
    std::memcpy(record + sizeof rh, &ih, sizeof ih);
    *result = sendRecord(fd, record, sizeof rh + size, nullptr, 0, timed, timeoutMs);
    return true;
}

// Where a record is built and sent from. Nothing runs between the two, so
// one per thread serves every send and keeps its capacity for the next
// (up to kKeptCapacity: a large record's memory is given back).
struct RecordScratch {
    std::vector<uint8_t> record;
    std::vector<int> fds;
    std::vector<RecordSlot> slots;

    static constexpr size_t kKeptCapacity = 16u << 10;
    static RecordScratch& forThread() {
        thread_local RecordScratch scratch;
        scratch.record.clear();
        scratch.fds.clear();
        scratch.slots.clear();
        return scratch;
    }
    void trim() {
        if (record.capacity() > kKeptCapacity) record = {};
    }
};

// The record: header, image, slots, extra (regions in line, reply-channel
// references, what moved receive rights hold), and the token of the
// reply-channel right it is sent through.
KernReturn buildRecord(Outgoing& out, MsgSize size, RecordScratch& scratch) {
    std::vector<RecordSlot>& slots = scratch.slots;
    std::vector<uint8_t>* record = &scratch.record;
    std::vector<int>* fds = &scratch.fds;
    for (auto& tr : out.transfers) {
        if (tr.kind == 0) continue; // a moved dead name: nothing travels
        RecordSlot rs{};
        rs.kind = tr.kind;
        rs.flags = tr.slotFlags;
        rs.fdCount = uint16_t(tr.fds.size());
        rs.size = tr.size;
        rs.portId = tr.portId;
        if (tr.kind == kSlotMemoryInline) rs.offset = tr.extraOffset;
        if (tr.kind == kSlotReceive) {
            rs.offset = uint32_t(out.extra.size());
            rs.size = uint32_t(tr.receiveTable.size());
            out.extra.insert(out.extra.end(), tr.receiveTable.begin(), tr.receiveTable.end());
            out.extra.insert(out.extra.end(), tr.connectionFlags.begin(), tr.connectionFlags.end());
        }
        if (tr.slotFlags & kSlotReplyChannel) {
            rs.offset = uint32_t(out.extra.size());
            const ChannelRef ref{tr.channelId, tr.token};
            const auto* b = reinterpret_cast<const uint8_t*>(&ref);
            out.extra.insert(out.extra.end(), b, b + sizeof ref);
        }
        for (auto& f : tr.fds) fds->push_back(f.get());
        slots.push_back(rs);
    }
    // References count transfers, skipping the dead-name placeholders.
    if (slots.size() != out.transfers.size()) {
        std::vector<uint32_t> remap(out.transfers.size() + 1, 0);
        uint32_t next = 0;
        for (size_t i = 0; i < out.transfers.size(); ++i)
            if (out.transfers[i].kind != 0) remap[i + 1] = ++next;
        auto fix = [&](uint32_t ref) { return (ref == 0 || ref == kRefDead) ? ref : remap[ref]; };
        MessageHeader ih = load<MessageHeader>(out.image.data());
        ih.remotePort = fix(ih.remotePort);
        store(out.image.data(), ih);
        if (isComplex(ih.bits)) {
            uint32_t count = load<uint32_t>(out.image.data() + sizeof(MessageHeader));
            uint32_t off = sizeof(MessageHeader) + sizeof(MessageBody);
            for (uint32_t i = 0; i < count; ++i) {
                if (out.image[off + 11] == kPortDescriptor) {
                    PortDescriptor d = load<PortDescriptor>(out.image.data() + off);
                    d.name = fix(d.name);
                    store(out.image.data() + off, d);
                    off += sizeof(PortDescriptor);
                } else {
                    OOLDescriptor d = load<OOLDescriptor>(out.image.data() + off);
                    d.address = d.address ? fix(uint32_t(d.address)) : 0;
                    store(out.image.data() + off, d);
                    off += sizeof(OOLDescriptor);
                }
            }
        }
    }
    if (fds->size() > kMaxRecordFds || slots.size() > kMaxSlots) return kSendTooLarge;
    uint16_t flags = (out.destSendOnce ? kRecordDestSendOnce : 0) | (out.destChannel ? kRecordReplyToken : 0);
    RecordHeader rh{kRecordMagic,
                    kRecordVersion,
                    flags,
                    size,
                    uint32_t(slots.size()),
                    uint32_t(out.extra.size()),
                    uint32_t(fds->size())};
    const size_t tokenSize = out.destChannel ? sizeof(uint64_t) : 0;
    record->resize(sizeof rh + size + slots.size() * sizeof(RecordSlot) + out.extra.size() + tokenSize);
    if (record->size() > kMaxRecordSize) return kSendTooLarge;
    uint8_t* p = record->data();
    std::memcpy(p, &rh, sizeof rh);
    p += sizeof rh;
    std::memcpy(p, out.image.data(), size);
    p += size;
    if (!slots.empty()) std::memcpy(p, slots.data(), slots.size() * sizeof(RecordSlot));
    p += slots.size() * sizeof(RecordSlot);
    if (!out.extra.empty()) std::memcpy(p, out.extra.data(), out.extra.size());
    p += out.extra.size();
    if (tokenSize) std::memcpy(p, &out.destToken, tokenSize);
    return kSuccess;
}

// The send-once right a call made on its own reply port for its reply:
// where its token waits, when it went on a reply channel, or else the
// connection of its own (by key and serial).
struct CallReply {
    std::shared_ptr<Receiver> issuer;
    int connection = -1;
    uint64_t token = 0;
    uint64_t serial = 0;
};

// A call that gave up on its reply: the reply port forgets the right it
// made (the token, or the right's own connection), so a late reply through
// it is dropped instead of reaching a later receive on the port (a later
// call reusing it).
void revokeCallReply(const CallReply& call) {
    if (!call.issuer) return;
    Receiver& r = *call.issuer;
    std::lock_guard<std::mutex> rl(r.mu);
    auto c = r.connections.find(call.connection);
    if (c == r.connections.end()) return;
    if (call.serial) {
        if (c->second.serial == call.serial) r.removeConnectionLocked(call.connection, true);
    } else if (c->second.takeToken(call.token)) {
        --r.sendOnceCount;
    }
}

// `call`: the message is a call whose reply its sender waits for on the
// reply port: set to where the reply right's token waits.
KernReturn sendMessage(MessageHeader* msg, MsgSize size, bool timed, MsgTimeout timeoutMs, CallReply* call = nullptr) {
    if (size < sizeof(MessageHeader) || size % 4) return kSendMsgTooSmall;
    if (size > kMaxMessageSize) return kSendTooLarge;
    KernReturn result;
    if (trySendLockFree(msg, size, timed, timeoutMs, &result)) return result;

    const auto* bytes = reinterpret_cast<const uint8_t*>(msg);
    Outgoing out;
    out.image.assign(bytes, bytes + size);
    if (KernReturn kr = prepareRegions(bytes, size, out); kr != kSuccess) return kr;

    Space& sp = Space::instance();
    // Published descriptors read from here on stay usable until the record
    // is sent; the guard ends before the commit, which may close some.
    std::optional<InflightGuard> guard(std::in_place);
    Callbacks after;
    KernReturn kr;
    {
        std::lock_guard<std::mutex> lock(sp.mu);
        kr = resolveRights(sp, *msg, size, out, after);
        if (kr != kSuccess) rollBack(out);
    }
    for (auto& cb : after) cb();
    after.clear();
    if (kr != kSuccess) return kr;

    RecordScratch& scratch = RecordScratch::forThread();
    kr = buildRecord(out, size, scratch);
    if (kr == kSuccess)
        kr = sendRecord(out.destFd, scratch.record.data(), scratch.record.size(), scratch.fds.data(),
                        scratch.fds.size(), timed, timeoutMs);
    scratch.trim();
    guard.reset();
    {
        std::lock_guard<std::mutex> lock(sp.mu);
        if (kr == kSuccess) {
            commit(sp, out, after);
            if (call)
                for (auto& tr : out.transfers)
                    if (tr.name == msg->localPort && tr.disposition == kMakeSendOnce) {
                        // The reply port's right comes first: it is resolved before any descriptor.
                        if (tr.issuer && tr.channelConnection >= 0)
                            *call = {tr.issuer, tr.channelConnection, tr.token, 0};
                        else if (tr.joinedTo)
                            *call = {tr.joinedTo, tr.joinedConnection, 0, tr.joinedSerial};
                        break;
                    }
        } else {
            rollBack(out);
            if (kr == kSendInvalidDest)
                if (Slot* s = sp.find(out.destName)) sp.refreshLocked(s, after);
        }
        sp.drainDeferredLocked();
    }
    for (auto& cb : after) cb();
    if (kr != kSuccess) return kr;
    // The bytes of streamed regions follow the record; the send is over
    // (and the sender's memory free to change) once they are written.
    for (auto& tr : out.transfers)
        if (tr.streamEnd) {
            streamRegion(tr.streamEnd.get(), tr.streamSource, tr.size);
            tr.streamEnd.reset();
        }
    for (auto& [address, length] : out.release) vmDeallocate(address, length);
    return kr;
}

} // namespace

KernReturn msg(MessageHeader* message, MsgOption option, MsgSize sendSize, MsgSize rcvLimit, PortName rcvName,
               MsgTimeout timeoutMs, PortName /*notify*/) {
    if (!message) return (option & kSendMsg) ? kSendInvalidData : kRcvInvalidName;
    // A call: a request whose reply right is made on the port it then waits on.
    const bool isCall = (option & kSendMsg) && (option & kRcvMsg) && sendSize >= sizeof(MessageHeader) &&
                        message->localPort != kPortNull && message->localPort == rcvName &&
                        localBits(message->bits) == kMakeSendOnce;
    CallReply call;
    if (option & kSendMsg) {
        KernReturn kr = sendMessage(message, sendSize, (option & kSendTimeout) != 0, timeoutMs, isCall ? &call : nullptr);
        if (kr != kSuccess) return kr;
    }
    if (option & kRcvMsg) {
        std::shared_ptr<Receiver> r = receiverOf(rcvName);
        if (!r) return kRcvInvalidName;
        KernReturn kr = receiveFrom(r, rcvName, message, rcvLimit, option, (option & kRcvTimeout) != 0, timeoutMs);
        if (kr == kRcvTimedOut) revokeCallReply(call);
        return kr;
    }
    return kSuccess;
}

void msgDestroy(const MessageHeader* message) {
    if (!message) return;
    auto destroyRight = [](PortName name, Disposition d) {
        if (!portValid(name)) return;
        switch (d) {
        case kMoveSend:
        case kMoveSendOnce: portDeallocate(name); break;
        case kMoveReceive: portModRefs(name, kRightReceive, -1); break;
        default: break; // copies and makes took nothing
        }
    };
    destroyRight(message->remotePort, remoteBits(message->bits));
    if (!isComplex(message->bits)) return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(message);
    MsgSize size = message->size;
    if (size < sizeof(MessageHeader) + sizeof(MessageBody)) return;
    uint32_t count = load<uint32_t>(bytes + sizeof(MessageHeader));
    uint32_t off = sizeof(MessageHeader) + sizeof(MessageBody);
    for (uint32_t i = 0; i < count && off + sizeof(PortDescriptor) <= size; ++i) {
        uint8_t type = bytes[off + 11];
        if (type == kPortDescriptor) {
            PortDescriptor d = load<PortDescriptor>(bytes + off);
            destroyRight(d.name, d.disposition);
            off += sizeof(PortDescriptor);
        } else if (type == kOOLDescriptor || type == kOOLVolatileDescriptor) {
            if (off + sizeof(OOLDescriptor) > size) return;
            OOLDescriptor d = load<OOLDescriptor>(bytes + off);
            if (d.deallocate && d.size) vmDeallocate(d.address, d.size);
            off += sizeof(OOLDescriptor);
        } else {
            return;
        }
    }
}

} // namespace tessel::mach
