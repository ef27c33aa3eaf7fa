// Mailbox filters over a real message library: what each selection shows,
// the filter groups and defaults of each kind of list, the filter state and
// its file across a restart of the store, damaged files, and the picker.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/model/criterion_sources.h"
#include "mail/app/model/generic_source.h"
#include "mail/app/model/mailbox_filter_picker.h"
#include "mail/app/model/mailbox_filter_provider.h"
#include "mail/app/model/mailbox_filter_store.h"
#include "mail/app/model/mailbox_filters.h"
#include "mail/app/model/mf_address_label_badge.h"
#include "mail/app/model/shared_mailbox_controller.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_file_protection.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
using mail::MFMailboxUidRef;

// The characters are copied one for one, so the CRLF line ends that rfc822() writes reach the
// library unchanged.
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// One row of the fixture table in addFixture(). The rows are brace-initialised by position, so the
// field order is part of the table: swapping the two neighbouring bools, read and flagged, would
// still compile and silently change what the cases expect.
struct Msg {
    std::string subject;
    int mailbox;      // 0: A, 1: B
    bool read;
    bool flagged;
    std::string to;
    std::string cc;
    bool attachment;
    std::string from;
};

// Builds the raw text of one message. The subject also becomes the left part of the Message-ID, so
// fixture subjects must be distinct and free of spaces. The date is the same for all messages, so
// no case can rely on date order.
std::vector<uint8_t> rfc822(const Msg& m) {
    std::string s = "From: " + m.from + "\r\nTo: " + m.to + "\r\n";
    if (!m.cc.empty()) s += "Cc: " + m.cc + "\r\n";
    s += "Subject: " + m.subject + "\r\nMessage-ID: <" + m.subject + "@test>\r\nDate: Mon, 1 Jun 2026 10:00:00 +0000\r\n";
    // Up to here the header block is still open. A plain message closes it with an empty line and
    // a one-line body, while one with an attachment first adds its MIME headers, so the return
    // must come before they are appended.
    if (!m.attachment) return bytes(s + "\r\nbody\r\n");
    // A multipart message of two parts: the text body and a base64 part whose disposition is
    // attachment. The attachment cases depend on the second part. The delimiter lines must repeat
    // the boundary b exactly, with the closing one ending in two more dashes.
    s += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
         "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"a.bin\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n--b--\r\n";
    return bytes(s);
}

// A source that only answers its mailboxes; the filters wrap it.
class PlainSource : public GenericSource {
public:
    // Takes both arguments by value and moves them in, so a test can pass a temporary list and the
    // source keeps its own.
    PlainSource(std::vector<MFMailboxUidRef> boxes, mail::MFMailMessageLibraryRef lib)
        : boxes_(std::move(boxes)), lib_(std::move(lib)) {}
    std::vector<MFMailboxUidRef> mailboxUids() const override { return boxes_; }
    mail::MFMailMessageLibraryRef library() const override { return lib_; }

private:
    std::vector<MFMailboxUidRef> boxes_;
    mail::MFMailMessageLibraryRef lib_;
};

// Each case gets a library of its own with three mailboxes. The filter preference file, by
// contrast, lives in a directory shared by the whole process, so SetUp has to clear it by hand.
class MailboxFiltersTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::main(); // this thread is the main thread
        auto opened = mail::MFMailMessageLibrary::open(testing::caseDirectory("filterlib"));
        ASSERT_TRUE(opened.ok());
        lib = opened.value();
        // Mailboxes a and b are inboxes of two different accounts, and c is an ordinary mailbox in
        // the account of a. The two inboxes share the path INBOX, so the account is what tells
        // them apart.
        a = lib->mailboxUidForAccountPath("acct-a", "INBOX", mail::kMFMailboxTypeInbox);
        b = lib->mailboxUidForAccountPath("acct-b", "INBOX", mail::kMFMailboxTypeInbox);
        c = lib->mailboxUidForAccountPath("acct-a", "Work", mail::kMFMailboxTypeOrdinary);
        ASSERT_TRUE(a && b && c);
        lib->setUserAddresses({"me@example.com"});
        lib->setVIPSenderAddresses({"vera@example.com"});
        // The mail directory is the process's: no case starts with the filter
        // choices an earlier case saved.
        std::filesystem::remove(mail::MFMailDirectory() / "FiltersPreference.plist");
        // The store moves an unreadable file to this name, so a leftover would make a later check
        // for it pass wrongly. Removing a file that does not exist is no error for
        // std::filesystem::remove, so the first case needs no special treatment.
        std::filesystem::remove(mail::MFMailDirectory() / "FiltersPreference.plist.corrupt");
    }

    // Adds the six messages, three to each inbox and none to c. SetUp does not call it, because
    // the cases about groups, state and the picker need mailboxes but no mail.
    void addFixture() {
        const std::vector<Msg> msgs = {
            // subject, box, read, flagged, to, cc, attachment, from
            {"a-unread-tome", 0, false, false, "me@example.com", "", false, "x@example.com"},
            {"a-flagged-ccme", 0, true, true, "other@example.com", "me@example.com", false, "y@example.com"},
            {"a-read-plain", 0, true, false, "other@example.com", "", false, "z@example.com"},
            {"b-unread-flagged-att-vip", 1, false, true, "other@example.com", "", true, "vera@example.com"},
            {"b-read-att", 1, true, false, "me@example.com", "", true, "z@example.com"},
            {"b-read-vip", 1, true, false, "other@example.com", "me@example.com", false, "vera@example.com"},
        };
        for (const auto& m : msgs) {
            // Unread is the absence of the read flag, not a flag of its own. For example,
            // a-unread-tome gets 0, a-flagged-ccme gets both bits, and b-unread-flagged-att-vip
            // gets the flagged bit alone.
            uint64_t flags = (m.read ? mail::kMFMessageFlagRead : 0) | (m.flagged ? mail::kMFMessageFlagFlagged : 0);
            // The messages go in one at a time so that a failure names its subject. Zero picks a
            // and anything else picks b.
            auto added = lib->addMessages({{rfc822(m), m.subject, flags, std::nullopt}}, m.mailbox ? *b : *a);
            ASSERT_TRUE(added.ok()) << m.subject;
        }
    }

    // The default type 0 has to mean the same list as kMFSourceTypeMailbox: the restart test saves
    // the choice for c under the named type and reads it back through this default.
    MFMailboxFilterContextPtr context(std::vector<MFMailboxUidRef> boxes, uint64_t type = 0) {
        return MFMailboxFilterContext::contextWithMailboxesSourceType(std::move(boxes), type);
    }

    // The subjects the given sources show once filtered, sorted.
    std::set<std::string> shown(const MiniMallSourceRef& source) {
        // The set makes the comparison independent of the order in which the library returns
        // messages. It would also merge equal subjects, which is one more reason for the fixture's
        // subjects to be distinct.
        std::set<std::string> out;
        auto filtered = std::dynamic_pointer_cast<CriterionSource>(source);
        // A source that is not a CriterionSource gives the empty set, so an unfiltered source
        // fails a case that expects messages instead of crashing it.
        if (!filtered) return out;
        for (const auto& m : lib->messagesMatchingCriterion(filtered->criterion().get()))
            out.insert(m->subject());
        return out;
    }

