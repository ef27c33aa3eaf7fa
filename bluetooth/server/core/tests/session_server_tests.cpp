// The routine table and its decoder, served through the demultiplexer in
// this process: layouts, malformed requests, checks and entitlements.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/core/daemon_server.h"
#include "bluetooth/server/core/tests/session_test_util.h"
#include "bluetooth/server/core/work_queue.h"

namespace kelp {
namespace {

using namespace kelp::testing;
using namespace kelp::session;
using tessel::mach::kMigBadArguments;
using tessel::mach::kMigBadId;
using tessel::mach::kMigTrailerError;
using tessel::mach::kMigTypeError;

// Each case runs with a session of its own that is bound to this process, so requests sent with
// selfToken() pass the owner checks and those sent with otherToken() fail them. gtest builds a new
// fixture object per case, which makes released_ start at 0, but the session manager, the daemon
// server and the region releaser belong to the process, so TearDown has to put them back. The base
// is spelt ::testing because a plain testing means kelp::testing in this namespace.
class SessionServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Request regions here point into the test's own buffers.
        setRegionReleaserForTesting([this](uint64_t, uint32_t) { ++released_; });
        // The session is attached by a direct call, not through the demultiplexer. A failed ASSERT
        // here also keeps gtest from running the case's body, which would otherwise go on with a
        // session of 0.
        ASSERT_EQ(BTSessionAttach("test-session", &session_), 0);
        auto t = selfToken();
        // Ties the session to the pid and pid version that selfToken() carries. Both values
        // identify the caller, so both have to come from the same token.
        SessionManager::instance()->setSessionProcess(session_, t.pid(), t.pidVersion());
    }
    void TearDown() override {
        // The releaser set in SetUp captures this fixture's address, so it must be gone before the
        // fixture is destroyed.
        setRegionReleaserForTesting(nullptr);
        // The session manager is the process's: the name is free again for
        // the next case.
        BTSession gone = session_;
        BTSessionDetach(&gone);
        // The power routines reach the process's power manager, which retries
        // a controller that cannot boot until the daemon terminates: end that
        // work here, or it holds the root queue for every later case.
        DaemonServer::instance()->setTerminating(true);
        // The empty block serves as a barrier. The terminating flag has to stay set until the root
        // queue has got this far; cleared earlier, a pending retry could still find it false and
        // carry on.
        GetRootQueue()->sync([] {});
        DaemonServer::instance()->setTerminating(false);
    }

    // The local device, got through 0xfa302 so that it is registered for `token`.
    uint64_t localDevice(const tessel::AuditToken& token = selfToken()) {
        // The handle belongs to the process named by the token, so a case that needs a handle with
        // a foreign owner passes another token here. In a simple reply the first result follows
        // the 36 bytes of header, NDR record and code, hence the read at 36.
        SessionRequest r(0xfa302);
        r.u64(session_);
        Served s;
        serve(r, s, token);
        // A fatal ASSERT needs a function returning void, so the helpers that return a handle use
        // EXPECT. After a failure the case goes on with whatever the reply held at 36.
        EXPECT_EQ(s.code(), 0);
        return s.u64(36);
    }
    // Asks for the device at 00:11:22:33:44:last. The six address bytes travel in an 8-byte slot,
    // and calls with the same last name the same address.
    uint64_t device(uint8_t last = 1) {
        uint8_t addr[6] = {0x00, 0x11, 0x22, 0x33, 0x44, last};
        SessionRequest r(0xfa33b);
        r.u64(session_).bytes(addr, 6, 8);
        Served s;
        serve(r, s);
        EXPECT_EQ(s.code(), 0);
        return s.u64(36);
    }

    BTSession session_ = 0;
    // Counts calls of the releaser, not bytes: a request with two regions that succeeds adds 2.
    int released_ = 0;
};

