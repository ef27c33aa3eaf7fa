/*
 * Turns a URL into one action of the mail application, such as composing, showing a message or
 * attaching a file, or refuses it. MFRouteForURL decides first and yields an MFURLRoute; the
 * application methods then act on that route and touch the files, the message library and the
 * screens. Opens through the delegate and those the application makes itself meet in
 * applicationOpenURLUseSelectedAccountUpdateMailboxHierarchy. A URL that comes too early is parked
 * on the controller: a message URL while protectedDataAvailability is not zero, a compose URL
 * while account setup is on screen.
 */
#include "mail/app/shell/mail_app_url_routing.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "mail/app/background/storage/mf_disk_free_space_monitor.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/mf_vip_senders_library.h"
#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "mail/app/services/suggestions/mf_suggestions_data_provider.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_navigation_controller.h"
#include "mail/app/content/mf_store_controller.h"
#include "mail/app/shell/mf_user_activity_router.h"
#include "platform/base/paths.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/mailengine/mf_oauth_redirect.h"
#include "platform/primlib/plist.h"
#include "platform/touchviews/tv_alert_controller.h"

#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/mailboxes/mailbox_picker_controller.h"
#include "mail/app/model/criterion_sources.h"
#include "mail/app/model/mailbox_source.h"

namespace tessel::quillon {
namespace {

const log::Logger& routingLog() {
    static const log::Logger logger("com.corvex.mail", "URLRouting");
    return logger;
}

MFURLRoute refused(std::string reason) {
    MFURLRoute route;
    route.kind = MFURLRouteKind::Refused;
    route.reason = std::move(reason);
    return route;
}

MFURLRoute ofKind(MFURLRouteKind kind) {
    MFURLRoute route;
    route.kind = kind;
    return route;
}

// Whether `path`, with links resolved, lies below TESSEL_ROOT.
bool isBelowRoot(const std::filesystem::path& path) {
    std::error_code ec;
    // The path must exist for canonical to succeed. The error code form reports a failure without
    // throwing, and either failure counts as outside the root.
    auto real = std::filesystem::canonical(path, ec);
    if (ec) return false;
    auto root = std::filesystem::canonical(paths::root(), ec);
    if (ec) return false;
    // The comparison goes by path component, not by text. With a root of /r, /r/a/b gives a/b and
    // passes, while /r2/x gives ../r2/x and is refused, though a plain prefix test would have let
    // it through.
    auto rel = real.lexically_relative(root);
    return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute();
}

// The largest file a link may attach.
constexpr uintmax_t kMaximumAttachedFileSize = 64ull * 1024 * 1024;

} // namespace

// --- Decisions from the URL alone --------------------------------------------

MFURLRoute MFRouteForURLString(std::string_view string) {
    // Length and NUL are checked before parsing, so the parser gets only bounded text without a
    // raw NUL. A string of exactly the maximum length still passes.
    if (string.size() > kMFMaximumRoutedURLLength) return refused("URL longer than the router reads");
    if (string.find('\0') != std::string_view::npos) return refused("URL holds a NUL");
    auto url = gnd::GndURL::URLWithString(string);
    if (!url) return refused("not a well-formed URL");
    return MFRouteForURL(*url);
}

// A reply or forward needs its original message. Without one the type falls back to a new message,
// whatever the scheme says.
compose::MFMailComposeType MFComposeTypeForURLScheme(std::string_view scheme, bool targetFound) {
    if (!targetFound) return compose::MFMailComposeTypeNew;
    if (gnd::GndEqualsIgnoringASCIICase(scheme, MFMailURLReplyScheme)) return compose::MFMailComposeTypeReply;
    if (gnd::GndEqualsIgnoringASCIICase(scheme, MFMailURLForwardScheme)) return compose::MFMailComposeTypeForward;
    return compose::MFMailComposeTypeNew;
}

// The tests run from the most specific to the least, and the first match decides. Nothing here
// reads a file or the library, so the same URL gives the same route each time; callers rely on
// this when they route a URL twice.
MFURLRoute MFRouteForURL(const gnd::GndURL& url) {
    // Repeated from MFRouteForURLString because applicationOpenURL and the methods behind it take
    // an already parsed URL, which need not have come through the string check.
    if (url.absoluteString().size() > kMFMaximumRoutedURLLength) return refused("URL longer than the router reads");
    const std::string& scheme = url.scheme();

    if (gnd::GndEqualsIgnoringASCIICase(scheme, MFMailRelaytaskPayloadScheme)) {
        MFURLRoute route = ofKind(MFURLRouteKind::RelaytaskPayload);
        route.path = url.path();
        if (route.path.empty() || route.path.find('\0') != std::string::npos)
            return refused("payload URL without a usable path");
        return route;
    }

    // Whatever yields a criterion is a message URL, so this comes before the tests by scheme. The
    // criterion travels in the route and openMessageURL_ searches with it.
    if (auto criterion = mf_messageCriterion(url)) {
        MFURLRoute route = ofKind(MFURLRouteKind::Message);
        route.criterion = std::move(criterion);
        return route;
    }
    // Reached only when no criterion could be made, so a URL of this scheme is malformed here. It
    // gets a kind of its own so that the caller can log it instead of passing over it as unknown.
    if (scheme == MFCorvexMessageURLScheme) return ofKind(MFURLRouteKind::InvalidMessage);
    if (scheme.empty()) return ofKind(MFURLRouteKind::Unhandled);

    bool isMailto = gnd::GndEqualsIgnoringASCIICase(scheme, GndURLMailtoScheme);
    bool isReply = gnd::GndEqualsIgnoringASCIICase(scheme, MFMailURLReplyScheme);
    bool isForward = gnd::GndEqualsIgnoringASCIICase(scheme, MFMailURLForwardScheme);
    if (isMailto || isReply || isForward) {
        MFURLRoute route = ofKind(MFURLRouteKind::Compose);
        std::string specifier = url.resourceSpecifier();
        // mailto://a is read as mailto:a.
        if (specifier.rfind("//", 0) == 0) specifier.erase(0, 2);
        if (isMailto) {
            route.composeURL = std::string(GndURLMailtoScheme) + ":" + specifier;
        } else {
            // A reply or forward specifier is a library identifier with optional mailto fields
            // after it. For 42?subject=Hi the identifier is 42 and the compose URL becomes
            // mailto:?subject=Hi. Without a question mark substr takes the whole specifier as the
            // identifier, and the compose URL is a bare mailto:.
            size_t question = specifier.find('?');
            route.replyLibraryID = specifier.substr(0, question);
            route.composeURL = std::string(GndURLMailtoScheme) + ":" +
                               (question == std::string::npos ? std::string() : specifier.substr(question));
            route.composeType = isReply ? compose::MFMailComposeTypeReply : compose::MFMailComposeTypeForward;
        }
        // What compose cannot read as mailto (an encoded NUL, say) opens
        // nothing rather than an empty message.
        if (!compose::parseMailtoURL(route.composeURL)) return refused("compose URL is not a readable mailto URL");
        return route;
    }
    if (gnd::GndEqualsIgnoringASCIICase(scheme, MFMailURLShowVIPMessagesScheme)) {
        std::string specifier = url.resourceSpecifier();
        if (specifier.rfind("//", 0) == 0) specifier.erase(0, 2);
        auto identifier = gnd::GndPercentDecode(specifier);
        // The NUL test has to follow the decoding, since an encoded NUL is invisible in the raw
        // specifier.
        if (!identifier || identifier->find('\0') != std::string::npos) return refused("VIP identifier not readable");
        MFURLRoute route = ofKind(MFURLRouteKind::VIPMessages);
        route.vipIdentifier = *identifier;
        return route;
    }
    if (gnd::GndEqualsIgnoringASCIICase(scheme, MFMailURLShowVIPSettingsScheme)) return ofKind(MFURLRouteKind::VIPSettings);
    if (url.isFileURL()) {
        MFURLRoute route = ofKind(MFURLRouteKind::File);
        route.path = url.path();
        if (route.path.empty() || route.path.find('\0') != std::string::npos)
            return refused("file URL without a usable path");
        return route;
    }
    // The scheme must match exactly while the host may be in any case. A URL of this scheme with
    // another host, or with none, ends as Unhandled.
    auto host = url.host();
    if (scheme == MFCorvexMailURLScheme && host && gnd::GndEqualsIgnoringASCIICase(*host, "refreshlost"))
        return ofKind(MFURLRouteKind::RefreshLost);
    return ofKind(MFURLRouteKind::Unhandled);
}

prim::Ref<prim::Dictionary> MFReadRelaytaskPayload(const std::string& path) {
    // The path comes from a URL anybody may open: only a plain file below
    // the root, and not one so large that reading it is the attack.
    std::error_code ec;
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return nullptr;
    // is_regular_file follows links, so a link to a plain file passes the first test. isBelowRoot
    // then resolves the link, which refuses one whose target lies outside the root.
    if (!std::filesystem::is_regular_file(path, ec) || !isBelowRoot(path)) return nullptr;
    // The size is taken before the read, because readPlistFile is handed the whole file. A size
    // that cannot be determined counts as too large.
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMFMaximumRelaytaskPayloadSize) return nullptr;
    auto value = prim::readPlistFile(path);
    if (!value.ok()) return nullptr;
    return prim::cast<prim::Dictionary>(value.value());
}

