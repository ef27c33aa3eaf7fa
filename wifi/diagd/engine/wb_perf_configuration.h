// WBPerfConfiguration: the set-up of a throughput test.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

class WBPeer;

class WBPerfConfiguration final : public WBModelObject {
public:
    explicit WBPerfConfiguration(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBPerfConfiguration> make();

    prim::Ref<WBPeer> server() const;
    void setServer(prim::Ref<WBPeer> v);
    bool upload() const { return boolean("upload"); }
    void setUpload(bool v) { setBoolean("upload", v); }
    bool usingUDP() const { return boolean("usingUDP"); }
    void setUsingUDP(bool v) { setBoolean("usingUDP", v); }
    bool overPairlane() const { return boolean("overPairlane"); }
    void setOverPairlane(bool v) { setBoolean("overPairlane", v); }
    std::optional<int64_t> bandwidth() const { return integer("bandwidth"); }
    void setBandwidth(std::optional<int64_t> v) { setInteger("bandwidth", v); }
    std::optional<int64_t> numberOfClientStreams() const { return integer("numberOfClientStreams"); }
    void setNumberOfClientStreams(std::optional<int64_t> v) { setInteger("numberOfClientStreams", v); }
    std::optional<double> duration() const { return real("duration"); }
    void setDuration(std::optional<double> v) { setReal("duration", v); }
    prim::Ref<prim::Array> additionalClientParameters() const { return array("additionalClientParameters"); }
    void setAdditionalClientParameters(prim::Ref<prim::Array> v) { setValue("additionalClientParameters", std::move(v)); }
};

using WBPerfConfigurationRef = prim::Ref<WBPerfConfiguration>;

} // namespace tessel::brisance
