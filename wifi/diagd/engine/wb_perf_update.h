// WBPerfUpdate: progress of a throughput test, one interval of the tool's
// running output.
// The figures are read from the throughput tool's output
// (wifi/diagd/tools/wb_perf_parsers.h); any of them may be absent.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

class WBPerfConfiguration;

class WBPerfUpdate final : public WBModelObject {
public:
    explicit WBPerfUpdate(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBPerfUpdate> make();

    prim::Ref<WBPerfConfiguration> configuration() const;
    void setConfiguration(prim::Ref<WBPerfConfiguration> v);
    // Launch time of the tool, in seconds since the reference date.
    std::optional<double> start() const { return real("start"); }
    void setStart(std::optional<double> v) { setReal("start", v); }
    // When this progress was read, in seconds since the reference date.
    std::optional<double> update() const { return real("update"); }
    void setUpdate(std::optional<double> v) { setReal("update", v); }
    // The raw output chunk this record was read from, and its error output.
    prim::Ref<prim::Data> standardOut() const { return data("standardOut"); }
    void setStandardOut(prim::Ref<prim::Data> v) { setValue("standardOut", std::move(v)); }
    prim::Ref<prim::Data> standardErr() const { return data("standardErr"); }
    void setStandardErr(prim::Ref<prim::Data> v) { setValue("standardErr", std::move(v)); }
    // The interval reported, in seconds from the start of the test.
    std::optional<double> intervalStart() const { return real("intervalStart"); }
    void setIntervalStart(std::optional<double> v) { setReal("intervalStart", v); }
    std::optional<double> intervalEnd() const { return real("intervalEnd"); }
    void setIntervalEnd(std::optional<double> v) { setReal("intervalEnd", v); }
    // Bytes moved in the interval and the rate in Mbit/s.
    std::optional<int64_t> bytesTransferred() const { return integer("bytesTransferred"); }
    void setBytesTransferred(std::optional<int64_t> v) { setInteger("bytesTransferred", v); }
    std::optional<double> bitrate() const { return real("bitrate"); }
    void setBitrate(std::optional<double> v) { setReal("bitrate", v); }
    // TCP: segments sent again and the congestion window in bytes.
    std::optional<int64_t> retransmits() const { return integer("retransmits"); }
    void setRetransmits(std::optional<int64_t> v) { setInteger("retransmits", v); }
    std::optional<int64_t> congestionWindow() const { return integer("congestionWindow"); }
    void setCongestionWindow(std::optional<int64_t> v) { setInteger("congestionWindow", v); }
    // UDP: jitter in milliseconds, datagrams lost and sent, loss in percent.
    std::optional<double> jitter() const { return real("jitter"); }
    void setJitter(std::optional<double> v) { setReal("jitter", v); }
    std::optional<int64_t> lostDatagrams() const { return integer("lostDatagrams"); }
    void setLostDatagrams(std::optional<int64_t> v) { setInteger("lostDatagrams", v); }
    std::optional<int64_t> totalDatagrams() const { return integer("totalDatagrams"); }
    void setTotalDatagrams(std::optional<int64_t> v) { setInteger("totalDatagrams", v); }
    std::optional<double> lossPercent() const { return real("lossPercent"); }
    void setLossPercent(std::optional<double> v) { setReal("lossPercent", v); }
};

using WBPerfUpdateRef = prim::Ref<WBPerfUpdate>;

} // namespace tessel::brisance