public:
    // These are public because the Pick lambdas read t.a and t.b through a MailboxFiltersTest
    // reference. The test bodies belong to derived classes, and C++ does not let a derived class
    // reach protected members through a reference to its base.
    mail::MFMailMessageLibraryRef lib;
    MFMailboxUidRef a, b, c;
};

// Finds the first offered filter whose criterion has the given type, either itself or as a direct
// child of a compound criterion. Deeper nesting is not searched. Null means that nothing matched,
// and callers that look inside the result must check it first.
MFMailboxFilterPtr byCriterion(MFMailboxFilterProvider& p, int type) {
    for (const auto& f : p.allFilters()) {
        auto crit = f->criterion();
        if (crit->criterionType() == type) return f;
        for (const auto& child : crit->criteria())
            if (child->criterionType() == type) return f;
    }
    return nullptr;
}

// The offered filter of a smart mailbox kind (3 unread, 2 flagged, ...).
MFMailboxFilterPtr smart(MFMailboxFilterProvider& p, uint64_t type) {
    // Looks the filter up through the criterion of the shared controller of that kind. The
    // controller is used unchecked, so the type must be one that has a controller. The result is
    // null when this provider does not offer the filter, as for unread in an unread list.
    return p.filterMatchingCriterion(*SharedMailboxController::sharedInstanceForSourceType(type)->criterion());
}

// Builds a fresh criterion for the mailbox and lets the provider find its match, so no filter
// object has to be shared. A provider for a single mailbox has no mailbox filters, so the cases
// use this with two.
MFMailboxFilterPtr mailboxFilter(MFMailboxFilterProvider& p, const MFMailboxUidRef& box) {
    auto wanted = mail::MFMessageCriterion::criterionForMailbox(*box);
    return p.filterMatchingCriterion(*wanted);
}

// ---- What a selection shows -------------------------------------------------------------

