// A small client of the session interface, for tests and tools: attach and
// detach a session, call any routine by id with raw request bytes, and
// receive the callback messages the daemon sends.
//
//   auto c = kelp::SessionClient::connect();          // looks the service up
//   c->attach("com.example.tool");
//   kelp::SessionRequest r(0xfa302);  r.u64(c->session());
//   kelp::SessionReply reply;  c->call(r, reply);     // reply.returnCode(), reply.u64(36)
//   kelp::SessionCallback cb;  c->receiveCallback(cb, 1000);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bluetooth/server/core/session_wire.h"
#include "platform/mach/message.h"

namespace kelp {

// A request under construction: header, then (for complex requests) the
// descriptors, then the NDR record and the in-line fields in order.
class SessionRequest {
public:
    explicit SessionRequest(tessel::mach::MsgId id);

    SessionRequest& u64(uint64_t v);
    SessionRequest& u32(uint32_t v);
    SessionRequest& u16(uint16_t v); // takes 4 bytes
    SessionRequest& u8(uint8_t v);   // takes 4 bytes
    // `n` bytes in a slot of `slot` bytes (a 6-byte address in 8, say).
    SessionRequest& bytes(const void* p, size_t n, size_t slot);
    // A text with its terminating zero.
    SessionRequest& text(std::string_view s);
    // A counted text exactly as given (for malformed requests).
    SessionRequest& rawText(const void* p, uint32_t count, uint32_t padTo);
    // An out-of-line region (copied at send time) or a send right to `port`.
    SessionRequest& ool(const void* p, uint32_t size);
    SessionRequest& port(tessel::mach::PortName port, tessel::mach::Disposition disposition);

    tessel::mach::MsgId id() const { return id_; }
    // The whole message (header id, size and complex bit set; ports left to
    // the sender). Addresses of regions point into this object.
    std::vector<uint8_t> build() const;

private:
    struct Desc {
        bool isPort;
        tessel::mach::PortName port;
        tessel::mach::Disposition disposition;
        std::vector<uint8_t> data;
    };
    tessel::mach::MsgId id_;
    std::vector<Desc> descriptors_;
    std::vector<uint8_t> fields_;
};

// A received reply; releases its rights and regions when destroyed.
class SessionReply {
public:
    SessionReply() = default;
    SessionReply(const SessionReply&) = delete;
    SessionReply& operator=(const SessionReply&) = delete;
    ~SessionReply();

    const tessel::mach::MessageHeader* header() const;
    tessel::mach::MsgId id() const;
    uint32_t size() const;
    bool isComplex() const;
    // The return code of a simple reply; 0 for a complex (successful) one.
    int32_t returnCode() const;
    uint64_t u64(size_t offset) const;
    uint32_t u32(size_t offset) const;
    // The text whose offset word is at `offset` (without the zero), and the
    // offset just after its padded bytes.
    std::string text(size_t offset, size_t* next = nullptr) const;
    // A complex reply's out-of-line region (descriptor at 28).
    std::vector<uint8_t> region() const;
    const std::vector<uint64_t>& storage() const { return storage_; }

    std::vector<uint64_t> storage_;
    bool owns_ = false;
};

// A callback message; releases its region when destroyed.
struct SessionCallback {
    SessionCallback() = default;
    SessionCallback(const SessionCallback&) = delete;
    SessionCallback& operator=(const SessionCallback&) = delete;
    ~SessionCallback();

    tessel::mach::MsgId id = 0;
    uint32_t size = 0;
    std::vector<uint8_t> bytes; // the whole message
    std::vector<uint8_t> data;  // the custom message's region
    uint64_t callback() const { return wire::get<uint64_t>(bytes.data(), wire::kCbFunctionOffset); }
    uint64_t handle() const { return wire::get<uint64_t>(bytes.data(), wire::kCbHandleOffset); }
    uint64_t u64(size_t offset) const { return wire::get<uint64_t>(bytes.data(), offset); }
    uint32_t u32(size_t offset) const { return wire::get<uint32_t>(bytes.data(), offset); }
};

class SessionClient {
public:
    // Looks the service up (through the launcher). Null when it is unknown.
    static std::unique_ptr<SessionClient> connect(std::string_view service = wire::kServiceName);
    // Over a send right the caller gives (and that the client then owns).
    static std::unique_ptr<SessionClient> withServerPort(tessel::mach::PortName server);
    ~SessionClient();

    // 0xfa300 with a new callback port: the answer, and on 0 the session
    // handle and the liveness port are kept.
    int32_t attach(std::string_view name, uint64_t value = 0);
    // 0xfa301 for the attached session; forgets it.
    int32_t detach();
    uint64_t session() const { return session_; }
    uint64_t attachValue() const { return attachValue_; }
    tessel::mach::PortName livenessPort() const { return liveness_; }
    tessel::mach::PortName callbackPort() const { return callback_; }
    tessel::mach::PortName serverPort() const { return server_; }

    // Sends `request` with a send-once reply port and waits for the reply:
    // kSuccess or the send or receive error (kRcvTimedOut).
    tessel::mach::KernReturn call(const SessionRequest& request, SessionReply& reply,
                                  tessel::mach::MsgTimeout timeoutMs = 10000);
    // The same with whole message bytes (header included) as given.
    tessel::mach::KernReturn callRaw(std::vector<uint8_t> message, SessionReply& reply,
                                     tessel::mach::MsgTimeout timeoutMs = 10000);
    // The next callback message on the callback port.
    tessel::mach::KernReturn receiveCallback(SessionCallback& callback, tessel::mach::MsgTimeout timeoutMs);

private:
    explicit SessionClient(tessel::mach::PortName server) : server_(server) {}
    tessel::mach::PortName server_ = 0;
    tessel::mach::PortName reply_ = 0;
    tessel::mach::PortName callback_ = 0;
    tessel::mach::PortName liveness_ = 0;
    uint64_t session_ = 0;
    uint64_t attachValue_ = 0;
};

} // namespace kelp
