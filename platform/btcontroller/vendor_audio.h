// The first family's audio link settings and its audio time-sync reports.
//
// The host marks links high priority (OCF 0x057: handle, priority), A2DP
// and ACL traffic simultaneous (settings sub-operation 25), FEC ignored on
// a link (sub-operation 7) and turns the GPIO audio sync report on or off
// (OCF 0x205: enable, mode, two 16-bit parameters, the ACL link's handle).
// While the report is on, the controller toggles its sync GPIO every
// kAudioToggleMs and reports each toggle (vendor event 0xC1: u64 domain
// time in microseconds of the controller's clock, u32 toggle count), and
// reports the ACL packets of the link as they leave the air in lists of
// transmit-complete records (vendor event 0xC2: count, flags, 11-byte
// records of u64 domain time, u16 handle, u8 status), a list when
// kAudioTxBatch records are waiting or kAudioTxFlushMs after the first.
// A list of more than kAudioTxMaxRecords records keeps the newest and sets
// bit 7 of the flags (overflow).
//
// "vendor-event audio-tx-lag MS" makes every later packet leave MS later
// than the one before would have (a transmit queue that backs up): its
// record waits until then (released at each toggle and each packet); 0
// keeps the lag reached from then on.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tessel::btc {

inline constexpr uint64_t kAudioToggleMs = 100;
inline constexpr size_t kAudioTxBatch = 12;
inline constexpr uint64_t kAudioTxFlushMs = 250;
inline constexpr size_t kAudioTxMaxRecords = 22; // what one event's 255 bytes hold
inline constexpr uint8_t kAudioTxOverflow = 0x80;

struct AudioTxRecord {
    uint64_t domainTime = 0;
    uint16_t handle = 0;
    uint8_t status = 0;
};

// What the audio commands set.
struct VendorAudio {
    std::set<uint16_t> highPriority; // handles marked high priority
    bool a2dpAclSimultaneous = false;
    std::set<uint16_t> fecIgnored;
    // The GPIO audio sync report.
    bool syncOn = false;
    uint8_t syncMode = 0;
    uint16_t syncHandle = 0;
    uint16_t syncFirst = 0, syncSecond = 0;
    uint32_t toggles = 0;
    uint64_t nextToggleMs = 0; // the controller clock of the next toggle
    uint64_t toggleTimer = 0;
    // Packets that have not left yet (a lag holds them), records not yet
    // reported, and the timer that sends them.
    std::vector<AudioTxRecord> inFlight;
    std::vector<AudioTxRecord> pending;
    bool overflowed = false;
    uint64_t flushTimer = 0;
    // Added to each later record's time, growing by the lag each record.
    uint64_t lagStepUs = 0;
    uint64_t lagUs = 0;
};

} // namespace tessel::btc