// Makes the same path tests as MFReadRelaytaskPayload but with the attachment limit, 64 * 1024 *
// 1024 = 67108864 bytes, which a file may reach exactly. _handleFileURL must ask this before it
// opens the file.
bool MFIsAttachableFilePath(const std::string& path) {
    std::error_code ec;
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
    if (!std::filesystem::is_regular_file(path, ec) || !isBelowRoot(path)) return false;
    auto size = std::filesystem::file_size(path, ec);
    return !ec && size <= kMaximumAttachedFileSize;
}

// --- The application object ---------------------------------------------------

MailAppController& MailAppURLRouting::app() { return static_cast<MailAppController&>(*this); }
// The downcast is unchecked. It holds only while this object is the base part of a
// MailAppController, so the class must not be instantiated by itself.
const MailAppController& MailAppURLRouting::app() const { return static_cast<const MailAppController&>(*this); }

bool MailAppURLRouting::applicationOpenURLOptions(tv::TVApplication&, const std::string& string,
                                                  const prim::Ref<prim::Dictionary>&) {
    // Routed here only to turn down a refused string with a logged reason. The route is then
    // dropped and worked out again from the parsed URL further down.
    auto route = MFRouteForURLString(string);
    if (route.kind == MFURLRouteKind::Refused) {
        routingLog().error("Refusing to open URL: %{public}s", route.reason);
        return false;
    }
    return applicationOpenURL(gnd::GndURL::URLWithString(string));
}

