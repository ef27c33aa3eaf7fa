// The mailbox, status and raw suggesters: the three-character rule for
// mailbox names, names sorted with equal ones kept together, subtitles,
// statuses not offered twice, canned statuses only with nothing typed or
// selected, and the raw phrase.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "mail/app/mailboxes/tests/mailbox_screen_support.h"
#include "mail/app/search/mf_common_search_words.h"
#include "mail/app/search/mf_search_mailbox_suggester.h"
#include "mail/app/search/mf_search_message_status_suggester.h"
#include "mail/app/search/mf_search_raw_suggester.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_suggestion_coding.h"
#include "mail/app/search/mf_search_suggestion_phrase_manager.h"
#include "mail/app/search/mf_search_suggestions_generator.h"
#include "mail/app/search/mf_search_time_period_suggester.h"
#include "platform/mailengine/mf_account.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using Category = MFSearchSuggestionCategory;
using Mailbox = mail::MFMailboxUidRef;

using testing::makeAccount;

// Registers the mailbox with the shared library instead of building a loose object, so that code
// which looks mailboxes up by account or by URL can find it. Tests that need a mailbox the library
// does not know construct an MFMailboxUid themselves.
Mailbox mailboxAt(const std::string& account, const std::string& path, int type = mail::kMFMailboxTypeOrdinary) {
    return mail::MFMailMessageLibrary::defaultInstance()->mailboxUidForAccountPath(account, path, type);
}

// A suggester's one report, as titles (or "(none)").
std::vector<std::string> titles(MFSearchSuggester& suggester, const MFSearchSuggestionPhraseManagerRef& pm) {
    std::vector<std::string> out;
    // The count is read as soon as the call returns, without running the run loop, so a suggester
    // passed in here has to report before it returns. The handler captures these locals by
    // reference and must not be called later.
    int calls = 0;
    auto progress = suggester.generateSuggestionsUsingPhraseManagerHandler(pm, [&](bool done, const MFSearchSuggestionList& list) {
        ++calls;
        EXPECT_TRUE(done);
        // A null list and an empty one are different answers: null becomes "(none)", while a list
        // without entries leaves the result empty. The tests below depend on this to tell "did not
        // look" from "looked and matched nothing".
        if (!list) {
            out.push_back("(none)");
            return;
        }
        // The cast is not checked, so every suggestion listed must be an atom suggestion.
        for (const auto& s : *list) out.push_back(std::dynamic_pointer_cast<MFSearchAtomSuggestion>(s)->title());
    });
    EXPECT_EQ(calls, 1);
    EXPECT_GE(progress->fractionCompleted(), 1.0);
    return out;
}

// The default of no selected suggestions stands for a bar without tokens. Tests pass tokens to see
// how these narrow what a suggester offers.
std::shared_ptr<MFSearchSuggestionPhraseManager> phrase(const std::string& text,
                                                       std::vector<MFSearchScopedSuggestionRef> selected = {}) {
    return MFSearchSuggestionPhraseManager::phraseManagerWithPhraseSelectedSuggestions(text, std::move(selected));
}

class SuggestersTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        mail::MailAccount::resetForTesting();
        // Accounts of their own per case: the library keeps every case's
        // mailboxes.
        static int cases = 0;
        // The counter is static and so outlives the fixture object, which is built anew for each
        // case. The first case in a process gets "work1" and "home1", the second "work2" and
        // "home2".
        ++cases;
        w = "work" + std::to_string(cases);
        h = "home" + std::to_string(cases);
        work = makeAccount(w, "Work");
        home = makeAccount(h, "Home");
        // The order matters: Work comes before Home, and the sorting test expects mailboxes with
        // equal names in this order.
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({work, home}).ok());
    }
    // The stored account list goes too: a later test reloading the accounts
    // would otherwise find these (and wait for their mail before offering
    // top hits).
    void TearDown() override {
        EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
        mail::MailAccount::resetForTesting();
    }
    // The identifiers that mailboxAt takes, as opposed to the display names "Work" and "Home",
    // which turn up in subtitles.
    std::string w, h;
    mail::MailAccountRef work, home;
};

