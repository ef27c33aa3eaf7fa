// Every routine of "com.corvex.server.bluetooth", called by a client that
// holds no entitlement, with real handles of its own, and then with another
// process's where the routine checks whose handle or session it is: each
// answer is the one the routine's check gives. The table says which
// routines such a client may call, so a change that opens (or closes) one
// fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "bluetooth/server/core/tests/session_test_util.h"
#include "bluetooth/server/core/tests/system/kelpd_system_support.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace kelp::testing {
namespace {

using tessel::mach::MsgId;

enum class Access {
    Open,         // no check: the body runs for anyone
    Owner,        // the body runs with the caller's own handle or session; another process's gets 7
    Registers,    // open; the handle it returns is recorded as the caller's
    Refused,      // 13 without "com.corvex.bluetooth.system"
    LogFilesOnly, // 3 when it names log files without "com.corvex.KelpClient.logging.hci"; open otherwise
};

// One letter per u64 field of the request, in order: S session, L local
// device, D device, A discovery agent, P pairing agent, M accessory manager,
// - a plain value (a callback address, a context, key bytes).
struct Row {
    MsgId id;
    const char* handles;
    Access access;
};

constexpr Access O = Access::Open;
// What a client without entitlements may call: every routine but the two
// addresses and the HCI log files.
const Row kTable[] = {
    {0xfa300, "", O},         {0xfa301, "S", O},  {0xfa302, "S", Access::Registers},
    {0xfa303, "L-", Access::Owner},                {0xfa304, "L", Access::Owner},
    {0xfa305, "L", O},        {0xfa306, "L", O},  {0xfa307, "L", O},   {0xfa308, "L", O},
    {0xfa309, "L", O},        {0xfa30a, "L", Access::Refused},         {0xfa30b, "L", O},
    {0xfa30c, "L", O},        {0xfa30d, "L", O},  {0xfa30e, "L", O},   {0xfa30f, "L", O},
    {0xfa310, "L", O},        {0xfa311, "L", O},  {0xfa312, "L", O},   {0xfa313, "L", O},
    {0xfa314, "L", O},        {0xfa315, "L", O},  {0xfa316, "L", O},   {0xfa317, "L", O},
    {0xfa318, "L", O},        {0xfa319, "L", O},  {0xfa31a, "L", O},   {0xfa31b, "L", O},
    {0xfa31c, "L", O},        {0xfa31d, "L", O},  {0xfa31e, "L", O},   {0xfa31f, "L-", Access::Owner},
    {0xfa320, "L", Access::Owner},                {0xfa321, "L", O},   {0xfa322, "L-", Access::Owner},
    {0xfa323, "L", Access::Owner},                {0xfa324, "L", O},   {0xfa325, "L", O},
    {0xfa326, "L", O},        {0xfa327, "L", O},  {0xfa328, "L", O},   {0xfa329, "L", Access::LogFilesOnly},
    {0xfa32a, "L", O},        {0xfa32b, "L", O},  {0xfa32c, "LD", O},  {0xfa32d, "", O},
    {0xfa32e, "L", O},        {0xfa32f, "L", O},  {0xfa330, "L", O},   {0xfa331, "S-", Access::Owner},
    {0xfa332, "A", O},        {0xfa333, "A", O},  {0xfa334, "A", O},   {0xfa335, "A", O},
    {0xfa336, "A", O},        {0xfa337, "A", O},  {0xfa338, "A", O},   {0xfa339, "", O},
    {0xfa33a, "", O},         {0xfa33b, "S", O},  {0xfa33c, "S", O},   {0xfa33d, "D", Access::Refused},
    {0xfa33e, "D", O},        {0xfa33f, "D", O},  {0xfa340, "D", O},   {0xfa341, "D", O},
    {0xfa342, "D", O},        {0xfa343, "D", O},  {0xfa344, "D", O},   {0xfa345, "D", O},
    {0xfa346, "D", O},        {0xfa347, "D", O},  {0xfa348, "D", O},   {0xfa349, "D", O},
    {0xfa34a, "D", O},        {0xfa34b, "D", O},  {0xfa34c, "D", O},   {0xfa34d, "S--", Access::Owner},
    {0xfa34e, "S-", O},       {0xfa34f, "D", O},  {0xfa350, "D", O},   {0xfa351, "D", O},
    {0xfa352, "D", O},        {0xfa353, "D", O},  {0xfa354, "D", O},   {0xfa355, "D", O},
    {0xfa356, "D", O},        {0xfa357, "D", O},  {0xfa358, "D", O},   {0xfa359, "D", O},
    {0xfa35a, "D", O},        {0xfa35b, "D", O},  {0xfa35c, "D", O},   {0xfa35d, "D", O},
    {0xfa35e, "D", O},        {0xfa35f, "S-", Access::Owner},          {0xfa360, "P", O},
    {0xfa361, "P", O},        {0xfa362, "P", O},  {0xfa363, "P", O},   {0xfa364, "PD", O},
    {0xfa365, "PD", O},       {0xfa366, "PD", O}, {0xfa367, "P", O},   {0xfa368, "S", Access::Registers},
    {0xfa369, "M-", Access::Owner},               {0xfa36a, "M-", Access::Owner},
    {0xfa36b, "M", O},        {0xfa36c, "MD", O}, {0xfa36d, "MD", O},  {0xfa36e, "MD", O},
    {0xfa36f, "M", O},        {0xfa370, "MD", O}, {0xfa371, "MD", O},  {0xfa372, "M", O},
    {0xfa373, "M--", O},      {0xfa374, "MD", O}, {0xfa375, "MD", O},  {0xfa376, "MD", O},
    {0xfa377, "MD", O},       {0xfa378, "MD", O}, {0xfa379, "MD", O},  {0xfa37a, "M-", Access::Owner},
    {0xfa37b, "M", Access::Owner},                {0xfa37c, "MD", O},  {0xfa37d, "MD", O},
    {0xfa37e, "MD", O},       {0xfa37f, "MD", O}, {0xfa380, "MD", O},  {0xfa381, "MD", O},
    {0xfa382, "MD", O},       {0xfa383, "MD", O}, {0xfa384, "MD", O},  {0xfa385, "MD", O},
    {0xfa386, "MD", O},       {0xfa387, "MD", O}, {0xfa388, "", O},   {0xfa389, "MD", O},
};

// Routines that end what later rows use: called last, in this order. The
// statistics registration of 0xfa31f stays while the statistics reads run
// (they answer 7 to a handle without it); then it is ended, made again with
// 0xfa322 and ended with 0xfa323.
const MsgId kLast[] = {0xfa320, 0xfa322, 0xfa323, 0xfa308, 0xfa332, 0xfa360, 0xfa301};

class EntitlementTableSystemTest : public KelpdSystemTest {
protected:
    // The handle a routine answers at byte 36 for a request of the session alone.
    uint64_t handleFrom(MsgId id, const std::vector<uint8_t>* region = nullptr) {
        SessionRequest r(id);
        if (region) r.ool(region->data(), uint32_t(region->size()));
        r.u64(client_->session());
        if (region) r.u64(0);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        EXPECT_EQ(reply.returnCode(), 0) << std::hex << id;
        return reply.u64(36);
    }
    int32_t call(const Row& row, const std::map<char, uint64_t>& handles, const char* logFiles = "") {
        const session::RoutineInfo* routine = session::findRoutine(row.id);
        EXPECT_NE(routine, nullptr);
        if (!routine) return -1;
        std::vector<std::vector<uint8_t>> keep;
        auto u64At = [&](size_t n) -> uint64_t {
            char kind = n < std::strlen(row.handles) ? row.handles[n] : '-';
            auto it = handles.find(kind);
            return it == handles.end() ? 0 : it->second;
        };
        auto textAt = [&](size_t n) { return std::string(n == 1 ? logFiles : "x"); };
        SessionRequest request = wellFormed(*routine, u64At, keep, textAt);
        SessionReply reply;
        if (client_->call(request, reply) != tessel::mach::kSuccess) return -1;
        return reply.returnCode();
    }