bool MailAppURLRouting::applicationOpenURL(const gnd::GndURLRef& url) {
    if (!url) return false;
    // An account's sign-in comes back from the browser under the bundle
    // identifier as scheme; one that continues no sign-in goes on to the
    // router, which knows no such scheme.
    if (gnd::GndEqualsIgnoringASCIICase(url->scheme(), kMFQuillonBundleIdentifier) &&
        mail::PSOAuthAccountRedirectURLController::sharedInstance().handleOAuthRedirectURL(url->absoluteString())) {
        // The path only: the query holds the authorization code.
        routingLog().notice("Handled OAuth Redirect url %{public}s:%{public}s", url->scheme(), url->path());
        return true;
    }
    // An open by this way leaves the sending address to the compose context, and lets a shown
    // message rebuild the navigation stack.
    return applicationOpenURLUseSelectedAccountUpdateMailboxHierarchy(url, false, true);
}

// File URLs and the refreshlost command are not in this list. canOpenURL therefore leaves them to
// the platform's answer, and openURLOptionsCompletionHandler hands them to the platform opener,
// although applicationOpenURL would route them here.
bool MailAppURLRouting::_isInternallyHandledURL(const gnd::GndURL& url) const {
    static const char* const kSchemes[] = {GndURLMailtoScheme,          MFMailURLReplyScheme,
                                           MFMailURLForwardScheme,      MFCorvexMessageURLScheme,
                                           MFMessageScheme,             MFMailRelaytaskPayloadScheme,
                                           MFMailURLShowVIPMessagesScheme, MFMailURLShowVIPSettingsScheme};
    for (const char* scheme : kSchemes)
        if (gnd::GndEqualsIgnoringASCIICase(url.scheme(), scheme)) return true;
    // A search result's URL carries its identifier; the search index that
    // tells is not on this platform, so no other URL is ours.
    return false;
}