TEST_F(MailboxFiltersTest, SelectionsShowTheMessagesTheyDescribe) {
    addFixture();
    using Pick = std::function<MFMailboxFilterArray(MFMailboxFilterProvider&, MailboxFiltersTest&)>;
    // Makes a Pick that selects one filter by criterion type. The lookup runs when the Pick is
    // called, because the filters come from the provider that each case creates for itself.
    auto crit = [](int type) {
        return [type](MFMailboxFilterProvider& p, MailboxFiltersTest&) { return MFMailboxFilterArray{byCriterion(p, type)}; };
    };
    auto both = [](int t1, int t2) {
        return [t1, t2](MFMailboxFilterProvider& p, MailboxFiltersTest&) {
            return MFMailboxFilterArray{byCriterion(p, t1), byCriterion(p, t2)};
        };
    };
    // The pick is a function rather than a ready selection, since the table is built before there
    // is a provider to choose from.
    struct Case {
        const char* name;
        Pick pick;
        std::set<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"mailbox A", [](auto& p, auto& t) { return MFMailboxFilterArray{mailboxFilter(p, t.a)}; },
         {"a-unread-tome", "a-flagged-ccme", "a-read-plain"}},
        {"unread", [](auto& p, auto&) { return MFMailboxFilterArray{smart(p, kMFSourceTypeUnread)}; },
         {"a-unread-tome", "b-unread-flagged-att-vip"}},
        {"flagged", [](auto& p, auto&) { return MFMailboxFilterArray{smart(p, kMFSourceTypeFlagged)}; },
         {"a-flagged-ccme", "b-unread-flagged-att-vip"}},
        {"unread or flagged",
         [](auto& p, auto&) {
             // With two mailboxes the mailbox group is number 0 and the flags group number 1; with
             // one mailbox the flags would be number 0. Within the group the filters combine with
             // OR: two unread and two flagged messages, one of them both, give three subjects.
             auto& groups = p.filtersGroups();
             return groups[1]->filters(); // flags group: unread, flagged
         },
         {"a-unread-tome", "a-flagged-ccme", "b-unread-flagged-att-vip"}},
        {"to me", crit(mail::kMFCriterionTypeToMe), {"a-unread-tome", "b-read-att"}},
        {"cc me", crit(mail::kMFCriterionTypeCcMe), {"a-flagged-ccme", "b-read-vip"}},
        {"to or cc me", both(mail::kMFCriterionTypeToMe, mail::kMFCriterionTypeCcMe),
         {"a-unread-tome", "a-flagged-ccme", "b-read-att", "b-read-vip"}},
        {"attachments", crit(mail::kMFCriterionTypeHasAttachments), {"b-unread-flagged-att-vip", "b-read-att"}},
        {"VIP", crit(mail::kMFCriterionTypeVIPSender), {"b-unread-flagged-att-vip", "b-read-vip"}},
        {"attachments and VIP", both(mail::kMFCriterionTypeHasAttachments, mail::kMFCriterionTypeVIPSender),
         {"b-unread-flagged-att-vip"}},
        {"mailbox B and to me",
         [](auto& p, auto& t) {
             // Filters of different groups narrow each other. Mailbox B holds three messages and
             // to me matches a-unread-tome and b-read-att, so b-read-att is the one left.
             return MFMailboxFilterArray{mailboxFilter(p, t.b), byCriterion(p, mail::kMFCriterionTypeToMe)};
         },
         {"b-read-att"}},
        {"both mailboxes and unread is unread",
         [](auto& p, auto& t) {
             // Selecting all the mailboxes of the list restricts nothing, so the result must equal
             // that of the plain unread case above.
             return MFMailboxFilterArray{mailboxFilter(p, t.a), mailboxFilter(p, t.b), smart(p, kMFSourceTypeUnread)};
         },
         {"a-unread-tome", "b-unread-flagged-att-vip"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A new provider and model for each case keep one selection from leaking into the next.
        auto provider = MFMailboxFilterProvider::initWithMailboxesSourceType({a, b}, kMFSourceTypeMailbox);
        auto model = MFMailboxFilterViewModel::initWithProviderFormatter(provider,
                                                                         std::make_shared<MFMailboxFiltersFormatter>());
        // Filtering has to be on before the selection is set, because a model that is off ignores
        // setSelectedFilters().
        model->setFilterEnabled(true);
        auto picked = tc.pick(*provider, *this);
        // The lookup helpers return null for a filter that is not offered. Checking here stops the
        // test at the wrong lookup instead of passing a null filter on to the model.
        for (auto& f : picked) ASSERT_TRUE(f);
        model->setSelectedFilters(picked);
        // The model switches itself off when a selection reduces to nothing, and would then hand
        // the sources back unfiltered. This makes sure the selection was accepted before its
        // result is judged.
        ASSERT_TRUE(model->isFilterEnabled());
        auto source = std::make_shared<PlainSource>(std::vector<MFMailboxUidRef>{a, b}, lib);
        auto result = model->sourcesByApplyingFiltersToSource({source}).result();
        ASSERT_TRUE(result.ok());
        ASSERT_EQ(result.value().size(), 1u);
        // A new object must come back, since the filter wraps the source. The next check then runs
        // the wrapper's criterion against the library.
        EXPECT_NE(result.value()[0].get(), source.get());
        EXPECT_EQ(shown(result.value()[0]), tc.expected);
    }
}

TEST_F(MailboxFiltersTest, FilteringOffOrEmptyKeepsTheSourcesThemselves) {
    auto provider = MFMailboxFilterProvider::initWithMailboxesSourceType({a}, kMFSourceTypeMailbox);
    auto model =
        MFMailboxFilterViewModel::initWithProviderFormatter(provider, std::make_shared<MFMailboxFiltersFormatter>());
    MiniMallSourceRef source = std::make_shared<PlainSource>(std::vector<MFMailboxUidRef>{a}, lib);
    // A new model starts with filtering off, so nothing has to be set first. The pointer
    // comparison below demands the very same source, not an equivalent wrapper.
    auto off = model->sourcesByApplyingFiltersToSource({source}).result();
    ASSERT_TRUE(off.ok());
    ASSERT_EQ(off.value().size(), 1u);
    EXPECT_EQ(off.value()[0].get(), source.get());
}

// ---- Groups, defaults, reduction ----------------------------------------------------------

TEST_F(MailboxFiltersTest, GroupsAndDefaultsFollowTheKindOfList) {
    // One kind of list and what its provider must offer. The entries of rowsPerGroup follow the
    // group order, so they check the number of groups as well as the size of each.
    struct Case {
        const char* name;
        int boxes;
        uint64_t type;
        std::vector<size_t> rowsPerGroup;
        size_t defaults;
        int defaultFlagType; // the flag filter among the defaults: 3 unread, 2 flagged
    };
    // Two mailboxes add a group in front and make both mailboxes defaults, which with unread gives
    // 3. An unread list loses one row of its flags group and defaults to flagged instead. VIP and
    // attachments lists lose one row of the last group and keep unread as their default.
    const std::vector<Case> cases = {
        {"one mailbox", 1, kMFSourceTypeMailbox, {2, 2, 2}, 1, 3},
        {"two mailboxes", 2, kMFSourceTypeMailbox, {2, 2, 2, 2}, 3, 3},
        {"unread list", 1, kMFSourceTypeUnread, {1, 2, 2}, 1, 2},
        {"flagged list", 1, kMFSourceTypeFlagged, {1, 2, 2}, 1, 3},
        {"VIP list", 1, kMFSourceTypeVIP, {2, 2, 1}, 1, 3},
        {"attachments list", 1, kMFSourceTypeAttachments, {2, 2, 1}, 1, 3},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::vector<MFMailboxUidRef> boxes{a};
        if (tc.boxes == 2) boxes = {b, a};
        auto provider = MFMailboxFilterProvider::initWithMailboxesSourceType(boxes, tc.type);
        const auto& groups = provider->filtersGroups();
        std::vector<size_t> rows;
        for (const auto& g : groups) rows.push_back(g->filters().size());
        EXPECT_EQ(rows, tc.rowsPerGroup);
        // The list's own kind is never offered.
        auto own = SharedMailboxController::sharedInstanceForSourceType(tc.type);
        // A type without a shared controller has no kind of its own to leave out, so the check is
        // skipped for it.
        if (own) EXPECT_FALSE(provider->filterMatchingCriterion(*own->criterion()));

        auto defaults = provider->defaultFilters();
        EXPECT_EQ(defaults.size(), tc.defaults);
        // The flag default is recognised by its criterion, not by its name or position. In the
        // unread list this is type 2, flagged, because unread itself cannot be chosen there.
        auto flagDefault = SharedMailboxController::sharedInstanceForSourceType(tc.defaultFlagType)->criterion();
        EXPECT_TRUE(std::any_of(defaults.begin(), defaults.end(),
                                [&](const auto& f) { return f->isEquivalentToCriterion(*flagDefault); }));
        // The last group combines with AND, the others with OR.
        EXPECT_EQ(groups.back()->combinator(), MFMailboxFilterGroupCombinatorAnd);
        // Having no name is what leaves the last section of the picker without header text.
        EXPECT_FALSE(groups.back()->name().has_value());
    }
}

// The To and Cc filters show the list's badge in black, measured and drawn
// at the default text size whatever the user's text size is.
TEST_F(MailboxFiltersTest, AddressedFiltersShowABlackBadgeOfTheDefaultTextSize) {
    // The user's size comes back however the case ends.
    struct TextSize {
        // The initialiser reads the current size when restore is constructed, so the object must
        // be declared before the size is changed below. Its destructor also runs when an ASSERT
        // returns early.
        tv::TVContentSizeCategory before = tv::TVFont::preferredContentSizeCategory();
        ~TextSize() { tv::TVFont::setPreferredContentSizeCategory(before); }
    } restore;
    // This size is deliberately not the Large that the expected badge is made with. If the two
    // were equal, a badge that followed the user's setting would pass as well.
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::AccessibilityLarge);
    auto provider = MFMailboxFilterProvider::initWithMailboxesSourceType({a}, kMFSourceTypeMailbox);
    struct Case {
        // Label type 2 goes with the to-me criterion and type 3 with cc-me. The pairs are set in
        // the loop below.
        int64_t labelType;
        mail::MFMessageCriterionRef criterion;
    };
    for (const Case& c : {Case{2, mail::MFMessageCriterion::toMeCriterion()}, Case{3, mail::MFMessageCriterion::ccMeCriterion()}}) {
        SCOPED_TRACE(c.labelType);
        auto filter = provider->filterMatchingCriterion(*c.criterion);
        ASSERT_TRUE(filter);
        auto badge = std::dynamic_pointer_cast<MFAddressLabelBadge>(filter->icon());
        ASSERT_TRUE(badge);
        auto expected = MFAddressLabelBadgeImage(c.labelType, tv::TVContentSizeCategory::Large,
                                                 gnd::GndBundle::mainBundle(), tv::TVColor::blackColor(), 35);
        ASSERT_TRUE(expected);
        EXPECT_EQ(badge->size(), expected->size());
        // The width is checked against the measuring function as well as the image, so measuring
        // and drawing have to agree.
        EXPECT_EQ(badge->size().width, MFAddressLabelBadgeWidth(c.labelType, tv::TVContentSizeCategory::Large, 35));
        EXPECT_EQ(badge->fillColor(), tv::TVColor::blackColor());
    }
}

