/*
 * Connects the message model, the message list, the conversation view and the background work to
 * the application object, by filling in the interfaces and hook tables those parts define.
 * registerMailModelServices is the entry point; it hands over adapters and lambdas that look up
 * MailAppController::sharedController() when they are called, not when they are registered. No
 * adapter stores the application object, so an answer that depends on it carries its own fallback,
 * and those fallbacks differ from question to question. The list's hooks forward to the model's
 * adapter wherever both interfaces ask the same thing, and can be installed without the rest.
 */
#include "mail/app/shell/mail_app_model_services.h"

#include <algorithm>
#include <chrono>

#include "mail/app/background/mail_background_hooks.h"
#include "mail/app/background/model_background_work.h"
#include "mail/app/content/mf_message_content_url_protocol.h"
#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/conversation/mf_attachment_showcase.h"
#include "mail/app/conversation/mf_conversation_app_hooks.h"
#include "mail/app/conversation/mf_key_command_registry.h"
#include "mail/app/conversation/mf_participant_header_parts.h"
#include "mail/app/content/mf_message_screenshot_generator.h"
#include "mail/app/list/mail_list_app_hooks.h"
#include "mail/app/list/mail_status_bar.h"
#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/list/mf_message_rule_manager.h"
#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "mail/app/scenes/transfer/mf_transfer_split_view_controller.h"
#include "mail/app/search/conversation_source.h"
#include "mail/app/search/mailbox_content_search_view_controller.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "mail/app/services/exported/mf_message_services.h"
#include "mail/app/services/exported/mfd_agent_services.h"
#include "mail/app/services/watch/mf_bangle_server.h"
#include "mail/app/shell/mail_app_address_scanner_platform.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_app_fetch_gating.h"
#include "mail/app/shell/mail_error_handler.h"
#include "mail/app/shell/mail_navigation_controller.h"
#include "mail/app/shell/mail_persistent_storage.h"
#include "mail/app/shell/mail_split_view_controller.h"
#include "mail/app/background/upkeep/mf_mail_user_profile_provider.h"
#include "mail/app/shell/mf_screen_answers.h"
#include "platform/dispatch/dispatch.h"

namespace tessel::quillon {

namespace {

// The mailbox of the type of each favourite account, in order.
std::vector<mail::MFMailboxUidRef> accountMailboxes(const std::vector<FavoriteItemRef>& items, int type) {
    std::vector<mail::MFMailboxUidRef> out;
    for (const auto& item : items) {
        auto account = item ? item->account() : nullptr;
        // A missing item, or one without an account, adds a null instead of being skipped, so the
        // result has the length and order of items: A, null, B gives A's mailbox, null, B's
        // mailbox. Readers of the list have to expect nulls.
        out.push_back(account ? account->mailboxUidOfType(type) : nullptr);
    }
    return out;
}

// Looks the application object up at each call: tests and the process end
// replace or drop it, and the model must then see none.
class ApplicationServices final : public MailAppServices {
    // Gives null both when there is no application object and when that object has no scene
    // controller, so the callers below test one pointer for the two cases.
    static std::shared_ptr<MFApplicationSceneController> sceneController() {
        auto app = MailAppController::sharedController();
        return app ? app->sceneController : nullptr;
    }

public:
    bool isProtectedDataAvailable() override {
        // Asked of a free function, so the answer does not depend on the application object. Any
        // state other than kMailProtectedDataAvailable counts as unavailable.
        return MailApplicationProtectedDataAvailability() == kMailProtectedDataAvailable;
    }

    void emptyTrashForAccount(const mail::MailAccountRef& account) override {
        // The local pointer shares ownership, so the application object lives until the call
        // returns even if the shared one is replaced meanwhile. The same pattern serves the
        // methods below. With no object the request is dropped, and the void return does not tell
        // the caller.
        if (auto app = MailAppController::sharedController()) app->emptyTrashForAccount(account);
    }

    void displayErrorForAccountMode(const prim::Ref<prim::Error>& error, const mail::MailAccountRef& account,
                                    ErrorDisplayMode mode) override {
        // With no application object the error is not shown and not kept for later.
        if (auto app = MailAppController::sharedController())
            app->displayErrorForAccountMode(error, MailErrorAccount(account), mode);
    }

    // The shared store of the moment: wiping the store replaces it.
    std::shared_ptr<MailFetchBookkeeping> fetchBookkeeping() override { return MailPersistentStorage::sharedStorage(); }

