// Line framings between a host transport and the core: H4 (one indicator
// byte before each HCI packet) and H5 (the Three-wire UART transport layer,
// Core Specification Vol 4, Part D). Both are byte-in/byte-out with a clock
// the caller advances, like the core.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/btcontroller/bytes.h"

namespace tessel::btc {

class Framer {
public:
    // A whole packet for the core: type (hci::kCommand, kAcl, kSco) and the
    // bytes from the HCI header on.
    using PacketSink = std::function<void(uint8_t type, std::span<const uint8_t> packet)>;
    // Bytes for the line.
    using LineSink = std::function<void(std::span<const uint8_t> bytes)>;

    virtual ~Framer() = default;
    virtual void received(std::span<const uint8_t> bytes) = 0;
    virtual void send(uint8_t type, std::span<const uint8_t> packet) = 0;
    virtual void advanceTo(uint64_t /*nowMs*/) {}
    virtual std::optional<uint64_t> nextDeadline() const { return std::nullopt; }
    // The host closed its end and will start again from scratch.
    virtual void lineReset() {}
    // Line faults: the next `drop` frames sent to the host are not sent,
    // the `corrupt` after them fail their check. False when the framing
    // has no frames (only H5 has).
    virtual bool addFrameFaults(unsigned /*drop*/, unsigned /*corrupt*/) { return false; }

    void setSinks(PacketSink toCore, LineSink toLine) {
        toCore_ = std::move(toCore);
        toLine_ = std::move(toLine);
    }

protected:
    PacketSink toCore_;
    LineSink toLine_;
};

enum class LineFraming : uint8_t { H4, H4BC, H5, H4DS };
std::optional<LineFraming> parseLineFraming(std::string_view name);
std::unique_ptr<Framer> makeFramer(LineFraming framing);

// H4. From the host: indicators 1 (command), 2 (ACL), 3 (SCO) and the
// vendor control packet 7 (2 value bytes, then a length byte and that many
// bytes; with `controlWithoutLength`, as H4BC sends it, the 2 value bytes
// only), which is consumed and ignored. Any other indicator byte is skipped
// one byte at a time until a valid one comes, and counted.
class H4Framer : public Framer {
public:
    explicit H4Framer(bool controlWithoutLength = false) : controlWithoutLength_(controlWithoutLength) {}
    void received(std::span<const uint8_t> bytes) override;
    void send(uint8_t type, std::span<const uint8_t> packet) override;
    void lineReset() override;
    uint64_t skippedBytes() const { return skipped_; }
    // Between packets (the next byte is read as an indicator).
    bool idle() const { return type_ == 0; }

private:
    bool controlWithoutLength_;
    uint8_t type_ = 0;     // 0: waiting for an indicator
    size_t headerSize_ = 0;
    size_t wanted_ = 0;    // total bytes of the current packet (header + payload) once known
    Bytes buf_;
    uint64_t skipped_ = 0;
};

// The H5 data integrity check over `data` (CRC-CCITT, bits reversed),
// in the order it goes on the line: high byte first.
uint16_t h5Crc(std::span<const uint8_t> data);

} // namespace tessel::btc
