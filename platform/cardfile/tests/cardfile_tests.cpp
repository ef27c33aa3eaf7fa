// The address book: what a save keeps, links, refused records, and which
// callbacks a change of this handle, another handle and another process
// calls.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "platform/cardfile/cardfile.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace tessel::cardfile {
namespace {

using namespace std::chrono_literals;

CrdRecordRef addPerson(const CrdCardfileRef& c, const std::string& first, const std::string& last,
                       std::vector<std::string> emails) {
    auto p = CrdPersonCreate();
    EXPECT_TRUE(CrdRecordSetValue(p, kCrdPersonFirstNameProperty, {first}));
    EXPECT_TRUE(CrdRecordSetValue(p, kCrdPersonLastNameProperty, {last}));
    EXPECT_TRUE(CrdRecordSetValue(p, kCrdPersonEmailProperty, std::move(emails)));
    EXPECT_TRUE(CrdCardfileAddRecord(c, p));
    return p;
}

// The store is one per root, and the root one per program: a case that
// counts people starts from an empty store.
void startWithEmptyStore() {
    const std::string store = CrdCardfileStorePath().string();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(store + suffix);
}

std::vector<std::string> emailsOf(const CrdRecordRef& p) {
    return CrdMultiValueCopyArrayOfAllValues(CrdRecordCopyValue(p, kCrdPersonEmailProperty));
}

TEST(CardfileTest, SavedPeopleAndLinksOutliveTheHandle) {
    startWithEmptyStore();
    {
        auto c = CrdCardfileCreateWithOptions(0);
        ASSERT_TRUE(c);
        auto ada = addPerson(c, "Ada", "O'Brien", {"ada@example.org", "ada@work.example"});
        auto other = addPerson(c, "Ada", "", {"a.obrien@example.net"});
        addPerson(c, "Bo", "Lind", {"bo@example.org"});
        ASSERT_TRUE(CrdCardfileSave(c));
        ASSERT_TRUE(CrdPersonLinkPerson(c, ada, other));
        ASSERT_TRUE(CrdCardfileSave(c));
        EXPECT_FALSE(CrdCardfileHasUnsavedChanges(c));
    }
    struct stat st{};
    ASSERT_EQ(::stat(CrdCardfileStorePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto c = CrdCardfileCreateWithOptions(0);
    auto people = CrdCardfileCopyArrayOfAllPeople(c);
    ASSERT_EQ(people.size(), 3u);
    EXPECT_EQ(CrdRecordCopyCompositeName(people[0]), "Ada O'Brien");
    EXPECT_EQ(emailsOf(people[0]), (std::vector<std::string>{"ada@example.org", "ada@work.example"}));
    EXPECT_EQ(CrdRecordCopyCompositeName(people[1]), "Ada");
    EXPECT_EQ(CrdPersonCopyArrayOfAllLinkedPeople(c, people[0]).size(), 2u);
    EXPECT_EQ(CrdPersonCopyArrayOfAllLinkedPeople(c, people[1]).size(), 2u);
    EXPECT_EQ(CrdPersonCopyArrayOfAllLinkedPeople(c, people[2]).size(), 1u);
    EXPECT_EQ(CrdCardfileCopyPeopleWithEmailAddress(c, "BO@example.org").size(), 1u);
    EXPECT_TRUE(CrdCardfileCopyPeopleWithEmailAddress(c, "").empty());

    ASSERT_TRUE(CrdCardfileRemoveRecord(c, people[2]));
    ASSERT_TRUE(CrdCardfileSave(c));
    auto again = CrdCardfileCreateWithOptions(0);
    EXPECT_EQ(CrdCardfileCopyArrayOfAllPeople(again).size(), 2u);
    EXPECT_TRUE(CrdCardfileCopyPeopleWithEmailAddress(again, "bo@example.org").empty());
}

TEST(CardfileTest, OverLongValuesAreRefused) {
    auto p = CrdPersonCreate();
    EXPECT_FALSE(CrdRecordSetValue(p, kCrdPersonFirstNameProperty, {std::string(kCrdMaxTextLength + 1, 'a')}));
    EXPECT_FALSE(CrdRecordSetValue(p, kCrdPersonEmailProperty,
                                   std::vector<std::string>(kCrdMaxEmailAddresses + 1, "a@example.org")));
    EXPECT_TRUE(CrdRecordSetValue(p, kCrdPersonEmailProperty, {"a@example.org", ""}));
    EXPECT_EQ(emailsOf(p), std::vector<std::string>{"a@example.org"});
}

TEST(CardfileTest, OwnSavesCallChangeCallbacksAndOthersCallExternalOnes) {
    startWithEmptyStore();
    auto c = CrdCardfileCreateWithOptions(0);
    ASSERT_TRUE(c);
    std::atomic<int> own{0}, external{0};
    int context = 0;
    CrdCardfileRegisterChangeCallback(c, [&](const CrdCardfileRef&, void* ctx) { own += ctx == &context; }, &context);
    CrdCardfileRegisterExternalChangeCallback(c, [&](const CrdCardfileRef&, void*) { ++external; }, &context);

    addPerson(c, "Cy", "Moss", {"cy@example.org"});
    ASSERT_TRUE(CrdCardfileSave(c));
    EXPECT_EQ(own.load(), 1);

    // Another handle of this process.
    auto other = CrdCardfileCreateWithOptions(0);
    addPerson(other, "Di", "Moss", {"di@example.org"});
    ASSERT_TRUE(CrdCardfileSave(other));
    ASSERT_TRUE(testing::waitFor([&] { return external.load() == 1; }));

    // Another process.
    auto run = testing::HelperProcess::run("cardfile", {"add", "Ed", "Moss", "ed@example.org"}, 30s);
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_TRUE(testing::waitFor([&] { return external.load() == 2; }));
    EXPECT_EQ(CrdCardfileCopyArrayOfAllPeople(c).size(), 1u); // not read again until reverted
    CrdCardfileRevert(c);
    EXPECT_EQ(CrdCardfileCopyArrayOfAllPeople(c).size(), 3u);
    EXPECT_EQ(own.load(), 1);

    auto edit = testing::HelperProcess::run("cardfile", {"edit", "1", "Cy", "Moss", "cy@example.org", "cy@home.example"}, 30s);
    ASSERT_EQ(edit.status, 0) << edit.output;
    ASSERT_TRUE(testing::waitFor([&] { return external.load() == 3; }));
    CrdCardfileRevert(c);
    EXPECT_EQ(emailsOf(CrdCardfileGetPersonWithRecordID(c, 1)).size(), 2u);

    CrdCardfileUnregisterCallbacks(c, &context);
    EXPECT_EQ(testing::HelperProcess::run("cardfile", {"remove", "1"}, 30s).status, 0);
    EXPECT_EQ(testing::HelperProcess::run("cardfile", {"remove", "99"}, 30s).status, 1);
    EXPECT_EQ(external.load(), 3);
}

TEST(CardfileTest, UnsavedRecordsAndLinksAreChangesOfTheHandle) {
    startWithEmptyStore();
    auto c = CrdCardfileCreateWithOptions(0);
    ASSERT_TRUE(c);
    // Added and removed before a save: never stored.
    auto passing = addPerson(c, "Fay", "Gale", {"fay@example.org"});
    ASSERT_TRUE(CrdCardfileRemoveRecord(c, passing));
    EXPECT_FALSE(CrdCardfileRemoveRecord(c, passing)) << "already gone";
    EXPECT_FALSE(CrdCardfileHasUnsavedChanges(c));

    auto lastOnly = addPerson(c, "", "Lind", {"lind@example.org"});
    auto firstOnly = addPerson(c, "Gus", "", {});
    EXPECT_EQ(CrdRecordCopyCompositeName(lastOnly), "Lind");
    EXPECT_EQ(CrdRecordCopyCompositeName(firstOnly), "Gus");
    ASSERT_TRUE(CrdCardfileSave(c));
    EXPECT_FALSE(CrdPersonLinkPerson(c, lastOnly, lastOnly)) << "a person is not linked to itself";
    EXPECT_FALSE(CrdCardfileHasUnsavedChanges(c));
    ASSERT_TRUE(CrdPersonLinkPerson(c, lastOnly, firstOnly));
    EXPECT_TRUE(CrdCardfileHasUnsavedChanges(c)) << "a link waits for its save";
    ASSERT_TRUE(CrdCardfileSave(c));

    auto again = CrdCardfileCreateWithOptions(0);
    auto people = CrdCardfileCopyArrayOfAllPeople(again);
    ASSERT_EQ(people.size(), 2u);
    EXPECT_TRUE(CrdCardfileCopyPeopleWithEmailAddress(again, "fay@example.org").empty());
    EXPECT_EQ(CrdPersonCopyArrayOfAllLinkedPeople(again, people[0]).size(), 2u);
}

} // namespace
} // namespace tessel::cardfile
