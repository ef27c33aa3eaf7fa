// The message layout of the routines and callbacks of
// "com.corvex.wifi.manager", shared by the daemon and the client library.
//
// A message is the header; when it carries a port or a property list, the
// body count and one descriptor per such argument, in argument order; the
// NDR record; a simple reply's return code; then the inline part, in
// argument order: a property list's byte count (equal to its descriptor's
// size), a 32-bit integer, an 8-byte float or address. Ports have no
// inline part. A complex reply has no return code: it means success.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/mach/message.h"

namespace skein::wire {

using tessel::mach::Disposition;
using tessel::mach::KernReturn;
using tessel::mach::MessageHeader;
using tessel::mach::PortName;

struct Region {
    uint64_t address = 0;
    uint32_t size = 0;
};

struct Fields {
    std::vector<Region> plists;
    std::vector<int32_t> ints;
    std::vector<double> doubles;
    std::vector<uint64_t> addresses;
    std::vector<PortName> ports;
    // Sending: the disposition of each port; received: the right now held.
    std::vector<Disposition> portDispositions;
};

struct Layout {
    uint32_t descriptors = 0;
    uint32_t size = 0;
    bool retCode = false;
};

constexpr Layout layoutOf(std::string_view kinds, bool reply) {
    Layout l;
    uint32_t descriptorBytes = 0, inlineBytes = 0;
    for (char c : kinds) {
        switch (c) {
        case 'p': ++l.descriptors; descriptorBytes += sizeof(tessel::mach::OOLDescriptor); inlineBytes += 4; break;
        case 'P': ++l.descriptors; descriptorBytes += sizeof(tessel::mach::PortDescriptor); break;
        case 'i': inlineBytes += 4; break;
        case 'd':
        case 'a': inlineBytes += 8; break;
        default: break; // 'A' travels in the trailer
        }
    }
    const bool complex = l.descriptors > 0;
    l.retCode = reply && !complex;
    l.size = uint32_t(sizeof(MessageHeader)) + (complex ? 4 + descriptorBytes : 0) +
             uint32_t(sizeof(tessel::mach::NDRRecord)) + (l.retCode ? 4 : 0) + inlineBytes;
    return l;
}

// Writes the body of `kinds` from `f` after `msg`'s header and sets its size
// and complex bit; the header's ports, bits and id are the caller's. The
// buffer must hold layoutOf(kinds, reply).size bytes. Property lists are
// sent as virtual copies, deallocated on send when `deallocate`.
inline uint32_t encode(MessageHeader* msg, std::string_view kinds, const Fields& f, bool reply, bool deallocate) {
    const Layout l = layoutOf(kinds, reply);
    auto* base = reinterpret_cast<uint8_t*>(msg);
    uint32_t at = sizeof(MessageHeader);
    size_t plist = 0, port = 0, integer = 0, dbl = 0, addr = 0;
    if (l.descriptors) {
        uint32_t count = l.descriptors;
        std::memcpy(base + at, &count, 4);
        at += 4;
        for (char c : kinds) {
            if (c == 'p') {
                tessel::mach::OOLDescriptor d{};
                Region r = plist < f.plists.size() ? f.plists[plist] : Region{};
                ++plist;
                d.address = r.address;
                d.size = r.address ? r.size : 0;
                d.deallocate = deallocate && r.address ? 1 : 0;
                d.copy = tessel::mach::kVirtualCopy;
                d.type = tessel::mach::kOOLDescriptor;
                std::memcpy(base + at, &d, sizeof d);
                at += sizeof d;
            } else if (c == 'P') {
                tessel::mach::PortDescriptor d{};
                d.name = port < f.ports.size() ? f.ports[port] : 0;
                d.disposition = uint8_t(port < f.portDispositions.size() ? f.portDispositions[port]
                                                                         : tessel::mach::kCopySend);
                if (d.name == 0) d.disposition = 0;
                d.type = tessel::mach::kPortDescriptor;
                ++port;
                std::memcpy(base + at, &d, sizeof d);
                at += sizeof d;
            }
        }
    }
    std::memcpy(base + at, &tessel::mach::kNDRRecord, sizeof tessel::mach::kNDRRecord);
    at += sizeof tessel::mach::kNDRRecord;
    if (l.retCode) {
        KernReturn ok = tessel::mach::kSuccess;
        std::memcpy(base + at, &ok, 4);
        at += 4;
    }
    plist = 0;
    for (char c : kinds) {
        if (c == 'p') {
            Region r = plist < f.plists.size() ? f.plists[plist] : Region{};
            ++plist;
            uint32_t n = r.address ? r.size : 0;
            std::memcpy(base + at, &n, 4);
            at += 4;
        } else if (c == 'i') {
            int32_t v = integer < f.ints.size() ? f.ints[integer] : 0;
            ++integer;
            std::memcpy(base + at, &v, 4);
            at += 4;
        } else if (c == 'd') {
            double v = dbl < f.doubles.size() ? f.doubles[dbl] : 0;
            ++dbl;
            std::memcpy(base + at, &v, 8);
            at += 8;
        } else if (c == 'a') {
            uint64_t v = addr < f.addresses.size() ? f.addresses[addr] : 0;
            ++addr;
            std::memcpy(base + at, &v, 8);
            at += 8;
        }
    }
    msg->size = at;
    if (l.descriptors)
        msg->bits |= tessel::mach::kMsgBitsComplex;
    else
        msg->bits &= ~tessel::mach::kMsgBitsComplex;
    return at;
}

// Reads a received message of `kinds` into `out`. kMigBadArguments when the
// size, complex bit or descriptor count is not the layout's, kMigTypeError
// when a descriptor is of the wrong kind, a port right is not `portRight`,
// or a byte count differs from its region's size. For a reply that is an
// error (a simple 36-byte reply with a non-zero code) that code.
inline KernReturn decode(const MessageHeader* msg, std::string_view kinds, bool reply, Fields* out,
                         Disposition portRight = tessel::mach::kPortSend) {
    const Layout l = layoutOf(kinds, reply);
    const auto* base = reinterpret_cast<const uint8_t*>(msg);
    const bool complex = tessel::mach::isComplex(msg->bits);
    if (reply && !complex && msg->size == sizeof(tessel::mach::MigReplyError)) {
        KernReturn rc;
        std::memcpy(&rc, base + offsetof(tessel::mach::MigReplyError, retCode), 4);
        if (rc != tessel::mach::kSuccess) return rc;
    }
    if (msg->size != l.size || complex != (l.descriptors > 0)) return tessel::mach::kMigBadArguments;
    uint32_t at = sizeof(MessageHeader);
    std::vector<uint32_t> regionSizes;
    if (l.descriptors) {
        uint32_t count;
        std::memcpy(&count, base + at, 4);
        if (count != l.descriptors) return tessel::mach::kMigBadArguments;
        at += 4;
        for (char c : kinds) {
            if (c == 'p') {
                tessel::mach::OOLDescriptor d;
                std::memcpy(&d, base + at, sizeof d);
                at += sizeof d;
                if (d.type != tessel::mach::kOOLDescriptor && d.type != tessel::mach::kOOLVolatileDescriptor)
                    return tessel::mach::kMigTypeError;
                out->plists.push_back({d.address, d.size});
                regionSizes.push_back(d.size);
            } else if (c == 'P') {
                tessel::mach::PortDescriptor d;
                std::memcpy(&d, base + at, sizeof d);
                at += sizeof d;
                if (d.type != tessel::mach::kPortDescriptor) return tessel::mach::kMigTypeError;
                if (d.name != 0 && d.disposition != portRight) return tessel::mach::kMigTypeError;
                out->ports.push_back(d.name);
                out->portDispositions.push_back(d.disposition);
            }
        }
    }
    at += sizeof(tessel::mach::NDRRecord);
    if (l.retCode) {
        KernReturn rc;
        std::memcpy(&rc, base + at, 4);
        at += 4;
        if (rc != tessel::mach::kSuccess) return rc;
    }
    size_t plist = 0;
    for (char c : kinds) {
        if (c == 'p') {
            uint32_t n;
            std::memcpy(&n, base + at, 4);
            at += 4;
            if (n != regionSizes[plist]) return tessel::mach::kMigTypeError;
            ++plist;
        } else if (c == 'i') {
            int32_t v;
            std::memcpy(&v, base + at, 4);
            at += 4;
            out->ints.push_back(v);
        } else if (c == 'd') {
            double v;
            std::memcpy(&v, base + at, 8);
            at += 8;
            out->doubles.push_back(v);
        } else if (c == 'a') {
            uint64_t v;
            std::memcpy(&v, base + at, 8);
            at += 8;
            out->addresses.push_back(v);
        }
    }
    return tessel::mach::kSuccess;
}

// The kinds of each one-way callback message (96960..96972), indexed by
// id - 96960.
inline constexpr int32_t kFirstCallbackId = 96960;
inline constexpr int32_t kLastCallbackId = 96972;
inline constexpr const char* kCallbackKinds[] = {
    "piipp", // 96960 user notification: interface, prompt id, prompt type, network, extra
    "ppi",   // 96961 scan result: interface, networks, status
    "pppi",  // 96962 association result: interface, network, extra, status
    "pipp",  // 96963 network started: interface, status, network, extra
    "pip",   // 96964 network stopped: interface, status, extra
    "pip",   // 96965 device event: interface, type, payload
    "i",     // 96966 wake-on-wireless state
    "ppi",   // 96967 peer-link event: first, second, value
    "ppi",   // 96968 GAS result: interface, networks, status
    "ppi",   // 96969 ranging result: interface, results, status
    "pi",    // 96970 add-network result: network, code
    "ip",    // 96971 user auto-join state: state, details
    "p",     // 96972 known networks changed: change
};
constexpr const char* callbackKinds(int32_t id) {
    return id >= kFirstCallbackId && id <= kLastCallbackId ? kCallbackKinds[id - kFirstCallbackId] : nullptr;
}

// Posted by skeind each time it starts serving.
inline constexpr const char* kWiFiManagerAvailableNotification = "com.corvex.wifi.manager.available";

} // namespace skein::wire
