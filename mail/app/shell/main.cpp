// Quillon, the mail application: the process entry.
//
//   Quillon [--dump-screen <path-without-extension>] [--dump-cards <file>]
//           [--dump-sent <path-without-extension>] [--push-ready <file>]
//           [--launch-safe]
//   Quillon --run-test <name> [--test-option <key>=<value>]...
//   Quillon --help
//
// With --launch-safe (how the platform starts an application whose last
// launches crashed) the message library is set aside and starts empty, and
// an autosaved draft is discarded rather than reopened.
//
// With --run-test, the application is launched to test, and once launch has
// finished the named performance test runs
// as the platform's test runner would start it (with the options given);
// each testing call it makes goes to standard output as one line ("started
// <test>", "sub started <sub-test>", "sub finished <sub-test>", "finished
// <test>", "failed <test>: <reason>"). The process ends with status 0 when
// the test finished and 1 when it failed, was not the application's, or did
// not end within two minutes.
//
// With --dump-screen, once launch has finished and the main run loop has
// nothing left to do, the window's text dump goes to <path>.txt, its SVG
// to <path>.svg and its picture to <path>.png; then the mailbox picker as a
// person sees it on launch goes to "mailboxes" and the first account's
// mailbox list, reached through the account list, to "mailbox-list" beside
// it (each .txt, .svg and .png), and
// the process ends with status 0. Before those, the first screen's message
// list goes to <path>-edit in edit mode with its first two rows picked and
// to <path>-swiped with its first row swiped open, then the inbox list's
// search to "search-suggestions" ("da", then "dana" typed) and
// "search-results" (Dana Partner picked and searched). Last, the conversation of
// the "Projects" folder, picked from that folder's list, goes to
// "conversation" once its open messages show their bodies; the Archive's
// message, read the same way, goes to "message-attachment" once its
// body's picture and its attached PDF show, a long press on the PDF to
// "attachment-menu", and Move on it in the Archive's list to
// "move-picker" (cancelled); and then the compose cards to "cards" (one in front, one on the shelf) and
// "cards-overview" (both in the overview); the card set is saved before the process ends. With
// --dump-cards <file>, the card set a launch restored is written to the
// file (see dumpCards). With --dump-sent <path>, a message is composed and
// sent from the inbox's list and the inbox drawn once it has arrived (see
// dumpSent). A picture run that fails says why on standard error
// as well as in the log, and ends with status 1; an unknown argument is
// refused (status 2). A second Quillon started on a root where one runs
// ends at once with status 1 and says why on standard error.
#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/content/mf_message_content_view_attachments.h"
#include "mail/app/conversation/mf_expanded_message_cell.h"
#include "mail/app/mailboxes/account_list_controller.h"
#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/model/message_body_loader.h"
#include "mail/app/mailboxes/mailbox_picker_controller.h"
#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/mailboxes/mailbox_table_cell.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/mf_atom_search_bar.h"
#include "mail/app/list/mf_search_controller.h"
#include "mail/app/shell/mail_navigation_controller.h"
#include "mail/app/shell/compose_navigation_controller.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_persistent_storage.h"
#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "mail/app/scenes/transfer/transfer_navigation_controller.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/search/mailbox_content_search_view_controller.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "mail/app/search/mf_search_suggestions_table_view_model.h"
#include "mail/app/search/mf_search_suggestions_view_controller.h"
#include "mail/app/search/suggestions/mf_search_seekwell_suggestion.h"

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/webkit/webkit.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/homedeck/hds_home_screen_wallpaper.h"
#include "platform/lockvault/lockvault.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/support/mf_data.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_view_animation.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_view.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

