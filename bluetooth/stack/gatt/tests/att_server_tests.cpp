// The ATT server: the handle map's placement rules, the answers to each
// request on the air (byte strings as the attribute protocol lays them
// out), malformed requests, permissions against the link's security,
// transactions that wait for an attribute function and their 10 s limit,
// Execute Write with its stall queue, and notifications and indications.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/stack/gatt/tests/att_fixture.h"
#include "bluetooth/stack/le/tests/le_upper_layer.h"

namespace {

using namespace att_test;

// ---- Attributes whose values live in the test --------------------------------------------

struct Value {
    // The bytes readValue serves and writeValue replaces; a test looks here to see whether a write
    // took effect.
    Bytes bytes;
    // When set, both attribute functions keep the completion they are given and return
    // ATT_RESULT_PENDING, so the test itself decides when the transaction ends, or lets it run
    // out.
    bool answerLater = false;
};

// Id of the latest call into readValue or writeValue. A completion counts only with the id of a
// pending transaction, so tests pass this one back.
uint32_t g_lastId = 0;
LE_ATT_READ_COMPLETE g_readLater = nullptr;
LE_ATT_WRITE_COMPLETE g_writeLater = nullptr;

// Copies at most `size` bytes starting at `offset` and reports the number copied through `length`.
// An offset equal to the value's size is valid and yields 0 bytes; one past it is an error.
uint8_t readValue(LE_ATT_ATTRIBUTE* a, uint16_t offset, uint8_t* buffer, uint16_t size, uint16_t* length,
                  uint32_t id, LE_ATT_DB_LINK*, LE_ATT_READ_COMPLETE completion) {
    auto* v = static_cast<Value*>(a->valueData);
    g_lastId = id;
    // This check comes before the offset check, so a pending read leaves `buffer` and `length`
    // untouched; the data arrives later through the completion.
    if (v->answerLater) {
        g_readLater = completion;
        return ATT_RESULT_PENDING;
    }
    // Also keeps the subtraction below from wrapping, since both operands are unsigned.
    if (offset > v->bytes.size()) return ATT_ERR_INVALID_OFFSET;
    // A 10-byte value read at offset 4 with room for 22 gives min(6, 22) = 6 bytes.
    const size_t n = std::min<size_t>(v->bytes.size() - offset, size);
    std::memcpy(buffer, v->bytes.data() + offset, n);
    *length = uint16_t(n);
    return 0;
}

// Gathers each value handed to writeValue, pending ones included. An empty list therefore proves
// that a refused or dropped write never got as far as the attribute function.
std::vector<Bytes> g_written;
// Replaces the whole value when it answers at once. A pending write is recorded in g_written but
// leaves the stored bytes as they were.
uint8_t writeValue(LE_ATT_ATTRIBUTE* a, uint8_t, uint16_t, const uint8_t* value, uint16_t length, uint32_t id,
                   LE_ATT_DB_LINK*, LE_ATT_WRITE_COMPLETE completion) {
    auto* v = static_cast<Value*>(a->valueData);
    g_lastId = id;
    g_written.emplace_back(value, value + length);
    if (v->answerLater) {
        g_writeLater = completion;
        return ATT_RESULT_PENDING;
    }
    v->bytes.assign(value, value + length);
    return 0;
}

// ---- Server-layer callbacks --------------------------------------------------------------

std::vector<uint32_t> g_timedOut;
// Link records in the order their indications were confirmed.
std::vector<LE_ATT_DB_LINK*> g_confirmed;
uint32_t g_executeId = 0;
// Kept by executeWrite; calling it with g_executeId finishes the pending Execute Write.
LE_ATT_EXECUTE_COMPLETE g_executeDone = nullptr;
int g_executeCalls = 0;
std::vector<uint16_t> g_mtuChanges;

// Tells the server which types may be asked for in Read By Group Type: primary (0x2800) and
// secondary (0x2801) services. The size is checked first because uuid16 is the valid union member
// only for 2-byte UUIDs.
bool isGrouping(const ZB_UUID* t) { return t->size == 2 && (t->value.uuid16 == 0x2800 || t->value.uuid16 == 0x2801); }
void timedOut(uint32_t id) { g_timedOut.push_back(id); }
void confirmed(LE_ATT_DB_LINK* l) { g_confirmed.push_back(l); }
void resumed(LE_ATT_DB_LINK*) {}
// Never completes by itself, so an Execute Write stays pending until the test calls g_executeDone
// or the transaction's time runs out.
void executeWrite(uint32_t id, LE_ATT_DB_LINK*, uint8_t, LE_ATT_EXECUTE_COMPLETE completion) {
    ++g_executeCalls;
    g_executeId = id;
    g_executeDone = completion;
}
void mtuChanged(LE_ATT_DB_LINK*, uint16_t mtu) { g_mtuChanges.push_back(mtu); }

// The empty braces zero the rest of the union, so no stray bytes follow the 16-bit value.
ZB_UUID uuid16(uint16_t v) {
    ZB_UUID u{};
    u.size = 2;
    u.value.uuid16 = v;
    return u;
}

// Two slave links on one attribute database. The database works on the registered LE_ATT_ATTRIBUTE
// structs themselves, filling in the handle and moving the group end later, so the fixture owns
// them and their values for the length of a test.
class AttServer : public AttFixture {
protected:
    void SetUp() override {
        AttFixture::SetUp();
        // The callbacks are plain functions and can only record into globals, which outlive a
        // test; without these resets one test would see the calls of another.
        g_lastId = 0;
        g_readLater = nullptr;
        g_writeLater = nullptr;
        g_written.clear();
        g_timedOut.clear();
        g_confirmed.clear();
        g_executeDone = nullptr;
        g_executeCalls = 0;
        g_mtuChanges.clear();
        link = linkUp(0x0040, 1);
        ASSERT_NE(link, nullptr);
        // The second link lets tests show what is kept per link, such as the MTU and the pending
        // transaction, and what holds up all links, such as an Execute Write.
        other = linkUp(0x0041, 1, 0x2B);
        ASSERT_NE(other, nullptr);
        // Drops whatever link set-up has sent, so the first onlySent in a test sees the answer to
        // that test's own request.
        takeSent();
    }
    // Call it at most once in a test, because a second LE_ATT_DB_SetCallbacks is refused. The
    // ASSERT leaves just this helper, not the calling test.
    void withCallbacks(bool execute = true) {
        const LE_ATT_DB_CALLBACKS cb = {isGrouping, timedOut, confirmed, resumed,
                                        execute ? executeWrite : nullptr, nullptr, mtuChanged};
        ASSERT_EQ(LE_ATT_DB_SetCallbacks(&cb), ZB_OK);
    }

