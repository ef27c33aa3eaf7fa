// The search service against a library of its own: which PostDesk criteria
// become which library criteria, the request errors, groups of at most 32
// records before the end, and a stopped search ending with 1504.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "mail/app/background/storage/mf_disk_free_space_monitor.h"
#include "mail/app/model/mini_mall_source.h"
#include "mail/app/services/exported/mfd_search.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/hopwire/interface.h"
#include "platform/hopwire/wire.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
namespace pd = postdesk;

// Builds a criterion in the dictionary form a client sends. A null qualifier or value leaves its
// key out altogether, which is how the read status and message reference cases below come to have
// no qualifier.
prim::Ref<prim::Dictionary> criterion(const char* type, const char* qualifier, prim::Ref<prim::Value> value) {
    auto d = prim::Dictionary::make();
    d->set(pd::PDCriterionKeyType, prim::String::make(type));
    if (qualifier) d->set(pd::PDCriterionKeyQualifier, prim::String::make(qualifier));
    if (value) d->set(pd::PDCriterionKeyValue, value);
    return d;
}

prim::Ref<prim::Value> text(const char* s) { return prim::String::make(s); }

// Keeps the order of the items. An empty list gives an empty array, not null, so a request can
// carry "no keys" as a value of the right class.
prim::Ref<prim::Array> arrayOf(std::vector<prim::Ref<prim::Value>> items) {
    auto a = prim::Array::make();
    for (auto& i : items) a->append(i);
    return a;
}

// Each row is one leaf criterion and the four fields it must come out with. Subject and recipient
// become header criteria that name their header in the identifier, while sender, any recipient and
// the dates have a type of their own and an empty identifier.
TEST(SearchCriterionConversion, LeavesBecomeTheLibrarysCriteria) {
    struct Case {
        const char* name;
        prim::Ref<prim::Dictionary> in;
        int type;
        int qualifier;
        std::string expression;
        std::string identifier;
    };
    // prim::Date counts from its own reference, so the offset to Unix time is taken off here. The
    // instant is 1700000000.5 in Unix seconds and the expected expression is "1700000000": the
    // library gets whole Unix seconds as text, without the half.
    const auto date = prim::Date::make(1700000000.5 - prim::Date::kReferenceToUnix);
    // "Greater than" turns into the inclusive qualifier and "less than" stays strict, so a pair of
    // criteria at one second neither overlaps nor leaves a gap.
    const std::vector<Case> cases = {
        {"date after", criterion(pd::PDCriterionTypeReceivedDate, pd::PDCriterionQualifierGreaterThan, date),
         mail::kMFCriterionTypeDateReceived, mail::kMFCriterionQualifierIsGreaterThanOrEqual, "1700000000", ""},
        {"date before", criterion(pd::PDCriterionTypeReceivedDate, pd::PDCriterionQualifierLessThan, date),
         mail::kMFCriterionTypeDateReceived, mail::kMFCriterionQualifierIsLessThan, "1700000000", ""},
        {"subject", criterion(pd::PDCriterionTypeSubject, pd::PDCriterionQualifierContains, text("Budget")),
         mail::kMFCriterionTypeHeader, mail::kMFCriterionQualifierContains, "Budget", mail::H_SUBJECT},
        {"no subject", criterion(pd::PDCriterionTypeSubject, pd::PDCriterionQualifierDoesNotContain, text("x")),
         mail::kMFCriterionTypeHeader, mail::kMFCriterionQualifierDoesNotContain, "x", mail::H_SUBJECT},
        {"recipient", criterion(pd::PDCriterionTypeRecipient, pd::PDCriterionQualifierContains, text("bo")),
         mail::kMFCriterionTypeHeader, mail::kMFCriterionQualifierContains, "bo", "to"},
        {"sender", criterion(pd::PDCriterionTypeSender, pd::PDCriterionQualifierContains, text("ann")),
         mail::kMFCriterionTypeFrom, mail::kMFCriterionQualifierContains, "ann", ""},
        {"any recipient",
         criterion(pd::PDCriterionTypeAnyRecipient, pd::PDCriterionQualifierDoesNotContain, text("cy")),
         mail::kMFCriterionTypeAnyRecipient, mail::kMFCriterionQualifierDoesNotContain, "cy", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = MFDMessageCriterionFromPostDeskCriterion(c.in);
        // Asserted, not expected: the lines below dereference the result, and a refused criterion
        // comes back null.
        ASSERT_TRUE(out);
        EXPECT_EQ(out->criterionType(), c.type);
        EXPECT_EQ(out->qualifier(), c.qualifier);
        EXPECT_EQ(out->expression(), c.expression);
        EXPECT_EQ(out->criterionIdentifier(), c.identifier);
    }
    // Read status has no qualifier; the value alone chooses between the two. The result is
    // compared by equivalence with the library's own read and unread criteria, so this case does
    // not depend on which fields hold the state.
    auto read = MFDMessageCriterionFromPostDeskCriterion(
        criterion(pd::PDCriterionTypeReadStatus, nullptr, text(pd::PDCriterionExpressionRead)));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->isEquivalentToCriterion(*mail::MFMessageCriterion::readMessageCriterion()));
    auto unread = MFDMessageCriterionFromPostDeskCriterion(
        criterion(pd::PDCriterionTypeReadStatus, nullptr, text(pd::PDCriterionExpressionUnread)));
    ASSERT_TRUE(unread);
    EXPECT_TRUE(unread->isEquivalentToCriterion(*mail::MFMessageCriterion::unreadMessageCriterion()));
}

