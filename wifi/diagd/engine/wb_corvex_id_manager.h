// WBCorvexIDManager: the device's account identity on the peer path. The
// account store, its certificates and the keys behind them are not on this
// system: without an account every query answers none and every check
// fails, which keeps the peer path closed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/primlib/values.h"

namespace tessel::brisance {

class WBCorvexIDManager {
public:
    // The primary account's user name; none without one.
    static std::optional<std::string> corvexID();
    // The account identifier of the device's certificate; none without one.
    std::optional<std::string> corvexAccountID() const;
    // SHA-256 of the identifier's UTF-8 bytes in Base64 (44 characters).
    std::optional<std::string> corvexAccountIDHash() const;
    static std::optional<std::string> corvexAccountIDHashOf(const std::string& accountID);
    // The identity and its certificate chain; none without an identity.
    prim::Ref<prim::Array> securityIdentityChain() const;
    // False for an empty chain and whenever this device has no identity.
    bool verifyCertificateChain(const prim::Ref<prim::Array>& chain) const;
    // One RSA block with the device's key; none without an identity.
    prim::Ref<prim::Data> encryptData(const prim::Ref<prim::Data>& data) const;
    prim::Ref<prim::Data> decryptData(const prim::Ref<prim::Data>& data) const;
};

} // namespace tessel::brisance