TEST_F(SuggestersTest, ShortPhrasesOnlyNameShortMailboxNames) {
    auto suggester = MFSearchMailboxSuggester::suggester();
    suggester->setEnabled(true);
    // These two are built by hand and handed over with setMailboxList, so the result does not
    // depend on what earlier cases left in the library.
    auto inbox = std::make_shared<mail::MFMailboxUid>(1, "work", "INBOX", mail::kMFMailboxTypeInbox);
    auto ink = std::make_shared<mail::MFMailboxUid>(2, "work", "Ink", mail::kMFMailboxTypeOrdinary);
    struct Case {
        std::vector<Mailbox> list;
        const char* phrase;
        std::vector<std::string> expected;
    };
    // With INBOX alone, "in" and "inb" are too short and give a null report, and the fourth
    // character in "inbo" lets the match through. Adding "Ink", whose name has three characters,
    // makes "in" offer both mailboxes, INBOX included. "receipts" is long enough but matches
    // nothing, hence an empty list and not "(none)".
    const Case cases[] = {
        {{inbox}, "in", {"(none)"}},
        {{inbox}, "inb", {"(none)"}},
        {{inbox}, "inbo", {"Inbox"}},
        // A matching name of three characters lets a short phrase through.
        {{inbox, ink}, "in", {"Inbox", "Ink"}},
        {{inbox}, "receipts", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phrase);
        // One suggester serves all the cases, so the list has to be replaced before each phrase.
        suggester->setMailboxList(c.list);
        EXPECT_EQ(titles(*suggester, phrase(c.phrase)), c.expected);
    }
    // Disabled, or nothing typed or selected: none.
    suggester->setMailboxList({inbox});
    EXPECT_EQ(titles(*suggester, phrase("")), std::vector<std::string>{"(none)"});
    // The phrase below would match the inbox still in the list, so the null report can come only
    // from the suggester being disabled.
    suggester->setEnabled(false);
    EXPECT_EQ(titles(*suggester, phrase("inbox")), std::vector<std::string>{"(none)"});
}

TEST_F(SuggestersTest, MailboxesOfTheAccountsSortedWithEqualNamesTogether) {
    mailboxAt(w, "INBOX", mail::kMFMailboxTypeInbox);
    mailboxAt(w, "Projects");
    // Shares its last path component with Home's "Receipts", which gives the two equal titles that
    // the subtitles must tell apart.
    mailboxAt(w, "Projects/Receipts");
    mailboxAt(h, "INBOX", mail::kMFMailboxTypeInbox);
    mailboxAt(h, "Receipts");
    // Begins with the phrase too and may follow as a further suggestion. That is why the size is
    // checked as a minimum and just the first two entries are compared.
    mailboxAt(h, "receipts old");
    // No mailbox list is set here, unlike in the test above, so the suggester has to collect the
    // mailboxes from the accounts.
    auto suggester = MFSearchMailboxSuggester::suggester();
    suggester->setEnabled(true);
    auto pm = phrase("receipts");
    std::vector<std::string> subtitles;
    suggester->generateSuggestionsUsingPhraseManagerHandler(pm, [&](bool, const MFSearchSuggestionList& list) {
        // A failed ASSERT leaves the lambda, not the test. The test then stops at the size check
        // after the call, because subtitles is still empty.
        ASSERT_TRUE(list);
        for (const auto& s : *list) {
            auto m = std::dynamic_pointer_cast<MFSearchMailboxSuggestion>(s);
            subtitles.push_back(m->title() + " | " + m->subtitle());
            // Mailboxes with equal names are not merged: each suggestion stands for one mailbox,
            // so "Receipts" appears twice.
            EXPECT_EQ(m->mailboxes().size(), 1u);
        }
    });
    // Both "Receipts" next to each other (their accounts' order), named
    // apart by the account and the parent.
    ASSERT_GE(subtitles.size(), 2u);
    EXPECT_EQ(subtitles[0], "Receipts | Work \u203a Projects");
    EXPECT_EQ(subtitles[1], "Receipts | Home");
}

TEST_F(SuggestersTest, ATopLevelMailboxOfTheOnlyAccountHasNoSubtitle) {
    // SetUp registered two accounts. With Work alone there is no other account to tell the mailbox
    // from, and a top-level mailbox has no parent to name, so nothing remains for the subtitle.
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({work}).ok());
    auto receipts = mailboxAt(w, "Receipts");
    EXPECT_EQ(MFSearchMailboxSuggestion::suggestionForMailboxes({receipts})->subtitle(), "");
    // A stored suggestion reads its mailbox back by URL; one that no longer
    // exists is dropped.
    auto gone = std::make_shared<mail::MFMailboxUid>(999, "nobody", "Lost", mail::kMFMailboxTypeOrdinary);
    // Index 0 selects the first scope of the mailbox category. The identifier "mailbox" at the end
    // shows that the selection survives the round trip along with the suggestion.
    auto token = MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(
        MFSearchMailboxSuggestion::suggestionForMailboxes({receipts, gone}), 0);
    auto back = MFSearchUnarchivedScopedSuggestion(MFSearchArchivedSuggestion(token).value());
    ASSERT_TRUE(back && back->suggestion());
    auto mailboxes = std::dynamic_pointer_cast<MFSearchMailboxSuggestion>(back->suggestion())->mailboxes();
    // Two mailboxes went in and one comes back: "Lost" was never registered with the library, so
    // its URL leads nowhere.
    ASSERT_EQ(mailboxes.size(), 1u);
    EXPECT_EQ(mailboxes[0]->URLString(), receipts->URLString());
    EXPECT_EQ(back->selectedScope()->identifier(), "mailbox");
}