// A compound takes its elements through the same conversion and is accepted only if all of them
// convert. The qualifier decides between "all" and "any".
TEST(SearchCriterionConversion, CompoundsFollowTheirQualifierAndFailAsAWhole) {
    auto subject = criterion(pd::PDCriterionTypeSubject, pd::PDCriterionQualifierContains, text("a"));
    auto sender = criterion(pd::PDCriterionTypeSender, pd::PDCriterionQualifierContains, text("b"));
    auto all = MFDMessageCriterionFromPostDeskCriterion(
        criterion(pd::_PDCriterionTypeComplex, pd::_PDCriterionQualifierAllRequired, arrayOf({subject, sender})));
    ASSERT_TRUE(all);
    // Both elements must still be there: a conversion that dropped one would widen an "all" search
    // without any sign of it.
    EXPECT_EQ(all->criteria().size(), 2u);
    EXPECT_TRUE(all->allCriteriaMustBeSatisfied());
    auto any = MFDMessageCriterionFromPostDeskCriterion(
        criterion(pd::_PDCriterionTypeComplex, pd::_PDCriterionQualifierNotAllRequired, arrayOf({subject, sender})));
    ASSERT_TRUE(any);
    EXPECT_FALSE(any->allCriteriaMustBeSatisfied());

    struct Refused {
        const char* name;
        prim::Ref<prim::Value> in;
    };
    // Each row breaks one rule. Either the type is unknown, missing or not taken (predicate text),
    // the qualifier does not suit the type, or the value is of the wrong class. The first row
    // pairs a good element with a bad one, so the whole compound has to fail and not just shrink
    // to the good part.
    const std::vector<Refused> refused = {
        {"one unsupported element",
         criterion(pd::_PDCriterionTypeComplex, pd::_PDCriterionQualifierAllRequired,
                   arrayOf({subject, criterion("PDCriterionTypeNoSuchType", nullptr, text("x"))}))},
        {"compound of another qualifier",
         criterion(pd::_PDCriterionTypeComplex, pd::PDCriterionQualifierContains, arrayOf({subject}))},
        {"compound without an array", criterion(pd::_PDCriterionTypeComplex, pd::_PDCriterionQualifierAllRequired, text("x"))},
        {"date that contains",
         criterion(pd::PDCriterionTypeReceivedDate, pd::PDCriterionQualifierContains, prim::Date::make(0))},
        {"date of a string", criterion(pd::PDCriterionTypeReceivedDate, pd::PDCriterionQualifierLessThan, text("today"))},
        {"subject of a number", criterion(pd::PDCriterionTypeSubject, pd::PDCriterionQualifierContains, prim::Number::fromUInt(3))},
        {"subject equal to", criterion(pd::PDCriterionTypeSubject, pd::PDCriterionQualifierEqualTo, text("x"))},
        {"message reference that is no URL", criterion(pd::PDCriterionTypeMessageReference, nullptr, text("::"))},
        {"predicate text", criterion(pd::PDCriterionTypePredicateFormat, nullptr, text("subject CONTAINS 'x'"))},
        {"no type", prim::Dictionary::make()},
        {"not a dictionary", text("subject")},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(MFDMessageCriterionFromPostDeskCriterion(r.in));
    }

    // A nesting deeper than any search is refused, not walked.
    prim::Ref<prim::Dictionary> deep = subject;
    // Every level is a well-formed compound with one good element, and the innermost subject
    // criterion converts by itself, so depth is the only ground for refusal. The test pins down
    // that 100 levels are too many, not where the limit lies.
    for (int i = 0; i < 100; ++i)
        deep = criterion(pd::_PDCriterionTypeComplex, pd::_PDCriterionQualifierAllRequired, arrayOf({deep}));
    EXPECT_FALSE(MFDMessageCriterionFromPostDeskCriterion(deep));
}

