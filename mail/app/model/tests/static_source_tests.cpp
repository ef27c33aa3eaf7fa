// The static source, mailbox and store: messages from a property-list file,
// ranges from either end, the sample body and headers, and damaged files.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "mail/app/model/static_source.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

std::filesystem::path writeMailbox(const std::string& name, const prim::Ref<prim::Array>& entries) {
    auto path = testing::testRoot() / name;
    EXPECT_TRUE(prim::writePlistFile(path, *entries, prim::PlistFormat::XML, 0600).ok());
    return path;
}

prim::Ref<prim::Array> fiveMessages() {
    auto array = prim::Array::make();
    for (int i = 0; i < 5; ++i)
        array->append(prim::dict({{"sender", "Sender " + std::to_string(i) + " <s" + std::to_string(i) + "@example.org>"},
                                  {"subject", "Subject " + std::to_string(i)},
                                  {"to", "me@example.org"},
                                  {"dateReceived", "03/14/24 12:3" + std::to_string(i) + ":00"},
                                  {"body", "ignored"}}));
    return array;
}

std::vector<std::string> subjects(const std::optional<std::vector<mail::MFMailMessageRef>>& messages) {
    std::vector<std::string> out;
    if (messages)
        for (const auto& m : *messages) out.push_back(m->subject());
    return out;
}

TEST(StaticStoreTest, MessagesComeFromTheFileAndRangesCountFromEitherEnd) {
    auto mailbox = StaticMailbox::initWithMessagePlistAtPath(writeMailbox("five.plist", fiveMessages()));
    EXPECT_EQ(mailbox->displayName(), "Static");
    EXPECT_EQ(mailbox->name(), "Static");
    EXPECT_EQ(mailbox->unreadCount(), 1u);
    auto store = mailbox->store();
    EXPECT_NE(store, mailbox->store()); // a new store each time
    ASSERT_EQ(store->nonDeletedCount(), 5u);
    EXPECT_EQ(store->fetchSynchronously(), 0);
    EXPECT_FALSE(store->bodyFetchRequiresNetworkActivity());

    const auto& first = store->messages()[0];
    EXPECT_EQ(first->subject(), "Subject 0");
    ASSERT_TRUE(first->firstSender());
    EXPECT_EQ(first->firstSender()->address, "s0@example.org");
    EXPECT_EQ(first->firstSender()->displayName, "Sender 0");
    ASSERT_EQ(first->to().size(), 1u);
    std::tm tm{};
    tm.tm_year = 124, tm.tm_mon = 2, tm.tm_mday = 14, tm.tm_hour = 12, tm.tm_min = 30, tm.tm_isdst = -1;
    EXPECT_EQ(first->dateReceived(), static_cast<int64_t>(std::mktime(&tm)));

    struct Case {
        uint64_t location, length;
        uint32_t options;
        std::vector<std::string> expected;
    } cases[] = {
        {0, 2, 0, {"Subject 0", "Subject 1"}},
        {0, 2, StaticStore::kRangeFromEnd, {"Subject 4", "Subject 3"}},
        {3, 5, 0, {"Subject 3", "Subject 4"}},
        {3, 5, StaticStore::kRangeFromEnd, {"Subject 1", "Subject 0"}},
        {5, 1, 0, {}},
        {2, 0, 0, {}},
    };
    for (const auto& c : cases) {
        uint64_t generation = 99;
        auto got = store->copyOfMessagesInRangeOptionsGeneration(c.location, c.length, c.options, &generation);
        EXPECT_EQ(generation, 0u);
        EXPECT_EQ(got.has_value(), !c.expected.empty()) << c.location << "+" << c.length;
        EXPECT_EQ(subjects(got), c.expected) << c.location << "+" << c.length << " options " << c.options;
    }

    // One sample body and header block for every message; the body goes
    // when deleted.
    auto body = store->bodyDataForMessage(*store->messages()[0]);
    ASSERT_TRUE(body);
    EXPECT_FALSE(body->empty());
    EXPECT_EQ(store->bodyDataForMessage(*store->messages()[4]), body);
    auto headers = store->_fetchHeaderDataForMessageDownloadIfNecessary(*store->messages()[2], false);
    ASSERT_TRUE(headers);
    EXPECT_EQ(std::string(headers->begin(), headers->begin() + 5), "From:");
    std::optional<std::vector<uint8_t>> untouched = std::vector<uint8_t>{1};
    store->_fetchBodyDataForMessageAndHeaderDataIfReadilyAvailableDownloadIfNecessary(*store->messages()[1], &untouched,
                                                                                    true);
    EXPECT_EQ(untouched, std::vector<uint8_t>{1});
    store->deleteBodyDataForMessage(*store->messages()[0]);
    EXPECT_FALSE(store->bodyDataForMessage(*store->messages()[3]));
}

