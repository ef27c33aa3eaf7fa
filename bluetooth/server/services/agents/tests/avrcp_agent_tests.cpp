// The AVRCP agent against the stand-in media service (a process of its
// own): the requests it sends, the replies it reads with their defaults,
// the registrations' interim answers, the events and the agent's end.
#include "bluetooth/server/services/agents/avrcp_agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "bluetooth/server/services/agents/tests/kelpserv_avrcp_events.h"
#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/testing/helper_process.h"

namespace kelp {
namespace {

namespace prim = tessel::prim;
namespace hw = tessel::hopwire;
using namespace std::chrono_literals;

// Every listener call as a line, in order.
class RecordingListener final : public AVRCPAgentListener {
public:
    // The number and the CHANGED or INTERIM mark both end up in the line, so a test checks the
    // value and the kind of call with one string comparison.
    void playbackStatusChanged(int64_t state, bool changed, void* d, void* c) override {
        add("playback " + std::to_string(state), changed, d, c);
    }
    void trackChanged(uint64_t uid, bool changed, void* d, void* c) override {
        // Printed unsigned, so a uid with all bits set shows as 18446744073709551615, not as -1.
        add("track " + std::to_string(uid), changed, d, c);
    }
    void playerSettingsChanged(uint32_t repeat, uint32_t shuffle, bool changed, void* d, void* c) override {
        add("settings " + std::to_string(repeat) + " " + std::to_string(shuffle), changed, d, c);
    }
    void nowPlayingContentChanged(bool changed, void* d, void* c) override { add("nowPlaying", changed, d, c); }
    void availablePlayersChanged(bool changed, void* d, void* c) override { add("players", changed, d, c); }
    void addressedPlayerChanged(uint16_t player, uint16_t counter, bool changed, void* d, void* c) override {
        add("addressed " + std::to_string(player) + " " + std::to_string(counter), changed, d, c);
    }
    void uidsChanged(uint16_t counter, bool changed, void* d, void* c) override {
        add("uids " + std::to_string(counter), changed, d, c);
    }

    // The next call, or "" after the wait.
    std::string next(std::chrono::milliseconds wait = 30s) {
        // The predicate also covers calls recorded before the wait began, so a test may ask after
        // the fact. Lines are taken from the front, one at a time, in the order they were
        // recorded. A recorded line always ends in text from add, so "" can only mean that the
        // wait ran out.
        std::unique_lock<std::mutex> g(mu_);
        if (!cv_.wait_for(g, wait, [&] { return !calls_.empty(); })) return "";
        std::string call = calls_.front();
        calls_.erase(calls_.begin());
        return call;
    }