// The options are a fixed base with one bit for each group of fields: 0x190 for no keys, then 0x1
// for the subject, 0x2 for the sender, 0x4 for recipients and 0x8 for the summary.
TEST(SearchLibraryOptions, OnlyTheFieldsTheKeysNeed) {
    struct Case {
        std::vector<std::string> keys;
        uint32_t options;
    };
    // Keys that need the same field share its bit, so To with Bcc gives 0x194, the same as the
    // receiving addresses. A message reference beside the summary adds nothing to 0x198. All four
    // groups together give 0x190 + 0x1 + 0x2 + 0x4 + 0x8 = 0x19F.
    const std::vector<Case> cases = {
        {{}, 0x190},
        {{PDResultsKeySubject}, 0x191},
        {{PDResultsKeySender}, 0x192},
        {{PDResultsKeyRecipientTo, PDResultsKeyRecipientBcc}, 0x194},
        {{PDResultsKeyReceivingAddresses}, 0x194},
        {{PDResultsKeyBodySummary, PDResultsKeyMessageReference}, 0x198},
        {{PDResultsKeySubject, PDResultsKeySender, PDResultsKeyRecipientCc, PDResultsKeyBodySummary}, 0x19F},
    };
    for (const auto& c : cases) EXPECT_EQ(MFDSearchLibraryOptionsForKeys(c.keys), c.options);
}

// The requests a client sends, through the interface's codec: each decodes
// under the search interface's classes as it was sent. With
// QUILLON_SEARCH_SEEDS set, they are written there as the request fuzzer's
// seeds.
TEST(SearchRequestCodec, RequestsDecodeUnderTheInterfacesClasses) {
    auto date = prim::Date::make(700000000);
    auto subject = criterion(pd::PDCriterionTypeSubject, pd::PDCriterionQualifierContains, text("Budget"));
    // Each request holds the selector's three arguments in order: result keys, criterion, options.
    // The last two are requests the search would answer with an error, a null criterion and an
    // unknown type. They must decode all the same, since the codec checks classes and leaves the
    // meaning to the conversion.
    const std::vector<hopwire::Arguments> requests = {
        {arrayOf({text(PDResultsKeySubject), text(PDResultsKeySender)}), subject, prim::Number::fromUInt(0)},
        {arrayOf({text(PDResultsKeyMessageReference)}),
         criterion(pd::_PDCriterionTypeComplex, pd::_PDCriterionQualifierAllRequired,
                   arrayOf({subject, criterion(pd::PDCriterionTypeReceivedDate, pd::PDCriterionQualifierGreaterThan, date)})),
         prim::Number::fromUInt(4)},
        {arrayOf({text(PDResultsKeySubject)}),
         criterion(pd::PDCriterionTypeReadStatus, nullptr, text(pd::PDCriterionExpressionRead)), prim::Number::fromUInt(10)},
        {arrayOf({text(PDResultsKeySubject)}),
         criterion(pd::PDCriterionTypeMessageReference, nullptr, gnd::GndURLValue::make("x-corvex-mail:message/1")),
         prim::Number::fromUInt(0)},
        {arrayOf({}), nullptr, prim::Number::fromUInt(0)},
        {arrayOf({text(PDResultsKeySubject)}), criterion("PDCriterionTypeNoSuchType", nullptr, text("x")), prim::Number::fromUInt(1)},
    };
    const auto interface = MFDSearch::exportedInterface();
    // The classes allowed for each argument come from the exported interface itself, so a change
    // to the interface is tested here without a second list to keep in step.
    const auto* method = interface->method(kMFDFindMessageDataSelector);
    ASSERT_TRUE(method);
    const char* seeds = std::getenv("QUILLON_SEARCH_SEEDS");
    int n = 0;
    for (const auto& request : requests) {
        auto encoded = hopwire::encodeArguments(request);
        ASSERT_TRUE(encoded.ok());
        auto decoded = hopwire::decodeArguments(**encoded, method->argumentClasses);
        ASSERT_TRUE(decoded.ok());
        ASSERT_EQ(decoded->size(), request.size());
        for (size_t i = 0; i < request.size(); ++i) {
            // A null argument has to come back as null. It is handled apart because isEqual needs
            // an object on both sides.
            if (!request[i]) EXPECT_FALSE((*decoded)[i]);
            else EXPECT_TRUE((*decoded)[i] && request[i]->isEqual(*(*decoded)[i])) << i;
        }
        if (seeds) {
            // A seed is a whole call, the selector under "sel" and the encoded arguments under
            // "args", and not the arguments alone. The counter goes up before use, so the six
            // requests become seed_1 to seed_6.
            auto call = hopwire::Dictionary::make();
            call->setString("sel", kMFDFindMessageDataSelector);
            call->set("args", *encoded);
            ASSERT_TRUE(hopwire::wire::writeFrameFile(std::filesystem::path(seeds) / ("seed_" + std::to_string(++n)),
                                                      hopwire::wire::Header{}, *call));
        }
    }
    // A criterion of a class the interface does not take is refused.
    auto wrong = hopwire::encodeArguments({arrayOf({}), prim::Number::fromUInt(3), prim::Number::fromUInt(0)});
    ASSERT_TRUE(wrong.ok());
    EXPECT_FALSE(hopwire::decodeArguments(**wrong, method->argumentClasses).ok());
}