namespace {

using tessel::quillon::MailAppController;

// The message --dump-sent composes and sends.
constexpr const char* kSentTo = "tester@example.com";
constexpr const char* kSentSubject = "Minutes of Monday's meeting";

const tessel::log::Logger& mailLog() {
    static const tessel::log::Logger logger("com.corvex.mail", "MailAppController");
    return logger;
}

// Why a picture run (or the push watch) failed: in the log, and on
// standard error for whoever started the run, who sees only the status.
void reportFailure(const std::string& why) {
    mailLog().error("%{public}s", why);
    std::fprintf(stderr, "Quillon: %s\n", why.c_str());
}

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::fstream::binary | std::fstream::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

// Writes the three pictures of the window as it stands; false when any
// could not be written.
bool writePictures(tessel::tv::TVWindow& window, const std::string& base) {
    // The screen as it comes to rest: what moves is drawn where it ends.
    tessel::tv::TVRenderLoop::shared().waitForAnimationsToEnd();
    window.layoutPass();
    window.layoutIfNeeded();
    bool ok = writeText(base + ".txt", tessel::tv::TVViewTreeDump(window));
    ok = writeText(base + ".svg", tessel::tv::TVViewTreeSVG(window)) && ok;
    const std::string png = tessel::tv::TVViewTreePNG(window);
    ok = !png.empty() && writeText(base + ".png", png) && ok;
    if (!ok) reportFailure("--dump-screen: could not write " + base + ".txt / .svg / .png");
    return ok;
}

void collectMailboxRows(const tessel::tv::TVView& view, std::vector<tessel::quillon::MailboxTableCell*>& out) {
    for (const auto& sub : view.subviews()) {
        if (auto* row = dynamic_cast<tessel::quillon::MailboxTableCell*>(sub.get())) out.push_back(row);
        collectMailboxRows(*sub, out);
    }
}

// Rows count their unread messages off the main thread: the picture waits
// (a little) for the counts of the rows on screen.
void waitForUnreadCounts(tessel::tv::TVWindow& window) {
    window.layoutPass();
    window.layoutIfNeeded();
    std::vector<tessel::quillon::MailboxTableCell*> rows;
    collectMailboxRows(window, rows);
    tessel::runloop::RunLoop::main().runUntil(
        [&] {
            return std::all_of(rows.begin(), rows.end(), [](const auto* row) {
                return !row->hasLiveUnreadCount() || row->hasShownUnreadCount();
            });
        },
        std::chrono::seconds(5));
}

// The first screen's message list in edit mode with two rows picked, then
// with its first row swiped open; each state is left again afterwards.
bool writeListStates(MailAppController& app, tessel::tv::TVWindow& window, const std::string& base) {
    using tessel::tv::TVIndexPath;
    auto nav = app.masterNavigationController;
    auto list = nav ? std::dynamic_pointer_cast<tessel::quillon::MailboxContentViewController>(nav->topViewController()) : nullptr;
    if (!list || !list->isViewLoaded()) return true;
    auto table = list->tableView();
    const int64_t rows = table->numberOfRowsInSection(0);
    bool ok = true;
    if (rows >= 2) {
        list->editButtonClicked();
        for (int64_t r = 0; r < 2; ++r) {
            auto row = TVIndexPath::indexPathForRowInSection(r, 0);
            table->selectRowAtIndexPathAnimatedScrollPosition(row, false, tessel::tv::TVTableViewScrollPosition::None);
            list->tableViewDidSelectRowAtIndexPath(*table, row);
        }
        ok = writePictures(window, base + "-edit") && ok;
        list->cancelEditModeAnimated(false);
    }
    auto swipable = std::dynamic_pointer_cast<tessel::quillon::MFSwipableTableView>(table);
    if (swipable && rows >= 1) {
        swipable->setSwipedIndexPathAnimatedCompletion(TVIndexPath::indexPathForRowInSection(0, 0), false, nullptr);
        ok = writePictures(window, base + "-swiped") && ok;
        swipable->resetSwipedIndexPathAnimatedWithCompletion(false, nullptr);
    }
    return ok;
}

// Result rows load their summaries from the message bodies off the main
// thread: the picture waits for the summary of every row on screen.
bool waitForSummaries(tessel::tv::TVWindow& window, tessel::tv::TVTableView& table, std::chrono::seconds limit) {
    return tessel::runloop::RunLoop::main().runUntil(
        [&] {
            window.layoutIfNeeded();
            for (const auto& cell : table.visibleCells()) {
                auto row = std::dynamic_pointer_cast<tessel::quillon::MailboxContentViewCell>(cell);
                if (row && !row->summary()) return false;
            }
            return true;
        },
        limit);
}

// The person suggested under `title`, among the suggestions on screen.
tessel::quillon::MFSearchSuggestionRef suggestedPerson(tessel::quillon::MailboxContentSearchViewController& search,
                                                      const std::string& title) {
    auto suggestions = search.suggestionsList();
    auto model = suggestions ? suggestions->tableViewModel() : nullptr;
    tessel::quillon::MFSearchSuggestionRef found;
    if (!model) return found;
    model->enumerateSections([&](int64_t, const auto&, const auto& section, bool& stop) {
        for (const auto& suggestion : section) {
            auto person = std::dynamic_pointer_cast<tessel::quillon::MFSearchSeekwellSuggestion>(suggestion);
            if (person && person->title() == title) {
                found = suggestion;
                stop = true;
                return;
            }
        }
    });
    return found;
}

// The inbox list's search as a person uses it: "da", then "dana" typed,
// the suggestions drawn, Dana Partner picked, Search pressed and the
// results drawn; the search is dismissed again afterwards.
bool writeSearch(MailAppController& app, tessel::tv::TVWindow& window, const std::string& prefix) {
    using namespace std::chrono_literals;
    auto nav = app.masterNavigationController;
    auto list = nav ? std::dynamic_pointer_cast<tessel::quillon::MailboxContentViewController>(nav->topViewController()) : nullptr;
    if (!list || !list->isViewLoaded() || !list->searchController() || !list->atomSearchBar()) return true;
    auto& loop = tessel::runloop::RunLoop::main();
    auto laidOut = [&](const std::function<bool()>& condition, std::chrono::seconds limit) {
        return loop.runUntil(
            [&] {
                window.layoutIfNeeded();
                return condition();
            },
            limit);
    };
    list->searchController()->setActive(true);
    auto search = std::dynamic_pointer_cast<tessel::quillon::MailboxContentSearchViewController>(
        list->searchController()->searchResultsController());
    if (!search || !laidOut([&] { return list->presentedViewController() == list->searchController(); }, 10s)) {
        reportFailure("--dump-screen: the search did not open");
        return false;
    }
    auto bar = list->atomSearchBar();
    for (const char* typed : {"da", "dana"}) {
        bar->atomTextView()->setEditingString(typed);
        search->searchBarTextDidChange(*bar);
    }
    const std::string dana = "Dana Partner";
    laidOut([&] { return !search->isGeneratingSuggestions() && suggestedPerson(*search, dana); }, 20s);
    bool ok = writePictures(window, prefix + "search-suggestions");
    auto person = suggestedPerson(*search, dana);
    if (!person) {
        reportFailure("--dump-screen: " + dana + " is not among the suggestions");
        list->dismissSearchResultsAnimated(false);
        return false;
    }
    search->selectSuggestion(person);
    search->searchButtonTappedForAtomSearchBar();
    if (!laidOut([&] { return !search->hasBeginSearchTimer() && search->mall()->messageCount() >= 1; }, 20s)) {
        reportFailure("--dump-screen: the search found nothing");
        ok = false;
    }
    if (!waitForSummaries(window, *search->tableView(), 20s)) mailLog().error("--dump-screen: result summaries did not load");
    ok = writePictures(window, prefix + "search-results") && ok;
    list->dismissSearchResultsAnimated(false);
    laidOut([&] { return !list->presentedViewController(); }, 10s);
    return ok;
}

// True when every open message of the conversation on screen shows its body.
bool openMessagesShowTheirBodies(tessel::quillon::MFConversationViewController& conversation) {
    if (!conversation.mall()->isLoaded() || conversation.mall()->messageCount() == 0) return false;
    auto cells = conversation.collectionView()->visibleCells();
    if (cells.empty()) return false;
    for (const auto& cell : cells) {
        auto open = std::dynamic_pointer_cast<tessel::quillon::MFExpandedMessageCell>(cell);
        if (!open) continue;
        auto controller = open->messageViewController();
        if (!controller || !controller->messageContentView()->hasVisibleContent()) return false;
    }
    return true;
}

// A folder's conversation as a person reaches it: the folder's list pushed,
// its first row picked. The messages are drawn as they open: an unread one
// is not yet marked read. The list once its conversation shows every open
// message's body; none (said why) when the folder shows no conversation or
// it did not open.
std::shared_ptr<tessel::quillon::MailboxContentViewController> openFirstConversation(
    tessel::tv::TVWindow& window, tessel::tv::TVNavigationController& nav, const tessel::mail::MailAccountRef& account,
    const tessel::mail::MFMailboxUidRef& folder) {
    using tessel::tv::TVIndexPath;
    auto list = tessel::quillon::MailboxContentViewController::init();
    list->setMailboxes({folder});
    nav.pushViewControllerAnimated(list, false);
    auto& loop = tessel::runloop::RunLoop::main();
    const auto limit = std::chrono::seconds(20);
    auto laidOut = [&](const std::function<bool()>& condition) {
        return loop.runUntil(
            [&] {
                window.layoutIfNeeded();
                return condition();
            },
            limit);
    };
    if (!laidOut([&] { return list->tableView()->numberOfRowsInSection(0) >= 1; })) {
        reportFailure("--dump-screen: the " + folder->path() + " folder shows no conversation");
        return nullptr;
    }
    auto conversation = list->conversationViewController();
    const auto first = TVIndexPath::indexPathForRowInSection(0, 0);
    list->tableView()->selectRowAtIndexPathAnimatedScrollPosition(first, false, tessel::tv::TVTableViewScrollPosition::None);
    list->tableViewDidSelectRowAtIndexPath(*list->tableView(), first);
    // Picking a message starts the conversation afresh; its messages stay
    // as they are while they are drawn.
    auto all = tessel::mail::MFMessageCriterion::criterionForMailbox(*folder);
    std::vector<tessel::mail::MFMailMessageRef> shown;
    for (const auto& m : account->library()->messagesMatchingCriterion(all.get(), tessel::mail::MFSortOrder::DateReceivedAscending))
        shown.push_back(m);
    conversation->disableAutomaticMarkAsReadForMessages(shown);
    if (!laidOut([&] {
            // On a phone the conversation is pushed in the detail column's
            // navigation controller, itself pushed above the list.
            auto shownIn = conversation->navigationController();
            return conversation->viewIsVisible() && !nav.isInTransition() && shownIn && !shownIn->isInTransition() &&
                   openMessagesShowTheirBodies(*conversation);
        })) {
        reportFailure("--dump-screen: the conversation of " + folder->path() + " did not open");
        return nullptr;
    }
    return list;
}

// The conversation of the account's "Projects" folder.
bool writeConversation(tessel::tv::TVWindow& window, tessel::tv::TVNavigationController& nav,
                       const tessel::mail::MailAccountRef& account, const std::string& base) {
    auto folder = account->mailboxUidForPath("Projects");
    if (!folder) return true;
    return openFirstConversation(window, nav, account, folder) && writePictures(window, base);
}

// Runs the main loop until `condition` holds after a layout of the window,
// at most `limit`; whether it came to hold.
bool runUntilLaidOut(tessel::tv::TVWindow& window, const std::function<bool()>& condition, std::chrono::seconds limit) {
    return tessel::runloop::RunLoop::main().runUntil(
        [&] {
            window.layoutPass();
            window.layoutIfNeeded();
            return condition();
        },
        limit);
}

// ---- The attached PDF, its menu and the move ------------------------------------------------

// What a script of the page answers, as JSON; none when it failed or did
// not answer in `limit`.
std::optional<std::string> evaluateInPage(const tessel::webkit::WebViewRef& web, const std::string& script,
                                          std::chrono::seconds limit) {
    if (!web) return std::nullopt;
    auto answer = std::make_shared<std::optional<std::optional<std::string>>>();
    web->evaluateJavaScript(script, [answer](std::optional<std::string> json, std::string) { *answer = std::move(json); });
    tessel::runloop::RunLoop::main().runUntil([&] { return answer->has_value(); }, limit);
    return answer->has_value() ? **answer : std::nullopt;
}

// The first controller of the window's tree (children and what each
// presents) that `wanted` picks.
tessel::tv::TVViewControllerPtr findController(const tessel::tv::TVViewControllerPtr& from,
                                               const std::function<bool(const tessel::tv::TVViewControllerPtr&)>& wanted) {
    if (!from) return nullptr;
    if (wanted(from)) return from;
    for (const auto& child : from->childViewControllers())
        if (auto found = findController(child, wanted)) return found;
    return findController(from->presentedViewController(), wanted);
}

// Waits until the window draws the same picture a quarter of a second
// apart, at most `limit`: what moves on it (the pushed-back browser behind
// a sheet) has come to rest.
void waitForStillPicture(tessel::tv::TVWindow& window, std::chrono::seconds limit) {
    std::string last;
    auto lastAt = std::chrono::steady_clock::now();
    runUntilLaidOut(
        window,
        [&] {
            const auto now = std::chrono::steady_clock::now();
            if (!last.empty() && now - lastAt < std::chrono::milliseconds(250)) return false;
            std::string picture = tessel::tv::TVViewTreePNG(window);
            const bool still = !last.empty() && picture == last;
            last = std::move(picture);
            lastAt = now;
            return still;
        },
        limit);
}

// The open message of the conversation on screen that has an attachment
// other than a picture of its body, with that attachment.
struct ShownAttachment {
    tessel::quillon::MFMessageViewControllerRef controller;
    std::shared_ptr<tessel::quillon::MFMessageContentViewAttachments> attachments;
    tessel::mail::MFAttachmentRef attachment;
};
std::optional<ShownAttachment> attachedDocument(tessel::quillon::MFConversationViewController& conversation) {
    for (const auto& cell : conversation.collectionView()->visibleCells()) {
        auto open = std::dynamic_pointer_cast<tessel::quillon::MFExpandedMessageCell>(cell);
        auto controller = open ? open->messageViewController() : nullptr;
        if (!controller) continue;
        auto attachments = std::dynamic_pointer_cast<tessel::quillon::MFMessageContentViewAttachments>(
            controller->messageContentView()->hooks().attachments);
        if (!attachments) continue;
        for (const auto& a : attachments->attachments())
            if (!a->conformsToType("public.image")) return ShownAttachment{controller, attachments, a};
    }
    return std::nullopt;
}

// The Archive's message as a person reads it ("message-attachment"): its
// HTML body drawn by the web engine with the picture it names by content
// ID, and below it the attached PDF's element with its name and size. A
// long press on that element opens the attachment's menu
// ("attachment-menu"). Back in the Archive's list, the message picked in
// edit mode and Move pressed bring the picker of the move's destination
// over the account's mailboxes, the Archive (where the message is)
// disabled ("move-picker"); it is cancelled, so nothing moves.
bool writeAttachmentAndMoveScreens(tessel::tv::TVWindow& window, tessel::tv::TVNavigationController& nav,
                                   const tessel::mail::MailAccountRef& account, const std::string& prefix) {
    using namespace std::chrono_literals;
    auto folder = account->mailboxUidForPath("Archive");
    if (!folder) return true;
    auto list = openFirstConversation(window, nav, account, folder);
    if (!list) return false;
    auto conversation = list->conversationViewController();
    auto shown = attachedDocument(*conversation);
    if (!shown) {
        reportFailure("--dump-screen: the Archive's message shows no attached document");
        return false;
    }
    auto view = shown->controller->messageContentView();
    std::string id;
    for (char c : shown->attachment->contentID()) {
        if (c == '\\' || c == '"') id += '\\';
        id += c;
    }
    const std::string element = "document.getElementById(\"" + id + "\")";
    // The element takes the attachment's state once the page knows it, and
    // the body's picture is drawn once its bytes have come.
    const std::string ready = "(function(){var e=" + element + ";if(!e||e.getAttribute('_mf_state')!=='1')return false;"
                              "var i=document.images;for(var n=0;n<i.length;n++)if(!i[n].complete||!i[n].naturalWidth)"
                              "return false;return i.length>0;})()";
    if (!runUntilLaidOut(window, [&] { return evaluateInPage(view->webView(), ready, 5s) == "true"; }, 30s)) {
        reportFailure("--dump-screen: the Archive's message did not show its picture and its attachment");
        return false;
    }
    bool ok = writePictures(window, prefix + "message-attachment");

    // A long press on the element: the page's rectangle of it, under the
    // message's header.
    const auto rectJSON = evaluateInPage(
        view->webView(), "(function(){var r=" + element + ".getBoundingClientRect();return [r.x,r.y,r.width,r.height];})()", 5s);
    double x = 0, y = 0, w = 0, h = 0;
    if (!rectJSON || std::sscanf(rectJSON->c_str(), "[%lf,%lf,%lf,%lf]", &x, &y, &w, &h) != 4) {
        reportFailure("--dump-screen: the attachment's element has no rectangle");
        return false;
    }
    // A finger held on the element's middle, as a person opens the menu:
    // the page's point shown by the body's picture, in the window.
    const auto& picture = view->bodyPictureView();
    const auto pageSize = view->webView()->size();
    if (pageSize.width <= 0 || pageSize.height <= 0) {
        reportFailure("--dump-screen: the Archive's message has no page size");
        return false;
    }
    const tessel::tv::TVPoint inPicture{(x + w / 2) * picture->bounds().width() / pageSize.width,
                                        (y + h / 2) * picture->bounds().height() / pageSize.height};
    tessel::tv::TVEventInjector finger(std::static_pointer_cast<tessel::tv::TVWindow>(window.sharedView()));
    auto touch = finger.touchDown(picture->convertPointToView(inPicture, nullptr));
    auto root = window.rootViewController();
    auto isMenu = [](const tessel::tv::TVViewControllerPtr& c) { return c->className() == "TVActivityViewController"; };
    tessel::tv::TVViewControllerPtr menu;
    // The menu comes up animated: it is drawn, and hidden, once it is there.
    if (!runUntilLaidOut(
            window, [&] { return (menu = findController(root, isMenu)) != nullptr && !menu->isBeingPresented(); }, 10s)) {
        reportFailure("--dump-screen: a long press on the attachment opened no menu");
        finger.touchUp(touch);
        finger.flush();
        return false;
    }
    finger.touchUp(touch);
    finger.flush();
    waitForStillPicture(window, 5s);
    ok = writePictures(window, prefix + "attachment-menu") && ok;
    shown->controller->hideMenuForSelectedAttachment();
    if (!runUntilLaidOut(window, [&] { return !findController(root, isMenu); }, 10s)) {
        reportFailure("--dump-screen: the attachment's menu did not go away");
        return false;
    }

    nav.popToViewControllerAnimated(list, false);
    runUntilLaidOut(window, [&] { return nav.topViewController() == list && !nav.isInTransition(); }, 10s);
    list->editButtonClicked();
    const auto first = tessel::tv::TVIndexPath::indexPathForRowInSection(0, 0);
    list->tableView()->selectRowAtIndexPathAnimatedScrollPosition(first, false, tessel::tv::TVTableViewScrollPosition::None);
    list->tableViewDidSelectRowAtIndexPath(*list->tableView(), first);
    auto move = list->moveButtonItem();
    if (!move || !move->press()) {
        reportFailure("--dump-screen: the list's Move is not enabled");
        return false;
    }
    // With a prediction a sheet offers its mailboxes first; "Other" there
    // opens the picker.
    auto isPicker = [](const tessel::tv::TVViewControllerPtr& c) {
        return std::dynamic_pointer_cast<tessel::quillon::TransferMailboxPickerController>(c) != nullptr;
    };
    std::shared_ptr<tessel::quillon::TransferMailboxPickerController> picker;
    const bool opened = runUntilLaidOut(
        window,
        [&] {
            if (auto sheet = std::dynamic_pointer_cast<tessel::tv::TVAlertController>(
                    findController(root, [](const auto& c) { return c->className() == "TVAlertController"; })))
                sheet->pressActionWithTitle(tessel::quillon::MFLocalizedString("MOVE_OTHER"));
            picker = std::dynamic_pointer_cast<tessel::quillon::TransferMailboxPickerController>(findController(root, isPicker));
            auto mailboxes = picker ? picker->mailboxListController() : nullptr;
            return mailboxes && mailboxes->isViewLoaded() && mailboxes->tableView()->numberOfSections() > 0 &&
                   mailboxes->tableView()->numberOfRowsInSection(0) > 0;
        },
        20s);
    if (!opened) {
        reportFailure("--dump-screen: Move opened no mailbox picker");
        list->cancelEditModeAnimated(false);
        return false;
    }
    waitForUnreadCounts(window);
    waitForStillPicture(window, 5s);
    ok = writePictures(window, prefix + "move-picker") && ok;
    picker->cancel();
    runUntilLaidOut(window, [&] { return !findController(root, isPicker); }, 10s);
    list->cancelEditModeAnimated(false);
    return ok;
}

// The compose cards as a person uses them: two new messages composed from
// the message list (the first goes to the shelf when the second comes;
// "cards" shows the second in front, the first on the shelf under its
// subject and the browser pushed back and dimmed), command-M withdraws the
// second, a tap on the shelf opens the overview of both with the browser
// ("cards-overview"), and choosing the first card brings it to the front. The card set is saved before the picture run ends, so the next
// launch brings the cards back.
bool writeCards(MailAppController& app, tessel::tv::TVWindow& window, const std::string& prefix) {
    using namespace std::chrono_literals;
    auto scene = app.sceneController;
    auto& loop = tessel::runloop::RunLoop::main();
    auto laidOut = [&](const std::function<bool()>& condition, std::chrono::seconds limit) {
        return runUntilLaidOut(window, condition, limit);
    };
    auto list = app.mailboxPickerController ? app.mailboxPickerController->mailboxContentViewController() : nullptr;
    if (!scene || !list) {
        reportFailure("--dump-screen: no message list to compose from");
        return false;
    }
    std::vector<std::shared_ptr<tessel::quillon::ComposeNavigationController>> cards;
    struct Draft {
        const char* to;
        const char* subject;
        const char* body;
    };
    for (const Draft& draft : {Draft{"dana@example.com", "Quarterly report", "The figures for the quarter are attached."},
                               Draft{"kim@example.com", "Lunch on Friday", "Shall we meet at noon?"}}) {
        list->composeButton()->press();
        std::shared_ptr<tessel::quillon::ComposeNavigationController> card;
        if (!laidOut(
                [&] {
                    card = std::dynamic_pointer_cast<tessel::quillon::ComposeNavigationController>(
                        scene->activeViewController());
                    return card && (cards.empty() || card != cards.back());
                },
                10s)) {
            reportFailure("--dump-screen: composing did not bring a card");
            return false;
        }
        if (auto compose = card->_mailComposeController()) {
            compose->setToRecipients({draft.to});
            compose->setSubject(draft.subject);
            compose->setMessageBody(draft.body);
        }
        cards.push_back(card);
    }
    // The first card waits on the shelf under its subject while the second
    // is in front of the pushed-back browser.
    laidOut(
        [&] {
            const auto& items = scene->actorItems();
            auto header = items.empty() ? nullptr : items.front()->view()->headerView();
            return scene->isPrimaryViewProstrated() && header && header->title() == cards.front()->_mailComposeController()->subject();
        },
        5s);
    bool ok = writePictures(window, prefix + "cards");
    auto commands = scene->keyCommands();
    if (commands.empty()) {
        reportFailure("--dump-screen: the cards have no key command to withdraw one");
        return false;
    }
    // Pressed as a hardware keyboard's command-M, through the key window's chain.
    auto application = tessel::tv::TVApplication::sharedApplication();
    if (!application || !application->handleKeyInput(commands.front()->input(), commands.front()->modifierFlags())) {
        reportFailure("--dump-screen: command-M withdrew no card");
        return false;
    }
    laidOut([&] { return !scene->activeActorItem(); }, 5s);
    const auto bounds = scene->view()->bounds();
    scene->_handleEngageTapAtLocation({bounds.width() / 2, bounds.height() - 10});
    if (!laidOut([&] { return scene->isExposeModeActivated(); }, 5s)) {
        reportFailure("--dump-screen: the shelf did not open the overview");
        return false;
    }
    // The tabs settle and show their cards' snapshots (drawn on the snapshot
    // queue); the picture is taken when they do, or after a while anyway.
    laidOut(
        [&] {
            if (scene->tiltedTabView()->isAnimating()) return false;
            for (const auto& item : scene->actorItems()) {
                auto snapshot = item->snapshotView();
                if (!snapshot || !snapshot->imageView() || !snapshot->imageView()->image()) return false;
            }
            return true;
        },
        5s);
    ok = writePictures(window, prefix + "cards-overview") && ok;
    scene->tiltedTabView()->selectItemAtIndexAnimated(1, false);
    if (!laidOut([&] { return !scene->isExposeModeActivated() && scene->activeViewController() == cards.front(); }, 10s)) {
        reportFailure("--dump-screen: choosing the first card did not bring it to the front");
        return false;
    }
    // The set as it stands now, on disk before the process ends.
    scene->flushRestorableStateToDisk();
    loop.runInMode(tessel::runloop::kDefaultMode, 100ms);
    tessel::quillon::MailPersistentStorage::sharedStorage()->waitForPendingSaves();
    return ok;
}

// With --dump-cards: the card set as this launch restored it, one line a
// card ("<position> <purged|live|active> <label> snapshot-file=<yes|no>"),
// then "shelf-image=<yes|no>" once the shelf's top card shows its saved
// snapshot. Then a third card is composed, every card is purged as on a
// memory warning, and each is brought to the front in turn:
// "resurrected <label>" when it came back with its draft.
bool dumpCards(MailAppController& app, const std::string& file) {
    using namespace std::chrono_literals;
    auto scene = app.sceneController;
    auto window = app.window;
    if (!scene || !window) {
        reportFailure("--dump-cards: no card scene to dump");
        return false;
    }
    auto& loop = tessel::runloop::RunLoop::main();
    auto laidOut = [&](const std::function<bool()>& condition, std::chrono::seconds limit) {
        return runUntilLaidOut(*window, condition, limit);
    };
    std::ostringstream out;
    const auto& items = scene->actorItems();
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        const bool hasFile = item->snapshotIdentifier() &&
                          std::filesystem::exists(
                              tessel::quillon::MFActorItemSnapshotCache::snapshotPathForIdentifier(item->snapshotIdentifier()));
        out << i << " " << (item == scene->activeActorItem() ? "active" : item->isPurged() ? "purged" : "live") << " "
            << item->identificationString().value_or("-") << " snapshot-file=" << (hasFile ? "yes" : "no") << "\n";
    }
    // The shelf's top card (the newest one not in front) shows its picture.
    tessel::quillon::_MFActorItemPtr top;
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (*it != scene->activeActorItem()) {
            top = *it;
            break;
        }
    const bool shown = top && laidOut(
                                  [&] {
                                      auto snapshot = top->snapshotView();
                                      return snapshot && snapshot->imageView() && snapshot->imageView()->image() != nullptr;
                                  },
                                  10s);
    out << "shelf-image=" << (shown ? "yes" : "no") << "\n";
    scene->withdrawActiveViewControllerAnimated(false);

