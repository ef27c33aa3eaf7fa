// The message access server above a recording stand-in of the stack's MAP
// server: which connections are accepted, the sessions' folders and
// registration, listings with their windows and filters, messages, status
// updates, and the batches of NewMessage event reports.
#include "bluetooth/server/services/map/map_profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/pairing/device_database.h"
#include "bluetooth/server/services/tests/service_test_support.h"

namespace kelp {
namespace {

// One answer the profile gave the stack.
struct Answer {
    std::string kind; // "accept", "message", "listing", "folders", "event", "disconnect"
    uint16_t id = 0;
    uint32_t a = 0; // accept flag, NewMessage, folder count, FractionDeliver
    uint32_t b = 0; // ListingSize
    // Tells a null data pointer from an empty text; body is an empty string in both cases.
    bool hasBody = false;
    std::string body;
    std::string time; // "-" when none was given
};
Answer answer(std::string kind, uint16_t id, uint32_t a = 0, uint32_t b = 0, bool hasBody = false,
              std::string body = "", std::string time = "-") {
    return Answer{std::move(kind), id, a, b, hasBody, std::move(body), std::move(time)};
}

// Records what the profile tells the stack and lets a test choose how the stack reacts: refuse an
// accept, fail the events of given sessions, or hold back the completions.
struct FakeStack {
    // The profile sends from its service queue while the test thread reads, so both lists are
    // reached under this lock.
    std::mutex mu;
    std::vector<Answer> answers;
    const ZB_MAP_CALLBACKS* callbacks = nullptr;
    ZB_STATUS acceptResult = ZB_OK;
    // Session ids whose event sends are to fail.
    std::set<uint16_t> failingEvents;
    // Kept instead of being called at once, so the test decides when a send is finished. Until
    // then the profile holds further events back.
    std::vector<ZB_MAP_SEND_COMPLETE_CB> completions;
    int registered = 0;

    void add(Answer a) {
        std::lock_guard<std::mutex> g(mu);
        answers.push_back(std::move(a));
    }
    // Takes out the answers of one kind and leaves the others in their order, so a later check of
    // another kind still finds them.
    std::vector<Answer> take(const std::string& kind) {
        std::lock_guard<std::mutex> g(mu);
        std::vector<Answer> out, rest;
        for (Answer& a : answers) (a.kind == kind ? out : rest).push_back(std::move(a));
        answers = std::move(rest);
        return out;
    }
};
// The fakes are lambdas without captures, as the function pointers of the table need, so they can
// reach the current test's stack only through a global.
FakeStack* gStack = nullptr;

std::string text(const uint8_t* data, uint16_t length) {
    return data != nullptr ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
}

// The lambdas fill the table by position, so their order must follow the fields of
// MAPProfile::StackCalls.
const MAPProfile::StackCalls kFakeCalls = {
    [](const ZB_MAP_CALLBACKS* callbacks, const ZB_SDPDB_ATTRIBUTE*, uint16_t count, uint8_t types) -> ZB_STATUS {
        gStack->callbacks = callbacks;
        gStack->registered++;
        EXPECT_EQ(count, 1u);
        // 0x0A is the sum of two type bits, 0x02 and 0x08.
        EXPECT_EQ(types, 0x0A) << "SMS_GSM and MMS";
        return ZB_OK;
    },
    []() -> ZB_STATUS { return ZB_OK; },
    [](uint16_t id, bool accept) -> ZB_STATUS {
        // Recorded before the result is returned, so a failing accept still shows up as an answer.
        gStack->add(answer("accept", id, accept ? 1u : 0u));
        return gStack->acceptResult;
    },
    [](uint16_t id) -> ZB_STATUS {
        gStack->add(answer("disconnect", id));
        return ZB_OK;
    },
    [](uint16_t id, ZB_MAP_SEND_COMPLETE_CB done, const uint8_t* data, uint16_t length) -> ZB_STATUS {
        // A failing send leaves neither an answer nor a completion, as with a stack that did not
        // take the event at all.
        if (gStack->failingEvents.count(id) != 0) return ZB_OBEX_NOT_CONNECTED;
        {
            // This block ends before add() is called, because add() locks the same mutex, which is
            // not recursive.
            std::lock_guard<std::mutex> g(gStack->mu);
            gStack->completions.push_back(done);
        }
        gStack->add(answer("event", id, 0, 0, data != nullptr, text(data, length)));
        return ZB_OK;
    },
    [](uint16_t id, const uint8_t* data, uint16_t length, uint8_t fraction) -> ZB_STATUS {
        gStack->add(answer("message", id, fraction, 0, data != nullptr, text(data, length)));
        return ZB_OK;
    },
    [](uint16_t id, uint8_t newMessage, uint16_t size, const uint8_t* data, uint16_t length,
       const char* time) -> ZB_STATUS {
        gStack->add(answer("listing", id, newMessage, size, data != nullptr, text(data, length), time ? time : "-"));
        return ZB_OK;
    },
    [](uint16_t id, uint16_t count, const uint8_t* data, uint16_t length) -> ZB_STATUS {
        gStack->add(answer("folders", id, count, 0, data != nullptr, text(data, length)));
        return ZB_OK;
    },
};

// The agent as the profile sees it.
struct FakeAgent final : MAPAgentOperations {
    // Static, because the agent deletes itself in shutdown() and the counts are read after that.
    static inline int made = 0;
    static inline int shutDown = 0;
    void shutdown() override {
        ++shutDown;
        delete this;
    }
    // The 16 bytes are the 15 characters of the time and its terminating zero.
    void currentTime(char out[16]) override { std::memcpy(out, "20240102T030405", 16); }
};

constexpr const char* kTime = "20240102T030405";
constexpr const char* kRootListing =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
    "<folder-listing version=\"1.0\">\n<folder name=\"telecom\"/>\n</folder-listing>\n";

class MAPProfileTest : public testing::ServiceTestBase {
protected:
    void SetUp() override {
        ServiceTestBase::SetUp();
        gStack = &stack;
        // gStack must point to this test's stack before the profile calls one of the fakes, hence
        // the order here.
        MAPProfile::setStackCallsForTesting(kFakeCalls);
        MAPProfile::setAgentFactoryForTesting([](MAPMessageListener*) -> MAPAgentOperations* {
            ++FakeAgent::made;
            return new FakeAgent();
        });
        FakeAgent::made = FakeAgent::shutDown = 0;
        ASSERT_EQ(MAPProfile::instance()->getState(), kProfileStarted);
        ASSERT_NE(gRegistered, nullptr);
        // The service registers once for the whole program, so a new FakeStack gets the table
        // saved at that time.
        stack.callbacks = gRegistered;
    }
    void TearDown() override {
        for (uint16_t id : open_) disconnected(id);
        // Work still in the queue may call the fakes, so it is run before gStack is cleared below.
        drain();
        // The debug settings are shared by the whole program; left on, this one would let later
        // tests delete messages.
        DebugSettings::instance()->setBool("PTS", "MAPHack", false);
        MAPProfile::setAgentFactoryForTesting(nullptr);
        gStack = nullptr;
        ServiceTestBase::TearDown();
    }
    static MapService* service() { return MapService::instance(); }
    static MAPProfile* profile() { return MAPProfile::instance(); }
    void drain() {
        // A sync waits for what is queued ahead of it. Blocks that run may queue further ones,
        // such as the send of a batch, so a single round would not be enough.
        for (int i = 0; i < 6; ++i) service()->getQueue()->sync([] {});
    }

