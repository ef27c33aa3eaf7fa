#include "platform/reardeck/reardeck_alternate_system_app.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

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

TEST(AlternateSystemApplication, TheLatestActivationWinsAndIsAnnounced) {
    reardeck::resetAlternateSystemApplication();
    int token = 0;
    ASSERT_EQ(notify::registerCheck(reardeck::kAlternateSystemApplicationNotification, &token), notify::kOK);
    bool changed = false;
    ASSERT_EQ(notify::check(token, &changed), notify::kOK); // the first check reports a change
    ASSERT_EQ(notify::check(token, &changed), notify::kOK);
    EXPECT_FALSE(changed);
    for (const char* id : {"com.corvex.First", "com.corvex.Second"}) {
        reardeck::AlternateSystemApplication::create(id)->activate();
        EXPECT_EQ(reardeck::activatedAlternateSystemApplication(), id);
        EXPECT_EQ(reardeck::copyRecordedAlternateSystemApplication(), id);
        ASSERT_EQ(notify::check(token, &changed), notify::kOK);
        EXPECT_TRUE(changed) << id << " was not announced";
    }
    notify::cancel(token);
    // The file says who asked.
    auto read = prim::readPlistFile(reardeck::alternateSystemApplicationPath());
    ASSERT_TRUE(read);
    auto record = prim::cast<prim::Dictionary>(*read);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getInt("ProcessIdentifier"), int64_t(::getpid()));
    reardeck::resetAlternateSystemApplication();
}

TEST(AlternateSystemApplication, ARecordThatNamesNoValidApplicationIsNothing) {
    reardeck::resetAlternateSystemApplication();
    const auto path = reardeck::alternateSystemApplicationPath();
    std::filesystem::create_directories(path.parent_path());
    const prim::Ref<prim::Value> records[] = {
        prim::array({"com.corvex.Gantry"}),
        prim::dict({{"ProcessIdentifier", int64_t(1)}}),
        prim::dict({{"BundleIdentifier", ""}}),
        prim::dict({{"BundleIdentifier", std::string(256, 'a')}}),
        prim::dict({{"BundleIdentifier", int64_t(7)}}),
    };
    for (size_t i = 0; i < std::size(records); ++i) {
        ASSERT_TRUE(prim::writePlistFile(path, *records[i], prim::PlistFormat::XML));
        EXPECT_FALSE(reardeck::copyRecordedAlternateSystemApplication()) << "record " << i;
    }
    std::ofstream(path, std::ofstream::trunc) << "not a property list";
    EXPECT_FALSE(reardeck::copyRecordedAlternateSystemApplication());
    ASSERT_TRUE(prim::writePlistFile(path, *prim::dict({{"BundleIdentifier", "com.corvex.Other"}}), prim::PlistFormat::XML));
    EXPECT_EQ(reardeck::copyRecordedAlternateSystemApplication(), "com.corvex.Other");
    reardeck::resetAlternateSystemApplication();
}

} // namespace