    auto list = app.mailboxPickerController ? app.mailboxPickerController->mailboxContentViewController() : nullptr;
    if (list) {
        list->composeButton()->press();
        std::shared_ptr<tessel::quillon::ComposeNavigationController> third;
        laidOut(
            [&] {
                third = std::dynamic_pointer_cast<tessel::quillon::ComposeNavigationController>(scene->activeViewController());
                return third != nullptr;
            },
            10s);
        if (third && third->_mailComposeController()) third->_mailComposeController()->setSubject("Third card");
        scene->withdrawActiveViewControllerAnimated(false);
    }
    app.didReceiveMemoryWarning();
    laidOut([&] { return std::all_of(items.begin(), items.end(), [](const auto& i) { return i->isPurged(); }); }, 30s);
    out << "purged=" << std::count_if(items.begin(), items.end(), [](const auto& i) { return i->isPurged(); }) << "\n";
    const std::vector<tessel::quillon::_MFActorItemPtr> all = items;
    for (const auto& item : all) {
        scene->tiltedTabViewDidSelectItemAtIndex(*scene->tiltedTabView(),
                                                 uint64_t(std::find(items.begin(), items.end(), item) - items.begin()) + 1);
        auto card = std::dynamic_pointer_cast<tessel::quillon::ComposeNavigationController>(scene->activeViewController());
        auto compose = card ? card->_mailComposeController() : nullptr;
        if (compose && !item->isPurged()) out << "resurrected " << compose->subject() << "\n";
        scene->withdrawActiveViewControllerAnimated(false);
    }
    scene->flushRestorableStateToDisk();
    loop.runInMode(tessel::runloop::kDefaultMode, 100ms);
    tessel::quillon::MailPersistentStorage::sharedStorage()->waitForPendingSaves();
    return writeText(file, out.str());
}