TEST(SessionRoutineTable, HoldsAll138RoutinesWithConsistentLayouts) {
    auto table = routineTable();
    ASSERT_EQ(table.size(), wire::kRoutineCount);
    std::set<std::string> names;
    for (size_t i = 0; i < table.size(); ++i) {
        const RoutineInfo& r = table[i];
        SCOPED_TRACE(r.name);
        // The position in the table fixes the id. With 138 entries from 0xfa300 the last id is
        // 0xfa389, so a routine put in the middle shifts the ids of those after it and breaks
        // existing clients.
        EXPECT_EQ(r.id, wire::kFirstRoutine + MsgId(i)) << "ids are consecutive and in order";
        // Addresses are compared, not contents: the lookup must return the table's own entry, and
        // routineTable() must give a view of that table and not a copy.
        EXPECT_EQ(findRoutine(r.id), &r);
        EXPECT_TRUE(names.insert(r.name).second);
        EXPECT_NE(r.wrapper, nullptr);
        const RequestLayout& l = r.request;
        bool hasText = false;
        // Recomputes the fixed part of a request. A simple one has a 24-byte header and the 8-byte
        // NDR record, 32 in all. A complex one has the header, a 4-byte descriptor count, 12 bytes
        // per port or 16 per region, and then the NDR record. One region followed by two 8-byte
        // values gives 28 + 16 + 8 + 16 = 68.
        MsgSize size = l.descriptorCount == 0 ? 32
                       : l.descriptor == Descriptor::Port ? 28 + 12 * l.descriptorCount + 8
                                                          : 28 + 16 * l.descriptorCount + 8;
        for (Field f : l.fields) {
            hasText |= f == Field::Text;
            size += fieldSize(f);
        }
        // Texts vary in length, so their layouts hold 0 in place of a size. The decoder has to
        // work out the expected length from the counts in the message.
        if (hasText) EXPECT_EQ(l.size, 0u) << "a request with texts has no fixed size";
        else EXPECT_EQ(l.size, size);
        // Fixed replies put their fields behind header, NDR record and code, 24 + 8 + 4 = 36
        // bytes. A reply with a single 8-byte handle is therefore 44 bytes long.
        if (r.reply.kind == ReplyKind::Fixed) {
            MsgSize out = 36;
            for (Field f : r.reply.fields) out += fieldSize(f);
            EXPECT_EQ(r.reply.size, out);
        }
    }
    // The two ids just outside the range, one past the end and one before the start, catch an
    // off-by-one in the lookup.
    EXPECT_EQ(findRoutine(0xfa38a), nullptr);
    EXPECT_EQ(findRoutine(0xfa2ff), nullptr);
    EXPECT_EQ(table.back().name, std::string("BTAccessoryManagerGetDeviceColor"));
}

TEST(SessionRoutineTable, CheckRulesAndAuditAreThoseOfTheInterface) {
    // This list is complete, not a sample: a routine missing from it is expected to have no check
    // at all. Giving a routine a check, or taking one away, fails the case until the id is moved
    // here too.
    const std::map<Check, std::set<MsgId>> expected = {
        {Check::HandleOwner, {0xfa303, 0xfa304, 0xfa31f, 0xfa320, 0xfa322, 0xfa323, 0xfa369, 0xfa36a, 0xfa37a, 0xfa37b}},
        {Check::SessionOwner, {0xfa331, 0xfa34d, 0xfa35f}},
        {Check::HandleRegistration, {0xfa302, 0xfa368}},
        {Check::Entitlement, {0xfa30a, 0xfa329, 0xfa33d}},
    };
    for (const RoutineInfo& r : routineTable()) {
        SCOPED_TRACE(r.name);
        Check want = Check::None;
        for (auto& [check, ids] : expected)
            if (ids.count(r.id)) want = check;
        // Compared in both directions, so an unexpected check fails just as a lost one does. The
        // audit rule below goes one way only: a routine may read the trailer without having a
        // check.
        EXPECT_EQ(r.check, want);
        // Every checked routine reads the caller from the audit trailer.
        if (want != Check::None) EXPECT_TRUE(r.request.audit);
    }
    // Callback tables travel as regions of exactly their size.
    const std::map<MsgId, int32_t> tables = {{0xfa303, 24}, {0xfa304, 24}, {0xfa331, 16}, {0xfa35f, 40},
                                             {0xfa31f, 8},  {0xfa322, 8},  {0xfa369, 8},  {0xfa37a, 8},
                                             {0xfa37b, 8}};
    // Only the first region's size is compared. These numbers are part of the message format: if a
    // callback struct grows, clients built with the old size are answered with a type error.
    for (auto& [id, size] : tables) EXPECT_EQ(findRoutine(id)->request.oolSize[0], size) << std::hex << id;
}

