#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "platform/primlib/plist.h"
#include "platform/privacygate/privacygate.h"
#include "platform/security/security.h"
#include "platform/testing/testing.h"

namespace tessel::privacygate {
namespace {

namespace fs = std::filesystem;

void writePolicy(const std::string& bundle) {
    fs::path security = testing::testRoot() / "System/Library/Security";
    fs::create_directories(security);
    auto policy = prim::Dictionary::make();
    policy->set(fs::canonical("/proc/self/exe").string(),
                prim::dict({{"SigningIdentifier", bundle}, {"BundleIdentifier", bundle}}));
    ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
    security::reloadPolicy();
}

void writeConsent(const std::string& bundle, bool granted) {
    fs::create_directories(consentFilePath().parent_path());
    auto consent = prim::dict({{bundle, prim::dict({{kServiceBluetoothPeripheral, granted}})}});
    ASSERT_TRUE(prim::writePlistFile(consentFilePath(), *consent, prim::PlistFormat::XML).ok());
}

TEST(PrivacyGateTest, ConsentPerBundleFromARootOwnedFile) {
    // The consent file stays in the root from an earlier case: none, as a
    // fresh root has.
    std::error_code ec;
    fs::remove(consentFilePath(), ec);
    writePolicy("com.test.peripheral");
    auto token = auditTokenForPid(::getpid());
    ASSERT_TRUE(token);
    EXPECT_FALSE(checkConsent(kServiceBluetoothPeripheral, *token)) << "no file, no consent";
    writeConsent("com.test.peripheral", true);
    EXPECT_EQ(checkConsent(kServiceBluetoothPeripheral, *token), ::geteuid() == 0);
    EXPECT_FALSE(checkConsent("kTCCServiceOther", *token));
    writeConsent("com.test.peripheral", false);
    EXPECT_FALSE(checkConsent(kServiceBluetoothPeripheral, *token));
    writeConsent("com.test.other", true);
    EXPECT_FALSE(checkConsent(kServiceBluetoothPeripheral, *token));
    if (::geteuid() == 0) {
        writeConsent("com.test.peripheral", true);
        ASSERT_EQ(::chown(consentFilePath().c_str(), 1000, 1000), 0);
        EXPECT_FALSE(checkConsent(kServiceBluetoothPeripheral, *token)) << "a file the user owns does not count";
        // A link in the file's place to a root-owned file that grants it.
        writeConsent("com.test.peripheral", true);
        const fs::path granting = consentFilePath().parent_path() / "granting.plist";
        fs::rename(consentFilePath(), granting);
        fs::create_symlink(granting, consentFilePath());
        EXPECT_FALSE(checkConsent(kServiceBluetoothPeripheral, *token)) << "a link to a root-owned file counted";
        fs::remove(consentFilePath());
        fs::rename(granting, consentFilePath());
        EXPECT_TRUE(checkConsent(kServiceBluetoothPeripheral, *token));
    }
}

// The application is whatever the policy records for the process: the
// consent of another application, or of a process with no bundle, is none.
TEST(PrivacyGateTest, TheConsentIsThatOfTheBundleThePolicyNames) {
    if (::geteuid() != 0) GTEST_SKIP() << "the consent file counts only when root owns it";
    auto token = auditTokenForPid(::getpid());
    ASSERT_TRUE(token);
    writeConsent("com.test.second", true);
    writePolicy("com.test.first");
    EXPECT_FALSE(checkConsent(kServiceBluetoothPeripheral, *token));
    writePolicy("com.test.second");
    EXPECT_TRUE(checkConsent(kServiceBluetoothPeripheral, *token));

    // No bundle recorded: an entry under an empty name is nobody's.
    writeConsent("", true);
    writePolicy("");
    EXPECT_FALSE(checkConsent(kServiceBluetoothPeripheral, *token));
}

} // namespace
} // namespace tessel::privacygate