    // A device of the device manager with MAP on and no database entry.
    Device* device(uint8_t last) {
        // The manager outlives the tests and returns the same device for the same address, so
        // entries and the MAP setting of earlier tests are reset below.
        Device* d = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x0F, 0x64, last}, true);
        d->clearDeviceDatabaseEntries();
        d->setMapEnabled(true);
        model.pair(d);
        return d;
    }
    // The stack's connect indication; true when it was accepted.
    bool connected(Device* d, uint16_t id) {
        {
            // Callbacks are made under the stack lock, as the stack makes them. The block releases
            // it before the answers are read.
            StackLockGuard lock;
            stack.callbacks->connectInd(d->getAddress().data(), false, nullptr, 0, id);
        }
        // The profile must answer within the indication itself, and exactly once; there is no wait
        // here.
        const std::vector<Answer> accepts = stack.take("accept");
        EXPECT_EQ(accepts.size(), 1u);
        const bool accepted = !accepts.empty() && accepts[0].a == 1 && accepts[0].id == id;
        // When the stack failed the accept there is no session, so nothing is noted as open.
        if (accepted && stack.acceptResult == ZB_OK) open_.insert(id);
        return accepted;
    }
    void disconnected(uint16_t id) {
        StackLockGuard lock;
        stack.callbacks->disconnectInd(id, ZB_OK);
        open_.erase(id);
    }
    Device* connectOne(uint16_t id = 1) {
        Device* d = device(0x01);
        EXPECT_TRUE(connected(d, id));
        return d;
    }
    // Hands the message straight to the profile, past the agent. As from the real agent the handle
    // is 0, and the profile assigns one.
    void add(const std::string& sender, const std::string& body, const std::string& source = "") {
        auto m = std::make_unique<MAPMessage>(0, "20240101T120000", "", body);
        m->sender = sender;
        m->originator.displayName = m->originator.familyName = sender;
        m->hasBody = true;
        m->sourceIdentifier = source;
        profile()->messageAdded(std::move(m));
    }
    ZB_STATUS setFolder(uint16_t id, const char* name, bool up, bool create = false) {
        StackLockGuard lock;
        return stack.callbacks->setFolder(id, name, uint16_t(name ? std::strlen(name) : 0), up, create);
    }
    // A listing request with the stack's defaults for what is not given.
    Answer listing(uint16_t id, const char* folder, uint16_t max = 1024, uint16_t offset = 0, uint8_t type = 12,
                   uint8_t readStatus = 0, uint32_t mask = 0, uint8_t subject = 255) {
        {
            StackLockGuard lock;
            // The callback returns ZB_OK even where there is no such folder or session; those
            // cases show in the recorded answer, through a missing time.
            EXPECT_EQ(stack.callbacks->getMessageListing(id, folder, max, offset, subject, mask, type, "", "",
                                                         readStatus, "", "", 0),
                      ZB_OK);
        }
        std::vector<Answer> a = stack.take("listing");
        EXPECT_EQ(a.size(), 1u);
        return a.empty() ? Answer{} : a[0];
    }
    Answer message(uint16_t id, const char* handle, uint8_t charset = 1) {
        {
            StackLockGuard lock;
            EXPECT_EQ(stack.callbacks->getMessage(id, handle, 1, charset, 1), ZB_OK);
        }
        std::vector<Answer> a = stack.take("message");
        EXPECT_EQ(a.size(), 1u);
        return a.empty() ? Answer{} : a[0];
    }
    // Stops at telecom/msg, the parent of the inbox, because a listing names the folder as a child
    // of the current one.
    void toInbox(uint16_t id) {
        ASSERT_EQ(setFolder(id, "telecom", false), ZB_OK);
        ASSERT_EQ(setFolder(id, "msg", false), ZB_OK);
    }
    // Completes every event send made so far.
    void completeEvents() {
        std::vector<ZB_MAP_SEND_COMPLETE_CB> done;
        {
            std::lock_guard<std::mutex> g(stack.mu);
            // The list is swapped out under the lock and the callbacks run without it. A
            // completion can start the next batch, whose sends lock this mutex and add to this
            // list.
            done.swap(stack.completions);
        }
        for (auto cb : done) {
            StackLockGuard lock;
            cb(0, ZB_OK);
        }
        // Lets the profile send what had been waiting for these answers.
        drain();
    }