    // An attribute under `parent` with `extra` handles of its own.
    LE_ATT_ATTRIBUTE* add(uint16_t parent, uint16_t type, const Bytes& value, uint8_t permissions = 0x03,
                          uint16_t extra = 0) {
        // Held through unique_ptr so that the addresses stay fixed while the vectors grow:
        // valueData and the database keep raw pointers to these objects.
        values.push_back(std::make_unique<Value>(Value{value}));
        attributes.push_back(std::make_unique<LE_ATT_ATTRIBUTE>());
        LE_ATT_ATTRIBUTE* a = attributes.back().get();
        a->type = uuid16(type);
        a->permissions = permissions;
        a->read = readValue;
        a->write = writeValue;
        a->valueData = values.back().get();
        // Registration writes the assigned handle into `a`, which callers read afterwards. Parent
        // 0 opens a group at the top level. EXPECT is used because ASSERT cannot return from a
        // function with a result.
        EXPECT_EQ(LE_ATT_DB_RegisterAttribute(parent, a, extra), ZB_OK);
        return a;
    }
    // A primary service 0x180F at handle 1 (handles 1-5): characteristic
    // declaration 2, value 3 (0x2A19, 1 byte), descriptor 4 (0x2902).
    void batteryService() {
        // One handle for the declaration plus 4 extra makes the range 1 to 5. Three children
        // follow, so handle 5 stays empty, and discovery still reports 5 as the group's end.
        service = add(0, 0x2800, {0x0F, 0x18}, 0x01, 4);
        // The value is properties 0x12 (read and notify), value handle 0x0003 and UUID 0x2A19, low
        // bytes first. The handle is written by hand, so `level` has to be the next attribute
        // registered.
        add(service->handle, 0x2803, {0x12, 0x03, 0x00, 0x19, 0x2A}, 0x01);
        level = add(service->handle, 0x2A19, {0x64});
        add(service->handle, 0x2902, {0x00, 0x00});
    }
    // Delivers one request and returns the PDU sent in reply. The tests compare with an empty
    // Bytes where no answer may go out.
    Bytes ask(ZB_HCI_CONNECTION* c, const Bytes& request) {
        receive(c, request);
        return onlySent();
    }