TEST_F(SuggestersTest, StatusesMatchTheirWordsAndAreNotOfferedTwice) {
    auto suggester = MFSearchMessageStatusSuggester::suggester();
    // The titles are taken from the suggestions themselves, so a change of wording does not break
    // the comparisons below.
    const auto unreadTitle = MFSearchMessageUnreadStatusSuggestion::suggestion()->title();
    const auto flaggedTitle = MFSearchMessageFlaggedStatusSuggestion::suggestion()->title();
    EXPECT_EQ(titles(*suggester, phrase("unread")), std::vector<std::string>{unreadTitle});
    EXPECT_EQ(titles(*suggester, phrase("flagged")), std::vector<std::string>{flaggedTitle});
    EXPECT_EQ(titles(*suggester, phrase("zebra")), std::vector<std::string>{});
    // Once a token has the unread criterion, typing its word offers nothing.
    auto token = MFSearchScopedSuggestion::scopedSuggestion(MFSearchMessageStatusSuggester::_allStatusSuggestions()[0]);
    // The token was built from the first entry of the status list, so this expectation relies on
    // the unread status standing there. The answer is an empty list, not null: the suggester
    // looked and left out what is already selected.
    EXPECT_EQ(titles(*suggester, phrase("unread", {token})), std::vector<std::string>{});
    // The same objects every time.
    EXPECT_EQ(MFSearchMessageStatusSuggester::_allStatusSuggestions()[1],
              MFSearchMessageStatusSuggester::_allStatusSuggestions()[1]);
    // The count and the two ends pin the category list: "other" comes first and "canned" last.
    EXPECT_EQ(suggester->categories().size(), 8u);
    EXPECT_EQ(suggester->categories()[0], Category::otherCategory());
    EXPECT_EQ(suggester->categories()[7], Category::cannedCategory());
}

TEST_F(SuggestersTest, CannedStatusesOnlyWithNothingTypedOrSelected) {
    auto suggester = MFSearchMessageStatusSuggester::suggester();
    auto empty = phrase("");
    EXPECT_EQ(titles(*suggester, empty), std::vector<std::string>{"(none)"});
    // Changes the same manager that has just given "(none)", so the flag alone accounts for the
    // four suggestions that follow.
    empty->setGenerateCannedSuggestions(true);
    auto canned = titles(*suggester, empty);
    ASSERT_EQ(canned.size(), 4u);
    for (const auto& s : MFSearchMessageStatusSuggester::_cannedStatusSuggestions()) {
        EXPECT_TRUE(s->isCanned());
        EXPECT_EQ(s->category(), Category::cannedCategory());
    }
    // A token in the bar: the statuses the empty phrase matches, never the
    // canned ones.
    auto withToken = phrase("", {MFSearchScopedSuggestion::scopedSuggestion(_MFRawSuggestion::rawSuggestionForPhrase("x"))});
    // The flag is set as in the first half of the test, which leaves the token as the one
    // difference.
    withToken->setGenerateCannedSuggestions(true);
    for (const auto& t : titles(*suggester, withToken)) EXPECT_NE(t, "(none)");
}

TEST_F(SuggestersTest, AttachmentsAreNotOfferedForMailboxesWithoutThem) {
    auto receipts = mailboxAt(w, "Receipts");
    auto suggester = MFSearchMessageStatusSuggester::suggester();
    const auto attachments = MFSearchMessageHasAttachmentsStatusSuggestion::suggestion()->title();
    // The mailbox token limits the search to "Receipts", an ordinary mailbox into which this test
    // puts no message. The word matches the status, yet the status is left out. The last check
    // types the same word without the token and gets it.
    auto limited = phrase("attachment", {MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(
                                            MFSearchMailboxSuggestion::suggestionForMailboxes({receipts}), 0)});
    EXPECT_EQ(titles(*suggester, limited), std::vector<std::string>{});
    EXPECT_EQ(titles(*suggester, phrase("attachment")), std::vector<std::string>{attachments});
}

TEST_F(SuggestersTest, RawSuggesterOffersThePhraseItself) {
    auto suggester = MFSearchRawSuggester::suggester();
    EXPECT_EQ(titles(*suggester, phrase("")), std::vector<std::string>{"(none)"});
    // The quotation marks inside the phrase reach the title as typed, without escaping.
    EXPECT_EQ(titles(*suggester, phrase("a \"quoted\" phrase")),
              std::vector<std::string>{"Messages with: a \"quoted\" phrase"});
    EXPECT_EQ(suggester->categories(), std::vector<MFSearchSuggestionCategoryRef>{Category::rawCategory()});
}

