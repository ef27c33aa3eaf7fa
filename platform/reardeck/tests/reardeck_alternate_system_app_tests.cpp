#include "platform/reardeck/reardeck_alternate_system_app.h"

#include <gtest/gtest.h>

using namespace tessel;

namespace {

TEST(AlternateSystemApplication, ActivationIsRecordedInProcessAndOnFile) {
    reardeck::resetAlternateSystemApplication();
    EXPECT_FALSE(reardeck::activatedAlternateSystemApplication());
    EXPECT_FALSE(reardeck::copyRecordedAlternateSystemApplication());
    auto app = reardeck::AlternateSystemApplication::create("com.corvex.Gantry");
    ASSERT_TRUE(app);
    // Creating it asks for nothing yet.
    EXPECT_FALSE(reardeck::activatedAlternateSystemApplication());
    app->activate();
    EXPECT_EQ(reardeck::activatedAlternateSystemApplication(), "com.corvex.Gantry");
    EXPECT_EQ(reardeck::copyRecordedAlternateSystemApplication(), "com.corvex.Gantry");
    reardeck::resetAlternateSystemApplication();
    EXPECT_FALSE(reardeck::activatedAlternateSystemApplication());
    EXPECT_FALSE(reardeck::copyRecordedAlternateSystemApplication());
}

TEST(AlternateSystemApplication, InvalidIdentifierIsRefused) {
    EXPECT_FALSE(reardeck::AlternateSystemApplication::create(""));
    EXPECT_FALSE(reardeck::AlternateSystemApplication::create(std::string(256, 'a')));
}

} // namespace
