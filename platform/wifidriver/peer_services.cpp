/*
 * Records the service requests a host makes on an interface and plays raised service events back
 * to it. Two tables keyed by interface name hold the state and stay separate: request() validates
 * and appends to one, which requests() and requestsText() report; queueEvent() fills the other,
 * which read() drains oldest first. Nothing here takes a lock, so calls from several threads need
 * one around them.
 */
#include "platform/wifidriver/peer_services.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/wifidriver/protocol.h"

namespace tessel::wifidriver {

using proto::getU16;
using proto::putBytes;
using proto::putU16;

namespace {

constexpr size_t kRecordSize = 32;

void push16(PeerServices::Bytes& b, size_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

} // namespace

bool PeerServices::request(const std::string& ifname, const Bytes& record, const Bytes* blob) {
    if (record.size() < kRecordSize) return false;
    const bool stop = record[10] != 0;
    const size_t length = getU16(record, 16);
    Request r;
    // Without a blob the stop flag alone decides: set, it stops everything; clear, the request is
    // malformed.
    if (length == 0 || !blob || blob->empty()) {
        if (!stop) return false;
        r.operation = "stop-all";
        requests_[ifname].push_back(std::move(r));
        return true;
    }
    // The blob may be larger than the record's length, and bytes past that length are ignored.
    // Three bytes are the least that hold type and total.
    if (blob->size() < length || length < 3) return false;
    const Bytes& b = *blob;
    const uint8_t type = b[0];
    const size_t total = getU16(b, 1);
    // The total counts neither the type byte nor itself: a browse for a 3-byte key has length 10
    // and total 7.
    if (total + 3 != length) return false;
    if (type == 1) {
        if (length < 7) return false;
        r.operation = stop ? "stop-browse" : "browse";
        r.key.assign(b.begin() + 7, b.begin() + long(length));
    } else if (type == 2) {
        if (length < 5) return false;
        const size_t keyLength = getU16(b, 3);
        // Must come before the value length is read, as that field sits behind the key. With a
        // 2-byte key and a 3-byte value it is at 7, the value starts at 11 and the length must be
        // 14.
        if (5 + keyLength + 4 > length) return false;
        const size_t valueLength = getU16(b, 5 + keyLength);
        if (5 + keyLength + 4 + valueLength != length) return false;
        r.operation = stop ? "stop-advertise" : "advertise";
        r.key.assign(b.begin() + 5, b.begin() + long(5 + keyLength));
        r.value.assign(b.begin() + long(9 + keyLength), b.begin() + long(length));
    } else {
        return false;
    }
    requests_[ifname].push_back(std::move(r));
    return true;
}

void PeerServices::read(const std::string& ifname, Bytes& record, Bytes* chunk) {
    auto& queue = pending_[ifname];
    // Without room nothing is handed out, and nothing is taken as read.
    if (queue.empty() || !chunk || chunk->empty()) {
        putU16(record, 16, 0);
        return;
    }
    Pending& p = queue.front();
    // 100 bytes read through a 64-byte chunk give 64, then 36, then 0.
    const size_t n = std::min(chunk->size(), p.data.size() - p.offset);
    putBytes(*chunk, 0, p.data.data() + p.offset, n);
    p.offset += n;
    putU16(record, 16, uint16_t(n));
    if (record.size() > 10) record[10] = p.removed ? 1 : 0;
    // The reader asks until a chunk comes back empty: the next event's data
    // starts after that.
    if (n == 0) queue.pop_front();
}

void PeerServices::queueEvent(const std::string& ifname, const Bytes& key, const Bytes& value, bool removed) {
    Pending p;
    p.removed = removed;
    p.data.push_back(2);
    // Six covers the two length fields and the two zero bytes. push16() keeps the low 16 bits, so
    // the sum has to fit in them.
    push16(p.data, key.size() + value.size() + 6);
    push16(p.data, key.size());
    p.data.insert(p.data.end(), key.begin(), key.end());
    push16(p.data, value.size());
    push16(p.data, 0);
    p.data.insert(p.data.end(), value.begin(), value.end());
    pending_[ifname].push_back(std::move(p));
}

const std::vector<PeerServices::Request>& PeerServices::requests(const std::string& ifname) const {
    static const std::vector<Request> none;
    // find() rather than [] keeps a query from adding an empty entry, and lets this stay const.
    auto it = requests_.find(ifname);
    return it == requests_.end() ? none : it->second;
}

std::string PeerServices::requestsText(const std::string& ifname) const {
    std::string out = "ok";
    for (const auto& r : requests(ifname)) {
        out += " " + r.operation;
        if (r.operation == "stop-all") continue;
        out += ":" + hexText(r.key);
        if (!r.value.empty()) out += ":" + hexText(r.value);
    }
    return out;
}

std::string hexText(const std::vector<uint8_t>& bytes) {
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

bool parseHex(const std::string& text, std::vector<uint8_t>* out) {
    out->clear();
    if (text.size() % 2) return false;
    for (size_t k = 0; k < text.size(); k += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(k, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        // strtol() accepts a leading space or sign, so the first character must itself be a hex
        // digit; "0x" fails because parsing stops at the x. Bytes decoded before a bad pair stay
        // in `out`, so go by the result.
        if (!end || *end || !std::isxdigit(static_cast<unsigned char>(pair[0]))) return false;
        out->push_back(uint8_t(v));
    }
    return true;
}

} // namespace tessel::wifidriver
