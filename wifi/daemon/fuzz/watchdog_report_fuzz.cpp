// The driver-available report of a firmware recovery, as a property list:
// a dictionary (the report alone) or an array of the report and the
// driver's trap-information answer, which is merged into it for both kinds
// of extended information. Any keys of any type are handled without a
// crash; the watchdog record keeps its bounds (at most 80 values an array,
// texts terminated inside their fields).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/metrics/wifi_metrics_watchdog.h"

using namespace tessel;

namespace {

template <size_t N>
void checkTerminated(const char (&text)[N]) {
    if (!std::memchr(text, 0, N)) std::abort();
}

void checkArray(const WiFiQRMWatchdogArray& a) {
    if (a.count > kWiFiQRMWatchdogArrayLength) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = prim::readPlist(std::span<const uint8_t>(data, size));
    if (!value) return 0;
    prim::Ref<prim::Dictionary> report;
    prim::Ref<prim::Dictionary> answer;
    if (auto d = prim::cast<prim::Dictionary>(value.value())) {
        report = prim::cast<prim::Dictionary>(prim::deepCopy(d));
    } else if (auto a = prim::cast<prim::Array>(value.value()); a && a->size() == 2) {
        report = prim::cast<prim::Dictionary>(prim::deepCopy(a->get<prim::Dictionary>(0)));
        answer = a->get<prim::Dictionary>(1);
    }
    if (!report) return 0;
    if (answer) {
        __WiFiMetricsManagerMergeWatchdogInfo(kWiFiMetricsWatchdogExtTrapInfo, report.get(), answer.get());
        __WiFiMetricsManagerMergeWatchdogInfo(kWiFiMetricsWatchdogJoinTimeoutInfo, report.get(), answer.get());
    }
    auto* record = static_cast<WiFiQRMWatchdogRecord*>(std::calloc(1, sizeof(WiFiQRMWatchdogRecord)));
    if (!record) return 0;
    if (__WiFiMetricsManagerFillWatchdogRecord(report.get(), record)) {
        checkTerminated(record->reasonString);
        checkTerminated(record->fileName);
        checkTerminated(record->function);
        for (const auto& a : record->trap) checkArray(a);
        for (const auto& a : record->joinTimeout) checkArray(a);
    }
    std::free(record);
    return 0;
}