    std::shared_ptr<MFAccountsProvider> accountsProvider() override {
        // Null can mean no application object or one without a provider; callers cannot tell the
        // two apart.
        auto app = MailAppController::sharedController();
        return app ? app->accountsProvider : nullptr;
    }

    bool prefersRightToLeftInterfaceLayout() override {
        auto app = MailAppController::sharedController();
        // Left-to-right is the answer when there is no application object.
        return app && app->prefersRightToLeftInterfaceLayout();
    }

    bool isInExpandedEnvironment() override { return mf_mailSplitViewIsExpanded(); }
    std::shared_ptr<compose::MFMailPopoverManager> popoverManager() override {
        auto app = MailAppController::sharedController();
        return app ? app->popoverManager() : nullptr;
    }
    bool showComposeWithContext(const std::shared_ptr<compose::MFMailCompositionContext>& context,
                                std::function<void()> completion) override {
        // True means the request was handed on, not that the composer is on screen. On false the
        // completion is dropped without being run, so a caller must not count on it for clean-up.
        auto app = MailAppController::sharedController();
        if (!app) return false;
        app->showComposeWithContextAnimatedInitialTitleCompletionBlock(context, true, std::nullopt, std::move(completion));
        return true;
    }
    void updateCurrentContextsSuppressedContexts(const std::set<std::string>& contexts,
                                                 const std::set<std::string>& suppressedContexts) override {
        if (auto app = MailAppController::sharedController())
            app->mf_updateCurrentContextsSuppressedContexts(contexts, suppressedContexts);
    }

    // The scene controller is itself a view controller and goes out as the base type; null when
    // there is none.
    tv::TVViewControllerPtr sceneViewController() override { return sceneController(); }

    void setShowWallpaperBackground(bool show) override {
        if (auto scenes = sceneController()) scenes->setShowWallpaperBackground(show);
    }

    bool presentModalViewControllerAnimated(const tv::TVViewControllerPtr& viewController, bool animated) override {
        // The result tells whether there was a scene controller to ask. It says nothing about
        // whether the presentation has finished or was accepted.
        auto scenes = sceneController();
        if (scenes) scenes->presentModalViewControllerAnimated(viewController, animated);
        return scenes != nullptr;
    }

    bool dismissViewControllerAnimated(const tv::TVViewControllerPtr& viewController, bool animated) override {
        // Same contract as presenting: false means there was no scene controller, not that the
        // view controller was not on screen.
        auto scenes = sceneController();
        if (scenes) scenes->dismissViewControllerAnimated(viewController, animated);
        return scenes != nullptr;
    }

    // The type is erased but ownership is shared, so whoever stores the result keeps the
    // application object alive.
    std::shared_ptr<void> applicationObject() override { return MailAppController::sharedController(); }

    bool composeButtonClicked(const tv::TVBarButtonItemPtr& sender) override {
        // True means the click reached the application object; false lets the caller see that
        // nothing handled it. The long press and pull-to-refresh methods report in the same way.
        auto app = MailAppController::sharedController();
        if (app) app->composeButtonClicked(sender);
        return app != nullptr;
    }

    bool composeButtonLongPressed(const tv::TVBarButtonItemPtr& sender) override {
        auto app = MailAppController::sharedController();
        if (app) app->composeButtonLongPressed(sender);
        return app != nullptr;
    }

    tv::TVBarButtonItemPtr toolbarFixedSpaceItem() override {
        auto app = MailAppController::sharedController();
        return app ? app->toolbarFixedSpaceItem() : nullptr;
    }

    std::optional<tv::TVColor> sidebarTintColor() override {
        auto app = MailAppController::sharedController();
        // No colour is returned instead of a default one, which leaves the choice of a substitute
        // to the caller.
        if (!app) return std::nullopt;
        return app->sidebarTintColor();
    }

    bool pulledToRefresh(const void* sender) override {
        auto app = MailAppController::sharedController();
        // The sender is passed through as an opaque address and is not read here.
        if (app) app->pulledToRefresh(sender);
        return app != nullptr;
    }

    std::vector<mail::MailAccountRef> selectedAccounts() override {
        auto app = MailAppController::sharedController();
        // Copying the pointer keeps this set alive while it is being read, even if the selection
        // is replaced in the meantime. A missing set and an empty one both come out as an empty
        // vector.
        auto selected = app ? app->selectedAccounts : nullptr;
        if (!selected) return {};
        return {selected->begin(), selected->end()};
    }

