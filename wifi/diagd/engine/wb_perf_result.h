// WBPerfResult: the outcome of a throughput test, from the tool's final
// summary.
// The figures are read from the throughput tool's output
// (wifi/diagd/tools/wb_perf_parsers.h); any of them may be absent.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

class WBPerfConfiguration;

class WBPerfResult final : public WBModelObject {
public:
    explicit WBPerfResult(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBPerfResult> make();

    prim::Ref<WBPerfConfiguration> configuration() const;
    void setConfiguration(prim::Ref<WBPerfConfiguration> v);
    // Launch time of the tool, in seconds since the reference date.
    std::optional<double> start() const { return real("start"); }
    void setStart(std::optional<double> v) { setReal("start", v); }
    // When the run ended, in seconds since the reference date.
    std::optional<double> end() const { return real("end"); }
    void setEnd(std::optional<double> v) { setReal("end", v); }
    // The tool's whole output and error output.
    prim::Ref<prim::Data> standardOut() const { return data("standardOut"); }
    void setStandardOut(prim::Ref<prim::Data> v) { setValue("standardOut", std::move(v)); }
    prim::Ref<prim::Data> standardErr() const { return data("standardErr"); }
    void setStandardErr(prim::Ref<prim::Data> v) { setValue("standardErr", std::move(v)); }
    // Seconds the test measured over.
    std::optional<double> duration() const { return real("duration"); }
    void setDuration(std::optional<double> v) { setReal("duration", v); }
    // The sender's and the receiver's totals: bytes and Mbit/s.
    std::optional<int64_t> sentBytes() const { return integer("sentBytes"); }
    void setSentBytes(std::optional<int64_t> v) { setInteger("sentBytes", v); }
    std::optional<double> sentBitrate() const { return real("sentBitrate"); }
    void setSentBitrate(std::optional<double> v) { setReal("sentBitrate", v); }
    std::optional<int64_t> receivedBytes() const { return integer("receivedBytes"); }
    void setReceivedBytes(std::optional<int64_t> v) { setInteger("receivedBytes", v); }
    std::optional<double> receivedBitrate() const { return real("receivedBitrate"); }
    void setReceivedBitrate(std::optional<double> v) { setReal("receivedBitrate", v); }
    // The rate the test measured: the receiver's, or the sender's when the
    // output holds no receiver summary.
    std::optional<double> bitrate() const { return real("bitrate"); }
    void setBitrate(std::optional<double> v) { setReal("bitrate", v); }
    // TCP: segments the sender sent again.
    std::optional<int64_t> retransmits() const { return integer("retransmits"); }
    void setRetransmits(std::optional<int64_t> v) { setInteger("retransmits", v); }
    // UDP, as the receiver saw it when its summary is there: jitter in
    // milliseconds, datagrams lost and sent, loss in percent.
    std::optional<double> jitter() const { return real("jitter"); }
    void setJitter(std::optional<double> v) { setReal("jitter", v); }
    std::optional<int64_t> lostDatagrams() const { return integer("lostDatagrams"); }
    void setLostDatagrams(std::optional<int64_t> v) { setInteger("lostDatagrams", v); }
    std::optional<int64_t> totalDatagrams() const { return integer("totalDatagrams"); }
    void setTotalDatagrams(std::optional<int64_t> v) { setInteger("totalDatagrams", v); }
    std::optional<double> lossPercent() const { return real("lossPercent"); }
    void setLossPercent(std::optional<double> v) { setReal("lossPercent", v); }
};

using WBPerfResultRef = prim::Ref<WBPerfResult>;

} // namespace tessel::brisance
