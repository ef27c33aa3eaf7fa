// URL routing of the application object: every URL that reaches the
// application (from the system, a link in a message, a quick action, a
// continued activity or the protected-data reconciliation) passes through
// one router, which either handles it (compose, reply, forward, show a
// message, VIP messages or settings, a continuation payload, a file) or
// hands it to the platform. A malformed or hostile URL opens nothing; the
// reason is logged without the URL's personal parts at public level.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mail/app/background/message_url.h"
#include "platform/composesheet/mf_composition_context.h"
#include "platform/foundation/gnd_url.h"
#include "platform/mailengine/mf_library.h"
#include "platform/primlib/values.h"

namespace tessel::tv {
class TVApplication;
}

namespace tessel::quillon {

class MailAppController;

// URLs longer than this are refused unread: no URL of ours comes near it,
// and a link in a message could otherwise make us parse megabytes.
inline constexpr size_t kMFMaximumRoutedURLLength = 256 * 1024;
// Continuation payload files larger than this are not read.
inline constexpr uintmax_t kMFMaximumRelaytaskPayloadSize = 4 * 1024 * 1024;

// What the router does with a URL, decided from the URL alone (before any
// message is looked up). `reason` says why a URL is refused.
enum class MFURLRouteKind {
    Refused,          // malformed or hostile: nothing opens
    RelaytaskPayload, // continuation payload file
    Message,          // a message criterion to look up
    InvalidMessage,   // "x-corvex-mail-message-id" that names no message
    Compose,          // mailto, reply, forward
    VIPMessages,
    VIPSettings,
    File,             // a file URL: new message with the file attached
    RefreshLost,      // internal lost-message refresh
    Unhandled,        // nothing of ours (the router answers NO)
};

struct MFURLRoute {
    MFURLRouteKind kind = MFURLRouteKind::Refused;
    std::string reason;                       // Refused: a public-safe text
    mail::MFMessageCriterionRef criterion;    // Message
    compose::MFMailComposeType composeType = compose::MFMailComposeTypeNew; // Compose
    std::optional<std::string> replyLibraryID; // Compose: reply / forward target id text
    std::string composeURL;                   // Compose: the mailto URL handed to compose
    std::string vipIdentifier;                // VIPMessages
    std::string path;                         // RelaytaskPayload, File: decoded path
};

// The route of a URL string (length, syntax, percent-encoding and NUL
// checks first, then by scheme as the router tests them).
MFURLRoute MFRouteForURLString(std::string_view url);
MFURLRoute MFRouteForURL(const gnd::GndURL& url);

// The compose type of a reply or forward whose target `found` tells.
// The compose sheet's reply and forward types; new message (0) when not found.
compose::MFMailComposeType MFComposeTypeForURLScheme(std::string_view scheme, bool targetFound);

// Reads a continuation payload: a property-list dictionary in a regular
// file under TESSEL_ROOT of at most kMFMaximumRelaytaskPayloadSize bytes.
prim::Ref<prim::Dictionary> MFReadRelaytaskPayload(const std::string& path);

// Whether a file may be attached from a file URL: a regular file below
// TESSEL_ROOT (links resolved), no larger than the composer takes.
bool MFIsAttachableFilePath(const std::string& path);

// Opens URLs the application does not handle itself; the platform's
// application workspace (openSensitiveURL:withOptions:) is not on this
// platform, so the shell holds the hook. Answers whether it opened.
using MFPlatformURLOpener = std::function<bool(const gnd::GndURL& url)>;

class MailAppURLRouting {
public:
    // delegate: applicationOpenURLOptions
    bool applicationOpenURLOptions(tv::TVApplication& application, const std::string& url,
                                   const prim::Ref<prim::Dictionary>& options);
    // The system's entry (OAuth redirect first, then the router).
    bool applicationOpenURL(const gnd::GndURLRef& url);
    // The router.
    bool applicationOpenURLUseSelectedAccountUpdateMailboxHierarchy(const gnd::GndURLRef& url, bool useSelectedAccount,
                                                                    bool updateMailboxHierarchy);
    bool _isInternallyHandledURL(const gnd::GndURL& url) const;

    // delegate: canOpenURL (TVApplication hook)
    bool canOpenURL(const std::string& url) const;
    // delegate: openURLOptionsCompletionHandler (TVApplication hook)
    void openURLOptionsCompletionHandler(const std::string& url, const prim::Ref<prim::Dictionary>& options,
                                         std::function<void(bool)> completion);

    void openPossibleStoreURL(const gnd::GndURLRef& url);
    void _handleFileURL(const gnd::GndURL& url);
    bool openMessageUpdateMailboxHierarchy(const mail::MFLibraryMessageRef& message, bool updateMailboxHierarchy);
    bool displayMessageUpdateMailboxHierarchyCompletion(const mail::MFLibraryMessageRef& message,
                                                        bool updateMailboxHierarchy,
                                                        std::function<void(bool)> completion);

    void setPlatformURLOpener(MFPlatformURLOpener opener) { platformURLOpener_ = std::move(opener); }

private:
    MailAppController& app();
    const MailAppController& app() const;
    void composeFromURL_(const gnd::GndURL& url, const MFURLRoute& route, bool useSelectedAccount);
    void showVIPMessages_(const std::string& vipIdentifier);
    void showVIPSettings_();
    bool refreshLostMessages_();
    bool openRelaytaskPayload_(const MFURLRoute& route);
    bool openMessageURL_(const gnd::GndURLRef& url, const MFURLRoute& route, bool updateMailboxHierarchy);

    MFPlatformURLOpener platformURLOpener_;
};

} // namespace tessel::quillon
