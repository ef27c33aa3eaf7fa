// The country code manager's power settings: "XZ" without the list, any
// other code from the hardware model's country list, upper-cased.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bluetooth/server/apps/apps.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace kelp {
namespace {

namespace prim = tessel::prim;

struct Settings {
    uint8_t country = 0, leFlag = 0, hdrFlag = 0;
    bool operator==(const Settings&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Settings& s) {
    return out << "CC " << int(s.country) << " LEFlag " << int(s.leFlag) << " HDRFlag " << int(s.hdrFlag);
}

// Preset as the radio power policy presets them (0, 1, 1), so a lookup that
// writes nothing shows.
Settings settingsOf(const std::string& code) {
    Settings s{0, 1, 1};
    CountryCodeManager::instance()->getCountrySettings(code, &s.country, &s.leFlag, &s.hdrFlag);
    return s;
}

class CountryCodeManagerTest : public ::testing::Test {
protected:
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove(CountryCodeManager::countryListPath(), ec);
    }
    static void writeList() {
        auto list = prim::Dictionary::make();
        auto us = prim::Dictionary::make();
        us->set("CC", prim::Number::fromInt(5));
        us->set("LEFlag", prim::Boolean::get(true));
        us->set("HDRFlag", prim::Boolean::get(false)); // its presence is what counts
        list->set("US", us);
        auto fr = prim::Dictionary::make();
        fr->set("CC", prim::Number::fromInt(9));
        fr->set("LEFlag", prim::Boolean::get(false));
        list->set("FR", fr);
        list->set("JP", prim::Dictionary::make()); // every field absent
        const std::filesystem::path path = CountryCodeManager::countryListPath();
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(prim::writePlistFile(path, *list, prim::PlistFormat::Binary));
    }
};

TEST_F(CountryCodeManagerTest, CodesAreLookedUpUpperCasedInTheModelsList) {
    writeList();
    const struct {
        const char* code;
        Settings expected;
    } cases[] = {
        {"us", {5, 1, 1}},  // the telephony layer's lower-case code
        {"US", {5, 1, 1}},
        {"fr", {9, 0, 0}},  // no HDRFlag entry
        {"jp", {0, 0, 0}},  // an entry without fields
        {"de", {0, 0, 0}},  // no entry
        {"", {0, 0, 0}},
        {"XZ", {0, 1, 1}},  // the code of no country, whatever the list says
    };
    for (const auto& c : cases) EXPECT_EQ(settingsOf(c.code), c.expected) << "code \"" << c.code << "\"";
}

TEST_F(CountryCodeManagerTest, WithoutAListOnlyXzHasItsFlags) {
    EXPECT_EQ(settingsOf("XZ"), (Settings{0, 1, 1}));
    EXPECT_EQ(settingsOf("us"), (Settings{0, 0, 0}));
}

TEST_F(CountryCodeManagerTest, AListThatDoesNotReadGivesNoSettings) {
    const std::filesystem::path path = CountryCodeManager::countryListPath();
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ofstream::binary);
        out << "not a property list";
    }
    EXPECT_EQ(settingsOf("us"), (Settings{0, 0, 0}));
}

} // namespace
} // namespace kelp