TEST(SuggesterCopies, AGenerationWorksWithTheSuggestersAsTheyWereWhenItStarted) {
    auto mailboxes = MFSearchMailboxSuggester::suggester();
    auto inbox = std::make_shared<mail::MFMailboxUid>(1, "acct", "INBOX", mail::kMFMailboxTypeInbox);
    mailboxes->setMailboxList({inbox});
    // List and switch are both set before copying, so the checks below can show that the copy took
    // over the two settings.
    mailboxes->setEnabled(true);
    auto copy = std::dynamic_pointer_cast<MFSearchMailboxSuggester>(mailboxes->copy());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, mailboxes);
    // Changed after the copy was made: the copy must stay enabled and keep its one mailbox. If it
    // shared state with the original, switching the original off would alter a generation already
    // under way.
    mailboxes->setEnabled(false);
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_EQ(copy->mailboxList().size(), 1u);
    // Suggesters without settings are their own copies.
    auto raw = MFSearchRawSuggester::suggester();
    // The very same object comes back, in contrast to the mailbox suggester, whose copy is a new
    // one.
    EXPECT_EQ(raw->copy(), raw);
}

// The generator over the real suggesters: each reports its categories, on
// the main thread, with the generation's identifier.
class CategoryRecorder : public MFSearchSuggestionsGeneratorDelegate {
public:
    void suggestionsGeneratorHasSuggestionsCategoriesForIdentifier(MFSearchSuggestionsGenerator&,
                                                                   const MFSearchSuggestionList& suggestions,
                                                                   const std::vector<MFSearchSuggestionCategoryRef>& categories,
                                                                   int64_t identifier) override {
        EXPECT_TRUE(runloop::RunLoop::isMainThread());
        // A set, so repeated reports under one identifier collapse into a single entry, and a
        // report from another generation would show up as a second.
        ids.insert(identifier);
        // The list can be null when a suggester has nothing to say. Its categories are recorded
        // all the same, which is why "shown" and "reported" are kept apart.
        if (suggestions)
            for (const auto& s : *suggestions) shown.push_back(s->category());
        reported.insert(reported.end(), categories.begin(), categories.end());
    }
    void suggestionsGeneratorFinishedWithIdentifier(MFSearchSuggestionsGenerator&, int64_t identifier) override {
        ids.insert(identifier);
        finished = true;
    }
    std::set<int64_t> ids;
    std::vector<MFSearchSuggestionCategoryRef> shown, reported;
    bool finished = false;
};

TEST_F(SuggestersTest, APhraseReachesEverySuggesterAndTheDelegate) {
    auto mailboxes = MFSearchMailboxSuggester::suggester();
    // The name contains the phrase "today", so this one word can match a mailbox, a time period
    // and the raw text at once.
    mailboxes->setMailboxList({mailboxAt(w, "Today Notes")});
    mailboxes->setEnabled(true);
    auto delegate = std::make_shared<CategoryRecorder>();
    auto generator = MFSearchSuggestionsGenerator::initWithDelegate(delegate);
    generator->setSuggesters({MFSearchRawSuggester::suggester(), MFSearchTimePeriodSuggester::suggester(), mailboxes,
                              MFSearchMessageStatusSuggester::suggester()});
    const int64_t id = generator->startGeneratingSuggestionsUsingPhraseManager(phrase("today"));
    // The reports arrive through the main run loop, so the test has to run it. The limit of 20
    // seconds turns a generation that never finishes into a failure instead of a hang.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return delegate->finished; }, std::chrono::seconds(20)));
    EXPECT_EQ(delegate->ids, std::set<int64_t>{id});
    auto has = [](const std::vector<MFSearchSuggestionCategoryRef>& list, const MFSearchSuggestionCategoryRef& c) {
        return std::find(list.begin(), list.end(), c) != list.end();
    };
    for (const auto& c : {Category::rawCategory(), Category::dateCategory(), Category::mailboxCategory()}) {
        EXPECT_TRUE(has(delegate->shown, c)) << c->description();
        EXPECT_TRUE(has(delegate->reported, c)) << c->description();
    }
    // These two are among the status suggester's categories. Being reported is enough here,
    // whether or not a suggestion in them was shown.
    EXPECT_TRUE(has(delegate->reported, Category::otherCategory()));
    EXPECT_TRUE(has(delegate->reported, Category::cannedCategory()));
}

TEST(CommonSearchWords, KeysOfTheTable) {
    EXPECT_FALSE(MFCommonSearchWordsForKey("UNREAD").empty());
    EXPECT_FALSE(MFCommonSearchWordsForKey("WORDS_FOR_ME").empty());
    // An unknown key gives an empty result and is not an error.
    EXPECT_TRUE(MFCommonSearchWordsForKey("NO_SUCH_KEY").empty());
}

} // namespace
} // namespace tessel::quillon
