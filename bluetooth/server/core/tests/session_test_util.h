// Helpers of the session server's tests: requests served through the
// demultiplexer in this process, with an audit trailer of our choosing.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bluetooth/server/clients/routines.h"
#include "bluetooth/server/core/session_client.h"
#include "bluetooth/server/clients/session_server.h"
#include "platform/base/audit_token.h"
#include "platform/mach/mig.h"
#include "platform/mach/port.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace kelp::testing {

using namespace tessel::mach;

inline tessel::AuditToken selfToken() { return *tessel::auditTokenForPid(::getpid()); }

// A token of another (made-up) process: same user, no security task.
inline tessel::AuditToken otherToken(uint32_t pid = 0x7ffffff0) {
    tessel::AuditToken t = selfToken();
    t.val[5] = pid;
    t.val[7] = 12345;
    return t;
}

struct Served {
    std::vector<uint64_t> storage = std::vector<uint64_t>((wire::kMaxMessageSize + 64) / 8 + 1);
    MessageHeader* header() { return reinterpret_cast<MessageHeader*>(storage.data()); }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(storage.data()); }
    bool demuxed = false;
    int32_t code() const { return wire::get<int32_t>(bytes(), 32); }
    uint32_t size() const { return reinterpret_cast<const MessageHeader*>(storage.data())->size; }
    bool complex() const { return isComplex(reinterpret_cast<const MessageHeader*>(storage.data())->bits); }
    uint64_t u64(size_t at) const { return wire::get<uint64_t>(bytes(), at); }
    uint32_t u32(size_t at) const { return wire::get<uint32_t>(bytes(), at); }
    std::string text(size_t at) const {
        uint32_t n = u32(at + 4);
        return std::string(reinterpret_cast<const char*>(bytes()) + at + 8, strnlen(reinterpret_cast<const char*>(bytes()) + at + 8, n));
    }
    // A list reply's entries.
    std::vector<uint8_t> region() const {
        auto d = wire::get<OOLDescriptor>(bytes(), 28);
        if (!d.address) return {};
        auto* p = reinterpret_cast<const uint8_t*>(uintptr_t(d.address));
        return {p, p + d.size};
    }
    ~Served() {
        // Reply regions come from vmAllocate; the server loop would send them.
        if (demuxed && complex() && size() == wire::kListReplySize) {
            auto d = wire::get<OOLDescriptor>(bytes(), 28);
            if (d.address) vmDeallocate(d.address, d.size);
        }
    }
};

// Serves `message` (whole request bytes) with a trailer of `trailerSize`
// bytes carrying `token`.
inline void serve(std::vector<uint8_t> message, Served& out, const tessel::AuditToken& token = selfToken(),
                  uint32_t trailerSize = sizeof(AuditTrailer), uint32_t trailerType = kTrailerFormat0) {
    wire::put<MsgSize>(message.data(), 4, MsgSize(message.size()));
    message.resize(wire::padded(uint32_t(message.size())), 0);
    AuditTrailer t{};
    t.type = trailerType;
    t.size = trailerSize;
    for (int i = 0; i < 8; ++i) t.audit.val[i] = token.val[size_t(i)];
    const auto* p = reinterpret_cast<const uint8_t*>(&t);
    message.insert(message.end(), p, p + sizeof t);
    auto* h = reinterpret_cast<MessageHeader*>(message.data());
    out.demuxed = SessionServerDemux(h, out.header());
}

inline void serve(const SessionRequest& r, Served& out, const tessel::AuditToken& token = selfToken()) {
    serve(r.build(), out, token);
}

// A well-formed request of `r` by its layout: `u64At(n)` fills its n-th
// u64 field and `textAt(n)` its n-th text ("x" without it); each u32 is 16,
// or the size of the region it counts; regions are zeros kept in `keep`.
inline SessionRequest wellFormed(const session::RoutineInfo& r, const std::function<uint64_t(size_t)>& u64At,
                                 std::vector<std::vector<uint8_t>>& keep,
                                 const std::function<std::string(size_t)>& textAt = nullptr) {
    using session::Descriptor;
    using session::Field;
    SessionRequest q(r.id);
    const session::RequestLayout& l = r.request;
    uint32_t regionSize[2] = {0, 0};
    if (l.descriptor == Descriptor::Ool) {
        for (int i = 0; i < l.descriptorCount; ++i) {
            regionSize[i] = l.oolSize[i] == session::kAnySize ? 8 : uint32_t(l.oolSize[i]);
            keep.emplace_back(regionSize[i], 0);
            q.ool(keep.back().data(), regionSize[i]);
        }
    }
    size_t u64s = 0, texts = 0;
    for (size_t i = 0; i < l.fields.size(); ++i) {
        int8_t countOf = -1;
        for (int d = 0; d < 2; ++d)
            if (l.oolCountField[d] == int8_t(i)) countOf = int8_t(d);
        uint8_t zeros[156] = {};
        switch (l.fields[i]) {
        case Field::U64: q.u64(u64At(u64s++)); break;
        case Field::U32: q.u32(countOf >= 0 ? regionSize[countOf] : 16); break;
        case Field::U16: q.u16(1); break;
        case Field::U8: q.u8(1); break;
        case Field::Text: q.text(textAt ? textAt(texts++) : std::string("x")); break;
        default: q.bytes(zeros, session::fieldSize(l.fields[i]), session::fieldSize(l.fields[i])); break;
        }
    }
    return q;
}

// The same with `handle` in every u64.
inline SessionRequest wellFormed(const session::RoutineInfo& r, uint64_t handle,
                                 std::vector<std::vector<uint8_t>>& keep) {
    return wellFormed(r, [handle](size_t) { return handle; }, keep);
}

// Entitlements for this test program.
inline void entitle(std::initializer_list<const char*> keys) {
    namespace fs = std::filesystem;
    fs::path dir = tessel::testing::testRoot() / "System/Library/Security";
    fs::create_directories(dir);
    auto entitlements = tessel::prim::Dictionary::make();
    for (const char* k : keys) entitlements->set(k, true);
    auto entry = tessel::prim::Dictionary::make();
    entry->set("Entitlements", entitlements);
    entry->set("BundleIdentifier", "com.test.kelp.sessions");
    auto policy = tessel::prim::Dictionary::make();
    policy->set(fs::canonical("/proc/self/exe").string(), entry);
    ASSERT_TRUE(tessel::prim::writePlistFile(dir / "entitlements.plist", *policy, tessel::prim::PlistFormat::XML).ok());
}

} // namespace kelp::testing