TEST_F(MailboxFiltersTest, MailboxGroupIsSortedAndReductionDropsAllMailboxes) {
    // The mailboxes are given as c, a here and as a, c further down, so a provider that kept the
    // caller's order would give two different arrays.
    auto provider = MFMailboxFilterProvider::initWithMailboxesSourceType({c, a}, kMFSourceTypeMailbox);
    auto boxes = provider->mailboxFilters();
    ASSERT_TRUE(boxes);
    ASSERT_EQ(boxes->size(), 2u);
    // Sorted, not in the order given: the same groups for the same mailboxes.
    auto other = MFMailboxFilterProvider::initWithMailboxesSourceType({a, c}, kMFSourceTypeMailbox);
    EXPECT_TRUE(MFMailboxFilterArraysEqual(*boxes, *other->mailboxFilters()));
    // At least one mailbox must stay selected. The picker applies this rule when it refuses to
    // clear the last ticked mailbox.
    EXPECT_EQ(provider->filtersGroups()[0]->selectionCardinality(), MFMailboxFilterGroupSelectionCardinalityAtLeastOne);

    auto unread = smart(*provider, kMFSourceTypeUnread);
    // The two mailboxes together cover the whole list, so they restrict nothing and drop out,
    // leaving unread alone.
    EXPECT_TRUE(MFMailboxFilterArraysEqual(provider->reduce({(*boxes)[0], (*boxes)[1], unread}), {unread}));
    // The order of the mailboxes does not matter to the reduction. An empty result is what makes
    // the view model turn filtering off.
    EXPECT_TRUE(provider->reduce({(*boxes)[1], (*boxes)[0]}).empty());
    // One mailbox out of two does restrict the list, so it stays next to unread and the size is 2.
    EXPECT_EQ(provider->reduce({(*boxes)[0], unread}).size(), 2u);
    auto single = MFMailboxFilterProvider::initWithMailboxesSourceType({a}, kMFSourceTypeMailbox);
    // A single mailbox offers no choice, so there is no mailbox group at all, which is different
    // from an empty one. Reducing then has nothing to drop.
    EXPECT_FALSE(single->mailboxFilters());
    EXPECT_EQ(single->reduce({unread}).size(), 1u);
}

TEST_F(MailboxFiltersTest, FilterValuesCompareByNameDescriptionAndCriterion) {
    auto crit = mail::MFMessageCriterion::unreadMessageCriterion();
    auto f1 = MFMailboxFilter::initWithNameDescriptionIconIconTintColorCriterion("Unread", std::nullopt, nullptr,
                                                                                std::nullopt, crit);
    // Differs from f1 in icon, tint and criterion object, and spells out the description that f1
    // takes from its name. The two must still be equal, because neither the icon, the tint nor the
    // identity of the criterion counts.
    auto f2 = MFMailboxFilter::initWithNameDescriptionIconIconTintColorCriterion(
        "Unread", "Unread", tv::TVImage::imageNamed("x"), tv::TVColor::redColor(),
        mail::MFMessageCriterion::unreadMessageCriterion());
    auto f3 = MFMailboxFilter::initWithNameDescriptionIconIconTintColorCriterion("Unread", "Only unread", nullptr,
                                                                                std::nullopt, crit);
    EXPECT_EQ(f1->filterDescription(), "Unread");
    EXPECT_TRUE(f1->isEqual(f2.get()));
    EXPECT_EQ(f1->hash(), f2->hash());
    // Here the name and the criterion are the same, so the description alone makes the difference.
    EXPECT_FALSE(f1->isEqual(f3.get()));
    EXPECT_FALSE(f1->isEqual(nullptr));

    // Combinator 0 means that all criteria must hold and 1 that any of them may. Any other value,
    // such as 2, gives null instead of falling back to one of the two.
    EXPECT_FALSE(compoundCriterionWithGroupCombinatorCriteria(2, {crit}));
    EXPECT_TRUE(compoundCriterionWithGroupCombinatorCriteria(0, {crit})->allCriteriaMustBeSatisfied());
    EXPECT_FALSE(compoundCriterionWithGroupCombinatorCriteria(1, {crit})->allCriteriaMustBeSatisfied());

    MFMailboxFiltersFormatter formatter;
    // The separator is read from the string table instead of being written out, so the check holds
    // in whatever language the bundle resolves to.
    auto sep = gnd::GndBundle::mainBundle().localizedStringForKey("FILTERS_CHOOSE_SELECTED_SEPARATOR", "Main", "");
    // Names are joined, not descriptions: f3 contributes Unread although its description is Only
    // unread.
    EXPECT_EQ(formatter.stringForObjectValue(MFMailboxFilterArray{f1, f3}), "Unread" + sep + "Unread");
    EXPECT_FALSE(formatter.stringForObjectValue(MFMailboxFilterArray{}));
    EXPECT_FALSE(formatter.stringForObjectValue(std::nullopt));
    // One null entry makes the whole value unformattable. No partial text of the remaining names
    // comes back.
    EXPECT_FALSE(formatter.stringForObjectValue(MFMailboxFilterArray{f1, nullptr}));
}

// EXPECT_DEATH runs each statement in a child process and matches the text as a pattern against
// its error output, so the message must name the argument at fault. No library is needed, hence a
// plain TEST without the fixture.
TEST(MailboxFiltersDeathTest, MissingArgumentsAreProgrammingErrors) {
    auto crit = mail::MFMessageCriterion::unreadMessageCriterion();
    EXPECT_DEATH(MFMailboxFilter::initWithNameDescriptionIconIconTintColorCriterion(std::nullopt, std::nullopt,
                                                                                    nullptr, std::nullopt, crit),
                 "Invalid parameter not satisfying: name");
    EXPECT_DEATH(MFMailboxFilter::initWithNameDescriptionIconIconTintColorCriterion("x", std::nullopt, nullptr,
                                                                                    std::nullopt, nullptr),
                 "Invalid parameter not satisfying: criterion");
    // The missing value is nullopt, not an empty list. The group must be told its filters
    // explicitly, and so must the context its mailboxes in the next check.
    EXPECT_DEATH(MFMailboxFilterGroup::groupWithNameCombinatorSelectionCardinalityFilters("g", 0, 1, std::nullopt),
                 "Invalid parameter not satisfying: filters");
    EXPECT_DEATH(MFMailboxFilterContext::contextWithMailboxesSourceType(std::nullopt, 0),
                 "Invalid parameter not satisfying: mailboxes");
    EXPECT_DEATH(MFMailboxFilterViewModel::initWithProviderFormatter(nullptr,
                                                                     std::make_shared<MFMailboxFiltersFormatter>()),
                 "Invalid parameter not satisfying: provider");
}

// ---- Filter state ---------------------------------------------------------------------