    bool setSelectedAccounts(const std::vector<mail::MailAccountRef>& accounts) override {
        auto app = MailAppController::sharedController();
        // A fresh set is built from the vector and shared as const, so nobody holding it can
        // change the selection in place. The vector's order is not carried as such;
        // selectedAccounts later returns the accounts in the set's own order.
        if (app) app->setSelectedAccounts(std::make_shared<const MailAccountSet>(accounts.begin(), accounts.end()));
        return app != nullptr;
    }

    // Without the application object nothing refuses the account.
    bool canPerformNetworkOperationOnAccount(const mail::MailAccountRef& account) override {
        auto app = MailAppController::sharedController();
        return !app || app->canPerformNetworkOperationOnAccount(account);
    }

    bool openURL(const std::string& url) override {
        auto app = MailAppController::sharedController();
        if (!app) return false;
        // The routing answers at once whether anything opened the URL.
        bool opened = false;
        // The handler writes to a local by reference, which relies on it running before this call
        // returns. A route that answered later would need shared state here instead. If the
        // handler is not run, the result stays false.
        app->openURLOptionsCompletionHandler(url, nullptr, [&opened](bool ok) { opened = ok; });
        return opened;
    }

    bool isApplicationSuspended() override {
        auto app = MailAppController::sharedController();
        // No application object means not suspended, so background work is not held back on that
        // ground.
        return app && app->isSuspendedForBackgroundWork();
    }

    bool isApplicationForeground() override {
        auto app = MailAppController::sharedController();
        // Unlike isApplicationActive, this says no when there is no application object.
        return app && app->isForeground();
    }

    int linesOfText() override {
        auto app = MailAppController::sharedController();
        return app ? app->linesOfText() : 2;
    }

    bool isApplicationActive() override {
        auto app = MailAppController::sharedController();
        // No application object counts as active, although isApplicationForeground answers false
        // in the same situation. Code that combines the two has to allow for active without
        // foreground.
        return !app || app->applicationState() == tv::TVApplicationState::Active;
    }

    bool launchedToTest() override {
        auto app = MailAppController::sharedController();
        return app && app->launchedToTest;
    }

    bool isRunningTest(const std::string& name) override {
        auto app = MailAppController::sharedController();
        // currentTestName gives an optional, and an empty optional is unequal to any string, so
        // outside a test this is false even when name is an empty string.
        return app && app->currentTestName() == name;
    }
    void startedSubTestForTest(const std::string& subTest, const std::string& test) override {
        if (auto app = MailAppController::sharedController()) app->startedSubTestForTest(subTest, test);
    }
    void finishedSubTestForTest(const std::string& subTest, const std::string& test) override {
        if (auto app = MailAppController::sharedController()) app->finishedSubTestForTest(subTest, test);
    }

    void messageContentLayerFinished() override {
        // Passed on only in a test launch; in an ordinary run the event stops here.
        if (auto app = MailAppController::sharedController(); app && app->launchedToTest)
            app->_messageContentLayerFinished();
    }

    void setUsesBackgroundNetwork(bool uses) override {
        // The flag lives in the application object alone. Set without one it is lost, and an
        // object made later does not learn of it.
        if (auto app = MailAppController::sharedController()) app->usesBackgroundNetwork = uses;
    }

    // The snapshot is taken on the main thread; fetches finish on others.
    void updateSnapshotImageWithReason(const std::string& reason) override {
        // The block outlives this call, so it holds its own copy of the reason. The application
        // object is looked up inside the block, on the main thread: the one present then takes the
        // snapshot, and if it has gone by then nothing happens.
        dispatch::Queue::main()->async([reason] {
            if (auto app = MailAppController::sharedController()) app->updateDefaultImageWithReason(reason);
        });
    }

    // The status bar is the list's, made on first use.
    void showMonitorStatusForMailbox(const std::shared_ptr<mail::MFActivityMonitor>& monitor, const std::string& status,
                                     const std::shared_ptr<mail::MFMailboxUid>& mailbox) override {
        if (auto bar = MailStatusBar::sharedStatusBar()) bar->setMonitorStatusForMailbox(monitor, status, mailbox);
    }

