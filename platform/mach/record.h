// The record that carries one message over a socket, and its decoder.
//
// A record is one SOCK_SEQPACKET packet:
//   RecordHeader  (24 bytes)
//   image         (imageSize bytes): the message as sent, with every port
//                 name replaced by a slot reference (0 null, 0xFFFFFFFF
//                 dead, else slot index + 1) and every out-of-line address
//                 by a slot reference (0 for an empty region)
//   slots         (slotCount x 24 bytes): what each reference stands for
//   extra         (extraSize bytes): in-line copies of small regions, and
//                 the connection flags of moved receive rights
// and the descriptors of the slots as SCM_RIGHTS, in slot order. The
// sender's identity comes from SCM_CREDENTIALS, never from the record.
//
// Reply channels. A send-once reply right made on a reply port for a
// destination connection is a token on that port's reply channel for the
// destination: a socket pair whose receiving end is a connection of the
// reply port and whose sending end goes to the destination once, with the
// first request that names the channel. The receiving connection keeps it
// under its id and says so on the channel (a control packet); later
// requests name the channel and carry a fresh token, and no descriptor.
// A message sent through such a right ends with its token; the reply port
// takes it only for a token it issued and has not seen used, so a reply
// reaches only the caller whose request carried it. A right destroyed
// unused sends a control packet with its token instead.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/base/audit_token.h"
#include "platform/base/fd.h"
#include "platform/mach/message.h"

namespace tessel::mach::detail {

inline constexpr uint32_t kRecordMagic = 0x314d5354; // "TSM1"
inline constexpr uint16_t kRecordVersion = 1;

// Slot references in the image.
inline constexpr uint32_t kRefNull = 0;
inline constexpr uint32_t kRefDead = 0xFFFFFFFF;

enum RecordFlags : uint16_t {
    kRecordKernel = 1,       // a notification made by the port space (trusted from this process only)
    kRecordDestSendOnce = 2, // sent through a send-once right made on the loopback
    kRecordReplyToken = 4,   // sent through a reply channel: the packet ends with the right's token
    kRecordControl = 8,      // a reply channel's control packet (ControlRecord after the header)
};

// Control packets on a reply channel (image, slots and extra are empty).
enum ControlOp : uint32_t {
    kControlKept = 1,     // the destination keeps the channel `value` (its id)
    kControlReleased = 2, // the send-once right with token `value` was destroyed unused
};

#pragma pack(push, 4)
struct ControlRecord {
    uint32_t op;
    uint32_t reserved;
    uint64_t value;
};
#pragma pack(pop)

enum SlotKind : uint8_t {
    kSlotSend = 1,
    kSlotSendOnce = 2,
    kSlotReceive = 3,
    kSlotMemoryFd = 4,     // a sealed memfd of exactly `size` bytes
    kSlotMemoryInline = 5, // `size` bytes at `offset` of the extra area
    // A pipe or stream socket the receiver reads exactly `size` bytes from
    // (on a socket they may still be on their way; see kStreamRegionWaitMs).
    kSlotMemoryStream = 6,
};

enum SlotFlags : uint8_t {
    kSlotHasListener = 1, // receive right: its first descriptor is a listening socket
    // Send-once right on a reply channel: `offset` places its ChannelRef in
    // the extra area. Its descriptor, when it has one, is the channel's
    // sending end, which the receiving connection keeps with kSlotKeepChannel.
    kSlotReplyChannel = 2,
    kSlotKeepChannel = 4,
};

// A receive right's slot: `size` bytes of ReceiveEntry at `offset` in the
// extra area, then one flags byte per connection. Its descriptors are the
// listener (kSlotHasListener), the connections, then the channel ends kept
// by its connections, in entry order.
enum ReceiveEntryKind : uint32_t {
    kEntryToken = 1, // a reply channel connection's unused token `value`
    kEntryKept = 2,  // a channel with id `value` kept by the connection (takes the next channel end)
};

#pragma pack(push, 4)
struct RecordHeader {
    uint32_t magic;
    uint16_t version;
    uint16_t flags;
    uint32_t imageSize;
    uint32_t slotCount;
    uint32_t extraSize;
    uint32_t fdCount;
};

struct RecordSlot {
    uint8_t kind;
    uint8_t flags;
    uint16_t fdCount;
    uint32_t size;   // memory: bytes of the region
    uint64_t portId; // ports: the port's identity
    uint32_t offset; // inline memory: start in the extra area; receive: its connection flags
    uint32_t reserved;
};
struct ChannelRef {
    uint64_t id;    // the channel's id (0: a right that travels with its own end)
    uint64_t token; // the right's token
};

struct ReceiveEntry {
    uint32_t connection; // index among the receive right's descriptors
    uint32_t kind;
    uint64_t value;
};
#pragma pack(pop)
static_assert(sizeof(RecordHeader) == 24 && sizeof(RecordSlot) == 24);
static_assert(sizeof(ControlRecord) == 16 && sizeof(ChannelRef) == 16 && sizeof(ReceiveEntry) == 16);

// Most descriptors the kernel passes in one message (SCM_MAX_FD).
inline constexpr size_t kMaxRecordFds = 253;
inline constexpr size_t kMaxSlots = 512;
// Regions up to this size travel inside the record instead of in a memfd,
// up to kMaxInlineTotal bytes per record.
inline constexpr size_t kInlineRegionLimit = 16 * 1024;
inline constexpr size_t kMaxInlineTotal = 32 * 1024;
// Larger regions up to this size are streamed: the sender writes them into
// a stream socket of their own after the record (whose buffer it made large
// enough to take them all, so it never waits for the receiver); larger
// ones, or when no socket buffer can take them, travel in a sealed memfd.
inline constexpr size_t kStreamRegionLimit = 1024 * 1024;
// How long a receiver waits for the bytes of a streamed region still on
// their way; a sender that stalls longer has its message dropped.
inline constexpr int kStreamRegionWaitMs = 2000;
inline constexpr size_t kMaxRecordSize =
    sizeof(RecordHeader) + 128 * 1024 + kMaxSlots * sizeof(RecordSlot) + kMaxInlineTotal +
    kMaxRecordFds * (1 + sizeof(ReceiveEntry)) + kMaxSlots * sizeof(ChannelRef) + sizeof(uint64_t);

// The sending end of a reply channel, shared by the connection that keeps
// it and by the send-once rights made on it; the descriptor closes with the
// last of them.
struct ChannelEnd {
    explicit ChannelEnd(UniqueFd f) : fd(std::move(f)) {}
    UniqueFd fd;
};
using ChannelEndPtr = std::shared_ptr<ChannelEnd>;

// A send-once right held by the space rather than under a name (the target
// of a notification request, or one in a record not yet decoded): its own
// socket, or a reply channel and a token. Destroyed without being used, it
// tells its port so.
class SendOnceTarget {
public:
    SendOnceTarget() = default;
    explicit SendOnceTarget(UniqueFd fd) : fd_(std::move(fd)) {}
    SendOnceTarget(ChannelEndPtr channel, uint64_t token) : channel_(std::move(channel)), token_(token) {}
    SendOnceTarget(SendOnceTarget&&) noexcept = default;
    SendOnceTarget& operator=(SendOnceTarget&& other) noexcept;
    ~SendOnceTarget() { reset(); }