TEST_F(MailboxFiltersTest, SelectionRulesOfTheViewModel) {
    auto provider = MFMailboxFilterProvider::initWithMailboxesSourceType({a, b}, kMFSourceTypeMailbox);
    auto model =
        MFMailboxFilterViewModel::initWithProviderFormatter(provider, std::make_shared<MFMailboxFiltersFormatter>());
    // These lists record what observers hear. Subscribing does not replay the current value: heard
    // is still empty after the ignored selection below, and enabledHeard starts with the first
    // real change.
    std::vector<MFMailboxFilterArray> heard;
    std::vector<bool> enabledHeard;
    auto s1 = model->observableSelectedFilters()->subscribeWithResultBlock(
        [&](const MFMailboxFilterArray& f) { heard.push_back(f); });
    auto s2 = model->observableFilterEnabled()->subscribeWithResultBlock([&](const bool& e) { enabledHeard.push_back(e); });
    auto unread = smart(*provider, kMFSourceTypeUnread);
    auto boxes = *provider->mailboxFilters();

    // Off: nothing selected, nothing changes, nobody hears.
    model->setSelectedFilters(MFMailboxFilterArray{unread});
    EXPECT_TRUE(model->selectedFilters().empty());
    EXPECT_TRUE(heard.empty());

    // Switching on with nothing selected yet fills in the provider's defaults.
    model->setFilterEnabled(true);
    model->setFilterEnabled(true); // no change, no event
    EXPECT_EQ(enabledHeard, std::vector<bool>{true});
    // Defaults: unread and every mailbox; reduced to unread alone.
    EXPECT_EQ(model->selectedFilters().size(), 3u);
    EXPECT_TRUE(MFMailboxFilterArraysEqual(model->reducedSelectedFilters(), {unread}));
    // The description is made from the reduced selection, so it reads as the name of unread alone
    // although three filters are selected.
    EXPECT_EQ(model->selectedFiltersDescription(), unread->name());

    auto toMe = byCriterion(*provider, mail::kMFCriterionTypeToMe);
    model->setSelectedFilters(MFMailboxFilterArray{boxes[0], toMe});
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_TRUE(MFMailboxFilterArraysEqual(heard[0], {boxes[0], toMe}));
    model->setSelectedFilters(MFMailboxFilterArray{boxes[0], toMe}); // an equal choice is a choice too
    EXPECT_EQ(heard.size(), 2u);

    // Both mailboxes alone reduce to nothing: filtering goes off and the
    // selection stays as it was.
    model->setSelectedFilters(MFMailboxFilterArray{boxes[0], boxes[1]});
    EXPECT_FALSE(model->isFilterEnabled());
    // Observers hear that filtering went off, but no new selection: heard stays at the two entries
    // it had before.
    EXPECT_EQ(enabledHeard, (std::vector<bool>{true, false}));
    EXPECT_EQ(heard.size(), 2u);
    model->setFilterEnabled(true);
    // Switching back on brings back the last accepted selection, not the defaults. Defaults are
    // used while there is no earlier choice to return to.
    EXPECT_TRUE(MFMailboxFilterArraysEqual(model->selectedFilters(), {boxes[0], toMe}));
    model->setSelectedFilters(std::nullopt); // none counts as empty
    EXPECT_FALSE(model->isFilterEnabled());
}

// Adds direct access to the file behind the store. The inherited SetUp removes that file, so each
// case starts without saved choices.
class MailboxFilterStoreTest : public MailboxFiltersTest {
protected:
    std::filesystem::path file() { return mail::MFMailDirectory() / "FiltersPreference.plist"; }
    // The directory is created first, since no store may have saved anything yet. Binary mode
    // keeps the bytes exactly as given, and the temporary stream closes at the end of the
    // statement, so a store opened afterwards reads the complete file.
    void writeFile(const std::string& text) {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file(), std::fstream::binary) << text;
    }
};

TEST_F(MailboxFilterStoreTest, SelectionsPersistPerListAcrossARestart) {
    // Three lists with separate states. The first and the last cover the same mailboxes and differ
    // in type alone, so the type has to be part of the key.
    auto multi = context({a, b});
    auto single = context({c}, kMFSourceTypeMailbox);
    auto unreadList = context({a, b}, kMFSourceTypeUnread);
    {
        // The store and its models live in this block. Its end destroys them, which stands in for
        // quitting the app, so whatever the second store knows must come from the file.
        auto store = MFMailboxFilterPersistedStore::init();
        auto vm1 = store->filterViewModelForContext(multi);
        // A second context object for the same list finds the same model.
        EXPECT_EQ(store->filterViewModelForContext(context({b, a})), vm1);
        // Neither the order of the mailboxes nor a repeated one changes which list is meant: b, a
        // and a, a, b both find the model of a, b.
        EXPECT_EQ(store->filterViewModelForContext(context({a, a, b})), vm1);
        vm1->setFilterEnabled(true);
        // Defaults are stored in memory but not written.
        EXPECT_EQ(vm1->selectedFilters().size(), 3u);
        EXPECT_FALSE(std::filesystem::exists(file()));
        // The selection saved below differs from the defaults in size and content, so getting it
        // back after the restart cannot be mistaken for getting the defaults.
        auto boxes = *vm1->provider()->mailboxFilters();
        vm1->setSelectedFilters(
            MFMailboxFilterArray{boxes[1], byCriterion(*vm1->provider(), mail::kMFCriterionTypeCcMe)});
        EXPECT_TRUE(std::filesystem::exists(file()));
        // Kept from reading until the user first unlocks the device, and
        // nothing half-written left beside it.
        prim::Ref<prim::Error> error;
        EXPECT_EQ(mail::mf_protectionClassOfFileAtPath(file(), &error),
                  std::optional<int>(mail::kMFDataProtectionClassCompleteUntilFirstUserAuthentication));
        EXPECT_FALSE(error);
        EXPECT_FALSE(std::filesystem::exists(file().string() + ".partial"));

        auto vm2 = store->filterViewModelForContext(single);
        EXPECT_NE(vm2, vm1);
        vm2->setFilterEnabled(true);
        vm2->setSelectedFilters(MFMailboxFilterArray{byCriterion(*vm2->provider(), mail::kMFCriterionTypeVIPSender)});

        auto vm3 = store->filterViewModelForContext(unreadList);
        vm3->setFilterEnabled(true);
        EXPECT_TRUE(vm3->selectedFilters().size() == 3u); // flagged + two mailboxes, never written
    }
    // Reads the file without the store, so the layout itself is checked and not merely the store's
    // ability to read back what it wrote.
    auto root = prim::readPlistFile(file());
    ASSERT_TRUE(root.ok());
    auto dict = prim::cast<prim::Dictionary>(root.value());
    ASSERT_TRUE(dict);
    // The version is a string. A number in its place makes the store disregard the contents, as
    // the test with damaged files shows.
    EXPECT_EQ(dict->getString("version"), "1");
    auto pref = dict->getDict("preference");
    ASSERT_TRUE(pref);
    // Two lists made an explicit choice, multi and single. The unread list was switched on but
    // kept its defaults, so it has no entry.
    EXPECT_EQ(pref->size(), 2u);
    EXPECT_TRUE(pref->getArray(multi->contextKey()));
    EXPECT_FALSE(pref->getArray(unreadList->contextKey()));

    auto store = MFMailboxFilterPersistedStore::init();
    auto vm1 = store->filterViewModelForContext(context({a, b}));
    EXPECT_FALSE(vm1->isFilterEnabled()); // a new store starts with filtering off
    EXPECT_TRUE(vm1->selectedFilters().empty());
    // The saved choice is loaded into the selection by switching filtering on. Until then the
    // model reports an empty selection, as checked above.
    vm1->setFilterEnabled(true);
    auto restored = vm1->selectedFilters();
    ASSERT_EQ(restored.size(), 2u);
    // The order survives the round trip: the second mailbox first, then cc me. The comparison is
    // by value, since the filter now belongs to a different provider.
    EXPECT_TRUE(restored[0]->isEqual((*vm1->provider()->mailboxFilters())[1].get()));
    EXPECT_EQ(restored[1]->criterion()->criterionType(), mail::kMFCriterionTypeCcMe);

    auto vm2 = store->filterViewModelForContext(context({c}));
    vm2->setFilterEnabled(true);
    ASSERT_EQ(vm2->selectedFilters().size(), 1u);
    EXPECT_TRUE(vm2->selectedFilters()[0]->criterion()->hasCriterionOfType(mail::kMFCriterionTypeVIPSender));

    // A list never saved gets the default.
    auto vm4 = store->filterViewModelForContext(context({b}));
    vm4->setFilterEnabled(true);
    // A single mailbox has unread as its one default and no mailbox filters, hence 1 and not 3.
    EXPECT_EQ(vm4->selectedFilters().size(), 1u);
}

