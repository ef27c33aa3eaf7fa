// Resolvable private addresses: the address hash (the toolbox's ah) of the
// local identity key for our own addresses, and resolution of a peer's
// against the identity keys pairing stored.
#include <cstring>
#include <vector>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr size_t kKeyLength = 16;
constexpr size_t kTypedLength = ZB_HCI_TYPED_ADDR_LEN;

// One entry of the resolving list: a peer's identity, its IRK and whether
// the peer may pair again under that identity with another key.
struct IdentityKey {
    uint8_t identity[kTypedLength];
    uint8_t irk[kKeyLength];
    uint8_t rePairAllowed;
    // The IRK's AES key made ready once: every scanned address is tried
    // against every entry. Null if it could not be made (the hash is then
    // computed from the IRK itself).
    ZB_AES128_PreparedKey* prepared;
};

uint8_t g_localIrk[kKeyLength] = {};
// As many entries as the upper layer has bonded peers with identity keys.
std::vector<IdentityKey> g_keys;

bool allZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// The table keeps keys most significant first; the address hash takes them
// in SMP order.
ZB_STATUS hashWithStoredKey(const uint8_t* storedIrk, const uint8_t* prand, uint8_t* hash) {
    uint8_t irk[kKeyLength];
    for (size_t i = 0; i < kKeyLength; ++i) irk[i] = storedIrk[kKeyLength - 1 - i];
    const ZB_STATUS status = ZB_SMP_AddressHash(irk, prand, hash);
    std::memset(irk, 0, sizeof irk);
    return status;
}

// ah(IRK, prand) against the address's hash: AES of 13 zero bytes and
// prand, whose last three bytes are the hash.
bool matches(const IdentityKey& entry, const uint8_t* typedAddr) {
    if (entry.prepared == nullptr) return LE_SMP_ResolveAddressWithIrk(typedAddr, entry.irk);
    uint8_t block[kKeyLength] = {};
    std::memcpy(block + kKeyLength - 3, typedAddr + 1, 3);
    uint8_t out[kKeyLength];
    return ZB_AES128_EncryptPreparedBlock(entry.prepared, block, out) == ZB_OK &&
           std::memcmp(out + kKeyLength - 3, typedAddr + 4, 3) == 0;
}

bool sameIdentity(const IdentityKey& entry, const uint8_t* identity) {
    return std::memcmp(entry.identity, identity, kTypedLength) == 0;
}

int32_t findIdentity(const uint8_t* identity) {
    for (size_t i = 0; i < g_keys.size(); ++i)
        if (sameIdentity(g_keys[i], identity)) return int32_t(i);
    return -1;
}

// Removes entry i, keeping the order of the others (the first match wins
// when two keys resolve one address).
void removeAt(size_t i) {
    ZB_AES128_FreePreparedKey(g_keys[i].prepared);
    std::memset(g_keys[i].irk, 0, kKeyLength);
    g_keys.erase(g_keys.begin() + std::ptrdiff_t(i));
}

// Random (type 1) with 01 in the two top bits.
bool resolvable(const uint8_t* typedAddr) { return typedAddr[0] == 1 && (typedAddr[1] & 0xC0) == 0x40; }

} // namespace

void ZB_SMP_SetLocalIrk(const uint8_t* irk) {
    if (irk == nullptr) std::memset(g_localIrk, 0, sizeof g_localIrk);
    else std::memcpy(g_localIrk, irk, sizeof g_localIrk);
}

const uint8_t* LE_SMP_GetLocalIrk(void) { return g_localIrk; }

