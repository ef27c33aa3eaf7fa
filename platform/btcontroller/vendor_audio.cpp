// The first family's audio link settings and time-sync reports
// (vendor_audio.h).
#include "platform/btcontroller/vendor_audio.h"

#include "platform/btcontroller/commands_vendor.h"
#include "platform/btcontroller/core_impl.h"

namespace tessel::btc::vendor {

namespace st = hci::status;

namespace {

void sendToggle(Core::Impl& c);
void releaseDeparted(Core::Impl& c);

uint64_t domainNow(Core::Impl& c) { return c.timers.now() * 1000; }

void mark(std::set<uint16_t>& links, uint16_t handle, bool on) {
    if (on) {
        links.insert(handle);
    } else {
        links.erase(handle);
    }
}

bool isAcl(Core::Impl& c, uint16_t handle) {
    Link* l = c.links.byHandle(handle);
    return l != nullptr && l->transport == Transport::BrEdr && l->linkType == 1;
}

// The GPIO toggles at fixed instants of the controller's clock, one period
// apart, however late the timer that reports one runs.
void scheduleToggle(Core::Impl& c) {
    VendorAudio& a = c.vendor.audio;
    const uint64_t now = c.timers.now();
    a.toggleTimer = c.timers.schedule(a.nextToggleMs > now ? a.nextToggleMs - now : 0, [&c] { sendToggle(c); });
}

void sendToggle(Core::Impl& c) {
    VendorAudio& a = c.vendor.audio;
    if (!a.syncOn) return;
    ++a.toggles;
    const uint64_t domain = a.nextToggleMs * 1000;
    sendEvent(c, Writer().u8(0xC1).u32(uint32_t(domain)).u32(uint32_t(domain >> 32)).u32(a.toggles));
    a.nextToggleMs += kAudioToggleMs;
    scheduleToggle(c);
    releaseDeparted(c);
}

void sendRecords(Core::Impl& c) {
    VendorAudio& a = c.vendor.audio;
    c.timers.cancel(a.flushTimer);
    if (a.pending.empty()) return;
    Writer e;
    e.u8(0xC2).u8(uint8_t(a.pending.size())).u8(a.overflowed ? kAudioTxOverflow : 0);
    for (const AudioTxRecord& r : a.pending)
        e.u32(uint32_t(r.domainTime)).u32(uint32_t(r.domainTime >> 32)).u16(r.handle).u8(r.status);
    a.pending.clear();
    a.overflowed = false;
    sendEvent(c, e);
}

// The packets that have left by now become records: a list once a batch
// is waiting, else one kAudioTxFlushMs after the first.
void releaseDeparted(Core::Impl& c) {
    VendorAudio& a = c.vendor.audio;
    const uint64_t now = domainNow(c);
    size_t left = 0;
    while (left < a.inFlight.size() && a.inFlight[left].domainTime <= now) {
        if (a.pending.size() == kAudioTxMaxRecords) {
            a.pending.erase(a.pending.begin());
            a.overflowed = true;
        }
        a.pending.push_back(a.inFlight[left++]);
        if (a.pending.size() >= kAudioTxBatch) sendRecords(c);
    }
    a.inFlight.erase(a.inFlight.begin(), a.inFlight.begin() + long(left));
    if (!a.pending.empty() && a.flushTimer == 0)
        a.flushTimer = c.timers.schedule(kAudioTxFlushMs, [&c] {
            c.vendor.audio.flushTimer = 0;
            sendRecords(c);
        });
}

void stopSync(Core::Impl& c) {
    VendorAudio& a = c.vendor.audio;
    a.syncOn = false;
    c.timers.cancel(a.toggleTimer);
    c.timers.cancel(a.flushTimer);
    a.inFlight.clear();
    a.pending.clear();
    a.overflowed = false;
}

} // namespace

void linkPriority(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 3)) return;
    Reader r(cmd.params);
    const uint16_t handle = r.u16() & 0x0FFF;
    const uint8_t priority = r.u8();
    mark(c.vendor.audio.highPriority, handle, priority != 0);
    ok(c, cmd);
}

// Sub-operation 7: the flag, three reserved bytes, the link's handle, two reserved.
void ignoreFec(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 12)) return;
    const uint8_t on = cmd.params[4];
    const uint16_t handle = uint16_t(cmd.params[8] | cmd.params[9] << 8) & 0x0FFF;
    if (!isAcl(c, handle)) return fail(c, cmd, st::kUnknownConnectionId);
    mark(c.vendor.audio.fecIgnored, handle, on != 0);
    ok(c, cmd);
}

// Sub-operation 25: the flag and three reserved bytes.
void a2dpAclSimultaneous(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 8)) return;
    c.vendor.audio.a2dpAclSimultaneous = cmd.params[4] != 0;
    ok(c, cmd);
}

void audioSyncReport(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 8)) return;
    Reader r(cmd.params);
    const uint8_t enable = r.u8();
    const uint8_t mode = r.u8();
    const uint16_t first = r.u16();
    const uint16_t second = r.u16();
    const uint16_t handle = r.u16() & 0x0FFF;
    VendorAudio& a = c.vendor.audio;
    if (enable == 0) {
        stopSync(c);
        return ok(c, cmd);
    }
    if (!isAcl(c, handle)) return fail(c, cmd, st::kUnknownConnectionId);
    stopSync(c);
    a.syncOn = true;
    a.syncMode = mode;
    a.syncFirst = first;
    a.syncSecond = second;
    a.syncHandle = handle;
    a.lagUs = 0;
    ok(c, cmd);
    // The first toggle comes one period after the command.
    a.nextToggleMs = c.timers.now() + kAudioToggleMs;
    scheduleToggle(c);
}

void audioPacketSent(Core::Impl& c, uint16_t handle) {
    VendorAudio& a = c.vendor.audio;
    if (!a.syncOn || handle != a.syncHandle) return;
    a.lagUs += a.lagStepUs;
    a.inFlight.push_back({domainNow(c) + a.lagUs, handle, 0});
    releaseDeparted(c);
}

std::string audioStatus(Core::Impl& c) {
    const VendorAudio& a = c.vendor.audio;
    if (a.highPriority.empty() && a.fecIgnored.empty() && !a.a2dpAclSimultaneous && !a.syncOn) return "";
    std::string out = " audio";
    auto handles = [&](const char* name, const std::set<uint16_t>& links) {
        for (uint16_t h : links) out += std::string(" ") + name + " " + std::to_string(h);
    };
    handles("high-priority", a.highPriority);
    handles("fec-ignored", a.fecIgnored);
    if (a.a2dpAclSimultaneous) out += " a2dp-acl";
    if (a.syncOn) out += " sync-report " + std::to_string(a.syncHandle);
    return out;
}

void setAudioTxLag(Core::Impl& c, uint32_t milliseconds) { c.vendor.audio.lagStepUs = uint64_t(milliseconds) * 1000; }

} // namespace tessel::btc::vendor
