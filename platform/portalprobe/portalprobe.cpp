/*
 * Keeps what is known of each network in one property list file, keyed by the SSID's bytes in
 * hexadecimal. Each operation checks the SSID's length, takes the process-wide lock and reads the
 * whole store afresh; changes are made to that copy and the whole store is written back. Nothing
 * is cached between calls.
 */
#include "platform/portalprobe/portalprobe.h"

#include <mutex>
#include <string>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace tessel::portalprobe {
namespace {

constexpr size_t kMaxSSIDBytes = 32;

// SSIDs are bytes, not text: they are keyed by their hexadecimal form.
std::string keyOf(std::string_view ssid) {
    static const char kDigits[] = "0123456789abcdef";
    std::string key;
    key.reserve(ssid.size() * 2);
    // Unsigned, so that a byte of 0x80 or more does not shift to a negative index: 0xff gives
    // "ff".
    for (unsigned char c : ssid) {
        key += kDigits[c >> 4];
        key += kDigits[c & 15];
    }
    return key;
}

// Serialises this process's changes; writes are atomic for other processes.
std::mutex& storeMutex() {
    static std::mutex m;
    return m;
}

prim::Ref<prim::Dictionary> readStore() {
    auto r = prim::readPlistFile(storePath());
    auto d = r ? prim::cast<prim::Dictionary>(r.value()) : nullptr;
    // A store that cannot be read or is no dictionary counts as empty. The deep copy gives callers
    // a dictionary they may change.
    return d ? prim::deepCopy(d) : prim::Dictionary::make();
}

bool writeStore(const prim::Dictionary& store) {
    if (!paths::ensureDirectory(storePath().parent_path())) return false;
    return prim::writePlistFile(storePath(), store, prim::PlistFormat::XML).ok();
}

} // namespace

std::filesystem::path storePath() { return paths::runDir() / "portalprobe" / "networks.plist"; }

bool forgetSSID(std::string_view ssid) {
    if (ssid.size() > kMaxSSIDBytes) return false;
    std::lock_guard lock(storeMutex());
    auto store = readStore();
    const std::string key = keyOf(ssid);
    // Nothing to forget, so the file is left unwritten.
    if (!store->contains(key)) return false;
    store->remove(key);
    return writeStore(*store);
}

bool rememberNetwork(std::string_view ssid, bool captive) {
    if (ssid.size() > kMaxSSIDBytes) return false;
    std::lock_guard lock(storeMutex());
    auto store = readStore();
    // Replaces the entry of a network already known.
    store->set(keyOf(ssid), prim::dict({{"captive", captive}}));
    return writeStore(*store);
}

bool remembersNetwork(std::string_view ssid) {
    if (ssid.size() > kMaxSSIDBytes) return false;
    std::lock_guard lock(storeMutex());
    return readStore()->contains(keyOf(ssid));
}

} // namespace tessel::portalprobe
