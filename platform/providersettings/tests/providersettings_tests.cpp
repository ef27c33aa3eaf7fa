// Look-ups by address, the records' checks, and a damaged database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/providersettings/providersettings.h"

namespace tessel::providersettings {
namespace {

// Removing the database's whole directory before and after a test lets it start with no database,
// even if an earlier run was cut short. The two records differ in all four fields, so a look-up
// that swapped incoming and outgoing would fail the comparisons.
class ProviderSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all(databasePath().parent_path()); }
    void TearDown() override { std::filesystem::remove_all(databasePath().parent_path()); }
    const ServerRecord imap{"imap.example.net", 993, true, "IMAP"};
    const ServerRecord smtp{"smtp.example.net", 587, false, "SMTP"};
};

TEST_F(ProviderSettingsTest, AnAddressFindsItsDomainsProviderIgnoringCase) {
    ServerRecord in, out;
    // A database that does not exist counts as one without the domain, not as a damaged one.
    EXPECT_EQ(copyAccountsForEmailAddress("dana@example.net", &in, &out), kLookupNotFound) << "no database yet";
    ASSERT_TRUE(setProviderForDomain("Example.NET", imap, smtp));
    EXPECT_EQ(copyAccountsForEmailAddress("Dana@EXAMPLE.net", &in, &out), kLookupFound);
    EXPECT_EQ(in, imap);
    EXPECT_EQ(out, smtp);
    // Masking with others_all leaves the bits for users outside the owner and group, and none of
    // them may be set.
    EXPECT_EQ(std::filesystem::status(databasePath()).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);

    // Replacing one provider leaves the others.
    ASSERT_TRUE(setProviderForDomain("other.org", smtp, smtp));
    ServerRecord moved = imap;
    // Port 143 in place of 993 marks the new record. It is written under "example.net" although
    // the first was stored as "Example.NET", so it has to replace that one rather than stand
    // beside it.
    moved.portNumber = 143;
    ASSERT_TRUE(setProviderForDomain("example.net", moved, smtp));
    EXPECT_EQ(copyAccountsForEmailAddress("dana@example.net", &in, &out), kLookupFound);
    EXPECT_EQ(in.portNumber, 143);
    EXPECT_EQ(copyAccountsForEmailAddress("x@other.org", &in, &out), kLookupFound);

    EXPECT_TRUE(removeProviderForDomain("example.net"));
    // The second removal finds nothing to remove and says so with false. Had the replacement above
    // left two spellings behind, the look-up that follows could still find one.
    EXPECT_FALSE(removeProviderForDomain("example.net"));
    EXPECT_EQ(copyAccountsForEmailAddress("dana@example.net", &in, &out), kLookupNotFound);
}

TEST_F(ProviderSettingsTest, BadAddressesDomainsAndRecordsAreRefused) {
    // Null outputs are allowed, as the answer alone matters here. A malformed address gives
    // kLookupNotFound, the same as an unknown domain, and not kLookupFailed.
    for (const char* address : {"", "no-at-sign", "dana@", "dana@exa mple.net", "dana@../../etc"})
        EXPECT_EQ(copyAccountsForEmailAddress(address, nullptr, nullptr), kLookupNotFound) << address;
    EXPECT_FALSE(setProviderForDomain("", imap, smtp));
    EXPECT_FALSE(setProviderForDomain("../x", imap, smtp));
    // 300 characters are well past the 253 that a later test shows to be the longest name taken.
    EXPECT_FALSE(setProviderForDomain(std::string(300, 'a'), imap, smtp));
    // One bad server is enough to refuse the pair: here the incoming host is empty, and on the
    // next line the outgoing port is 0.
    EXPECT_FALSE(setProviderForDomain("example.net", ServerRecord{"", 993, true, "IMAP"}, smtp));
    EXPECT_FALSE(setProviderForDomain("example.net", imap, ServerRecord{"smtp.example.net", 0, true, "SMTP"}));
}

TEST_F(ProviderSettingsTest, ADamagedDatabaseAnswersFailedAndIsReplacedByTheNextWrite) {
    std::filesystem::create_directories(databasePath().parent_path());
    // The text stops inside nested dictionaries, so it cannot be parsed. The stream is a temporary
    // that closes at the end of the statement, which puts the bytes in the file before the look-up
    // reads it.
    std::ofstream(databasePath()) << "<plist><dict><key>example.net</key><dict><key>Incoming</key>";
    ServerRecord in;
    EXPECT_EQ(copyAccountsForEmailAddress("dana@example.net", &in, nullptr), kLookupFailed);
    EXPECT_TRUE(in.hostname.empty()) << "nothing half-read";
    ASSERT_TRUE(setProviderForDomain("example.net", imap, smtp));
    EXPECT_EQ(copyAccountsForEmailAddress("dana@example.net", &in, nullptr), kLookupFound);
    EXPECT_EQ(in, imap) << "the one record asked for is filled";

    // A record missing a field is no record.
    std::ofstream(databasePath(), std::ofstream::trunc)
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>example.net</key><dict>"
           "<key>Incoming</key><dict><key>Hostname</key><string>h</string></dict>"
           "<key>Outgoing</key><dict><key>Hostname</key><string>h</string></dict></dict></dict></plist>";
    // This property list is well formed and has the domain, but both servers lack Port, SSL and
    // Type. The answer is kLookupFailed, so a broken record is not mistaken for an absent one.
    EXPECT_EQ(copyAccountsForEmailAddress("dana@example.net", &in, nullptr), kLookupFailed);
}