    ZB_HCI_CONNECTION* link = nullptr;
    ZB_HCI_CONNECTION* other = nullptr;
    LE_ATT_ATTRIBUTE* service = nullptr;
    LE_ATT_ATTRIBUTE* level = nullptr;
    std::vector<std::unique_ptr<Value>> values;
    std::vector<std::unique_ptr<LE_ATT_ATTRIBUTE>> attributes;
};

// ---- The handle map ----------------------------------------------------------------------

TEST_F(AttServer, RemovedHandlesAreReusedOnlyAfterTheMapIsTrimmed) {
    LE_ATT_ATTRIBUTE* first = add(0, 0x2800, {0x01, 0x18}, 0x01, 5);   // 1..6
    LE_ATT_ATTRIBUTE* second = add(0, 0x2800, {0x02, 0x18}, 0x01, 5);  // 7..12
    EXPECT_EQ(first->handle, 1);
    EXPECT_EQ(second->handle, 7);
    EXPECT_EQ(second->groupEndHandle, 12);
    // Leaves a hole at 1 to 6: the group does not lie at the end of the map, so its entries are
    // freed but not trimmed.
    LE_ATT_DB_RemoveGroup(first->handle, false);
    // New top-level groups go behind the last entry, here 12, even though the hole at 1 to 6 would
    // fit exactly.
    LE_ATT_ATTRIBUTE* third = add(0, 0x2800, {0x03, 0x18}, 0x01, 5);
    EXPECT_EQ(third->handle, 13) << "removed entries are not reused";
    LE_ATT_DB_RemoveGroup(third->handle, false); // ended at the map's end: trimmed
    // Trimming drops every trailing free entry: the unused extra handles of
    // the last group go too, and its group end follows.
    EXPECT_EQ(LE_ATT_DB_GetHandleCount(), 8);
    // The second group had 7 to 12, with an attribute at 7 alone. Trimming takes 8 to 12 away,
    // which leaves 7 as its end and a count of 8, one more than the highest handle.
    EXPECT_EQ(second->groupEndHandle, 7);
    LE_ATT_DB_RemoveGroup(second->handle, false);
    // An empty map still counts 1, for handle 0, which no attribute gets. The hole at 1 to 6 has
    // gone with the rest, so the next group starts at 1.
    EXPECT_EQ(LE_ATT_DB_GetHandleCount(), 1);
    LE_ATT_ATTRIBUTE* fourth = add(0, 0x2800, {0x04, 0x18}, 0x01, 5);
    EXPECT_EQ(fourth->handle, 1);
}

TEST_F(AttServer, AGroupTakesAGapOnlyWhenItsWholeRangeIsFreeInsideTheParent) {
    LE_ATT_ATTRIBUTE* s = add(0, 0x2800, {0x01, 0x18}, 0x01, 6); // 1..7
    // Inside a parent the first free range is taken: one handle plus 1 extra gives 2 and 3, and
    // the next group of three gets 4 to 6.
    LE_ATT_ATTRIBUTE* a = add(s->handle, 0x2803, {}, 0x01, 1);   // 2..3
    EXPECT_EQ(a->handle, 2);
    LE_ATT_ATTRIBUTE* b = add(s->handle, 0x2803, {}, 0x01, 2); // 4..6
    EXPECT_EQ(b->handle, 4);
    // Only handle 7 is left: a group of 2 does not fit.
    values.push_back(std::make_unique<Value>());
    LE_ATT_ATTRIBUTE c{};
    c.type = uuid16(0x2803);
    c.read = readValue;
    c.valueData = values.back().get();
    // One extra handle would need 7 and 8, but the parent ends at 7.
    EXPECT_EQ(LE_ATT_DB_RegisterAttribute(s->handle, &c, 1), LE_ATT_REG_ATRB_INVALID_HANDLE_ERROR);
    // The refusal above leaves the struct usable, so the same one can be registered again with a
    // smaller range.
    EXPECT_EQ(LE_ATT_DB_RegisterAttribute(s->handle, &c, 0), ZB_OK);
    EXPECT_EQ(c.handle, 7);
    // Too many extra handles has its own error code, apart from the one for a parent without room.
    EXPECT_EQ(LE_ATT_DB_RegisterAttribute(0, &c, 513), LE_ATT_REG_ATRB_MAX_HANDLE_ERROR);
}

// ---- Malformed and refused requests ----------------------------------------------------

TEST_F(AttServer, MalformedRequestsGetInvalidPduWithHandleZeroAndCommandsNothing) {
    batteryService();
    // Each entry has a length that is wrong for its opcode. Where a request names a whole handle,
    // batteryService has filled it, so the length alone explains the refusal.
    const std::vector<Bytes> requests = {
        {0x02, 0x17},                         // Exchange MTU of 2 bytes
        {0x04, 0x01, 0x00, 0x05},             // Find Information of 4
        {0x06, 0x01, 0x00, 0x05, 0x00, 0x00}, // Find By Type Value of 6
        {0x08, 0x01, 0x00, 0xFF, 0xFF, 0x03}, // Read By Type with a 1-byte type
        {0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0x00}, // Read By Group Type of 8
        {0x0A, 0x03},                         // Read of 2
        {0x0A, 0x03, 0x00, 0x00},             // Read of 4
        {0x0C, 0x03, 0x00, 0x00},             // Read Blob of 4
        {0x0E, 0x03, 0x00},                   // Read Multiple of one handle
        {0x0E, 0x03, 0x00, 0x04, 0x00, 0x05}, // Read Multiple of even length
        {0x12, 0x03},                         // Write Request of 2
        {0x16, 0x03, 0x00, 0x00},             // Prepare Write of 4
        {0x18},                               // Execute Write without flags
        {0x18, 0x01, 0x00},                   // Execute Write of 3
    };
    for (const Bytes& r : requests) {
        SCOPED_TRACE(testing::PrintToString(r));
        // An Error Response is 0x01, the opcode of the refused request, a handle with its low byte
        // first, and the error code.
        EXPECT_EQ(ask(link, r), (Bytes{0x01, r[0], 0x00, 0x00, ATT_ERR_INVALID_PDU}));
    }
    // 0x52 is a Write Command. Commands have no response in the protocol, so even a malformed one
    // must not be answered with an error.
    EXPECT_EQ(ask(link, {0x52, 0x03}), Bytes{});
    EXPECT_EQ(ask(link, {0xD2, 0x03, 0x00, 0x01}), Bytes{}) << "signed writes are not handled";
}

TEST_F(AttServer, BadRangesAndHandlesGetInvalidHandleNamingTheStart) {
    batteryService();
    // Handle 0 is never valid as a start. The next request has its start, 5, above its end, 1.
    EXPECT_EQ(ask(link, {0x04, 0x00, 0x00, 0x05, 0x00}), (Bytes{0x01, 0x04, 0x00, 0x00, 0x01}));
    EXPECT_EQ(ask(link, {0x08, 0x05, 0x00, 0x01, 0x00, 0x03, 0x28}), (Bytes{0x01, 0x08, 0x05, 0x00, 0x01}));
    // Handle 9 lies past the end of the map, and the write that follows names handle 0.
    EXPECT_EQ(ask(link, {0x0A, 0x09, 0x00}), (Bytes{0x01, 0x0A, 0x09, 0x00, 0x01}));
    EXPECT_EQ(ask(link, {0x12, 0x00, 0x00, 0x01}), (Bytes{0x01, 0x12, 0x00, 0x00, 0x01}));
    // Read Multiple names the handle that failed, 9, and not the first one in the list; handle 3
    // is fine.
    EXPECT_EQ(ask(link, {0x0E, 0x03, 0x00, 0x09, 0x00}), (Bytes{0x01, 0x0E, 0x09, 0x00, 0x01}));
    // Read By Group Type of a type that does not group.
    withCallbacks();
    // 0x2803, a characteristic declaration, is a type isGrouping says no to, hence error 0x10. The
    // callbacks have to be in place first, as the server asks isGrouping.
    EXPECT_EQ(ask(link, {0x10, 0x01, 0x00, 0xFF, 0xFF, 0x03, 0x28}), (Bytes{0x01, 0x10, 0x01, 0x00, 0x10}));
}

// ---- Answers -----------------------------------------------------------------------------

TEST_F(AttServer, ExchangeMtuOffersThisSidesMtuAndRefusesBelow23) {
    withCallbacks();
    // 0x0016 is 22, one below the smallest MTU the protocol allows.
    EXPECT_EQ(ask(link, {0x02, 0x16, 0x00}), (Bytes{0x01, 0x02, 0x00, 0x00, 0x11}));
    EXPECT_EQ(ask(link, {0x02, 0x05, 0x02}), (Bytes{0x03, 0x05, 0x02})) << "517 on a slave link";
    // The MTU is held both in the database's link record and in the bearer; an exchange has to
    // move both, or answers would be cut to a different size than the bearer accepts.
    EXPECT_EQ(LE_ATT_DB_GetLinkMtu(LE_ATT_DB_FindLink(link)), 517);
    EXPECT_EQ(LE_ATT_GetMtu(LE_ATT_FindBearerByConnection(link)), 517);
    // A single entry: the refused request with 22 did not report a change.
    EXPECT_EQ(g_mtuChanges, (std::vector<uint16_t>{517}));
    LE_ATT_SetMtuOverride(100);
    // The client offers 517 again, but the answer is the override, 100 or 0x64.
    EXPECT_EQ(ask(other, {0x02, 0x05, 0x02}), (Bytes{0x03, 0x64, 0x00}));
    // The override belongs to no link, so it is cleared here for the tests that follow.
    LE_ATT_SetMtuOverride(0);
}

TEST_F(AttServer, DiscoveryAnswersListTheDatabase) {
    withCallbacks();
    batteryService();
    // Find Information: handle-type pairs, 16-bit format.
    EXPECT_EQ(ask(link, {0x04, 0x03, 0x00, 0xFF, 0xFF}), (Bytes{0x05, 0x01, 0x03, 0x00, 0x19, 0x2A, 0x04, 0x00, 0x02, 0x29}));
    // Handle 6 is just past the service, so there is nothing left to find: error 0x0A, naming the
    // start of the request.
    EXPECT_EQ(ask(link, {0x04, 0x06, 0x00, 0xFF, 0xFF}), (Bytes{0x01, 0x04, 0x06, 0x00, 0x0A}));
    // Read By Group Type of primary services.
    EXPECT_EQ(ask(link, {0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28}),
              (Bytes{0x11, 0x06, 0x01, 0x00, 0x05, 0x00, 0x0F, 0x18}));
    // Find By Type Value with and without a value.
    EXPECT_EQ(ask(link, {0x06, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0x0F, 0x18}), (Bytes{0x07, 0x01, 0x00, 0x05, 0x00}));
    // The type matches but the stored value is 0x180F, not 0x180A, so the service is left out.
    // Without a value, as in the next request, the type alone decides.
    EXPECT_EQ(ask(link, {0x06, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0x0A, 0x18}), (Bytes{0x01, 0x06, 0x01, 0x00, 0x0A}));
    EXPECT_EQ(ask(link, {0x06, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28}), (Bytes{0x07, 0x01, 0x00, 0x05, 0x00}));
    // Read By Type of characteristic declarations.
    EXPECT_EQ(ask(link, {0x08, 0x01, 0x00, 0xFF, 0xFF, 0x03, 0x28}),
              (Bytes{0x09, 0x07, 0x02, 0x00, 0x12, 0x03, 0x00, 0x19, 0x2A}));
    EXPECT_EQ(ask(link, {0x08, 0x01, 0x00, 0xFF, 0xFF, 0x01, 0x2B}), (Bytes{0x01, 0x08, 0x01, 0x00, 0x0A}))
        << "nothing matching names the request's start";
}

TEST_F(AttServer, FindAnswersStopAtAnotherUuidSizeAndAtTheMtu) {
    withCallbacks();
    add(0, 0x2A00, {1});
    LE_ATT_ATTRIBUTE* wide = add(0, 0x2A01, {2});
    // The type is widened after registration, in the struct the database uses, because `add` makes
    // 16-bit types only.
    wide->type.size = 16;
    for (uint8_t i = 0; i < 16; ++i) wide->type.value.uuid128[i] = uint8_t(0xA0 + i);
    add(0, 0x2A02, {3});
    // Find Information answers in one format: the 16-bit pair alone, then
    // the 128-bit one alone.
    EXPECT_EQ(ask(link, {0x04, 0x01, 0x00, 0xFF, 0xFF}), (Bytes{0x05, 0x01, 0x01, 0x00, 0x00, 0x2A}));
    Bytes longForm = ask(link, {0x04, 0x02, 0x00, 0xFF, 0xFF});
    // Opcode, format 2 and the handle take 4 bytes and the UUID 16. The 16-bit attribute at handle
    // 3 is left for another request.
    ASSERT_EQ(longForm.size(), 4u + 16u);
    EXPECT_EQ(Bytes(longForm.begin(), longForm.begin() + 4), (Bytes{0x05, 0x02, 0x02, 0x00}));

    // Six services of one type: Find By Type Value fits five handle ranges
    // into the default MTU of 23.
    for (int i = 0; i < 6; ++i) add(0, 0x2800, {0x0F, 0x18}, 0x01);
    Bytes found = ask(link, {0x06, 0x04, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0x0F, 0x18});
    // Each range takes 4 bytes: 1 + 5 x 4 = 21 fits into 23, while a sixth would make 25. The
    // client goes on from handle 9 and gets the last one.
    EXPECT_EQ(found, (Bytes{0x07, 0x04, 0x00, 0x04, 0x00, 0x05, 0x00, 0x05, 0x00, 0x06, 0x00, 0x06, 0x00,
                            0x07, 0x00, 0x07, 0x00, 0x08, 0x00, 0x08, 0x00}));
    EXPECT_EQ(ask(link, {0x06, 0x09, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0x0F, 0x18}), (Bytes{0x07, 0x09, 0x00, 0x09, 0x00}));
}

TEST_F(AttServer, ReadByTypeStopsAtAnotherLengthAndCutsLongValues) {
    add(0, 0x2A00, {1, 2});
    add(0, 0x2A00, {1, 2, 3});
    add(0, 0x2A01, Bytes(300, 0x5A));
    // Entry length 4 is the handle plus 2 bytes of value. All entries of one answer share that
    // length, so the 3-byte value at handle 2 ends the list although its type matches.
    EXPECT_EQ(ask(link, {0x08, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x2A}), (Bytes{0x09, 0x04, 0x01, 0x00, 1, 2}));
    const Bytes cut = ask(link, {0x08, 0x01, 0x00, 0xFF, 0xFF, 0x01, 0x2A});
    ASSERT_EQ(cut.size(), 23u);
    // The MTU of 23 less the opcode and the length byte leaves 21 for the entry, of which the
    // handle takes 2.
    EXPECT_EQ(cut[1], 21) << "handle and 19 bytes of value";
    // A Read of the same value fills the MTU; Read Blob goes on at the offset.
    EXPECT_EQ(ask(link, {0x0A, 0x03, 0x00}).size(), 23u);
    // 0x012C is 300, the size of the value, so readValue copies 0 bytes and the answer is the bare
    // opcode rather than an error.
    EXPECT_EQ(ask(link, {0x0C, 0x03, 0x00, 0x2C, 0x01}), (Bytes{0x0D})) << "offset 300: empty rest";
}

TEST_F(AttServer, ReadBlobOffsetsAbove512AreRefusedAndReadMultipleJoinsValues) {
    add(0, 0x2A00, Bytes(10, 0x11));
    add(0, 0x2A01, {0x22});
    // 0x0201 is 513, refused by the server. 512 is let through, and there readValue returns the
    // same error because the value has only 10 bytes.
    EXPECT_EQ(ask(link, {0x0C, 0x01, 0x00, 0x01, 0x02}), (Bytes{0x01, 0x0C, 0x01, 0x00, 0x07}));
    EXPECT_EQ(ask(link, {0x0C, 0x01, 0x00, 0x00, 0x02}), (Bytes{0x01, 0x0C, 0x01, 0x00, 0x07}))
        << "at 512 the read function decides";
    // The values follow in the order of the request, handle 2 before handle 1, with no lengths
    // between them.
    EXPECT_EQ(ask(link, {0x0E, 0x02, 0x00, 0x01, 0x00}),
              (Bytes{0x0F, 0x22, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}));
}

TEST_F(AttServer, PermissionsFollowTheLinksSecurity) {
    // One permission check: the attribute's permission bits, whether it is a read or a write, the
    // state of the link, and the answer, 0 for allowed or else the ATT error code.
    struct Case {
        uint8_t permissions;
        bool read;
        bool encrypted, authenticated, bonded;
        uint8_t expected;
    };
    // On a link that is not encrypted, the bond picks the error: with one the client gets 0x0F and
    // can encrypt with its key, without one it gets 0x05 and has to pair first. Bits 0x04 and 0x08
    // also want an authenticated key, so encryption alone still gives 0x05.
    const std::vector<Case> cases = {
        {0x02, true, false, false, false, 0x02},  {0x01, false, false, false, false, 0x03},
        {0x01, true, false, false, false, 0x00},  {0x10, true, false, false, false, 0x05},
        {0x10, true, false, false, true, 0x0F},   {0x10, true, true, false, false, 0x00},
        {0x04, true, true, false, true, 0x05},    {0x04, true, true, true, true, 0x00},
        {0x20, false, false, false, true, 0x0F},  {0x08, false, true, false, false, 0x05},
    };
    const le_upper_layer_test::UpperLayer upper;
    ASSERT_EQ(upper.status, ZB_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.permissions) << (c.read ? " read" : " write"));
        // Each case sets all three flags anew, so the order of the cases does not matter.
        ASSERT_EQ(LE_SMP_SetLinkSecurity(link, c.encrypted, c.authenticated, c.bonded, 16), ZB_OK);
        EXPECT_EQ(LE_ATT_DB_CheckPermission(link, c.permissions, c.read), c.expected);
    }
}

