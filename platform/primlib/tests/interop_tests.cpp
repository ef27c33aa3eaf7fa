// Files exchanged with plistutil (libplist-utils): what another tool
// writes we read, and what we write it reads.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

extern char** environ;

using namespace tessel;
using namespace tessel::prim;
namespace fs = std::filesystem;

namespace {

std::string plistutil() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
        std::string p = std::string(dir) + "/plistutil";
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

// Runs plistutil to convert `in` to `out` in `format` ("bin" or "xml").
bool convert(const fs::path& in, const fs::path& out, const char* format) {
    std::string tool = plistutil();
    std::vector<std::string> args = {tool, "-i", in.string(), "-o", out.string(), "-f", format};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (::posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void writeText(const fs::path& p, const std::string& s) { std::ofstream(p, std::fstream::binary) << s; }

class PrimPlistutil : public ::testing::Test {
protected:
    void SetUp() override {
        if (plistutil().empty()) GTEST_SKIP() << "plistutil is not installed";
        dir_ = paths::resolve("interop");
        ASSERT_TRUE(paths::ensureDirectory(dir_));
    }
    fs::path dir_;
};

// 2024-02-29T12:34:56Z is Unix 1709210096.
constexpr double kLeapDay = 1709210096.0 - Date::kReferenceToUnix;

} // namespace

TEST_F(PrimPlistutil, ReadsWhatPlistutilWrites) {
    const std::string source = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>SSID</key>
	<string>Caf&#233; &lt;5G&gt; 漢字 🎉</string>
	<key>Channel</key>
	<integer>-36</integer>
	<key>Counter</key>
	<integer>18446744073709551615</integer>
	<key>Rate</key>
	<real>5.5</real>
	<key>LastJoined</key>
	<date>2024-02-29T12:34:56Z</date>
	<key>Epoch</key>
	<date>2001-01-01T00:00:00Z</date>
	<key>BSSID</key>
	<data>ABEiM0RV</data>
	<key>Enabled</key>
	<true/>
	<key>Hidden</key>
	<false/>
	<key>Rates</key>
	<array>
		<integer>1</integer>
		<real>2.5</real>
		<array><string>deep</string></array>
	</array>
	<key>Empty</key>
	<dict/>
</dict>
</plist>
)";
    auto expected = dict({{"SSID", "Caf\xc3\xa9 <5G> \xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x8e\x89"},
                          {"Channel", -36},
                          {"Counter", UINT64_MAX},
                          {"Rate", 5.5},
                          {"LastJoined", date(kLeapDay)},
                          {"Epoch", date(0)},
                          {"BSSID", bytes(std::string_view("\x00\x11\x22\x33\x44\x55", 6))},
                          {"Enabled", true},
                          {"Hidden", false},
                          {"Rates", array({1, 2.5, array({"deep"})})},
                          {"Empty", dict()}});
    fs::path xml = dir_ / "source.plist", bin = dir_ / "converted.plist";
    writeText(xml, source);
    ASSERT_TRUE(convert(xml, bin, "bin"));
    ASSERT_EQ(tessel::testing::readFile(bin).substr(0, 8), "bplist00");

    for (const auto& file : {xml, bin}) {
        SCOPED_TRACE(file.string());
        auto v = readPlistFile(file);
        ASSERT_TRUE(v) << v.error()->description();
        auto d = cast<Dictionary>(*v);
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->isEqual(*expected)) << d->description();
        EXPECT_EQ(d->get<Number>("Counter")->kind(), Number::Kind::UInt);
        EXPECT_EQ(d->get<Number>("Rate")->kind(), Number::Kind::Double);
        EXPECT_EQ(d->getDate("LastJoined")->secondsSinceReferenceDate(), kLeapDay);
        EXPECT_EQ(d->keys().front()->description(), "SSID"); // order kept
    }
}

TEST_F(PrimPlistutil, PlistutilReadsWhatWeWrite) {
    auto value = dict({{"when", date(kLeapDay)},
                       {"id", UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")},
                       {"members", set({"a", "b"})},
                       {"nothing", nullptr},
                       {"big", UINT64_MAX},
                       {"list", array({1, -2, 3.25, "four"})}});
    for (auto format : {PlistFormat::Binary, PlistFormat::XML}) {
        bool binary = format == PlistFormat::Binary;
        SCOPED_TRACE(binary ? "binary" : "XML");
        fs::path ours = dir_ / (binary ? "ours.bin.plist" : "ours.xml.plist");
        fs::path theirs = dir_ / (binary ? "theirs.xml.plist" : "theirs.bin.plist");
        ASSERT_TRUE(writePlistFile(ours, *value, format));
        ASSERT_TRUE(convert(ours, theirs, binary ? "xml" : "bin"));
        if (binary) {
            // The date means the same instant to plistutil.
            std::string xml = tessel::testing::readFile(theirs);
            EXPECT_NE(xml.find("<date>2024-02-29T12:34:56Z</date>"), std::string::npos) << xml;
            EXPECT_NE(xml.find("<integer>18446744073709551615</integer>"), std::string::npos);
        }
        auto back = readPlistFile(theirs);
        ASSERT_TRUE(back) << back.error()->description();
        EXPECT_TRUE((*back)->isEqual(*value)) << (*back)->description();
    }
}
