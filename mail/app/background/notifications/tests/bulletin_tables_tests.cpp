// The notification pieces on their own: quick actions and requests, cleared
// ranges and dismissals, cleared info of other formats, section defaults and
// the migration of old section settings.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "mail/app/background/notifications/mf_mail_bulletin_cleared_info.h"
#include "mail/app/background/notifications/mf_mail_bulletin_requests.h"
#include "mail/app/background/notifications/mf_mail_bulletin_sections.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/mf_results_generator.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/prefs/prefs.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

namespace nh = noticehub;
using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

// A fixed morning, so ranges read as hours.
TimePoint at(int hour, int minute = 0) {
    // The arguments are offsets from the base instant, not clock hours: at(10, 30) lies ten and a
    // half hours after at(0). Negative spans such as at(0) - 200h work as well.
    return TimePoint(std::chrono::seconds(1'800'000'000)) + std::chrono::hours(hour) + std::chrono::minutes(minute);
}

// Supplies just the two callbacks that building actions and requests needs here. The swipe text is
// captured by value, so the returned object does not depend on the caller's string.
MFMailBulletinRequests requestsWithSwipe(const std::string& swipe) {
    MFMailBulletinRequests::Environment env;
    env.rightSwipeAction = [swipe] { return swipe; };
    env.library = [] { return mail::MFMailMessageLibraryRef(); };
    return MFMailBulletinRequests(env);
}

// --- Quick actions ------------------------------------------------------------

TEST(BulletinActionsTest, PrimaryAndSecondaryFollowTheAccountAndTheRightSwipeSetting) {
    struct Case {
        bool archives;
        const char* swipe;
        // Triage action numbers: 2 read, 3 flag, 4 move, 5 trash, 6 archive, and 0 for none.
        uint64_t primary, secondary;
    } cases[] = {
        {true, SwipeActionAlternateDestructiveAction, 6, 5},
        {false, SwipeActionAlternateDestructiveAction, 5, 6},
        {false, SwipeActionRead, 5, 2},
        {true, SwipeActionFlag, 6, 3},
        {false, SwipeActionTrash, 5, 5},
        {false, SwipeActionMove, 5, 4}, // becomes read when the action is built
        {false, "SomethingElse", 5, 0},
    };
    // The primary action follows the account: 6 when it archives, otherwise 5. The secondary
    // follows the right-swipe setting, where the alternate destructive action is whichever of the
    // two the primary is not. With the trash setting on an account that does not archive, both are
    // 5, as duplicates are not filtered out. An unknown setting gives 0.
    for (const auto& c : cases) {
        // Account properties are texts, so the archive choice is passed as "1" or "0".
        auto account = mail::MailAccount::accountWithProperties({{mail::MailAccountUniqueIdKey, "acct"},
                                                                 {mail::MailAccountTypeKey, "IMAPAccount"},
                                                                 {mail::MailAccountHostname, "acct.example.net"},
                                                                 {mail::MailAccountArchiveMessages, c.archives ? "1" : "0"}});
        ASSERT_TRUE(account);
        auto actions = requestsWithSwipe(c.swipe).supplementaryTriageActionsForAccount(account);
        EXPECT_EQ(actions.first, c.primary) << c.swipe << " archives " << c.archives;
        EXPECT_EQ(actions.second, c.secondary) << c.swipe << " archives " << c.archives;
    }
}

TEST(BulletinActionsTest, EachActionsIdentifierTitleStyleAndAuthentication) {
    struct Case {
        uint64_t action;
        const char* identifier;
        const char* title;
        // Trash alone has style 1; the other actions have 0.
        int64_t style;
        // Trash and archive, which take the message out of its mailbox, demand authentication;
        // flag and read do not.
        bool authentication;
    } cases[] = {
        {5, "MFMailBulletinSwipeActionTrash", "NOTIFICATION_TRASH", 1, true},
        {6, "MFMailBulletinSwipeActionArchive", "NOTIFICATION_ARCHIVE", 0, true},
        {3, "MFMailBulletinSwipeActionFlag", "NOTIFICATION_FLAG", 0, false},
        {2, "MFMailBulletinSwipeActionRead", "NOTIFICATION_READ", 0, false},
        {4, "MFMailBulletinSwipeActionRead", "NOTIFICATION_READ", 0, false},  // move is not offered
        {0, "MFMailBulletinSwipeActionRead", "NOTIFICATION_READ", 0, false},
        {13, "MFMailBulletinSwipeActionRead", "NOTIFICATION_READ", 0, false}, // resolved before it gets here
    };
    for (const auto& c : cases) {
        // The place changes just the title key. Trash, for example, reads NOTIFICATION_TRASH in
        // one and NOTIFICATION_TRASH_ALERT in the other, while identifier, style and
        // authentication stay the same.
        for (bool inAlert : {false, true}) {
            auto action = MFMailBulletinRequests::_bulletinActionForSwipeActionInAlert(c.action, inAlert);
            EXPECT_EQ(action.identifier, c.identifier) << c.action;
            EXPECT_EQ(action.authenticationRequired, c.authentication) << c.action;
            EXPECT_EQ(action.activationMode, 1) << c.action;
            // Stops the case here, since the lines below dereference the appearance.
            ASSERT_TRUE(action.appearance);
            EXPECT_EQ(action.appearance->style, c.style) << c.action;
            // The title of the chosen key, which the table has.
            const std::string key = std::string(c.title) + (inAlert ? "_ALERT" : "");
            EXPECT_EQ(action.appearance->title, MFMailBulletinLocalized(key)) << c.action;
            // The check above compares two lookups, which would also agree if both fell back to
            // the bare key. This one fails when the text is missing from the table.
            EXPECT_NE(action.appearance->title, key) << "the texts table has " << key;
            EXPECT_EQ(action.appearance->titleColor, (nh::NHColor{1, 1, 1, 1}));
            EXPECT_TRUE(action.appearance->fillColor) << c.action;
        }
    }
}

TEST(BulletinActionsTest, IdentifiersMapBackToTriageActionsAndStrangersToNone) {
    struct Case {
        const char* identifier;
        uint64_t action;
    } cases[] = {
        {"MFMailBulletinSwipeActionRead", 2},   {"MFMailBulletinSwipeActionFlag", 3},
        {"MFMailBulletinSwipeActionTrash", 5},  {"MFMailBulletinSwipeActionArchive", 6},
        {"MFMailBulletinSwipeActionMove", 4},   {"SwipeActionRead", 0},
        {"MFMailBulletin", 0},                  {"MFMailBulletinSwipeActionReadX", 0},
        {"", 0},                                {"mfmailbulletinSwipeActionRead", 0},
    };
    // The identifier has to match as a whole and in its exact case: one extra letter, a missing
    // prefix or the prefix alone gives 0. Move maps back to 4 although no button is built with
    // that identifier, since building action 4 yields the read button.
    for (const auto& c : cases) EXPECT_EQ(MFMailBulletinRequests::_swipeActionForBulletinActionIdentifier(c.identifier), c.action) << c.identifier;
}

TEST(BulletinActionsTest, ResponsesThatNameNoMessageOrNoKnownActionChangeNothing) {
    // An empty library: every message reference is unknown.
    MFMailBulletinRequests::Environment env;
    env.library = [] { return mail::MFMailMessageLibraryRef(); };
    // The swipe setting is left unset, because answering a response does not need it in these
    // cases.
    MFMailBulletinRequests requests(env);
    struct Case {
        const char* name;
        // The default type is a tap on the notification and not on a quick action, so that row is
        // declined even though it names a valid action.
        int64_t type;
        const char* actionID;
        const char* reference; // null: no context value
    } cases[] = {
        {"the notification itself", nh::kNHActionTypeDefault, "MFMailBulletinSwipeActionRead", "x-corvex-mail://message/12"},
        {"no reference", nh::kNHActionTypeSupplementary, "MFMailBulletinSwipeActionRead", nullptr},
        {"not a URL", nh::kNHActionTypeSupplementary, "MFMailBulletinSwipeActionRead", ""},
        {"unknown message", nh::kNHActionTypeSupplementary, "MFMailBulletinSwipeActionRead", "x-corvex-mail://message/12"},
        {"unknown action", nh::kNHActionTypeSupplementary, "MFMailBulletinSwipeActionMove", "x-corvex-mail://message/12"},
    };
    for (const auto& c : cases) {
        nh::NHActionResponse response;
        response.actionType = c.type;
        response.actionID = c.actionID;
        // Keeps two inputs apart: a null reference leaves the key out of the context, while an
        // empty one stores a text that is no URL.
        if (c.reference) response.context->set(MFMailBulletinContextMessageReference, c.reference);
        // False reports that the response was not handled.
        EXPECT_FALSE(requests.handleBulletinActionResponse(response)) << c.name;
    }
}

// --- Requests ----------------------------------------------------------------------

MFBulletinRequestFields sampleRecord() {
    // A baseline that each test copies and changes. The hash, the subsections and the body summary
    // are left unset, so a test can tell a missing value from one it filled in. The three message
    // references differ from each other, which lets a mix-up between them show.
    MFBulletinRequestFields r;
    r.accountReference = "acct-1";
    r.messageReference = "x-corvex-mail://message/7?uuid=abc";
    r.localMessageReference = "local-7";
    r.globalMessageReference = "global-7";
    r.suppressionContext = {"x-corvex-mailbox://acct-1/INBOX"};
    r.title = "Ann Example";
    r.subject = "Lunch";
    r.senderCommentedAddress = "Ann Example <ann@example.com>";
    r.coalesceThreadID = "ann@example.com";
    r.dateReceived = at(9);
    return r;
}

TEST(BulletinRequestTest, TextsFollowTheSummaryAndTheLoadingWish) {
    struct Case {
        const char* name;
        // An absent summary and an empty one mean different things: absent may still be loaded,
        // empty is known to hold no text.
        std::optional<std::string> summary;
        bool showLoading;
        // Unset when the body is still to come, so no placeholder is shown beside the loading
        // state.
        std::optional<std::string> message;
        // Loading needs both an absent summary and the wish for it. The modal content is there in
        // each case without a real summary, even while loading.
        bool loading, modal;
    } cases[] = {
        {"summary", std::string("See you at noon"), true, std::string("See you at noon"), false, false},
        {"empty summary, no loading", std::string(""), false, MFMailBulletinLocalized("NO_SUMMARY"), false, true},
        {"empty summary, loading wished", std::string(""), true, MFMailBulletinLocalized("NO_SUMMARY"), false, true},
        {"no summary, no loading", std::nullopt, false, MFMailBulletinLocalized("NO_SUMMARY"), false, true},
        {"no summary, loading", std::nullopt, true, std::nullopt, true, true},
    };
    for (const auto& c : cases) {
        auto record = sampleRecord();
        record.messageBodySummary = c.summary;
        record.showLoading = c.showLoading;
        // The builder is a temporary, which is fine because the request comes back by value.
        auto request = requestsWithSwipe(SwipeActionRead).bulletinRequestForMessageInfo(record);
        EXPECT_EQ(request.message, c.message) << c.name;
        EXPECT_EQ(request.loading, c.loading) << c.name;
        EXPECT_EQ(request.modalAlertContent.has_value(), c.modal) << c.name;
        // The guard matters: dereferencing an empty optional is undefined. The subtitle is empty
        // because the subject goes into the third field.
        if (c.modal) EXPECT_EQ(*request.modalAlertContent, (nh::NHContent{"Ann Example", "", "Lunch"})) << c.name;
    }
}

TEST(BulletinRequestTest, ContextIdentifiersGroupingAndActions) {
    auto record = sampleRecord();
    // Fills the fields the baseline leaves out, so that their way into the request can be seen.
    record.messageIDHash = "12345";
    record.subsectionIDs = {kMFMailBulletinSubsectionVIP};
    record.sectionSubtype = kMFMailSectionSubtypeVIP;
    auto request = requestsWithSwipe(SwipeActionFlag).bulletinRequestForMessageInfo(record);
    EXPECT_EQ(request.context->getString(MFMailBulletinContextAccountReference), "acct-1");
    EXPECT_EQ(request.context->getString(MFMailBulletinContextMessageReference), record.messageReference);
    EXPECT_EQ(request.context->getString(MFMailBulletinContextMessageIdHash), "12345");
    auto flags = request.context->getDict(MFMailBulletinContextBangleFlags);
    // The dictionary must be present even though it is empty.
    ASSERT_TRUE(flags);
    EXPECT_TRUE(flags->empty());
    // The record is known by the local reference, whereas the publisher and dismissal identifiers
    // both use the global one. Swapping them would make a dismissal name the wrong thing.
    EXPECT_EQ(request.recordID, "local-7");
    EXPECT_EQ(request.publisherBulletinID, "global-7");
    EXPECT_EQ(request.dismissalID, "global-7");
    EXPECT_EQ(request.sectionID, "com.corvex.quillon");
    EXPECT_EQ(request.categoryID, "mail-message");
    EXPECT_TRUE(request.showsUnreadIndicator);
    EXPECT_EQ(request.alertSuppressionContexts, std::set<std::string>{"x-corvex-mailbox://acct-1/INBOX"});
    EXPECT_EQ(request.subsectionIDs, std::vector<std::string>{kMFMailBulletinSubsectionVIP});
    // The bare address is taken out of the commented form "name <address>".
    EXPECT_EQ(request.peopleIDs, std::vector<std::string>{"ann@example.com"});
    EXPECT_EQ(request.threadID, "ann@example.com");
    EXPECT_EQ(request.summaryArgument, "ann@example.com");
    ASSERT_TRUE(request.defaultAction);
    // The launch URL is the whole message reference, query part included.
    EXPECT_EQ(request.defaultAction->launchURL, record.messageReference);
    // The icon comes from the VIP subtype set above; without a subtype that has an icon this
    // pointer is null.
    ASSERT_TRUE(request.accessoryIcon);
    EXPECT_EQ(request.accessoryIcon->imagesByTextSizeCategory.at("XXXL").name, "XXXL-BulletinAccessoryStar");

    // The same two actions are listed once for each layout, with at() throwing if a layout is
    // missing.
    const auto& minimal = request.supplementaryActionsByLayout.at(nh::kNHActionLayoutMinimal);
    const auto& full = request.supplementaryActionsByLayout.at(nh::kNHActionLayoutDefault);
    ASSERT_EQ(minimal.size(), 2u);
    ASSERT_EQ(full.size(), 2u);
    // Order counts: the primary action comes first, then the one from the right-swipe setting.
    EXPECT_EQ(minimal[0].identifier, "MFMailBulletinSwipeActionTrash");
    EXPECT_EQ(minimal[1].identifier, "MFMailBulletinSwipeActionFlag");
    EXPECT_EQ(minimal[1].appearance->title, MFMailBulletinLocalized("NOTIFICATION_FLAG"));
    // The default layout uses the longer alert titles, the minimal layout the short ones.
    EXPECT_EQ(full[1].appearance->title, MFMailBulletinLocalized("NOTIFICATION_FLAG_ALERT"));

    // Without a hash or an address those are left out.
    record = sampleRecord();
    // An empty address leaves the people list empty instead of adding an empty entry. Starting
    // again from the baseline also cleared the hash and the subsections.
    record.senderCommentedAddress = "";
    request = requestsWithSwipe(SwipeActionRead).bulletinRequestForMessageInfo(record);
    EXPECT_FALSE(request.context->contains(MFMailBulletinContextMessageIdHash));
    EXPECT_TRUE(request.peopleIDs.empty());
    EXPECT_TRUE(request.subsectionIDs.empty());
}

TEST(BulletinRequestTest, IconsBySectionSubtype) {
    // Subtype 1 has the star and subtype 2 the bell. Image names are the text size, a hyphen and
    // the icon name, with one image for each of seven sizes.
    EXPECT_EQ(MFMailBulletinRequests::accessoryIconForSectionSubtype(1)->imagesByTextSizeCategory.at("XS").name, "XS-BulletinAccessoryStar");
    EXPECT_EQ(MFMailBulletinRequests::accessoryIconForSectionSubtype(2)->imagesByTextSizeCategory.at("M").name, "M-BulletinAccessoryBell");
    EXPECT_EQ(MFMailBulletinRequests::accessoryIconForSectionSubtype(2)->imagesByTextSizeCategory.size(), 7u);
    // Subtypes without an icon give null and not an icon with no images, so callers have to check
    // before use.
    EXPECT_FALSE(MFMailBulletinRequests::accessoryIconForSectionSubtype(0));
    EXPECT_FALSE(MFMailBulletinRequests::accessoryIconForSectionSubtype(3));
}

// --- Cleared info ------------------------------------------------------------------

struct ClearedInfoHarness {
    // Plays the message library: returned as it is to each query, whatever accounts, count or
    // dates are asked for.
    std::vector<prim::Ref<prim::Dictionary>> messages;
    // One entry for each time the keeper hands cutoffs to the library filter, so tests can count
    // the calls as well as compare the contents.
    std::vector<prim::Ref<prim::Dictionary>> cutoffsPassed;
    // Plays the hub's queue. Nothing runs these handlers by itself; a test calls one with the copy
    // the hub is supposed to hold.
    std::vector<nh::NHClearedInfoHandler> handlers;
    // False stands for a locked device, on which messages cannot be read.
    bool protectedData = true;
    bool invalidateAsked = false;
    TimePoint now = at(12);
    // Declared last and so destroyed first, because its callbacks reach into the members above.
    // Those callbacks also hold this harness's address, so a harness must not be copied or moved.
    std::unique_ptr<MFMailBulletinClearedInfo> keeper;

    // The calendar decides what "a week before" means; the daylight-saving test passes one, the
    // others leave it null.
    explicit ClearedInfoHarness(gnd::GndCalendarRef calendar = nullptr) {
        MFMailBulletinClearedInfo::Environment env;
        env.calendar = std::move(calendar);
        env.messagesForAccountIDsCountClearedInfoSinceDate = [this](auto&, uint64_t, auto&, auto) { return messages; };
        env.updateCutoffForMailboxesWithDate = [this](const prim::Ref<prim::Dictionary>& c) { cutoffsPassed.push_back(c); };
        env.bulletinRequestForMessage = [](const prim::Ref<prim::Dictionary>& m) -> std::optional<nh::NHBulletinRequest> {
            nh::NHBulletinRequest r;
            // The message reference becomes the record id, which lets a test see which message a
            // request was made from.
            r.recordID = m->getString(PDResultsKeyMessageReference).value_or("");
            return r;
        };
        // Stores the handler instead of running it, so a test can look at the state between the
        // push and the hub's collection.
        env.updateClearedInfoWithHandler = [this](nh::NHClearedInfoHandler h) { handlers.push_back(std::move(h)); };
        env.protectedDataAvailable = [this] { return protectedData; };
        env.setShouldInvalidateBulletinsForUnlock = [this] { invalidateAsked = true; };
        env.accountIDs = [] { return std::vector<std::string>{"acct-1"}; };
        // Reads the member at each call, so a test can move the clock after the keeper was built.
        env.now = [this] { return now; };
        keeper = std::make_unique<MFMailBulletinClearedInfo>(env);
    }
    static prim::Ref<prim::Dictionary> message(const std::string& reference, const std::string& mailbox, TimePoint received) {
        auto m = prim::Dictionary::make();
        m->set(PDResultsKeyMessageReference, reference);
        m->set(PDResultsKeyMailboxURL, mailbox);
        m->set(PDResultsKeyDateReceived, prim::Date::fromTimePoint(received));
        return m;
    }
};

// The smallest stored info that migration accepts. Without the version key, everything a test adds
// to it would be dropped.
prim::Ref<prim::Dictionary> version1() {
    auto d = prim::Dictionary::make();
    d->set(MFMailBulletinClearedInfo::kVersionKey, 1);
    return d;
}

TEST(ClearedRangesTest, ClearedSpansAreSortedAndMergedWhenTheyTouchOrOverlap) {
    using Ranges = std::vector<std::pair<TimePoint, TimePoint>>;
    struct Case {
        const char* name;
        Ranges before;
        std::pair<TimePoint, TimePoint> added;
        Ranges after;
    } cases[] = {
        {"first", {}, {at(10), at(11)}, {{at(10), at(11)}}},
        {"overlapping later", {{at(10), at(11)}}, {at(10, 30), at(12)}, {{at(10), at(12)}}},
        {"apart", {{at(10), at(12)}}, {at(13), at(14)}, {{at(10), at(12)}, {at(13), at(14)}}},
        {"touching end", {{at(10), at(11)}}, {at(11), at(12)}, {{at(10), at(12)}}},
        {"same start, shorter", {{at(10), at(12)}}, {at(10), at(11)}, {{at(10), at(12)}}},
        {"before all", {{at(10), at(11)}}, {at(8), at(9)}, {{at(8), at(9)}, {at(10), at(11)}}},
        {"bridges two", {{at(8), at(9)}, {at(10), at(11)}, {at(13), at(14)}}, {at(9), at(10)}, {{at(8), at(11)}, {at(13), at(14)}}},
        {"swallows all", {{at(8), at(9)}, {at(10), at(11)}}, {at(7), at(12)}, {{at(7), at(12)}}},
        {"inside one", {{at(8), at(12)}}, {at(9), at(10)}, {{at(8), at(12)}}},
    };
    // The stored ranges are sorted and disjoint before and after. Bridging shows the rule: 8-9,
    // 10-11 and 13-14 with 9-10 added become 8-11 and 13-14, because equal ends count as touching.
    // Merging keeps the later end, so adding 10-11 to 10-12 leaves 10-12 and does not shorten it.
    for (const auto& c : cases)
        EXPECT_EQ(MFMailBulletinClearedInfo::rangesByInsertingRange(c.before, c.added.first, c.added.second), c.after) << c.name;
}

TEST(ClearedRangesTest, ClearingSpansThroughTheHubsOperationKeepsMergedRangesAndEndsFutureSpansNow) {
    ClearedInfoHarness h;
    // A null last info stands for a hub that holds nothing yet.
    auto info = h.keeper->clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(at(10), at(11), nullptr);
    // Each result is passed back in, as the hub does with the copy it stores; otherwise the
    // earlier range would be lost.
    info = h.keeper->clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(at(10, 30), at(12), info);
    EXPECT_EQ(MFMailBulletinClearedInfo::clearedRanges(info), (std::vector<std::pair<TimePoint, TimePoint>>{{at(10), at(12)}}));
    info = h.keeper->clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(at(13), at(14), info);
    EXPECT_EQ(MFMailBulletinClearedInfo::clearedRanges(info).size(), 2u);
    EXPECT_EQ(info->getInt(MFMailBulletinClearedInfo::kVersionKey), 1);

    ClearedInfoHarness future;
    future.now = at(12);
    // The span asked for is 11 to 15, but the clock stands at 12. A stored range reaching to 15
    // would also hide messages that arrive in the next three hours.
    info = future.keeper->clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(at(11), at(15), nullptr);
    EXPECT_EQ(MFMailBulletinClearedInfo::clearedRanges(info), (std::vector<std::pair<TimePoint, TimePoint>>{{at(11), at(12)}}));
    // The clearing operations answer the hub directly: nothing is pushed.
    EXPECT_TRUE(h.handlers.empty());
}

TEST(ClearedRangesTest, DismissalsKeepTheNewestHundredOnceEach) {
    ClearedInfoHarness h;
    // Dismisses one message on top of the given info and returns the new one, so the calls can be
    // chained.
    auto dismiss = [&](const std::string& reference, const prim::Ref<prim::Dictionary>& last) {
        nh::NHBulletinRequest b;
        b.setContextValue(MFMailBulletinContextMessageReference, reference);
        return h.keeper->clearedInfoForBulletinsLastClearedInfo({b}, last);
    };
    prim::Ref<prim::Dictionary> info;
    // Fills the list exactly, with m0 as the oldest and m99 as the newest.
    for (int i = 0; i < 100; ++i) info = dismiss("m" + std::to_string(i), info);
    info = dismiss("m5", info); // already listed: the list is full, so the oldest goes, no duplicate
    auto list = info->getArray(MFMailBulletinClearedInfo::kDismissedKey);
    // Room is made before the duplicate check: m0 goes, then m5 is found and not added again,
    // which leaves m1 to m99.
    ASSERT_EQ(list->size(), 99u);
    EXPECT_EQ(list->get<prim::String>(0)->value(), "m1");
    info = dismiss("m100", info);
    // m100 brought the list back to a hundred without loss, so this one pushes m1 out and the list
    // runs from m2 to m101.
    info = dismiss("m101", info);
    list = info->getArray(MFMailBulletinClearedInfo::kDismissedKey);
    ASSERT_EQ(list->size(), 100u);
    EXPECT_EQ(list->get<prim::String>(0)->value(), "m2");
    EXPECT_EQ(list->get<prim::String>(99)->value(), "m101");
}

TEST(ClearedRangesTest, ARequestTrimsRangesEndedAWeekBeforeItsDateAndPushesTheShortenedInfo) {
    ClearedInfoHarness h;
    auto stored = version1();
    // The first range ended 190 hours before the request's date, more than the 168 of a week, so
    // it is trimmed. The second ends after that date and stays.
    stored->set(MFMailBulletinClearedInfo::kClearedDateRangesKey, MFMailBulletinClearedInfo::arrayOfRanges({{at(0) - 200h, at(0) - 190h}, {at(1), at(2)}}));
    auto cutoffs = prim::Dictionary::make();
    cutoffs->set("x-corvex-mailbox://acct-1/INBOX", prim::Date::fromTimePoint(at(3)));
    stored->set(MFMailBulletinClearedInfo::kCutoffDatesKey, cutoffs);
    // The message is newer than its mailbox's cutoff. The harness applies no cutoff itself; the
    // test just checks that the dates are passed on.
    h.messages = {ClearedInfoHarness::message("x-corvex-mail://message/1", "x-corvex-mailbox://acct-1/INBOX", at(4))};

    nh::NHBulletinRequestParameters p;
    p.sinceDate = at(0);
    p.maximumCount = 100;
    p.publisherDestination = nh::kNHPublisherDestinationList;
    p.enabledSectionIDs = {"acct-1"};
    auto requests = h.keeper->bulletinsWithRequestParametersLastCleared(p, stored);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].recordID, "x-corvex-mail://message/1");
    // Trimming changed the info, so the keeper asks the hub once to collect the new version.
    ASSERT_EQ(h.handlers.size(), 1u);
    // The update stays pending until the hub runs the handler, which then brings the state to
    // current.
    EXPECT_EQ(h.keeper->state(), MFMailBulletinClearedInfo::kStateUpdatePending);
    // The hub still offers the untrimmed copy. The answer has to be the shortened one, or the old
    // range would come straight back.
    auto collected = h.handlers[0](stored);
    EXPECT_EQ(MFMailBulletinClearedInfo::clearedRanges(collected), (std::vector<std::pair<TimePoint, TimePoint>>{{at(1), at(2)}}));
    EXPECT_EQ(h.keeper->state(), MFMailBulletinClearedInfo::kStateCurrent);
    ASSERT_EQ(h.cutoffsPassed.size(), 1u);
    // Compared by content, as the keeper may pass a copy.
    EXPECT_TRUE(h.cutoffsPassed[0]->isEqual(*cutoffs));

    // Another destination: nothing gathered, the cutoffs still reach the filter.
    p.publisherDestination = 1;
    EXPECT_TRUE(h.keeper->bulletinsWithRequestParametersLastCleared(p, stored).empty());
    // One call from the first request and one from this.
    EXPECT_EQ(h.cutoffsPassed.size(), 2u);
    // Locked: nothing, and a reload is asked for once unlocked.
    h.protectedData = false;
    p.publisherDestination = nh::kNHPublisherDestinationList;
    EXPECT_TRUE(h.keeper->bulletinsWithRequestParametersLastCleared(p, stored).empty());
    // The flag is what brings the notifications back later, since the empty answer alone would
    // look like an empty mailbox.
    EXPECT_TRUE(h.invalidateAsked);
}