    // Calls from now on are marked: none may come after the agent's shutdown.
    void close() { closed_ = true; }

private:
    // Builds the line before taking the lock, which guards only the list shared with next. The two
    // pointers are added as numbers when either is set: tag(1) and tag(2) give "playback 2 INTERIM
    // 1/2", while two nulls leave "uids 0 INTERIM".
    void add(std::string text, bool changed, void* d, void* c) {
        if (closed_) text = "after shutdown: " + text;
        text += changed ? " CHANGED" : " INTERIM";
        if (d != nullptr || c != nullptr)
            text += " " + std::to_string(reinterpret_cast<uintptr_t>(d)) + "/" +
                    std::to_string(reinterpret_cast<uintptr_t>(c));
        std::lock_guard<std::mutex> g(mu_);
        calls_.push_back(text);
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> calls_;
    // Atomic because close and add use it without holding mu_.
    std::atomic<bool> closed_{false};
};

// Waits for one completion's value.
template <class T>
class Result {
public:
    // A later value replaces an earlier one; get does not take the value out, so it can be read
    // again.
    void set(T v) {
        std::lock_guard<std::mutex> g(mu_);
        value_ = std::move(v);
        cv_.notify_all();
    }
    T get() {
        std::unique_lock<std::mutex> g(mu_);
        // A timeout is a non-fatal failure: the test goes on with T{}, and its own comparison then
        // usually fails as well.
        EXPECT_TRUE(cv_.wait_for(g, 30s, [&] { return value_.has_value(); })) << "no completion";
        return value_.value_or(T{});
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<T> value_;
};

// Makes a recognisable context pointer out of a small number. It is only handed through and
// printed by the listener, never dereferenced here.
void* tag(uintptr_t v) { return reinterpret_cast<void*>(v); }

// Runs an agent against a helper process that answers from a file of prepared replies. A test
// calls serve first, then uses agent_, and checks three sides: completions through Result,
// listener calls through listener_, and the requests the service saw through received.
class AVRCPAgentTest : public ::testing::Test {
protected:
    // The order matters: the replies file must exist before the helper starts, and the agent is
    // made only once the helper has said it is ready. A failed ASSERT leaves only this function,
    // so tests wrap the call in ASSERT_NO_FATAL_FAILURE to stop too. Without an argument the reply
    // table is empty.
    void serve(const hw::Ref<hw::Dictionary>& replies = hw::Dictionary::make()) {
        // Counts across all tests of the process, so each call writes a file of its own:
        // avrcp-replies-1.plist, then avrcp-replies-2.plist.
        static int serial = 0;
        const auto path = tessel::paths::runDir() / ("avrcp-replies-" + std::to_string(++serial) + ".plist");
        auto value = hopwireToPlist(replies);
        ASSERT_TRUE(prim::writePlistFile(path, *value, prim::PlistFormat::XML));
        service_.emplace("kelpserv-avrcp-test", std::vector<std::string>{"--replies", path.string()}, std::nullopt,
                         tessel::testing::HelperProcess::Output::Standard, std::string());
        ASSERT_EQ(service_->readLine(), "ready");
        agent_ = AVRCPAgent::create(&listener_);
    }
    void TearDown() override {
        // The agent goes first, since killing the service under a live agent counts as an
        // interruption and calls the listener. agent_ is null when serve failed early or the test
        // has already shut the agent down.
        if (agent_ != nullptr) agent_->shutdown();
        if (service_) service_->kill();
    }
    static prim::Ref<prim::Dictionary> hopwireToPlist(const hw::Ref<hw::Dictionary>& d);
    // The helper prints requests as lines in the order it got them, so reading them one by one
    // also checks that nothing extra came in between.
    std::string received() { return service_->readLine(); }
    // Has the service send `events` to the agent, through a connection of
    // the test's own.
    void emit(const hw::Ref<hw::Array>& events) { EXPECT_TRUE(testing::emitMediaServiceEvents(events)); }