TEST(StaticStoreTest, MissingEmptyAndDamagedFilesGiveNoMessages) {
    auto missing = StaticMailbox::initWithMessagePlistAtPath(testing::testRoot() / "missing.plist")->store();
    EXPECT_EQ(missing->nonDeletedCount(), 0u);
    EXPECT_FALSE(missing->copyOfMessagesInRangeOptionsGeneration(0, 10, 0, nullptr));

    auto empty = StaticMailbox::initWithMessagePlistAtPath(writeMailbox("empty.plist", prim::Array::make()))->store();
    EXPECT_EQ(empty->nonDeletedCount(), 0u);

    // Not a property list: set aside, nothing else lost.
    auto damaged = testing::testRoot() / "damaged.plist";
    { std::ofstream(damaged) << "<?xml version=\"1.0\"?><plist><array><dict><key>sender"; }
    EXPECT_EQ(StaticMailbox::initWithMessagePlistAtPath(damaged)->store()->nonDeletedCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(damaged));
    EXPECT_TRUE(std::filesystem::exists(testing::testRoot() / "damaged.plist.corrupt"));

    // Entries that are not dictionaries, and values that are not text, are
    // skipped one by one; a value cannot add header lines.
    auto odd = prim::Array::make();
    odd->append("not an entry");
    odd->append(prim::dict({{"sender", int64_t(7)}, {"subject", "Hi\r\nBcc: x@example.org"}, {"dateReceived", "99/99/99"}}));
    odd->append(prim::dict({{"subject", std::string(kStaticMessageMaxValueLength + 1, 'a')}}));
    auto store = StaticMailbox::initWithMessagePlistAtPath(writeMailbox("odd.plist", odd))->store();
    ASSERT_EQ(store->nonDeletedCount(), 2u);
    EXPECT_FALSE(store->messages()[0]->firstSender());
    EXPECT_EQ(store->messages()[0]->dateReceived(), 0);
    auto* headers = store->messages()[0]->headersIfAvailable();
    if (headers) EXPECT_EQ(headers->count("bcc"), 0u);
    EXPECT_TRUE(store->messages()[1]->subject().empty());
}

TEST(StaticSourceTest, ListsItsMessagesAndFindsThemByUid) {
    auto store = StaticMailbox::initWithMessagePlistAtPath(writeMailbox("source.plist", fiveMessages()))->store();
    auto source = StaticSource::initWithMessages(store->messages());
    EXPECT_TRUE(source->mailboxUids().empty());
    EXPECT_EQ(source->messageCount(), 5u);
    EXPECT_EQ(source->allMessageCount(), 5u);
    auto infos = source->copyMessageInfosMatchingCriterion(nullptr);
    ASSERT_EQ(infos.size(), 5u);
    EXPECT_EQ(source->cachedMessageForMessageInfo(infos[2]), store->messages()[2]);
    EXPECT_EQ(source->messageForMessageInfoCacheIfNotAlready(infos[4], true), store->messages()[4]);
    EXPECT_EQ(source->oldestKnownMessage(), store->messages()[4]);
    auto stranger = std::make_shared<mail::MFMessageInfo>();
    stranger->setUid(77, false);
    EXPECT_FALSE(source->cachedMessageForMessageInfo(stranger));
    EXPECT_FALSE(StaticSource::initWithMessages({})->oldestKnownMessage());
}

} // namespace
} // namespace tessel::quillon
