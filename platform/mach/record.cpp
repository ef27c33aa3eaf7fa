// Turning a received record into a message of this process.
#include "platform/mach/record.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/mach/space.h"

namespace tessel::mach::detail {

// The three socket options are asked in turn, and any query that fails, as on a descriptor that is
// no socket, makes the answer false. `listening` must match exactly: a listener is refused where a
// connection is expected, and the reverse.
bool isSeqpacketSocket(int fd, bool listening) {
    int type = 0, domain = 0, accepting = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_SEQPACKET) return false;
    // getsockopt writes the length it used back into `len`, so it is set again before the next
    // query.
    len = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || domain != AF_UNIX) return false;
    len = sizeof accepting;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) != 0) return false;
    return (accepting != 0) == listening;
}

namespace {

// The shrink and write seals keep the file's length and contents from changing once checked, so a
// mapping of `size` bytes cannot come to reach past its end. Descriptors that do not support seals
// make F_GET_SEALS fail and are refused. The length must be exactly `size`, not merely large
// enough.
bool isSealedRegion(int fd, uint32_t size) {
    int seals = ::fcntl(fd, F_GET_SEALS);
    constexpr int kNeeded = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    if (seals < 0 || (seals & kNeeded) != kNeeded) return false;
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == size;
}

// A pipe or a Unix stream socket: what a streamed region comes in (the
// wrong end of either fails when read).
bool isByteStream(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    // A pipe is accepted here because the socket options below cannot be asked of it.
    if (S_ISFIFO(st.st_mode)) return true;
    int type = 0, domain = 0;
    socklen_t len = sizeof type;
    if (!S_ISSOCK(st.st_mode) || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return false;
    len = sizeof domain;
    return type == SOCK_STREAM && ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_UNIX;
}

// Reads a streamed region's `size` bytes into `address`, waiting for
// those on their way until `deadline`; false when they end early, do not
// come in time, or cannot be read.
bool readStreamRegion(int fd, uint64_t address, uint32_t size, std::chrono::steady_clock::time_point deadline) {
    // Without O_NONBLOCK a read could block with no limit. With it, an empty stream gives EAGAIN
    // and the wait goes through poll, which the deadline bounds.
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || (!(fl & O_NONBLOCK) && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0)) return false;
    auto* p = reinterpret_cast<uint8_t*>(address);
    size_t left = size;
    while (left > 0) {
        // At most `left` bytes are asked for, so a sender that writes too much cannot run past the
        // region; the surplus stays unread.
        ssize_t n = ::read(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // The wait is worked out anew on each pass, so a sender that trickles bytes does not
            // extend the deadline. It is cut to whole milliseconds: with 0.7 ms left it is 0 and
            // the read gives up. Bytes already there are read without looking at the clock.
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd pf{fd, POLLIN, 0};
            // Only a timeout (0) ends the read here. When poll is interrupted by a signal and
            // returns -1, the loop tries to read again and then waits for what remains of the
            // time.
            if (wait.count() <= 0 || ::poll(&pf, 1, int(wait.count())) == 0) return false;
            continue;
        }
        // Zero is the end of the stream, which is a failure here because bytes are still owed.
        if (n <= 0) return false;
        p += n;
        left -= size_t(n);
    }
    return true;
}

// The mask works because the page size is a power of two. With 4096-byte pages, 5000 becomes 8192,
// 4096 stays 4096 and 0 stays 0.
uint64_t pageRounded(uint64_t size) {
    static const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    return (size + page - 1) & ~(page - 1);
}

// Receive regions of streamed memory still with their receivers
// (address to mapped length), and released ones waiting to be reused.
// Never destroyed: regions may be released while the process exits.
struct RegionCache {
    // Guards the three members below; mapping and clearing of memory are done without it.
    std::mutex mu;
    std::unordered_map<uint64_t, uint64_t> out;
    // Regions here stay mapped and readable; each pair is an address and its page-rounded length.
    std::vector<std::pair<uint64_t, uint64_t>> kept;
    // Sum of the lengths in `kept`. It must change together with `kept`, since the limit is tested
    // against it.
    uint64_t keptBytes = 0;
};
// Room for two regions of the largest streamed size, 2 MiB in all.
constexpr uint64_t kMaxKeptRegionBytes = 2 * kStreamRegionLimit;

RegionCache& regionCache() {
    static RegionCache* cache = new RegionCache;
    return *cache;
}

// What a receive right's slot says of its descriptors: connections first
// (the listener among them), then channel ends.
struct ReceiveLayout {
    uint32_t connections = 0;
    uint32_t entries = 0;
    const uint8_t* table = nullptr; // entries x ReceiveEntry
    const uint8_t* flags = nullptr; // one byte per connection
};

// The number of connections is not sent but derived: the descriptors less the entries of kind
// kEntryKept. With fdCount 5 and a 48-byte table of three entries, two of them kept, there are 3
// connections; the table and its flags then need 48 + 3 bytes from `offset`. `*out` is written
// only on success.
bool receiveLayout(const RecordSlot& s, const uint8_t* extra, uint32_t extraSize, ReceiveLayout* out) {
    if (s.fdCount < 1 || s.fdCount > kMaxRecordFds) return false;
    if (s.flags & ~kSlotHasListener) return false;
    // The sum is made in 64 bits, so a large offset cannot wrap round and pass the test. The table
    // must be known to lie in the extra area before its entries are read below.
    if (s.size % sizeof(ReceiveEntry) || uint64_t(s.offset) + s.size > extraSize) return false;
    ReceiveLayout l;
    l.entries = s.size / uint32_t(sizeof(ReceiveEntry));
    l.table = extra + s.offset;
    uint32_t ends = 0;
    for (uint32_t i = 0; i < l.entries; ++i)
        if (load<ReceiveEntry>(l.table + size_t(i) * sizeof(ReceiveEntry)).kind == kEntryKept) ++ends;
    // At least one descriptor must be left for a connection or the listener. This also keeps the
    // subtraction below from wrapping.
    if (ends >= s.fdCount) return false;
    l.connections = s.fdCount - ends;
    // The flags follow the table, and their number is known only now, so the range is tested a
    // second time.
    if (uint64_t(s.offset) + s.size + l.connections > extraSize) return false;
    l.flags = l.table + s.size;
    const bool hasListener = s.flags & kSlotHasListener;
    for (uint32_t k = 0; k < l.connections; ++k) {
        if (l.flags[k] & ~(kConnSendOnce | kConnUncounted | kConnReplyChannel)) return false;
        // The listener takes index 0 among the connections, so it has a flags byte too, which must
        // be zero.
        if (hasListener && k == 0 && l.flags[k] != 0) return false;
    }
    for (uint32_t i = 0; i < l.entries; ++i) {
        ReceiveEntry e = load<ReceiveEntry>(l.table + size_t(i) * sizeof(ReceiveEntry));
        // An entry cannot belong to the listener, which holds no tokens or channels.
        if (e.connection >= l.connections || (hasListener && e.connection == 0)) return false;
        // Tokens make sense only on a reply channel's connection. A kept channel needs a nonzero
        // id, as it is looked up by that id and 0 stands for a right that travels with its own
        // end.
        if (e.kind == kEntryToken) {
            if (!(l.flags[e.connection] & kConnReplyChannel)) return false;
        } else if (e.kind != kEntryKept || e.value == 0) {
            return false;
        }
    }
    *out = l;
    return true;
}

struct SlotUse {
    RecordSlot slot;
    // Index in RawRecord::fds of the slot's first descriptor: the sum of the descriptor counts of
    // the slots before it.
    size_t firstFd = 0;
    ReceiveLayout layout;
    // Set when the image refers to the slot, which it must do exactly once.
    bool used = false;
    PortName name = kPortNull;
    // Start of the slot's region in this process; 0 while there is none, which is what unmapAll
    // goes by.
    uint64_t address = 0;
    std::shared_ptr<Receiver> receiver;
    UniqueFd loopback;
    PortKey key; // send right: the identity the kernel's word on its socket gives it
};

// Where a slot reference may point, for a port of disposition `d`.
bool kindMatches(uint8_t kind, Disposition d) {
    return (d == kPortReceive && kind == kSlotReceive) || (d == kPortSend && kind == kSlotSend) ||
           (d == kPortSendOnce && kind == kSlotSendOnce);
}

// Undoes the mappings of a decode that fails part way. Slots without a region, or not reached yet,
// have address 0 and are passed over.
void unmapAll(std::vector<SlotUse>& slots) {
    for (auto& s : slots)
        if (s.address) {
            vmDeallocate(s.address, s.slot.size);
            s.address = 0;
        }
}

} // namespace