// Whether an account listens on its inbox over IDLE, so that new mail
// there reaches the application as it comes.
bool idlingOnAnInbox() {
    for (const auto& account : tessel::mail::MailAccount::activeAccounts()) {
        auto imap = std::dynamic_pointer_cast<tessel::mail::IMAPAccount>(account);
        if (imap && imap->isIdlingOnPath("INBOX")) return true;
    }
    return false;
}

// With --dump-sent: a message composed from the inbox's list, to the
// account's own address, and sent with the card's Send; the inbox is drawn
// to <path> (.txt, .svg, .png) once the message has come back into it
// through the account's outgoing server and shows as the list's newest row.
bool dumpSent(MailAppController& app, const std::string& base) {
    using namespace std::chrono_literals;
    auto window = app.window;
    auto scene = app.sceneController;
    auto list = app.mailboxPickerController ? app.mailboxPickerController->mailboxContentViewController() : nullptr;
    if (!window || !scene || !list) {
        reportFailure("--dump-sent: no message list to compose from");
        return false;
    }
    // The delivery queue takes messages once it has found room on the disk
    // for them, which it looks for when launch starts it.
    auto queue = tessel::quillon::MFDeliveryQueue::sharedDeliveryQueue();
    if (!runUntilLaidOut(*window, [&] { return !queue->isSuspended(); }, 30s)) {
        reportFailure("--dump-sent: the delivery queue did not start");
        return false;
    }
    // What comes in after the launch's fetch arrives over IDLE.
    if (!runUntilLaidOut(*window, idlingOnAnInbox, 30s)) {
        reportFailure("--dump-sent: the inbox is not listened on over IDLE");
        return false;
    }
    // The card a launch brought back in front goes to the shelf while the
    // new one is written, and comes back in front afterwards.
    const auto front = scene->activeActorItem();
    list->composeButton()->press();
    std::shared_ptr<tessel::quillon::ComposeNavigationController> card;
    if (!runUntilLaidOut(
            *window,
            [&] {
                card = std::dynamic_pointer_cast<tessel::quillon::ComposeNavigationController>(scene->activeViewController());
                return card && card->_mailComposeController() && scene->activeActorItem() != front;
            },
            10s)) {
        reportFailure("--dump-sent: composing did not bring a card");
        return false;
    }
    auto compose = card->_mailComposeController();
    compose->setToRecipients({kSentTo});
    compose->setSubject(kSentSubject);
    compose->setMessageBody("The minutes of Monday's meeting are below.\n\nEveryone agreed on the March date.");
    // As a person sends it: the card's Send, enabled once it has a recipient.
    auto sheet = std::dynamic_pointer_cast<tessel::quillon::MFMailComposeViewController>(card->topViewController());
    auto send = sheet ? sheet->sendButtonItem() : nullptr;
    if (!send || !send->press()) {
        reportFailure("--dump-sent: the card's Send is not enabled");
        return false;
    }
    // The message goes out on the delivery queue and comes back over the
    // inbox's IDLE: the list shows it once it is the newest row. The list's
    // own rows are read: the card still moving off the screen shows the
    // subject too.
    const std::string row = std::string("text=\"") + kSentSubject + "\"";
    if (!runUntilLaidOut(
            *window,
            [&] {
                return !scene->activeActorItem() &&
                       tessel::tv::TVViewTreeDump(*list->tableView()).find(row) != std::string::npos;
            },
            60s)) {
        reportFailure(std::string("--dump-sent: \"") + kSentSubject + "\" did not arrive in the inbox in a minute");
        return false;
    }
    if (!waitForSummaries(*window, *list->tableView(), 20s)) mailLog().error("--dump-sent: row summaries did not load");
    const bool ok = writePictures(*window, base);
    // The cards as the launch found them, on disk before the process ends.
    const auto& items = scene->actorItems();
    if (const auto at = std::find(items.begin(), items.end(), front); front && at != items.end())
        scene->tiltedTabViewDidSelectItemAtIndex(*scene->tiltedTabView(), uint64_t(at - items.begin()) + 1);
    scene->flushRestorableStateToDisk();
    tessel::runloop::RunLoop::main().runInMode(tessel::runloop::kDefaultMode, 100ms);
    tessel::quillon::MailPersistentStorage::sharedStorage()->waitForPendingSaves();
    return ok;
}

