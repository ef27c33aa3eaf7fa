/*
 * Entitles programs by rewriting the security policy under the test root, and shares one
 * application process among a suite's tests through a static pointer.
 */
#include "mail/extensions/common/tests/extension_test_support.h"

#include "platform/base/paths.h"
#include "platform/postdesk/postdesk.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"

namespace tessel::quillon::testing {

namespace fs = std::filesystem;

void entitleToMailServices(const std::vector<fs::path>& programs) {
    const fs::path security = paths::resolve("System/Library/Security");
    fs::create_directories(security);
    auto entitled = prim::dict({{"Entitlements", prim::dict({{postdesk::PDMailServicesEntitlement, true}})}});
    auto policy = prim::Dictionary::make();
    // canonical resolves a link such as /proc/self/exe to the real program path, and throws when
    // the program does not exist.
    for (const auto& program : programs) policy->set(fs::canonical(program).string(), entitled);
    EXPECT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
    security::reloadPolicy();
}

void WithRunningQuillon::SetUpTestSuite() {
    quillon_ = new RunningQuillon;
    if (!quillon_->ready()) ADD_FAILURE() << quillon_->why();
}

void WithRunningQuillon::TearDownTestSuite() {
    // An application that never came up is only deleted, as it has no exit status to check.
    if (quillon_ && quillon_->ready()) EXPECT_EQ(quillon_->stop(), 0);
    delete quillon_;
    quillon_ = nullptr;
}

} // namespace tessel::quillon::testing
