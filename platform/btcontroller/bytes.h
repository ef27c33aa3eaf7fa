// Little-endian byte reading and writing with bounds checks, for HCI
// packets and air frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tessel::btc {

using Bytes = std::vector<uint8_t>;

// Reads fixed-width fields; every read past the end fails the reader
// (ok() turns false) and yields zeros, so callers check once at the end.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> data) : data_(data) {}

    bool ok() const { return ok_; }
    size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }

    uint8_t u8() {
        if (!need(1)) return 0;
        return data_[pos_++];
    }
    int8_t s8() { return static_cast<int8_t>(u8()); }
    uint16_t u16() {
        if (!need(2)) return 0;
        uint16_t v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    uint32_t u24() {
        if (!need(3)) return 0;
        uint32_t v = data_[pos_] | (data_[pos_ + 1] << 8) | (uint32_t(data_[pos_ + 2]) << 16);
        pos_ += 3;
        return v;
    }
    uint32_t u32() {
        if (!need(4)) return 0;
        uint32_t v = data_[pos_] | (data_[pos_ + 1] << 8) | (uint32_t(data_[pos_ + 2]) << 16) |
                     (uint32_t(data_[pos_ + 3]) << 24);
        pos_ += 4;
        return v;
    }
    template <size_t N>
    std::array<uint8_t, N> array() {
        std::array<uint8_t, N> out{};
        if (!need(N)) return out;
        for (size_t i = 0; i < N; ++i) out[i] = data_[pos_ + i];
        pos_ += N;
        return out;
    }
    std::span<const uint8_t> bytes(size_t n) {
        if (!need(n)) return {};
        auto s = data_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    std::span<const uint8_t> rest() {
        if (!ok_) return {};
        auto s = data_.subspan(pos_);
        pos_ = data_.size();
        return s;
    }

private:
    bool need(size_t n) {
        if (!ok_ || data_.size() - pos_ < n) {
            ok_ = false;
            return false;
        }
        return true;
    }
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool ok_ = true;
};

class Writer {
public:
    Writer& u8(uint8_t v) {
        out_.push_back(v);
        return *this;
    }
    Writer& s8(int8_t v) { return u8(static_cast<uint8_t>(v)); }
    Writer& u16(uint16_t v) {
        out_.push_back(v & 0xFF);
        out_.push_back(v >> 8);
        return *this;
    }
    Writer& u24(uint32_t v) {
        for (int i = 0; i < 3; ++i) out_.push_back((v >> (8 * i)) & 0xFF);
        return *this;
    }
    Writer& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) out_.push_back((v >> (8 * i)) & 0xFF);
        return *this;
    }
    Writer& bytes(std::span<const uint8_t> b) {
        out_.insert(out_.end(), b.begin(), b.end());
        return *this;
    }
    Writer& zeros(size_t n) {
        out_.insert(out_.end(), n, 0);
        return *this;
    }
    // Exactly `width` bytes: the text cut or padded with zeros.
    Writer& text(std::string_view s, size_t width) {
        size_t n = s.size() < width ? s.size() : width;
        out_.insert(out_.end(), s.begin(), s.begin() + n);
        return zeros(width - n);
    }
    Bytes take() { return std::move(out_); }
    const Bytes& data() const { return out_; }

private:
    Bytes out_;
};

} // namespace tessel::btc