    FakeStack stack;
    std::set<uint16_t> open_;
    static inline const ZB_MAP_CALLBACKS* gRegistered = nullptr;

public:
    static void SetUpTestSuite() {
        // The service starts once per program; its registration keeps the table.
        FakeStack first;
        gStack = &first;
        // The fakes must be in place before start(), which registers the callbacks through them.
        MAPProfile::setStackCallsForTesting(kFakeCalls);
        service()->start();
        gRegistered = first.callbacks;
        // The local stack ends with this function, so the global must not keep pointing to it.
        gStack = nullptr;
    }
};

TEST_F(MAPProfileTest, ConnectionsAreAcceptedByTheMapSettingTheBanAndTheProfilesRoom) {
    Device* d = device(0x10);
    d->setMapEnabled(false);
    EXPECT_FALSE(connected(d, 3)) << "MAP off";
    EXPECT_EQ(d->getServiceSupport(kMapServiceMask), uint32_t(kServiceSupportSupported)) << "still recorded";
    EXPECT_EQ(profile()->sessionCount(), 0u);
    EXPECT_EQ(FakeAgent::made, 0);

    // A banned device needs a Device ID; the MAP setting does not count then.
    DeviceDatabaseEntry ban;
    ban.quirk12 = true;
    d->addDeviceDatabaseEntry(ban);
    // All ids are zero here, so the device counts as one without a Device ID and the ban holds.
    d->setDeviceId(1, 0, 0, 0);
    EXPECT_FALSE(connected(d, 3)) << "no vendor id";
    d->setDeviceId(1, 0x004C, 0x1234, 1);
    // The MAP setting is still off from above. For a banned device the ids alone decide.
    EXPECT_TRUE(connected(d, 3)) << "vendor and product ids";
    EXPECT_EQ(profile()->sessionCount(), 1u);
    EXPECT_EQ(FakeAgent::made, 1) << "the agent comes with the first session";

    // The profile holds one device at a time.
    Device* other = device(0x11);
    // This device has MAP on and no ban; it is refused because session 3 is open.
    EXPECT_FALSE(connected(other, 4));
    EXPECT_EQ(profile()->sessionCount(), 1u);

    disconnected(3);
    EXPECT_EQ(profile()->sessionCount(), 0u);
    EXPECT_EQ(FakeAgent::shutDown, 1) << "and goes with the last";
    EXPECT_TRUE(connected(other, 4));
    // A stack that fails the accept makes no session.
    disconnected(4);
    stack.acceptResult = ZB_STATUS_INVALID_PARAMETERS;
    // The profile did say yes, which is what connected() reports, but the stack's error keeps the
    // session from being made.
    EXPECT_TRUE(connected(other, 5));
    EXPECT_EQ(profile()->sessionCount(), 0u);
    // Sessions 3 and 4 brought one agent each; the failed accept brought none.
    EXPECT_EQ(FakeAgent::made, 2);
}

TEST_F(MAPProfileTest, HandlesRiseByOneAndAreNotReusedAcrossConnections) {
    connectOne();
    add("Ann", "one");
    add("Bob", "two");
    std::vector<uint64_t> handles = profile()->storedHandles();
    ASSERT_EQ(handles.size(), 2u);
    EXPECT_GT(handles[1], 1000u);
    // The second message has the higher handle and stands first in the store.
    EXPECT_EQ(handles[0], handles[1] + 1) << "newest first";
    const uint64_t last = handles[0];
    disconnected(1);
    EXPECT_TRUE(profile()->storedHandles().empty()) << "the store goes with the last session";
    EXPECT_EQ(profile()->pendingCount(), 0u);
    connectOne();
    add("Ann", "three");
    // The counter outlives the store: the first message of the new connection continues after the
    // last handle of the old one. A car kit that remembers an old handle thus cannot get a
    // different message for it.
    EXPECT_EQ(profile()->storedHandles(), std::vector<uint64_t>{last + 1});
}