// Every routine, fed a well-formed request, answers without crashing: a
// 36-byte failure, or a success reply of its layout. The same request one
// word longer or shorter, or with the complex bit flipped, is malformed.
TEST_F(SessionServerTest, EveryRoutineAnswersWellFormedAndMalformedRequests) {
    uint64_t local = localDevice();
    for (const RoutineInfo& r : routineTable()) {
        if (r.id == wire::kAttach || r.id == wire::kDetach) continue; // need ports / end the session
        SCOPED_TRACE(r.name);
        // Owns the memory that the request's region descriptors point at. It has to outlive the
        // serve calls below, since a message carries an address and not the bytes.
        std::vector<std::vector<uint8_t>> keep;
        SessionRequest request = wellFormed(r, local, keep);
        std::vector<uint8_t> good = request.build();
        {
            Served s;
            serve(good, s);
            EXPECT_TRUE(s.demuxed);
            // Reply ids follow the MIG convention of request id plus 100.
            EXPECT_EQ(s.header()->id, r.id + 100);
            // This must be tested before the code. In a complex reply the descriptor fills bytes
            // 28 to 43, which covers the place where a simple reply keeps its code, so a
            // successful list has no code to read.
            if (s.complex()) {
                EXPECT_EQ(r.reply.kind, ReplyKind::List);
                EXPECT_EQ(s.size(), wire::kListReplySize);
                // The count at 52 is in entries and the descriptor's size is in bytes. The two
                // must agree, because the receiver walks the region by the one and frees it by the
                // other.
                EXPECT_EQ(s.u32(52) * r.reply.entrySize, wire::get<OOLDescriptor>(s.bytes(), 28).size);
            } else if (s.code() != 0) {
                EXPECT_EQ(s.size(), 36u);
                // MIG's own codes are negative and the routines' results are positive, so a
                // positive value shows that the request got through decoding.
                EXPECT_GT(s.code(), 0) << "a well-formed request is never answered with an interface code";
            } else if (r.reply.kind == ReplyKind::Fixed) {
                EXPECT_EQ(s.size(), r.reply.size);
            } else {
                EXPECT_EQ(r.reply.kind, ReplyKind::Texts);
                // Each text in a reply has an offset word and a count word before its bytes. A
                // reply with two texts is thus at least 36 + 16 = 52 bytes, even if both are
                // empty.
                EXPECT_GE(s.size(), 36u + 8u * r.reply.texts);
            }
        }
        // One 4-byte word is the smallest change that keeps the message aligned, so a check that
        // merely asks for a minimum size would let the longer one through.
        std::vector<uint8_t> longer = good;
        longer.insert(longer.end(), 4, 0);
        std::vector<uint8_t> shorter(good.begin(), good.end() - 4);
        std::vector<uint8_t> flipped = good;
        // The exclusive or works both ways: simple requests claim descriptors they lack, and
        // complex ones hide those they have.
        wire::put<uint32_t>(flipped.data(), 0, wire::get<uint32_t>(flipped.data(), 0) ^ kMsgBitsComplex);
        for (auto* bad : {&longer, &shorter, &flipped}) {
            Served s;
            serve(*bad, s);
            EXPECT_TRUE(s.demuxed);
            EXPECT_EQ(s.size(), 36u);
            EXPECT_EQ(s.code(), kMigBadArguments);
        }
    }
}

TEST_F(SessionServerTest, UnknownIdsAreAnsweredBadId) {
    // Takes in both neighbours of the range, zero, a negative id and the extremes, where id minus
    // first routine can overflow if computed carelessly.
    for (MsgId id : {0xfa38a, 0xfa2ff, 0, -1, INT32_MAX, INT32_MIN}) {
        SessionRequest r(id);
        r.u64(session_);
        Served s;
        serve(r, s);
        EXPECT_FALSE(s.demuxed);
        EXPECT_EQ(s.code(), kMigBadId);
        // The expected id comes from replyIdFor because a plain id + 100 would overflow for
        // INT32_MAX.
        EXPECT_EQ(s.header()->id, replyIdFor(id));
        EXPECT_EQ(s.size(), 36u);
    }
}

TEST_F(SessionServerTest, AMissingOrShortAuditTrailerIsATrailerError) {
    SessionRequest r(0xfa302);
    r.u64(session_);
    // Size and format are checked separately: too few bytes fail with the right format, and a
    // full-sized trailer fails with the wrong one. 0xfa302 is used because it registers a handle
    // for its caller and so needs the audit token.
    struct Case {
        uint32_t type, size;
        int32_t code;
    } cases[] = {{kTrailerFormat0, 8, kMigTrailerError},
                 {kTrailerFormat0, 31, kMigTrailerError},
                 {1, sizeof(AuditTrailer), kMigTrailerError},
                 {kTrailerFormat0, sizeof(AuditTrailer), 0}};
    for (const Case& c : cases) {
        Served s;
        serve(r.build(), s, selfToken(), c.size, c.type);
        EXPECT_EQ(s.code(), c.code) << c.type << "/" << c.size;
    }
    // A routine that does not read the trailer does not care.
    SessionRequest plain(0xfa309);
    plain.u64(localDevice());
    Served s;
    serve(plain.build(), s, selfToken(), 8);
    EXPECT_EQ(s.code(), 0);
}

