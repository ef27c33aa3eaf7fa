/*
 * Packs and unpacks DNS messages as raw bytes and does no input or output itself. query() writes
 * the 12-byte header and one question, and answers() walks a reply under the same id, skipping
 * names and records it has no use for. Numbers on the wire are big-endian in both.
 */
#include "platform/testing/diag_dns.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <sstream>

namespace tessel::testing {

namespace diag_dns {

std::string query(uint16_t id, const std::string& name) {
    std::string q;
    auto u16 = [&](uint16_t v) {
        q.push_back(char(v >> 8));
        q.push_back(char(v & 0xff));
    };
    u16(id);
    u16(0x0100); // recursion desired
    u16(1);
    u16(0);
    u16(0);
    u16(0);
    std::stringstream labels(name);
    std::string label;
    while (std::getline(labels, label, '.')) {
        if (label.empty() || label.size() > 63) return "";
        q.push_back(char(label.size()));
        q += label;
    }
    q.push_back('\0');
    u16(1); // A
    u16(1); // IN
    return q;
}

std::vector<std::string> answers(const uint8_t* p, size_t n, uint16_t id) {
    std::vector<std::string> out;
    if (n < 12 || ((p[0] << 8) | p[1]) != id || !(p[2] & 0x80) || (p[3] & 0x0f) != 0) return out;
    const unsigned qd = (p[4] << 8) | p[5], an = (p[6] << 8) | p[7];
    size_t at = 12;
    auto skipName = [&]() -> bool {
        while (at < n) {
            const uint8_t len = p[at];
            if (len == 0) return ++at <= n;
            // A compression pointer is two bytes and ends the name. It is stepped over, not
            // followed, so a pointer loop cannot hang the walk.
            if ((len & 0xc0) == 0xc0) return (at += 2) <= n;
            at += 1 + len;
        }
        return false;
    };
    for (unsigned i = 0; i < qd; ++i)
        if (!skipName() || (at += 4) > n) return out;
    for (unsigned i = 0; i < an; ++i) {
        if (!skipName() || at + 10 > n) return out;
        const unsigned type = (p[at] << 8) | p[at + 1];
        const unsigned length = (p[at + 8] << 8) | p[at + 9];
        at += 10;
        if (at + length > n) return out;
        if (type == 1 && length == 4) {
            char text[INET_ADDRSTRLEN];
            if (::inet_ntop(AF_INET, p + at, text, sizeof text)) out.emplace_back(text);
        }
        at += length;
    }
    return out;
}

} // namespace diag_dns

} // namespace tessel::testing