TEST_F(MAPProfileTest, SetPathWalksTheTreeAndListsTheFolder) {
    connectOne();
    // One session walks through the steps, so each starts in the folder where the one before
    // ended. Going up with a name means to the parent first and then into the named child: from
    // inbox, "sent" leads by way of msg to sent. If the child is missing, going up still succeeds
    // and ends at the parent, while going down fails and moves nowhere.
    struct Step {
        const char* name;
        bool up;
        ZB_STATUS result;
        std::vector<std::string> children; // of the current folder after the step
    } steps[] = {
        {"TELECOM", false, ZB_OK, {"msg"}}, // without case
        {"msg", false, ZB_OK, {"inbox", "sent", "deleted"}},
        {"inbox", false, ZB_OK, {}},
        {"sent", true, ZB_OK, {}},                              // up, then down
        {"nowhere", true, ZB_OK, {"inbox", "sent", "deleted"}}, // up, and stays at msg
        {"nowhere", false, ZB_OBEX_NO_SUCH_FOLDER, {"inbox", "sent", "deleted"}},
        {"", true, ZB_OK, {"msg"}},
        {"", false, ZB_OK, {"telecom"}}, // the root
        {"", true, ZB_OK, {"telecom"}},  // the root has no parent: stays
        {"telecom", false, ZB_OK, {"msg"}},
        {"/", false, ZB_OK, {"telecom"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.name) + (s.up ? " up" : ""));
        EXPECT_EQ(setFolder(1, s.name, s.up), s.result);
        {
            StackLockGuard lock;
            EXPECT_EQ(stack.callbacks->getFolderListing(1, 0, 0), ZB_OK);
        }
        std::vector<Answer> folders = stack.take("folders");
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_EQ(folders[0].a, s.children.size());
        // The text is built from the step's children, so their order is checked as well as their
        // names.
        std::string expected = "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
                               "<folder-listing version=\"1.0\">\n";
        for (const std::string& c : s.children) expected += "<folder name=\"" + c + "\"/>\n";
        EXPECT_EQ(folders[0].body, expected + "</folder-listing>\n");
    }
    // The last step ended at the root, where telecom exists, so it is the create flag alone that
    // gets this refused.
    EXPECT_EQ(setFolder(1, "telecom", false, true), ZB_OBEX_NO_SUCH_FOLDER) << "no creating";
    // No name leads to the root, like the empty name in the steps above.
    EXPECT_EQ(setFolder(1, nullptr, false), ZB_OK);
    EXPECT_EQ(setFolder(9, "telecom", false), ZB_OBEX_NO_SUCH_FOLDER) << "no session";
    {
        StackLockGuard lock;
        EXPECT_EQ(stack.callbacks->getFolderListing(9, 0, 0), ZB_OK);
    }
    std::vector<Answer> none = stack.take("folders");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].a, 0u);
    EXPECT_FALSE(none[0].hasBody);
    // The session still holds the listing of the root; the request for the unknown session 9 did
    // not touch it.
    EXPECT_EQ(profile()->sessionForTesting(1)->folderListing, kRootListing);
}