// The first screen, then the picker and one account's mailbox list, each
// brought on screen in the primary column without animation.
bool dumpScreen(MailAppController& app, const std::string& base) {
    auto window = app.window;
    if (!window) {
        reportFailure("--dump-screen: no window to dump");
        return false;
    }
    bool ok = writePictures(*window, base);
    ok = writeListStates(app, *window, base) && ok;
    const std::string dir = std::filesystem::path(base).parent_path().string();
    const std::string prefix = dir.empty() ? std::string() : dir + "/";
    ok = writeSearch(app, *window, prefix) && ok;
    auto picker = app.mailboxPickerController;
    auto nav = picker ? picker->navigationController() : nullptr;
    if (!nav) {
        reportFailure("--dump-screen: no mailbox picker to dump");
        return false;
    }
    nav->popToViewControllerAnimated(picker, false);
    waitForUnreadCounts(*window);
    ok = writePictures(*window, prefix + "mailboxes") && ok;
    auto accounts = picker->displayedAccounts();
    if (!accounts.empty()) {
        // An account's mailboxes are reached from the account list: the list
        // comes back to it, not to the picker, which has the same title.
        nav->pushViewControllerAnimated(tessel::quillon::AccountListController::init(), false);
        auto list = tessel::quillon::MailboxListViewControllerMail::initWithAccount(accounts.front());
        nav->pushViewControllerAnimated(list, false);
        waitForUnreadCounts(*window);
        ok = writePictures(*window, prefix + "mailbox-list") && ok;
        ok = writeConversation(*window, *nav, accounts.front(), prefix + "conversation") && ok;
        // Back to the account's mailboxes, as a person goes to another folder.
        nav->popToViewControllerAnimated(list, false);
        ok = writeAttachmentAndMoveScreens(*window, *nav, accounts.front(), prefix) && ok;
    }
    ok = writeCards(app, *window, prefix) && ok;
    return ok;
}

