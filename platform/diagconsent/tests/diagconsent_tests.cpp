#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/diagconsent/diagconsent.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace tessel::diagconsent {
namespace {

namespace fs = std::filesystem;

TEST(DiagConsentTest, TheChoiceCountsOnlyFromAWellFormedRootOwnedFile) {
    fs::remove(consentPath());
    EXPECT_FALSE(DiagnosticLogSubmissionEnabled()) << "no file: no consent";

    ASSERT_TRUE(setDiagnosticLogSubmissionEnabled(true));
    EXPECT_EQ(DiagnosticLogSubmissionEnabled(), ::geteuid() == 0) << "only root's file counts";
    ASSERT_TRUE(setDiagnosticLogSubmissionEnabled(false));
    EXPECT_FALSE(DiagnosticLogSubmissionEnabled());

    struct Case {
        const char* name;
        prim::Ref<prim::Value> content;
    };
    const Case cases[] = {
        {"not a dictionary", prim::array({true})},
        {"no key", prim::dict({{"Other", true}})},
        {"not a boolean", prim::dict({{"DiagnosticLogSubmissionEnabled", "yes"}})},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(prim::writePlistFile(consentPath(), *c.content, prim::PlistFormat::XML).ok());
        EXPECT_FALSE(DiagnosticLogSubmissionEnabled()) << c.name;
    }
    std::ofstream(consentPath(), std::fstream::trunc) << "not a property list";
    EXPECT_FALSE(DiagnosticLogSubmissionEnabled()) << "garbage";
}

TEST(DiagConsentTest, AChoiceThatCannotBeWrittenIsAFailure) {
    const auto dir = consentPath().parent_path();
    fs::remove_all(dir);
    fs::create_directories(dir.parent_path());
    std::ofstream(dir) << "a file where the directory goes";
    EXPECT_FALSE(setDiagnosticLogSubmissionEnabled(true));
    fs::remove(dir);

    fs::create_directories(consentPath()); // a directory where the file goes
    EXPECT_FALSE(setDiagnosticLogSubmissionEnabled(true));
    EXPECT_FALSE(DiagnosticLogSubmissionEnabled());
    fs::remove_all(consentPath());
    EXPECT_TRUE(setDiagnosticLogSubmissionEnabled(false));
}

TEST(DiagConsentTest, AFileOfAnotherOwnerGivesNoConsent) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
    ASSERT_TRUE(setDiagnosticLogSubmissionEnabled(true));
    ASSERT_TRUE(DiagnosticLogSubmissionEnabled());
    ASSERT_EQ(::chown(consentPath().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(DiagnosticLogSubmissionEnabled());
    fs::remove(consentPath());
}

} // namespace
} // namespace tessel::diagconsent