TEST_F(MAPProfileTest, ListingWindowsAndReadFilters) {
    connectOne();
    add("Ann", "A");
    add("Bob", "B");
    add("Cat", "C");
    const std::vector<uint64_t> h = profile()->storedHandles(); // C, B, A
    ASSERT_EQ(h.size(), 3u);
    {
        StackLockGuard lock;
        // The store is newest first, so index 2 is A, the oldest.
        EXPECT_EQ(stack.callbacks->setReadStatus(1, true, std::to_string(h[2]).c_str()), ZB_OK); // A read
    }
    toInbox(1);
    // Collects the handle values in the order they appear; 8 is the length of the text searched
    // for, up to the opening quote.
    const auto handlesIn = [](const Answer& a) {
        std::vector<std::string> out;
        for (size_t at = a.body.find("handle=\""); at != std::string::npos; at = a.body.find("handle=\"", at + 1))
            out.push_back(a.body.substr(at + 8, a.body.find('"', at + 8) - at - 8));
        return out;
    };
    const std::string c = std::to_string(h[0]), b = std::to_string(h[1]), a = std::to_string(h[2]);
    // The size counts the messages that pass the read filter, before the window is applied; offset
    // skips entries and max limits the rest. With 2, 1 and filter 1 the unread ones are C and B,
    // so the size is 2, C is skipped and B is listed. Filter 1 takes unread messages, 2 read ones,
    // and 3 matches none here.
    struct Case {
        uint16_t max, offset;
        uint8_t readStatus;
        uint32_t size;
        std::vector<std::string> listed;
    } cases[] = {
        {1024, 0, 0, 3, {c, b, a}}, {1, 1, 0, 3, {b}},    {1024, 2, 0, 3, {a}}, {1024, 3, 0, 3, {}},
        {1024, 0, 1, 2, {c, b}},    {1024, 0, 2, 1, {a}}, {1024, 0, 3, 0, {}},  {2, 1, 1, 2, {b}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("max " + std::to_string(k.max) + " offset " + std::to_string(k.offset) + " read " +
                     std::to_string(k.readStatus));
        const Answer r = listing(1, "inbox", k.max, k.offset, 12, k.readStatus);
        // The flag looks at the whole inbox, not at the filtered window, so it is set even where
        // just the read message is listed.
        EXPECT_EQ(r.a, 1u) << "an unread message is stored";
        EXPECT_EQ(r.b, k.size);
        EXPECT_EQ(handlesIn(r), k.listed);
        // An empty window still has a listing text around it; a null body is kept for the count
        // alone, below.
        EXPECT_TRUE(r.hasBody);
        EXPECT_EQ(r.time, kTime);
    }
    // Only the count.
    const Answer count = listing(1, "inbox", 0);
    EXPECT_EQ(count.b, 3u);
    EXPECT_EQ(count.a, 1u);
    EXPECT_FALSE(count.hasBody);
    // Every message read: NewMessage 0.
    for (const std::string& handle : {c, b}) {
        StackLockGuard lock;
        EXPECT_EQ(stack.callbacks->setReadStatus(1, true, handle.c_str()), ZB_OK);
    }
    // The read filter now finds messages, but none in the inbox is unread any more.
    EXPECT_EQ(listing(1, "inbox", 1024, 0, 12, 2).a, 0u);
}

TEST_F(MAPProfileTest, WhichFolderIsListed) {
    connectOne();
    add("Ann", "A");
    // From the root: a child's name that is not the inbox, no name, an
    // unknown name.
    Answer r = listing(1, "telecom");
    EXPECT_EQ(r.b, 0u);
    // A is unread, but the flag speaks for the folder listed, and this is not the inbox.
    EXPECT_EQ(r.a, 0u);
    EXPECT_EQ(r.time, kTime) << "an empty listing, not an error";
    r = listing(1, nullptr);
    EXPECT_EQ(r.b, 0u);
    r = listing(1, "inbox");
    // The missing time is what tells an unknown folder from an empty one, since both have size 0.
    EXPECT_EQ(r.time, "-") << "no such folder at the root";
    EXPECT_FALSE(r.hasBody);
    toInbox(1);
    EXPECT_EQ(listing(1, "inbox").b, 1u);
    r = listing(1, "Inbox");
    // Unlike setFolder, which found "TELECOM" without regard to case.
    EXPECT_EQ(r.b, 0u) << "listing names keep their case";
    EXPECT_EQ(r.time, "-");
    r = listing(1, "sent");
    EXPECT_EQ(r.b, 0u);
    EXPECT_EQ(r.a, 0u);
    EXPECT_EQ(r.time, kTime);
    ASSERT_EQ(setFolder(1, "inbox", false), ZB_OK);
    // Without a name the current folder is listed, and the step above has moved the session into
    // the inbox.
    EXPECT_EQ(listing(1, "").b, 1u) << "no name in the inbox lists it";
    EXPECT_EQ(listing(1, nullptr).b, 1u);
    r = listing(7, "inbox");
    EXPECT_EQ(r.b, 0u);
    EXPECT_EQ(r.time, "-") << "no session";
}

TEST_F(MAPProfileTest, TheFirstFiltersChooseTheMessageTypeUntilContentWasSent) {
    struct Case {
        // A set bit in the filter shuts one type out. 0x07 leaves MMS, 0x0D leaves SMS_CDMA, 0x0C
        // allows both SMS types and takes SMS_GSM, and 0x0F, which leaves nothing, also falls back
        // to SMS_GSM. The last two rows show a second filter: 0x0C moves a session from SMS_CDMA
        // to SMS_GSM but does not take it away from MMS.
        std::vector<uint8_t> filters;
        int32_t registration;
    } cases[] = {
        {{0x0C}, kMAPMessageTypeSmsGsm}, {{0x07}, kMAPMessageTypeMms},          {{0x0D}, kMAPMessageTypeSmsCdma},
        {{0x0F}, kMAPMessageTypeSmsGsm}, {{0x0D, 0x0C}, kMAPMessageTypeSmsGsm}, {{0x07, 0x0C}, kMAPMessageTypeMms},
    };
    uint16_t id = 20;
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::PrintToString(k.filters));
        ASSERT_TRUE(connected(device(0x01), id));
        // From the root this folder gives an empty listing, which does not fix the type, so the
        // next filter still counts.
        for (uint8_t f : k.filters) listing(id, "telecom", 1024, 0, f);
        EXPECT_EQ(profile()->sessionForTesting(id)->registration, k.registration);
        disconnected(id++);
    }
    // A device with the fixed-type entry keeps SMS_GSM.
    Device* fixed = device(0x01);
    DeviceDatabaseEntry entry;
    // With this entry the filter below, which would otherwise choose MMS, changes nothing.
    entry.quirk19 = true;
    fixed->addDeviceDatabaseEntry(entry);
    ASSERT_TRUE(connected(fixed, id));
    listing(id, "telecom", 1024, 0, 0x07);
    EXPECT_EQ(profile()->sessionForTesting(id)->registration, kMAPMessageTypeSmsGsm);
    disconnected(id++);

    // After a non-empty listing the type stays; an empty one or a count
    // alone does not fix it.
    ASSERT_TRUE(connected(device(0x01), id));
    add("Ann", "A");
    drain();
    // Answers the event for A, so no send is left in flight.
    completeEvents();
    profile()->sessionForTesting(id)->accessed = false; // the event fixed it; look at the listing alone
    profile()->sessionForTesting(id)->registration = kMAPMessageTypeSmsGsm;
    toInbox(id);
    // The filter is applied even when just the count is asked for, and the choice stays open.
    listing(id, "inbox", 0, 0, 0x07);
    EXPECT_EQ(profile()->sessionForTesting(id)->registration, kMAPMessageTypeMms);
    EXPECT_FALSE(profile()->sessionForTesting(id)->accessed) << "a count alone";
    // This one contains an entry for A. Content has now gone out under the type MMS, so the type
    // must not change any more.
    listing(id, "inbox", 1024, 0, 0x07);
    EXPECT_TRUE(profile()->sessionForTesting(id)->accessed);
    listing(id, "inbox", 1024, 0, 0x0D);
    EXPECT_EQ(profile()->sessionForTesting(id)->registration, kMAPMessageTypeMms) << "fixed now";
}