bool MailAppURLRouting::canOpenURL(const std::string& string) const {
    auto url = gnd::GndURL::URLWithString(string);
    if (url && _isInternallyHandledURL(*url)) return true;
    // The qualified name calls the platform class's own version; an unqualified call could come
    // back into this method.
    return app().tv::TVApplication::canOpenURL(string);
}

// Opens a URL from within the application. The completion, when given, is called exactly once and
// before this method returns, also for a refused URL or when no platform opener is set.
void MailAppURLRouting::openURLOptionsCompletionHandler(const std::string& string,
                                                        const prim::Ref<prim::Dictionary>&,
                                                        std::function<void(bool)> completion) {
    bool opened = false;
    auto route = MFRouteForURLString(string);
    if (route.kind == MFURLRouteKind::Refused) {
        routingLog().error("Refusing to open URL: %{public}s", route.reason);
    } else {
        // A route other than Refused means that this same string has already parsed, so the result
        // can be dereferenced without a null test.
        auto url = gnd::GndURL::URLWithString(string);
        if (_isInternallyHandledURL(*url)) {
            // Here the flag for the selected account is true, unlike in applicationOpenURL, so a
            // compose sheet starts with the first address of the account that
            // composeAccountIsDefault gives.
            opened = applicationOpenURLUseSelectedAccountUpdateMailboxHierarchy(url, true, true);
        } else if (platformURLOpener_) {
            opened = platformURLOpener_(*url);
        } else {
            routingLog().notice("No application workspace to open a URL of scheme %{public}s", url->scheme());
        }
    }
    if (completion) completion(opened);
}

void MailAppURLRouting::openPossibleStoreURL(const gnd::GndURLRef& url) {
    if (!url) return;
    (void)MFStoreController::openPossibleStoreURL(url->absoluteString());
}

// The meeting point of all opens. The result does not tell whether a screen appeared: a compose
// URL kept for later answers true, and the VIP and file routes answer false in every case.
bool MailAppURLRouting::applicationOpenURLUseSelectedAccountUpdateMailboxHierarchy(const gnd::GndURLRef& url,
                                                                                  bool useSelectedAccount,
                                                                                  bool updateMailboxHierarchy) {
    if (!url) return false;
    auto& self = app();
    // Without room for disk writes no route is taken at all, not even one that only shows
    // something. With no monitor set the test is skipped.
    if (self.freeSpaceMonitor && !self.freeSpaceMonitor->canPerformDiskWritesUsingCachedDiskStatus(true)) return false;
    routingLog().notice("%@, %s", url->absoluteString(), useSelectedAccount ? "YES" : "NO");

    MFURLRoute route = MFRouteForURL(*url);
    switch (route.kind) {
    case MFURLRouteKind::Refused:
        routingLog().error("Refusing to open URL: %{public}s", route.reason);
        return false;
    case MFURLRouteKind::RelaytaskPayload:
        return openRelaytaskPayload_(route);
    case MFURLRouteKind::InvalidMessage:
        routingLog().error("invalidly formed URL %@", url->absoluteString());
        return false;
    case MFURLRouteKind::Message:
        return openMessageURL_(url, route, updateMailboxHierarchy);
    case MFURLRouteKind::Compose:
        composeFromURL_(*url, route, useSelectedAccount);
        return true;
    case MFURLRouteKind::VIPMessages:
        showVIPMessages_(route.vipIdentifier);
        return false;
    case MFURLRouteKind::VIPSettings:
        showVIPSettings_();
        return false;
    case MFURLRouteKind::File:
        _handleFileURL(*url);
        return false;
    case MFURLRouteKind::RefreshLost:
        return refreshLostMessages_();
    case MFURLRouteKind::Unhandled:
        return false;
    }
    return false;
}