// ---- A classic link's security: the security manager's record and the stored key ----------

struct ClassicKey {
    bool stored = false;
    uint32_t type = 0;
} g_classicKey;

void noAddress(const uint8_t*) {}
void noStatus(const uint8_t*, ZB_STATUS) {}
void noIoResponse(const uint8_t*, uint8_t, uint8_t, uint8_t) {}
// Plays the store of bonded keys: false means the peer has no bond. Otherwise the record gets the
// peer's address and the key type of the current case; the key bytes are filler.
bool storedKey(const uint8_t* address, ZB_LINK_KEY_RECORD* out) {
    if (!g_classicKey.stored) return false;
    std::memcpy(out->address, address, 6);
    std::memset(out->linkKey, 0x5A, sizeof out->linkKey);
    out->keyType = g_classicKey.type;
    return true;
}
ZB_STATUS keptKey(const uint8_t*, const uint8_t*, uint32_t, uint8_t) { return ZB_OK; }
void noConfirmation(const uint8_t*, uint32_t, uint8_t) {}
void noKeypress(const uint8_t*, uint8_t) {}
void noPasskey(const uint8_t*, uint32_t) {}
void noRefresh(ZB_STATUS, const uint8_t*) {}
void noEncryptionChange(ZB_STATUS, const uint8_t*, uint8_t) {}
// Filled by position, so the order must follow the struct. noAddress and other stubs serve slots
// of the same signature, where the compiler would not notice a swap.
const ZB_SECMGR_ESE kSecurityEntity = {noAddress,  noStatus,   noIoResponse,   noAddress,   storedKey,
                                       keptKey,    noAddress,  noConfirmation, noAddress,   noKeypress,
                                       noPasskey,  noAddress,  nullptr,        noRefresh,   noEncryptionChange};
