// The mail application's preference readers: raw reads of its preference
// domain and the cached settings the lists and the conversation view use.
// A cached setting is read on first use and again only when its refresh
// flag is passed (the application does so when the user default changes).
// Every function is thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/primlib/values.h"

namespace tessel::quillon {

// Preference keys.
inline constexpr const char* ConversationViewShowsNewestAtTop = "ConversationViewShowsNewestAtTop";
inline constexpr const char* ConversationViewExcludesRelatedMessagesKey = "ConversationViewExcludesRelatedMessagesKey";
inline constexpr const char* CollapseReadConversationMessagesKey = "CollapseReadConversationMessagesKey";
inline constexpr const char* FlagStyleKey = "FlagStyleKey";
inline constexpr const char* RightSwipeActionKey = "RightSwipeActionKey";
inline constexpr const char* LeftSwipeActionKey = "LeftSwipeActionKey";

// Values of FlagStyleKey.
inline constexpr const char* FlagStyleColor = "FlagStyleColor";
inline constexpr const char* FlagStyleShape = "FlagStyleShape";

// Values of the swipe keys.
inline constexpr const char* SwipeActionNone = "SwipeActionNone";
inline constexpr const char* SwipeActionRead = "SwipeActionRead";
inline constexpr const char* SwipeActionFlag = "SwipeActionFlag";
inline constexpr const char* SwipeActionMove = "SwipeActionMove";
inline constexpr const char* SwipeActionTrash = "SwipeActionTrash";
inline constexpr const char* SwipeActionArchive = "SwipeActionArchive";
inline constexpr const char* SwipeActionAlternateDestructiveAction = "SwipeActionAlternateDestructiveAction";

// The user default that asks before every delete.
inline constexpr const char* ShowMessageDeleteConfirmationKey = "ShowMessageDeleteConfirmation";
// The user default that blocks remote images in every message.
inline constexpr const char* MFBlockRemoteImagesDefaultsKey = "BlockRemoteImages";

// The value stored under `key` in the application's preference domain, or
// `defaultValue` when there is none.
prim::Ref<prim::Value> MFMailPreferenceValue(std::string_view key, prim::Ref<prim::Value> defaultValue);
prim::Ref<prim::Value> MFMailPreferenceValueForKey(std::string_view key);
// A stored boolean or number reads as a boolean; anything else is the default.
bool MFMailPreferenceBoolWithDefault(std::string_view key, bool defaultValue);
bool MFMailPreferenceBool(std::string_view key);

// Cached settings.
bool MFConversationViewShowsNewestAtTop(bool refresh);
bool MFConversationViewIncludesRelatedMessages(bool refresh);
bool MFCollapseReadConversationMessages(bool refresh);
bool MFFlagStyleIsShape(bool refresh);
// The action strings (SwipeAction...).
std::string MFRightSwipeAction(bool refresh);
std::string MFLeftSwipeAction(bool refresh);

// Mailbox rows by nesting level: the leading indentation and the separator
// inset, in points; they shrink when an accessibility text size is in use.
double MFMailboxIndentationForLevel(int64_t level);
double MFMailboxSeparatorInsetForLevel(int64_t level);

// Forgets every cached setting (tests switch TESSEL_ROOT between cases).
void MFResetCachedMailPreferencesForTesting();

// The mail settings bundle ("System/Library/PreferenceBundles/
// QuillonSettings.bundle" under the system root), loaded once and kept; the
// source of mailbox icons. Null while the directory is not there (a later
// call tries again).
class MFMailSettingsBundle {
public:
    static std::shared_ptr<MFMailSettingsBundle> sharedBundle();
    const std::filesystem::path& bundlePath() const { return path_; }
    // The file of a resource in the bundle, or empty when it has none.
    std::filesystem::path pathForResource(const std::string& name, const std::string& extension) const;

    explicit MFMailSettingsBundle(std::filesystem::path path) : path_(std::move(path)) {}

private:
    std::filesystem::path path_;
};

// The function form the callers use.
inline std::shared_ptr<MFMailSettingsBundle> MFMailSettingsBundleGet() { return MFMailSettingsBundle::sharedBundle(); }

} // namespace tessel::quillon