// Answers true even when the payload cannot be read: the URL was recognised, and the failure goes
// to the log only.
bool MailAppURLRouting::openRelaytaskPayload_(const MFURLRoute& route) {
    auto payload = MFReadRelaytaskPayload(route.path);
    if (!payload) {
        routingLog().error("#Relay-Task Unable to load activity payload dictionary at URL: %@", route.path);
        return true;
    }
    auto type = payload->getString(MFMailActivityRelaytaskTypeKey).value_or(std::string());
    // Through the delegate, as the system would call it.
    static_cast<tv::TVApplicationDelegate&>(app()).applicationWillContinueUserActivityWithType(app(), type);
    // The continuation waits for the interface the preparation set up.
    std::weak_ptr<MFUserActivityRouter> weakRouter = app().userActivityRouter;
    // The block holds the router weakly and the payload strongly. If the router has gone after the
    // four seconds, or was never set, the continuation is dropped.
    dispatch::Queue::main()->asyncAfter(std::chrono::milliseconds(4000), [weakRouter, payload] {
        if (auto router = weakRouter.lock()) (void)router->relaytaskUserActivityWithPayload(nullptr, payload);
    });
    return true;
}

// Finds the message for the URL and shows it, or keeps the URL for later. At most one URL is kept,
// and a newer one replaces it.
bool MailAppURLRouting::openMessageURL_(const gnd::GndURLRef& url, const MFURLRoute& route,
                                        bool updateMailboxHierarchy) {
    auto& self = app();
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    if (!library) return false;
    mail::MFLibraryMessageRef message;
    const std::string& scheme = url->scheme();
    // For this scheme the search comes before anything is changed. A URL that matches no message
    // answers false and leaves an earlier postponed URL in place; for other schemes the earlier
    // one is forgotten first.
    if (scheme == MFMessageScheme && url->absoluteString().size() > scheme.size()) {
        auto found = library->messagesMatchingCriterionOptions(route.criterion.get(), 7);
        if (found.empty()) return false;
        message = found.front();
    }
    if (self.postponedMessageURL) {
        routingLog().notice("Forgetting postponed message URL %@ because another message URL was opened",
                            self.postponedMessageURL->absoluteString());
        self.postponedMessageURL = nullptr;
        self._hideSimulatedDefaultPNG();
    }
    // Only the URL is kept, not a message found above, so whoever opens it later has to search
    // again. The answer is true because the URL has been accepted.
    if (self.protectedDataAvailability != 0) {
        routingLog().notice("Postponing message URL %@", url->absoluteString());
        self.postponedMessageURL = url;
        self._showSimulatedDefaultPNG();
        return true;
    }
    // Searches only if the scheme test above has not already supplied the message.
    if (!message) {
        auto found = library->messagesMatchingCriterionOptions(route.criterion.get(), 7);
        if (found.empty()) {
            routingLog().error("#Warning Unable to find message with URL %@", url->absoluteString());
            return false;
        }
        message = found.front();
    }
    return openMessageUpdateMailboxHierarchy(message, updateMailboxHierarchy);
}

void MailAppURLRouting::composeFromURL_(const gnd::GndURL& url, const MFURLRoute& route, bool useSelectedAccount) {
    auto& self = app();
    if (self._isDisplayingAccountSetupAfterCheckingAccounts()) {
        // Keeps a counted copy, since only a reference to the URL is at hand. A second compose URL
        // during setup overwrites the first, and useSelectedAccount is not remembered.
        self.savedMailtoURL = gnd::GndURL::URLWithString(url.absoluteString());
        return;
    }
    mail::MFLibraryMessageRef original;
    if (route.replyLibraryID) {
        // The identifier is turned back into a message URL so that the search uses the same
        // criterion as an opened message link. If any step yields nothing, original stays null.
        auto target = mf_URLForMessageLibraryIDExternalID(*route.replyLibraryID, std::nullopt);
        auto criterion = target ? mf_messageCriterion(*target) : nullptr;
        if (criterion) {
            if (auto library = mail::MFMailMessageLibrary::defaultInstance()) {
                auto found = library->messagesMatchingCriterionOptions(criterion.get(), 7);
                if (!found.empty()) original = found.front();
            }
        }
    }
    // The type follows from whether the original was found. A reply URL whose message is gone
    // opens as a new message, still with the fields of its query.
    auto type = route.replyLibraryID ? MFComposeTypeForURLScheme(url.scheme(), original != nullptr)
                                     : compose::MFMailComposeTypeNew;
    auto context = compose::MFMailCompositionContext::initWithURLComposeTypeOriginalMessage(route.composeURL, type,
                                                                                             original);
    context->setShowKeyboardImmediately(true);
    if (useSelectedAccount) {
        // An account without addresses changes nothing, and the context keeps its own choice of
        // sender.
        if (auto account = self.composeAccountIsDefault(nullptr)) {
            auto addresses = account->emailAddresses();
            if (!addresses.empty()) context->setSendingAddress(addresses.front());
        }
    }
    self.resumeComposeWithCompositionContextAnimated(context, useSelectedAccount);
}

