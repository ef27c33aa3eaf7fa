// WBSpeedTestResult: the outcome of one speed test.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

// Setters do not update one another: after setBytes(1250000) and setDuration(1.0) the speed is
// still whatever it was, and the caller must set 10.0 itself (1,250,000 bytes are 10,000,000
// bits).
class WBSpeedTestResult final : public WBModelObject {
public:
    explicit WBSpeedTestResult(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBSpeedTestResult> make();

    // Stored as a bare integer with no check of its range, so readers need a case for values they
    // do not know.
    std::optional<int64_t> direction() const { return integer("direction"); }
    void setDirection(std::optional<int64_t> v) { setInteger("direction", v); }
    std::optional<int64_t> size() const { return integer("size"); }
    void setSize(std::optional<int64_t> v) { setInteger("size", v); }
    std::optional<int64_t> bytes() const { return integer("bytes"); }
    void setBytes(std::optional<int64_t> v) { setInteger("bytes", v); }
    std::optional<double> duration() const { return real("duration"); }
    void setDuration(std::optional<double> v) { setReal("duration", v); }
    // Held apart from speed under its own key; setting one leaves the other as it was.
    std::optional<double> throughput() const { return real("throughput"); }
    void setThroughput(std::optional<double> v) { setReal("throughput", v); }
    // Megabits per second.
    std::optional<double> speed() const { return real("speed"); }
    void setSpeed(std::optional<double> v) { setReal("speed", v); }
    // Where the client was: {"latitude", "longitude"} in degrees.
    prim::Ref<prim::Dictionary> location() const { return dictionary("location"); }
    void setLocation(prim::Ref<prim::Dictionary> v) { setValue("location", std::move(v)); }
    // What stopped the transfer, or null.
    prim::Ref<prim::Error> error() const {
        // Undoes the wrapping of setError(): the property holds a GndErrorValue, and the error is
        // taken out of it. With no wrapper stored there is nothing to unwrap and the result is
        // null.
        auto e = object<gnd::GndErrorValue>("error");
        return e ? e->error() : nullptr;
    }
    // A null error is stored as null, not as a wrapper around null, so error() needs just the one
    // test to tell success from failure.
    void setError(prim::Ref<prim::Error> e) { setValue("error", e ? gnd::GndErrorValue::make(std::move(e)) : nullptr); }
    prim::Ref<prim::Dictionary> info() const { return dictionary("info"); }
    void setInfo(prim::Ref<prim::Dictionary> v) { setValue("info", std::move(v)); }
};

using WBSpeedTestResultRef = prim::Ref<WBSpeedTestResult>;

} // namespace tessel::brisance