    std::unique_ptr<SessionClient> client_;
};

TEST_F(EntitlementTableSystemTest, AClientWithoutEntitlementsGetsWhatEachRoutinesCheckGives) {
    // The table has every routine of the interface, in id order.
    ASSERT_EQ(std::size(kTable), session::routineTable().size());
    for (size_t i = 0; i < std::size(kTable); ++i) ASSERT_EQ(kTable[i].id, session::routineTable()[i].id);

    client_ = startUntilStackReady();
    ASSERT_TRUE(client_);
    ASSERT_EQ(client_->attach("com.corvex.entitlement.tests"), 0);
    std::vector<uint8_t> discoveryTable(16), pairingTable(40);
    std::map<char, uint64_t> own = {{'S', client_->session()},
                                    {'L', handleFrom(0xfa302)},
                                    {'M', handleFrom(0xfa368)},
                                    {'A', handleFrom(0xfa331, &discoveryTable)},
                                    {'P', handleFrom(0xfa35f, &pairingTable)}};
    {
        uint8_t address[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
        SessionRequest r(0xfa33b);
        r.u64(client_->session()).bytes(address, 6, 8);
        SessionReply reply;
        ASSERT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        ASSERT_EQ(reply.returnCode(), 0);
        own['D'] = reply.u64(36);
    }
    for (auto& [kind, handle] : own) ASSERT_NE(handle, 0u) << kind;

    // Another process's session, local device and accessory manager.
    tessel::testing::HelperProcess other("kelpd_test_client", {"com.corvex.entitlement.other"});
    std::string line = other.readLine();
    std::map<char, uint64_t> theirs = own;
    uint64_t s = 0, l = 0, m = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "attached 0x%" SCNx64 " device 0x%" SCNx64 " manager 0x%" SCNx64, &s, &l, &m),
              3)
        << line;
    theirs['S'] = s;
    theirs['L'] = l;
    theirs['M'] = m;

