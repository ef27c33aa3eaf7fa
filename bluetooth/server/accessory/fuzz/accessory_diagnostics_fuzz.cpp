// The accessory chip's records as they arrive: the input is taken as app
// diagnostics (custom type 32), as a QRM record of the log stream, as a
// buddy response and power report (custom type 4) and as debug data
// (custom type 128). A record that reads holds what it claims; nothing is
// read past the end.
#include <algorithm>
#include <cstddef>
#include <ctime>
#include <cstdint>

#include "bluetooth/server/accessory/accessory_chip_records.h"

using namespace kelp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* bytes = size ? data : nullptr;
    AppDiagnostics d;
    if (ParseAppDiagnostics(bytes, size, &d)) {
        if (d.buds.empty() || d.buds.size() > 2 || d.qrmPayloads.size() > d.buds.size()) __builtin_trap();
        for (const auto& p : d.qrmPayloads)
            if (p.size() != kQrmExtendedLinkInfoSize) __builtin_trap();
        (void)FormatAppDiagnostics(d, "Buds", "00:00:00:00:00:00", 0x2002);
    }
    QrmRecord q;
    if (ParseQrmRecord(bytes, size, &q) == QrmStatus::kOk) {
        if (q.length != QrmPayloadSize(q.dataType) || q.payload + q.length != data + size) __builtin_trap();
    }
    BuddyResponse r;
    if (ParseBuddyResponse(bytes, size, &r) == BuddyResponseStatus::kOk) {
        if (r.data + r.length != data + size || r.length + kBuddyResponseHeader != size) __builtin_trap();
    }
    PowerReport p;
    if (ParsePowerReport(bytes, size, &p)) {
        if (size < kPowerReportSize) __builtin_trap();
        std::tm t{};
        (void)FormatPowerReport(p, t);
    }
    DebugData debugData;
    if (ParseDebugData(bytes, size, &debugData)) {
        if (debugData.sources.size() > kDebugDataEntries) __builtin_trap();
        // Only addresses are written: six hex pairs a line.
        const std::string text = FormatDebugData(debugData);
        const size_t lines = debugData.sources.size() + (debugData.couple ? 1 : 0);
        if (size_t(std::count(text.begin(), text.end(), '\n')) != lines) __builtin_trap();
    }
    return 0;
}