// With --push-ready: once the application listens on its inbox over IDLE
// it writes `file`, and it ends once that file is gone again (the one who
// started it has seen what it wanted), or after two minutes.
void watchPushReady(const std::weak_ptr<MailAppController>& weakApp, const std::string& file, int& status,
                    tessel::runloop::TimerPtr& timer) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    auto written = std::make_shared<bool>(false);
    timer = tessel::runloop::Timer::create(
        tessel::runloop::Clock::now() + 100ms, 100ms, [weakApp, file, written, deadline, &status](tessel::runloop::Timer& t) {
            auto app = weakApp.lock();
            if (!app) return;
            if (std::chrono::steady_clock::now() > deadline) {
                reportFailure("--push-ready: nothing happened in two minutes");
                status = 1;
                t.invalidate();
                app->terminateWithSuccess();
                return;
            }
            if (!app->finishedLaunching) return;
            if (!*written) {
                if (idlingOnAnInbox()) {
                    std::ofstream(file) << "idling\n";
                    *written = true;
                }
                return;
            }
            if (!std::filesystem::exists(file)) {
                t.invalidate();
                app->terminateWithSuccess();
            }
        });
    tessel::runloop::RunLoop::main().addTimer(timer);
}

// With --run-test: starts the test once launch has finished and ends the
// process once the test has finished or failed.
void runPerformanceTest(const std::weak_ptr<MailAppController>& weakApp, const std::string& name,
                        const tessel::quillon::PerfrunTestOptions& options, int& status, tessel::runloop::TimerPtr& timer) {
    using namespace std::chrono_literals;
    using tessel::quillon::MFTestingEvent;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    auto started = std::make_shared<bool>(false);
    auto printed = std::make_shared<size_t>(0);
    timer = tessel::runloop::Timer::create(
        tessel::runloop::Clock::now() + 100ms, 100ms,
        [weakApp, name, options, started, printed, deadline, &status](tessel::runloop::Timer& t) {
            auto app = weakApp.lock();
            if (!app || !app->finishedLaunching) return;
            auto finish = [&](int code) {
                status = code;
                t.invalidate();
                app->terminateWithSuccess();
            };
            if (!*started) {
                *started = true;
                if (!app->runTest(name, options)) {
                    reportFailure("--run-test: " + name + " is not a test of the application");
                    return finish(1);
                }
            }
            const auto& events = app->events();
            for (; *printed < events.size(); ++*printed) {
                const MFTestingEvent& e = events[*printed];
                switch (e.kind) {
                case MFTestingEvent::Kind::Started: std::printf("started %s\n", e.test.c_str()); break;
                case MFTestingEvent::Kind::SubTestStarted: std::printf("sub started %s\n", e.subTest.c_str()); break;
                case MFTestingEvent::Kind::SubTestFinished: std::printf("sub finished %s\n", e.subTest.c_str()); break;
                case MFTestingEvent::Kind::Finished: std::printf("finished %s\n", e.test.c_str()); break;
                case MFTestingEvent::Kind::Failed: std::printf("failed %s: %s\n", e.test.c_str(), e.failure.c_str()); break;
                }
                std::fflush(stdout);
                if (e.test == name && e.kind == MFTestingEvent::Kind::Finished) return finish(0);
                if (e.test == name && e.kind == MFTestingEvent::Kind::Failed) return finish(1);
            }
            if (std::chrono::steady_clock::now() > deadline) {
                reportFailure("--run-test: " + name + " did not end in two minutes");
                finish(1);
            }
        });
    tessel::runloop::RunLoop::main().addTimer(timer);
}

