/*
 * Reads preference values from the application's domain and caches six settings in memory, each
 * behind its own mutex. A getter hands its refresh flag to a file-level cache object, which goes
 * back to the domain when it is empty or told to refresh; until then a changed preference stays
 * unseen. Raw reads bypass these caches and open the domain again on each call. The remaining code
 * computes mailbox row metrics from the nesting level and finds files in the settings bundle,
 * whose shared object is created at the first successful lookup.
 */
#include "mail/app/model/mf_mail_preferences.h"

#include <mutex>
#include <optional>

#include "platform/base/paths.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/prefs/prefs.h"

namespace tessel::quillon {

namespace {

const log::Logger& prefsLog() {
    static const log::Logger logger("com.corvex.mail", "MFMailPreferences");
    return logger;
}

// The application's own domain of the mobile user, read through the
// platform preferences (the file the user defaults write).
prefs::DomainPtr mailDomain() {
    auto domain = prefs::Domain::open(gnd::GndUserDefaults::standardUserDefaults().domain(), gnd::kGndMobileUser);
    if (!domain.ok()) {
        prefsLog().error("#Warning cannot open the mail preference domain: %@", domain.error()->description());
        // The failure is logged here and goes no further: MFMailPreferenceValue turns the null
        // into its caller's default.
        return nullptr;
    }
    return *domain;
}

// Tries the value as a boolean, then as a number, then as one of six exact strings, so 0.5 reads
// as true and "NO" as false. The string match is case-sensitive: "yes" ends at the default.
bool asBool(const prim::Ref<prim::Value>& value, bool defaultValue) {
    if (auto b = prim::cast<prim::Boolean>(value)) return b->value();
    if (auto n = prim::cast<prim::Number>(value)) return n->doubleValue() != 0;
    if (auto s = prim::cast<prim::String>(value)) {
        if (s->value() == "YES" || s->value() == "true" || s->value() == "1") return true;
        if (s->value() == "NO" || s->value() == "false" || s->value() == "0") return false;
    }
    return defaultValue;
}

// A cached boolean setting: read when empty or when asked to refresh.
class CachedBool {
public:
    // `read` runs with the lock held, so several first callers without the refresh flag cause a
    // single read. It must not call back into the same object, because the mutex is not recursive.
    template <class Read>
    bool get(bool refresh, Read read) {
        std::lock_guard lock(mu_);
        if (refresh || !value_) value_ = read();
        return *value_;
    }
    void reset() {
        std::lock_guard lock(mu_);
        value_.reset();
    }

private:
    std::mutex mu_;
    std::optional<bool> value_;
};

class CachedString {
public:
    // The key is not remembered with the value, so an object must serve one key only; a second key
    // would get the first one's cached string. A stored value that is not a string gives the
    // default.
    std::string get(bool refresh, std::string_view key, const char* defaultValue) {
        std::lock_guard lock(mu_);
        if (refresh || !value_) {
            auto stored = prim::cast<prim::String>(MFMailPreferenceValueForKey(key));
            value_ = stored ? stored->value() : std::string(defaultValue);
        }
        return *value_;
    }
    void reset() {
        std::lock_guard lock(mu_);
        value_.reset();
    }

private:
    std::mutex mu_;
    std::optional<std::string> value_;
};

CachedBool gNewestAtTop, gIncludesRelated, gCollapseRead, gFlagShape;
CachedString gRightSwipe, gLeftSwipe;

} // namespace

prim::Ref<prim::Value> MFMailPreferenceValue(std::string_view key, prim::Ref<prim::Value> defaultValue) {
    auto domain = mailDomain();
    if (!domain) return defaultValue;
    auto value = domain->copyValue(key);
    return value ? value : defaultValue;
}

prim::Ref<prim::Value> MFMailPreferenceValueForKey(std::string_view key) { return MFMailPreferenceValue(key, nullptr); }

bool MFMailPreferenceBoolWithDefault(std::string_view key, bool defaultValue) {
    return asBool(MFMailPreferenceValueForKey(key), defaultValue);
}

bool MFMailPreferenceBool(std::string_view key) { return MFMailPreferenceBoolWithDefault(key, false); }

bool MFConversationViewShowsNewestAtTop(bool refresh) {
    return gNewestAtTop.get(refresh, [] { return MFMailPreferenceBoolWithDefault(ConversationViewShowsNewestAtTop, false); });
}

bool MFConversationViewIncludesRelatedMessages(bool refresh) {
    // The stored key says "exclude" while the setting says "include", so the value is negated
    // before it is cached: the false default becomes true here.
    return gIncludesRelated.get(
        refresh, [] { return !MFMailPreferenceBoolWithDefault(ConversationViewExcludesRelatedMessagesKey, false); });
}

bool MFCollapseReadConversationMessages(bool refresh) {
    return gCollapseRead.get(refresh, [] { return MFMailPreferenceBoolWithDefault(CollapseReadConversationMessagesKey, true); });
}

bool MFFlagStyleIsShape(bool refresh) {
    return gFlagShape.get(refresh, [] {
        // A stored value that is not a string fails the cast and counts as not shape, the same
        // answer as for the colour default.
        auto style = prim::cast<prim::String>(MFMailPreferenceValue(FlagStyleKey, prim::str(FlagStyleColor)));
        return style && style->value() == FlagStyleShape;
    });
}

std::string MFRightSwipeAction(bool refresh) { return gRightSwipe.get(refresh, RightSwipeActionKey, SwipeActionRead); }

std::string MFLeftSwipeAction(bool refresh) { return gLeftSwipe.get(refresh, LeftSwipeActionKey, SwipeActionFlag); }

// Level 0 and below get the bare base; level 1 adds 31 and each further level 30. With the base of
// 55 that gives 55, 86, 116 and 146 for levels 0 to 3; with 16 it gives 16, 47, 77 and 107.
double MFMailboxIndentationForLevel(int64_t level) {
    const double base = compose::MFAccessibilityLargeTextEnabled() ? 16.0 : 55.0;
    if (level < 1) return base;
    // The deeper levels step in single precision, as the list has always laid them out.
    const float deeper = 30.0f * static_cast<float>(level - 1);
    return base + 31.0 + static_cast<double>(deeper);
}

// Derived from the indentation, so both move together when the text size setting changes. With the
// base of 55, level 0 gives 55 - 9.5 - 16 = 29.5 and level 1 gives 86 - 9.5 - 11.5 = 65.
double MFMailboxSeparatorInsetForLevel(int64_t level) {
    return MFMailboxIndentationForLevel(level) - 9.5 - (level == 0 ? 16.0 : 11.5);
}

void MFResetCachedMailPreferencesForTesting() {
    gNewestAtTop.reset();
    gIncludesRelated.reset();
    gCollapseRead.reset();
    gFlagShape.reset();
    gRightSwipe.reset();
    gLeftSwipe.reset();
}

// ---- MFMailSettingsBundle ----

namespace {
std::mutex gBundleMutex;
std::shared_ptr<MFMailSettingsBundle> gBundle;
} // namespace

// The lock covers both the check and the creation, so concurrent callers cannot create two
// bundles.
std::shared_ptr<MFMailSettingsBundle> MFMailSettingsBundle::sharedBundle() {
    std::lock_guard lock(gBundleMutex);
    if (gBundle) return gBundle;
    auto path = paths::resolve("System/Library/PreferenceBundles/QuillonSettings.bundle");
    std::error_code ec;
    // Nothing is stored on this path, which is what lets a later call look again. The error code
    // overload makes a failed lookup read as "not a directory" instead of throwing.
    if (!std::filesystem::is_directory(path, ec)) return nullptr;
    gBundle = std::make_shared<MFMailSettingsBundle>(path);
    return gBundle;
}

std::filesystem::path MFMailSettingsBundle::pathForResource(const std::string& name, const std::string& extension) const {
    // Names come from our own code, but a name must still stay inside the bundle.
    if (!paths::isSafeComponent(name) || (!extension.empty() && !paths::isSafeComponent(extension))) return {};
    // Must follow the component check, since joining an absolute path with "/" would replace path_
    // altogether. "icon" with "png" becomes "icon.png"; an empty extension adds no dot.
    auto file = path_ / (extension.empty() ? name : name + "." + extension);
    std::error_code ec;
    return std::filesystem::exists(file, ec) ? file : std::filesystem::path{};
}

} // namespace tessel::quillon