TEST_F(SessionServerTest, DescriptorsOfTheWrongSizeOrTypeAreTypeErrors) {
    uint64_t local = localDevice();
    uint8_t table[32] = {};
    struct Case {
        const char* what;
        SessionRequest request;
        int32_t code;
    };
    std::vector<Case> cases;
    {
        SessionRequest r(0xfa303);
        r.ool(table, 16).u64(local).u64(0);
        cases.push_back({"callback table of 16 bytes", r, kMigTypeError});
    }
    {
        SessionRequest r(0xfa303);
        r.ool(table, 24).u64(local).u64(0);
        cases.push_back({"callback table of 24 bytes", r, 0});
    }
    {
        SessionRequest r(0xfa337);
        // The region holds 8 bytes but the count word after the handle says 9. The descriptor
        // alone is fine; the disagreement between the two is what is refused.
        r.ool(table, 8).u64(0).u32(9);
        cases.push_back({"key count differs from its region", r, kMigTypeError});
    }
    {
        SessionRequest r(0xfa31d);
        // The counts follow the handle in the order of the regions: 4 matches the first, while 7
        // does not match the 6 bytes of the second. A decoder that compared only the first pair
        // would accept this.
        r.ool(table, 4).ool(table, 6).u64(local).u32(4).u32(7);
        cases.push_back({"second size differs", r, kMigTypeError});
    }
    {
        SessionRequest r(0xfa31d);
        r.ool(table, 4).ool(table, 6).u64(local).u32(4).u32(6);
        cases.push_back({"two regions", r, 0});
    }
    for (auto& c : cases) {
        Served s;
        serve(c.request, s);
        EXPECT_EQ(s.code(), c.code) << c.what;
    }
    // A region descriptor whose type byte says port.
    SessionRequest r(0xfa303);
    r.ool(table, 24).u64(local).u64(0);
    std::vector<uint8_t> m = r.build();
    // The first descriptor starts at 28 and has an 8-byte address and three single bytes before
    // its type, so the type byte is at 28 + 8 + 3 = 39. The size stays 24, which leaves the type
    // as the sole fault.
    m[39] = kPortDescriptor;
    Served s;
    serve(m, s);
    EXPECT_EQ(s.code(), kMigTypeError);
    // Regions are released once a routine succeeded, and only then.
    EXPECT_EQ(released_, 3);
}

TEST_F(SessionServerTest, MalformedTextsAreBadArguments) {
    uint64_t dev = device();
    std::string big(513, 'a');
    // With its terminating zero this makes 512 bytes, the longest text accepted.
    std::string fits(511, 'b');
    // The count includes the terminating zero, so a count of 0 cannot describe even an empty text.
    // The zero need not be the last byte: "ab", zero, "d" with count 4 passes, as some zero lies
    // within the counted bytes.
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t count;
        int32_t code;
    } cases[] = {
        {"no terminating zero", "abcd", 4, kMigBadArguments},
        {"count above 512", big, 513, kMigBadArguments},
        {"zero count", "", 0, kMigBadArguments},
        {"512 bytes with the zero", fits + std::string(1, '\0'), 512, 0},
        {"zero inside the bytes", std::string("ab\0d", 4), 4, 0},
    };
    for (const Case& c : cases) {
        SessionRequest r(0xfa342);
        r.u64(dev).rawText(c.bytes.data(), c.count, wire::padded(c.count));
        Served s;
        serve(r, s);
        EXPECT_EQ(s.code(), c.code) << c.what;
    }
    // Padding beyond the counted bytes that runs past the end is too short.
    SessionRequest r(0xfa342);
    // A count of 5 is padded to 8 bytes, but only 4 follow.
    r.u64(dev).rawText("abc", 5, 4);
    Served s;
    serve(r, s);
    EXPECT_EQ(s.code(), kMigBadArguments);
}