    // Declared before the other members and so destroyed after them; the agent holds a pointer to
    // it.
    RecordingListener listener_;
    AVRCPAgent* agent_ = nullptr;
    std::optional<tessel::testing::HelperProcess> service_;
};

// Rewrites a reply table as a property list, the form in which the helper is given it, calling
// itself for nested dictionaries. A value of a type not tested for below is left out of the
// result.
prim::Ref<prim::Dictionary> AVRCPAgentTest::hopwireToPlist(const hw::Ref<hw::Dictionary>& d) {
    auto out = prim::dict({});
    for (const auto& [key, value] : *d) {
        if (auto s = tessel::prim::cast<hw::String>(value)) {
            out->set(key, s->value());
        } else if (auto i = tessel::prim::cast<hw::Int64>(value)) {
            out->set(key, i->value());
        } else if (auto f = tessel::prim::cast<hw::Double>(value)) {
            out->set(key, f->value());
        } else if (auto b = tessel::prim::cast<hw::Bool>(value)) {
            out->set(key, b->value());
        } else if (auto sub = tessel::prim::cast<hw::Dictionary>(value)) {
            out->set(key, hopwireToPlist(sub));
        } else if (auto a = tessel::prim::cast<hw::Array>(value)) {
            auto arr = prim::array({});
            // Only dictionaries and strings are carried over from an array; other elements are
            // skipped, so the result can be shorter than the source.
            for (size_t k = 0; k < a->count(); ++k) {
                if (auto sd = a->getDictionary(k))
                    arr->append(hopwireToPlist(sd));
                else if (const char* s = a->getString(k))
                    arr->append(std::string(s));
            }
            out->set(key, arr);
        }
    }
    return out;
}

// A successful reply: status 4 is the one whose arguments the agent passes on.
hw::Ref<hw::Dictionary> ok(const hw::Ref<hw::Dictionary>& args) { return hw::dict({{"kMsgStatus", 4}, {"kMsgArgs", args}}); }

TEST(AVRCPAgentMappings, CommandsAndSettings) {
    // 500 and 513 lie just outside the mapped ids and check both ends. 502 and 503 share command
    // 1, and -1 stands for an id without a command.
    struct {
        int32_t id;
        int64_t command;
    } commands[] = {{501, 0}, {502, 1}, {503, 1}, {504, 5}, {505, 4}, {506, -1}, {507, -1}, {508, -1},
                    {509, 8}, {510, 9}, {511, 10}, {512, 11}, {500, -1}, {513, -1}};
    for (const auto& c : commands) EXPECT_EQ(AVRCPServiceCommand(c.id), c.command) << c.id;
    // Values outside 1 to 3 fall back to 1 for both settings. Repeat keeps its number, while
    // shuffle swaps 2 and 3: service mode 2 reads as shuffle 3.
    struct {
        int64_t service;
        uint32_t repeat, shuffle;
    } fromService[] = {{0, 1, 1}, {1, 1, 1}, {2, 2, 3}, {3, 3, 2}, {4, 1, 1}, {7, 1, 1}, {-1, 1, 1}};
    for (const auto& c : fromService) {
        EXPECT_EQ(AVRCPRepeatFromService(c.service), c.repeat) << c.service;
        EXPECT_EQ(AVRCPShuffleFromService(c.service), c.shuffle) << c.service;
    }
    // The way back is not a full mirror for shuffle: 2 becomes service mode 3, but 3 has no
    // counterpart and gives -1. Nor do 0 and 4, for either setting.
    struct {
        uint32_t avrcp;
        int64_t repeat, shuffle;
    } toService[] = {{0, -1, -1}, {1, 1, 1}, {2, 2, 3}, {3, 3, -1}, {4, -1, -1}};
    for (const auto& c : toService) {
        EXPECT_EQ(AVRCPRepeatToService(c.avrcp), c.repeat) << c.avrcp;
        EXPECT_EQ(AVRCPShuffleToService(c.avrcp), c.shuffle) << c.avrcp;
    }
}

TEST(AVRCPAgentReplies, ErrorsAndOtherStatusesCarryNoArguments) {
    EXPECT_EQ(AVRCPReadReply("X", hw::Error::make(hw::Error::kConnectionInvalid)).status, 3);
    EXPECT_EQ(AVRCPReadReply("X", nullptr).status, 3);
    // Only the low octet of the status survives, so 0x109 reads as 9. As that is not 4, the
    // arguments are dropped although the reply has them.
    auto failed = hw::dict({{"kMsgStatus", 0x109}, {"kMsgArgs", hw::dict({{"kNumItems", 3}})}});
    auto r = AVRCPReadReply("X", failed);
    EXPECT_EQ(r.status, 9);
    EXPECT_FALSE(r.args);
    r = AVRCPReadReply("X", ok(hw::dict({{"kNumItems", 3}})));
    EXPECT_EQ(r.status, 4);
    ASSERT_TRUE(r.args);
}

TEST_F(AVRCPAgentTest, CommandsAndSettingsReachTheService) {
    ASSERT_NO_FATAL_FAILURE(serve());
    const uint8_t address[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
    // 506, 507 and 508 map to -1 and must send nothing. That shows below, where command 11
    // directly follows command 1.
    for (int32_t id : {501, 503, 506, 507, 508, 512}) agent_->sendCommand(address, id);
    agent_->setSettings(4, 3); // nothing: neither has a counterpart
    // One setting with a counterpart is enough to send the request; the other goes out as -1.
    agent_->setSettings(4, 1);
    agent_->setSettings(2, 2);
    EXPECT_EQ(received(), "received SendCommand kCommand=0 kSource=00:1A:7D:DA:71:13");
    EXPECT_EQ(received(), "received SendCommand kCommand=1 kSource=00:1A:7D:DA:71:13");
    EXPECT_EQ(received(), "received SendCommand kCommand=11 kSource=00:1A:7D:DA:71:13");
    EXPECT_EQ(received(), "received SetSettings kRepeatMode=-1 kShuffleMode=1");
    EXPECT_EQ(received(), "received SetSettings kRepeatMode=2 kShuffleMode=3");
}

TEST_F(AVRCPAgentTest, RepliesAreReadAndMapped) {
    // Several values are out of range on purpose, to show how each is read: an unknown repeat
    // mode, a fractional duration, a negative position and a duration too large for 32 bits.
    ASSERT_NO_FATAL_FAILURE(serve(hw::dict({
        {"GetSettings", ok(hw::dict({{"kRepeatMode", 7}, {"kShuffleMode", 2}}))},
        {"GetPlayStatus", ok(hw::dict({{"kTrackDuration", 215000.9}, {"kTrackPosition", -5.0}, {"kPlaybackState", 1}}))},
        {"GetElementAttributes", ok(hw::dict({{"kTitle", "Song"}, {"kArtist", "Band"}, {"kDuration", 1e12},
                                              {"kQueueIndex", 2}, {"kQueueCount", 9}}))},
        {"SetBrowsedPlayer", ok(hw::dict({{"kFolders", hw::array({"Music", "Albums"})}, {"kNumItems", 12}}))},
        {"Search", hw::dict({{"kMsgStatus", 9}, {"kMsgArgs", hw::dict({{"kNumItems", 5}})}})},
    })));
    // The completions hold these by reference, so each is waited for with get before the test
    // ends.
    Result<std::string> settings, status, attributes, browsed, search;
    agent_->getSettings([&](bool s, uint32_t r, uint32_t sh) {
        settings.set(std::to_string(s) + " " + std::to_string(r) + " " + std::to_string(sh));
    });
    agent_->getPlayStatus([&](bool s, uint32_t d, uint32_t p, int64_t st) {
        status.set(std::to_string(s) + " " + std::to_string(d) + " " + std::to_string(p) + " " + std::to_string(st));
    });
    agent_->getElementAttributes([&](bool s, const AVRCPElementAttributes& a) {
        attributes.set(std::to_string(s) + " " + a.title + "/" + a.artist + "/" + a.album + " " +
                       std::to_string(a.duration) + " " + std::to_string(a.queueIndex) + "/" +
                       std::to_string(a.queueCount));
    });
    agent_->setBrowsedPlayer(3, [&](uint8_t s, uint16_t counter, uint32_t n, const std::vector<std::string>& f) {
        browsed.set(std::to_string(s) + " " + std::to_string(counter) + " " + std::to_string(n) + " " +
                    (f.size() == 2 ? f[0] + "," + f[1] : "?"));
    });
    agent_->search("Band", [&](uint8_t s, uint16_t counter, uint32_t n) {
        search.set(std::to_string(s) + " " + std::to_string(counter) + " " + std::to_string(n));
    });
    // Repeat mode 7 falls back to 1, and shuffle mode 2 reads as 3.
    EXPECT_EQ(settings.get(), "1 1 3");
    // The fraction is cut off, not rounded, so 215000.9 gives 215000; the position -5.0 becomes 0.
    EXPECT_EQ(status.get(), "1 215000 0 1");
    // The missing album reads as an empty string, and 1e12, past the 32-bit limit, reads as 0
    // rather than as a wrapped number.
    EXPECT_EQ(attributes.get(), "1 Song/Band/ 0 2/9");
    EXPECT_EQ(browsed.get(), "4 0 12 Music,Albums");
    // Status 9 discards the arguments, so the 5 items in the reply are reported as 0.
    EXPECT_EQ(search.get(), "9 0 0");
    EXPECT_EQ(received(), "received GetSettings -");
    EXPECT_EQ(received(), "received GetPlayStatus -");
    EXPECT_EQ(received(), "received GetElementAttributes -");
    EXPECT_EQ(received(), "received SetBrowsedPlayer kPlayerId=3");
    EXPECT_EQ(received(), "received Search kSearchString=Band");
}

TEST_F(AVRCPAgentTest, BrowsingRequestsAndTheirItems) {
    // The attributes are given with the artist first, to show that the values come back in
    // attribute id order whatever the order here. "PlayItem" has no entry and is still expected to
    // end with status 4.
    ASSERT_NO_FATAL_FAILURE(serve(hw::dict({
        {"GetFolderItems", ok(hw::dict({{"kItems", hw::array({hw::dict({{"kName", "Albums"}, {"kIsFolder", true},
                                                                         {"kUid", 77}})})}}))},
        {"GetItemAttributes", ok(hw::dict({{"kArtist", "Band"}, {"kTitle", "Song"}}))},
        {"ChangePath", ok(hw::dict({{"kNumItems", 4}}))},
    })));
    Result<std::string> items, noItems, values, path, play;
    agent_->getFolderItems(1, 0, 9, {}, [&](uint8_t s, uint16_t counter, const AVRCPMediaItems& list) {
        items.set(std::to_string(s) + " " + std::to_string(counter) + " " + std::to_string(list.size()) + " " +
                  (list.empty() ? "" : list[0]->name + " " + std::to_string(list[0]->uid)));
    });
    agent_->getFolderItems(0, 0, 9, {1, 2}, [&](uint8_t s, uint16_t, const AVRCPMediaItems& list) {
        // The same reply read for the player list: a player item.
        noItems.set(std::to_string(s) + " " + std::to_string(list.size()) + " " +
                    (list.empty() ? "" : std::to_string(list[0]->itemType)));
    });
    agent_->getItemAttributes(1, 77, 0, {}, [&](uint8_t s, const std::vector<AVRCPAttributeValue>& v) {
        values.set(std::to_string(s) + " " + std::to_string(v.size()) + " " + (v.size() == 2 ? v[0].value : ""));
    });
    agent_->changePath(0, true, 77, [&](uint8_t s, uint32_t n) { path.set(std::to_string(s) + " " + std::to_string(n)); });
    agent_->playItem(3, 0x8000000000000001ull, 5, [&](uint8_t s) { play.set(std::to_string(s)); });
    EXPECT_EQ(items.get(), "4 0 1 Albums 77");
    // Status 4, one item, item type 1: scope 0 makes a player even though the dictionary says
    // "kIsFolder".
    EXPECT_EQ(noItems.get(), "4 1 1");
    // Two values with the title in front, since parseAttributeValues walks its own key table and
    // not the reply.
    EXPECT_EQ(values.get(), "4 2 Song");
    EXPECT_EQ(path.get(), "4 4");
    EXPECT_EQ(play.get(), "4");
    // An empty attribute list is left out of GetFolderItems, whereas GetItemAttributes further
    // down sends it as [].
    EXPECT_EQ(received(), "received GetFolderItems kEndItem=9 kScope=1 kStartItem=0");
    EXPECT_EQ(received(), "received GetFolderItems kAttributeIDs=[1,2] kEndItem=9 kScope=0 kStartItem=0");
    EXPECT_EQ(received(), "received GetItemAttributes kAttributeIDs=[] kScope=1 kUid=77 kUidCounter=0");
    EXPECT_EQ(received(), "received ChangePath kDotDot=true kUid=77 kUidCounter=0");
    // The uid travels as a signed 64-bit integer: 0x8000000000000001 prints as
    // -9223372036854775807, with the same bits.
    EXPECT_EQ(received(), "received PlayItem kScope=3 kUid=-9223372036854775807 kUidCounter=5");
}

TEST_F(AVRCPAgentTest, RegistrationsAnswerInterimWithTheirDefaults) {
    // The track registration fails with status 3, the last one loses its connection, and three
    // others have no entry at all; each must still be answered, so that no registration is left
    // waiting.
    ASSERT_NO_FATAL_FAILURE(serve(hw::dict({
        {"RegisterForPlaybackStateChanges", ok(hw::dict({{"kPlaybackState", 2}}))},
        {"RegisterForTrackChanges", hw::dict({{"kMsgStatus", 3}})},
        {"RegisterForSettingsChanges", ok(hw::dict({{"kRepeatMode", 3}, {"kShuffleMode", 3}}))},
        {"RegisterForPlayerChanges", "drop"},
    })));
    agent_->registerForPlaybackStateChanges(tag(1), tag(2));
    // The two tags differ in every registration, so swapped pointers or an answer to the wrong
    // registration would show in the line.
    EXPECT_EQ(listener_.next(), "playback 2 INTERIM 1/2");
    agent_->registerForTrackChanges(tag(3), tag(4));
    // After a failed registration the uid has all 64 bits set. A successful reply without a uid
    // reads as 0 instead, as the shutdown test expects.
    EXPECT_EQ(listener_.next(), "track 18446744073709551615 INTERIM 3/4");
    agent_->registerForSettingsChanges(tag(5), tag(6));
    // Service mode 3 stays 3 for repeat but becomes 2 for shuffle.
    EXPECT_EQ(listener_.next(), "settings 3 2 INTERIM 5/6");
    agent_->registerForNowPlayingContentChanges(tag(7), tag(8));
    EXPECT_EQ(listener_.next(), "nowPlaying INTERIM 7/8");
    agent_->registerForAvailablePlayersChanges(tag(9), tag(10));
    EXPECT_EQ(listener_.next(), "players INTERIM 9/10");
    agent_->registerForUIDsChanges(tag(11), tag(12));
    EXPECT_EQ(listener_.next(), "uids 0 INTERIM 11/12");
    // The service drops the connection: an error, player 1.
    agent_->registerForAddressedPlayerChanges(tag(13), tag(14));
    EXPECT_EQ(listener_.next(), "addressed 1 0 INTERIM 13/14");
}

TEST_F(AVRCPAgentTest, EventsReachTheListenerAsChanges) {
    ASSERT_NO_FATAL_FAILURE(serve());
    // The agent's connection is made by its first message.
    agent_->registerForUIDsChanges(nullptr, nullptr);
    // Waiting for this answer makes sure the connection is up before the events are emitted.
    EXPECT_EQ(listener_.next(), "uids 0 INTERIM");
    emit(hw::array({
        hw::dict({{"kMsgId", "PlaybackStateDidChange"}, {"kMsgArgs", hw::dict({{"kPlaybackState", 1}})}}),
        hw::dict({{"kMsgId", "TrackDidChange"}, {"kMsgArgs", hw::dict({{"kUid", 42}})}}),
        hw::dict({{"kMsgId", "SettingsDidChange"}, {"kMsgArgs", hw::dict({{"kRepeatMode", 2}, {"kShuffleMode", 9}})}}),
        hw::dict({{"kMsgId", "NoSuchEvent"}}),
        hw::dict({{"kMsgId", "PlaybackQueueDidChange"}}),
        hw::dict({{"kMsgId", "PlayerDidChange"}, {"kMsgArgs", hw::dict({{"kPlayerId", 0x10007}})}}),
        hw::dict({{"kMsgId", "TrackDidChange"}}),
        hw::dict({{"kMsgId", "LibraryDidChange"}}),
    }));
    // Eight events give eight calls, but not one each: "NoSuchEvent" gives none and
    // "PlayerDidChange" gives two, the player list and the addressed player. Shuffle mode 9 falls
    // back to 1, player id 0x10007 is cut to 7, and a track event without arguments reports uid 0.
    for (const char* expected : {"playback 1 CHANGED", "track 42 CHANGED", "settings 2 1 CHANGED", "nowPlaying CHANGED",
                                 "players CHANGED", "addressed 7 0 CHANGED", "track 0 CHANGED", "uids 0 CHANGED"})
        EXPECT_EQ(listener_.next(), expected);
}

TEST_F(AVRCPAgentTest, AfterShutdownNothingReachesTheListener) {
    ASSERT_NO_FATAL_FAILURE(serve());
    agent_->registerForUIDsChanges(nullptr, nullptr);
    EXPECT_EQ(listener_.next(), "uids 0 INTERIM");
    Result<uint8_t> status;
    // Both requests are still open, or only just answered, when shutdown is called, so either
    // outcome is possible for each.
    agent_->registerForTrackChanges(tag(1), tag(1));
    agent_->setAddressedPlayer(2, [&](uint8_t s) { status.set(s); });
    agent_->shutdown();
    // Marking starts only after shutdown has returned; a call made before that is still allowed
    // and stays unmarked.
    listener_.close();
    // Keeps TearDown from shutting the agent down a second time.
    agent_ = nullptr;
    // A reply after the shutdown goes to its completion (by the transport
    // error, or the answer itself) but no registration answer is made. The
    // registration may have been answered before the shutdown.
    const uint8_t s = status.get();
    // The cast makes the failure message show a number, as a uint8_t would print as a character.
    EXPECT_TRUE(s == 3 || s == 4) << int(s);
    emit(hw::array({hw::dict({{"kMsgId", "LibraryDidChange"}})}));
    // Reads until half a second passes without a call. The list may be empty, but any line there
    // must be the registration's answer from before the shutdown; a marked line or one from the
    // event just emitted fails the comparison.
    for (std::string call = listener_.next(500ms); !call.empty(); call = listener_.next(500ms))
        EXPECT_EQ(call, "track 0 INTERIM 1/1");
}

TEST_F(AVRCPAgentTest, AnInterruptionVoidsTheBrowsingState) {
    ASSERT_NO_FATAL_FAILURE(serve());
    agent_->registerForUIDsChanges(nullptr, nullptr);
    EXPECT_EQ(listener_.next(), "uids 0 INTERIM");
    service_->kill();
    // No event was emitted: the agent itself reports the uids as changed when the service dies.
    // The interim answer was read first, so this line can only come from after the connection was
    // in use.
    EXPECT_EQ(listener_.next(), "uids 0 CHANGED");
}

} // namespace
} // namespace kelp
