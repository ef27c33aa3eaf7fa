// The accessory chip's diagnostics as they arrive: the input is taken as
// app diagnostics (custom type 32) and as a QRM record of the log stream.
// A record that reads holds what it claims; nothing is read past the end.
#include <cstddef>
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
    return 0;
}
