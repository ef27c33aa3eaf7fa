#include "wifi/daemon/metrics/wifi_metrics_watchdog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wifi/daemon/metrics/wifi_metrics_bytes.h"
#include "wifi/daemon/metrics/wifi_metrics_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_values.h"
#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/corvex80211_requests.h"

namespace prim = tessel::prim;
using prim::Ref;

namespace {

struct ArrayKey {
    const char* key;
    int driverNumber; // 0: only the report carries it
};
// In payload order.
constexpr ArrayKey kTrapArrays[kWiFiQRMTrapArrays] = {
    {"DRIVER_AVAILABLE_TRAP_SIGNATURE", 1},   {"DRIVER_AVAILABLE_TRAP_STACK", 2},
    {"DRIVER_AVAILABLE_TRAP_MEMORY", 3},      {"DRIVER_AVAILABLE_TRAP_UCODE", 0},
    {"DRIVER_AVAILABLE_TRAP_DEEP_SLEEP", 4},  {"DRIVER_AVAILABLE_TRAP_PSM_WD", 5},
    {"DRIVER_AVAILABLE_TRAP_PHY", 6},         {"DRIVER_AVAILABLE_TRAP_BUS", 7},
    {"DRIVER_AVAILABLE_TRAP_MAC", 8},         {"DRIVER_AVAILABLE_TRAP_BACKPLANE", 9},
    {"DRIVER_AVAILABLE_KEY_PCIE_QUEUE", 15},  {"DRIVER_AVAILABLE_KEY_WLAN_STATE", 16},
    {"DRIVER_AVAILABLE_KEY_MAC_ENAB", 17},    {"DRIVER_AVAILABLE_KEY_TX_ERR_THRESH", 18}};
constexpr ArrayKey kJoinTimeoutArrays[kWiFiQRMJoinTimeoutArrays] = {
    {"DRIVER_AVAILABLE_JOIN_TIMEOUT_CLASS_INFO", 10},
    {"DRIVER_AVAILABLE_JOIN_TIMEOUT_TARGET_CLASS_INFO", 11},
    {"DRIVER_AVAILABLE_JOIN_TIMEOUT_ASSOC_STATE", 12},
    {"DRIVER_AVAILABLE_JOIN_TIMEOUT_CHANNEL", 13},
    {"DRIVER_AVAILABLE_JOIN_TIMEOUT_NUM_JOIN_ATTEMPTS", 14}};

bool isTrue(const prim::Dictionary* d, const char* key) {
    auto b = d->get<prim::Boolean>(key);
    return b && b->value();
}

// Adds the answer's arrays of these driver numbers, its sequence and the
// presence flag to the report, keeping what the report already has.
template <size_t N>
void merge(prim::Dictionary* report, const prim::Dictionary* answer, const ArrayKey (&arrays)[N],
           const prim::Value* sequence, const char* sequenceKey, const char* presentKey) {
    for (const ArrayKey& a : arrays) {
        if (a.driverNumber == 0 || report->contains(a.key)) continue;
        auto value = answer->get(std::to_string(a.driverNumber));
        if (!value) value = answer->get(*prim::num(a.driverNumber));
        if (value) report->set(a.key, value);
    }
    if (!report->contains(sequenceKey)) report->set(sequenceKey, Ref<prim::Value>::retain(const_cast<prim::Value*>(sequence)));
    report->set(presentKey, true);
}

// A text of the report, cut to `size - 1` bytes and NUL-terminated.
template <size_t N>
void copyText(const char* fn, const prim::Dictionary* report, const char* key, const char* line, char (&out)[N]) {
    auto value = report->get(key);
    auto* text = dynamic_cast<const prim::String*>(value.get());
    std::string bytes;
    if (!text || !WiFiMetricsCopyEightBitText(text->view(), &bytes)) {
        WiFiLoggingPrint(kWiFiLogNotice, line, fn, value ? "Not a string" : "is Null or Key-not-present");
        return;
    }
    const size_t n = std::min(bytes.size(), N - 2);
    std::memcpy(out, bytes.data(), n);
    out[n] = '\0';
}

} // namespace

