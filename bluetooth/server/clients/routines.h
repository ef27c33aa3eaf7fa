// The routine table of the session interface: 138 routines, ids 0xfa300 to
// 0xfa389, each with its request layout, reply layout, check rule and the
// wrapper that converts the decoded arguments and calls the routine's body
// (bt_session_api.h). The decoder here is the only code that reads request
// bytes; it answers the Mach interface codes for malformed requests:
// -304 wrong size or complexity or a bad text count, -300 a descriptor of the
// wrong type, disposition or size, -309 a missing or short audit trailer.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/core/session_wire.h"
#include "platform/base/audit_token.h"
#include "platform/mach/message.h"

namespace kelp::session {

using tessel::mach::KernReturn;
using tessel::mach::MessageHeader;
using tessel::mach::MsgId;
using tessel::mach::MsgSize;
using tessel::mach::PortName;

// In-line fields. U16 and U8 take 4 bytes, Addr a 6-byte address in 8,
// Map12 a 10-byte channel map in 12; Text is offset word, count word and
// the bytes padded to 4.
enum class Field : uint8_t { U64, U32, U16, U8, Addr, Id16, Map12, Rec156, Text };

enum class Check : uint8_t {
    None,
    HandleOwner,        // the first in-line handle belongs to the caller's process, else 7
    SessionOwner,       // the first in-line session belongs to the caller's process, else 7
    HandleRegistration, // the handle returned is recorded for the caller's process
    Entitlement,        // the wrapper checks an entitlement itself
};

enum class Descriptor : uint8_t { None, Port, Ool };

inline constexpr int32_t kAnySize = -1;

struct RequestLayout {
    // Descriptors: none, the attach's one port, or one or two regions.
    Descriptor descriptor = Descriptor::None;
    uint8_t descriptorCount = 0;
    // Each region's required size, or kAnySize.
    int32_t oolSize[2] = {kAnySize, kAnySize};
    // Index of the in-line field that must equal region i's size, or -1.
    int8_t oolCountField[2] = {-1, -1};
    std::vector<Field> fields;
    bool audit = false;
    // The size of a request without texts (checked against the fields).
    MsgSize size = 0;
};

enum class ReplyKind : uint8_t { Fixed, Texts, List, Attach };

struct ReplyLayout {
    ReplyKind kind = ReplyKind::Fixed;
    // Fixed: the out-fields after the return code; Texts: how many texts.
    std::vector<Field> fields;
    uint8_t texts = 0;
    // List: bytes of one entry.
    uint32_t entrySize = 0;
    // Fixed: size of the success reply.
    MsgSize size = wire::kReplyBase;
};

// Bytes of a fixed field; 0 for Text.
MsgSize fieldSize(Field f);

// One in-line argument after decoding.
struct Arg {
    uint64_t value = 0;           // numbers
    const uint8_t* bytes = nullptr; // Addr, Id16, Map12, Rec156, Text: inside the request
    uint32_t size = 0;            // Text: its count (terminating zero included)
    const char* text() const { return reinterpret_cast<const char*>(bytes); }
};

struct Region {
    uint64_t address = 0;
    uint32_t size = 0;
    const void* data() const { return reinterpret_cast<const void*>(uintptr_t(address)); }
};

struct RoutineInfo;

// A decoded request and the reply its wrapper builds.
struct Call {
    const RoutineInfo* routine = nullptr;
    const MessageHeader* request = nullptr;
    std::vector<Arg> args;
    Region regions[2];
    PortName port = 0; // the attach's callback port
    tessel::AuditToken token;

    uint64_t u64(size_t i) const { return args[i].value; }
    uint32_t u32(size_t i) const { return uint32_t(args[i].value); }
    const char* text(size_t i) const { return args[i].text(); }
    const uint8_t* bytes(size_t i) const { return args[i].bytes; }

    // Out-fields after the return code (Fixed and Texts replies).
    std::vector<uint8_t> out;
    wire::Writer writer() { return wire::Writer(out); }
    // An out text of at most `capacity` bytes from `buffer` (which the body
    // filled and terminated; an unterminated buffer is cut and terminated).
    void putText(char* buffer, size_t capacity);
    // List replies: a region of count entries (from vmAllocate), given to the reply.
    uint64_t listAddress = 0;
    uint32_t listCount = 0;
    // Attach replies.
    uint64_t attachValue = 0;
    uint64_t attachSession = 0;
    PortName livenessPort = 0;
};

using Wrapper = BTResult (*)(Call& call);

struct RoutineInfo {
    MsgId id;
    const char* name;
    Check check;
    RequestLayout request;
    ReplyLayout reply;
    Wrapper wrapper;
};

// The 138 routines in id order.
std::span<const RoutineInfo> routineTable();
// The routine of `id`, null when the interface has none.
const RoutineInfo* findRoutine(MsgId id);

// Decodes `request` (of request->size bytes, its trailer right after) by
// the routine's layout: 0 or the Mach interface code to answer.
KernReturn decodeRequest(const RoutineInfo& routine, const MessageHeader* request, Call& call);

// Decodes, checks, runs the wrapper and fills `reply` (a buffer of
// kMaxMessageSize bytes whose header initReply set). On success the
// request's out-of-line regions are released; on failure they stay for
// the server loop to destroy with the request.
void runRoutine(const RoutineInfo& routine, MessageHeader* request, MessageHeader* reply);

// How the server releases a request's out-of-line region after a successful
// routine (vmDeallocate). Tests and the fuzz target replace it.
void setRegionReleaserForTesting(std::function<void(uint64_t address, uint32_t size)> releaser);

// The wrappers of attach and detach live with the session server.
BTResult attachWrapper(Call& call);
BTResult detachWrapper(Call& call);

} // namespace kelp::session