// Returns 0 when no memory can be had. A reused region still holds its former contents in the
// first `size` bytes, so the caller must overwrite all of them before the receiver sees it, or
// drop the region.
uint64_t takeReceiveRegion(uint32_t size) {
    const uint64_t length = pageRounded(size);
    RegionCache& c = regionCache();
    uint64_t address = 0;
    {
        std::lock_guard<std::mutex> lock(c.mu);
        for (auto it = c.kept.begin(); it != c.kept.end(); ++it)
            if (it->second == length) {
                address = it->first;
                c.keptBytes -= length;
                c.kept.erase(it);
                c.out[address] = length;
                break;
            }
    }
    // The region now belongs to this call alone, so it is cleared without the lock. For 5000 bytes
    // in 8192, the last 3192 are zeroed.
    if (address) {
        // Past the region's bytes it reads as zeros, as fresh memory does.
        std::memset(reinterpret_cast<uint8_t*>(address) + size, 0, length - size);
        return address;
    }
    if (vmAllocate(&address, size) != kSuccess) return 0;
    std::lock_guard<std::mutex> lock(c.mu);
    c.out[address] = length;
    return address;
}

// True means the cache has the region and the caller must leave it mapped; false means it is the
// caller's to unmap.
bool keepReleasedRegion(uint64_t address, uint64_t size) {
    RegionCache& c = regionCache();
    const uint64_t length = pageRounded(size);
    std::lock_guard<std::mutex> lock(c.mu);
    // This is looked at first because a kept region is no longer in `out`: a second release would
    // otherwise return false, and the caller would unmap memory the cache is going to hand out.
    for (auto& k : c.kept)
        if (k.first == address) return true; // released twice: kept already
    auto it = c.out.find(address);
    if (it == c.out.end()) return false;
    const uint64_t mapped = it->second;
    // The entry goes even when the region is refused below. It is about to be unmapped, and a
    // stale entry could later match an unrelated mapping at the same address.
    c.out.erase(it);
    // A release of a different page count is not kept, nor one that would pass the limit: with 1.5
    // MiB kept, a region of 1 MiB is refused.
    if (mapped != length || c.keptBytes + length > kMaxKeptRegionBytes) return false;
    // Its receiver may have changed the protection, or unmapped a part of
    // it (then this fails and the rest is unmapped).
    if (::mprotect(reinterpret_cast<void*>(address), length, PROT_READ | PROT_WRITE) != 0) return false;
    c.kept.emplace_back(address, length);
    c.keptBytes += length;
    return true;
}

