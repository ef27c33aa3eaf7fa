// Look-ups by address, the records' checks, and a damaged database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/providersettings/providersettings.h"

namespace tessel::providersettings {
namespace {

class ProviderSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all(databasePath().parent_path()); }
    void TearDown() override { std::filesystem::remove_all(databasePath().parent_path()); }
    const ServerRecord imap{"imap.example.net", 993, true, "IMAP"};
    const ServerRecord smtp{"smtp.example.net", 587, false, "SMTP"};
};

TEST_F(ProviderSettingsTest, AnAddressFindsItsDomainsProviderIgnoringCase) {
    ServerRecord in, out;
    EXPECT_EQ(copyAccountsForEmailAddress("dana@example.net", &in, &out), kLookupNotFound) << "no database yet";
    ASSERT_TRUE(setProviderForDomain("Example.NET", imap, smtp));
    EXPECT_EQ(copyAccountsForEmailAddress("Dana@EXAMPLE.net", &in, &out), kLookupFound);
    EXPECT_EQ(in, imap);
    EXPECT_EQ(out, smtp);
    EXPECT_EQ(std::filesystem::status(databasePath()).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);

    // Replacing one provider leaves the others.
    ASSERT_TRUE(setProviderForDomain("other.org", smtp, smtp));
    ServerRecord moved = imap;
    moved.portNumber = 143;
    ASSERT_TRUE(setProviderForDomain("example.net", moved, smtp));
    EXPECT_EQ(copyAccountsForEmailAddress("dana@example.net", &in, &out), kLookupFound);
    EXPECT_EQ(in.portNumber, 143);
    EXPECT_EQ(copyAccountsForEmailAddress("x@other.org", &in, &out), kLookupFound);

    EXPECT_TRUE(removeProviderForDomain("example.net"));
    EXPECT_FALSE(removeProviderForDomain("example.net"));
    EXPECT_EQ(copyAccountsForEmailAddress("dana@example.net", &in, &out), kLookupNotFound);
}

TEST_F(ProviderSettingsTest, BadAddressesDomainsAndRecordsAreRefused) {
    for (const char* address : {"", "no-at-sign", "dana@", "dana@exa mple.net", "dana@../../etc"})
        EXPECT_EQ(copyAccountsForEmailAddress(address, nullptr, nullptr), kLookupNotFound) << address;
    EXPECT_FALSE(setProviderForDomain("", imap, smtp));
    EXPECT_FALSE(setProviderForDomain("../x", imap, smtp));
    EXPECT_FALSE(setProviderForDomain(std::string(300, 'a'), imap, smtp));
    EXPECT_FALSE(setProviderForDomain("example.net", ServerRecord{"", 993, true, "IMAP"}, smtp));
    EXPECT_FALSE(setProviderForDomain("example.net", imap, ServerRecord{"smtp.example.net", 0, true, "SMTP"}));
}

TEST_F(ProviderSettingsTest, ADamagedDatabaseAnswersFailedAndIsReplacedByTheNextWrite) {
    std::filesystem::create_directories(databasePath().parent_path());
    std::ofstream(databasePath()) << "<plist><dict><key>example.net</key><dict><key>Incoming</key>";
    ServerRecord in;
    EXPECT_EQ(copyAccountsForEmailAddress("dana@example.net", &in, nullptr), kLookupFailed);
    EXPECT_TRUE(in.hostname.empty()) << "nothing half-read";
    ASSERT_TRUE(setProviderForDomain("example.net", imap, smtp));
    EXPECT_EQ(copyAccountsForEmailAddress("dana@example.net", &in, nullptr), kLookupFound);

    // A record missing a field is no record.
    std::ofstream(databasePath(), std::ofstream::trunc)
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>example.net</key><dict>"
           "<key>Incoming</key><dict><key>Hostname</key><string>h</string></dict>"
           "<key>Outgoing</key><dict><key>Hostname</key><string>h</string></dict></dict></dict></plist>";
    EXPECT_EQ(copyAccountsForEmailAddress("dana@example.net", &in, nullptr), kLookupFailed);
}

} // namespace
} // namespace tessel::providersettings
