// The records netstated and its clients exchange over SOCK_SEQPACKET
// sockets. Internal to platform/netstate; shared by the library, the store
// and the fuzz target.
//
// Every record starts with a 16-byte header, integers big-endian:
//   0  u16 magic 0x4E53 ("NS")
//   2  u8  version (kProtocolVersion)
//   3  u8  type (MessageType)
//   4  u16 flags (kFlagMore: the body continues in the next record)
//   6  u16 reserved, 0
//   8  u32 body length (the record's size minus the header)
//  12  u32 serial (a request's number, echoed by its reply; 0 for change
//      notices)
// Body fields are laid out one after the other:
//   string  u32 length, bytes (no terminator)
//   list    u32 count, that many strings
//   value   u32 length, a binary property list ("bplist00...")
//   pairs   u32 count, that many (string, value)
//
// Requests, one record each (client to store):
//   Hello               string session name         (must come first)
//   CopyValue           string key
//   CopyMultiple        list keys, list patterns
//   SetValue            string key, value
//   SetMultiple         pairs to set, list to remove, list to notify
//   RemoveValue         string key
//   NotifyValue         string key
//   CopyKeyList         string pattern
//   SetNotificationKeys list keys, list patterns
// From the store, split over records flagged kFlagMore when long:
//   Reply    u32 status, string message, then for a successful
//            CopyValue a value, CopyMultiple pairs, CopyKeyList a list
//   Changed  list of changed keys
// A record that breaks these rules ends the connection; a well-formed
// request the store cannot carry out gets a Reply with an error status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessel::netstate::wire {

inline constexpr uint16_t kMagic = 0x4E53;
inline constexpr uint8_t kProtocolVersion = 1;
inline constexpr size_t kHeaderBytes = 16;
inline constexpr uint16_t kFlagMore = 1;

// A record, header included. Below the kernel's default limit for one
// datagram on a Unix socket (the send buffer, about 208 KiB).
inline constexpr size_t kMaxRecordBytes = 128 * 1024;
inline constexpr size_t kMaxRecordBody = kMaxRecordBytes - kHeaderBytes;
// A reassembled message from the store.
inline constexpr size_t kMaxMessageBytes = 16 * 1024 * 1024;

enum class MessageType : uint8_t {
    Hello = 1,
    CopyValue = 2,
    CopyMultiple = 3,
    SetValue = 4,
    SetMultiple = 5,
    RemoveValue = 6,
    NotifyValue = 7,
    CopyKeyList = 8,
    SetNotificationKeys = 9,
    Reply = 64,
    Changed = 65,
};

bool isRequestType(uint8_t type);

using Bytes = std::vector<uint8_t>;
using ValuePairs = std::vector<std::pair<std::string, Bytes>>;

struct Header {
    uint8_t version = kProtocolVersion;
    MessageType type = MessageType::Hello;
    uint16_t flags = 0;
    uint32_t length = 0;
    uint32_t serial = 0;
};

// A decoded request. Which fields are set depends on the type (see above):
// `key` holds the one string of Hello, CopyValue, SetValue, RemoveValue,
// NotifyValue and CopyKeyList; `value` that of SetValue.
struct Request {
    MessageType type = MessageType::Hello;
    uint32_t serial = 0;
    std::string key;
    Bytes value;
    std::vector<std::string> keys;     // CopyMultiple, SetNotificationKeys
    std::vector<std::string> patterns; // CopyMultiple, SetNotificationKeys
    ValuePairs set;                    // SetMultiple
    std::vector<std::string> remove;   // SetMultiple
    std::vector<std::string> notify;   // SetMultiple
};

// A message from the store, reassembled from its records.
struct Message {
    MessageType type = MessageType::Reply;
    uint32_t serial = 0;
    uint32_t status = 0;
    std::string text;                 // Reply: the error's message
    Bytes value;                      // Reply to CopyValue
    ValuePairs pairs;                 // Reply to CopyMultiple
    std::vector<std::string> keys;    // Reply to CopyKeyList; Changed
};

// Writes the header of a record into `out` (16 bytes).
void putHeader(uint8_t* out, const Header& h);
// Reads a header; nullopt when the magic or reserved field is wrong or
// the record is too short. The version and type are not judged here.
std::optional<Header> parseHeader(std::span<const uint8_t> record);

// Encodes a request as one record; nullopt when it would exceed
// kMaxRecordBytes.
std::optional<Bytes> encodeRequest(const Request& request);
// Decodes one record from a client; nullopt when malformed (bad header or
// version, not a request, length mismatch, truncated or trailing bytes).
std::optional<Request> decodeRequest(std::span<const uint8_t> record);

// Encodes a message from the store as one or more records.
std::vector<Bytes> encodeMessage(const Message& message, MessageType replyTo = MessageType::Hello);

// Collects the records of one message from the store.
class Assembler {
public:
    enum class Step { Incomplete, Complete, Malformed };
    // Feeds one record. On Complete, take() gives the message. `replyTo`
    // tells how the body of a Reply is laid out; pass the type of the
    // request in flight (Hello when none).
    Step add(std::span<const uint8_t> record, MessageType replyTo);
    Message take() { return std::move(done_); }
    bool idle() const { return !started_; }

private:
    bool started_ = false;
    Header first_;
    Bytes body_;
    Message done_;
};

} // namespace tessel::netstate::wire