    std::vector<const Row*> order;
    for (const Row& row : kTable)
        if (row.id != 0xfa300 && std::find(std::begin(kLast), std::end(kLast), row.id) == std::end(kLast))
            order.push_back(&row);
    for (MsgId id : kLast) order.push_back(&kTable[size_t(id - kTable[0].id)]);

    for (const Row* row : order) {
        SCOPED_TRACE(session::findRoutine(row->id)->name);
        const int32_t code = call(*row, own);
        // The Mach interface's own codes are -300 to -309; the key store's
        // statuses (routine 0xfa373 with an all-zero key) are far below.
        EXPECT_TRUE(code >= 0 || code < -1000) << "a well-formed request, answered " << code;
        switch (row->access) {
        case Access::Refused: EXPECT_EQ(code, 13); break;
        case Access::LogFilesOnly:
            EXPECT_NE(code, 3) << "without log files no entitlement is needed";
            EXPECT_EQ(call(*row, own, "/tmp/kelpd-entitlement-tests"), 3);
            break;
        case Access::Owner:
            EXPECT_NE(code, 7);
            EXPECT_EQ(call(*row, theirs), 7) << "another process's handle";
            break;
        case Access::Open:
        case Access::Registers:
            EXPECT_NE(code, 13);
            // 0xfa388 names its accessory by address: 7 says no connection has it.
            if (row->id != 0xfa388) EXPECT_NE(code, 7) << "its handles are its own, of the right kinds";
            break;
        }
    }
    std::string log = kelpdLog();
    EXPECT_NE(log.find("BTDeviceGetAddressString notAllowed with BT_ERROR_INSUFFICIENT_ENTITLEMENTS"),
              std::string::npos);
    EXPECT_NE(log.find("BTLocalDeviceGetAddressString notAllowed because of Insufficient Entitlements"),
              std::string::npos);

    // The daemon goes on serving.
    auto again = SessionClient::connect();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->attach("com.corvex.entitlement.after"), 0);
}

} // namespace
} // namespace kelp::testing