// What reached the client, and the end.
struct Heard {
    // Guards all the fields below except the condition variable. The handler may run on a thread
    // of the search while the test reads, so tests take this lock too before they look at the
    // vectors.
    std::mutex mu;
    std::condition_variable changed;
    // The size of each group in order of arrival, one entry for each call that brought records.
    std::vector<size_t> groups;
    std::vector<std::string> subjects;
    std::vector<int64_t> ends; // the code of each end, 0 for none
    // Called after each group, on the thread that delivered it, so a hook that blocks holds the
    // search at that point. Set it before the request is made, since the tests write it without
    // the lock.
    std::function<void()> afterGroup;

    // The returned handler keeps a plain pointer to this object, so the object must outlive the
    // search's calls. The tests declare it ahead of the search for that reason.
    MFDSearch::FoundResults handler() {
        return [this](prim::Ref<prim::Array> records, prim::Ref<prim::Error> error) {
            // The hook is copied under the lock and called after it is released. A hook that waits
            // at a gate would otherwise keep the mutex, and endCode, called by the test in the
            // meantime, would never return.
            std::function<void()> after;
            {
                std::lock_guard lock(mu);
                // A call with an array is a group; a call without one is an end, with or without
                // an error.
                if (records) {
                    groups.push_back(records->size());
                    for (const auto& r : *records)
                        if (auto d = prim::cast<prim::Dictionary>(r))
                            subjects.push_back(d->getString(PDResultsKeySubject).value_or(""));
                    after = afterGroup;
                } else {
                    ends.push_back(error ? error->code() : 0);
                    if (error) EXPECT_EQ(error->domain(), pd::PDMailSearchErrorDomain);
                }
            }
            changed.notify_all();
            if (after) after();
        };
    }
    // Returns false if fewer than count ends came within 60 seconds. The condition is tested
    // before the first wait, so an end that arrived before this call is not missed. Further ends
    // may have come by then; tests that care compare the whole vector.
    bool waitForEnds(size_t count = 1) {
        std::unique_lock lock(mu);
        return changed.wait_for(lock, 60s, [&] { return ends.size() >= count; });
    }
    bool waitForGroup() {
        std::unique_lock lock(mu);
        return changed.wait_for(lock, 60s, [&] { return !groups.empty(); });
    }
    // Gives -1 while no end has come, which differs from 0, an end without error. A test that
    // calls this without waiting therefore also checks that the answer came during the request
    // call.
    int64_t endCode() {
        std::lock_guard lock(mu);
        return ends.empty() ? -1 : ends.back();
    }
};

