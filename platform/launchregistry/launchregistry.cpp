/*
 * Keeps the installed applications in a property list, the vendor identifier in a small text file,
 * and the opened URLs in memory only. Installing and uninstalling read the whole list, change it
 * and write it back under one mutex, which the creation of the identifier shares; lookups read the
 * file without it. The opened URLs have a mutex of their own, and no function here holds both.
 */
#include "platform/launchregistry/launchregistry.h"

#include <cctype>
#include <fstream>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace tessel::launchregistry {
namespace {

// Held from the read to the write, so that two threads can't start from the same registry and lose
// one another's change.
std::mutex gWrite; // writers of this process, one at a time

prim::Ref<prim::Dictionary> readRegistry() {
    auto value = prim::readPlistFile(registryPath());
    if (!value.ok()) return nullptr;
    return prim::cast<prim::Dictionary>(*value);
}

bool writeRegistry(const prim::Dictionary& registry) {
    const auto path = registryPath();
    if (!paths::ensureDirectory(path.parent_path())) return false;
    return prim::writePlistFile(path, registry, prim::PlistFormat::XML).ok();
}

bool validIdentifier(std::string_view id) {
    return !id.empty() && id.size() <= 255 && id.find('\0') == std::string_view::npos;
}

} // namespace

namespace {
std::mutex gOpened;
std::vector<OpenedURL>& opened() {
    // Allocated and never deleted, so the list remains usable while other static objects are being
    // destroyed at exit.
    static std::vector<OpenedURL>* list = new std::vector<OpenedURL>;
    return *list;
}
} // namespace

bool openURLWithApplication(const std::string& fileURL, std::string_view bundleId) {
    // rfind with position 0 tests the beginning only. The registry is consulted before the lock is
    // taken, so no file is read while holding it.
    if (fileURL.rfind("file://", 0) != 0 || !isApplicationInstalled(bundleId)) return false;
    std::lock_guard lock(gOpened);
    opened().push_back({fileURL, std::string(bundleId)});
    return true;
}

bool openURL(const std::string& url) {
    const size_t colon = url.find(':');
    // Needs something on both sides of the colon: ":x" and "mailto:" are refused.
    if (colon == std::string::npos || colon == 0 || colon + 1 == url.size()) return false;
    if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
        const char c = url[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    for (size_t i = colon + 1; i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        // Refuses spaces, control characters and bytes outside ASCII, which a URL carries
        // percent-encoded. The cast matters: with a signed char such bytes would be negative.
        if (c <= ' ' || c >= 0x7f) return false;
    }
    std::lock_guard lock(gOpened);
    // The empty bundle identifier marks a URL opened without naming an application.
    opened().push_back({url, std::string()});
    return true;
}

std::vector<OpenedURL> openedURLs() {
    std::lock_guard lock(gOpened);
    // Returns a copy made under the lock, so the caller can walk it while others add URLs.
    return opened();
}

void clearOpenedURLs() {
    std::lock_guard lock(gOpened);
    opened().clear();
}

std::filesystem::path identifierForVendorPath() {
    return paths::resolve("Library/LaunchRegistry/IdentifierForVendor");
}

std::optional<std::string> deviceIdentifierForVendor() {
    std::lock_guard<std::mutex> guard(gWrite);
    const auto path = identifierForVendorPath();
    {
        std::ifstream in(path);
        std::string text;
        if (in && std::getline(in, text)) {
            if (auto uuid = prim::UUID::parse(text)) return uuid->string();
        }
    }
    // Missing or unreadable: a new one, written before it is handed out so
    // that every later caller sees the same.
    if (!paths::ensureDirectory(path.parent_path())) return std::nullopt;
    const std::string made = prim::UUID::random()->string();
    // Written beside the real file and renamed over it, so a reader meets the old content or the
    // complete new line, not half of one.
    const auto temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::fstream::trunc);
        // Flushing brings a write error to light here, before the rename puts the file in place.
        if (!(out << made << '\n') || !out.flush()) return std::nullopt;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) return std::nullopt;
    return made;
}

std::filesystem::path registryPath() { return paths::resolve("Library/LaunchRegistry/Applications.plist"); }

std::optional<ApplicationRecord> applicationRecordForIdentifier(std::string_view bundleId) {
    if (!validIdentifier(bundleId)) return std::nullopt;
    auto registry = readRegistry();
    if (!registry) return std::nullopt;
    auto entry = registry->getDict(bundleId);
    if (!entry) return std::nullopt;
    ApplicationRecord record{std::string(bundleId), entry->getString("LocalizedName")};
    // An empty name counts as no name.
    if (record.localizedName && record.localizedName->empty()) record.localizedName.reset();
    return record;
}

bool isApplicationInstalled(std::string_view bundleId) { return applicationRecordForIdentifier(bundleId).has_value(); }

bool installApplication(std::string_view bundleId, const std::optional<std::string>& localizedName) {
    if (!validIdentifier(bundleId)) return false;
    std::lock_guard<std::mutex> lock(gWrite);
    auto registry = readRegistry();
    if (!registry) registry = prim::Dictionary::make();
    auto entry = prim::Dictionary::make();
    if (localizedName) entry->set("LocalizedName", *localizedName);
    // Replaces an earlier entry entirely: installing again without a name drops the old one.
    registry->set(bundleId, entry);
    return writeRegistry(*registry);
}

bool uninstallApplication(std::string_view bundleId) {
    std::lock_guard<std::mutex> lock(gWrite);
    auto registry = readRegistry();
    // An application that isn't registered gives false, and the file is not rewritten.
    if (!registry || !registry->remove(bundleId)) return false;
    return writeRegistry(*registry);
}

} // namespace tessel::launchregistry