ZB_STATUS LE_SMP_AddResolvingEntry(const uint8_t* identityTypedAddr, const uint8_t* irk, uint8_t rePairAllowed) {
    if (identityTypedAddr == nullptr || irk == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    const int32_t dup = findIdentity(identityTypedAddr);
    if (dup >= 0) {
        ZB_LOG_TEXT(ZB_LOG_DEBUG, ZB_MODULE_LESMP, "Found a dup instance of  %: at index %d, trying to remove it.",
                    identityTypedAddr + 1, int(dup));
        removeAt(size_t(dup));
    }
    IdentityKey& entry = g_keys.emplace_back();
    std::memcpy(entry.identity, identityTypedAddr, kTypedLength);
    std::memcpy(entry.irk, irk, kKeyLength);
    entry.rePairAllowed = rePairAllowed ? 1 : 0;
    // The table keeps the IRK most significant first, the order AES takes.
    entry.prepared = ZB_AES128_PrepareKey(entry.irk);
    return ZB_OK;
}

ZB_STATUS LE_SMP_RemoveResolvingEntry(const uint8_t* typedAddr) {
    if (typedAddr == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    bool removed = false;
    for (size_t i = 0; i < g_keys.size();) {
        if (!sameIdentity(g_keys[i], typedAddr)) {
            ++i;
            continue;
        }
        removeAt(i);
        removed = true;
    }
    return removed ? ZB_OK : LE_SMP_RESOLVING_ENTRY_NOT_FOUND;
}

void LE_SMP_ClearResolvingList(void) {
    for (IdentityKey& entry : g_keys) {
        ZB_AES128_FreePreparedKey(entry.prepared);
        std::memset(entry.irk, 0, kKeyLength);
    }
    std::vector<IdentityKey>().swap(g_keys);
}

bool LE_SMP_ResolveAddressWithIrk(const uint8_t* typedAddr, const uint8_t* irk) {
    if (typedAddr == nullptr || irk == nullptr) return false;
    if (typedAddr[0] != 1 || (typedAddr[1] & 0x40) == 0) return false;
    uint8_t computed[3];
    return hashWithStoredKey(irk, typedAddr + 1, computed) == ZB_OK && std::memcmp(computed, typedAddr + 4, 3) == 0;
}

ZB_STATUS LE_SMP_ResolveAddress(const uint8_t* typedAddr, uint8_t* identity, uint8_t* found) {
    if (typedAddr == nullptr || identity == nullptr || found == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_INVALID_PARAMETERS, "Invalid parameter pointer specified");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    *found = 0;
    if (!resolvable(typedAddr)) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_INVALID_PARAMETERS, "Cannot resolve a non-resolvable address.");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    for (const IdentityKey& entry : g_keys) {
        if (!matches(entry, typedAddr)) continue;
        std::memcpy(identity, entry.identity, kTypedLength);
        *found = 1;
        return ZB_OK;
    }
    return ZB_OK;
}

bool LE_SMP_FindIrkForIdentity(const uint8_t* identityTypedAddr, uint8_t* irk) {
    if (identityTypedAddr == nullptr || irk == nullptr) return false;
    for (const IdentityKey& entry : g_keys) {
        if (!sameIdentity(entry, identityTypedAddr) || entry.rePairAllowed) continue;
        std::memcpy(irk, entry.irk, kKeyLength);
        return true;
    }
    return false;
}

ZB_STATUS LE_SMP_GenerateResolvablePrivateAddress(uint8_t* address) {
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (allZero(g_localIrk, kKeyLength)) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_NOT_INITIALIZED,
               "Cannot generate local random address when the IRK is set to 0's");
        return ZB_STATUS_NOT_INITIALIZED;
    }
    if (allZero(address, 3)) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_INVALID_PARAMETERS,
               "Cannot generate local random address when the address bytes are set to 0's");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    return hashWithStoredKey(g_localIrk, address, address + 3);
}

// ---- the older names, over the same list ----

ZB_STATUS ZB_SMP_AddIdentityKey(const uint8_t* identityTypedAddr, const uint8_t* irk) {
    return LE_SMP_AddResolvingEntry(identityTypedAddr, irk, 0);
}

void ZB_SMP_RemoveIdentityKey(const uint8_t* identityTypedAddr) { (void)LE_SMP_RemoveResolvingEntry(identityTypedAddr); }

void ZB_SMP_ClearIdentityKeys(void) { LE_SMP_ClearResolvingList(); }

ZB_STATUS ZB_SMP_LocalAddressHash(uint8_t* prandAndHash) { return LE_SMP_GenerateResolvablePrivateAddress(prandAndHash); }

ZB_STATUS ZB_SMP_ResolveAddress(const uint8_t* typedAddr, uint8_t* identity, uint8_t* found) {
    // Scans and link set-up ask about every address: one that cannot be
    // resolved is no error here.
    if (typedAddr != nullptr && identity != nullptr && found != nullptr && !resolvable(typedAddr)) {
        *found = 0;
        ZB_LOG_TEXT(ZB_LOG_DEBUG, ZB_MODULE_LESMP, "Cannot resolve a non-resolvable address.");
        return ZB_OK;
    }
    return LE_SMP_ResolveAddress(typedAddr, identity, found);
}
