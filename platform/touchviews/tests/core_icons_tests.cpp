// The icon table: every image name the application and the framework use
// (found in their sources) has an icon, and every icon file exists. A name
// without an icon draws nothing, so a new name must come with its entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <cctype>
#include <fstream>
#include <initializer_list>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/touchviews/tv_icons.h"

namespace tessel::tv {
namespace {

namespace fs = std::filesystem;

// The string literals of a line of C++, escapes kept as written.
std::vector<std::string> literalsOf(const std::string& line) {
    std::vector<std::string> out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '/' && i + 1 < line.size() && line[i + 1] == '/') break;
        if (line[i] == '\'') { // a character literal, such as '"'
            i += i + 1 < line.size() && line[i + 1] == '\\' ? 3 : 2;
            continue;
        }
        if (line[i] != '"') continue;
        std::string text;
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) text += line[i++];
            text += line[i];
        }
        out.push_back(text);
    }
    return out;
}

bool mentionsAny(const std::string& line, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (line.find(w) != std::string::npos) return true;
    return false;
}

// Image names as the sources spell them: string literals on a line that
// makes or names an image (or the two lines after one, a function that
// answers a name), and literals shaped like the code's image names
// wherever they stand. Names of composed images (their parts are drawn)
// and pieces of names put together at run time are left out.
std::map<std::string, std::string> imageNamesInSources() {
    const std::initializer_list<const char*> context = {
        "imageNamed", "systemImageNamed", "IconName", "iconName", "ImageName", "imageName", "IconFileName",
        "IconPrefix", "settingsImage", "bellImage", "arrowImageNamed"};
    const std::regex shaped(
        R"(^(MF[A-Za-z]*(Icon|Indicator|Mbox|Chevron|Arrow|Dot|Ring)|MFSwipeActionIcon[A-Za-z]+|TV(StatusBar|TableNext|TableCheckmark|NavigationBarBackIndicator|ImageName|Preferences|BarButtonSystemItem)[A-Za-z.]*|[A-Za-z-]+\.png)$)");
    const std::set<std::string> pieces = {"-part.png", "swipe-", "Mini", "-small"};
    std::map<std::string, std::string> names; // name -> a file that uses it
    for (const char* area : {"mail/app", "platform/touchviews"}) {
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(TESSEL_SOURCE_DIR) / area)) {
            const std::string path = entry.path().string();
            if (!entry.is_regular_file() || path.find("/tests/") != std::string::npos ||
                path.find("/fuzz/") != std::string::npos || path.find("/bench/") != std::string::npos ||
                entry.path().filename() == "tv_icons.cpp")
                continue;
            const auto ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".h") continue;
            const bool demo = path.find("/shell/demo/") != std::string::npos;
            std::ifstream in(entry.path());
            std::string line;
            int after = 0, composed = 0;
            while (std::getline(in, line)) {
                const bool names_ = mentionsAny(line, context);
                const bool inContext = names_ || after > 0;
                after = names_ ? 2 : std::max(0, after - 1);
                composed = line.find("imageWithParts") != std::string::npos ? 2 : std::max(0, composed - 1);
                if (line.find('"') == std::string::npos || (composed > 0 && !names_)) continue;
                for (const auto& text : literalsOf(line)) {
                    if (text.empty() || pieces.count(text) || !std::isalpha(static_cast<unsigned char>(text[0]))) continue;
                    const bool looksLikeName = std::regex_match(text, shaped);
                    if (!looksLikeName && (!inContext || text.find_first_of(" %/:") != std::string::npos)) continue;
                    // The demo's ".png" names are the pictures it writes.
                    if (demo && text.ends_with(".png")) continue;
                    names.emplace(text, path);
                }
            }
        }
    }
    return names;
}

TEST(TVIconTableTest, EveryImageNameOfTheSourcesHasAnIconFile) {
    auto names = imageNamesInSources();
    // The names made of pieces: the swipe settings' pictures, the mini
    // icons of the triage actions and the small arrows.
    for (const char* side : {"left", "right"})
        for (const char* part : {"left", "right"})
            names.emplace(std::string("swipe-") + side + "-" + part + "-part.png", "mail/app/list/mf_swipe_settings.cpp");
    std::vector<std::string> derived;
    for (const auto& [name, file] : names) {
        if (name.rfind("MFSwipeActionIcon", 0) == 0) derived.push_back(name + "Mini");
        if (name.find("Arrow") != std::string::npos) derived.push_back(name + "-small");
    }
    for (const auto& name : derived) names.emplace(name, "(a name put together from it)");
    EXPECT_GT(names.size(), 80u) << "the scan of the sources finds the names";
    for (const auto& [name, file] : names) {
        const std::string icon = TVIconFileForImageName(name);
        EXPECT_FALSE(icon.empty()) << "no icon for \"" << name << "\" (" << file << ")";
        if (!icon.empty()) EXPECT_TRUE(fs::is_regular_file(icon)) << icon << " for " << name;
    }
}

TEST(TVIconTableTest, EveryEntryIsAnIconOfTheTheme) {
    std::set<std::string> seen;
    for (const auto& [name, file] : TVIconTable()) {
        EXPECT_TRUE(seen.insert(name).second) << name << " twice";
        EXPECT_TRUE(fs::is_regular_file(fs::path(kTVIconDirectory) / file)) << file;
        EXPECT_NE(file.find("-symbolic.svg"), std::string::npos) << file << ": a symbolic icon takes the view's tint";
    }
    // Spelling that the names use for the same image.
    EXPECT_EQ(TVIconFileForImageName("trashmbox.png"), TVIconFileForImageName("TrashMbox"));
    EXPECT_EQ(TVIconFileForImageName("MFSwipeActionIconTrashMini"), TVIconFileForImageName("MFSwipeActionIconTrash"));
    EXPECT_EQ(TVIconFileForImageName("MFUpArrow-small"), TVIconFileForImageName("MFUpArrow"));
    EXPECT_EQ(TVIconFileForImageName("envelope-of-nobody"), "");
}

} // namespace
} // namespace tessel::tv