// The root's Quillon lock (var/run/quillon.lock), taken without waiting.
// Another Quillon holding it, or a lock that cannot be had at all, ends
// this one at once with the reason on standard error and in the log:
// status 1.
int takeSingleInstanceLock(tessel::UniqueFd& lock) {
    const auto run = tessel::paths::runDir();
    pid_t holder = -1;
    errno = 0;
    if (tessel::paths::ensureDirectory(run)) lock = tessel::process::tryLockFileAsHolder(run / "quillon.lock", &holder);
    if (lock) return 0;
    const std::string root = tessel::paths::root().string();
    std::string why;
    if (holder >= 0) {
        why = "another Quillon" + (holder > 0 ? " (pid " + std::to_string(holder) + ")" : std::string()) +
              " is already running for " + root + "; this one ends";
    } else {
        why = "cannot take the lock " + (run / "quillon.lock").string() + ": " + std::strerror(errno) +
              "; not starting";
    }
    reportFailure(why);
    return 1;
}

constexpr const char* kUsage =
    "usage: Quillon [--dump-screen <path-without-extension>] [--dump-cards <file>] [--dump-sent <path-without-extension>]\n"
    "               [--push-ready <file>] [--launch-safe]\n"
    "       Quillon --run-test <name> [--test-option <key>=<value>]...\n";

} // namespace