TEST_F(MAPProfileTest, MessagesAreServedAsUtf8TextInOnePiece) {
    Device* d = connectOne();
    d->setName("Car", ZB_Time{});
    add("Ann", "Hello");
    const std::string handle = std::to_string(profile()->storedHandles()[0]);
    // Charset 0 asks for the native encoding, but the text is served as UTF-8 either way, as the
    // CHARSET line checked below says.
    Answer m = message(1, handle.c_str(), 0); // the native character set asked for
    EXPECT_EQ(m.a, 1u) << "FractionDeliver: last";
    EXPECT_EQ(m.body.rfind("BEGIN:BMSG\r\n", 0), 0u);
    EXPECT_NE(m.body.find("TYPE:SMS_GSM\r\nFOLDER:telecom/msg/inbox\r\nNOTIFICATION:1\r\n"), std::string::npos);
    EXPECT_NE(m.body.find("CHARSET:UTF-8\r\n"), std::string::npos);
    EXPECT_NE(m.body.find("BEGIN:MSG\r\nHello\r\nEND:MSG\r\n"), std::string::npos);
    EXPECT_TRUE(profile()->sessionForTesting(1)->accessed);
    // The session keeps the text whose bytes were handed to the stack.
    EXPECT_EQ(profile()->sessionForTesting(1)->messageText, m.body);

    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(profile()->storedHandles()[0]));
    EXPECT_EQ(message(1, hex).body, m.body) << "a hexadecimal handle";
    // A handle that was not given out, two that are not numbers, and one far above those given.
    // Each is answered without a body but marked as the last piece, so the car kit does not wait
    // for more.
    for (const char* unknown : {"1", "x", "", "99999999999"}) {
        m = message(1, unknown);
        EXPECT_FALSE(m.hasBody) << unknown;
        EXPECT_EQ(m.a, 1u);
    }
    EXPECT_FALSE(message(8, handle.c_str()).hasBody) << "no session";

    // The car kit that shows no notification line, and the minimal originator.
    d->setName("HandsFreeLink", ZB_Time{});
    DeviceDatabaseEntry minimal;
    // This entry selects the minimal originator, where the sender stands in for both name and
    // number.
    minimal.quirk15 = true;
    d->addDeviceDatabaseEntry(minimal);
    m = message(1, handle.c_str());
    EXPECT_EQ(m.body.find("NOTIFICATION"), std::string::npos);
    EXPECT_NE(m.body.find("N;CHARSET=UTF-8:Ann\r\nTEL;CHARSET=UTF-8:Ann\r\n"), std::string::npos) << m.body;
    // One character more than the name above, so the line is back: the name is compared whole, not
    // as a prefix.
    d->setName("HandsFreeLink2", ZB_Time{});
    EXPECT_NE(message(1, handle.c_str()).body.find("NOTIFICATION:1"), std::string::npos) << "the exact name only";
}

TEST_F(MAPProfileTest, StatusUpdatesAndRefusedOperations) {
    connectOne();
    add("Ann", "A");
    add("Bob", "B");
    const std::vector<uint64_t> h = profile()->storedHandles();
    // Held to the end of the test, since the callbacks are called directly from here on.
    StackLockGuard lock;
    const ZB_MAP_CALLBACKS* cb = stack.callbacks;
    EXPECT_EQ(cb->setReadStatus(1, true, std::to_string(h[1]).c_str()), ZB_OK);
    EXPECT_EQ(cb->setReadStatus(1, true, "12345"), ZB_OK) << "an unknown handle is ignored";
    EXPECT_EQ(cb->setReadStatus(1, true, nullptr), ZB_OK);
    EXPECT_EQ(cb->setReadStatus(6, true, std::to_string(h[1]).c_str()), ZB_OBEX_ACCESS_DENIED) << "no session";
    EXPECT_EQ(cb->setDeletedStatus(6, true, std::to_string(h[1]).c_str()), ZB_OBEX_ACCESS_DENIED);
    // The handle is a real one, so the refusal concerns deleting as such; the count below shows
    // that nothing was removed.
    EXPECT_EQ(cb->setDeletedStatus(1, true, std::to_string(h[1]).c_str()), ZB_OBEX_NOT_IMPLEMENTED);
    EXPECT_EQ(profile()->storedHandles().size(), 2u);
    const uint8_t message[] = "BEGIN:BMSG";
    // Refused as unavailable although the session exists and data is given.
    EXPECT_EQ(cb->pushMessage(1, 0, 0, true, "outbox", message, sizeof message), ZB_OBEX_SERVICE_UNAVAILABLE);
    EXPECT_EQ(profile()->storedHandles().size(), 2u) << "nothing stored";
    EXPECT_EQ(cb->updateInbox(nullptr, 1), ZB_OK);
    EXPECT_EQ(cb->notificationRegistration(1, 1), ZB_OK);

    // The test mode deletes, whatever the flag.
    DebugSettings::instance()->setBool("PTS", "MAPHack", true);
    // The flag is false, which would mean "undelete", and the message goes all the same.
    EXPECT_EQ(cb->setDeletedStatus(1, false, std::to_string(h[0]).c_str()), ZB_OK);
    EXPECT_EQ(profile()->storedHandles(), std::vector<uint64_t>{h[1]});
    EXPECT_EQ(cb->setDeletedStatus(1, true, "777"), ZB_OK);
}

TEST_F(MAPProfileTest, AMessageDeletedBeforeItsEventIsNotReported) {
    // Its event is still pending behind a send in flight when it goes.
    connectOne();
    // Deleting is refused outside this mode, and the test needs it.
    DebugSettings::instance()->setBool("PTS", "MAPHack", true);
    add("Ann", "A");
    drain();
    // The event for A is sent but not answered, so it stays in flight and makes the next one wait.
    ASSERT_EQ(stack.take("event").size(), 1u);
    add("Bob", "B");
    drain();
    ASSERT_EQ(profile()->pendingCount(), 1u);
    const std::string b = std::to_string(profile()->storedHandles()[0]);
    {
        StackLockGuard lock;
        // B goes while its event is still queued, and the pending entry must go with it. A report
        // sent later would name a handle that the car kit can no longer fetch.
        EXPECT_EQ(stack.callbacks->setDeletedStatus(1, true, b.c_str()), ZB_OK);
    }
    EXPECT_EQ(profile()->pendingCount(), 0u);
    // The answer for A would now release the next batch; there is nothing left to send.
    completeEvents();
    EXPECT_TRUE(stack.take("event").empty());
}