TEST_F(MailboxFilterStoreTest, DamagedOrForeignFilesGiveTheDefaults) {
    auto multi = context({a, b});
    // Builds a valid preference for the list multi with a single to-me criterion, encoded as the
    // defaults array that the store reads. The cases with a wrong outer layout use it too, so the
    // contents cannot be the reason they are rejected.
    auto good = [&] {
        auto entry = mail::MFMessageCriterion::defaultsArrayFromCriteria({mail::MFMessageCriterion::toMeCriterion()});
        auto pref = prim::Dictionary::make();
        pref->set(multi->contextKey(), entry);
        return pref;
    };
    auto plistText = [](const prim::Ref<prim::Dictionary>& d) {
        auto out = prim::writePlist(*d, prim::PlistFormat::XML);
        return std::string(out.value().begin(), out.value().end());
    };
    // setAside says whether the file must be moved to the .corrupt name. The contents are a
    // function so that each text is produced when its case runs.
    struct Case {
        const char* name;
        std::function<std::string()> contents;
        bool setAside;
        size_t restored; // filters restored when enabled (0: defaults)
    };
    // Files that cannot be parsed are set aside. Files that parse but have the wrong value types
    // stay in place and are disregarded. The binary text passes its length because of the control
    // bytes: 8 characters, 2 escapes and 7 letters make 17.
    const std::vector<Case> cases = {
        {"not a property list", [] { return std::string("<plist><dict><key>version"); }, true, 0},
        {"binary garbage", [] { return std::string("bplist00\x01\x02garbage", 17); }, true, 0},
        {"version as a number",
         [&] {
             auto d = prim::Dictionary::make();
             d->set("version", 1);
             d->set("preference", good());
             return plistText(d);
         },
         false, 0},
        {"preference not a dictionary",
         [&] {
             auto d = prim::Dictionary::make();
             d->set("version", prim::String::make("1"));
             d->set("preference", prim::String::make("x"));
             return plistText(d);
         },
         false, 0},
        {"well formed",
         [&] {
             auto d = prim::Dictionary::make();
             d->set("version", prim::String::make("1"));
             d->set("preference", good());
             return plistText(d);
         },
         false, 1},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Both names are cleared for each case. Otherwise a .corrupt file from the case before
        // would satisfy the check, or contradict it for a file that should stay in place.
        std::filesystem::remove(file());
        std::filesystem::remove(file().string() + ".corrupt");
        writeFile(tc.contents());
        // The file is read when the store is created, so it has to be written first. A damaged one
        // is already moved by the time init() returns, before any model is asked for.
        auto store = MFMailboxFilterPersistedStore::init();
        EXPECT_EQ(std::filesystem::exists(file().string() + ".corrupt"), tc.setAside);
        EXPECT_EQ(std::filesystem::exists(file()), !tc.setAside); // foreign files are left alone
        auto vm = store->filterViewModelForContext(multi);
        vm->setFilterEnabled(true);
        // A restored selection ends the case here, because the checks below are about falling back
        // to the defaults and recovering from there.
        if (tc.restored) {
            EXPECT_EQ(vm->selectedFilters().size(), tc.restored);
            continue;
        }
        EXPECT_TRUE(MFMailboxFilterArraysEqual(vm->selectedFilters(), vm->provider()->defaultFilters()));
        // The next save writes a good file with the string version.
        vm->setSelectedFilters(MFMailboxFilterArray{byCriterion(*vm->provider(), mail::kMFCriterionTypeCcMe)});
        // For a file left in place this save replaces the foreign contents; for one set aside it
        // creates the file anew. Either way the result must be readable again.
        auto root = prim::readPlistFile(file());
        ASSERT_TRUE(root.ok());
        EXPECT_EQ(prim::cast<prim::Dictionary>(root.value())->getString("version"), "1");
    }
}

// ---- Picker ------------------------------------------------------------------------------

class RecordingDelegate : public MFMailboxFilterPickerViewControllerDelegate {
public:
    // Each call is stored separately, so a test can check that Done reported exactly once as well
    // as what it reported.
    void mailboxFilterPickerViewControllerDidFinishPickingWithFilters(MFMailboxFilterPickerViewController&,
                                                                     const MFMailboxFilterArray& filters) override {
        picked.push_back(filters);
    }
    std::vector<MFMailboxFilterArray> picked;
};