uint32_t securityMode() { return 2; }
uint32_t securityLevel(ZB_SECMGR_SERVICE_UUID, const uint8_t*) { return ZB_SEC_LEVEL_2; }
const ZB_SECMGR_SECURITY_DB kSecurityDatabase = {securityMode, securityLevel};

TEST_F(AttServer, ClassicPermissionsFollowTheStoredKeyAndTheEncryption) {
    // The manager is initialised before the two registrations, and both are in place before any
    // link comes up.
    ASSERT_EQ(ZB_SECMGR_Init(), ZB_OK);
    ASSERT_EQ(ZB_SECMGR_RegisterESE(&kSecurityEntity), ZB_OK);
    ASSERT_EQ(ZB_SECMGR_RegisterSecurityDB(&kSecurityDatabase), ZB_OK);
    struct Case {
        const char* name;
        bool stored;
        uint32_t keyType;
        uint8_t encryption; // as the link came up
        uint8_t permissions;
        bool read;
        uint8_t expected;
    };
    // On a clear link it matters only that a key exists, which turns 0x05 into 0x0F. On an
    // encrypted link bit 0x10 is met without a bond, while 0x04 and 0x08 go by whether the stored
    // key's type is an authenticated one.
    const Case cases[] = {
        {"no bond, clear: authenticate first", false, 0, 0, 0x10, true, 0x05},
        {"bonded, clear: encrypt with the key", true, ZB_LINK_KEY_UNAUTHENTICATED_P192, 0, 0x10, true, 0x0F},
        {"bonded, clear, write", true, ZB_LINK_KEY_AUTHENTICATED_P256, 0, 0x20, false, 0x0F},
        {"encrypted without a bond", false, 0, 1, 0x10, true, 0x00},
        {"encrypted, key not authenticated", true, ZB_LINK_KEY_UNAUTHENTICATED_P256, 1, 0x04, true, 0x05},
        {"encrypted, authenticated key", true, ZB_LINK_KEY_AUTHENTICATED_P192, 1, 0x04, true, 0x00},
        {"encrypted, authenticated key, write", true, ZB_LINK_KEY_AUTHENTICATED_P256, 1, 0x08, false, 0x00},
    };
    const uint8_t peer[6] = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the link comes up, so the security manager finds the key of this case
        // whenever it asks.
        g_classicKey = {c.stored, c.keyType};
        ZB_HCI_CONNECTION* acl = ZB_HCI_AllocAclConnection(peer, ZB_HCI_CONN_CONNECTED);
        ASSERT_NE(acl, nullptr);
        acl->lmHandle = 0x0050;
        ZB_SECMGR_ConnectComplete(acl, c.encryption);
        EXPECT_EQ(LE_ATT_DB_CheckPermission(acl, c.permissions, c.read), c.expected);
        // The security manager is told of the loss before the connection is released, and each
        // case starts with a new link, so no state passes from one to the next.
        ZB_SECMGR_DisconnectComplete(acl, ZB_OK);
        ZB_HCI_ReleaseConnection(acl);
    }
    // SetUp does not clear this global, so the test does.
    g_classicKey = {};
}