TEST_F(MAPProfileTest, EventReportsGoInBatchesByEachSessionsType) {
    // Two devices: the second is let in by its Device ID past the profile's
    // one-device room.
    Device* first = connectOne(1);
    Device* second = device(0x02);
    DeviceDatabaseEntry ban;
    ban.quirk12 = true;
    second->addDeviceDatabaseEntry(ban);
    second->setDeviceId(1, 0x004C, 0x0001, 1);
    ASSERT_TRUE(connected(second, 2));
    // Filter 0x07 sets the session's type. The listing is empty, so it alone does not fix that
    // type.
    listing(2, "telecom", 1024, 0, 0x07); // the second is served as MMS
    (void)first;

    add("Ann", "A");
    drain();
    std::vector<Answer> events = stack.take("event");
    ASSERT_EQ(events.size(), 2u);
    const std::string a = std::to_string(profile()->storedHandles()[0]);
    for (const Answer& e : events) {
        // The SMS text has a space before the closing slash and the MMS text has none, so the
        // space is kept in the expected type here.
        const std::string type = e.id == 1 ? "msg_type=\"SMS_GSM\" " : "msg_type=\"MMS\"";
        EXPECT_EQ(e.body, "<MAP-event-report version=\"1.0\"><event type=\"NewMessage\" handle=\"" + a +
                              "\" folder=\"telecom/msg/inbox\" " + type + "/></MAP-event-report>");
    }
    // One send is counted for each session that took the event.
    EXPECT_EQ(profile()->inFlight(), 2);
    // An event that went out fixes the session's type, just as a listing with entries does.
    EXPECT_TRUE(profile()->sessionForTesting(1)->accessed);

    // Messages added meanwhile wait for both answers.
    add("Bob", "B");
    add("Cat", "C");
    drain();
    EXPECT_TRUE(stack.take("event").empty());
    std::vector<ZB_MAP_SEND_COMPLETE_CB> done;
    {
        std::lock_guard<std::mutex> g(stack.mu);
        // Takes exactly the two completions of the first batch, to be answered one at a time.
        done.swap(stack.completions);
    }
    {
        StackLockGuard lock;
        done[0](0, ZB_OK);
    }
    drain();
    // The next batch waits for the slower session too; the count has gone from 2 to 1.
    EXPECT_TRUE(stack.take("event").empty()) << "one answer of two";
    {
        StackLockGuard lock;
        done[1](0, ZB_OK);
    }
    drain();
    events = stack.take("event");
    // B and C go out together, in one report for each of the two sessions.
    ASSERT_EQ(events.size(), 2u);
    const std::vector<uint64_t> h = profile()->storedHandles(); // C, B, A
    EXPECT_NE(events[0].body.find("handle=\"" + std::to_string(h[0]) + "\""), std::string::npos);
    // C was added last and stands first, the order the store has as well.
    EXPECT_LT(events[0].body.find(std::to_string(h[0])), events[0].body.find(std::to_string(h[1])))
        << "in pending order";
    EXPECT_EQ(events[0].body.find("handle=\"" + a + "\""), std::string::npos) << "sent once";

    // When one send fails, one answer is enough.
    completeEvents();
    // The send to session 2 now fails at once. It is not counted as in flight, since no completion
    // will come for it.
    stack.failingEvents = {2};
    add("Dan", "D");
    drain();
    EXPECT_EQ(stack.take("event").size(), 1u);
    EXPECT_EQ(profile()->inFlight(), 1);
    // Waits for session 1 alone, the one send that succeeded.
    add("Eve", "E");
    drain();
    EXPECT_TRUE(stack.take("event").empty());
    completeEvents();
    EXPECT_EQ(stack.take("event").size(), 1u);
    // No send succeeding leaves nothing in flight.
    completeEvents();
    stack.failingEvents = {1, 2};
    add("Fay", "F");
    drain();
    // With no send accepted the count must return to 0 at once; no answer will come to bring it
    // down, and later messages would wait forever.
    EXPECT_EQ(profile()->inFlight(), 0);
    EXPECT_EQ(profile()->pendingCount(), 0u) << "a failed event is not queued again";
}

TEST_F(MAPProfileTest, AChangedMessageIsAnnouncedAgainUnderItsHandle) {
    connectOne();
    add("Ann", "first", "svc-1");
    drain();
    ASSERT_EQ(stack.take("event").size(), 1u);
    const uint64_t handle = profile()->storedHandles()[0];
    completeEvents();
    // The body is the one already stored, so there is nothing to announce; the line below names a
    // source that no stored message has.
    profile()->messageUpdated("svc-1", "first");
    profile()->messageUpdated("svc-2", "other");
    drain();
    EXPECT_TRUE(stack.take("event").empty()) << "the same body, or no such message";
    profile()->messageUpdated("svc-1", "second, longer");
    drain();
    std::vector<Answer> events = stack.take("event");
    ASSERT_EQ(events.size(), 1u);
    // The change keeps the handle, so the car kit fetches the new text under the number it knows.
    EXPECT_NE(events[0].body.find("handle=\"" + std::to_string(handle) + "\""), std::string::npos);
    toInbox(1);
    // Mask 0x80 asks for the size alone. It stays at the 5 bytes of "first", while the message
    // itself, read below, has the new text.
    const Answer r = listing(1, "inbox", 1024, 0, 12, 0, 0x80);
    EXPECT_NE(r.body.find("size=\"5\""), std::string::npos) << "the size it was made with";
    EXPECT_NE(message(1, std::to_string(handle).c_str()).body.find("second, longer\r\n"), std::string::npos);
}

