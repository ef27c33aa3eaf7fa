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
#pragma once

#include <sys/types.h>

#include <cstdint>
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
};

enum SlotKind : uint8_t {
    kSlotSend = 1,
    kSlotSendOnce = 2,
    kSlotReceive = 3,
    kSlotMemoryFd = 4,     // a sealed memfd of exactly `size` bytes
    kSlotMemoryInline = 5, // `size` bytes at `offset` of the extra area
};

enum SlotFlags : uint8_t {
    kSlotHasListener = 1, // receive right: its first descriptor is a listening socket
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
#pragma pack(pop)
static_assert(sizeof(RecordHeader) == 24 && sizeof(RecordSlot) == 24);

// Most descriptors the kernel passes in one message (SCM_MAX_FD).
inline constexpr size_t kMaxRecordFds = 253;
inline constexpr size_t kMaxSlots = 512;
// Regions up to this size travel inside the record instead of in a memfd,
// up to kMaxInlineTotal bytes per record.
inline constexpr size_t kInlineRegionLimit = 16 * 1024;
inline constexpr size_t kMaxInlineTotal = 32 * 1024;
inline constexpr size_t kMaxRecordSize =
    sizeof(RecordHeader) + 128 * 1024 + kMaxSlots * sizeof(RecordSlot) + kMaxInlineTotal + kMaxRecordFds;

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
};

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
