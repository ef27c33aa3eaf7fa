// WBPerfConfiguration: the set-up of a throughput test.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

// A forward declaration is enough here because the server accessors are defined in the .cpp, which
// includes the full type. Code that uses the object returned by server() needs wb_peer.h itself.
class WBPeer;

// Adds no data members: the accessors read and write base-class values by property name, and each
// name and kind has to agree with the table in modelClass().
class WBPerfConfiguration final : public WBModelObject {
public:
    explicit WBPerfConfiguration(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    // The type ID comes from the table, so asking for it builds the table if nothing has yet.
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBPerfConfiguration> make();

    prim::Ref<WBPeer> server() const;
    void setServer(prim::Ref<WBPeer> v);
    // The flags come back as plain bool, so a caller can't tell an unset flag from one set to
    // false; the integers and texts are optional and can be absent.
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
    // Whole seconds; 0 or none leaves the tool's own default.
    std::optional<int64_t> duration() const { return integer("duration"); }
    void setDuration(std::optional<int64_t> v) { setInteger("duration", v); }
    // Appended as they stand to the tool's client or server arguments.
    std::optional<std::string> additionalClientParameters() const { return text("additionalClientParameters"); }
    void setAdditionalClientParameters(std::optional<std::string> v) { setText("additionalClientParameters", std::move(v)); }
    std::optional<std::string> additionalServerParameters() const { return text("additionalServerParameters"); }
    void setAdditionalServerParameters(std::optional<std::string> v) { setText("additionalServerParameters", std::move(v)); }
};

using WBPerfConfigurationRef = prim::Ref<WBPerfConfiguration>;

} // namespace tessel::brisance
