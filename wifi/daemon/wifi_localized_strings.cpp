/*
 * Looks up user-visible texts in one strings table, loaded from the client framework bundle for
 * the user's preferred language. Loading reads the language list from the global preferences,
 * matches it against the bundle's localizations, parses the chosen strings file and swaps the
 * result in. A language-changed notification, registered by the init call, repeats that load.
 * Lookups work without a table too: they then give back the key itself.
 */
#include "wifi/daemon/wifi_localized_strings.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_locale.h"
#include "platform/notify/notify.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"
#include "wifi/daemon/wifi_logging.h"

namespace fs = std::filesystem;
namespace prim = tessel::prim;

namespace {

// The language-changed notification arrives on another thread while the
// manager thread looks texts up: the table is swapped under this lock and
// readers keep a reference to the table they found.
std::mutex gTableLock;
// Null while no table is loaded; lookups then fall through to the key.
prim::Ref<prim::Dictionary> gTable;
// 0 until a registration has succeeded.
int gLanguageToken = 0;

void setTable(prim::Ref<prim::Dictionary> table) {
    std::lock_guard<std::mutex> lock(gTableLock);
    gTable = std::move(table);
}

prim::Ref<prim::Dictionary> currentTable() {
    std::lock_guard<std::mutex> lock(gTableLock);
    return gTable;
}

fs::path bundlePath() { return tessel::paths::resolve(std::string_view(kWiFiClientFrameworkBundle).substr(1)); }

// The bundle's localizations: the names of its "<name>.lproj" directories.
std::vector<std::string> bundleLocalizations(const fs::path& bundle) {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code passed, a directory that cannot be opened gives an empty list instead of
    // an exception.
    for (const auto& entry : fs::directory_iterator(bundle, ec)) {
        if (!entry.is_directory(ec)) continue;
        fs::path p = entry.path();
        if (p.extension() == ".lproj") out.push_back(p.stem().string());
    }
    // Directory iteration has no defined order; sorting makes the list the same on each run.
    std::sort(out.begin(), out.end());
    return out;
}

// Preference order: the first preferred language the bundle has, exactly
// or by its language part ("en-GB" finds "en").
std::vector<std::string> preferredLocalizations(const std::vector<std::string>& available,
                                                const prim::Array& preferred) {
    std::vector<std::string> out;
    for (const auto& item : preferred) {
        auto lang = prim::cast<prim::String>(item);
        if (!lang) continue;
        std::string want = lang->value();
        // Without a separator find_first_of gives npos, so base equals want and the second loop
        // below adds nothing.
        std::string base = want.substr(0, want.find_first_of("-_"));
        for (const auto& have : available)
            if (have == want) out.push_back(have);
        for (const auto& have : available)
            if (have == base && have != want) out.push_back(have);
        // Stops at the first language with a match. With "de" and "en" available, the preferences
        // "fr-CA", "en-GB" find nothing for "fr-CA" or "fr", then "en" for "en-GB". If both "pt"
        // and "pt-BR" exist, "pt-BR" puts the exact name first, and the caller takes the front.
        if (!out.empty()) break;
    }
    return out;
}

void __WiFiLocalizationLanguageChanged(int) {
    WiFiLoggingPrint(kWiFiLogNotice, "language changed - refresh localization table\n\n");
    // Cleared before the reload because the load returns without touching the table when the
    // bundle directory is missing; texts in the previous language would otherwise stay in use.
    setTable(nullptr);
    WiFiLocalizationTableLoad();
}

} // namespace

// Except for a missing bundle directory, which leaves the current table alone, each failure clears
// the table, so lookups fall back to keys rather than to an outdated language.
void WiFiLocalizationTableLoad() {
    fs::path bundle = bundlePath();
    std::error_code ec;
    if (!fs::is_directory(bundle, ec)) return;

    prim::Ref<prim::Array> languages;
    if (auto global = tessel::prefs::Domain::open(".GlobalPreferences", "mobile")) {
        (void)(*global)->synchronize();
        languages = prim::cast<prim::Array>((*global)->copyValue("CorvexLanguages"));
    }
    // Also reached when the preferences domain does not open or the value is not an array.
    if (!languages) {
        WiFiLoggingPrint(kWiFiLogNotice, "could not get corvex languages array, assuming english\n\n");
        languages = prim::array({"en"});
    }

    std::vector<std::string> localizations = bundleLocalizations(bundle);
    if (localizations.empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "could not get localizations array from bundle\n\n");
        setTable(nullptr);
        return;
    }
    std::vector<std::string> matches = preferredLocalizations(localizations, *languages);
    if (matches.empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "no localizations for preferred languages\n\n");
        setTable(nullptr);
        return;
    }
    auto localization = prim::str(matches.front());
    WiFiLoggingPrint(kWiFiLogNotice, "getting localized strings for %@\n\n", localization);
    fs::path resource = bundle / (matches.front() + ".lproj") / "Localizable.strings";
    if (!fs::is_regular_file(resource, ec)) {
        WiFiLoggingPrint(kWiFiLogNotice, "could not get resource URL for %@\n\n", localization);
        setTable(nullptr);
        return;
    }
    std::ifstream in(resource, std::fstream::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failed open leaves the stream's fail bit set and is caught here; the iterators alone would
    // just produce an empty string.
    if (!in.good() && !in.eof()) {
        WiFiLoggingPrint(kWiFiLogNotice, "could not create table data for %@ (%d)\n\n", localization, errno);
        setTable(nullptr);
        return;
    }
    auto parsed = prim::readPlist(data);
    auto table = parsed ? prim::cast<prim::Dictionary>(*parsed) : nullptr;
    if (!table) {
        // The logged code is 0 when the data parsed but its top level is not a dictionary.
        WiFiLoggingPrint(kWiFiLogNotice, "could not create strings dictionary for %@ (%d)\n\n", localization,
                         parsed ? 0 : int(parsed.error()->code()));
        setTable(nullptr);
        return;
    }
    setTable(table);
}

// Calling this again reloads the table but registers no second handler while the token is valid. A
// failed registration leaves the token unchanged, so a later call can try again.
void WiFiLocalizationTableInit() {
    WiFiLocalizationTableLoad();
    if (gLanguageToken == 0 || !tessel::notify::isValidToken(gLanguageToken)) {
        int token = 0;
        if (tessel::notify::registerDispatch(tessel::gnd::kLanguageChangedNotification, &token,
                                             tessel::dispatch::Queue::global(),
                                             __WiFiLocalizationLanguageChanged) == tessel::notify::kOK)
            gLanguageToken = token;
    }
}

// Drops the table only. The notification registration stays, so a later language change loads a
// table again.
void WiFiLocalizationTableRelease() { setTable(nullptr); }

bool WiFiLocalizationTableIsLoaded() { return static_cast<bool>(currentTable()); }

// Returns null only for a null key; a key without a text comes back as the same reference. The
// local reference keeps the table alive during the lookup even if another thread swaps it.
prim::Ref<prim::String> WiFiGetLocalizedString(const prim::Ref<prim::String>& key) {
    if (!key) return nullptr;
    if (auto table = currentTable())
        if (auto text = table->get<prim::String>(key->view())) return text;
    WiFiLoggingPrint(kWiFiLogNotice, "no corresponding string for %@\n\n", key);
    return key;
}

// The result can be dereferenced directly because a non-null key never yields null.
std::string WiFiGetLocalizedString(const std::string& key) { return WiFiGetLocalizedString(prim::str(key))->value(); }

prim::Ref<prim::String> WiFiLocalizedStringsCopyString(const std::string& key) {
    return WiFiGetLocalizedString(prim::str(key));
}
