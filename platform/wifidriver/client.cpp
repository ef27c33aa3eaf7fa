// Client side: each call is one frame to the driver and one frame back.
#include <sys/socket.h>
#include <sys/un.h>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/base/unix_socket.h"
#include "platform/wifidriver/protocol.h"
#include "platform/wifidriver/wifidriver.h"

namespace tessel::wifidriver {

namespace {

// Event handling on a run loop may send a request on a handle while its
// owner's thread sends another; frames of the two must not interleave.
std::mutex& handleLock(int handle) {
    // Handles that differ by a multiple of 64, such as 3 and 67, share a lock. That can only make
    // one wait for the other; one handle always maps to the same lock.
    static std::mutex locks[64];
    return locks[unsigned(handle) % 64];
}

// Sends one frame and reads the answer. 0 or an errno.
int exchange(int handle, const proto::Frame& out, proto::Frame* in) {
    if (handle < 0) return EBADF;
    std::vector<uint8_t> bytes = proto::encodeClientFrame(out);
    // Held from the first byte sent to the last byte read, so each caller gets the answer to its
    // own request.
    std::lock_guard<std::mutex> lock(handleLock(handle));
    // A failed write that left errno at 0 must not look like success, so it becomes EPIPE.
    if (!net::writeAll(handle, bytes.data(), bytes.size())) return errno == 0 ? EPIPE : errno;
    uint8_t lenBytes[4];
    if (!net::readAll(handle, lenBytes, 4)) return EPIPE;
    uint32_t len = proto::getU32(lenBytes, 0);
    // Checked before the body is allocated, so a bad length cannot ask for a huge buffer.
    if (len > proto::kMaxFrame) return EPROTO;
    std::vector<uint8_t> body(len);
    if (!net::readAll(handle, body.data(), len)) return EPIPE;
    auto frame = proto::decodeDriverFrame(body);
    if (!frame) return EPROTO;
    *in = std::move(*frame);
    return 0;
}

// Cuts a long name so that the last byte stays zero and the field is always terminated.
void setName(Request& r, std::string_view name) {
    std::memset(r.interfaceName, 0, sizeof r.interfaceName);
    std::memcpy(r.interfaceName, name.data(), std::min(name.size(), sizeof r.interfaceName - 1));
}

} // namespace

// Returns -1 on failure. On success the caller owns the descriptor and gives it back through
// closeRequestHandle.
int openRequestHandle() {
    UniqueFd fd = net::connectUnix(proto::requestSocketPath());
    if (!fd) return -1;
    return fd.release();
}

void closeRequestHandle(int handle) {
    if (handle >= 0) ::close(handle);
}

// Carries a request whose record holds raw pointers over a socket: the buffers are copied into
// segments, sent, and the answer is copied back into the caller's memory. Segment 0 is the main
// buffer, and the nested buffers follow in the order of nestedFields. The caller's memory is
// changed only after a well-formed answer with status 0. A result other than 0 is a local errno or
// the driver's own status.
int interfaceControl(int handle, uint32_t command, void* record) {
    if (record == nullptr || (command != kGetCommand && command != kSetCommand)) return EINVAL;
    Request req;
    // Works on a copy whose length keeps the room the caller gave, even after the record itself is
    // updated at the end.
    std::memcpy(&req, record, sizeof req);
    if (req.length > kMaxRequestData || (req.length > 0 && req.data == 0)) return EINVAL;
    auto* buffer = reinterpret_cast<uint8_t*>(req.data);

    proto::Frame out;
    out.opOrStatus = proto::kOpControl;
    out.command = command;
    out.request = req;
    // This is a copy of the buffer, so clearing addresses in it below leaves the caller's pointers
    // in place.
    out.segments.emplace_back(buffer, buffer + req.length);
    // Buffers the record points at itself travel as further segments.
    struct Nested {
        uint8_t* address;
        uint32_t length;
    };
    std::vector<Nested> nested;
    for (const auto& f : proto::nestedFields(command, req.type)) {
        std::span<const uint8_t> main(buffer, req.length);
        // A field that does not fit in the buffer ends the list. The loops after the exchange stop
        // at nested.size() for the same reason, so that index i means the same field in all of
        // them.
        if (f.addressOffset + 8 > req.length || f.lengthOffset + f.lengthWidth > req.length) break;
        uint64_t addr = proto::getU64(main, f.addressOffset);
        uint32_t len = f.lengthWidth == 2 ? proto::getU16(main, f.lengthOffset) : proto::getU32(main, f.lengthOffset);
        // A null address counts as an empty buffer whatever its length field says, so nothing is
        // read through it.
        if (addr == 0) len = 0;
        if (len > proto::kMaxNestedData) return EINVAL;
        auto* p = reinterpret_cast<uint8_t*>(addr);
        // A buffer the driver fills: its length field says how much room the
        // caller gave, which bounds the copy back; nothing is sent.
        nested.push_back({p, len});
        if (f.lengthFromAnswer) len = 0;
        out.segments.emplace_back(p, p + len);
        // The driver never sees our addresses.
        std::memset(out.segments[0].data() + f.addressOffset, 0, 8);
    }

    proto::Frame in;
    if (int err = exchange(handle, out, &in)) return err;
    // One segment for the main buffer and one for each nested buffer, empty ones included;
    // otherwise the answers could not be matched to their addresses.
    if (in.segments.size() != 1 + nested.size()) return EPROTO;
    int32_t status = int32_t(in.opOrStatus);
    if (status != 0) return status;

    // Copy the answer back: value, length, and the bytes within the
    // caller's buffers; the caller's own addresses stay as they were.
    auto* rec = static_cast<Request*>(record);
    rec->value = in.request.value;
    const auto& mainAnswer = in.segments[0];
    size_t n = std::min<size_t>(mainAnswer.size(), req.length);
    // Saved before the main answer is copied in, because that copy overwrites the address fields
    // in the caller's buffer.
    std::vector<uint64_t> addresses;
    for (const auto& f : proto::nestedFields(command, req.type)) {
        if (addresses.size() == nested.size()) break;
        addresses.push_back(proto::getU64(std::span<const uint8_t>(buffer, req.length), f.addressOffset));
    }
    if (n) std::memcpy(buffer, mainAnswer.data(), n);
    size_t i = 0;
    for (const auto& f : proto::nestedFields(command, req.type)) {
        if (i == nested.size()) break;
        std::span<uint8_t> main(buffer, req.length);
        proto::putU64(main, f.addressOffset, addresses[i]);
        const auto& seg = in.segments[1 + i];
        size_t limit = nested[i].length;
        // The length field now holds the driver's figure, and the smaller of it and the caller's
        // room counts: room for 256 bytes and an answer of 40 copies at most 40.
        if (f.lengthFromAnswer)
            limit = std::min<size_t>(limit, f.lengthWidth == 2 ? proto::getU16(main, f.lengthOffset)
                                                               : proto::getU32(main, f.lengthOffset));
        size_t m = std::min<size_t>(seg.size(), limit);
        if (m && nested[i].address) std::memcpy(nested[i].address, seg.data(), m);
        ++i;
    }
    // Never reports more bytes than the caller's buffer could take.
    rec->length = std::min<uint32_t>(in.request.length, req.length);
    return 0;
}

// Uses a connection of its own for the one request. The list is cleared only once the answer has
// passed its checks, so a failure leaves the previous contents.
int getInterfaceAddresses(std::vector<InterfaceAddress>* out) {
    if (out == nullptr) return EINVAL;
    int handle = openRequestHandle();
    if (handle < 0) return errno;
    proto::Frame req, in;
    req.opOrStatus = proto::kOpInterfaces;
    int err = exchange(handle, req, &in);
    closeRequestHandle(handle);
    if (err) return err;
    if (in.opOrStatus != 0) return int(in.opOrStatus);
    if (in.segments.size() != 1 || in.segments[0].size() % proto::kInterfaceEntrySize) return EPROTO;
    out->clear();
    const auto& s = in.segments[0];
    for (size_t off = 0; off < s.size(); off += proto::kInterfaceEntrySize) {
        InterfaceAddress a;
        const char* name = reinterpret_cast<const char*>(s.data() + off);
        // A name that fills all 16 bytes has no terminator, so the length is bounded; the family
        // follows at byte 16 and the link address at byte 20.
        a.name.assign(name, strnlen(name, 16));
        a.family = int(proto::getU32(s, off + 16));
        std::memcpy(a.linkAddress, s.data() + off + 20, 6);
        out->push_back(std::move(a));
    }
    return 0;
}

// The answer comes back in the value field of the request record, not in a segment; *currentMedia
// is written only on success.
int getMediaStatus(int handle, std::string_view name, uint32_t* currentMedia) {
    if (currentMedia == nullptr) return EINVAL;
    proto::Frame req, in;
    req.opOrStatus = proto::kOpMedia;
    setName(req.request, name);
    if (int err = exchange(handle, req, &in)) return err;
    if (in.opOrStatus != 0) return int(in.opOrStatus);
    *currentMedia = in.request.value;
    return 0;
}

int getLinkAddress(int handle, std::string_view name, uint8_t address[6]) {
    if (address == nullptr) return EINVAL;
    proto::Frame req, in;
    req.opOrStatus = proto::kOpLinkAddress;
    setName(req.request, name);
    if (int err = exchange(handle, req, &in)) return err;
    if (in.opOrStatus != 0) return int(in.opOrStatus);
    // Exactly six bytes are required, because that many are copied into the caller's array.
    if (in.segments.size() != 1 || in.segments[0].size() != 6) return EPROTO;
    std::memcpy(address, in.segments[0].data(), 6);
    return 0;
}

int openEventSocket() {
    UniqueFd fd = net::connectSeqpacket(proto::eventSocketPath());
    if (!fd) return -1;
    return fd.release();
}

// The filter goes out as four 32-bit words in a single send: the command, then vendor, class and
// subclass.
int setEventFilter(int socket, const EventFilter& filter) {
    uint8_t msg[16] = {};
    proto::putU32(msg, 0, kSetEventFilterCommand);
    proto::putU32(msg, 4, filter.vendorCode);
    proto::putU32(msg, 8, filter.eventClass);
    proto::putU32(msg, 12, filter.eventSubclass);
    // Without MSG_NOSIGNAL a peer that has closed the socket would raise SIGPIPE and could end the
    // process.
    ssize_t n = ::send(socket, msg, sizeof msg, MSG_NOSIGNAL);
    if (n < 0) return errno;
    return n == ssize_t(sizeof msg) ? 0 : EIO;
}

// A signal restarts the wait; other results of recv are passed on, with errno telling the cause of
// a -1.
ssize_t readEvent(int socket, void* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::recv(socket, buffer, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

void closeEventSocket(int socket) {
    if (socket >= 0) ::close(socket);
}

// Opens a connection for each line. The reply is filled in even when it begins with "error" and
// EINVAL is returned, which lets callers show the driver's text; it is left alone when connecting
// or sending fails.
int control(std::string_view line, std::string* reply) {
    UniqueFd fd = net::connectUnix(proto::controlSocketPath());
    if (!fd) return errno;
    std::string text(line);
    text += '\n';
    if (!net::writeAll(fd.get(), text.data(), text.size())) return EPIPE;
    std::string answer;
    char c;
    while (true) {
        // Reads up to the newline, which is dropped, or to the end of the stream.
        ssize_t n = ::read(fd.get(), &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        answer += c;
    }
    if (reply) *reply = answer;
    return answer.rfind("error", 0) == 0 ? EINVAL : 0;
}

} // namespace tessel::wifidriver