int main(int argc, char** argv) {
    std::optional<std::string> dumpPath;
    std::optional<std::string> pushReadyFile;
    std::optional<std::string> cardsPath;
    std::optional<std::string> sentPath;
    std::optional<std::string> testName;
    std::optional<std::string> testOption;
    tessel::quillon::PerfrunTestOptions testOptions;
    bool launchSafe = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // As the platform launches an application whose last launches
        // ended in a crash.
        if (arg == "--launch-safe") {
            launchSafe = true;
            continue;
        }
        std::optional<std::string>* value = arg == "--dump-screen" ? &dumpPath
                                            : arg == "--dump-cards" ? &cardsPath
                                            : arg == "--dump-sent" ? &sentPath
                                            : arg == "--push-ready" ? &pushReadyFile
                                            : arg == "--run-test" ? &testName
                                            : arg == "--test-option" ? &testOption
                                                                     : nullptr;
        // Anything else would leave the application running with nothing
        // to end it: a mistyped option is refused.
        if (!value || i + 1 >= argc || argv[i + 1][0] == '\0') {
            if (!value) std::fprintf(stderr, "Quillon: unknown argument %s\n", argv[i]);
            else std::fprintf(stderr, "Quillon: %s needs a value\n", argv[i]);
            std::fputs(kUsage, stderr);
            return 2;
        }
        *value = argv[++i];
        if (value == &testOption) {
            const auto equals = testOption->find('=');
            if (equals == std::string::npos || equals == 0) {
                std::fprintf(stderr, "Quillon: --test-option needs <key>=<value>\n");
                std::fputs(kUsage, stderr);
                return 2;
            }
            testOptions.values[testOption->substr(0, equals)] = testOption->substr(equals + 1);
        }
    }

    if (!tessel::lockvault::isUnlockedSinceBoot()) {
        mailLog().error("Exiting: device has not been unlocked after boot.");
        return 0;
    }

    // One Quillon per root: a second one beside it would open the same
    // message library and stores. The lock is held to the end of the
    // process; nothing is opened before it is taken.
    tessel::UniqueFd singleInstance;
    if (int refused = takeSingleInstanceLock(singleInstance); refused != 0) return refused;

    // The engine suspends its threads with SIGUSR1 unless told otherwise,
    // and would take that signal over from the diagnostics dump (as
    // SIGUSR2 is the application's too). SIGPWR is used by nothing in this
    // process; its web processes inherit the setting.
    ::setenv("JSC_SIGNAL_FOR_GC", std::to_string(SIGPWR).c_str(), 1);
    // The engine paints bodies at the screen's scale, so their pictures are
    // as sharp as the text around them rather than enlarged from one pixel
    // a point.
    ::setenv("GDK_SCALE", std::to_string(std::max(1, int(tessel::tv::TVScreen::mainScreen().scale()))).c_str(), 0);
    // Message bodies draw with WebKit on the display there is; without one
    // they show as plain text.
    if (std::getenv("DISPLAY") && tessel::webkit::initialize()) tessel::webkit::attachGLibToRunLoop();
    else mailLog().notice("no display for WebKit: message bodies show as plain text");

    // Behind the conversation's clear cards lies the home screen's wallpaper.
    tessel::homedeck::HDSInstallWallpaperBehindClearWindows();

    if (tessel::gnd::GndUserDefaults::standardUserDefaults().boolForKey("UnboundedMFData"))
        tessel::mail::MFData::setDefaultMappingThresholdInBytes(std::numeric_limits<uint64_t>::max());

    int status = 0;
    tessel::runloop::ObserverPtr dumpObserver;
    tessel::runloop::TimerPtr pushReadyTimer;
    tessel::runloop::TimerPtr testTimer;
    std::weak_ptr<MailAppController> weakApp;
    int result = tessel::tv::TVApplicationMain(
        argc, argv,
        [&]() -> std::shared_ptr<tessel::tv::TVApplication> {
            auto app = MailAppController::create();
            weakApp = app;
            // As the platform's test runner launches it.
            if (testName) app->launchedToTest = true;
            app->shouldLaunchSafe = launchSafe;
            // One picture run after launch: the screens, or the card set.
            std::function<bool(MailAppController&)> run;
            if (dumpPath) run = [&](MailAppController& a) { return dumpScreen(a, *dumpPath); };
            else if (cardsPath) run = [&](MailAppController& a) { return dumpCards(a, *cardsPath); };
            else if (sentPath) run = [&](MailAppController& a) { return dumpSent(a, *sentPath); };
            if (run) {
                // Waits for the end of launch (the first main-queue turn after
                // the launch callback) and then for a loop that is about to sleep.
                dumpObserver = tessel::runloop::Observer::create(
                    tessel::runloop::kBeforeWaiting, true, [&, run](tessel::runloop::Activity) {
                        auto strong = weakApp.lock();
                        if (!strong || !strong->finishedLaunching || !dumpObserver) return;
                        dumpObserver->invalidate();
                        status = run(*strong) ? 0 : 1;
                        strong->terminateWithSuccess();
                    });
                tessel::runloop::RunLoop::main().addObserver(dumpObserver);
            }
            if (pushReadyFile) watchPushReady(weakApp, *pushReadyFile, status, pushReadyTimer);
            if (testName) {
                // The runner names the test in its options too.
                testOptions.values.emplace("testName", *testName);
                runPerformanceTest(weakApp, *testName, testOptions, status, testTimer);
            }
            return app;
        },
        nullptr);
    if (dumpObserver) dumpObserver->invalidate();
    if (pushReadyTimer) pushReadyTimer->invalidate();
    if (testTimer) testTimer->invalidate();
    // The application goes away now, while the services it talks to in its
    // teardown still exist, not among the static destructors of exit.
    tessel::tv::TVApplication::setSharedApplication(nullptr);
    // The favourites' merges run on global queues and read the watch server
    // and the library, which are statics: they end before exit destroys them.
    // The main loop turns meanwhile, for the first merge it still hands on.
    if (!tessel::runloop::RunLoop::main().runUntil(
            [] { return tessel::quillon::FavoritesManager::waitForEventWork(std::chrono::milliseconds(0)); },
            std::chrono::seconds(5)))
        reportFailure("the favourites' background work did not end in five seconds");
    // So do the body loaders' jobs, which read the attachment manager and
    // the power controller; a download under way ends once cancelled.
    if (!tessel::runloop::RunLoop::main().runUntil([] { return tessel::quillon::MessageBodyLoader::endAllWork(); },
                                                   std::chrono::seconds(5)))
        reportFailure("the message body loaders' work did not end in five seconds");
    return result != 0 ? result : status;
}