// Builds a message list with one source for each displayed account's inbox, all filtered by the
// same criterion. With two such inboxes and a VIP of three addresses there are two sources, each
// matching any of the three.
void MailAppURLRouting::showVIPMessages_(const std::string& vipIdentifier) {
    auto vip = MFVIPSendersLibrary::defaultInstance()->vipWithIdentifier(vipIdentifier);
    if (!vip) {
        routingLog().error("No VIP for the identifier of a VIP messages URL");
        return;
    }
    // Any of the VIP's addresses, in the VIP's order, as sender. The mail
    // engine's sender criterion is its "From" type; an OR compound is its
    // form of "not all criteria must be satisfied".
    std::vector<mail::MFMessageCriterionRef> byAddress;
    for (const auto& address : vip->emailAddresses())
        byAddress.push_back(std::make_shared<mail::MFMessageCriterion>(
            mail::kMFCriterionTypeFrom, mail::kMFCriterionQualifierIsEqualTo, address));
    auto any = mail::MFMessageCriterion::orCompoundCriterionWithCriteria(byAddress);
    auto& self = app();
    auto picker = self.mailboxPickerController;
    if (!picker || !self.accountsProvider) return;
    auto list = MailboxContentViewController::init();
    for (const auto& account : self.accountsProvider->displayedAccounts()) {
        // The false argument asks not to create a missing inbox; an account without one adds no
        // source.
        auto inbox = account ? account->mailboxUidOfTypeCreateIfNeeded(mail::kMFMailboxTypeInbox, false) : nullptr;
        if (!inbox) continue;
        list->mall()->addSource(VIPCriterionSource::initWithSourceCriterion(
            std::make_shared<MailboxSource>(mail::MFMailMessageLibrary::defaultInstance(), inbox), any));
    }
    picker->replaceMailboxContentWithViewControllerDeselectMailboxRowAnimated(list, true, true);
}

void MailAppURLRouting::showVIPSettings_() {
    auto picker = app().mailboxPickerController;
    if (!picker) return;
    // Pops back to the picker first, so that the settings open from it and not from beneath
    // whatever was pushed above it.
    if (auto nav = picker->navigationController()) nav->popToViewControllerAnimated(picker, false);
    picker->showVIPSettingsAnimated(false);
}

// The refresh runs on a global queue, and a true answer means only that it was started. The alert
// tells when it has ended.
bool MailAppURLRouting::refreshLostMessages_() {
    // A developer's command: only on an internal device.
    auto provider = app().suggestionsDataProvider;
    if (!devicetraits::isInternalBuild() || !provider) return false;
    // Held weakly so that a long refresh does not keep the application object alive.
    // shared_from_this requires that the object is already owned by a shared pointer.
    std::weak_ptr<MailAppController> weakApp =
        std::static_pointer_cast<MailAppController>(app().shared_from_this());
    app().globalQueueWork->async(dispatch::Queue::global(), [provider, weakApp] {
        provider->refreshLostMessagesUntilDeferred(nullptr);
        // The scene controller and the alert belong to the main thread, so the block comes back to
        // the main queue before it touches them, and gives up if either object has gone.
        dispatch::Queue::main()->async([weakApp] {
            auto self = weakApp.lock();
            if (!self || !self->sceneController) return;
            auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(
                "Lost message refresh complete", "", tv::TVAlertControllerStyle::Alert);
            alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(MFLocalizedString("OK"),
                                                                            tv::TVAlertActionStyle::Cancel));
            self->sceneController->presentViewControllerAnimatedCompletion(alert, true);
        });
    });
    return true;
}

