#include <gtest/gtest.h>

#include "platform/diagconsent/diagconsent.h"
#include "platform/prefs/prefs.h"

namespace {

using namespace tessel;

TEST(DiagConsent, MissingMeansNoConsentAndASetValueIsReadBack) {
    auto domain = prefs::Domain::open(diagconsent::kDomain);
    ASSERT_TRUE(domain);
    ASSERT_TRUE((*domain)->removeValue(diagconsent::kAutoSubmitKey).ok());
    ASSERT_TRUE((*domain)->synchronize().ok());
    EXPECT_FALSE(diagconsent::isDiagnosticSubmissionAllowed());
    ASSERT_TRUE(diagconsent::setDiagnosticSubmissionAllowed(true));
    EXPECT_TRUE(diagconsent::isDiagnosticSubmissionAllowed());
    ASSERT_TRUE(diagconsent::setDiagnosticSubmissionAllowed(false));
    EXPECT_FALSE(diagconsent::isDiagnosticSubmissionAllowed());
}

} // namespace