void dropReceiveRegion(uint64_t address, uint32_t size) {
    RegionCache& c = regionCache();
    {
        std::lock_guard<std::mutex> lock(c.mu);
        // The entry is erased before the region is unmapped. In the other order, another thread
        // could be given the same address and record it in between, and its entry would be the one
        // erased.
        c.out.erase(address);
    }
    ::munmap(reinterpret_cast<void*>(address), pageRounded(size));
}

// Checks only what is needed to find the reply-channel slots; parseRecord does the full check
// later. On any failure `*out` is left empty, even when some slots were already collected.
bool channelSlots(const RawRecord& record, std::vector<ChannelSlot>* out) {
    out->clear();
    const std::vector<uint8_t>& b = record.bytes;
    if (b.size() < sizeof(RecordHeader)) return false;
    RecordHeader rh = load<RecordHeader>(b.data());
    if (rh.magic != kRecordMagic || rh.version != kRecordVersion) return false;
    if (rh.flags & (kRecordReplyToken | kRecordControl)) return false;
    if (rh.slotCount > kMaxSlots) return false;
    // Summed in 64 bits and compared for equality, so the pointers below stay inside the packet.
    // An image of 100 bytes, 2 slots and 16 extra bytes make 24 + 100 + 48 + 16 = 188.
    uint64_t total = uint64_t(sizeof rh) + rh.imageSize + uint64_t(rh.slotCount) * sizeof(RecordSlot) + rh.extraSize;
    if (total != b.size()) return false;
    const uint8_t* slotBytes = b.data() + sizeof rh + rh.imageSize;
    const uint8_t* extra = slotBytes + size_t(rh.slotCount) * sizeof(RecordSlot);
    size_t fdIndex = 0;
    for (uint32_t i = 0; i < rh.slotCount; ++i) {
        RecordSlot s = load<RecordSlot>(slotBytes + size_t(i) * sizeof(RecordSlot));
        if (s.kind == kSlotSendOnce && (s.flags & kSlotReplyChannel)) {
            bool keep = s.flags & kSlotKeepChannel;
            if (s.fdCount > 1 || uint64_t(s.offset) + sizeof(ChannelRef) > rh.extraSize ||
                fdIndex + s.fdCount > record.fds.size()) {
                out->clear();
                return false;
            }
            ChannelRef ref = load<ChannelRef>(extra + s.offset);
            ChannelSlot c{i, ref.id, ref.token, s.fdCount ? int(fdIndex) : -1, keep};
            // Keeping a channel needs its sending end and a nonzero id to file it under.
            if (keep && (s.fdCount != 1 || c.id == 0)) {
                out->clear();
                return false;
            }
            out->push_back(c);
        }
        // Advances for slots of every kind, because descriptors are in slot order. Slots with 1, 0
        // and 2 descriptors start at 0, 1 and 1.
        fdIndex += s.fdCount;
    }
    return true;
}

