// WiFiAddNetworkRequest: one application's (or the user's) request to add
// and join a network, as queued by the manager: who asked, for which
// network, how to show it, and the ready-made consent alert.
#pragma once

#include <cstdint>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"

struct WiFiClient;
struct WiFiNetwork;

// "NetworkOriginator" values.
inline constexpr int32_t kWiFiAddNetworkOriginatorUser = 0;
inline constexpr int32_t kWiFiAddNetworkOriginator3rdParty = 1;

// A value, so that the manager's queue is a prim::Array of requests.
struct WiFiAddNetworkRequest final : tessel::prim::Value {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    // A request is one asking: it is only ever itself.
    tessel::prim::Ref<tessel::prim::Value> deepCopy() const override {
        return tessel::prim::Ref<tessel::prim::Value>::retain(const_cast<WiFiAddNetworkRequest*>(this));
    }

    // The checked initialiser (there is no plain one): null when client,
    // network or bundle identifier is missing, when an outside
    // application (originator 1) has no record or no name in the
    // application registry, or when no alert can be built. The result is
    // owned by the caller; it holds the client and the network.
    static WiFiAddNetworkRequest* initWithClientNetworkBundleIdOriginatorPoweredOffWapiSessionBased(
        WiFiClient* client, WiFiNetwork* network, const tessel::prim::String* bundleId, int32_t originator,
        bool poweredOff, bool wapi, bool sessionBased);

    // The consent alert's contents (owned by the caller): empty without
    // the text table.
    tessel::prim::Dictionary* _createAlertDictionary() const;

    int32_t originator() const { return originator_; }
    void setOriginator(int32_t v) { originator_ = v; }
    tessel::prim::String* localizedApplicationName() const { return localizedApplicationName_.get(); }
    void setLocalizedApplicationName(const tessel::prim::String* v);
    tessel::prim::String* bundleId() const { return bundleId_.get(); }
    void setBundleId(const tessel::prim::String* v);
    WiFiClient* client() const { return client_; }
    void setClient(WiFiClient* v) { client_ = v; } // not retained
    WiFiNetwork* network() const { return network_; }
    void setNetwork(WiFiNetwork* v) { network_ = v; } // not retained
    tessel::prim::Dictionary* alertDictionary() const { return alertDictionary_.get(); }
    void setAlertDictionary(tessel::prim::Dictionary* v) { alertDictionary_ = tessel::prim::Ref<tessel::prim::Dictionary>::retain(v); }
    bool poweredOff() const { return poweredOff_; }
    void setPoweredOff(bool v) { poweredOff_ = v; }
    bool wapi() const { return wapi_; }
    void setWapi(bool v) { wapi_ = v; }
    bool sessionBased() const { return sessionBased_; }
    void setSessionBased(bool v) { sessionBased_ = v; }
    // The manager's mark: consent given, its join under way.
    bool joining() const { return joining_; }
    void setJoining(bool v) { joining_ = v; }

    ~WiFiAddNetworkRequest() override; // releases the client and the network it holds

private:
    WiFiAddNetworkRequest() = default;
    int32_t originator_ = 0;
    tessel::prim::Ref<tessel::prim::String> localizedApplicationName_;
    tessel::prim::Ref<tessel::prim::String> bundleId_;
    WiFiClient* client_ = nullptr;
    WiFiNetwork* network_ = nullptr;
    tessel::prim::Ref<tessel::prim::Dictionary> alertDictionary_;
    bool poweredOff_ = false;
    bool wapi_ = false;
    bool sessionBased_ = false;
    bool joining_ = false;
    bool holds_ = false; // client and network retained by the initialiser
};

tessel::prim::TypeID WiFiAddNetworkRequestGetTypeID();
