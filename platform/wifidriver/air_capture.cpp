/*
 * Records the simulated air into a pcap file in real time. askAir fetches the frames of the
 * channel as text over the control socket, and captureAir replays them: probe responses once, then
 * beacons on a schedule kept per BSSID, with the frame list fetched afresh every second. Writer
 * owns the libpcap handles and stamps each frame just before it is written. The fetched frames
 * serve as templates, so one beacon can be written many times with a new time stamp and sequence
 * number.
 */
#include "platform/wifidriver/air_capture.h"

#include <pcap/pcap.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "platform/wifidriver/air_frames.h"
#include "platform/wifidriver/wifidriver.h"

namespace tessel::wifidriver {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRefresh = std::chrono::seconds(1);
constexpr int kSnapLength = 262144;

// On failure the reason goes to *error: the driver's own words if it sent some, else a fixed text.
std::optional<Air> askAir(const std::string& interfaceName, std::string* error) {
    std::string reply;
    if (control("air " + interfaceName, &reply) != 0) {
        *error = reply.empty() ? "the driver does not answer" : reply;
        return std::nullopt;
    }
    if (reply.rfind("ok ", 0) != 0) {
        *error = "unexpected answer: " + reply;
        return std::nullopt;
    }
    // Skips the three characters of "ok " and leaves the line that airText wrote.
    auto air = parseAirText(std::string_view(reply).substr(3));
    if (!air) *error = "unreadable air";
    return air;
}

struct Writer {
    pcap_t* pcap = nullptr;
    pcap_dumper_t* dumper = nullptr;
    uint16_t sequence = 0;
    size_t frames = 0;
    Clock::time_point start = Clock::now();

    // The dumper is closed before the handle it was opened from; either may still be null when
    // opening failed.
    ~Writer() {
        if (dumper) pcap_dump_close(dumper);
        if (pcap) pcap_close(pcap);
    }

    // Takes the frame by value, so stamping changes this copy and not the list that is replayed.
    void write(AirFrame frame) {
        timeval now{};
        ::gettimeofday(&now, nullptr);
        // The stamp inside the frame counts from the start of the capture on the steady clock,
        // while the pcap record carries the wall clock.
        const auto since = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        // The counter runs through 16 bits, but stampAirFrame keeps the low 12, so the written
        // number goes from 4095 back to 0.
        stampAirFrame(frame, uint64_t(since), sequence++);
        pcap_pkthdr header{};
        header.ts = now;
        header.caplen = header.len = uint32_t(frame.bytes.size());
        pcap_dump(reinterpret_cast<u_char*>(dumper), &header, frame.bytes.data());
        ++frames;
    }
};

} // namespace

AirCaptureResult captureAir(const std::string& interfaceName, double seconds, const std::filesystem::path& file) {
    AirCaptureResult result;
    auto fail = [&](std::string why) {
        result.status = 1;
        result.error = std::move(why);
        return result;
    };
    // The driver is asked before the file is opened, so a driver that does not answer leaves an
    // existing file untouched.
    std::string error;
    auto air = askAir(interfaceName, &error);
    if (!air) return fail(interfaceName + ": " + error);

    Writer w;
    w.pcap = pcap_open_dead(DLT_IEEE802_11_RADIO, kSnapLength);
    if (!w.pcap) return fail("cannot make a capture");
    w.dumper = pcap_dump_open(w.pcap, file.c_str());
    if (!w.dumper) return fail(file.string() + ": " + pcap_geterr(w.pcap));

    const auto end = w.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (const auto& f : air->frames)
        if (f.kind == AirFrame::Kind::ProbeResponse) w.write(f);
    pcap_dump_flush(w.dumper);

    // Each access point's next beacon, by BSSID.
    std::map<std::string, Clock::time_point> next;
    auto refreshed = w.start;
    for (;;) {
        const auto now = Clock::now();
        if (now >= end) break;
        if (now - refreshed >= kRefresh) {
            // A driver gone mid-capture leaves the air as it was.
            if (auto fresh = askAir(interfaceName, &error)) air = std::move(fresh);
            // Set even when the driver failed to answer, so the next attempt waits another second.
            refreshed = now;
        }
        // Sleeps until the earliest of the capture's end, the next refresh and the next beacon
        // due.
        auto wake = std::min(end, refreshed + kRefresh);
        bool wrote = false;
        for (const auto& f : air->frames) {
            if (f.kind != AirFrame::Kind::Beacon) continue;
            // A BSSID seen for the first time is due at once; a known one keeps its schedule
            // across refreshes.
            auto [at, fresh] = next.try_emplace(airFrameBSSID(f), now);
            if (at->second <= now) {
                w.write(f);
                wrote = true;
                // A time unit is 1024 µs, so an interval of 100 puts the next beacon 102.4 ms
                // later. The due time advances from the previous due time, not from now, which
                // keeps small wake-up delays from adding up.
                at->second += std::chrono::microseconds(1024 * int64_t(f.beaconInterval));
                // After a long delay the missed beacons are dropped rather than written in a
                // burst.
                if (at->second < now) at->second = now;
            }
            wake = std::min(wake, at->second);
        }
        if (wrote) pcap_dump_flush(w.dumper);
        std::this_thread::sleep_until(wake);
    }
    pcap_dump_flush(w.dumper);
    result.frames = w.frames;
    return result;
}

} // namespace tessel::wifidriver