TEST_F(AttServer, WritesAnswerByPermissionAndCommandsNeverAnswer) {
    withCallbacks();
    LE_ATT_ATTRIBUTE* readOnly = add(0, 0x2A00, {0x01}, 0x01);
    LE_ATT_ATTRIBUTE* writable = add(0, 0x2A01, {0x01}, 0x03);
    // A Write Command to a read-only attribute is dropped without a word; the same write sent as a
    // request gets error 0x03.
    EXPECT_EQ(ask(link, {0x52, uint8_t(readOnly->handle), 0x00, 0x09}), Bytes{});
    EXPECT_EQ(ask(link, {0x12, uint8_t(readOnly->handle), 0x00, 0x09}), (Bytes{0x01, 0x12, 0x01, 0x00, 0x03}));
    // Neither refused write reached writeValue: the permission is checked before the attribute
    // function is called.
    EXPECT_TRUE(g_written.empty());
    EXPECT_EQ(ask(link, {0x12, uint8_t(writable->handle), 0x00, 0x09, 0x08}), (Bytes{0x13}));
    EXPECT_EQ(static_cast<Value*>(writable->valueData)->bytes, (Bytes{0x09, 0x08}));
    EXPECT_EQ(ask(link, {0x52, uint8_t(writable->handle), 0x00, 0x07}), Bytes{});
    EXPECT_EQ(static_cast<Value*>(writable->valueData)->bytes, (Bytes{0x07}));
    // Prepare Write echoes the request; a value of MTU - 4 bytes is too long.
    EXPECT_EQ(ask(link, {0x16, 0x02, 0x00, 0x00, 0x00, 0xAB}), (Bytes{0x17, 0x02, 0x00, 0x00, 0x00, 0xAB}));
    Bytes tooLong = {0x16, 0x02, 0x00, 0x00, 0x00};
    // The header takes 5 bytes (opcode, handle, offset), so at MTU 23 a piece can carry 18 bytes;
    // 19 is one too many and gets 0x0D.
    tooLong.resize(tooLong.size() + 19, 0x01);
    EXPECT_EQ(ask(link, tooLong), (Bytes{0x01, 0x16, 0x02, 0x00, 0x0D}));
}