// A database's one provider with the incoming server's fields as given.
std::string databaseWithIncoming(const std::string& fields) {
    // The outgoing server is complete, so the result of a case depends on the incoming fields
    // alone.
    const std::string outgoing = "<key>Hostname</key><string>smtp.example.net</string><key>Port</key><integer>587</integer>"
                                 "<key>SSL</key><false/><key>Type</key><string>SMTP</string>";
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>example.net</key><dict><key>Incoming</key><dict>" +
           fields + "</dict><key>Outgoing</key><dict>" + outgoing + "</dict></dict></dict></plist>";
}

// The rows start from one whole record and change or drop one thing at a time. The port's limits
// are tried from both sides: 1 and 65535 are found, 0 and 65536 fail.
TEST_F(ProviderSettingsTest, AStoredServerNeedsAHostAPortInRangeAndEveryField) {
    const std::string host = "<key>Hostname</key><string>imap.example.net</string>";
    const std::string ssl = "<key>SSL</key><true/>";
    const std::string type = "<key>Type</key><string>IMAP</string>";
    // The caller passes the whole value element, not just its digits, so that a row can store a
    // real where an integer belongs.
    auto port = [](const std::string& value) { return "<key>Port</key>" + value; };
    struct Case {
        const char* name;
        std::string fields;
        int status;
    } cases[] = {
        {"whole", host + port("<integer>993</integer>") + ssl + type, kLookupFound},
        {"the highest port", host + port("<integer>65535</integer>") + ssl + type, kLookupFound},
        {"the lowest port", host + port("<integer>1</integer>") + ssl + type, kLookupFound},
        {"a port past the highest", host + port("<integer>65536</integer>") + ssl + type, kLookupFailed},
        {"port 0", host + port("<integer>0</integer>") + ssl + type, kLookupFailed},
        {"a port of a fraction", host + port("<real>993.5</real>") + ssl + type, kLookupFailed},
        {"an empty host", "<key>Hostname</key><string></string>" + port("<integer>993</integer>") + ssl + type,
         kLookupFailed},
        {"no SSL flag", host + port("<integer>993</integer>") + type, kLookupFailed},
        {"no type", host + port("<integer>993</integer>") + ssl, kLookupFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerRecord in, out;
        // The database's text is handed over directly, so these rows need no file on disk.
        EXPECT_EQ(copyAccountsForEmailAddressInDatabase(databaseWithIncoming(c.fields), "dana@example.net", &in, &out),
                  c.status);
    }
}

TEST_F(ProviderSettingsTest, TheDomainIsWhatFollowsTheLastAtSignUpToItsLengthLimit) {
    ASSERT_TRUE(setProviderForDomain("my-mail.example.net", imap, smtp)) << "a hyphen belongs in a name";
    ServerRecord in;
    // Splitting at the first at sign would give the domain name"@my-mail.example.net, which has no
    // record. Splitting at the last gives the stored one.
    EXPECT_EQ(copyAccountsForEmailAddress("\"odd@name\"@my-mail.example.net", &in, nullptr), kLookupFound);
    // The domain here is elsewhere.org, so the recorded name in the middle of the address must not
    // match.
    EXPECT_EQ(copyAccountsForEmailAddress("dana@my-mail.example.net@elsewhere.org", &in, nullptr), kLookupNotFound);

    // 249 letters and the four characters of ".net" make the longest name that is accepted, and it
    // must work for the look-up as well as for the write.
    const std::string longest = std::string(249, 'a') + ".net"; // 253
    EXPECT_TRUE(setProviderForDomain(longest, imap, smtp));
    EXPECT_EQ(copyAccountsForEmailAddress("dana@" + longest, &in, nullptr), kLookupFound);
    EXPECT_FALSE(setProviderForDomain("a" + longest, imap, smtp)) << "254 characters";
    EXPECT_FALSE(setProviderForDomain("under_score.net", imap, smtp));
}

// Writers take turns: none loses another's provider.
TEST_F(ProviderSettingsTest, WritersAtOnceLoseNoProvider) {
    std::vector<std::thread> writers;
    for (int k = 0; k < 8; ++k)
        writers.emplace_back([this, k] {
            // Eight threads write five domains apiece, and k * 5 + n gives each write its own
            // name, from d0.net (k 0, n 0) to d39.net (k 7, n 4). If two writers read the same old
            // database, the later one would wipe out the other's entry.
            for (int n = 0; n < 5; ++n) EXPECT_TRUE(setProviderForDomain("d" + std::to_string(k * 5 + n) + ".net", imap, smtp));
        });
    // Joining comes before the check because the writes must all be done, and because destroying a
    // thread that is still joinable ends the process.
    for (auto& t : writers) t.join();
    for (int k = 0; k < 40; ++k)
        EXPECT_EQ(copyAccountsForEmailAddress("x@d" + std::to_string(k) + ".net", nullptr, nullptr), kLookupFound) << k;
}

} // namespace
} // namespace tessel::providersettings