void MailAppURLRouting::_handleFileURL(const gnd::GndURL& url) {
    std::string path = url.path();
    // Checked before anything changes on screen, so a refused file leaves an open compose window
    // alone.
    if (!MFIsAttachableFilePath(path)) {
        routingLog().error("Refusing to attach a file that is not a regular file of ours");
        return;
    }
    auto context = std::make_shared<compose::MFMailCompositionContext>(compose::MFMailComposeTypeNew);
    context->setShowKeyboardImmediately(true);
    auto& self = app();
    // An active compose window is withdrawn before the new sheet is shown further down.
    if (self.isComposeWindowActive() && self.sceneController) self.sceneController->withdrawActiveViewControllerAnimated(true);
    std::ifstream in(path, std::fstream::binary);
    // The whole file goes into memory on the calling thread; the size limit in
    // MFIsAttachableFilePath is what bounds this.
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the last path component names the attachment, so /a/b/c.pdf is attached as c.pdf and
    // the local folders do not reach the recipient.
    context->addAttachmentDataMimeTypeFileName(std::move(data), "application/octet-stream",
                                               std::filesystem::path(path).filename().string());
    if (auto account = self.composeAccountIsDefault(nullptr)) {
        auto addresses = account->emailAddresses();
        if (!addresses.empty()) context->setSendingAddress(addresses.front());
    }
    self.showComposeWithContextAnimatedInitialTitleCompletionBlock(context, true, std::nullopt, nullptr);
}

bool MailAppURLRouting::openMessageUpdateMailboxHierarchy(const mail::MFLibraryMessageRef& message,
                                                          bool updateMailboxHierarchy) {
    return displayMessageUpdateMailboxHierarchyCompletion(message, updateMailboxHierarchy, nullptr);
}

namespace {

// A draft opens in compose: one in a drafts mailbox of any account, or one in
// the local account's folder of drafts whose card was open, which is an
// ordinary mailbox by type.
bool isDraftsMailbox(const mail::MFMailboxUid& mailbox) {
    if (mail::MFMailboxUid::isDraftsMailboxType(mailbox.type())) return true;
    auto local = mail::LocalAccount::localAccount();
    // The account is compared first, so a mailbox of another account is never matched against the
    // local folder.
    if (!local || mailbox.accountIdentifier() != local->uniqueId()) return false;
    auto transient = local->transientDraftsFolder();
    return transient && transient->isEqual(mailbox);
}

} // namespace