// The packet must be exactly 24 + 16 = 40 bytes, carry no descriptors and have no flag but
// kRecordControl.
bool parseControl(const RawRecord& record, ControlRecord* out) {
    const std::vector<uint8_t>& b = record.bytes;
    if (b.size() != sizeof(RecordHeader) + sizeof(ControlRecord) || !record.fds.empty()) return false;
    RecordHeader rh = load<RecordHeader>(b.data());
    if (rh.magic != kRecordMagic || rh.version != kRecordVersion || rh.flags != kRecordControl) return false;
    if (rh.imageSize || rh.slotCount || rh.extraSize || rh.fdCount) return false;
    ControlRecord c = load<ControlRecord>(b.data() + sizeof rh);
    if (c.op != kControlKept && c.op != kControlReleased) return false;
    *out = c;
    return true;
}

// Must run before channelSlots and parseRecord, which both refuse a record with kRecordReplyToken
// set. Cutting off the last 8 bytes makes the packet's length agree with its header again, and
// clearing the flag makes a second call return false.
bool takeReplyToken(RawRecord& record, uint64_t* token) {
    std::vector<uint8_t>& b = record.bytes;
    if (b.size() < sizeof(RecordHeader) + sizeof(uint64_t)) return false;
    RecordHeader rh = load<RecordHeader>(b.data());
    if (rh.magic != kRecordMagic || !(rh.flags & kRecordReplyToken) || (rh.flags & kRecordControl)) return false;
    *token = load<uint64_t>(b.data() + b.size() - sizeof(uint64_t));
    b.resize(b.size() - sizeof(uint64_t));
    rh.flags &= uint16_t(~kRecordReplyToken);
    store(b.data(), rh);
    return true;
}