void __WiFiMetricsManagerMergeWatchdogInfo(int32_t type, prim::Dictionary* report, const prim::Dictionary* answer) {
    static const char* const kFn = "WiFiMetricsManagerCheckQueryableWatchdogInfo";
    if (!report || !answer) return;
    auto answered = answer->get<prim::Number>("TRAP_SEQUENECE_NUM");
    auto reported = report->get<prim::Number>("DRIVER_AVAILABLE_TRAP_SEQUENCE");
    if (!answered) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s trap dict didn't contain a sequence number\n", kFn);
        return;
    }
    if (!reported) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s driver availability didn't contain a sequence number\n", kFn);
        return;
    }
    if (reported->int64Value() != answered->int64Value()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s driver availability sequence (%u) vs trap dict sequence (%u) mismatch\n",
                         kFn, static_cast<uint32_t>(reported->int64Value()),
                         static_cast<uint32_t>(answered->int64Value()));
        return;
    }
    if (type == kWiFiMetricsWatchdogExtTrapInfo)
        merge(report, answer, kTrapArrays, answered.get(), "DRIVER_AVAILABLE_TRAP_SEQUENCE",
              "DRIVER_AVAILABLE_HAVE_EXT_TRAP");
    else if (type == kWiFiMetricsWatchdogJoinTimeoutInfo)
        merge(report, answer, kJoinTimeoutArrays, answered.get(), "DRIVER_AVAILABLE_JOIN_TIMEOUT_SEQUENCE",
              "DRIVER_AVAILABLE_HAVE_JOIN_TIMEOUT_INFO");
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%s unrecognized kWiFiMetricsManagerExtWatchDogInfoType (%d)\n", kFn, type);
}

int32_t WiFiMetricsManagerCheckQueryableWatchdogInfo(int32_t type, prim::Dictionary* report, CorvexSession* session) {
    static const char* const kFn = __func__;
    if (type == 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s received invalid type (%d)\n", kFn, type);
        return 0;
    }
    if (!report || !report->contains("DRIVER_AVAILABLE_FLAGS")) return 0;
    auto answer = prim::dict({{"CORVEX80211KEY_QRM_TRAP_TYPE", type - 1}});
    WiFiLoggingPrint(kWiFiLogNotice, "%s requesting info type (%d) - trap dict: %@\n", kFn, type, answer.get());
    prim::Dictionary* container = answer.get();
    const int32_t rc = WiFiDeviceRetryWhileBusy(
        [&] { return Corvex80211Get(session, CORVEX80211_IOC_TRAP_INFO, 0, container, 8); });
    if (rc != 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s Corvex80211Get(CORVEX80211_IOC_TRAP_INFO) failed: %d\n", kFn, rc);
        WiFiLoggingPrint(kWiFiLogNotice, "%s WiFiMetricsManagerCheckQueryableWatchdogInfo() finished with error: %d\n",
                         kFn, rc);
        return rc;
    }
    __WiFiMetricsManagerMergeWatchdogInfo(type, report, answer.get());
    return 0;
}

void __WiFiMetricsManagerCopyWatchdogValues(WiFiQRMWatchdogArray* values, const prim::Dictionary* report,
                                            const char* key) {
    if (!values || !report) return;
    auto value = report->get(key);
    if (!value || value.get() == prim::null().get()) return;
    auto* array = dynamic_cast<const prim::Array*>(value.get());
    if (!array) return;
    const size_t n = std::min(array->size(), kWiFiQRMWatchdogArrayLength);
    for (size_t i = 0; i < n; ++i) {
        auto* number = dynamic_cast<const prim::Number*>(array->at(i).get());
        values->values[i] = number ? static_cast<uint32_t>(number->int64Value()) : 0;
    }
    values->count = static_cast<uint32_t>(n);
}