// Shows a message in its mailbox, or in compose if it is a draft. The completion runs, later on
// the main queue, only when this method answers true; after a false answer it is never called.
bool MailAppURLRouting::displayMessageUpdateMailboxHierarchyCompletion(const mail::MFLibraryMessageRef& message,
                                                                       bool updateMailboxHierarchy,
                                                                       std::function<void(bool)> completion) {
    if (!message) return false;
    auto mailbox = message->mailbox();
    auto library = message->library();
    // These tests come before the first change on screen, so a message that cannot be placed
    // leaves the interface as it was.
    if (!mailbox || !library || mailbox->accountIdentifier().empty()) return false;
    auto& self = app();
    auto picker = self.mailboxPickerController;
    self.dismissAnyModalViewControllerOrPopoverAnimated(false);
    if (picker) picker->dismissAndUnfocus();
    // Tested before the picker is required, since a draft goes straight to compose and needs no
    // mailbox list.
    if (isDraftsMailbox(*mailbox)) {
        auto context = compose::MFMailCompositionContext::initWithURLComposeTypeOriginalMessage(
            "", compose::MFMailComposeTypeRestoreDraft, message);
        self.showComposeWithContextAnimatedInitialTitleCompletionBlock(context, false, std::nullopt, nullptr);
        // Queued, not called directly, so that the caller sees this method return before its
        // completion runs, as on the other path.
        if (completion) dispatch::Queue::main()->async([completion] { completion(true); });
        return true;
    }
    if (!picker) return false;
    std::function<void()> select;
    if (!updateMailboxHierarchy) {
        // Without a hierarchy update the navigation stack is not rebuilt here; the picker selects
        // the mailbox and pops to its list.
        select = [picker, mailbox] { picker->selectMailboxItemAndPopToMailboxControllerAnimated(mailbox, nullptr, false, false); };
    } else {
        size_t n = self.selectedAccounts ? self.selectedAccounts->size() : 0;
        bool inbox = mailbox->type() == mail::kMFMailboxTypeInbox;
        // Several selected accounts and an inbox message make the combined inbox a candidate.
        // Whether it is used is settled below.
        bool combined = n > 1 && inbox;
        auto favorites = FavoritesManager::sharedInstance();
        auto collection = favorites->mailboxesCollection();
        auto last = favorites->lastSelectedItem();
        // Zero stands both for a last item of that source type and for no last item at all, and
        // the tests below treat the two alike.
        int64_t smart = last ? last->sourceType() : 0;
        int shown = 0;
        uint64_t flags = message->messageFlags();
        // shown becomes 1 for a VIP's message or 2 for a flagged one, if the matching shared
        // mailbox is on display, with VIP going first. A value other than zero has one effect: the
        // later test for All Inboxes is skipped.
        if (inbox && (flags & (mail::kMFMessageFlagSenderIsVIP | mail::kMFMessageFlagFlagged))) {
            if ((flags & mail::kMFMessageFlagSenderIsVIP) && collection && collection->isShowingSharedMailboxOfType(1))
                shown = 1;
            if (shown == 0 && (flags & mail::kMFMessageFlagFlagged) && collection &&
                collection->isShowingSharedMailboxOfType(2))
                shown = 2;
            // With three accounts and smart at 0, shown returns to 0, so All Inboxes must be on
            // display for the combined inbox to be chosen. With smart at another value shown
            // stays, and the combined inbox is chosen without that test.
            if (n >= 2 && smart == 0) {
                shown = 0;
            } else if (n < 2 && smart == 0 && shown != 0) {
                // With fewer than two selected accounts combined starts as false. If the list is
                // already on the stack with this same mailbox it stays so and the mailbox itself
                // is selected; otherwise the accounts provider decides.
                auto list = picker->mailboxContentViewController();
                bool listInStack = false;
                if (self.masterNavigationController && list)
                    for (const auto& vc : self.masterNavigationController->viewControllers())
                        if (vc == list) listInStack = true;
                auto lastMailbox = last ? last->representingMailbox() : nullptr;
                if (listInStack && lastMailbox && mailbox->URLString() == lastMailbox->URLString())
                    shown = 0;
                else
                    combined = self.accountsProvider && self.accountsProvider->isDisplayingMultipleAccounts();
            }
        }
        if (auto nav = self.masterNavigationController) {
            // The stack is cut down to one root before the queued selection runs. With exactly two
            // visible columns that root is the message list, if there is one; otherwise it is the
            // picker.
            tv::TVViewControllerPtr root = picker;
            if (self.numVisibleColumns && *self.numVisibleColumns == 2 && picker->mailboxContentViewController())
                root = picker->mailboxContentViewController();
            nav->setViewControllersAnimated({root}, false);
            nav->setNavigationBarHiddenAnimated(false, false);
            nav->setToolbarHiddenAnimated(false, false);
        }
        // A collection that is missing or does not show All Inboxes sends the selection to the
        // message's own mailbox.
        if (shown == 0 && combined) combined = collection && collection->isShowingAllInboxes();
        if (combined)
            select = [picker] { picker->selectCombinedInboxWithFavoriteItemAnimated(nullptr, false); };
        else
            select = [picker, mailbox] { picker->selectMailboxItemAnimated(mailbox, nullptr, false); };
    }
    // Selection first, then display, both after the current event.
    dispatch::Queue::main()->async(select);
    // The list is looked up inside the block because the selection queued before it may have put
    // another list in place. Both blocks hold the picker, so it lives until they have run.
    dispatch::Queue::main()->async([picker, message, completion] {
        if (auto list = picker->mailboxContentViewController()) list->displayMessageFromExternalEvent(message);
        if (completion) completion(true);
    });
    return true;
}

} // namespace tessel::quillon
