/*
 * Converts the air of a channel to and from its one-line text form and edits frames at fixed
 * offsets. airText and parseAirText are counterparts: the driver's frames become hex words, and
 * the reader checks each word and gives up on the whole line at the first bad one. airFrameBSSID
 * and stampAirFrame rely on the fixed 16-byte radiotap and 24-byte management headers, and check
 * the length before touching a frame.
 */
#include "platform/wifidriver/air_frames.h"

#include <charconv>
#include <cstdio>

namespace tessel::wifidriver {

namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string hexOf(const std::vector<uint8_t>& bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

// Returns -1 for a character that is not a hex digit; both cases are accepted, though hexOf writes
// lower case.
int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts 40 to 2352 bytes, that is 80 to 4704 digits, in even number. The lower bound also
// refuses the empty word that nextWord returns at the end of a line.
std::optional<std::vector<uint8_t>> bytesOf(std::string_view hex) {
    if (hex.size() % 2 || hex.size() / 2 > kMaxAirFrame || hex.size() / 2 < kRadiotapLength + kManagementHeaderLength)
        return std::nullopt;
    std::vector<uint8_t> out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = uint8_t(hi << 4 | lo);
    }
    return out;
}

template <class T>
std::optional<T> numberOf(std::string_view word) {
    T value{};
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The number must fill the word: "100x", an empty word and a value too large for T all give
    // none.
    if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

// The next word separated by single blanks; empty at the end.
std::string_view nextWord(std::string_view& text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    const size_t blank = text.find(' ');
    auto word = text.substr(0, blank);
    // Without a further blank the word is the rest of the text, and the text becomes empty, which
    // ends the loop in parseAirText.
    text.remove_prefix(blank == std::string_view::npos ? text.size() : blank);
    return word;
}

} // namespace

std::string airText(const Air& air) {
    std::string out = "channel " + std::to_string(air.channel);
    for (const auto& f : air.frames) {
        if (f.kind == AirFrame::Kind::Beacon)
            out += " beacon " + std::to_string(f.beaconInterval) + " " + hexOf(f.bytes);
        else
            out += " probe " + hexOf(f.bytes);
    }
    return out;
}

std::optional<Air> parseAirText(std::string_view text) {
    Air air;
    if (nextWord(text) != "channel") return std::nullopt;
    auto channel = numberOf<uint32_t>(nextWord(text));
    if (!channel) return std::nullopt;
    air.channel = *channel;
    for (auto kind = nextWord(text); !kind.empty(); kind = nextWord(text)) {
        // Checked before a frame is read, so 512 frames pass and the 513th refuses the line.
        if (air.frames.size() == kMaxAirFrames) return std::nullopt;
        AirFrame frame;
        if (kind == "beacon") {
            auto interval = numberOf<uint16_t>(nextWord(text));
            // The capture adds the interval to a beacon's due time, so a zero would leave that
            // beacon due for ever.
            if (!interval || *interval == 0) return std::nullopt;
            frame.beaconInterval = *interval;
        } else if (kind == "probe") {
            frame.kind = AirFrame::Kind::ProbeResponse;
        } else {
            return std::nullopt;
        }
        auto bytes = bytesOf(nextWord(text));
        if (!bytes) return std::nullopt;
        frame.bytes = std::move(*bytes);
        air.frames.push_back(std::move(frame));
    }
    return air;
}

std::string airFrameBSSID(const AirFrame& frame) {
    // Frame control (2), duration (2) and two addresses (6 each) come before the BSSID, which puts
    // it at byte 16 + 16 = 32.
    constexpr size_t at = kRadiotapLength + 16;
    if (frame.bytes.size() < at + 6) return {};
    // Six pairs of digits, five colons and the closing NUL make 18.
    char text[18];
    const uint8_t* b = frame.bytes.data() + at;
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    return text;
}

void stampAirFrame(AirFrame& frame, uint64_t timestampMicros, uint16_t sequence) {
    // Sequence control is at byte 38 and the time stamp at byte 40, the first field of the body.
    constexpr size_t seq = kRadiotapLength + 22, tsf = kRadiotapLength + kManagementHeaderLength;
    // A frame with headers but no room for a time stamp passes bytesOf, so it is left unchanged
    // here.
    if (frame.bytes.size() < tsf + 8) return;
    // The low four bits hold the fragment number, which stays 0: sequence 0x123 becomes 0x1230 and
    // is stored as 30 12.
    const uint16_t control = uint16_t((sequence & 0x0fff) << 4);
    frame.bytes[seq] = uint8_t(control);
    frame.bytes[seq + 1] = uint8_t(control >> 8);
    for (int i = 0; i < 8; ++i) frame.bytes[tsf + size_t(i)] = uint8_t(timestampMicros >> (8 * i));
}

} // namespace tessel::wifidriver