// Puts the picker into a real window, so that taps, headers and switches go through the table
// view. A test must call show() before table() or rows(), because both use the picker created
// there.
class MailboxFilterPickerTest : public MailboxFiltersTest {
protected:
    void show(const MFMailboxFilterViewModelPtr& model) {
        delegate = std::make_shared<RecordingDelegate>();
        // The picker's model is built from the filter model but edits a selection of its own.
        // Changes reach the filter model when a test passes on what the delegate received.
        picker = MFMailboxFilterPickerViewController::initWithViewModelDelegate(
            MFMailboxFilterPickerViewModel::initWithFilterViewModel(*model), delegate);
        // The observer is registered before the window appears, since that is when the
        // notification is posted. It is removed before this function returns, because its block
        // refers to the local counter. A second notification would fail the check just like a
        // missing one.
        int shows = 0;
        auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
            MFMailboxFilterPickerViewControllerDidShow, nullptr, nullptr, [&](const gnd::GndNotification&) { ++shows; });
        window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 390, 844));
        window->setRootViewController(picker);
        window->makeKeyAndVisible();
        window->layoutIfNeeded();
        gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
        EXPECT_EQ(shows, 1);
    }
    tv::TVTableView& table() { return *picker->tableView(); }
    // One line per row: "<header>|<title>|<cell text>|<switch>".
    std::vector<std::string> rows() {
        // Layout has to run first so that the table has cells for its rows and recent taps are
        // reflected in them.
        window->layoutIfNeeded();
        std::vector<std::string> out;
        for (int64_t s = 0; s < table().numberOfSections(); ++s)
            for (int64_t r = 0; r < table().numberOfRowsInSection(s); ++r) {
                auto cell = table().cellForRowAtIndexPath({s, r});
                // A row without a cell still adds a line, so the line numbers keep matching the
                // rows.
                if (!cell) { out.push_back("?"); continue; }
                std::string line = picker->tableViewTitleForHeaderInSection(table(), s).value_or("") + "|" +
                                   cell->textLabel()->text() + "|" + cell->dumpText();
                // Rows with a switch get a fourth field with the switch state. Checkmark rows have
                // no such field, and their tick shows up in the cell text.
                if (auto sw = std::dynamic_pointer_cast<MFMailboxFilterPickerSwitchCell>(cell))
                    line += "|" + sw->selectionSwitch()->dumpText();
                out.push_back(line);
            }
        return out;
    }
    static bool has(const std::string& line, const std::string& what) { return line.find(what) != std::string::npos; }

    std::shared_ptr<RecordingDelegate> delegate;
    MFMailboxFilterPickerViewControllerPtr picker;
    std::shared_ptr<tv::TVWindow> window;
};

TEST_F(MailboxFilterPickerTest, TogglingRowsAndDoneHandBackTheOrderedSelection) {
    auto store = MFMailboxFilterPersistedStore::init();
    auto model = store->filterViewModelForContext(context({a, b}));
    model->setFilterEnabled(true);
    show(model);

    auto lines = rows();
    ASSERT_EQ(lines.size(), 8u);
    // The defaults are ticked: both mailboxes and unread.
    EXPECT_TRUE(has(lines[0], "checkmark"));
    EXPECT_TRUE(has(lines[1], "checkmark"));
    EXPECT_TRUE(has(lines[2], "checkmark"));
    EXPECT_FALSE(has(lines[3], "checkmark"));
    // Headers are upper case; the last group has none and shows switches.
    auto firstHeader = lines[0].substr(0, lines[0].find('|'));
    EXPECT_FALSE(firstHeader.empty());
    EXPECT_EQ(firstHeader, [&] { std::string u = firstHeader; for (auto& ch : u) ch = char(std::toupper(ch)); return u; }());
    // A line that starts with the separator has an empty header field.
    EXPECT_EQ(lines[6].substr(0, 1), "|");
    EXPECT_TRUE(has(lines[6], "|off"));
    EXPECT_TRUE(has(lines[7], "|off"));
    const std::string dump = tv::TVViewTreeDump(*window);
    EXPECT_NE(dump.find("MFMailboxFilterPickerCheckmarkCell"), std::string::npos);
    EXPECT_NE(dump.find("TVSwitch"), std::string::npos);
    EXPECT_NE(dump.find("text=\"selected checkmark\""), std::string::npos);

    // Clearing one mailbox works; the remaining one is refused.
    table().userSelectRowAtIndexPath({0, 0});
    // The mailbox group needs at least one selected row, so this tap on the last ticked mailbox
    // must leave it ticked.
    table().userSelectRowAtIndexPath({0, 1});
    lines = rows();
    EXPECT_FALSE(has(lines[0], "checkmark"));
    EXPECT_TRUE(has(lines[1], "checkmark"));

    // Flip the VIP switch, tick cc me, clear unread: in tap order.
    auto vipCell = std::dynamic_pointer_cast<MFMailboxFilterPickerSwitchCell>(table().cellForRowAtIndexPath({3, 1}));
    ASSERT_TRUE(vipCell);
    // Setting the switch and sending the event are two steps, together standing in for a user's
    // flip. The event is what tells the cell's target that the value changed.
    vipCell->selectionSwitch()->setOn(true);
    vipCell->selectionSwitch()->sendActionsForControlEvents(tv::TVControlEventValueChanged);
    table().userSelectRowAtIndexPath({2, 1});
    table().userSelectRowAtIndexPath({1, 0});
    lines = rows();
    EXPECT_TRUE(has(lines[7], "|on"));
    EXPECT_TRUE(has(lines[5], "checkmark"));
    EXPECT_FALSE(has(lines[2], "checkmark"));
    // Nothing outside the picker changed yet.
    EXPECT_EQ(model->selectedFilters().size(), 3u);

    picker->navigationItem()->rightBarButtonItem()->press();
    ASSERT_EQ(delegate->picked.size(), 1u);
    const auto& picked = delegate->picked[0];
    // The selection comes back in the order of the groups, not of the taps: the second mailbox,
    // then cc me, then VIP, although the VIP switch was flipped before cc me was ticked.
    ASSERT_EQ(picked.size(), 3u);
    auto provider = model->provider();
    EXPECT_TRUE(picked[0]->isEqual((*provider->mailboxFilters())[1].get()));
    EXPECT_EQ(picked[1]->criterion()->criterionType(), mail::kMFCriterionTypeCcMe);
    EXPECT_TRUE(picked[2]->isEqual(provider->filtersGroups()[3]->filters()[1].get()));

    // Handed to the filter state, the choice is saved for this list.
    model->setSelectedFilters(picked);
    // Done alone saves nothing. The file appears when the model takes the selection over, because
    // this model came from the persisted store.
    EXPECT_TRUE(std::filesystem::exists(mail::MFMailDirectory() / "FiltersPreference.plist"));
    EXPECT_TRUE(MFMailboxFilterArraysEqual(model->selectedFilters(), picked));
}

TEST_F(MailboxFilterPickerTest, DoneWithOnlyAllMailboxesSwitchesFilteringOff) {
    auto store = MFMailboxFilterPersistedStore::init();
    auto model = store->filterViewModelForContext(context({a, b}));
    model->setFilterEnabled(true);
    show(model);
    table().userSelectRowAtIndexPath({1, 0}); // clear unread
    picker->doneButtonPressed();
    ASSERT_EQ(delegate->picked.size(), 1u);
    // The picker hands back both mailboxes as ticked. It does not reduce the selection; the filter
    // model does that in the next step.
    EXPECT_EQ(delegate->picked[0].size(), 2u);
    model->setSelectedFilters(delegate->picked[0]);
    EXPECT_FALSE(model->isFilterEnabled());
    // The two mailboxes reduce to nothing, so the model goes off instead of accepting a selection,
    // and there is no choice to write.
    EXPECT_FALSE(std::filesystem::exists(mail::MFMailDirectory() / "FiltersPreference.plist"));
}

