// Senders of a conversation merged over sources, bounded and forgettable.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "mail/app/model/generic_source.h"
#include "mail/app/model/mf_message_mini_mall_senders_cache.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

// A source whose answers a test can change at will and which counts how often it is asked. The
// counter lets a test tell an answer from the cache from one fetched anew.
class SendersSource : public GenericSource {
public:
    std::map<uint32_t, mail::MFAddress> copySendersByLibraryIDForConversation(int64_t conversation) override {
        // Counted before the lookup, so a question without an answer counts as well.
        ++asked;
        // Uses find because operator[] would add an empty entry for each unknown conversation.
        auto it = senders.find(conversation);
        return it == senders.end() ? std::map<uint32_t, mail::MFAddress>{} : it->second;
    }
    std::map<int64_t, std::map<uint32_t, mail::MFAddress>> senders;
    int asked = 0;
};

mail::MFAddress address(const std::string& a) { return mail::MFAddress{"", a}; }

TEST(SendersCacheTest, ALaterSourceReplacesAnEarlierOneAndTheAnswerIsRemembered) {
    auto first = std::make_shared<SendersSource>();
    auto second = std::make_shared<SendersSource>();
    auto empty = std::make_shared<SendersSource>();
    first->senders[7] = {{1, address("a@first.test")}, {2, address("b@first.test")}};
    second->senders[7] = {{2, address("b@second.test")}, {3, address("c@second.test")}};
    // The order of the sources decides conflicts: library ID 2 is known to both and the second
    // source's address must win, while 1 and 3 come through from one source each. The empty source
    // in between must not wipe what the first one gave.
    auto cache = MFMessageMiniMallSendersCache::initWithSources({first, empty, second});

    auto merged = cache->copySendersByLibraryIDForConversation(7);
    ASSERT_TRUE(merged);
    ASSERT_EQ(merged->size(), 3u);
    EXPECT_EQ(merged->at(1).address, "a@first.test");
    EXPECT_EQ(merged->at(2).address, "b@second.test");
    EXPECT_EQ(merged->at(3).address, "c@second.test");

    cache->copySendersByLibraryIDForConversation(7);
    // Still 1 after two requests, so the second was answered without going back to the source.
    EXPECT_EQ(first->asked, 1);

    // No source knows conversation 8: none, and nothing kept.
    EXPECT_FALSE(cache->copySendersByLibraryIDForConversation(8));
    // The one entry is conversation 7; the miss on 8 took no place in the cache.
    EXPECT_EQ(cache->conversationCount(), 1u);
}

TEST(SendersCacheTest, AtMostAHundredConversationsAreKept) {
    auto source = std::make_shared<SendersSource>();
    for (int64_t c = 1; c <= 101; ++c) source->senders[c] = {{1, address("x@y.test")}};
    auto cache = MFMessageMiniMallSendersCache::initWithSources({source});
    // Filled in ascending order, one more than the limit, so conversation 1 is the least recently
    // used when 101 arrives.
    for (int64_t c = 1; c <= 101; ++c) ASSERT_TRUE(cache->copySendersByLibraryIDForConversation(c));
    EXPECT_EQ(cache->conversationCount(), 100u);
    // The least recently used one went; asking again goes back to the source.
    int before = source->asked;
    // The newest entry must still be cached, so the source's counter stays put. Conversation 1 is
    // asked for afterwards, since loading it again changes what the cache holds.
    cache->copySendersByLibraryIDForConversation(101);
    EXPECT_EQ(source->asked, before);
    cache->copySendersByLibraryIDForConversation(1);
    EXPECT_EQ(source->asked, before + 1);
}

TEST(SendersCacheTest, RemovingForgetsAndTheNextAskSeesNewSenders) {
    auto source = std::make_shared<SendersSource>();
    source->senders[5] = {{1, address("old@x.test")}};
    source->senders[6] = {{1, address("six@x.test")}};
    auto cache = MFMessageMiniMallSendersCache::initWithSources({source});
    cache->copySendersByLibraryIDForConversation(5);
    cache->copySendersByLibraryIDForConversation(6);
    source->senders[5] = {{1, address("new@x.test")}};
    // The source has already changed, yet the old address is expected: the cache does not notice
    // changes by itself and answers from memory until it is told to forget.
    EXPECT_EQ(cache->copySendersByLibraryIDForConversation(5)->at(1).address, "old@x.test");
    cache->removeConversation(5);
    EXPECT_EQ(cache->copySendersByLibraryIDForConversation(5)->at(1).address, "new@x.test");
    // Both conversations 5 and 6 are cached at this point, so a count of zero shows that
    // everything went.
    cache->removeAllConversations();
    EXPECT_EQ(cache->conversationCount(), 0u);
}

} // namespace
} // namespace tessel::quillon