// The lines of a request and of single dismissals, with each list or
// parameter record as one value: hidden whole when private, printed whole
// when shown.
TEST(ClearedRangesTest, RequestAndDismissalLinesCarryEachValueWhole) {
    ClearedInfoHarness h;
    h.messages = {ClearedInfoHarness::message("x-corvex-mail://message/7", "x-corvex-mailbox://acct-1/INBOX", at(4))};
    // The date is left unset, so the shown form of the record prints (null) for it.
    nh::NHBulletinRequestParameters p;
    p.maximumCount = 10;
    p.publisherDestination = nh::kNHPublisherDestinationList;
    p.enabledSectionIDs = {"acct-1"};
    nh::NHBulletinRequest dismissed;
    // Just the record id is set, which is why the list of local ids has one entry and the list of
    // global ids is empty.
    dismissed.recordID = "x-corvex-mail://message/7";

    for (bool shown : {false, true}) {
        // The switch belongs to the log and not to this test, so it is turned off again after the
        // loop.
        log::setShowPrivateValues(shown);
        // Taken before the calls, so that the text read later belongs to this round and the hidden
        // round cannot satisfy the shown one.
        tessel::testing::FileMark mark(log::logFilePath());
        ASSERT_EQ(h.keeper->bulletinsWithRequestParametersLastCleared(p, version1()).size(), 1u);
        h.keeper->clearedInfoForBulletinsLastClearedInfo({dismissed}, version1());
        const std::string text = mark.text();
        const std::string hidden = "<private>";
        // Either the whole record is hidden or the whole record is printed; a line with some
        // fields hidden and others shown would match neither form.
        const std::string params = shown ? "<NHBulletinRequestParameters sinceDate=(null) maximumCount=10 publisherDestination=2 "
                                           "enabledSectionIDs={acct-1}>"
                                         : hidden;
        const std::string ids = shown ? "(x-corvex-mail://message/7)" : hidden;
        // Each expected text stops where the cleared info begins, so the form of that value is not
        // tested here.
        for (const std::string& line : {"#Bulletins requesting bulletins with parameters " + params + ", last cleared info = ",
                                        "#Bulletins bulletin local IDs = " + ids, "#Bulletins bulletin global IDs = " + (shown ? "()" : hidden),
                                        "#Bulletins Clearing Mail Bulletins: " + ids + ", lastClearedInfo = "})
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    log::setShowPrivateValues(false);
}

// In Paris the clocks went forward on 29 March 2026: a week before noon on
// the 30th is noon on the 23rd, 167 hours earlier. A range that ended half an
// hour before that noon is older than a week; one that ended half an hour
// after it is not.
TEST(ClearedRangesTest, AWeekBeforeIsTheSameTimeOfDayAcrossADaylightSavingChange) {
    ClearedInfoHarness h(gnd::GndCalendar::calendarWithLocaleTimeZone("en_US", "Europe/Paris"));
    const TimePoint noonOnThe30th(std::chrono::seconds(1'774'864'800)); // 10:00 UTC
    // Seven days of 24 hours are 168, less the hour lost to the change.
    const TimePoint noonOnThe23rd = noonOnThe30th - 167h;                // 11:00 UTC
    auto stored = version1();
    // With a fixed 168 hours the limit would fall at eleven instead of noon, and the first range,
    // ending at half past eleven, would wrongly stay. The ten-minute gap keeps the two ranges from
    // touching, so they cannot be taken for one.
    stored->set(MFMailBulletinClearedInfo::kClearedDateRangesKey,
                MFMailBulletinClearedInfo::arrayOfRanges({{noonOnThe23rd - 3h, noonOnThe23rd - 30min},
                                                          {noonOnThe23rd - 20min, noonOnThe23rd + 30min}}));
    nh::NHBulletinRequestParameters p;
    p.sinceDate = noonOnThe30th;
    p.maximumCount = 100;
    p.publisherDestination = nh::kNHPublisherDestinationList;
    p.enabledSectionIDs = {"acct-1"};
    // The returned requests do not matter here; the test reads the outcome from the handler.
    h.keeper->bulletinsWithRequestParametersLastCleared(p, stored);
    ASSERT_EQ(h.handlers.size(), 1u) << "the older range is trimmed and the shortened info pushed";
    // The second range begins before the limit and ends after it. It is kept whole and not cut at
    // the limit.
    EXPECT_EQ(MFMailBulletinClearedInfo::clearedRanges(h.handlers[0](stored)),
              (std::vector<std::pair<TimePoint, TimePoint>>{{noonOnThe23rd - 20min, noonOnThe23rd + 30min}}));
}

TEST(ClearedRangesTest, ClearAllMovesCutoffsToTheNewestMessageAndDropsDismissals) {
    ClearedInfoHarness h;
    const std::string inbox = "x-corvex-mailbox://acct-1/INBOX";
    // The newest message stands in the middle, so neither the first nor the last entry gives the
    // right cutoff by luck.
    h.messages = {ClearedInfoHarness::message("a", inbox, at(9)), ClearedInfoHarness::message("b", inbox, at(11)),
                  ClearedInfoHarness::message("c", inbox, at(10))};
    auto stored = version1();
    auto dismissed = prim::Array::make();
    dismissed->append("old");
    stored->set(MFMailBulletinClearedInfo::kDismissedKey, dismissed);
    stored->set(MFMailBulletinClearedInfo::kClearedDateRangesKey, MFMailBulletinClearedInfo::arrayOfRanges({{at(1), at(2)}}));
    auto info = h.keeper->clearedInfoForClearingAllBulletinsWithLastClearedInfo(stored);
    // The cutoff is 11, the newest message's date, and not the clock's 12. Mail received between
    // the two that the library has not seen yet can still be shown.
    EXPECT_EQ(info->getDict(MFMailBulletinClearedInfo::kCutoffDatesKey)->getDate(inbox)->timePoint(), at(11));
    // The moment of the clearing itself is the clock's time, kept apart from the cutoffs.
    EXPECT_EQ(info->getDate(MFMailBulletinClearedInfo::kLastAllClearedKey)->timePoint(), at(12));
    EXPECT_FALSE(info->contains(MFMailBulletinClearedInfo::kDismissedKey));
    // The cleared ranges survive a clear-all, unlike the dismissals.
    EXPECT_EQ(MFMailBulletinClearedInfo::clearedRanges(info).size(), 1u);
    ASSERT_EQ(h.cutoffsPassed.size(), 1u);

    // Locked: the messages cannot be seen, every known cutoff moves to now.
    h.protectedData = false;
    h.now = at(13);
    // The first result goes back in because it carries the known cutoffs; the inbox moves from 11
    // to 13 although its newest message is still from 11.
    info = h.keeper->clearedInfoForClearingAllBulletinsWithLastClearedInfo(info);
    EXPECT_EQ(info->getDict(MFMailBulletinClearedInfo::kCutoffDatesKey)->getDate(inbox)->timePoint(), at(13));
}

TEST(ClearedRangesTest, CutoffUpdatesPushOnlyLaterDatesAndOnceWhileAnUpdateIsOnItsWay) {
    ClearedInfoHarness h;
    const std::string inbox = "x-corvex-mailbox://acct-1/INBOX";
    // Nothing is stored yet, so a first date counts as a change and is pushed.
    h.keeper->updateClearedInfoCutoffDatesForMailboxes({{inbox, at(10)}});
    ASSERT_EQ(h.handlers.size(), 1u);
    h.keeper->updateClearedInfoCutoffDatesForMailboxes({{inbox, at(11)}});
    EXPECT_EQ(h.handlers.size(), 1u); // the hub collects the newest copy with the first handler
    // The hub passes null because it holds nothing, and still receives the date from the second
    // call, which queued no handler of its own.
    auto collected = h.handlers[0](nullptr);
    EXPECT_EQ(collected->getDict(MFMailBulletinClearedInfo::kCutoffDatesKey)->getDate(inbox)->timePoint(), at(11));
    h.keeper->updateClearedInfoCutoffDatesForMailboxes({{inbox, at(9)}});
    EXPECT_EQ(h.handlers.size(), 1u); // earlier than stored: no change
    // 12 is later than the stored 11 and the earlier update has been collected, so a new handler
    // is queued.
    h.keeper->updateClearedInfoCutoffDatesForMailboxes({{inbox, at(12)}});
    EXPECT_EQ(h.handlers.size(), 2u);
    // The hub may run a handler after the provider is gone: what it holds stays.
    h.keeper.reset();
    auto held = version1();
    // Compares pointers: the hub gets its own object back untouched. The handler must notice that
    // the keeper is gone before it uses any of its state.
    EXPECT_EQ(h.handlers[1](held).get(), held.get());
}

TEST(ClearedRangesTest, CutoffsFoundBeforeTheHubHandsOverItsCopyKeepTheDismissalsItHolds) {
    // A provider that just started finds cutoffs before the hub asked it
    // anything; the hub's copy comes with the handler or with the next ask.
    const std::string inbox = "x-corvex-mailbox://acct-1/INBOX";
    // Both orders have to end in the same merged info.
    for (bool askFirst : {false, true}) {
        SCOPED_TRACE(askFirst ? "the hub asks first" : "the handler runs first");
        ClearedInfoHarness h;
        auto held = version1();
        held->set(MFMailBulletinClearedInfo::kDismissedKey, prim::Array::make());
        held->getArray(MFMailBulletinClearedInfo::kDismissedKey)->append("x-corvex-message:%3Cm1@example.com%3E");
        auto heldCutoffs = prim::Dictionary::make();
        // The held inbox date is earlier than the one found below, and the second mailbox is
        // unknown to the keeper, so the merge has to choose for one and keep the other.
        heldCutoffs->set(inbox, prim::Date::fromTimePoint(at(5)));
        heldCutoffs->set("x-corvex-mailbox://acct-1/Work", prim::Date::fromTimePoint(at(7)));
        held->set(MFMailBulletinClearedInfo::kCutoffDatesKey, heldCutoffs);

        h.keeper->updateClearedInfoCutoffDatesForMailboxes({});
        EXPECT_EQ(h.keeper->state(), MFMailBulletinClearedInfo::kStateUnknown) << "no cutoffs: the copy stays unknown";
        // Pushed while the hub's copy is still unknown. If the keeper took its own sparse info for
        // complete, the handler would wipe what the hub holds.
        h.keeper->updateClearedInfoCutoffDatesForMailboxes({{inbox, at(10)}});
        ASSERT_EQ(h.handlers.size(), 1u);
        if (askFirst) {
            nh::NHBulletinRequestParameters p;
            p.maximumCount = 10;
            p.publisherDestination = nh::kNHPublisherDestinationList;
            p.enabledSectionIDs = {"acct-1"};
            // The hub hands over its copy with this request, so the merge happens here and the
            // handler afterwards must not undo it.
            h.keeper->bulletinsWithRequestParametersLastCleared(p, held);
        }
        auto pushed = h.handlers[0](held);
        ASSERT_TRUE(pushed);
        auto dismissed = pushed->getArray(MFMailBulletinClearedInfo::kDismissedKey);
        ASSERT_TRUE(dismissed) << pushed->description();
        EXPECT_EQ(dismissed->size(), 1u);
        auto cutoffs = pushed->getDict(MFMailBulletinClearedInfo::kCutoffDatesKey);
        ASSERT_TRUE(cutoffs);
        // The inbox has 5 in the hub's copy and 10 from the keeper, so 10 stays.
        EXPECT_EQ(cutoffs->getDate(inbox)->timePoint(), at(10)) << "the later cutoff wins";
        EXPECT_EQ(cutoffs->getDate("x-corvex-mailbox://acct-1/Work")->timePoint(), at(7));
        EXPECT_EQ(h.keeper->state(), MFMailBulletinClearedInfo::kStateCurrent);
        // The keeper's own copy has to take over the dismissals too, or its next push would drop
        // them.
        ASSERT_TRUE(h.keeper->pendingClearedInfo()->getArray(MFMailBulletinClearedInfo::kDismissedKey));
    }
}

TEST(ClearedInfoMigrationTest, OtherFormatsAreDroppedOrTakenWholeNeverInPart) {
    // Builds an info with the given version and one dismissal. Whether that dismissal survives
    // tells if the info was taken or dropped.
    auto withVersion = [](prim::ValueArg v) {
        auto d = prim::Dictionary::make();
        d->set(MFMailBulletinClearedInfo::kVersionKey, std::move(v));
        d->set(MFMailBulletinClearedInfo::kDismissedKey, prim::Array::make());
        d->getArray(MFMailBulletinClearedInfo::kDismissedKey)->append("m1");
        return d;
    };
    auto badRanges = withVersion(1);
    auto ranges = prim::Array::make();
    // A valid range stands beside the stranger, to show that the whole list goes and not just the
    // bad entry.
    ranges->append(MFMailBulletinClearedInfo::arrayOfRanges({{at(1), at(2)}})->get<prim::Array>(0));
    ranges->append("not a range");
    badRanges->set(MFMailBulletinClearedInfo::kClearedDateRangesKey, ranges);
    auto badCutoffs = withVersion(1);
    auto cutoffs = prim::Dictionary::make();
    // A number where a date belongs.
    cutoffs->set("x-corvex-mailbox://a/INBOX", 5);
    badCutoffs->set(MFMailBulletinClearedInfo::kCutoffDatesKey, cutoffs);
    auto badDismissed = withVersion(1);
    // Joins the valid "m1", and the list is dropped with both entries.
    badDismissed->getArray(MFMailBulletinClearedInfo::kDismissedKey)->append(7);
    auto badLastCleared = withVersion(1);
    badLastCleared->set(MFMailBulletinClearedInfo::kLastAllClearedKey, "yesterday");

    struct Case {
        const char* name;
        // Typed as a plain value because the migration has to cope with something that is no
        // dictionary at all.
        prim::Ref<prim::Value> remote;
        bool keepsDismissed;
        // Keys that must be missing although the rest of the info is taken.
        std::vector<const char*> absent;
    } cases[] = {
        {"none", nullptr, false, {}},
        {"not a dictionary", prim::Array::make(), false, {}},
        {"no version", [&] { auto d = withVersion(1); d->remove(MFMailBulletinClearedInfo::kVersionKey); return d; }(), false, {}},
        {"version 0", withVersion(0), false, {}},
        {"negative version", withVersion(-3), false, {}},
        {"version as text", withVersion("1"), false, {}},
        {"fractional version", withVersion(1.5), false, {}},
        {"version 1", withVersion(1), true, {}},
        {"a later version", withVersion(4), true, {}},
        {"ranges with a stranger", badRanges, true, {MFMailBulletinClearedInfo::kClearedDateRangesKey}},
        {"cutoff not a date", badCutoffs, true, {MFMailBulletinClearedInfo::kCutoffDatesKey}},
        {"dismissal not text", badDismissed, false, {}},
        {"last clear not a date", badLastCleared, true, {MFMailBulletinClearedInfo::kLastAllClearedKey}},
    };
    // An info is taken when its version is a whole number from 1 upwards; 0, -3, 1.5 and the text
    // "1" are refused. Within an accepted info each key is judged alone, so bad ranges do not cost
    // the dismissals.
    for (const auto& c : cases) {
        auto migrated = MFMailBulletinClearedInfo::_migratedClearedInfoWithRemoteClearedInfo(c.remote);
        // The result is stamped with version 1 even when the input said 4.
        EXPECT_EQ(migrated->getInt(MFMailBulletinClearedInfo::kVersionKey), 1) << c.name;
        EXPECT_EQ(migrated->contains(MFMailBulletinClearedInfo::kDismissedKey), c.keepsDismissed) << c.name;
        // Refused infos come out with the version key alone. The excluded row has an accepted
        // version and loses just its list.
        if (!c.keepsDismissed && c.absent.empty() && std::string(c.name) != "dismissal not text")
            EXPECT_EQ(migrated->size(), 1u) << c.name;
        for (const char* key : c.absent) EXPECT_FALSE(migrated->contains(key)) << c.name << " " << key;
    }
}

// --- Sections ------------------------------------------------------------------------

prim::Ref<prim::Dictionary> accountEntry(const std::string& reference, const std::string& name = "") {
    auto d = prim::Dictionary::make();
    d->set(PDAccountResultsKeyAccountReference, reference);
    // Without a name the key is left out, not stored as an empty text.
    if (!name.empty()) d->set(PDAccountResultsKeyName, name);
    return d;
}

TEST(BulletinSectionsTest, DefaultSubsectionsFollowTheAccountListAndNeedOneRealAccount) {
    struct Row {
        const char* id;
        int64_t push;
        bool center, lock;
        int64_t alert, priority;
    };
    // The special sections have fixed settings, whichever accounts stand beside them. VIP and
    // threads alert and show on the lock screen.
    const Row vip{kMFMailBulletinSubsectionVIP, 13, true, true, 1, 2};
    const Row threads{kMFMailBulletinSubsectionThreadNotify, 13, true, true, 1, 3};
    // Favourites start switched off: not shown in either place and without alerts.
    const Row favourites{kMFMailBulletinSubsectionFavoriteMailboxes, 4, false, false, 0, 1};
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        std::vector<Row> rows;
    } cases[] = {
        {"two accounts and VIP", {"a1", "a2", kMFMailBulletinSubsectionVIP},
         {{"a1", 13, false, false, 0, 0}, {"a2", 13, false, false, 0, 0}, vip}},
        {"specials only", {kMFMailBulletinSubsectionVIP, kMFMailBulletinSubsectionFavoriteMailboxes}, {}},
        {"nothing", {}, {}},
        {"every special", {"a1", kMFMailBulletinSubsectionThreadNotify, kMFMailBulletinSubsectionFavoriteMailboxes},
         {{"a1", 13, false, false, 0, 0}, threads, favourites}},
    };
    // The sections come out in the order of the account list. A list of special entries alone
    // gives none at all, because one real account has to be present.
    for (const auto& c : cases) {
        std::vector<prim::Ref<prim::Dictionary>> accounts;
        for (const auto& e : c.entries) accounts.push_back(accountEntry(e));
        auto infos = MFMailBulletinSections::defaultSubsectionInfos(accounts);
        // Has to stop the test on a mismatch, as the loop indexes both lists with the same i.
        ASSERT_EQ(infos.size(), c.rows.size()) << c.name;
        for (size_t i = 0; i < infos.size(); ++i) {
            EXPECT_EQ(infos[i].subsectionID, c.rows[i].id) << c.name;
            EXPECT_EQ(infos[i].pushSettings, c.rows[i].push) << c.name << " " << i;
            EXPECT_EQ(infos[i].showsInNotificationCenter, c.rows[i].center) << c.name << " " << i;
            EXPECT_EQ(infos[i].showsOnLockScreen, c.rows[i].lock) << c.name << " " << i;
            EXPECT_EQ(infos[i].alertType, c.rows[i].alert) << c.name << " " << i;
            EXPECT_EQ(infos[i].subsectionPriority, c.rows[i].priority) << c.name << " " << i;
            EXPECT_EQ(infos[i].suppressedSettings, 8) << c.name;
        }
    }
    auto section = MFMailBulletinSections::defaultSectionInfo();
    EXPECT_EQ(section.sectionID, "com.corvex.quillon");
    EXPECT_EQ(section.sectionType, 0);
    EXPECT_EQ(section.version, 1);
    // -9 is the bitwise complement of 8, so the section suppresses each bit except the one its
    // subsections suppress.
    EXPECT_EQ(section.suppressedSettings, -9);
}

TEST(BulletinSectionsTest, NamesAndParameters) {
    // The VIP entry carries no name; its title comes from the texts table instead of the list.
    std::vector<prim::Ref<prim::Dictionary>> accounts{accountEntry("a1", "Work"), accountEntry(kMFMailBulletinSubsectionVIP)};
    EXPECT_EQ(MFMailBulletinSections::displayNameForSubsectionID("a1", accounts), "Work");
    // An id that is neither special nor in the list gives no name, which is different from an
    // empty one.
    EXPECT_EQ(MFMailBulletinSections::displayNameForSubsectionID("elsewhere", accounts), std::nullopt);
    EXPECT_EQ(MFMailBulletinSections::displayNameForSubsectionID(kMFMailBulletinSubsectionVIP, accounts), MFMailBulletinLocalized("VIP_SECTION_DISPLAY_NAME"));
    // Special sections are named even when the account list is empty.
    EXPECT_EQ(MFMailBulletinSections::displayNameForSubsectionID(kMFMailBulletinSubsectionThreadNotify, {}), MFMailBulletinLocalized("THREADS_SECTION_DISPLAY_NAME"));

    auto p = MFMailBulletinSections::sectionParameters(3);
    // The argument is passed through as the number of message lines.
    EXPECT_EQ(p.messageNumberOfLines, 3);
    EXPECT_EQ(p.defaultSubtypeParameters.summaryFormat, MFMailBulletinLocalized("NUMBER_OF_MESSAGE_FROM_ACCOUNT_%1$u%2$@"));
    EXPECT_EQ(p.defaultSubtypeParameters.privacySettings, 1);
    EXPECT_TRUE(p.defaultSubtypeParameters.preservesUnlockActionCase);
    // Subtypes are keyed 1 for VIP, 2 for threads and 3 for favourite mailboxes; at() throws if
    // one is missing.
    EXPECT_EQ(p.subtypeParameters.at(1).missedBannerDescriptionFormat, MFMailBulletinLocalized("VIP_MISSED_BANNERS"));
    EXPECT_EQ(p.subtypeParameters.at(2).summaryFormat, MFMailBulletinLocalized("NUMBER_OF_MESSAGE_FROM_THREAD_%1$u%2$@"));
    EXPECT_EQ(p.subtypeParameters.at(3).summaryFormat, MFMailBulletinLocalized("NUMBER_OF_MESSAGE_FROM_FAVORITE_MAILBOX_%1$u%2$@"));
    EXPECT_EQ(p.subtypeParameters.at(3).unlockActionLabel, MFMailBulletinLocalized("READ"));
}

TEST(BulletinSectionsTest, MigrationOfOldSectionSettingsAndThePreviewPreference) {
    // Settings in the old style: no version, no suppressed settings and no subsections. The three
    // variants below each break one of these conditions, and each is enough to stop the settings
    // from being copied.
    nh::NHSectionInfo oldSingle;
    oldSingle.alertType = 1;
    oldSingle.showsOnLockScreen = true;
    oldSingle.showsInNotificationCenter = true;
    oldSingle.pushSettings = 13;
    nh::NHSectionInfo oldVersioned = oldSingle;
    oldVersioned.version = 1;
    nh::NHSectionInfo oldSuppressed = oldSingle;
    oldSuppressed.suppressedSettings = 4;
    nh::NHSectionInfo oldWithSubsections = oldSingle;
    oldWithSubsections.subsections = {nh::defaultSubsectionInfo("a1")};

    struct Case {
        const char* name;
        nh::NHSectionInfo old;
        // Null means the preference was not stored, which differs from a stored false.
        prim::Ref<prim::Value> preference;
        // A stored preference counts as consumed whatever its type, and using it makes the result
        // true even when no old settings are copied.
        bool migrated, copiesOld, consumes;
        // 0 leaves the preview setting alone, 1 shows previews and 2 hides them. A stored false
        // gives 2; the text "maybe" is no boolean and gives 1.
        int64_t preview;
    } cases[] = {
        {"old single section", oldSingle, nullptr, true, true, false, 0},
        {"versioned", oldVersioned, nullptr, false, false, false, 0},
        {"suppressed settings", oldSuppressed, nullptr, false, false, false, 0},
        {"had subsections", oldWithSubsections, nullptr, false, false, false, 0},
        {"preview off", oldVersioned, prim::Boolean::get(false), true, false, true, 2},
        {"preview on", oldVersioned, prim::Boolean::get(true), true, false, true, 1},
        {"preview not a boolean", oldVersioned, prim::String::make("maybe"), true, false, true, 1},
        {"both", oldSingle, prim::Boolean::get(false), true, true, true, 2},
    };
    for (const auto& c : cases) {
        // Built anew for each case, because the migration changes it in place.
        nh::NHSectionInfo fresh = MFMailBulletinSections::defaultSectionInfo();
        // Differs from the old settings' 1 and from the reset value 0, so copied, reset and
        // untouched can be told apart.
        fresh.alertType = 2;
        fresh.showsOnLockScreen = true;
        // Two accounts, to see that each subsection receives the old settings.
        fresh.subsections = MFMailBulletinSections::defaultSubsectionInfos({accountEntry("a1"), accountEntry("a2")});
        bool consumed = false;
        EXPECT_EQ(MFMailBulletinSections::migrateSectionInfoOldSectionInfoPreviewPreference(fresh, c.old, c.preference, &consumed), c.migrated)
            << c.name;
        EXPECT_EQ(consumed, c.consumes) << c.name;
        for (const auto& s : fresh.subsections) {
            EXPECT_EQ(s.alertType, c.copiesOld ? 1 : 0) << c.name;
            EXPECT_EQ(s.showsOnLockScreen, c.copiesOld) << c.name;
            EXPECT_EQ(s.contentPreviewSetting, c.preview) << c.name;
        }
        // When the old settings move down to the subsections, the section's own alert and lock
        // screen settings are cleared, 2 becoming 0. When just the preview preference is applied,
        // both keep their values.
        EXPECT_EQ(fresh.alertType, c.copiesOld ? 0 : 2) << c.name;
        EXPECT_EQ(fresh.showsOnLockScreen, !c.copiesOld) << c.name;
    }
}

TEST(BulletinSectionsTest, ThePreviewPreferenceIsUsedOnceThenRemoved) {
    // Opens the domain and user that the migration reads the preference from.
    auto domain = prefs::Domain::open(gnd::GndUserDefaults::standardUserDefaults().domain(), gnd::kGndMobileUser);
    ASSERT_TRUE(domain.ok());
    ASSERT_TRUE((*domain)->setValue(kMFShowMessagePreviewKey, false).ok());
    // Written out first, since the migration reads through its own access to the domain and not
    // through this handle.
    ASSERT_TRUE((*domain)->synchronize().ok());
    nh::NHSectionInfo old;
    // A version rules out copying old settings, so a true result can come from the preference
    // alone.
    old.version = 1;
    nh::NHSectionInfo fresh = MFMailBulletinSections::defaultSectionInfo();
    fresh.subsections = MFMailBulletinSections::defaultSubsectionInfos({accountEntry("a1")});
    EXPECT_TRUE(MFMailBulletinSections::migrateSectionInfoOldSectionInfo(fresh, old));
    EXPECT_EQ(fresh.subsections.at(0).contentPreviewSetting, 2);
    // A second handle, synchronized before the read, shows what is stored and not what the first
    // handle remembers.
    auto reopened = prefs::Domain::open(gnd::GndUserDefaults::standardUserDefaults().domain(), gnd::kGndMobileUser);
    ASSERT_TRUE(reopened.ok());
    (void)(*reopened)->synchronize();
    EXPECT_FALSE((*reopened)->copyValue(kMFShowMessagePreviewKey));
    // Put back to 0 so that a second use of the preference would show as a change.
    fresh.subsections.at(0).contentPreviewSetting = 0;
    // Nothing is left to migrate: the old info has a version and the preference is gone.
    EXPECT_FALSE(MFMailBulletinSections::migrateSectionInfoOldSectionInfo(fresh, old));
    EXPECT_EQ(fresh.subsections.at(0).contentPreviewSetting, 0);
}

} // namespace
} // namespace tessel::quillon