TEST_F(MailboxFilterPickerTest, ToolbarControlsFollowTheirState) {
    int toggles = 0;
    // The action is a plain callback here. It counts presses of the inner button, and changing the
    // enabled state does not call it: after two changes and one press the count is 1.
    auto item = MFMailboxFilterBarButtonItem::initWithTargetAction([&] { ++toggles; });
    ASSERT_TRUE(item->filterButton());
    EXPECT_EQ(item->width(), 22);
    EXPECT_FALSE(item->isFilterEnabled());
    EXPECT_FALSE(item->filterButton()->currentImage()); // no image before a change
    item->setFilterEnabled(true);
    EXPECT_TRUE(item->isFilterEnabled());
    // One state change sets two images, the large one for the HUD and the one on the button, and
    // both must match the new state.
    EXPECT_EQ(item->largeContentImage()->name(), "MFMailboxFilterEnabledHUD");
    EXPECT_EQ(item->filterButton()->currentImage()->name(), "MFMailboxFilterEnabled");
    item->setFilterEnabled(false);
    EXPECT_EQ(item->largeContentImage()->name(), "MFMailboxFilterDisabledHUD");
    item->filterButton()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    EXPECT_EQ(toggles, 1);

    auto control = MFMailboxFilterPickerControl::initWithFrame(tv::TVRect(0, 0, 200, 10));
    int taps = 0;
    control->addTargetActionForControlEvents([&](tv::TVControl&, const tv::TVEvent*) { ++taps; },
                                             tv::TVControlEventTouchUpInside);
    control->setFilterDescription(std::string("Unread, Flagged"));
    EXPECT_EQ(control->filterDescription(), "Unread, Flagged");
    control->layoutIfNeeded();
    // The frame given above is 10 high, but layout replaces that with the sum of the two label
    // heights, with the filter text directly below the title.
    EXPECT_EQ(control->bounds().size.height,
              control->titleLabel()->frame().size.height + control->filtersLabel()->frame().size.height);
    EXPECT_EQ(control->filtersLabel()->frame().origin.y, control->titleLabel()->frame().size.height);
    control->setFilterDescription(std::nullopt);
    // A missing description reads back as empty text, so callers need not tell the two apart.
    EXPECT_EQ(control->filterDescription(), "");
    ASSERT_EQ(control->gestureRecognizers().size(), 1u);
}

TEST_F(MailboxFilterPickerTest, TextsUseTheCaptionStyleAndRowTitlesShrinkToFit) {
    // Both lines of the toolbar control: caption text at the user's size, tight leading.
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::ExtraExtraLarge);
    // The control takes its fonts when it is created, while the larger size is set. The size must
    // go back to Large after this line and before the caption font is fetched; otherwise both
    // fonts would have the same point size and the comparison below would fail.
    auto control = MFMailboxFilterPickerControl::initWithFrame(tv::TVRect(0, 0, 200, 10));
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
    const auto caption = tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Caption1,
                                                                         tv::TVFontSymbolicTraitTightLeading);
    for (const auto& label : {control->titleLabel(), control->filtersLabel()}) {
        EXPECT_TRUE(label->font().tightLeading);
        EXPECT_GT(label->font().pointSize, caption.pointSize);
    }

    // A long filter name shrinks in its row, to six tenths of its size at most.
    for (const auto& cell : std::vector<std::shared_ptr<MFMailboxFilterPickerCell>>{
             MFMailboxFilterPickerSwitchCell::initWithStyleReuseIdentifier(tv::TVTableViewCellStyle::Default,
                                                                           kMFMailboxFilterPickerSwitchCellIdentifier),
             std::make_shared<MFMailboxFilterPickerCheckmarkCell>(tv::TVTableViewCellStyle::Default,
                                                                  kMFMailboxFilterPickerCheckmarkCellIdentifier)}) {
        // Both kinds of cell are bound through their common base type, so the title rules must
        // hold for the switch row and the checkmark row alike.
        cell->bindWithMailboxFilter(*MFMailboxFilter::initWithNameDescriptionIconIconTintColorCriterion(
            "A mailbox with a rather long name", std::nullopt, nullptr, std::nullopt,
            mail::MFMessageCriterion::unreadMessageCriterion()));
        EXPECT_TRUE(cell->textLabel()->adjustsFontSizeToFitWidth());
        EXPECT_DOUBLE_EQ(cell->textLabel()->minimumScaleFactor(), 0.6);
    }
}

TEST_F(MailboxFilterPickerTest, ReusedSwitchCellHasNoDelegate) {
    auto cell = MFMailboxFilterPickerSwitchCell::initWithStyleReuseIdentifier(tv::TVTableViewCellStyle::Default,
                                                                              kMFMailboxFilterPickerSwitchCellIdentifier);
    auto model = MFMailboxFilterViewModel::initWithProviderFormatter(
        MFMailboxFilterProvider::initWithMailboxesSourceType({a}, 0), std::make_shared<MFMailboxFiltersFormatter>());
    model->setFilterEnabled(true);
    show(model);
    // The picker serves here merely as something that can be a delegate. The cell is not one of
    // its table rows, so clearing the delegate is the effect of prepareForReuse() alone.
    cell->setDelegate(picker);
    cell->prepareForReuse();
    EXPECT_FALSE(cell->delegate());
    // Selecting the cell also moves its switch, and this must work on a reused cell that has no
    // delegate yet.
    cell->setSelected(true);
    EXPECT_TRUE(cell->selectionSwitch()->isOn());
}

TEST_F(MailboxFilterPickerTest, OutOfRangeRowsAreProgrammingErrors) {
    auto provider = MFMailboxFilterProvider::initWithMailboxesSourceType({a}, 0);
    // Starts with nothing selected. The provider for one mailbox has three groups of two filters,
    // six in all.
    auto vm = MFMailboxFilterPickerViewModel::initWithProviderSelectedFilters(provider, {});
    EXPECT_DEATH(vm->selectFilterAtIndexPath(std::nullopt), "Invalid parameter not satisfying: indexPath");
    // Row 3 is below the number of all filters but past its own group.
    EXPECT_DEATH(vm->selectFilterAtIndexPath(tv::TVIndexPath(0, 3)), "Invalid parameter not satisfying: indexPath");
    // The provider offers no filter for read messages, so this one has no group and no row.
    // Looking it up is treated as an error of the caller and not answered with an empty result.
    auto foreign = MFMailboxFilter::initWithNameDescriptionIconIconTintColorCriterion(
        "x", std::nullopt, nullptr, std::nullopt, mail::MFMessageCriterion::readMessageCriterion());
    EXPECT_DEATH(vm->indexPathForFilter(*foreign), "It should always be possible to find the group and the filter index");
    EXPECT_DEATH(MFMailboxFilterPickerViewController::initWithViewModelDelegate(vm, nullptr),
                 "Invalid parameter not satisfying: delegate");
}

} // namespace
} // namespace tessel::quillon