namespace {

struct Desc {
    // Where the descriptor starts, in bytes from the start of the image.
    uint32_t offset;
    uint8_t type;
};

// A record whose counts, references and kinds are sound, as the decoder
// reads it.
struct Parsed {
    // `image` and `extra` point into the record's bytes, so those must not be resized or freed
    // while this is in use.
    RecordHeader rh{};
    MessageHeader h{};
    Disposition replyType = 0;
    const uint8_t* image = nullptr;
    const uint8_t* extra = nullptr;
    // How many slots become names; decodeRecord asks the space for room for this many at once.
    size_t portSlots = 0;
    std::vector<SlotUse> slots;
    std::vector<Desc> descs;
};

// Everything about `record` that needs no system call. `channelsBound`:
// its reply-channel rights must have been bound when it was read (the
// decoder); otherwise they are about to be.
bool parseRecord(const RawRecord& record, bool channelsBound, Parsed* p) {
    const std::vector<uint8_t>& b = record.bytes;
    if (b.size() < sizeof(RecordHeader)) return false;
    RecordHeader rh = load<RecordHeader>(b.data());
    if (rh.magic != kRecordMagic || rh.version != kRecordVersion) return false;
    // Tokens and control packets belong to reply channels, which take them off first.
    if (rh.flags & (kRecordReplyToken | kRecordControl)) return false;
    if (rh.imageSize < sizeof(MessageHeader) || rh.imageSize % 4 || rh.imageSize > kMaxMessageSize) return false;
    if (rh.slotCount > kMaxSlots || rh.fdCount > kMaxRecordFds) return false;
    uint64_t total = uint64_t(sizeof rh) + rh.imageSize + uint64_t(rh.slotCount) * sizeof(RecordSlot) + rh.extraSize;
    if (total != b.size() || rh.fdCount != record.fds.size()) return false;
    p->rh = rh;

    const uint8_t* image = b.data() + sizeof rh;
    const uint8_t* slotBytes = image + rh.imageSize;
    const uint8_t* extra = slotBytes + size_t(rh.slotCount) * sizeof(RecordSlot);
    p->image = image;
    p->extra = extra;

    // Slots: kinds, descriptor counts and extra ranges.
    std::vector<SlotUse>& slots = p->slots;
    slots.clear();
    slots.resize(rh.slotCount);
    size_t fdIndex = 0;
    for (uint32_t i = 0; i < rh.slotCount; ++i) {
        RecordSlot s = load<RecordSlot>(slotBytes + size_t(i) * sizeof(RecordSlot));
        slots[i].slot = s;
        slots[i].firstFd = fdIndex;
        switch (s.kind) {
        case kSlotSend:
        case kSlotSendOnce:
            if (s.kind == kSlotSendOnce && (s.flags & kSlotReplyChannel)) {
                // Its channel is bound (and its descriptor taken) when the record is read.
                if (s.fdCount > 1 || s.size != 0 || uint64_t(s.offset) + sizeof(ChannelRef) > rh.extraSize)
                    return false;
                // `channels` runs parallel to the slots, so an entry that is missing or empty
                // means the right was never bound.
                if (channelsBound && (record.channels.size() != rh.slotCount || !record.channels[i])) return false;
            } else if (s.fdCount != 1 || s.size != 0 || (s.flags & (kSlotReplyChannel | kSlotKeepChannel))) {
                return false;
            }
            ++p->portSlots;
            break;
        case kSlotReceive:
            if (!receiveLayout(s, extra, rh.extraSize, &slots[i].layout)) return false;
            ++p->portSlots;
            break;
        case kSlotMemoryFd:
        case kSlotMemoryStream:
            if (s.fdCount != 1 || s.size == 0) return false;
            break;
        case kSlotMemoryInline:
            if (s.fdCount != 0 || s.size == 0 || uint64_t(s.offset) + s.size > rh.extraSize) return false;
            break;
        default:
            return false;
        }
        fdIndex += s.fdCount;
    }
    // With the counts adding up to the descriptors received, each `firstFd + k` used later is a
    // valid index.
    if (fdIndex != record.fds.size()) return false;

    // Claims the slot a reference names, if its kind fits. References are index + 1, so 3 means
    // slots[2] and is refused when there are only two slots. A second reference to one slot is
    // refused, since its descriptor or region can be handed over only once.
    auto useSlot = [&](uint32_t ref, bool (*accept)(uint8_t kind, uint32_t arg), uint32_t arg) -> bool {
        if (ref == kRefNull || ref == kRefDead) return true;
        if (ref > slots.size()) return false;
        SlotUse& s = slots[ref - 1];
        if (s.used || !accept(s.slot.kind, arg)) return false;
        s.used = true;
        return true;
    };
    auto portAccept = [](uint8_t kind, uint32_t d) { return kindMatches(kind, d); };
    auto memoryAccept = [](uint8_t kind, uint32_t) {
        return kind == kSlotMemoryFd || kind == kSlotMemoryInline || kind == kSlotMemoryStream;
    };

    // The image: header, reply reference and descriptors.
    MessageHeader h = load<MessageHeader>(image);
    if (h.size != rh.imageSize) return false;
    Disposition replyType = remoteBits(h.bits);
    if (replyType != 0 && replyType != kPortSend && replyType != kPortSendOnce) return false;
    // Without a reply disposition there must be no reference either. The reverse is allowed: a
    // disposition with a null reference passes, and decodeRecord clears it.
    if (replyType == 0 && h.remotePort != kRefNull) return false;
    if (!useSlot(h.remotePort, portAccept, replyType)) return false;
    p->h = h;
    p->replyType = replyType;
    std::vector<Desc>& descs = p->descs;
    if (isComplex(h.bits)) {
        if (rh.imageSize < sizeof(MessageHeader) + sizeof(MessageBody)) return false;
        uint32_t count = load<uint32_t>(image + sizeof(MessageHeader));
        // Bounds the count by the image's size before memory is reserved for it. The loop still
        // checks that each descriptor fits.
        if (count > (rh.imageSize - 28) / sizeof(PortDescriptor)) return false;
        uint32_t off = 28;
        descs.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            if (off + sizeof(PortDescriptor) > rh.imageSize) return false;
            // The type byte is at the same place in both descriptor forms, so it can be read
            // before the form is known.
            uint8_t type = image[off + 11];
            if (type == kPortDescriptor) {
                PortDescriptor d = load<PortDescriptor>(image + off);
                if (d.disposition != kPortReceive && d.disposition != kPortSend && d.disposition != kPortSendOnce)
                    return false;
                if (!useSlot(d.name, portAccept, d.disposition)) return false;
                descs.push_back({off, type});
                off += sizeof(PortDescriptor);
            } else if (type == kOOLDescriptor || type == kOOLVolatileDescriptor) {
                if (off + sizeof(OOLDescriptor) > rh.imageSize) return false;
                OOLDescriptor d = load<OOLDescriptor>(image + off);
                if (d.size == 0) {
                    if (d.address != 0) return false;
                } else {
                    // The address is compared at full width before it is narrowed for useSlot.
                    // This also rules out the null and dead references, which useSlot accepts but
                    // which name no slot for the size check below.
                    if (d.address == 0 || d.address > slots.size()) return false;
                    if (!useSlot(uint32_t(d.address), memoryAccept, 0)) return false;
                    if (slots[d.address - 1].slot.size != d.size) return false;
                }
                descs.push_back({off, type});
                off += sizeof(OOLDescriptor);
            } else {
                return false;
            }
        }
    }
    // A slot nothing refers to would become a name or a mapping that the message never mentions,
    // and the receiver could not release it.
    for (auto& s : slots)
        if (!s.used) return false;
    return true;
}

