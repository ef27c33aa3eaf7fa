/*
 * Maps an image name to the path of a symbolic icon file, through one fixed table and a lookup
 * that forgives small differences in spelling. The table keeps names as they are written. The
 * first lookup folds them all into a map of keys, and every lookup folds the name it is given the
 * same way, so both sides meet in one form. A name not found whole is tried again without a size
 * ending, and a match gets the theme's directory put before it. Table and map are built once on
 * first use and not changed afterwards, and the disk is not consulted.
 */
#include "platform/touchviews/tv_icons.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace tessel::tv {

namespace {

// Name as the table keys it: lower case, no ".png".
std::string key(std::string name) {
    // Lower-casing comes first so that the test for the ending below also catches ".PNG". The
    // characters are taken as unsigned char because std::tolower is undefined for negative values,
    // which plain char can give for the bytes of a name outside ASCII. The string was passed by
    // value, so the caller's own name keeps its case.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // The size must be above 4, not equal to it, so a name that is nothing but ".png" stays as it
    // is and does not become an empty key. One ending is removed, not several: "archive.png"
    // becomes "archive", while "a.png.png" becomes "a.png". Table names go through here too, which
    // is why rows may be written with or without the ending.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) name.resize(name.size() - 4);
    return name;
}

// True when something stands before the ending: a string equal to `end` does not count. The lookup
// relies on this when it cuts the ending off, since what remains then has at least one character.
// The size test must also stay on the left of the &&, because with a shorter string the
// subtraction would wrap round and compare would throw std::out_of_range.
bool endsWith(const std::string& s, const std::string& end) {
    return s.size() > end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

} // namespace

// Hands out the rows as written, in their order and with their case and ".png" endings kept, so a
// caller searching them directly gets none of the lookup's folding. A new row needs a path
// relative to kTVIconDirectory, without a leading slash as the directory ends in one. Several
// names may share a file, but two names that differ just in case or in ".png" are one key to the
// lookup.
const std::vector<std::pair<std::string, std::string>>& TVIconTable() {
    // Being local to the function, the table is built at the first call, so code that runs during
    // static initialisation in another source file can use it without depending on the order of
    // initialisation. The reference returned stays good until the program's static objects are
    // destroyed.
    static const std::vector<std::pair<std::string, std::string>> kTable = {
        // Mailboxes, their favourites and their quick actions.
        {"InboxMbox", "status/mail-unread-symbolic.svg"},
        {"inmbox", "status/mail-unread-symbolic.svg"},
        {"inboxunified", "status/mail-unread-symbolic.svg"},
        {"MFInboxFavoriteIcon", "status/mail-unread-symbolic.svg"},
        {"MFUnifiedInboxFavoriteIcon", "status/mail-unread-symbolic.svg"},
        {"JunkMbox", "actions/mail-mark-junk-symbolic.svg"},
        {"ArchiveMbox", "mimetypes/package-x-generic-symbolic.svg"},
        {"MFArchiveFavoriteIcon", "mimetypes/package-x-generic-symbolic.svg"},
        {"TrashMbox", "places/user-trash-symbolic.svg"},
        {"MFTrashFavoriteIcon", "places/user-trash-symbolic.svg"},
        {"SentMbox", "actions/mail-send-symbolic.svg"},
        {"MFSentFavoriteIcon", "actions/mail-send-symbolic.svg"},
        {"MFSentFolderIcon", "actions/mail-send-symbolic.svg"},
        {"DraftsMbox", "actions/document-edit-symbolic.svg"},
        {"MFDraftsFavoriteIcon", "actions/document-edit-symbolic.svg"},
        {"OutboxMbox", "actions/mail-send-receive-symbolic.svg"},
        {"FolderMbox", "places/folder-symbolic.svg"},
        {"mailbox", "places/folder-symbolic.svg"},
        {"MFFolderIcon", "places/folder-symbolic.svg"},
        // The tiny mailbox icons at the accessibility text sizes.
        {"MFFolderIconLarge", "places/folder-symbolic.svg"},
        {"MFSentFolderIconLarge", "actions/mail-send-symbolic.svg"},
        {"MFAccountIcon", "status/avatar-default-symbolic.svg"},
        {"IncludesMeMbox", "status/avatar-default-symbolic.svg"},
        {"includes-me", "status/avatar-default-symbolic.svg"},
        {"AttachmentsMbox", "status/mail-attachment-symbolic.svg"},
        {"MFAttachmentsFavoriteIcon", "status/mail-attachment-symbolic.svg"},
        {"FlagShapeMbox", "places/user-bookmarks-symbolic.svg"},
        {"FlagDotMbox", "actions/media-record-symbolic.svg"},
        {"MFFlaggedFavoriteIcon", "places/user-bookmarks-symbolic.svg"},
        {"MFVIPFavoriteIcon", "status/starred-symbolic.svg"},
        {"MFUnreadFavoriteIcon", "actions/media-record-symbolic.svg"},
        {"MFThreadNotificationsFavoriteIcon", "legacy/preferences-system-notifications-symbolic.svg"},
        {"MFTodayFavoriteIcon", "mimetypes/x-office-calendar-symbolic.svg"},
        {"today", "mimetypes/x-office-calendar-symbolic.svg"},
        {"bell-lg-filled", "legacy/preferences-system-notifications-symbolic.svg"},
        {"bell-mute-lg-outline", "status/notifications-disabled-symbolic.svg"},
        // The search suggestions' categories and the tokens they make.
        {"MFSearchCategoryPeople", "status/avatar-default-symbolic.svg"},
        {"MFSearchAtomPeople", "status/avatar-default-symbolic.svg"},
        {"MFSearchCategorySubject", "mimetypes/text-x-generic-symbolic.svg"},
        {"MFSearchAtomSubject", "mimetypes/text-x-generic-symbolic.svg"},
        {"MFSearchCategoryMailbox", "places/folder-symbolic.svg"},
        {"MFSearchAtomMailbox", "places/folder-symbolic.svg"},
        {"MFSearchCategoryDate", "mimetypes/x-office-calendar-symbolic.svg"},
        {"MFSearchAtomDate", "mimetypes/x-office-calendar-symbolic.svg"},
        {"MFSearchCategoryVIP", "status/starred-symbolic.svg"},
        {"MFSearchAtomVIP", "status/starred-symbolic.svg"},
        // The search screen's problem report.
        {"TapToBugdesk", "status/dialog-warning-symbolic.svg"},
        {"MFSearchCategoryAttachment", "status/mail-attachment-symbolic.svg"},
        {"MFSearchAtomAttachment", "status/mail-attachment-symbolic.svg"},
        {"MFSearchAtomUnread", "status/mail-unread-symbolic.svg"},
        {"MFSearchAtomFlagShape", "places/user-bookmarks-symbolic.svg"},
        // The status indicators of a message.
        {"TVImageNameStandaloneIndicatorDot", "actions/media-record-symbolic.svg"},
        {"MFStandaloneIndicatorDot", "actions/media-record-symbolic.svg"},
        {"MFMiniStandaloneIndicatorDot", "actions/media-record-symbolic.svg"},
        {"MFMiniIndicatorDot", "actions/media-record-symbolic.svg"},
        {"TVImageNameIndicatorDot", "actions/media-record-symbolic.svg"},
        {"MFMiniIndicatorRing", "ui/radio-symbolic.svg"},
        {"TVImageNameIndicatorRing", "ui/radio-symbolic.svg"},
        {"star", "status/starred-symbolic.svg"},
        {"MFMiniVIPIndicator", "status/starred-symbolic.svg"},
        {"list-flag", "places/user-bookmarks-symbolic.svg"},
        {"MFMiniFlagIndicator", "places/user-bookmarks-symbolic.svg"},
        {"arrow-reply", "actions/mail-reply-sender-symbolic.svg"},
        {"MFMiniReplyIndicator", "actions/mail-reply-sender-symbolic.svg"},
        {"arrow-forward", "actions/mail-forward-symbolic.svg"},
        {"MFMiniForwardIndicator", "actions/mail-forward-symbolic.svg"},
        {"attachment", "status/mail-attachment-symbolic.svg"},
        {"MFMiniAttachmentIndicator", "status/mail-attachment-symbolic.svg"},
        {"bell-sm-filled", "legacy/preferences-system-notifications-symbolic.svg"},
        {"MFMiniNotifyMeIndicator", "legacy/preferences-system-notifications-symbolic.svg"},
        {"bell-mute-sm-outline", "status/notifications-disabled-symbolic.svg"},
        // Swipe and triage actions.
        {"MFSwipeActionIconMore", "actions/view-more-horizontal-symbolic.svg"},
        // A message's actions under its body, and its accessibility text size.
        {"MFRevealMessageActionsIcon", "actions/view-more-horizontal-symbolic.svg"},
        {"MFRevealMessageActionsIconLarge", "actions/view-more-horizontal-symbolic.svg"},
        {"MFSwipeActionIconFlag", "places/user-bookmarks-symbolic.svg"},
        {"MFSwipeActionIconUnflag", "places/user-bookmarks-symbolic.svg"},
        {"MFSwipeActionIconRead", "status/mail-read-symbolic.svg"},
        {"MFSwipeActionIconUnread", "status/mail-unread-symbolic.svg"},
        {"MFSwipeActionIconTrash", "places/user-trash-symbolic.svg"},
        {"MFSwipeActionIconArchive", "mimetypes/package-x-generic-symbolic.svg"},
        {"MFSwipeActionIconMove", "places/folder-symbolic.svg"},
        {"MFSwipeActionIconReply", "actions/mail-reply-sender-symbolic.svg"},
        {"MFSwipeActionIconReplyAll", "actions/mail-reply-all-symbolic.svg"},
        {"MFSwipeActionIconForward", "actions/mail-forward-symbolic.svg"},
        // Rows, bars and controls.
        {"MFSingleChevron", "actions/go-next-symbolic.svg"},
        {"MFDoubleChevron", "actions/media-seek-forward-symbolic.svg"},
        {"TVTableNext", "actions/go-next-symbolic.svg"},
        // The suggestion banner's dismiss button.
        {"message-banner-cancel", "ui/window-close-symbolic.svg"},
        {"TVTableCheckmark", "actions/object-select-symbolic.svg"},
        {"TVPreferencesBlueCheck", "actions/object-select-symbolic.svg"},
        // Wi-Fi network rows: signal bars and the lock of a secured network.
        {"WiFiBars0", "status/network-wireless-signal-none-symbolic.svg"},
        {"WiFiBars1", "status/network-wireless-signal-weak-symbolic.svg"},
        {"WiFiBars2", "status/network-wireless-signal-good-symbolic.svg"},
        {"WiFiBars3", "status/network-wireless-signal-excellent-symbolic.svg"},
        {"Lock", "status/channel-secure-symbolic.svg"},
        // The diagnostics shell's opening pane: its icon and the info button.
        {"Diagnostics", "categories/applications-system-symbolic.svg"},
        {"info.circle", "actions/help-about-symbolic.svg"},
        {"TVNavigationBarBackIndicatorDefault", "actions/go-previous-symbolic.svg"},
        {"TVNavigationBarBackIndicatorLandscape", "actions/go-previous-symbolic.svg"},
        {"MFUpArrow", "actions/go-up-symbolic.svg"},
        {"MFDownArrow", "actions/go-down-symbolic.svg"},
        {"MFMailboxFilterEnabled", "actions/view-sort-descending-symbolic.svg"},
        {"MFMailboxFilterDisabled", "actions/view-sort-descending-symbolic.svg"},
        {"MFMailboxFilterEnabledCompact", "actions/view-sort-descending-symbolic.svg"},
        {"MFMailboxFilterDisabledCompact", "actions/view-sort-descending-symbolic.svg"},
        {"MFMailboxFilterEnabledHUD", "actions/view-sort-descending-symbolic.svg"},
        {"MFMailboxFilterDisabledHUD", "actions/view-sort-descending-symbolic.svg"},
        {"MFClearPlaceholderIcon", "actions/edit-clear-symbolic.svg"},
        {"MFMailMessageDragPreview", "status/mail-unread-symbolic.svg"},
        {"exclamationmark.circle", "emblems/emblem-important-symbolic.svg"},
        {"magnifyingglass", "actions/system-search-symbolic.svg"},
        {"sidebar.leading", "actions/sidebar-show-symbolic.svg"},
        {"contact-photo", "status/avatar-default-symbolic.svg"},
        // The share sheet's activities.
        {"TVActivitySaveToCameraRoll", "actions/document-save-symbolic.svg"},
        {"TVActivitySaveSingle", "mimetypes/image-x-generic-symbolic.svg"},
        {"TVActivitySaveMultiple", "actions/edit-copy-symbolic.svg"},
        {"TVActivityPreviewPane.png", "actions/view-reveal-symbolic.svg"},
        {"TVActivityPrint.png", "actions/document-print-symbolic.svg"},
        {"MFMarkupIcon", "actions/document-edit-symbolic.svg"},
        // The swipe settings' pictures of a row and its actions.
        {"swipe-left-left-part", "actions/go-previous-symbolic.svg"},
        {"swipe-left-right-part", "actions/view-list-symbolic.svg"},
        {"swipe-right-left-part", "actions/view-list-symbolic.svg"},
        {"swipe-right-right-part", "actions/go-next-symbolic.svg"},
        // The launch pictures stand for the mail itself.
        {"Default", "status/mail-unread-symbolic.svg"},
        {"Default-Portrait", "status/mail-unread-symbolic.svg"},
        {"Default-Landscape", "status/mail-unread-symbolic.svg"},
        // The bars' system items.
        {"TVBarButtonSystemItemAdd", "actions/list-add-symbolic.svg"},
        {"TVBarButtonSystemItemCompose", "actions/mail-message-new-symbolic.svg"},
        {"TVBarButtonSystemItemReply", "actions/mail-reply-sender-symbolic.svg"},
        {"TVBarButtonSystemItemAction", "actions/send-to-symbolic.svg"},
        {"TVBarButtonSystemItemOrganize", "places/folder-symbolic.svg"},
        {"TVBarButtonSystemItemTrash", "places/user-trash-symbolic.svg"},
        // The conversation view's own toolbar images.
        {"MFFlagToolbarButton", "places/user-bookmarks-symbolic.svg"},
        {"MFFlagToolbarButtonCompact", "places/user-bookmarks-symbolic.svg"},
        {"archive.png", "places/folder-symbolic.svg"},
        {"TVBarButtonSystemItemRefresh", "actions/view-refresh-symbolic.svg"},
        // The large-attachment banner's download states.
        {"nimbra_download", "places/folder-download-symbolic.svg"},
        {"nimbra_downloaded", "emblems/emblem-ok-symbolic.svg"},
        {"nimbra-expired", "status/alarm-symbolic.svg"},
        // The phone's status bar.
        {"TVStatusBarSignal", "status/network-cellular-signal-excellent-symbolic.svg"},
        {"TVStatusBarWiFi", "status/network-wireless-signal-excellent-symbolic.svg"},
        {"TVStatusBarBattery", "status/battery-level-100-symbolic.svg"},
        // The close button of a card in the tilted overview.
        {"TiltedTabClose", "ui/window-close-symbolic.svg"},
        // The accessory pictures of new-mail notifications.
        {"BulletinAccessoryStar", "status/starred-symbolic.svg"},
        {"BulletinAccessoryBell", "legacy/preferences-system-notifications-symbolic.svg"},
        // The diagnostics shell's temperature warning.
        {"TemperatureHot", "status/weather-clear-symbolic.svg"},
        {"TemperatureCold", "status/weather-snow-symbolic.svg"},
    };
    return kTable;
}

// Tries up to three keys in turn: the whole name, the name without "mini", the name without
// "-small". The whole name goes first, so a row written for a small image wins over the icon of
// its full-size one. An empty result means that no key matched; a path that is returned says just
// that the table has a row, not that the icon is installed.
std::string TVIconFileForImageName(const std::string& name) {
    // The initialiser runs once, at the first call, and the language makes other threads wait for
    // it, so later calls merely read the map. The map is allocated and deliberately has no owner
    // that deletes it: it lives to the end of the process and can still be read while other static
    // objects are being destroyed. It holds its own copies of the strings and so does not lean on
    // the table after this point.
    static const auto* byKey = [] {
        auto* m = new std::map<std::string, std::string>;
        // Assigning through operator[] lets a later row replace an earlier one with the same key,
        // without a word. "Lock" and "lock.png", for instance, would both be stored under "lock",
        // and the file of the lower row would be the one found. Check a new name against the
        // folded form of the existing ones before adding it.
        for (const auto& [n, file] : TVIconTable()) (*m)[key(n)] = file;
        return m;
    }();
    // The name asked for must be folded by the same function as the table's names; a change made
    // to one side alone would make rows unreachable. Folding also removes ".png" before the size
    // endings are looked at, so "star-small.png" becomes "star-small" and can still lose "-small"
    // below.
    std::string k = key(name);
    auto it = byKey->find(k);
    // The ending is compared in lower case because k is already folded, and the 4 is the length of
    // "mini". "attachmentMini" has no row, so its key "attachmentmini" is cut to "attachment",
    // which gives the mail attachment icon. A hyphen before the ending is not removed: "star-mini"
    // is cut to "star-", which matches nothing.
    if (it == byKey->end() && endsWith(k, "mini")) it = byKey->find(k.substr(0, k.size() - 4));
    // This starts again from the full k, not from the name cut above, so the two endings are
    // alternatives and do not add up. "star-small" loses 6 characters and finds "star", but
    // "starMini-small" is cut to "starmini", is not cut a second time, and ends with an empty
    // result.
    if (it == byKey->end() && endsWith(k, "-small")) it = byKey->find(k.substr(0, k.size() - 6));
    // The end iterator has to be ruled out before it->second is read. For "Lock" the result is
    // "/usr/share/icons/Adwaita/scalable/status/channel-secure-symbolic.svg".
    return it == byKey->end() ? std::string() : kTVIconDirectory + it->second;
}

} // namespace tessel::tv