    // The address book keeps only the addresses of the user's card.
    std::optional<MailUserContact> userContact() override {
        auto profile = MFMailUserProfileProvider::defaultProfile();
        if (!profile) return std::nullopt;
        // Only the key named here is requested, so reading another property of the card means
        // adding its key to this list. No profile or no card gives no contact at all, while a card
        // without addresses still gives a contact, with an empty address list.
        auto card = profile->contactWithKeysToFetch({CNContactEmailAddressesKey});
        if (!card) return std::nullopt;
        return MailUserContact{std::string(), card->emailAddresses};
    }
};

// The message list's questions, answered by the application object of the
// moment as the list asked it itself (the model's answers where they are the
// same); the metadata store answers without one.
class ListAppHooks final : public MailListAppHooks {
    // An instance of its own, not the one registered with MailAppServices, so the hooks also work
    // when they are installed alone. ApplicationServices has no data members, so the two instances
    // cannot drift apart.
    ApplicationServices services_;

public:
    bool launchedToTest() override { return services_.launchedToTest(); }
    std::optional<std::string> currentTestName() override {
        auto app = MailAppController::sharedController();
        return app ? app->currentTestName() : std::nullopt;
    }
    double animationDragCoefficient() override {
        auto app = MailAppController::sharedController();
        // 1.0 is the neutral value for a factor: without an application object nothing is slowed
        // down or sped up.
        return app ? app->animationDragCoefficient : 1.0;
    }
    bool finishedLaunching() override {
        auto app = MailAppController::sharedController();
        // With no application object there is no launch to wait for, so it counts as finished.
        // Answering false would hold back a list that waits for this.
        return !app || app->finishedLaunching;
    }
    bool isForeground() override { return services_.isApplicationForeground(); }
    bool isProtectedDataAvailable() override { return services_.isProtectedDataAvailable(); }
    int64_t linesOfText() override { return services_.linesOfText(); }
    std::optional<tv::TVColor> sidebarTintColor() override { return services_.sidebarTintColor(); }
    std::vector<mail::MailAccountRef> selectedAccounts() override { return services_.selectedAccounts(); }
    tv::TVNavigationControllerPtr detailNavigationController() override {
        auto app = MailAppController::sharedController();
        return app ? app->detailNavigationController : nullptr;
    }
    tv::TVViewControllerPtr pickerTopMailboxContentViewController() override {
        auto app = MailAppController::sharedController();
        return app ? app->pickerTopMailboxContentViewController() : nullptr;
    }
    void showComposeWithContext(const std::shared_ptr<compose::MFMailCompositionContext>& context) override {
        // The forwarded call's result is ignored and there is no completion, so without an
        // application object the request ends here unnoticed.
        services_.showComposeWithContext(context, nullptr);
    }
    void composeButtonClicked(const tv::TVBarButtonItemPtr& sender) override { services_.composeButtonClicked(sender); }
    prim::Ref<prim::Date> fetchDateForSource(const std::string& sourceIdentifier) override {
        // The store comes from MailPersistentStorage and not from the application object, which is
        // why dates are available without one. No store gives a null date, the answer a caller
        // must also expect for a missing one.
        auto store = services_.fetchBookkeeping();
        return store ? store->fetchDateForSource(sourceIdentifier) : nullptr;
    }
};

// Translates the model's colour roles into the application's colours. The colour is asked for at
// each call and not cached, so a change in what TVColorQuillon returns shows at the next request.
class Palette final : public MailModelPalette {
public:
    tv::TVColor color(MailModelColor role) const override {
        switch (role) {
        case MailModelColor::Interactive:
            return TVColorQuillon::mailInteractiveColor();
        case MailModelColor::Flagged:
            return TVColorQuillon::mailFlaggedColor();
        case MailModelColor::TransparentLightGray:
            return TVColorQuillon::mailTransparentLightGrayColor();
        case MailModelColor::DarkGray:
            return TVColorQuillon::mailDarkGrayColor();
        }
        // Reached only for a value outside the four roles above. The switch has no default case,
        // so a compiler can warn when a role is added without a colour; until then such a role is
        // drawn in the interactive colour.
        return TVColorQuillon::mailInteractiveColor();
    }
};

// Builds the table without touching the delivery queue, the watch server or the favourites. Each
// lambda captures nothing and fetches its shared object when it runs, so the hooks can be
// installed before those services are started.
MailBackgroundHooks backgroundHooks() {
    MailBackgroundHooks h;
    h.numberOfPendingMessages = [] { return MFDeliveryQueue::sharedDeliveryQueue()->numberOfPendingMessages(); };
    h.deliveryQueueIsBusy = [] { return MFDeliveryQueue::sharedDeliveryQueue()->isBusy(); };
    h.processDeliveryQueueAndPlaySoundOnSuccessForceAll = [](bool sound, bool all) {
        MFDeliveryQueue::sharedDeliveryQueue()->processQueueAndPlaySoundOnSuccessForceAll(sound, all);
    };
    h.copyDeliveryQueueDiagnosticInformation = [] {
        return MFDeliveryQueue::sharedDeliveryQueue()->copyDiagnosticInformation();
    };
    // None while the watch server has not started (or there is no watch).
    h.bangleBulletinFlags = [](const MFBulletinRequestFields& record) -> prim::Ref<prim::Dictionary> {
        auto server = MFBangleServer::sharedInstance();
        if (!server) return nullptr;
        // The server takes the date as seconds in a double, counted from the epoch of
        // dateReceived's own clock, with fractions kept: 1,500 ms after the epoch becomes 1.5.
        // There is no shift to another reference date.
        const double received = std::chrono::duration<double>(record.dateReceived.time_since_epoch()).count();
        return server->bangleBulletinFlagsForMessageFromAccountMailboxURLStringStatusDateReceived(
            record.account, record.mailboxURLString, record.messageStatus, received);
    };
    h.favoriteMailboxesForAccount = [](const mail::MailAccountRef& account) {
        auto favorites = FavoritesManager::sharedInstance();
        // No favourites manager reads the same as an account without favourite mailboxes: an empty
        // list.
        return favorites ? favorites->favoriteMailboxesForAccount(account) : std::vector<mail::MFMailboxUidRef>{};
    };
    h.hasVisibleFavoriteMailboxes = [] {
        auto favorites = FavoritesManager::sharedInstance();
        return favorites && favorites->hasVisibleFavoriteMailboxes();
    };
    h.favoriteMailboxRanking = [] {
        MailBackgroundHooks::FavoriteMailboxRanking ranking;
        auto favorites = FavoritesManager::sharedInstance();
        // Without a favourites manager all three lists of the ranking stay empty.
        if (!favorites) return ranking;
        // The list follows the order of the visible items, and a missing item leaves a null in its
        // place, so positions still match those of the items.
        for (const auto& item : favorites->visibleItemsOfType(ItemTypeMailbox))
            ranking.favoriteMailboxes.push_back(item ? item->representingMailbox() : nullptr);
        // Kept in a local because it is used twice: for the sent mailboxes, and below to work out
        // which accounts are hidden. One snapshot for both keeps an account from being counted on
        // both sides.
        const auto visible = favorites->visibleItemsOfType(ItemTypeAccount);
        ranking.visibleAccountsSentMailboxes = accountMailboxes(visible, mail::kMFMailboxTypeSent);
        // Hidden accounts are all account items minus the visible ones, in their original order.
        // With items A, B, C and A, C visible, hidden is B: the ranking then gets the sent
        // mailboxes of A and C and the inbox of B.
        std::vector<FavoriteItemRef> hidden;
        for (const auto& item : favorites->itemsOfType(ItemTypeAccount))
            if (std::find(visible.begin(), visible.end(), item) == visible.end()) hidden.push_back(item);
        ranking.hiddenAccountsInboxes = accountMailboxes(hidden, mail::kMFMailboxTypeInbox);
        return ranking;
    };
    return h;
}

} // namespace

// The hooks carry no state of their own, so making a new instance on a repeated call loses
// nothing.
void installMailListAppHooks() { MailListAppHooks::install(std::make_shared<ListAppHooks>()); }

void installConversationApplicationHooks() {
    MFConversationApplicationHooks hooks;
    // The declared return type turns the application's split view into the platform's base type.
    // The conversation area thus need not know MailSplitViewController, and focusInSplitView below
    // casts back.
    hooks.applicationSplitView = []() -> std::shared_ptr<tv::TVSplitViewController> {
        auto app = MailAppController::sharedController();
        return app ? app->mailSplitViewController : nullptr;
    };
    hooks.displayModeButtonItem = []() -> tv::TVBarButtonItemPtr {
        auto app = MailAppController::sharedController();
        return app ? app->svcDisplayModeButtonItem() : nullptr;
    };
    hooks.focusInSplitView = [](const tv::TVViewControllerPtr& splitView, const tv::TVViewControllerPtr& focused) {
        // Only a MailSplitViewController has a focused view controller to set. The cast yields
        // null for another kind of split view, or for a null one, and the request is then ignored.
        if (auto split = std::dynamic_pointer_cast<MailSplitViewController>(splitView))
            split->setFocusedViewController(focused);
    };
    // Context and title are taken by value so that they can be moved on. There is no completion,
    // and no result to show that the composer was not opened for want of an application object.
    hooks.showCompose = [](std::shared_ptr<compose::MFMailCompositionContext> context, bool animated,
                           std::optional<std::string> initialTitle) {
        if (auto app = MailAppController::sharedController())
            app->showComposeWithContextAnimatedInitialTitleCompletionBlock(std::move(context), animated,
                                                                           std::move(initialTitle), nullptr);
    };
    // A plain function, not a lambda over the application object, so it is called directly with no
    // lookup or fallback added here.
    hooks.accountCanPerformNetworkOperations = &MFAccountCanPerformNetworkOperations;
    // The table is moved away here, so a hook has to be set above this line to be installed.
    MFConversationApplicationHooks::install(std::move(hooks));
}

// Registers process-wide hooks, most of them so that lower areas can reach code they do not
// include themselves. The sources given as lambdas here look up the application object when asked,
// so they can be set before sharedController() has anything to return. Until this has run, those
// areas have no link to the shell.
void registerMailModelServices() {
    MailAppServices::setShared(std::make_shared<ApplicationServices>());
    // The message list asks the application object through these.
    installMailListAppHooks();
    MailModelPalette::setShared(std::make_shared<Palette>());
    // The model's fetches now and its reports of failed fetches.
    installModelBackgroundWork();
    // Postal addresses in new mail's summaries become recents for maps.
    installMessageAddressScannerPlatform();
    // New messages of muted conversations get the user's mute action.
    MFMessageRuleManager::installForMailboxSources();
    // The user-event agent's push reset restarts the accounts' listening.
    MFDUserEventAgent::setPushStateReset(&MailAppAccountState::resetPushStateWithCompletion);
    // Background work reaches the delivery queue and the watch through these.
    MailBackgroundHooks::install(backgroundHooks());
    // A conversation lists its messages through the search area's source.
    ConversationSource::installForConversationView();
    // The snapshot service and the watch's content parser draw and read
    // messages through the content area.
    MFMessageScreenshotGenerator::installForSnapshots();
    MFMessageContentURLProtocol::installForWatchContent();
    // A message's participant header takes its atoms, picture and status
    // icons from the conversation area.
    MFInstallParticipantHeaderPartsForMessageViews();
    // A message's tapped attachment is shown by the conversation area's showcase.
    MFAttachmentShowcase::installForMessageViews();
    // The list and the conversation view move messages through the scenes'
    // transfer stack and move screen.
    MFTransferSplitViewController::installForTransferScreens();
    // The transfer screen takes its columns from the application's split view.
    MFTransferSplitViewController::setApplicationSplitViewSource([] {
        // All three fields are read from one local split view, so the columns belong to the split
        // view returned with them. Without one the result is a default-built struct, which the
        // transfer screen has to accept.
        auto app = MailAppController::sharedController();
        auto split = app ? app->mailSplitViewController : nullptr;
        if (!split) return MFTransferSplitViewController::ApplicationSplitView{};
        return MFTransferSplitViewController::ApplicationSplitView{split, split->multiColumnController(),
                                                                   split->messageDetailNavController()};
    });
    // A message list searches through the search area's results list.
    MailboxContentSearchViewController::installForMessageLists();
    // The conversation view's bars, focus, drafts and network answer.
    installConversationApplicationHooks();
    // The screens register their key commands with the application object's registry.
    MFKeyCommandRegistry::setApplicationRegistrySource([]() -> std::shared_ptr<MFKeyCommandRegistry> {
        auto app = MailAppController::sharedController();
        // Null when there is no application object; the registry stays owned by that object and is
        // only shared here.
        return app ? app->keyCommandRegistry : nullptr;
    });
    // The focused-message service offers what the active conversation view
    // offers for hand-off.
    MFDFocusedMessages::setHandoffMessageSource([]() -> mail::MFMailMessageRef {
        // Any of three things may be missing: the application object, an active conversation, or
        // its coordinator. Each leads to a null message, meaning that nothing is offered. The
        // lookup is repeated per request, so the answer follows the conversation active at that
        // moment.
        auto app = MailAppController::sharedController();
        auto conversation = app ? app->activeConversationViewController() : nullptr;
        if (!conversation || !conversation->relaytaskCoordinator()) return nullptr;
        return conversation->relaytaskCoordinator()->relaytaskMessage();
    });
}

} // namespace tessel::quillon