bool __WiFiMetricsManagerFillWatchdogRecord(const prim::Dictionary* report, WiFiQRMWatchdogRecord* r) {
    static const char* const kFn = "WiFiMetricsManagerSubmitWatchdogEvent";
    auto available = report->get("DRIVER_AVAILABLE");
    if (!dynamic_cast<const prim::Boolean*>(available.get())) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null available boolRef\n", kFn);
        return false;
    }
    r->available = WiFiGetIntegerFromNumberOrBoolean(available.get()) != 0 ? 1 : 0;
    struct Required {
        const char* key;
        const char* line;
        uint32_t* field;
    } const required[] = {{"DRIVER_AVAILABLE_REASON", "%s: null reason\n", &r->reason},
                          {"DRIVER_AVAILABLE_SUBREASON", "%s: null subreason\n", &r->subreason},
                          {"DRIVER_AVAILABLE_VERSION", "%s: null version\n", &r->version},
                          {"DRIVER_AVAILABLE_FLAGS", "%s: null flags\n", &r->flags}};
    for (const Required& q : required) {
        auto n = report->get<prim::Number>(q.key);
        if (!n) {
            WiFiLoggingPrint(kWiFiLogNotice, q.line, kFn);
            return false;
        }
        *q.field = static_cast<uint32_t>(n->int64Value());
    }
    if (auto n = report->get<prim::Number>("DRIVER_AVAILABLE_PROGRAM_COUNTER")) r->programCounter = n->uint64Value();
    if (auto n = report->get<prim::Number>("DRIVER_AVAILABLE_LINK_REGISTER")) r->linkRegister = n->uint64Value();
    if (auto n = report->get<prim::Number>("DRIVER_AVAILABLE_LINENUMBER"))
        r->lineNumber = static_cast<uint32_t>(n->int64Value());
    auto sequence = [&](const char* key) {
        auto n = report->get<prim::Number>(key);
        if (n) r->sequence = static_cast<uint32_t>(n->int64Value());
    };
    if (isTrue(report, "DRIVER_AVAILABLE_HAVE_EXT_TRAP")) {
        r->trapInfoPresent = 1;
        sequence("DRIVER_AVAILABLE_TRAP_SEQUENCE");
        for (size_t i = 0; i < kWiFiQRMTrapArrays; ++i)
            __WiFiMetricsManagerCopyWatchdogValues(&r->trap[i], report, kTrapArrays[i].key);
    }
    if (isTrue(report, "DRIVER_AVAILABLE_HAVE_JOIN_TIMEOUT_INFO")) {
        r->joinTimeoutPresent = 1;
        sequence("DRIVER_AVAILABLE_JOIN_TIMEOUT_SEQUENCE");
        for (size_t i = 0; i < kWiFiQRMJoinTimeoutArrays; ++i)
            __WiFiMetricsManagerCopyWatchdogValues(&r->joinTimeout[i], report, kJoinTimeoutArrays[i].key);
    }
    // At most 62, 30 and 30 characters.
    copyText(kFn, report, "DRIVER_AVAILABLE_REASON_STRING", "%s: reasonString :%s\n", r->reasonString);
    copyText(kFn, report, "DRIVER_AVAILABLE_FILENAME", "%s: Filename :%s\n", r->fileName);
    copyText(kFn, report, "DRIVER_AVAILABLE_FUNCTION ", "%s: Function name :%s\n", r->function);
    return true;
}

void WiFiMetricsManagerSubmitWatchdogEvent(WiFiDevice* device, const prim::Dictionary* report) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device\n", __func__);
        return;
    }
    if (!report) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null driverAvailableEventDict\n", __func__);
        return;
    }
    auto* r = static_cast<WiFiQRMWatchdogRecord*>(std::calloc(1, sizeof(WiFiQRMWatchdogRecord)));
    if (!r) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null watchdogEventMetric\n", __func__);
        return;
    }
    if (__WiFiMetricsManagerFillWatchdogRecord(report, r)) {
        WiFiMetricsNoteBytes note;
        note.u32(r->available).u32(r->reason).u32(r->subreason).u32(r->version).u32(r->flags).u32(r->sequence)
            .u8(r->trapInfoPresent).u8(r->joinTimeoutPresent);
        __WiFiMetricsManagerSubmit(__func__, 0x9000E, r, std::move(note.bytes));
    }
    std::free(r);
}