TEST_F(AttServer, WithoutAnExecuteWriteSlotPreparedWritesAreNotSupported) {
    const LE_ATT_DB_CALLBACKS cb = {isGrouping, timedOut, confirmed, resumed, nullptr, nullptr, nullptr};
    ASSERT_EQ(LE_ATT_DB_SetCallbacks(&cb), ZB_OK);
    // Callbacks can be set once per database, even when the table is the same, which is why this
    // test does not use withCallbacks.
    EXPECT_EQ(LE_ATT_DB_SetCallbacks(&cb), LE_ATT_DB_SET_CB_ERROR);
    add(0, 0x2A01, {0x01});
    // Execute Write carries no handle, so its error names 0; the Prepare Write below names the
    // handle it asked for.
    EXPECT_EQ(ask(link, {0x18, 0x01}), (Bytes{0x01, 0x18, 0x00, 0x00, 0x06}));
    EXPECT_EQ(ask(link, {0x16, 0x01, 0x00, 0x00, 0x00, 0xAB}), (Bytes{0x01, 0x16, 0x01, 0x00, 0x06}));
}

// ---- Transactions ------------------------------------------------------------------------

TEST_F(AttServer, AReadAnsweredLaterIsSentWhenItCompletesAndFurtherRequestsMeanwhileGetNothing) {
    withCallbacks();
    LE_ATT_ATTRIBUTE* a = add(0, 0x2A00, {});
    static_cast<Value*>(a->valueData)->answerLater = true;
    EXPECT_EQ(ask(link, {0x0A, 0x01, 0x00}), Bytes{});
    ASSERT_NE(g_readLater, nullptr);
    // The second read is dropped, not queued. It does not reach readValue either, so g_lastId
    // still belongs to the first one.
    EXPECT_EQ(ask(link, {0x0A, 0x01, 0x00}), Bytes{}) << "the link's transaction is still pending";
    const uint8_t value[] = {0x31, 0x32};
    // A completion with an unknown id is ignored and leaves the real transaction pending, as the
    // next completion shows.
    g_readLater(g_lastId + 100, 0, value, 2); // not a pending id
    EXPECT_TRUE(takeSent().empty());
    g_readLater(g_lastId, 0, value, 2);
    EXPECT_EQ(onlySent(), (Bytes{0x0B, 0x31, 0x32}));
}

TEST_F(AttServer, AnAttributeFunctionThatNeverAnswersCostsTheClientTenSeconds) {
    withCallbacks();
    LE_ATT_ATTRIBUTE* a = add(0, 0x2A00, {});
    static_cast<Value*>(a->valueData)->answerLater = true;
    EXPECT_EQ(ask(link, {0x12, 0x01, 0x00, 0x05}), Bytes{});
    advance(9);
    EXPECT_TRUE(takeSent().empty());
    // 9 s and then 11 s lie on either side of the 10 s limit, so the test does not depend on the
    // exact tick at which it ends.
    advance(2);
    EXPECT_EQ(onlySent(), (Bytes{0x01, 0x12, 0x01, 0x00, ATT_RESULT_TIMEOUT}));
    // The callback gets the id of the expired transaction, the same one writeValue was given.
    EXPECT_EQ(g_timedOut, (std::vector<uint32_t>{g_lastId}));
    g_writeLater(g_lastId, 0); // too late: nothing more is sent
    EXPECT_TRUE(takeSent().empty());
}

// The bound is a setting (the server shortens it for tests); requests keep
// the bound they were taken with, and 0 brings the default back.
TEST_F(AttServer, TheTransactionBoundIsSetInTicksAndZeroRestoresTenSeconds) {
    withCallbacks();
    LE_ATT_ATTRIBUTE* a = add(0, 0x2A00, {});
    static_cast<Value*>(a->valueData)->answerLater = true;
    // 20 ticks run out somewhere between 1 s and 3 s, the two points checked below.
    LE_ATT_DB_SetTransactionTimeout(20);
    EXPECT_EQ(ask(link, {0x0A, 0x01, 0x00}), Bytes{});
    // Changed while the first read is pending, to show that the read keeps the bound it was taken
    // with.
    LE_ATT_DB_SetTransactionTimeout(0);
    advance(1);
    EXPECT_TRUE(takeSent().empty());
    advance(2);
    EXPECT_EQ(onlySent(), (Bytes{0x01, 0x0A, 0x01, 0x00, ATT_RESULT_TIMEOUT}));
    // The time-out has freed the link, so a new request is taken, now under the default bound.
    EXPECT_EQ(ask(link, {0x0A, 0x01, 0x00}), Bytes{});
    advance(9);
    EXPECT_TRUE(takeSent().empty()) << "back to ten seconds";
    advance(2);
    EXPECT_EQ(onlySent(), (Bytes{0x01, 0x0A, 0x01, 0x00, ATT_RESULT_TIMEOUT}));
    EXPECT_EQ(g_timedOut.size(), 2u);
}

