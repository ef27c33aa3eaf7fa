/*
 * Builds the daemon's request messages and reads its answers out of raw bytes. Request collects
 * fields and at most one descriptor, and build() lays them out as header, optional descriptor, NDR
 * record and fields. The readers cut the bytes to the size the header claims, then read at fixed
 * offsets and give no value when something does not fit. A simple reply has its return code at 32
 * and its data from 36; a complex one has a descriptor after the header instead.
 */
#include "platform/shortlink/shortlink_wire.h"

#include <cstring>

namespace tessel::shortlink::wire {

using namespace tessel::mach;

namespace {

constexpr size_t kHeaderSize = sizeof(MessageHeader);   // 24
constexpr size_t kReplyBase = 36;                        // header, NDR, return code
constexpr size_t kDescriptorOffset = kHeaderSize + 4;    // after the descriptor count
// Header 24, descriptor count 4, region descriptor 16 and NDR 8 put the element count at 52,
// ending at 56.
constexpr size_t kListReplySize = 56;
// The session handle fills the last 8 bytes, from 56.
constexpr size_t kAttachReplySize = 64;
constexpr size_t kCallbackEventOffset = 48;              // after callback function and handle

template <class T>
std::optional<T> read(std::span<const uint8_t> m, size_t offset) {
    // The first test keeps the subtraction from wrapping, and subtracting avoids an overflowing
    // sum. A 64-bit value at 36 needs at least 44 bytes; it is not 8-aligned there, hence the
    // memcpy.
    if (offset > m.size() || m.size() - offset < sizeof(T)) return std::nullopt;
    T v;
    std::memcpy(&v, m.data() + offset, sizeof v);
    return v;
}

// A copy: what arrived need not be aligned.
std::optional<MessageHeader> header(std::span<const uint8_t> m) { return read<MessageHeader>(m, 0); }

// The header's size must be what arrived: a shorter claim is read as itself.
std::span<const uint8_t> claimed(std::span<const uint8_t> m) {
    auto h = read<MessageHeader>(m, 0);
    if (!h) return {};
    // With 60 bytes present, a claim of 40 leaves 40 and a claim of 100 leaves 60. Applying this
    // twice changes nothing, so readers may pass the result to one another.
    return m.first(std::min<size_t>(m.size(), h->size));
}

bool complexMessage(std::span<const uint8_t> m) {
    auto h = read<MessageHeader>(m, 0);
    return h && isComplex(h->bits);
}

void append(std::vector<uint8_t>& out, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

} // namespace

Request& Request::u64(uint64_t v) {
    append(fields_, &v, 8);
    return *this;
}
Request& Request::u32(uint32_t v) {
    append(fields_, &v, 4);
    return *this;
}
Request& Request::text(std::string_view s) {
    const uint32_t count = uint32_t(s.size() + 1);
    u32(0).u32(count);
    append(fields_, s.data(), s.size());
    // Adds the terminator and pads to 4 bytes: "abc" counts 4 and needs no padding, "abcd" counts
    // 5 and gets 3 bytes more.
    fields_.resize(fields_.size() + 1 + ((4 - count % 4) % 4), 0);
    return *this;
}
Request& Request::port(PortName name, Disposition disposition) {
    hasPort_ = true;
    port_ = name;
    disposition_ = disposition;
    return *this;
}
// Keeps only the pointer, so the data must stay alive until the built message has been sent.
Request& Request::region(const void* data, uint32_t size) {
    region_ = data;
    regionSize_ = size;
    return *this;
}

std::vector<uint8_t> Request::build() const {
    std::vector<uint8_t> m(kHeaderSize, 0);
    const bool complex = hasPort_ || region_;
    if (complex) {
        uint32_t one = 1;
        append(m, &one, 4);
        // There is room for one descriptor, and a port takes precedence over a region.
        if (hasPort_) {
            PortDescriptor d{};
            d.name = port_;
            d.disposition = uint8_t(disposition_);
            d.type = kPortDescriptor;
            append(m, &d, sizeof d);
        } else {
            OOLDescriptor d{};
            d.address = uint64_t(uintptr_t(region_));
            d.copy = kVirtualCopy;
            d.type = kOOLDescriptor;
            d.size = regionSize_;
            append(m, &d, sizeof d);
        }
    }
    append(m, &kNDRRecord, sizeof kNDRRecord);
    append(m, fields_.data(), fields_.size());
    // Taken after the last append, because growing the vector can move its storage. The port
    // fields stay zero for the sender to fill in.
    auto* h = reinterpret_cast<MessageHeader*>(m.data());
    h->bits = complex ? kMsgBitsComplex : 0;
    h->size = MsgSize(m.size());
    h->id = id_;
    return m;
}

std::optional<int32_t> returnCode(std::span<const uint8_t> message) {
    auto m = claimed(message);
    if (!header(m)) return std::nullopt;
    // A complex reply carries a descriptor and no return code, so it counts as success.
    if (complexMessage(m)) return 0;
    return read<int32_t>(m, 32);
}

std::optional<uint32_t> u32Answer(std::span<const uint8_t> message) {
    auto m = claimed(message);
    // A missing return code also compares unequal to 0, so a truncated reply is refused here too.
    if (returnCode(m) != 0 || complexMessage(m)) return std::nullopt;
    return read<uint32_t>(m, kReplyBase);
}

std::optional<uint64_t> u64Answer(std::span<const uint8_t> message) {
    auto m = claimed(message);
    if (returnCode(m) != 0 || complexMessage(m)) return std::nullopt;
    return read<uint64_t>(m, kReplyBase);
}

std::optional<std::string> textAnswer(std::span<const uint8_t> message) {
    auto m = claimed(message);
    if (returnCode(m) != 0 || complexMessage(m)) return std::nullopt;
    auto count = read<uint32_t>(m, kReplyBase + 4);
    const size_t at = kReplyBase + 8;
    if (!count || *count > kMaxText || at > m.size() || m.size() - at < *count) return std::nullopt;
    const char* p = reinterpret_cast<const char*>(m.data() + at);
    // Stops at the first NUL but never goes past count, so text without a terminator is still
    // bounded. A count of 6 holding "hello" and its NUL gives 5 characters.
    return std::string(p, strnlen(p, *count));
}

std::optional<RegionRef> answerRegion(std::span<const uint8_t> message) {
    auto m = claimed(message);
    if (!complexMessage(m)) return std::nullopt;
    auto count = read<uint32_t>(m, kHeaderSize);
    auto d = read<OOLDescriptor>(m, kDescriptorOffset);
    // The type has to be checked because a port descriptor sits at the same offset in other
    // replies. The address is only reported here, not followed.
    if (count != 1u || !d || d->type != kOOLDescriptor) return std::nullopt;
    return RegionRef{d->address, d->size};
}

std::optional<std::vector<uint64_t>> listAnswer(std::span<const uint8_t> message, std::span<const uint8_t> region) {
    auto m = claimed(message);
    if (m.size() < kListReplySize || !answerRegion(m)) return std::nullopt;
    auto count = read<uint32_t>(m, 52);
    // Dividing the region's size avoids overflow in the comparison: 20 bytes hold 2 whole handles,
    // so a count of 3 is refused.
    if (!count || *count > kMaxListCount || region.size() / 8 < *count) return std::nullopt;
    std::vector<uint64_t> handles(*count);
    // An empty list skips the copy, as both pointers may be null then.
    if (*count) std::memcpy(handles.data(), region.data(), size_t(*count) * 8);
    return handles;
}

std::optional<Attached> attachAnswer(std::span<const uint8_t> message) {
    auto m = claimed(message);
    if (m.size() < kAttachReplySize || !complexMessage(m)) return std::nullopt;
    auto count = read<uint32_t>(m, kHeaderSize);
    auto d = read<PortDescriptor>(m, kDescriptorOffset);
    auto session = read<uint64_t>(m, 56);
    if (count != 1u || !d || d->type != kPortDescriptor || !session) return std::nullopt;
    return Attached{d->name, *session};
}

std::optional<uint32_t> localDeviceEvent(std::span<const uint8_t> message) {
    auto m = claimed(message);
    auto h = header(m);
    // The id separates status callbacks from any other message that reaches the port.
    if (!h || h->id != kLocalDeviceStatusCallback || complexMessage(m)) return std::nullopt;
    return read<uint32_t>(m, kCallbackEventOffset);
}

} // namespace tessel::shortlink::wire
