// Quillprobe as the diagnostic collection host runs it: the mail logs it
// offers and collects, its consent text, and the files it makes from the
// mail application's debug gatherer, with a real Quillon over the fixture
// mail and with no application at all.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "mail/extensions/common/tests/running_quillon.h"
#include "mail/extensions/quillprobe/mf_diagnostic_extension.h"
#include "platform/base/paths.h"
#include "platform/lockvault/lockvault.h"
#include "platform/mailengine/mf_file_protection.h"
#include "platform/postdesk/postdesk.h"
#include "platform/primlib/plist.h"
#include "platform/probeplugins/probe_host.h"
#include "platform/security/security.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path quillprobe() { return paths::program("Quillprobe"); }

void entitle() {
    const fs::path security = paths::resolve("System/Library/Security");
    fs::create_directories(security);
    auto policy = prim::Dictionary::make();
    policy->set(fs::canonical(quillprobe()).string(),
                prim::dict({{"Entitlements", prim::dict({{probe::kProbeExtensionEntitlement, true},
                                                         {postdesk::PDMailServicesEntitlement, true}})}}));
    ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
    security::reloadPolicy();
}

void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x\n";
}

std::vector<std::string> namesOf(const std::vector<probe::ProbeAttachmentItem>& items) {
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.displayName());
    return names;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

class QuillprobeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(entitle());
        fs::remove_all(MFDiagnosticExtension::messageLogURL());
        fs::remove_all(MFDiagnosticExtension::quillonLogURL());
        // Crash reports and the application's own logs, as they lie.
        for (const char* name : {"mail.log", "Mail-2019.ips", "x.EML.1", "mail-latest.log", "notes.txt"})
            touch(MFDiagnosticExtension::messageLogURL() / name);
        for (const char* name : {"quillon.log", "quillon-latest.log"}) touch(MFDiagnosticExtension::quillonLogURL() / name);
    }
};

TEST_F(QuillprobeTest, TheListOffersLogsButNotTheLatestOnesAndAsksConsent) {
    auto listed = probe::hostAttachmentList(quillprobe());
    ASSERT_TRUE(listed) << listed.error()->description();
    // The crash reports first, then the application's logs; "-latest" files
    // and other kinds are not offered.
    EXPECT_EQ(namesOf(*listed), (std::vector<std::string>{"Mail-2019.ips", "mail.log", "x.EML.1", "quillon.log"}));
    for (const auto& item : *listed) EXPECT_FALSE(item.deleteOnAttach()) << item.displayName();

    auto consent = probe::hostLoggingConsent(quillprobe());
    ASSERT_TRUE(consent) << consent.error()->description();
    EXPECT_EQ(*consent, kMFDiagnosticLoggingConsent);
}

TEST_F(QuillprobeTest, WithoutTheApplicationOnlyTheLatestCrashLogsAreCollected) {
    const auto started = std::chrono::steady_clock::now();
    auto items = probe::hostAttachmentsForParameters(quillprobe(), prim::dict({{"reason", "test"}}));
    ASSERT_TRUE(items) << items.error()->description();
    // The connection's failure ends the wait at once; the Quillon folder's
    // latest log is not collected.
    EXPECT_EQ(namesOf(*items), (std::vector<std::string>{"mail-latest.log"}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST_F(QuillprobeTest, WithQuillonRunningItsDiagnosticsAreWrittenAndCollected) {
    testing::RunningQuillon quillon;
    ASSERT_TRUE(quillon.ready()) << quillon.why();

    auto items = probe::hostAttachmentsForParameters(quillprobe(), prim::dict({{"reason", "test"}}));
    EXPECT_EQ(quillon.stop(), 0);
    ASSERT_TRUE(items) << items.error()->description();

    // No message is shown, so there is no message source: the diagnostics
    // file, made for the report and removed once attached, then the latest logs.
    ASSERT_EQ(items->size(), 2u);
    const auto& diagnostics = (*items)[0];
    EXPECT_TRUE(startsWith(diagnostics.displayName(), "MF-Diagnostics_")) << diagnostics.displayName();
    EXPECT_EQ(diagnostics.path().extension(), ".log");
    EXPECT_EQ(diagnostics.path().parent_path(), MFDiagnosticExtension::messageLogURL());
    EXPECT_TRUE(diagnostics.deleteOnAttach());
    std::ifstream in(diagnostics.path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("==== Hopwire Endpoint Service ===="), std::string::npos) << text;
    EXPECT_EQ(fs::status(diagnostics.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mail::mf_protectionClassOfFileAtPath(diagnostics.path(), nullptr),
              std::optional<int>(mail::kMFDataProtectionClassCompleteUntilFirstUserAuthentication));
    EXPECT_EQ((*items)[1].displayName(), "mail-latest.log");
    EXPECT_FALSE((*items)[1].deleteOnAttach());
    for (const auto& entry : fs::directory_iterator(MFDiagnosticExtension::quillonLogURL()))
        EXPECT_NE(entry.path().extension(), ".eml") << entry.path();
}

TEST(QuillprobeWriteTest, AWrittenFileIsWholeAndProtectedUntilFirstUnlock) {
    const fs::path file = MFDiagnosticExtension::messageLogURL() / "deeper" / "written.log";
    fs::remove_all(file.parent_path());
    const std::vector<uint8_t> bytes = {'d', 'i', 'a', 'g', 's'};
    ASSERT_TRUE(MFDiagnosticExtension::_writeData(bytes, file));
    EXPECT_EQ(::tessel::testing::readFile(file), "diags");
    EXPECT_EQ(mail::mf_protectionClassOfFileAtPath(file, nullptr),
              std::optional<int>(mail::kMFDataProtectionClassCompleteUntilFirstUserAuthentication));
    // Nothing of the writing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(QuillprobeTimestampTest, GeneratedNamesCarryLocalTimeAndZone) {
    auto url = mf_URLByAppendingTimestampedPathComponent("/logs", "MF-Diagnostics", "log");
    const std::string name = url.filename().string();
    // MF-Diagnostics_yyyy_MM_dd_HH_mm_ss±hhmm.log
    ASSERT_EQ(name.size(), std::string("MF-Diagnostics_2027_01_01_02_00_00+0000.log").size()) << name;
    EXPECT_TRUE(startsWith(name, "MF-Diagnostics_2")) << name;
    EXPECT_TRUE(name[34] == '+' || name[34] == '-') << name;
    EXPECT_EQ(url.parent_path(), "/logs");
}

} // namespace
} // namespace tessel::quillon