// The descriptors must be what their slots say (those of reply channels
// are checked when their channels are bound).
bool descriptorsMatch(const RawRecord& record, const Parsed& p) {
    // Relies on parseRecord having matched the slots' counts to the record's descriptors.
    for (auto& s : p.slots) {
        switch (s.slot.kind) {
        case kSlotSend:
        case kSlotSendOnce:
            if (s.slot.flags & kSlotReplyChannel) break;
            if (!isSeqpacketSocket(record.fds[s.firstFd].get(), false)) return false;
            break;
        case kSlotReceive: {
            bool hasListener = s.slot.flags & kSlotHasListener;
            // Covers the connections and the kept channel ends alike; only the first descriptor
            // may be a listener, and only when the slot says so.
            for (uint32_t k = 0; k < s.slot.fdCount; ++k)
                if (!isSeqpacketSocket(record.fds[s.firstFd + k].get(), hasListener && k == 0)) return false;
            break;
        }
        case kSlotMemoryFd:
            if (!isSealedRegion(record.fds[s.firstFd].get(), s.slot.size)) return false;
            break;
        case kSlotMemoryStream:
            if (!isByteStream(record.fds[s.firstFd].get())) return false;
            break;
        default:
            break;
        }
    }
    return true;
}

} // namespace

bool recordWellFormed(const RawRecord& record) {
    Parsed p;
    return parseRecord(record, false, &p) && descriptorsMatch(record, p);
}