TEST_F(SessionServerTest, TextRepliesAreCappedAt512BytesAndCountTheirZero) {
    uint64_t dev = device();
    std::string name(511, 'n');
    {
        SessionRequest r(0xfa342);
        r.u64(dev).text(name);
        Served s;
        serve(r, s);
        ASSERT_EQ(s.code(), 0);
    }
    // The stored name needs 512 bytes with its zero. A larger capacity is cut to 512 and still
    // fits, exactly 512 fits, and 511 fails outright instead of returning a shortened name.
    struct Case {
        uint32_t capacity;
        int32_t code;
    } cases[] = {{4096, 0}, {512, 0}, {511, 5}, {0, 5}};
    for (const Case& c : cases) {
        SessionRequest r(0xfa341);
        r.u64(dev).u32(c.capacity);
        Served s;
        serve(r, s);
        ASSERT_EQ(s.code(), c.code) << c.capacity;
        if (c.code) continue;
        EXPECT_EQ(s.u32(40), 512u) << "count with the terminating zero";
        EXPECT_EQ(s.text(36), name);
        // 36 bytes up to the code, 4 for the offset word and 4 for the count word make 44; the 512
        // text bytes need no padding.
        EXPECT_EQ(s.size(), 44u + 512u);
    }
    // A short text: the reply ends after its padded bytes.
    SessionRequest r(0xfa339);
    uint8_t addr[6] = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    r.bytes(addr, 6, 8).u32(64);
    Served s;
    serve(r, s);
    ASSERT_EQ(s.code(), 0);
    EXPECT_EQ(s.text(36), "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(s.u32(40), 18u);
    // The text has 17 characters and a zero, which is 18, padded to 20. The capacity of 64 has no
    // influence on the reply's length.
    EXPECT_EQ(s.size(), 44u + 20u);
}

TEST_F(SessionServerTest, HandleListsAreBoundedAndEmptyListsCarryNoMemory) {
    uint64_t local = localDevice();
    for (MsgId id : {0xfa311, 0xfa313, 0xfa314, 0xfa330}) {
        SessionRequest over(id);
        // 257 is one more than the 256 handles a caller may ask for. A capacity of 0, on the other
        // hand, is valid and yields a complex reply with a null region.
        over.u64(local).u32(257);
        Served s;
        serve(over, s);
        EXPECT_EQ(s.code(), 1) << std::hex << id;
        SessionRequest empty(id);
        empty.u64(local).u32(0);
        Served e;
        serve(empty, e);
        ASSERT_TRUE(e.complex()) << std::hex << id;
        EXPECT_EQ(e.u32(52), 0u);
        EXPECT_EQ(wire::get<OOLDescriptor>(e.bytes(), 28).address, 0u);
    }
    // Sync settings: a byte size of at most 256, the entries as 32-bit values.
    uint64_t dev = device();
    for (uint32_t v : {7u, 9u}) {
        SessionRequest set(0xfa346);
        set.u64(dev).u32(v).u32(1);
        Served s;
        serve(set, s);
        ASSERT_EQ(s.code(), 0);
    }
    SessionRequest get(0xfa345);
    // The capacity is in bytes but the reply's count is in entries: 256 bytes have room for 64
    // settings, and the two stored ones come back as count 2 in a region of 8 bytes.
    get.u64(dev).u32(256);
    Served s;
    serve(get, s);
    ASSERT_TRUE(s.complex());
    EXPECT_EQ(s.u32(52), 2u);
    std::vector<uint8_t> entries = s.region();
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(wire::get<uint32_t>(entries.data(), 0), 7u);
    EXPECT_EQ(wire::get<uint32_t>(entries.data(), 4), 9u);
    SessionRequest tooBig(0xfa345);
    // One 4-byte entry above the limit, so a size that is a proper multiple of the entry is still
    // refused.
    tooBig.u64(dev).u32(260);
    Served t;
    serve(tooBig, t);
    EXPECT_EQ(t.code(), 1);
}

TEST_F(SessionServerTest, AHandleOfOneProcessIsInvalidForAnother) {
    uint64_t local = localDevice(selfToken());
    BTLocalDeviceCallbacks table{};
    // The foreign caller goes first, which also shows that its refused call leaves the owner's
    // registration intact.
    for (auto [token, code] : {std::pair{otherToken(), 7}, std::pair{selfToken(), 0}}) {
        SessionRequest r(0xfa303);
        r.ool(&table, sizeof table).u64(local).u64(0);
        Served s;
        serve(r, s, token);
        EXPECT_EQ(s.code(), code);
    }
    // A session of one process is refused to another: agents, service callbacks.
    BTDiscoveryAgentCallbacks agentTable{};
    for (auto [token, code] : {std::pair{otherToken(), 7}, std::pair{selfToken(), 0}}) {
        SessionRequest r(0xfa331);
        r.ool(&agentTable, sizeof agentTable).u64(session_).u64(0);
        Served s;
        serve(r, s, token);
        EXPECT_EQ(s.code(), code);
        if (code == 0) EXPECT_NE(s.u64(36), 0u);
    }
    // The daemon's own local device is never registered to a client.
    SessionManager::instance()->setLocalDeviceHandle(local + 1000);
    SessionManager::instance()->registerHandle(local + 1000, 1, 1);
    EXPECT_FALSE(SessionManager::instance()->checkHandleOwner(local + 1000, 1, 1));
}

TEST_F(SessionServerTest, InvalidHandlesAndArgumentsAnswerTheirCodes) {
    uint64_t local = localDevice();
    uint64_t dev = device();
    struct Case {
        const char* what;
        SessionRequest request;
        int32_t code;
    };
    // The builder's calls return a reference to the request, so std::move is needed to move the
    // temporary into the case instead of copying it.
    auto req = [](MsgId id) { return SessionRequest(id); };
    // All expected codes are 0 or positive, so these requests decode properly and the refusal
    // comes later. A live handle of the wrong kind gets the same 7 as an unknown one, and
    // detaching a null session counts as success.
    std::vector<Case> cases = {
        {"unknown local device", std::move(req(0xfa30d).u64(12345)), 7},
        {"a device handle where a local device belongs", std::move(req(0xfa30d).u64(dev)), 7},
        {"known local device", std::move(req(0xfa30d).u64(local)), 0},
        {"session handle of nobody", std::move(req(0xfa302).u64(999)), 7},
        {"address text that is not one", std::move(req(0xfa33a).text("not an address")), 8},
        {"accessory feature of a null device", std::move(req(0xfa384).u64(0).u64(0)), 3},
        {"detach of a null session", std::move(req(0xfa301).u64(0)), 0},
        {"out buffer beyond the limit", std::move(req(0xfa378).u64(0).u64(0).u32(1u << 30)), 1},
    };
    for (auto& c : cases) {
        Served s;
        serve(c.request, s);
        EXPECT_EQ(s.code(), c.code) << c.what;
    }
    SessionRequest parse(0xfa33a);
    parse.text("01:23:45:67:89:AB");
    Served s;
    serve(parse, s);
    ASSERT_EQ(s.code(), 0);
    // The address bytes 01 23 45 67 89 AB lie in memory in the order they are written, so a
    // little-endian read gives 0xab8967452301. The mask drops the two bytes that fill the slot up
    // to eight.
    EXPECT_EQ(s.u64(36) & 0xffffffffffffull, 0xab8967452301ull);
}

TEST_F(SessionServerTest, EntitlementsGateAddressesAndHciLogs) {
    // No entitlement an earlier run of the case left; none left after it.
    entitle({});
    // Entitlements outlive the case, so a destructor clears them, which also covers a case that
    // ends early.
    struct Unentitle {
        ~Unentitle() { testing::entitle({}); }
    } unentitle;
    uint64_t local = localDevice();
    uint64_t known = device();
    auto request = [](MsgId id, uint64_t handle) {
        SessionRequest r(id);
        r.u64(handle).u32(64);
        return r;
    };
    // The gate depends on the second text: with a file name in it the call needs the logging
    // entitlement, with an empty one it does not.
    auto stopTraces = [&](const char* second) {
        SessionRequest r(0xfa329);
        r.u64(local).text("first").text(second).u32(0);
        return r;
    };
    struct Case {
        const char* what;
        SessionRequest request;
        tessel::AuditToken token;
        int32_t code;
    };
    // Without the entitlements.
    {
        // Without the entitlement, a known device gives 13 and an unknown handle 3. The code 1 has
        // two causes here: a caller with no security task for the addresses, and a device that is
        // not powered on for the log call.
        std::vector<Case> cases = {
            {"local address without entitlement", request(0xfa30a, local), selfToken(), 13},
            {"local address with no security task", request(0xfa30a, local), otherToken(), 1},
            {"device address of a known device", request(0xfa33d, known), selfToken(), 13},
            {"device address of an unknown handle", request(0xfa33d, 4242), selfToken(), 3},
            {"device address with no security task", request(0xfa33d, known), otherToken(), 1},
            {"hci log files without entitlement", stopTraces("/tmp/x"), selfToken(), 3},
            // Past the gate the body runs: the device is not powered on.
            {"hci stop with an empty second text", stopTraces(""), otherToken(), 1},
        };
        for (auto& c : cases) {
            Served s;
            serve(c.request, s, c.token);
            EXPECT_EQ(s.code(), c.code) << c.what;
        }
    }
    entitle({"com.corvex.bluetooth.system", "com.corvex.KelpClient.logging.hci"});
    {
        // The same requests with both entitlements: the known device goes from 13 to 0, the
        // unknown handle from 3 to 7, and the log call from the gate's 3 to the body's 1.
        std::vector<Case> cases = {
            // The body runs; without a running stack it answers 111.
            {"local address with entitlement", request(0xfa30a, local), selfToken(), 111},
            {"device address of a known device with entitlement", request(0xfa33d, known), selfToken(), 0},
            {"device address of an unknown handle", request(0xfa33d, 4242), selfToken(), 7},
            {"hci log files with entitlement", stopTraces("/tmp/x"), selfToken(), 1},
        };
        for (auto& c : cases) {
            Served s;
            serve(c.request, s, c.token);
            EXPECT_EQ(s.code(), c.code) << c.what;
        }
    }
}

TEST_F(SessionServerTest, DestroyedAgentsAnswerTheirRewrittenHandle) {
    BTPairingAgentCallbacks table{};
    SessionRequest create(0xfa35f);
    create.ool(&table, sizeof table).u64(session_).u64(0);
    Served c;
    serve(create, c);
    ASSERT_EQ(c.code(), 0);
    uint64_t agent = c.u64(36);
    // A pairing agent's destruction always answers 0 and zeroes the handle,
    // also for a handle destroyed already.
    for (auto [code, after] : {std::pair{0, uint64_t(0)}, std::pair{0, uint64_t(0)}}) {
        SessionRequest destroy(0xfa360);
        // Sends the original handle in both rounds, not the zero from the first reply, so the
        // second round really destroys a handle that is already gone.
        destroy.u64(agent);
        Served d;
        serve(destroy, d);
        EXPECT_EQ(d.code(), code);
        if (code == 0) EXPECT_EQ(d.u64(36), after);
    }
}

// An accessory side whose diagnostics record is set by the test and which
// remembers the control calls it got; every other call is refused.
class FakeAccessories final : public AccessoryServer {
public:
    std::vector<uint8_t> record;
    std::vector<std::pair<uint32_t, uint32_t>> controls; // (type, value or argument)

    BTResult getDiagnosticsInfo(BTAccessoryManager, BTDevice, void* buffer, size_t capacity,
                                size_t* length) override {
        // Refuses before touching the buffer, so a test must ask for at least as many bytes as the
        // record has.
        if (capacity < record.size()) return BT_ERROR_BUFFER_TOO_SMALL;
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes. The length is still set, to 0.
        if (!record.empty()) std::memcpy(buffer, record.data(), record.size());
        *length = record.size();
        return BT_SUCCESS;
    }

    BTResult getDefault(BTSession, BTAccessoryManager*) override { return no; }
    BTResult addCallbacks(BTAccessoryManager, BTClientAddress, BTClientAddress) override { return no; }
    BTResult removeCallbacks(BTAccessoryManager, BTClientAddress) override { return no; }
    BTResult registerDevice(BTAccessoryManager, const BTDeviceAddress*, const char*, uint32_t, const char*,
                            BTDevice*) override {
        return no;
    }
    BTResult plugInDevice(BTAccessoryManager, BTDevice) override { return no; }
    BTResult unplugDevice(BTAccessoryManager, BTDevice) override { return no; }
    BTResult getDeviceState(BTAccessoryManager, BTDevice, uint32_t*) override { return no; }
    BTResult getDevices(BTAccessoryManager, BTDevice*, size_t*, size_t) override { return no; }
    BTResult getDeviceBatteryLevel(BTAccessoryManager, BTDevice, uint32_t*) override { return no; }
    BTResult isAccessory(BTAccessoryManager, BTDevice, uint32_t*) override { return no; }
    BTResult getLinkKey(BTAccessoryManager, BTDevice, uint8_t*) override { return no; }
    BTResult addPairedDevice(BTAccessoryManager, const BTDeviceAddress*, const char*, uint32_t, uint32_t,
                             const uint8_t*, BTDevice*) override {
        return no;
    }
    BTResult setMicMode(BTAccessoryManager, BTDevice, uint32_t) override { return no; }
    BTResult setInEarDetection(BTAccessoryManager, BTDevice, uint32_t) override { return no; }
    BTResult getMicMode(BTAccessoryManager, BTDevice, uint32_t*) override { return no; }
    BTResult getInEarDetection(BTAccessoryManager, BTDevice, uint32_t*) override { return no; }
    BTResult sendCustomMessage(BTAccessoryManager, uint32_t, BTDevice, const void*, size_t) override { return no; }
    BTResult registerCustomMessageClient(BTAccessoryManager, BTClientAddress, uint32_t, BTClientAddress) override {
        return no;
    }
    BTResult unregisterCustomMessageClient(BTAccessoryManager, BTClientAddress) override { return no; }
    BTResult requestPeriodically(BTAccessoryManager, BTDevice, uint32_t, uint32_t) override { return no; }
    BTResult cancelRequestPeriodically(BTAccessoryManager, BTDevice, uint32_t) override { return no; }
    BTResult sendControlCommand(BTAccessoryManager, BTDevice, uint32_t type, uint32_t value) override {
        // Keeps the arguments as they arrive after decoding, so a test can see exactly which bits
        // of the message became part of them.
        controls.emplace_back(type, value);
        return BT_SUCCESS;
    }
    BTResult getControlValue(BTAccessoryManager, BTDevice, uint32_t type, uint32_t argument,
                             uint32_t* value) override {
        controls.emplace_back(type, argument);
        *value = 0;
        return BT_SUCCESS;
    }
    BTResult getDoubleTapAction(BTAccessoryManager, BTDevice, uint32_t*) override { return no; }
    BTResult getDoubleTapActionEx(BTAccessoryManager, BTDevice, uint32_t*, uint32_t*) override { return no; }
    BTResult setDoubleTapAction(BTAccessoryManager, BTDevice, uint32_t) override { return no; }
    BTResult setDoubleTapActionEx(BTAccessoryManager, BTDevice, uint32_t, uint32_t) override { return no; }
    BTResult getDoubleTapCapability(BTAccessoryManager, BTDevice, uint32_t*) override { return no; }
    BTResult getInEarStatus(BTAccessoryManager, BTDevice, uint32_t*, uint32_t*) override { return no; }
    BTResult getFeatureCapability(BTAccessoryManager, BTDevice, uint32_t, uint32_t*) override { return no; }
    BTResult getSettingFeatureBitMask(BTAccessoryManager, BTDevice, uint32_t*) override { return no; }
    BTResult getCaseFirmwareInfo(const BTDeviceAddress*, char* const[BT_DEVICE_INFO_TEXTS],
                                 const size_t[BT_DEVICE_INFO_TEXTS]) override {
        return no;
    }
    BTResult getDeviceColor(BTAccessoryManager, BTDevice, uint32_t*) override { return no; }

private:
    // The overrides above can use this constant although it is declared last, because member
    // function bodies are compiled as if the class were complete.
    static constexpr BTResult no = BT_ERROR_UNSUPPORTED;
};

// The receiver of a list reply releases exactly the bytes the reply names:
// a diagnostics record shorter than the capacity asked for must come in a
// region of its own length, and an empty one in none at all.
TEST_F(SessionServerTest, DiagnosticsRecordsComeInRegionsOfTheirOwnLength) {
    FakeAccessories accessories;
    SetAccessoryServer(&accessories);
    // Declared after the fake and therefore destroyed before it, so the process-wide pointer is
    // cleared while the object it points to still exists. This also holds when an ASSERT leaves
    // the case early.
    struct Restore {
        ~Restore() { SetAccessoryServer(nullptr); }
    } restore;
    struct Case {
        std::vector<uint8_t> record;
    } cases[] = {{{}}, {{0x11, 0x22, 0x33}}};
    for (const Case& c : cases) {
        accessories.record = c.record;
        SessionRequest r(0xfa378);
        // The handles 1 and 2 are arbitrary, as the fake ignores them. The capacity of 8192 is far
        // above both records, so a region sized by capacity instead of length would show up below.
        r.u64(1).u64(2).u32(8192);
        Served s;
        serve(r, s);
        ASSERT_TRUE(s.complex()) << c.record.size();
        EXPECT_EQ(s.u32(52), c.record.size());
        auto d = wire::get<OOLDescriptor>(s.bytes(), 28);
        EXPECT_EQ(d.size, c.record.size());
        if (c.record.empty()) {
            EXPECT_EQ(d.address, 0u) << "an empty record's region would never be released";
            continue;
        }
        EXPECT_EQ(s.region(), c.record);
    }
}

// The control calls carry an 8-bit control type (and, for the query, a
// 16-bit argument) in 4-byte slots: whatever a client leaves in the rest of
// a slot is not part of the value.
TEST_F(SessionServerTest, ControlCallsReadOnlyTheBytesOfTheirNarrowFields) {
    FakeAccessories accessories;
    SetAccessoryServer(&accessories);
    struct Restore {
        ~Restore() { SetAccessoryServer(nullptr); }
    } restore;
    // The first byte is the type, 13, and the other three are filler. Read as a whole
    // little-endian word the slot would give 0xCCBBAA0D.
    const uint8_t typeSlot[4] = {13, 0xAA, 0xBB, 0xCC};
    // The low two bytes give 0x1234; a decoder that took the full word would pass on 0xEEDD1234.
    const uint8_t argumentSlot[4] = {0x34, 0x12, 0xDD, 0xEE};
    // The value of the set call uses its whole slot, so all four bytes must arrive as 0x12345678.
    // This catches narrowing applied to the wrong field.
    const uint8_t valueSlot[4] = {0x78, 0x56, 0x34, 0x12};
    struct Case {
        MsgId id;
        const uint8_t* second;
        std::pair<uint32_t, uint32_t> expected;
    } cases[] = {
        {0xfa37e, valueSlot, {13, 0x12345678}},
        {0xfa37f, argumentSlot, {13, 0x1234}},
    };
    for (const Case& c : cases) {
        // Both cases share one fake, so without this the second would find two recorded calls and
        // compare the first one's values.
        accessories.controls.clear();
        SessionRequest r(c.id);
        r.u64(1).u64(2).bytes(typeSlot, 4, 4).bytes(c.second, 4, 4);
        Served s;
        serve(r, s);
        EXPECT_EQ(s.code(), 0) << std::hex << c.id;
        // Must be fatal: if no call got through, reading element 0 on the next line would be out
        // of bounds.
        ASSERT_EQ(accessories.controls.size(), 1u) << std::hex << c.id;
        EXPECT_EQ(accessories.controls[0], c.expected) << std::hex << c.id;
    }
}

} // namespace
} // namespace kelp
