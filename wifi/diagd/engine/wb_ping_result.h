// WBPingResult: the outcome of one ping run. Times are seconds (the start
// and end since the reference date), round trips milliseconds and the
// loss a percentage of the packets sent.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

// Holds the settings of a run (address to dataLength) next to what came of it (startedAt to info).
// The setters store one value each and derive nothing, so the code that fills a record must keep
// the figures consistent.
class WBPingResult final : public WBModelObject {
public:
    // The base class learns the record's properties from `cls`; make() passes modelClass(), the
    // table that lists the names used below.
    explicit WBPingResult(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    // Read from the shared table, so the first call may be the one that builds it.
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBPingResult> make();

    std::optional<std::string> address() const { return text("address"); }
    void setAddress(std::optional<std::string> v) { setText("address", std::move(v)); }
    std::optional<std::string> interfaceName() const { return text("interfaceName"); }
    void setInterfaceName(std::optional<std::string> v) { setText("interfaceName", std::move(v)); }
    std::optional<int64_t> count() const { return integer("count"); }
    void setCount(std::optional<int64_t> v) { setInteger("count", v); }
    // Three separate times, all in seconds and with fractions: 200 ms is stored as 0.2, not 200.
    std::optional<double> timeout() const { return real("timeout"); }
    void setTimeout(std::optional<double> v) { setReal("timeout", v); }
    std::optional<double> wait() const { return real("wait"); }
    void setWait(std::optional<double> v) { setReal("wait", v); }
    std::optional<double> interval() const { return real("interval"); }
    void setInterval(std::optional<double> v) { setReal("interval", v); }
    std::optional<int64_t> trafficClass() const { return integer("trafficClass"); }
    void setTrafficClass(std::optional<int64_t> v) { setInteger("trafficClass", v); }
    std::optional<int64_t> dataLength() const { return integer("dataLength"); }
    void setDataLength(std::optional<int64_t> v) { setInteger("dataLength", v); }
    // Both ends are absolute, so the length of a run is endedAt minus startedAt: 1000.0 and 1004.5
    // give 4.5 seconds. Either may be empty, so test both before subtracting.
    std::optional<double> startedAt() const { return real("startedAt"); }
    void setStartedAt(std::optional<double> v) { setReal("startedAt", v); }
    std::optional<double> endedAt() const { return real("endedAt"); }
    void setEndedAt(std::optional<double> v) { setReal("endedAt", v); }
    std::optional<std::string> command() const { return text("command"); }
    void setCommand(std::optional<std::string> v) { setText("command", std::move(v)); }
    std::optional<std::string> output() const { return text("output"); }
    void setOutput(std::optional<std::string> v) { setText("output", std::move(v)); }
    // On a scale of 0 to 100: 10 packets sent and 9 answered is 10.0, not 0.1.
    std::optional<double> packetLoss() const { return real("packetLoss"); }
    void setPacketLoss(std::optional<double> v) { setReal("packetLoss", v); }
    // The round-trip figures are in milliseconds, unlike the times above: a reply after 0.02
    // seconds counts as 20.0.
    std::optional<double> min() const { return real("min"); }
    void setMin(std::optional<double> v) { setReal("min", v); }
    std::optional<double> avg() const { return real("avg"); }
    void setAvg(std::optional<double> v) { setReal("avg", v); }
    std::optional<double> max() const { return real("max"); }
    void setMax(std::optional<double> v) { setReal("max", v); }
    std::optional<double> stddev() const { return real("stddev"); }
    void setStddev(std::optional<double> v) { setReal("stddev", v); }
    // The table fixes only that this is a dictionary, not which keys it has, so a reader must
    // allow for a missing key.
    prim::Ref<prim::Dictionary> info() const { return dictionary("info"); }
    void setInfo(prim::Ref<prim::Dictionary> v) { setValue("info", std::move(v)); }
};

using WBPingResultRef = prim::Ref<WBPingResult>;

} // namespace tessel::brisance
