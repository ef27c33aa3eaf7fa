// Bulk data on an enhanced retransmission channel between two stacks over
// the simulated air: many back-to-back writes (each started by the last
// one's completion) fill the transmit window again and again, so the
// sender keeps waiting for acknowledgements, and every byte must reach the
// peer's owner.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"

namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;

constexpr const char* kLocalAddress = "00:1B:DC:00:00:3A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:3B";
constexpr const char* kPsm = "0x1013";

std::vector<std::string> words(const std::string& line) { return l2cap_test::splitWords(line); }

class ErtmBulk : public l2cap_test::TwoStackTest {
protected:
    void SetUp() override { startStacks(kLocalAddress, kPeerAddress); }

    // Opens an enhanced retransmission channel to the peer; the local and
    // the peer's CID.
    void openErtm(std::string* localCid, std::string* peerCid) {
        ASSERT_EQ(replyStatus(peer_->command(std::string("accept ") + kPsm + " ertm")), ZB_OK);
        const std::string opened = local_.command(std::string("open ") + kPeerAddress + " " + kPsm + " ertm");
        ASSERT_EQ(replyStatus(opened), ZB_OK) << opened;
        *localCid = replyValues(opened).at(1);
        const std::string connected = local_.events().take("connected " + *localCid + " ", 15s);
        ASSERT_EQ(words(connected).size(), 5u) << "no connect completion";
        ASSERT_EQ(words(connected).back(), "0") << connected;
        const std::string indication = peer_->events().take(std::string("connect-ind ") + kPsm + " ");
        ASSERT_FALSE(indication.empty());
        *peerCid = words(indication).at(2);
        const std::string accepted = peer_->events().take("connected " + *peerCid + " ");
        ASSERT_EQ(words(accepted).size(), 5u);
        ASSERT_EQ(words(accepted).back(), "0") << accepted;
    }
};

struct BulkCase {
    size_t count;
    size_t size;
};

class ErtmBulkSizes : public ErtmBulk, public ::testing::WithParamInterface<BulkCase> {};

TEST_P(ErtmBulkSizes, EveryByteOfBackToBackWritesArrives) {
    const BulkCase c = GetParam();
    std::string localCid;
    std::string peerCid;
    ASSERT_NO_FATAL_FAILURE(openErtm(&localCid, &peerCid));
    const size_t total = c.count * c.size;
    ASSERT_EQ(replyStatus(peer_->command("quiet-data " + std::to_string(total))), ZB_OK);

    const std::string bulk =
        local_.command("bulk " + localCid + " " + std::to_string(c.count) + " " + std::to_string(c.size));
    ASSERT_EQ(replyStatus(bulk), ZB_OK) << bulk;
    EXPECT_EQ(local_.events().take("bulk-done " + localCid + " ", 20s), "bulk-done " + localCid + " 0");
    EXPECT_EQ(peer_->events().take("rx-done ", 20s), "rx-done " + std::to_string(total)) << "all data arrives";

    // The channel is still usable afterwards, both ways.
    ASSERT_EQ(replyStatus(peer_->command("quiet-data 0")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command("send " + localCid + " 0102")), ZB_OK);
    EXPECT_EQ(peer_->events().take("data " + peerCid + " ", 10s), "data " + peerCid + " 0102");
    ASSERT_EQ(replyStatus(peer_->command("send " + peerCid + " 0304")), ZB_OK);
    EXPECT_EQ(local_.events().take("data " + localCid + " ", 10s), "data " + localCid + " 0304");
    EXPECT_TRUE(local_.events().take("disconnected ", 10ms).empty());
    EXPECT_TRUE(peer_->events().take("disconnected ", 10ms).empty());
}

// Within one round of the 64 sequence numbers and past their wrap, and
// SDUs near the MTU.
INSTANTIATE_TEST_SUITE_P(Writes, ErtmBulkSizes,
                         ::testing::Values(BulkCase{32, 600}, BulkCase{64, 600}, BulkCase{80, 100},
                                           BulkCase{40, 990}),
                         [](const ::testing::TestParamInfo<BulkCase>& info) {
                             return std::to_string(info.param.count) + "x" + std::to_string(info.param.size);
                         });

} // namespace