TEST_F(MAPProfileTest, TheMapSettingOfADevice) {
    Device* d = connectOne(4);
    MapService* s = service();
    char out[32] = {};
    EXPECT_EQ(s->getServiceSetting(d, "BT_KEY_MAP_ENABLED", out, sizeof out), 0);
    EXPECT_STREQ(out, "BT_VALUE_MAP_ENABLED");
    // This goes through the service, which changes the setting and also asks the stack to
    // disconnect.
    EXPECT_EQ(s->setServiceSetting(d, "BT_KEY_MAP_ENABLED", "BT_VALUE_MAP_DISABLED"), 0);
    EXPECT_FALSE(d->isMapEnabled());
    std::vector<Answer> gone = stack.take("disconnect");
    ASSERT_EQ(gone.size(), 1u) << "turning it off disconnects the device";
    EXPECT_EQ(gone[0].id, 4u);
    EXPECT_EQ(s->getServiceSetting(d, "BT_KEY_MAP_ENABLED", out, sizeof out), 0);
    EXPECT_STREQ(out, "BT_VALUE_MAP_DISABLED");
    EXPECT_EQ(s->setServiceSetting(d, "BT_KEY_MAP_ENABLED", "BT_VALUE_MAP_ENABLED"), 0);
    EXPECT_TRUE(d->isMapEnabled());
    // The call succeeds, yet any text that is not exactly the "enabled" value turns MAP off, this
    // one with its extra letter included.
    EXPECT_EQ(s->setServiceSetting(d, "BT_KEY_MAP_ENABLED", "BT_VALUE_MAP_ENABLEDX"), 0);
    EXPECT_FALSE(d->isMapEnabled()) << "no prefix matches";
    // Starts at 7 so that the check shows the call wrote the value.
    uint16_t value = 7;
    EXPECT_EQ(s->getDeviceSetting(d, "BT_KEY_MAP_ENABLED", &value), 0);
    EXPECT_EQ(value, 0u);

    // The key must match whole; here its last letter is missing. The calls below pass a null
    // device, key or value, an unknown key, and a buffer that is missing or too small.
    EXPECT_EQ(s->setServiceSetting(d, "BT_KEY_MAP_ENABLE", "BT_VALUE_MAP_ENABLED"), kMapSettingInvalid);
    EXPECT_EQ(s->setServiceSetting(nullptr, "BT_KEY_MAP_ENABLED", "BT_VALUE_MAP_ENABLED"), kMapSettingInvalid);
    EXPECT_EQ(s->setServiceSetting(d, nullptr, "x"), kMapSettingInvalid);
    EXPECT_EQ(s->setServiceSetting(d, "BT_KEY_MAP_ENABLED", nullptr), kMapSettingInvalid);
    EXPECT_EQ(s->getServiceSetting(d, "other", out, sizeof out), kMapSettingInvalid);
    EXPECT_EQ(s->getServiceSetting(d, "BT_KEY_MAP_ENABLED", nullptr, 0), kMapSettingInvalid);
    EXPECT_EQ(s->getServiceSetting(d, "BT_KEY_MAP_ENABLED", out, 8), kMapSettingInvalid) << "too small";

    Device* fresh = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x0F, 0x65, 0x01}, true);
    s->updateServiceSupport(fresh);
    // A device that has not connected has no known support, and the update does not invent one.
    EXPECT_EQ(fresh->getServiceSupport(kMapServiceMask), uint32_t(kServiceSupportUnknown));
    fresh->setServiceSupport(kMapServiceMask, kServiceSupportSupported, ZB_Time{});
    s->updateServiceSupport(fresh);
    // Support that was recorded earlier survives the update.
    EXPECT_EQ(fresh->getServiceSupport(kMapServiceMask), uint32_t(kServiceSupportSupported));
    bool likely = false;
    s->isDeviceLikelySupported(fresh, &likely);
    EXPECT_FALSE(likely);
    // Even a device recorded as supporting MAP is not connected to from this side: connections
    // come from the car kit.
    EXPECT_FALSE(profile()->canConnectOutgoing(fresh));
    EXPECT_EQ(profile()->connectDevice(fresh), 2);
}

// The caller's buffer must hold the answer and its terminating zero; one
// byte short is refused and left as it was.
TEST_F(MAPProfileTest, TheSettingAnswerIsWrittenOnlyWhereItFitsWithItsEnd) {
    Device* d = connectOne(4);
    const std::string on = "BT_VALUE_MAP_ENABLED", off = "BT_VALUE_MAP_DISABLED";
    // The "enabled" text has 20 characters and the "disabled" one 21, so they need 21 and 22
    // bytes. A buffer of 21 therefore holds the first and is refused for the second.
    const struct {
        bool enabled;
        size_t size;
        bool fits;
    } cases[] = {
        {true, on.size(), false}, {true, on.size() + 1, true}, {false, off.size(), false}, {false, off.size() + 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.enabled ? "on, size " : "off, size ") + std::to_string(c.size));
        // Set on the device itself; switching off through setServiceSetting would also ask for a
        // disconnect.
        d->setMapEnabled(c.enabled);
        char out[40];
        // Neither answer contains this character, so a single byte written by a refused call would
        // show.
        std::memset(out, '#', sizeof out);
        const int32_t result = service()->getServiceSetting(d, "BT_KEY_MAP_ENABLED", out, c.size);
        if (c.fits) {
            EXPECT_EQ(result, 0);
            EXPECT_STREQ(out, (c.enabled ? on : off).c_str());
        } else {
            EXPECT_EQ(result, kMapSettingInvalid);
            // Compares all 40 bytes, so a write behind the size given would be noticed as well.
            EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '#')) << "nothing written";
        }
    }
}

} // namespace
} // namespace kelp