// Gives each case an open library with an inbox, and an account list that a search accepts.
class SearchServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Counts the cases set up in this process. The tag goes into every Message-ID, so the
        // first "Budget" message of the third case is <0.Budget.3@search> and shares no ID with
        // another case's.
        static int cases = 0;
        tag = "." + std::to_string(++cases);
        auto opened = mail::MFMailMessageLibrary::open(testing::caseDirectory("searchservice"));
        ASSERT_TRUE(opened.ok());
        library = *opened;
        inbox = library->mailboxUidForAccountPath("acct", "INBOX", mail::kMFMailboxTypeInbox);
        work = mail::IMAPAccount::create({{mail::MFMailAccountUsername, "ada"},
                                          {mail::MFMailAccountDescription, "Work"},
                                          {mail::MailAccountHostname, "127.0.0.1"},
                                          {mail::MailAccountEmailAddresses, "ada@example.com"}});
        // The account list is shared by the whole process, so it is set anew for each case and
        // undoes what an earlier one left. The IMAP account is needed beside the local one: with
        // the local account alone a search ends with 1501.
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({mail::LocalAccount::localAccount(), work}).ok());
    }

    // Adds count messages to the inbox in one batch, with subjects from "<subject> 0" to
    // "<subject> count-1". Within one case, call it once for each subject: a second call with the
    // same one would repeat the Message-IDs.
    void addMessages(int count, const std::string& subject) {
        std::vector<mail::MFMessageImport> batch;
        for (int i = 0; i < count; ++i) {
            std::string t = "From: ann@example.com\r\nTo: me@example.com\r\nSubject: " + subject + " " + std::to_string(i) +
                            "\r\nMessage-ID: <" + std::to_string(i) + "." + subject + tag + "@search>\r\n\r\nHello\r\n";
            mail::MFMessageImport m;
            m.rfc822.assign(t.begin(), t.end());
            // Received dates go up by one second from 1000, so no two messages of a batch share a
            // date.
            m.dateReceived = 1000 + i;
            batch.push_back(std::move(m));
        }
        ASSERT_TRUE(library->addMessages(batch, *inbox).ok());
    }

    // The library and the handler must both be in place before the first request, as request
    // errors are answered during the call itself. No client is passed; the handler stands in for
    // it.
    std::shared_ptr<MFDSearch> newSearch(Heard& heard) {
        auto s = MFDSearch::initWithClient(nullptr);
        s->setLibraryForTesting(library);
        s->setFoundResultsHandlerForTesting(heard.handler());
        return s;
    }

    // Runs the main thread, where the list model and the fetch controller
    // do their work, until the search has ended.
    static bool runMainUntilTheEnd(Heard& heard) {
        // Waiting on the condition variable would block the very thread that has work to do, so
        // the run loop is driven instead, for at most 60 seconds. The condition takes the lock
        // because groups and ends can come from other threads.
        return runloop::RunLoop::main().runUntil(
            [&] {
                std::lock_guard lock(heard.mu);
                return !heard.ends.empty();
            },
            60s);
    }

    // Each of "<subject> 0" to "<subject> 2" reached the client once, then
    // the end without error.
    static void expectThreeMatchesThenTheEnd(Heard& heard, const std::string& subject) {
        // A failed assertion leaves only this helper, not the test that called it.
        ASSERT_TRUE(runMainUntilTheEnd(heard));
        std::lock_guard lock(heard.mu);
        EXPECT_EQ(heard.ends, (std::vector<int64_t>{0}));
        std::vector<std::string> subjects = heard.subjects;
        // The order of arrival is not part of the promise, so the subjects are sorted first. A
        // message delivered twice would still show, as a fourth entry.
        std::sort(subjects.begin(), subjects.end());
        EXPECT_EQ(subjects, (std::vector<std::string>{subject + " 0", subject + " 1", subject + " 2"}));
    }

    static prim::Ref<prim::Array> keys() { return arrayOf({text(PDResultsKeySubject)}); }
    static prim::Ref<prim::Dictionary> subjectContains(const char* s) {
        return criterion(pd::PDCriterionTypeSubject, pd::PDCriterionQualifierContains, text(s));
    }

    std::string tag;
    std::shared_ptr<mail::MFMailMessageLibrary> library;
    mail::MFMailboxUidRef inbox;
    std::shared_ptr<mail::IMAPAccount> work;
};

