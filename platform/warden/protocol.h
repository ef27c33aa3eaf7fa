// The control protocol between the warden client library and wardend, and
// the socket helpers both use. Private to platform/warden.
//
// One request per connection to <runDir>/warden.sock (SOCK_SEQPACKET):
//   request  RequestHeader + name bytes (nameLength, no terminator)
//   reply    ReplyHeader, with the listening socket attached (SCM_RIGHTS)
//            to a successful check-in
// A request that is not exactly that closes the connection unanswered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/fd.h"
#include "platform/base/unix_socket.h"

namespace tessel::warden::detail {

inline constexpr uint32_t kMagic = 0x4e445257; // "WRDN"

enum Op : uint32_t {
    kOpCheckIn = 1,
    kOpLookUp = 2,
    // Answered once the service is checked in by a running owner (started
    // first when it is on demand), or with an error after a time-out.
    kOpAwait = 3,
    // Whether a live owner holds the name now; starts nothing.
    kOpRunning = 4,
};

// Backlog of every service's listening socket.
inline constexpr int kServiceBacklog = 1024;

// How long wardend lets a kOpAwait wait for the owner's check-in.
inline constexpr int kAwaitTimeoutMs = 10000;

struct RequestHeader {
    uint32_t magic;
    uint32_t op;
    uint32_t nameLength;
};

struct ReplyHeader {
    uint32_t magic;
    int32_t status;
};

// Requests longer than this are malformed (names are much shorter).
inline constexpr size_t kMaxRequestSize = sizeof(RequestHeader) + 1024;

// Empty, too long, ".", "..", or holding '/' or NUL.
bool isValidName(std::string_view name);

// A control request as wardend receives it in one packet.
struct Request {
    Op op;
    std::string name;
};

enum class DecodeResult {
    kOk,
    kMalformed, // close the connection unanswered
    kBadName,   // well formed, but the name is not one: answer kBadName
};

// Checks a packet of `size` bytes against the request layout: exact
// length, magic, a known op, then the name's rules.
DecodeResult decodeRequest(const unsigned char* data, size_t size, Request* out);

// The packet `decodeRequest` accepts for op and name.
std::string encodeRequest(Op op, std::string_view name);

std::filesystem::path controlSocketPath();
std::filesystem::path instanceLockPath();
std::filesystem::path startLockPath();
std::filesystem::path servicesDir();
// The file the service `name` listens at, in servicesDir(): the name itself
// when short, else a hash of it (socket addresses are short).
std::string serviceSocketName(std::string_view name);
std::filesystem::path serviceSocketPath(std::string_view name);

using net::connectSeqpacket;
using net::listenSeqpacket;

} // namespace tessel::warden::detail
