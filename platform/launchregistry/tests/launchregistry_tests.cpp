/*
 * Exercises the registry, the record of opened URLs and the vendor identifier through the public
 * functions alone, with real files beneath them. Cases on the fixture begin without a registry
 * file and install what they need. The plain cases look after their own state: those on the vendor
 * identifier delete or write its file first, and the one on opened URLs clears the record. Cases
 * that count recorded opens must clear it before they start, as they compare exact sizes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/paths.h"
#include "platform/launchregistry/launchregistry.h"

namespace {

using namespace tessel;

// The registry is one file per root: each case starts without it.
class LaunchRegistry : public ::testing::Test {
protected:
    // A missing file is no error here: remove then returns false without throwing.
    void SetUp() override { std::filesystem::remove(launchregistry::registryPath()); }
};

TEST_F(LaunchRegistry, InstalledApplicationsAndTheirNames) {
    EXPECT_FALSE(launchregistry::isApplicationInstalled("com.example.maps"));
    ASSERT_TRUE(launchregistry::installApplication("com.example.maps", "Maps"));
    // Having no name differs from not being installed: the record must still be found, with an
    // empty localizedName.
    ASSERT_TRUE(launchregistry::installApplication("com.example.nameless", std::nullopt));
    auto maps = launchregistry::applicationRecordForIdentifier("com.example.maps");
    ASSERT_TRUE(maps);
    EXPECT_EQ(maps->bundleIdentifier, "com.example.maps");
    EXPECT_EQ(maps->localizedName, "Maps");
    auto nameless = launchregistry::applicationRecordForIdentifier("com.example.nameless");
    ASSERT_TRUE(nameless);
    EXPECT_FALSE(nameless->localizedName);
    // A second install under the same identifier succeeds and overwrites the name.
    ASSERT_TRUE(launchregistry::installApplication("com.example.maps", "Cartes"));
    EXPECT_EQ(launchregistry::applicationRecordForIdentifier("com.example.maps")->localizedName, "Cartes");
    ASSERT_TRUE(launchregistry::uninstallApplication("com.example.maps"));
    EXPECT_FALSE(launchregistry::isApplicationInstalled("com.example.maps"));
    // The result tells whether there was something to remove, so a repeated uninstall gives false.
    EXPECT_FALSE(launchregistry::uninstallApplication("com.example.maps"));
}

TEST_F(LaunchRegistry, AnUnreadableRegistryHoldsNothing) {
    std::filesystem::create_directories(launchregistry::registryPath().parent_path());
    // The first text does not parse as a property list at all; the second is well formed, but its
    // root is an array where a dictionary is expected.
    for (const char* text : {"not a plist", "<plist><array><string>x</string></array></plist>"}) {
        // The stream is a temporary, closed at the end of this statement, so the text is in the
        // file before the query below reads it.
        std::ofstream(launchregistry::registryPath()) << text;
        EXPECT_FALSE(launchregistry::isApplicationInstalled("x")) << text;
    }
    EXPECT_FALSE(launchregistry::installApplication("", "Empty"));
    ASSERT_TRUE(launchregistry::installApplication("com.example.maps", "Maps")); // replaces the bad file
    EXPECT_TRUE(launchregistry::isApplicationInstalled("com.example.maps"));
}

TEST(LaunchRegistryVendorIdentifier, MadeOnceThenTheSame) {
    // With no file kept, the first call has to make an identifier and the second has to find it.
    std::filesystem::remove(launchregistry::identifierForVendorPath());
    const auto first = launchregistry::deviceIdentifierForVendor();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), 36u);
    EXPECT_EQ(launchregistry::deviceIdentifierForVendor(), first);
    // A damaged file is replaced by a new identifier.
    {
        // The braces close the stream, and so write the text out, before the identifier is asked
        // for again.
        std::ofstream out(launchregistry::identifierForVendorPath(), std::fstream::trunc);
        out << "not a uuid\n";
    }
    const auto replaced = launchregistry::deviceIdentifierForVendor();
    ASSERT_TRUE(replaced.has_value());
    EXPECT_NE(replaced, first);
    EXPECT_EQ(launchregistry::deviceIdentifierForVendor(), replaced);
}

TEST(LaunchRegistryOpenURL, OnlyURLsAreOpenedAndRecorded) {
    launchregistry::clearOpenedURLs();
    struct Case {
        const char* text;
        bool opens;
    };
    // A scheme starts with a letter and may go on with letters, digits, '+', '-' and '.', but not
    // '_'. Something must follow the colon, and a space, a tab or a byte outside ASCII there
    // refuses the text.
    const Case cases[] = {
        {"tap-to-bugdesk://new?Title=WiFi%20Toggle", true},
        {"x:y", true},
        {"", false},
        {"no scheme here", false},
        {":missing", false},
        {"1bad://scheme", false},
        {"tap-to-bugdesk://with space", false},
        {"tap-to-bugdesk:", false},
        {"web+app.v2:x", true},
        {"bad_scheme:x", false},
        {"x:caf\xc3\xa9", false},
        {"x:tab\there", false},
    };
    size_t opened = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(launchregistry::openURL(c.text), c.opens) << c.text;
        if (c.opens) ++opened;
    }
    // Three of the twelve rows open, so three entries are expected; the refused ones leave no
    // trace, and the first row comes first.
    const auto recorded = launchregistry::openedURLs();
    ASSERT_EQ(recorded.size(), opened);
    EXPECT_EQ(recorded[0].url, "tap-to-bugdesk://new?Title=WiFi%20Toggle");
    EXPECT_EQ(recorded[0].bundleIdentifier, "");
}

TEST_F(LaunchRegistry, IdentifiersAndNamesAtTheirLimits) {
    struct Case {
        const char* name;
        std::string id;
        bool installs;
    };
    // The longest identifier accepted has 255 characters. The NUL row passes its length of 16 (11
    // + 1 + 4), since a string built from the bare literal would stop at "com.example" and be
    // installed.
    const Case cases[] = {
        {"255 characters", std::string(255, 'a'), true},
        {"256 characters", std::string(256, 'a'), false},
        {"a NUL inside", std::string("com.example\0maps", 16), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(launchregistry::installApplication(c.id, "Name"), c.installs);
        EXPECT_EQ(launchregistry::isApplicationInstalled(c.id), c.installs);
    }
    // An empty display name is no display name.
    ASSERT_TRUE(launchregistry::installApplication("com.example.blank", ""));
    auto blank = launchregistry::applicationRecordForIdentifier("com.example.blank");
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->localizedName);
}

TEST_F(LaunchRegistry, FilesOpenOnlyWithAnInstalledApplication) {
    launchregistry::clearOpenedURLs();
    ASSERT_TRUE(launchregistry::installApplication("com.example.files", "Files"));
    // Each refusal fails for one reason: an application that is not installed, then a URL of
    // another scheme, then a path without any scheme.
    EXPECT_FALSE(launchregistry::openURLWithApplication("file:///var/mobile/a.tgz", "com.example.absent"));
    EXPECT_FALSE(launchregistry::openURLWithApplication("https://example.com/a.tgz", "com.example.files"));
    EXPECT_FALSE(launchregistry::openURLWithApplication("/var/mobile/a.tgz", "com.example.files"));
    EXPECT_TRUE(launchregistry::openURLWithApplication("file:///var/mobile/a.tgz", "com.example.files"));
    const auto recorded = launchregistry::openedURLs();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].url, "file:///var/mobile/a.tgz");
    EXPECT_EQ(recorded[0].bundleIdentifier, "com.example.files");
}

TEST(LaunchRegistryVendorIdentifier, AKeptIdentifierIsHandedOutInUpperCase) {
    // An output stream does not create directories, and this case may run before anything else has
    // made this one.
    std::filesystem::create_directories(launchregistry::identifierForVendorPath().parent_path());
    std::ofstream(launchregistry::identifierForVendorPath(), std::fstream::trunc)
        << "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\n";
    // Lower-case text counts as a valid identifier: it is kept and converted, not replaced as a
    // damaged file would be.
    EXPECT_EQ(launchregistry::deviceIdentifierForVendor(), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
}

} // namespace