// 70 matches make two full groups and a rest: 32 + 32 + 6. The five "Lunch" messages would change
// the rest to 11 if the criterion were not applied.
TEST_F(SearchServiceTest, SeventyMatchesArriveAsGroupsOf32Then6AndTheEnd) {
    addMessages(70, "Budget");
    addMessages(5, "Lunch");
    Heard heard;
    auto search = newSearch(heard);
    search->findMessageDataMatchingCriterionOptions(keys(), subjectContains("Budget"), 0);
    ASSERT_TRUE(heard.waitForEnds());
    std::lock_guard lock(heard.mu);
    EXPECT_EQ(heard.groups, (std::vector<size_t>{32, 32, 6}));
    EXPECT_EQ(heard.ends, (std::vector<int64_t>{0}));
    ASSERT_EQ(heard.subjects.size(), 70u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    for (const auto& s : heard.subjects) EXPECT_EQ(s.rfind("Budget ", 0), 0u) << s;
}

TEST_F(SearchServiceTest, NoMatchesIsTheEndAlone) {
    addMessages(3, "Budget");
    Heard heard;
    auto search = newSearch(heard);
    search->findMessageDataMatchingCriterionOptions(keys(), subjectContains("Nothing"), 0);
    ASSERT_TRUE(heard.waitForEnds());
    std::lock_guard lock(heard.mu);
    // No empty group is sent ahead of the end, so a client can take each group as holding at least
    // one record.
    EXPECT_TRUE(heard.groups.empty());
    EXPECT_EQ(heard.ends, (std::vector<int64_t>{0}));
}

TEST_F(SearchServiceTest, AFetchFirstSearchRunsWhenNoFetchCanBegin) {
    // Makes the test's own thread the main one, which runMainUntilTheEnd then drives.
    runloop::RunLoop::setMainThread();
    // With the disk critically full the fetch is refused before it begins,
    // so no fetch-done notification ever comes.
    auto disk = MFDiskFreeSpaceMonitor::defaultMonitor();
    disk->setFreeBytesOverride(1024);
    // A destructor does the clean-up, so the shared monitor is restored even when an assertion
    // leaves the test early. The override goes first and the uncached check second, so that the
    // check sees the real free space and not the 1024 bytes.
    struct Restore {
        std::shared_ptr<MFDiskFreeSpaceMonitor> disk;
        ~Restore() {
            disk->setFreeBytesOverride(std::nullopt);
            disk->canPerformDiskWritesUsingCachedDiskStatus(false);
        }
    } restore{disk};
    // Confirms that the override has taken effect; without it the case could pass by way of an
    // ordinary fetch.
    ASSERT_FALSE(disk->canPerformDiskWritesUsingCachedDiskStatus(false));
    addMessages(2, "Budget");
    Heard heard;
    auto search = newSearch(heard);
    search->findMessageDataMatchingCriterionOptions(keys(), subjectContains("Budget"), pd::PDSearchOptionFetchFirst);
    // A fetch an earlier case began can still be winding down, on the main
    // thread; its done notification starts this search.
    ASSERT_TRUE(runMainUntilTheEnd(heard));
    std::lock_guard lock(heard.mu);
    EXPECT_EQ(heard.groups, (std::vector<size_t>{2}));
    EXPECT_EQ(heard.ends, (std::vector<int64_t>{0}));
}

// A bad request must end during the call and leave the object as it was. The first end is the
// error, the second belongs to the good request that follows.
TEST_F(SearchServiceTest, RequestErrorsAnswerAtOnceAndStoreNothing) {
    struct Case {
        const char* name;
        prim::Ref<prim::Value> criterion;
        int64_t code;
    };
    const std::vector<Case> cases = {
        {"no criterion", nullptr, kMFDSearchErrorNoCriterion},
        {"complex with one unsupported element",
         criterion(pd::_PDCriterionTypeComplex, pd::_PDCriterionQualifierAllRequired,
                   arrayOf({subjectContains("a"), criterion("PDCriterionTypeNoSuchType", nullptr, text("x"))})),
         kMFDSearchErrorUnsupportedCriterion},
        {"date that contains",
         criterion(pd::PDCriterionTypeReceivedDate, pd::PDCriterionQualifierContains, prim::Date::make(0)),
         kMFDSearchErrorUnsupportedCriterion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Heard heard;
        auto search = newSearch(heard);
        search->findMessageDataMatchingCriterionOptions(keys(), c.criterion, 0);
        // Answered on the caller's thread, before anything runs.
        EXPECT_EQ(heard.endCode(), c.code);
        EXPECT_FALSE(search->monitor());
        // Nothing was stored: a good request on the same object still runs.
        search->findMessageDataMatchingCriterionOptions(keys(), subjectContains("a"), 0);
        ASSERT_TRUE(heard.waitForEnds(2));
        EXPECT_EQ(heard.endCode(), 0);
    }
}

TEST_F(SearchServiceTest, ASecondRequestAnswers1500AndLeavesTheFirstAlone) {
    addMessages(40, "Budget");
    Heard heard;
    auto search = newSearch(heard);
    // The test holds the gate before the search starts, so the hook stops the first search after
    // 32 of its 40 records, and the second request is sure to come while the first is running.
    std::mutex gate;
    std::unique_lock hold(gate);
    // The first search waits after its first group while the second request comes.
    heard.afterGroup = [&] { std::lock_guard wait(gate); };
    search->findMessageDataMatchingCriterionOptions(keys(), subjectContains("Budget"), 0);
    ASSERT_TRUE(heard.waitForGroup());
    search->findMessageDataMatchingCriterionOptions(keys(), subjectContains("Lunch"), 0);
    // Read without waiting: the refusal has to come during the second call, as the first search
    // cannot end while the gate is shut.
    EXPECT_EQ(heard.endCode(), kMFDSearchErrorAlreadyRequested);
    hold.unlock();
    ASSERT_TRUE(heard.waitForEnds(2));
    std::lock_guard lock(heard.mu);
    // The refusal comes first and the clean end of the first search second. The groups are 32 and
    // 8, all 40 "Budget" messages, so the second request neither stopped nor replaced the first.
    EXPECT_EQ(heard.ends, (std::vector<int64_t>{kMFDSearchErrorAlreadyRequested, 0}));
    EXPECT_EQ(heard.groups, (std::vector<size_t>{32, 8}));
}

TEST_F(SearchServiceTest, NoSearchableAccountAnswers1501) {
    // Set up like the fixture's account but with its active flag at "0", so the flag is what keeps
    // it from being searched.
    auto disabled = mail::IMAPAccount::create({{mail::MFMailAccountUsername, "bo"},
                                               {mail::MFMailAccountDescription, "Off"},
                                               {mail::MailAccountHostname, "127.0.0.1"},
                                               {mail::MailAccountIsActive, "0"},
                                               {mail::MailAccountEmailAddresses, "bo@example.com"}});
    const std::vector<std::pair<const char*, std::vector<mail::MailAccountRef>>> cases = {
        {"only the local account", {mail::LocalAccount::localAccount()}},
        {"mail disabled", {mail::LocalAccount::localAccount(), disabled}},
    };
    for (const auto& [name, accounts] : cases) {
        SCOPED_TRACE(name);
        // Replaces the fixture's list for the whole process; the next case's SetUp puts a
        // searchable account back.
        ASSERT_TRUE(mail::MailAccount::setMailAccounts(accounts).ok());
        Heard heard;
        auto search = newSearch(heard);
        search->findMessageDataMatchingCriterionOptions(keys(), subjectContains("a"), 0);
        EXPECT_EQ(heard.endCode(), kMFDSearchErrorNoSearchableAccount);
    }
}

TEST_F(SearchServiceTest, StoppingDuringTheSearchEndsItWith1504AfterTheGroupsSent) {
    addMessages(200, "Budget");
    Heard heard;
    auto search = newSearch(heard);
    // Set after newSearch because the hook needs the search. It calls stop from inside the
    // delivery of a group, so the stop comes while the search is still at work.
    heard.afterGroup = [&] { search->stop(); };
    search->findMessageDataMatchingCriterionOptions(keys(), subjectContains("Budget"), 0);
    ASSERT_TRUE(heard.waitForEnds());
    std::lock_guard lock(heard.mu);
    EXPECT_EQ(heard.ends, (std::vector<int64_t>{kMFDSearchErrorCancelled}));
    ASSERT_FALSE(heard.groups.empty());
    // A full run over 200 messages would give seven groups, six of 32 and one of 8. The integer
    // division 200 / 32 is 6, so at most five may have arrived: the search must stop early, but
    // need not stop after the first group.
    EXPECT_LT(heard.groups.size(), 200u / 32u);
}

// A device-index search runs through the list model, whose results and end
// arrive on the main thread: the records reach the client, then the end.
TEST_F(SearchServiceTest, ADeviceIndexSearchAnswersTheListModelsMatches) {
    // The list model works on the main thread, so the test's thread has to be that thread and has
    // to run its loop.
    runloop::RunLoop::setMainThread();
    addMessages(3, "Budget");
    addMessages(2, "Lunch");
    Heard heard;
    auto search = newSearch(heard);
    search->findMessageDataMatchingCriterionOptions(keys(), subjectContains("Budget"), pd::PDSearchOptionDeviceIndex);
    expectThreeMatchesThenTheEnd(heard, "Budget");
}

// The list model takes a batch in through a load, which reports no added
// rows: when the source holds the batch before the model's first load has
// run, and when the model has no rows as the batch comes (they are purged
// as the source takes it in, before the model hears of it). The messages
// reach the client all the same, once each, before the end.
TEST_F(SearchServiceTest, ADeviceIndexBatchThatGoesIntoALoadStillReachesTheClient) {
    runloop::RunLoop::setMainThread();
    struct Case {
        const char* subject;
        const char* otherSubject;
        bool holdTheMainThreadUntilTheSourceHoldsTheBatch;
        bool purgeTheRowsAsTheBatchComes;
    };
    // One case for each way into a load: the first holds the main thread back, the second purges
    // the rows. The subjects differ between cases because both add to the same library.
    const std::vector<Case> cases = {{"Budget", "Lunch", true, false}, {"Report", "Dinner", false, true}};
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        addMessages(3, c.subject);
        addMessages(2, c.otherSubject);
        std::mutex mu;
        std::condition_variable taken;
        bool batchTaken = false;
        // Written in the load observer and read in the batch observer, on different threads, so mu
        // guards it together with batchTaken.
        MessageMiniMall* loaded = nullptr; // the search's model, once it has loaded
        // On the main thread, inside the model's load.
        auto load = center.addObserverForName(kMiniMallDidLoadMessages, nullptr, nullptr, [&](const gnd::GndNotification& n) {
            auto* model = static_cast<MessageMiniMall*>(const_cast<void*>(n.object));
            std::lock_guard lock(mu);
            // The observer hears every list model in the process; the tag picks out the one that
            // belongs to a search.
            if (model && model->tag() == kMiniMallTagSearch) loaded = model;
        });
        // Posted by the source, off the main thread, once it holds the batch;
        // heard before the model, which registers later. Should the batch
        // come before the first load, this is the first case's order.
        auto batch = center.addObserverForName(MiniMallSourceMessagesAdded, nullptr, nullptr, [&](const gnd::GndNotification&) {
            MessageMiniMall* purge = nullptr;
            {
                std::lock_guard lock(mu);
                // Only the first batch purges, and only if the model has loaded by then; otherwise
                // loaded is still null and nothing is purged.
                if (c.purgeTheRowsAsTheBatchComes && !batchTaken) purge = loaded;
                batchTaken = true;
            }
            // Outside the lock: the model's load takes it under the model's.
            if (purge) purge->_purgeCachedMessageInfosWithReason("the case purges the rows");
            taken.notify_all();
        });
        // Declared after the mutex and the condition variable, so it is destroyed before them. The
        // observers refer to both and must be gone first, also when an assertion leaves the loop
        // early.
        struct Unobserve {
            gnd::GndNotificationCenter& center;
            std::vector<gnd::GndObserverToken> tokens;
            ~Unobserve() {
                for (const auto& t : tokens) center.removeObserver(t);
            }
        } unobserve{center, {load, batch}};
        Heard heard;
        auto search = newSearch(heard);
        search->findMessageDataMatchingCriterionOptions(keys(), subjectContains(c.subject), pd::PDSearchOptionDeviceIndex);
        if (c.holdTheMainThreadUntilTheSourceHoldsTheBatch) {
            // The main thread runs nothing meanwhile: the model's load waits.
            std::unique_lock lock(mu);
            ASSERT_TRUE(taken.wait_for(lock, 60s, [&] { return batchTaken; }));
        }
        expectThreeMatchesThenTheEnd(heard, c.subject);
    }
}

TEST_F(SearchServiceTest, ThePrimaryMailboxFilterKeepsOnlyItsMailboxesMessages) {
    auto other = library->mailboxUidForAccountPath("acct", "Archive", mail::kMFMailboxTypeOrdinary);
    addMessages(2, "Kept");
    std::vector<mail::MFMessageImport> archived(1);
    // The letter in front of the tag keeps this ID apart from those of addMessages, which start
    // with a number.
    std::string t = "From: ann@example.com\r\nSubject: Archived\r\nMessage-ID: <a" + tag + "@search>\r\n\r\nHi\r\n";
    archived[0].rfc822.assign(t.begin(), t.end());
    auto added = library->addMessages(archived, *other);
    ASSERT_TRUE(added.ok());
    // A null mailbox among the filter's mailboxes is tolerated: it does no harm to the inbox
    // beside it and lets no other mailbox's message through.
    MFMailboxMessageIterationFilter filter({inbox, nullptr});
    EXPECT_FALSE(filter.acceptsMessage(*added->at(0)));
    // The messages are read back by mailbox, so the two expected here are the inbox's own and the
    // archived one is not among them.
    auto kept = library->messagesMatchingCriterion(mail::MFMessageCriterion::criterionForMailbox(*inbox).get());
    ASSERT_EQ(kept.size(), 2u);
    for (const auto& m : kept) EXPECT_TRUE(filter.acceptsMessage(*m));
    // A filter without mailboxes accepts nothing; an empty list does not mean "no restriction".
    EXPECT_FALSE(MFMailboxMessageIterationFilter({}).acceptsMessage(*kept[0]));
}

} // namespace
} // namespace tessel::quillon
