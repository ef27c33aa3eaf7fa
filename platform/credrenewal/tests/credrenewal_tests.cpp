// What a renewal answers, from what was set, and that what was set stays
// in the credential store alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/credrenewal/credrenewal.h"
#include "platform/credstore/credstore.h"

namespace tessel::credrenewal {
namespace {

TEST(CredRenewalTest, EachOfferServesOneRenewal) {
    ASSERT_TRUE(offerRenewedPassword("acct-1", "fresh-secret"));
    EXPECT_TRUE(hasRenewal("acct-1"));
    EXPECT_FALSE(hasRenewal("acct-2"));

    auto renewed = renewCredentialsForAccount("acct-1");
    EXPECT_EQ(renewed.result, kRenewalRenewed);
    EXPECT_EQ(renewed.password, "fresh-secret");
    EXPECT_FALSE(hasRenewal("acct-1"));

    auto again = renewCredentialsForAccount("acct-1");
    EXPECT_EQ(again.result, kRenewalFailed);
    EXPECT_FALSE(again.password);

    ASSERT_TRUE(refuseRenewal("acct-1", "account locked by the provider"));
    auto refused = renewCredentialsForAccount("acct-1");
    EXPECT_EQ(refused.result, kRenewalRejected);
    EXPECT_FALSE(refused.password);
    EXPECT_EQ(refused.reason, "account locked by the provider");

    // A later offer replaces an earlier one; clearing drops it.
    ASSERT_TRUE(refuseRenewal("acct-3", ""));
    ASSERT_TRUE(offerRenewedPassword("acct-3", "second"));
    EXPECT_EQ(renewCredentialsForAccount("acct-3").password, "second");
    ASSERT_TRUE(offerRenewedPassword("acct-3", "third"));
    EXPECT_TRUE(clearRenewal("acct-3"));
    EXPECT_FALSE(clearRenewal("acct-3"));
    EXPECT_EQ(renewCredentialsForAccount("acct-3").result, kRenewalFailed);
}

TEST(CredRenewalTest, EmptyNamesAreRefusedAndTheSecretLivesInTheStoreOnly) {
    EXPECT_FALSE(offerRenewedPassword("", "pw"));
    EXPECT_FALSE(offerRenewedPassword("acct", ""));
    EXPECT_EQ(renewCredentialsForAccount("").result, kRenewalFailed);

    ASSERT_TRUE(offerRenewedPassword("acct-secret", "p@ss'; DROP TABLE items;--"));
    auto item = credstore::copyItem({credstore::Store::System, kCredRenewalService, std::string("acct-secret"),
                                     std::nullopt},
                                    true);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->secret, "p@ss'; DROP TABLE items;--");
    EXPECT_EQ(std::filesystem::status(credstore::databasePath()).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);
    EXPECT_EQ(renewCredentialsForAccount("acct-secret").password, "p@ss'; DROP TABLE items;--");
}

// A refusal set without a reason is still a refusal, and says so.
TEST(CredRenewalTest, ARefusalWithoutAReasonIsARefusal) {
    ASSERT_TRUE(refuseRenewal("acct-plain-refusal", ""));
    auto refused = renewCredentialsForAccount("acct-plain-refusal");
    EXPECT_EQ(refused.result, kRenewalRejected);
    EXPECT_EQ(refused.reason, "refused");
    EXPECT_FALSE(refused.password);
}

} // namespace
} // namespace tessel::credrenewal