// Works in stages: check everything, map memory and make receivers, fill the receivers, insert the
// names, then write the message. Steps that can fail come before the first name is inserted, and
// their failure paths unmap the regions mapped so far.
KernReturn decodeRecord(RawRecord& record, PortName receivedOn, MessageHeader* out, MsgSize limit,
                        MsgOption option, MsgSize* needed) {
    *needed = 0;
    Parsed p;
    if (!parseRecord(record, true, &p) || !descriptorsMatch(record, p)) return kRcvInvalidData;
    const RecordHeader& rh = p.rh;
    const MessageHeader& h = p.h;
    const Disposition replyType = p.replyType;
    const uint8_t* image = p.image;
    const uint8_t* extra = p.extra;
    std::vector<SlotUse>& slots = p.slots;
    const size_t portSlots = p.portSlots;
    const std::vector<Desc>& descs = p.descs;

    const MsgSize trailerSize = trailerSizeFor(option);
    *needed = rh.imageSize;
    // Nothing has been taken from the record yet, so it can be decoded again with a larger buffer.
    // `*needed` is the image's size without the trailer: an image of 100 bytes with a 20-byte
    // trailer fails at a limit of 119 and reports 100.
    if (uint64_t(rh.imageSize) + trailerSize > limit) return kRcvTooLarge;

    // Materialize: memory first, then receive rights, then names.
    // One wait for all streamed regions, from the first (a message without
    // one does not read the clock).
    std::optional<std::chrono::steady_clock::time_point> streamDeadline;
    for (auto& s : slots) {
        if (s.slot.kind == kSlotMemoryFd) {
            // The private mapping gives the receiver pages it can write to without changing the
            // file; a shared writable one would be refused because of the write seal.
            void* mapped =
                ::mmap(nullptr, s.slot.size, PROT_READ | PROT_WRITE, MAP_PRIVATE, record.fds[s.firstFd].get(), 0);
            if (mapped == MAP_FAILED) {
                unmapAll(slots);
                return kResourceShortage;
            }
            s.address = reinterpret_cast<uint64_t>(mapped);
        } else if (s.slot.kind == kSlotMemoryInline) {
            if (vmAllocate(&s.address, s.slot.size) != kSuccess) {
                unmapAll(slots);
                return kResourceShortage;
            }
            std::memcpy(reinterpret_cast<void*>(s.address), extra + s.slot.offset, s.slot.size);
        } else if (s.slot.kind == kSlotMemoryStream) {
            s.address = takeReceiveRegion(s.slot.size);
            if (!s.address) {
                unmapAll(slots);
                return kResourceShortage;
            }
            // Later streamed regions get what is left: if the first takes 1500 of the 2000 ms, the
            // others have 500 ms between them.
            if (!streamDeadline)
                streamDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStreamRegionWaitMs);
            if (!readStreamRegion(record.fds[s.firstFd].get(), s.address, s.slot.size, *streamDeadline)) {
                // The partly filled region is unmapped rather than kept for reuse. Its address is
                // then cleared so that unmapAll does not release it again.
                dropReceiveRegion(s.address, s.slot.size);
                s.address = 0;
                unmapAll(slots);
                return kRcvInvalidData;
            }
        } else if (s.slot.kind == kSlotReceive) {
            // A service port is known by its listener's address; any other's
            // claimed identity is checked when the right gets its name.
            uint64_t id = (s.slot.flags & kSlotHasListener) ? listenerPortId(record.fds[s.firstFd].get())
                          : s.slot.portId                   ? s.slot.portId
                                                            : newPortId();
            s.receiver = makeReceiver(id, &s.loopback);
            if (!s.receiver) {
                unmapAll(slots);
                return kResourceShortage;
            }
        }
    }
    // Descriptors start to leave the record only here, after the loop above has mapped every
    // region and made every receiver.
    for (auto& s : slots) {
        if (s.slot.kind != kSlotReceive) continue;
        Receiver& r = *s.receiver;
        std::lock_guard<std::mutex> rl(r.mu);
        uint32_t k = 0;
        if (s.slot.flags & kSlotHasListener) {
            UniqueFd l = std::move(record.fds[s.firstFd]);
            // The listener is polled through the receiver's epoll set, so accepting from it must
            // not block when a connection has gone away in the meantime.
            int fl = ::fcntl(l.get(), F_GETFL);
            if (fl >= 0) ::fcntl(l.get(), F_SETFL, fl | O_NONBLOCK);
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = l.get();
            ::epoll_ctl(r.epfd.get(), EPOLL_CTL_ADD, l.get(), &ev);
            r.listener = std::move(l);
            k = 1;
        }
        const ReceiveLayout& l = s.layout;
        // Maps a connection's index in the record to the descriptor number that is its key in
        // `r.connections`. It stays -1 for the listener and for a connection that was not added.
        std::vector<int> keys(l.connections, -1);
        for (; k < l.connections; ++k) {
            int key = record.fds[s.firstFd + k].get();
            if (r.addConnectionLocked(std::move(record.fds[s.firstFd + k]), l.flags[k])) keys[k] = key;
        }
        // What its connections held: unused reply tokens and kept channels.
        size_t end = s.firstFd + l.connections;
        for (uint32_t i = 0; i < l.entries; ++i) {
            ReceiveEntry e = load<ReceiveEntry>(l.table + size_t(i) * sizeof(ReceiveEntry));
            UniqueFd channelEnd;
            // The end is taken even when its connection turns out to be missing, so that `end`
            // stays in step with the entries. An end that nobody claims closes when `channelEnd`
            // goes out of scope.
            if (e.kind == kEntryKept) channelEnd = std::move(record.fds[end++]);
            auto it = keys[e.connection] < 0 ? r.connections.end() : r.connections.find(keys[e.connection]);
            if (it == r.connections.end()) continue;
            if (e.kind == kEntryToken) {
                it->second.tokens.push_back(e.value);
                // Each unused token stands for a send-once right still held elsewhere, so it
                // counts as one.
                ++r.sendOnceCount;
            } else if (!it->second.keptChannel(e.value)) {
                // Reached only for an id the connection does not have yet; for a repeated id the
                // first end stays and the later one closes.
                it->second.kept.emplace_back(e.value, std::make_shared<ChannelEnd>(std::move(channelEnd)));
            }
        }
    }
    // Done before the space is locked, and while the descriptors are still in the record.
    for (auto& s : slots)
        if (s.slot.kind == kSlotSend) s.key = sendRightKey(record.fds[s.firstFd].get(), s.slot.portId);
    if (portSlots) {
        Space& sp = Space::instance();
        std::lock_guard<std::mutex> lock(sp.mu);
        // Room for all the names is checked at once, and the lock is held until the last is
        // inserted, so the message does not end up with only some of its rights.
        if (!sp.hasRoomLocked(portSlots)) {
            unmapAll(slots);
            return kResourceShortage;
        }
        for (auto& s : slots) {
            switch (s.slot.kind) {
            case kSlotSend:
                s.name = sp.insertSendLocked(std::move(record.fds[s.firstFd]), s.key);
                break;
            case kSlotSendOnce:
                // The bound right is found by the slot's own index, worked out from its position
                // in `slots`.
                if (s.slot.flags & kSlotReplyChannel)
                    s.name = sp.insertSendOnceLocked(std::move(record.channels[size_t(&s - slots.data())]),
                                                     s.slot.portId);
                else
                    s.name = sp.insertSendOnceLocked(SendOnceTarget(std::move(record.fds[s.firstFd])), s.slot.portId);
                break;
            case kSlotReceive:
                s.name = sp.insertReceiveLocked(std::move(s.receiver), std::move(s.loopback));
                break;
            default:
                break;
            }
        }
    }
    // Closes the descriptors still here, such as those of memory slots; a mapping outlives the
    // descriptor it was made from.
    record.fds.clear();

    // The message as this process sees it.
    auto* o = reinterpret_cast<uint8_t*>(out);
    std::memcpy(o, image, rh.imageSize);
    // parseRecord has checked the references, so no range test is needed: 2 gives the name of
    // slots[1].
    auto nameFor = [&](uint32_t ref) -> PortName {
        if (ref == kRefNull) return kPortNull;
        if (ref == kRefDead) return kPortDead;
        return slots[ref - 1].name;
    };
    MessageHeader oh = h;
    PortName reply = nameFor(h.remotePort);
    Disposition destType = record.sendOnceDest ? kPortSendOnce : kPortSend;
    // Of the sender's bits only the complex flag and the reply disposition survive, the latter
    // only when there is a reply name. A dead name keeps its disposition.
    oh.bits = (h.bits & kMsgBitsComplex) | msgBits(reply == kPortNull ? 0 : replyType, destType);
    oh.remotePort = reply;
    oh.localPort = receivedOn;
    oh.voucherPort = kPortNull;
    store(o, oh);
    for (const Desc& d : descs) {
        if (d.type == kPortDescriptor) {
            PortDescriptor pd = load<PortDescriptor>(image + d.offset);
            pd.name = nameFor(pd.name);
            pd.pad1 = 0;
            pd.pad2 = 0;
            store(o + d.offset, pd);
        } else {
            OOLDescriptor od = load<OOLDescriptor>(image + d.offset);
            // The old value is the slot reference and is read before it is replaced. An empty
            // region has no slot, so its size is tested first.
            od.address = od.size ? slots[od.address - 1].address : 0;
            od.deallocate = od.size ? 1 : 0; // the region is the receiver's to release
            store(o + d.offset, od);
        }
    }

    // The trailer is filled in full and then cut to `trailerSize`, so a shorter one is a prefix of
    // the longest. `trailerSize` must not exceed the structure's size.
    ContextTrailer t{};
    t.type = kTrailerFormat0;
    t.size = trailerSize;
    t.seqno = record.seqno;
    // A notification from this process's port space reports user and group 0; other records report
    // the effective ids in the sender's token.
    t.sender.val[0] = record.kernel ? 0 : record.token.euid();
    t.sender.val[1] = record.kernel ? 0 : record.token.egid();
    for (int i = 0; i < 8; ++i) t.audit.val[i] = record.token.val[size_t(i)];
    std::memcpy(o + rh.imageSize, &t, trailerSize);
    return kSuccess;
}

} // namespace tessel::mach::detail