TEST_F(AttServer, ExecuteWriteHoldsEveryOtherRequestUntilItCompletes) {
    withCallbacks();
    add(0, 0x2A00, {0x44});
    receive(link, {0x18, 0x01});
    ASSERT_EQ(g_executeCalls, 1);
    EXPECT_TRUE(takeSent().empty());
    // One request per link is held back and handled when the Execute Write completes; it is not
    // refused.
    receive(other, {0x0A, 0x01, 0x00});
    receive(other, {0x0A, 0x01, 0x00}); // a second one from the same link is dropped
    receive(other, {0x52, 0x01, 0x00, 0x01});
    EXPECT_TRUE(takeSent().empty());
    EXPECT_TRUE(g_written.empty()) << "commands are dropped while an Execute Write is pending";
    // Completion sends the Execute Write Response first and then runs the held request of the
    // other link, so the order of the two PDUs is fixed.
    g_executeDone(g_executeId, 0, nullptr);
    const auto sent = takeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].connection, link);
    EXPECT_EQ(sent[0].pdu, (Bytes{0x19}));
    EXPECT_EQ(sent[1].connection, other);
    EXPECT_EQ(sent[1].pdu, (Bytes{0x0B, 0x44}));
}

TEST_F(AttServer, AFailedOrTimedOutExecuteWriteIsAnErrorResponse) {
    withCallbacks();
    LE_ATT_ATTRIBUTE* a = add(0, 0x2A00, {0x44});
    receive(link, {0x18, 0x01});
    // Passing the attribute that failed makes the error name its handle, 1, and the status given
    // here becomes the error code.
    g_executeDone(g_executeId, 0x09, a);
    EXPECT_EQ(onlySent(), (Bytes{0x01, 0x18, 0x01, 0x00, 0x09}));
    // Flags 0 cancels the prepared writes; it goes through executeWrite too and can time out. No
    // attribute is known then, so the error names handle 0.
    receive(link, {0x18, 0x00});
    advance(11);
    EXPECT_EQ(onlySent(), (Bytes{0x01, 0x18, 0x00, 0x00, ATT_RESULT_TIMEOUT}));
    EXPECT_EQ(g_timedOut.size(), 1u);
}

// ---- Notifications and indications -------------------------------------------------------

TEST_F(AttServer, UpdatesAreCutToTheMtuAndAnUnconfirmedIndicationDropsTheLink) {
    withCallbacks();
    LE_ATT_DB_LINK* record = LE_ATT_DB_FindLink(link);
    ASSERT_NE(record, nullptr);
    const Bytes value(30, 0x61);
    // The fourth argument picks the kind: true sends a notification (0x1B), false an indication
    // (0x1D).
    ASSERT_EQ(LE_ATT_DB_SendUpdate(record, 3, true, value.data(), uint16_t(value.size())), ZB_OK);
    Bytes expected = {0x1B, 0x03, 0x00};
    // Opcode and handle take 3 bytes, which leaves room for 20 of the 30 value bytes.
    expected.resize(23, 0x61);
    EXPECT_EQ(onlySent(), expected);
    ASSERT_EQ(LE_ATT_DB_SendUpdate(record, 3, false, value.data(), 1), ZB_OK);
    EXPECT_EQ(onlySent(), (Bytes{0x1D, 0x03, 0x00, 0x61}));
    // A link can have one indication outstanding; the next is refused until the confirmation,
    // 0x1E, arrives.
    EXPECT_EQ(LE_ATT_DB_SendUpdate(record, 3, false, value.data(), 1), LE_ATT_SEND_CHAR_VAL_UPDATE_SESS_ERROR);
    receive(link, {0x1E});
    EXPECT_EQ(g_confirmed, (std::vector<LE_ATT_DB_LINK*>{record}));
    // The confirmation above has used up the indication, so a further one has nothing to confirm.
    EXPECT_EQ(LE_ATT_DB_HandleConfirmation(link), BT_ATT_NO_OUTSTANDING_INDICATION);
    ASSERT_EQ(LE_ATT_DB_SendUpdate(record, 3, false, value.data(), 1), ZB_OK);
    takeSent();
    // 29 s and then 31 s bracket the 30 s wait for a confirmation.
    advance(29);
    EXPECT_FALSE(logHas("Timed out waiting for indication response - disconnecting!"));
    advance(2);
    EXPECT_TRUE(logHas("Timed out waiting for indication response - disconnecting!"));
    // A record that belongs to no link gets a different error from the one for a busy link.
    LE_ATT_DB_LINK stranger{};
    EXPECT_EQ(LE_ATT_DB_SendUpdate(&stranger, 3, true, value.data(), 1), LE_ATT_SEND_CHAR_VAL_UPDATE_ERROR);
}

TEST_F(AttServer, RequestsBeforeTheDatabaseExistsAreDropped) {
    // Takes away the database the fixture has set up. The client gets silence rather than an Error
    // Response.
    LE_ATT_DB_Reset();
    EXPECT_EQ(ask(link, {0x0A, 0x01, 0x00}), Bytes{});
    EXPECT_TRUE(logHas("Ignoring request as ATT database is not initialized!"));
}

} // namespace