    explicit operator bool() const { return channel_ || fd_; }
    int fd() const { return channel_ ? channel_->fd.get() : fd_.get(); }
    const ChannelEndPtr& channel() const { return channel_; }
    uint64_t token() const { return token_; }
    // Marks the right used: its one message went out.
    void used() { used_ = true; }
    void reset();
    // Gives up the right without using it or telling anyone (it moves on).
    void release(UniqueFd* fd, ChannelEndPtr* channel, uint64_t* token);

private:
    UniqueFd fd_;
    ChannelEndPtr channel_;
    uint64_t token_ = 0;
    bool used_ = false;
};


// One packet as read from a connection.
struct RawRecord {
    std::vector<uint8_t> bytes;
    std::vector<UniqueFd> fds;
    AuditToken token;        // of the sending process (zero for the port space's own notifications)
    uid_t uid = 0;           // security token: the sender's effective ids
    gid_t gid = 0;
    bool kernel = false;     // a notification made by this process's port space
    bool sendOnceDest = false;
    bool hasSeqno = false;
    uint32_t seqno = 0;
    // Per slot: a reply-channel send-once right of the slot, bound to its
    // channel when the record was read from its connection.
    std::vector<SendOnceTarget> channels;
};

// A reply-channel send-once right named in a record's slots.
struct ChannelSlot {
    uint32_t slot;
    uint64_t id;
    uint64_t token;
    int fdIndex; // in RawRecord::fds, -1 when it brings no descriptor
    bool keep;
};

// The reply-channel rights of a record whose header and slot table are
// sound; false (and nothing) otherwise, and the decoder refuses the record.
bool channelSlots(const RawRecord& record, std::vector<ChannelSlot>* out);
// A control packet's operation and value; false when it is not a sound one.
bool parseControl(const RawRecord& record, ControlRecord* out);
// Whether `fd` is a Unix SOCK_SEQPACKET socket, listening or not.
bool isSeqpacketSocket(int fd, bool listening);
// Whether the decoder would find nothing malformed in `record` (its
// reply-channel rights not yet bound): a channel is kept only for a record
// that is delivered.
bool recordWellFormed(const RawRecord& record);
// Receive regions of streamed memory: the decoder takes one from the
// few released ones of the same page count when it can (the page faults
// and zeroing of fresh memory cost more than the copy), else maps a fresh
// one; vmDeallocate hands such a region back (true) instead of unmapping it.
uint64_t takeReceiveRegion(uint32_t size);
bool keepReleasedRegion(uint64_t address, uint64_t size);
// A region from takeReceiveRegion that never reached the receiver.
void dropReceiveRegion(uint64_t address, uint32_t size);
// Takes the token off the end of a record sent through a reply channel.
bool takeReplyToken(RawRecord& record, uint64_t* token);

// Checks `record` and, when it is well formed and fits in `limit` bytes
// with the trailer `option` asks for, writes the message into `out`:
// rights become names of this process's space, regions are mapped, the
// header names `receivedOn` as the local port and the trailer carries the
// record's token. On success the record's descriptors are consumed.
//   kRcvTooLarge     it does not fit; `*needed` is the size it needs
//   kRcvInvalidData  malformed (counts, references, kinds, descriptor types,
//                    memfd sizes or seals, socket types); nothing changed
//   kResourceShortage  the space or memory ran out; nothing changed
KernReturn decodeRecord(RawRecord& record, PortName receivedOn, MessageHeader* out, MsgSize limit,
                        MsgOption option, MsgSize* needed);

} // namespace tessel::mach::detail
