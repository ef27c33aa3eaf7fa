/*
 * Turns each reported activity into one dictionary of named values and hands it to the energy
 * ledger. Every log method follows the same path: it makes a fresh dictionary, fills it from its
 * arguments and passes it to post, which adds the category shared by all events. The logger keeps
 * no state between calls, so the methods need no particular order. The scan events carry their
 * detail keys only when a scan is on, so a reader of the ledger must expect those keys to be
 * absent.
 */
#include "bluetooth/server/le/usage_event_logger.h"

#include "bluetooth/server/core/uuid_value.h"
#include "platform/energyledger/energyledger.h"
#include "platform/primlib/values.h"

namespace kelp {
namespace {
namespace prim = tessel::prim;

// The one place that hands events to the ledger, so no method can send one under another category.
void post(const char* name, const prim::Ref<prim::Dictionary>& payload) {
    tessel::energyledger::logRegisteredEvent(UsageEventLogger::kCategory, name, payload);
}
} // namespace

UsageEventLogger* UsageEventLogger::instance() {
    // Made on the first call and never deleted, so the pointer stays valid for code that still
    // logs while the process is shutting down. The language makes the initialization of the static
    // run once even if threads race here.
    static UsageEventLogger* logger = new UsageEventLogger();
    return logger;
}

void UsageEventLogger::logLEConnectionRequest(const std::string& sessionId, bool connect,
                                              const std::array<uint8_t, 16>& device) {
    auto p = prim::Dictionary::make();
    p->set("SessionID", prim::str(sessionId));
    p->set("Connect", prim::boolean(connect));
    // The converter gets a bare pointer without a length; the array type of the parameter is what
    // guarantees the 16 bytes.
    p->set("SHUUID", prim::str(UUIDToString(device.data())));
    post("LEConnectionRequest", p);
}

void UsageEventLogger::logLEConnectionStateEvent(bool connected, const std::array<uint8_t, 16>& device,
                                                 const std::string& name) {
    auto p = prim::Dictionary::make();
    p->set("Connect", prim::boolean(connected));
    p->set("SHUUID", prim::str(UUIDToString(device.data())));
    p->set("Name", prim::str(name));
    post("LEConnectionStateEvent", p);
}

void UsageEventLogger::logLEScanRequest(const std::string& sessionId, bool scan, bool allowDuplicates,
                                        bool supportsBackgrounding) {
    auto p = prim::Dictionary::make();
    p->set("SessionID", prim::str(sessionId));
    p->set("Scan", prim::boolean(scan));
    if (scan) {
        p->set("AllowDuplicates", prim::boolean(allowDuplicates));
        p->set("SupportsBackgrounding", prim::boolean(supportsBackgrounding));
    }
    post("LEScanRequest", p);
}

void UsageEventLogger::logLEScanStateEvent(bool scanning, bool passive, bool filterDuplicates, bool whiteListOnly) {
    auto p = prim::Dictionary::make();
    p->set("Scan", prim::boolean(scanning));
    if (scanning) {
        p->set("Passive", prim::boolean(passive));
        // The parameter says what is filtered and the key says what is let through, hence the
        // negation: filterDuplicates true is logged as AllowDuplicates false.
        p->set("AllowDuplicates", prim::boolean(!filterDuplicates));
        p->set("WhitelistOnly", prim::boolean(whiteListOnly));
    }
    post("LEScanStateEvent", p);
}

void UsageEventLogger::logPowerA2DPSession(uint32_t duration, uint32_t epaPercentage, uint32_t ipaPercentage) {
    auto p = prim::Dictionary::make();
    p->set("Duration", prim::num(uint64_t(duration)));
    p->set("PercentageEPAPower", prim::num(uint64_t(epaPercentage)));
    p->set("PercentageIPAPower", prim::num(uint64_t(ipaPercentage)));
    post("PowerA2DPSession", p);
}

void UsageEventLogger::logPowerHFPSession(uint32_t duration, uint32_t epaFirst, uint32_t ipaFirst, uint32_t epaSecond,
                                          uint32_t ipaSecond) {
    auto p = prim::Dictionary::make();
    p->set("Duration", prim::num(uint64_t(duration)));
    p->set("PercentageEPAPowerFirstWindow", prim::num(uint64_t(epaFirst)));
    p->set("PercentageIPAPowerFirstWindow", prim::num(uint64_t(ipaFirst)));
    p->set("PercentageEPAPowerSecondWindow", prim::num(uint64_t(epaSecond)));
    p->set("PercentageIPAPowerSecondWindow", prim::num(uint64_t(ipaSecond)));
    post("PowerHFPSession", p);
}

void UsageEventLogger::logHostWakeReport(const uint8_t* bytes, size_t length) {
    auto p = prim::Dictionary::make();
    // A null pointer is logged as empty data whatever length came with it, so the event is still
    // posted with its key.
    p->set("HostWakeReport", prim::Data::make(bytes, bytes != nullptr ? length : 0));
    post("HostWakeReport", p);
}

} // namespace kelp
