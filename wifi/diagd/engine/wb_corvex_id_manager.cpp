/*
 * Answers account-identity queries for a system that has no account, so the lookups, the identity
 * chain and both cipher calls return none or null. Hashing an account identifier is the one real
 * computation, and it works on text the caller supplies.
 */
#include "wifi/diagd/engine/wb_corvex_id_manager.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace tessel::brisance {

std::optional<std::string> WBCorvexIDManager::corvexID() { return std::nullopt; }

std::optional<std::string> WBCorvexIDManager::corvexAccountID() const { return std::nullopt; }

std::optional<std::string> WBCorvexIDManager::corvexAccountIDHash() const {
    auto id = corvexAccountID();
    // Passes "no account" on as none, so callers never get a hash that stands for a missing
    // identifier.
    if (!id) return std::nullopt;
    return corvexAccountIDHashOf(*id);
}

std::optional<std::string> WBCorvexIDManager::corvexAccountIDHashOf(const std::string& accountID) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(accountID.data()), accountID.size(), digest);
    // Base64 turns each started group of 3 bytes into 4 characters. For the 32-byte digest that is
    // 4 * ((32 + 2) / 3) = 44, plus 1 for the terminating NUL that EVP_EncodeBlock writes.
    unsigned char text[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(text, digest, SHA256_DIGEST_LENGTH);
    if (n <= 0) return std::nullopt;
    // The returned length leaves out the NUL, so the string holds exactly the 44 characters.
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
}

prim::Ref<prim::Array> WBCorvexIDManager::securityIdentityChain() const { return nullptr; }

bool WBCorvexIDManager::verifyCertificateChain(const prim::Ref<prim::Array>& chain) const {
    if (!chain || chain->empty()) return false;
    // A chain is only good when it names this device's own account.
    return corvexAccountID().has_value() && false;
}

prim::Ref<prim::Data> WBCorvexIDManager::encryptData(const prim::Ref<prim::Data>&) const { return nullptr; }

prim::Ref<prim::Data> WBCorvexIDManager::decryptData(const prim::Ref<prim::Data>&) const { return nullptr; }

} // namespace tessel::brisance
