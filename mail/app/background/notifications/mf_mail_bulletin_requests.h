// Turns a new-mail record into a NoticeHub notification request (context
// keys, texts, icon, grouping, the two quick actions) and applies the quick
// action the user tapped to the messages it names.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/noticehub/noticehub.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

// Context keys of every mail notification (the content extension reads them).
inline constexpr const char* MFMailBulletinContextAccountReference = "com.corvex.quillon.accountReference";
inline constexpr const char* MFMailBulletinContextMessageReference = "com.corvex.quillon.messageReference";
inline constexpr const char* MFMailBulletinContextBangleFlags = "com.corvex.quillon.bangleFlags";
inline constexpr const char* MFMailBulletinContextMessageIdHash = "com.corvex.quillon.messageIdHash";

inline constexpr const char* kMFMailBulletinActionPrefix = "MFMailBulletin";
inline constexpr const char* kMFMailBulletinCategoryIdentifier = "mail-message";
// Options of the library lookup of an action's messages.
inline constexpr uint32_t kMFMailBulletinActionMessageOptions = 0x18F;

// What a request is made of: the fields of a message's notification record.
struct MFBulletinRequestFields {
    std::string accountReference;
    std::string messageReference;
    std::optional<std::string> messageIDHash;
    std::string localMessageReference;
    std::string globalMessageReference;
    std::vector<std::string> suppressionContext;
    int64_t sectionSubtype = 0;
    std::vector<std::string> subsectionIDs;
    std::string title;
    std::string subject;
    std::chrono::system_clock::time_point dateReceived{};
    std::optional<std::string> messageBodySummary;
    bool showLoading = false;
    std::string senderCommentedAddress;
    std::string coalesceThreadID;
    mail::MailAccountRef account;
    std::string mailboxURLString;
    uint64_t messageStatus = 0;
};

// A NoticeHub colour of the colour's components.
std::optional<noticehub::NHColor> mf_NHColor(const tv::TVColor& color);

class MFMailBulletinRequests {
public:
    struct Environment {
        std::string sectionIdentifier = "com.corvex.quillon";
        // Whether the account's read state is synchronised elsewhere.
        std::function<bool(const std::string& accountID)> usingExternalSyncForAccountWithID;
        // The watch companion's notification flags of the message (none: an
        // empty dictionary goes with the request).
        std::function<prim::Ref<prim::Dictionary>(const MFBulletinRequestFields&)> bangleBulletinFlags;
        // The message list's right-swipe setting, read afresh each time
        // (default: the stored preference).
        std::function<std::string()> rightSwipeAction;
        // The library an action response's messages are found in (default:
        // the default library).
        std::function<mail::MFMailMessageLibraryRef()> library;
    };

    MFMailBulletinRequests();
    explicit MFMailBulletinRequests(Environment environment);

    noticehub::NHBulletinRequest bulletinRequestForMessageInfo(const MFBulletinRequestFields& record) const;
    // The primary and secondary triage actions of the record's account.
    std::pair<uint64_t, uint64_t> supplementaryTriageActionsForAccount(const mail::MailAccountRef& account) const;

    static noticehub::NHAction _bulletinActionForSwipeActionInAlert(uint64_t swipeAction, bool inAlert);
    static std::string _bulletinActionIdentifierForSwipeAction(uint64_t swipeAction);
    static uint64_t _swipeActionForBulletinActionIdentifier(const std::string& identifier);
    static std::optional<noticehub::NHAccessoryIcon> accessoryIconForSectionSubtype(int64_t subtype);

    // On the provider's queue. Answers whether a change was applied (the
    // hub is told nothing either way).
    bool handleBulletinActionResponse(const noticehub::NHActionResponse& response);

private:
    Environment environment_;
    // Serialises the change manager's pause, add, apply, resume.
    std::mutex actionLock_;
};

} // namespace tessel::quillon
