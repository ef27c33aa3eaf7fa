// skeinboot against the simulated legacy driver: the driver's services are
// published from this process, skeinboot runs as the program it is, and
// the driver tells what each completed mapping carried.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/netstate/preferences.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/legacy_driver.h"

namespace fs = std::filesystem;
namespace prim = tessel::prim;
namespace dp = tessel::deviceports;
using tessel::testing::HelperProcess;
using tessel::wifidriver::LegacyDriver;
using tessel::wifidriver::LegacyLoad;
using tessel::wifidriver::legacyFixture;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

constexpr const char* kFirmwareDir = "/usr/share/firmware/wifi/";
// The s suffix keeps the NULs inside the literal. The text has 53 bytes: 48 characters in four
// entries, a NUL after each and one more at the end. The NVRAM capacity cases below use this size
// and one less.
const std::string kBoardANVRAM = "boardtype=0x1234\0sromrev=11\0ccode=US\0xtalfreq=37400\0\0"s;
const std::string kBoardBNVRAM = "boardtype=0x0777\0boardrev=0x1101\0aa2g=3\0\0"s;

std::vector<uint8_t> bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ifstream::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
std::vector<uint8_t> fixtureFile(const std::string& relative) { return bytesOf(legacyFixture("firmware/" + relative)); }
std::string text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// The service's FirmwareLoaded as this process's registry sees it.
std::optional<bool> firmwareLoaded(const std::string& service) {
    // An empty result means that no boolean property was found, which keeps a service that is
    // absent apart from a driver that reports false.
    auto entry = dp::matchingService(dp::Matching::byName(service));
    auto value = prim::cast<prim::Boolean>(entry.property("FirmwareLoaded"));
    if (!value) return std::nullopt;
    return value->value();
}

// Each case runs the real program, in most of them against a driver that the fixture holds.
// Entitlements, preferences and the files the loader reads must be on disk before the run. The
// driver lives in this process and outlasts the program, so its record of loads can be checked
// after the exit.
class SkeinbootSystemTest : public ::testing::Test {
protected:
    // Written anew for each case, because one case withdraws the entitlement and the file would
    // keep that state for the next.
    void SetUp() override { writeEntitlements(true); }

    void writeEntitlements(bool entitled) {
        auto granted = prim::Dictionary::make();
        if (entitled) granted->set("com.corvex.wlan.userclient", true);
        // The policy is keyed by the program's resolved path, with links followed; canonical
        // throws when the program does not exist. Without the entitlement the program still has an
        // entry, with nothing granted in it.
        auto policy = prim::dict({{fs::canonical(tessel::paths::program("skeinboot")).string(),
                                   prim::dict({{"Entitlements", granted}})}});
        const fs::path file = tessel::paths::resolve("System/Library/Security/entitlements.plist");
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(prim::writePlistFile(file, *policy, prim::PlistFormat::XML).ok());
    }

    // Starts the driver on a fixture, changed first by `edit` when given.
    LegacyDriver& startDriver(const std::string& fixture,
                              const std::function<void(prim::Dictionary& services0, prim::Array& services)>& edit = {}) {
        auto description = LegacyDriver::readFixture(legacyFixture(fixture));
        EXPECT_TRUE(description);
        // The description is changed before the driver is built from it, so the driver sees the
        // edited values from the start. `edit` has finished when this function returns, which lets
        // callers capture their locals by reference.
        if (edit) {
            auto services = description->getArray("Services");
            edit(*services->get<prim::Dictionary>(0), *services);
        }
        // A new driver is built before the assignment destroys an old one. Cases that start a
        // second driver therefore reset `driver_` first, so that the two do not exist together.
        // The reference returned is valid as long as this object is.
        driver_ = std::make_unique<LegacyDriver>(description, legacyFixture(fixture).parent_path());
        std::string error;
        EXPECT_TRUE(driver_->start(&error)) << error;
        return *driver_;
    }

    HelperProcess::Run skeinboot(std::vector<std::string> args) {
        return HelperProcess::run("skeinboot", std::move(args), 90s);
    }

    // LoggingEnabled in the Wi-Fi preference file: the log file is written,
    // from empty (an earlier case of the same process wrote it too).
    void enableLogFile() {
        // Removing an absent file is no error here. The log has to be gone before the run, because
        // the loader appends to it and the cases count its lines or wait for one.
        fs::remove(tessel::paths::resolve("var/logs/skeinboot.log"));
        const fs::path prefs = tessel::netstate::preferencesDirectory() / "com.corvex.wifi.plist";
        fs::create_directories(prefs.parent_path());
        ASSERT_TRUE(prim::writePlistFile(prefs, *prim::dict({{"LoggingEnabled", 1}}), prim::PlistFormat::XML).ok());
    }
    std::string logText() const { return tessel::testing::readFile(tessel::paths::resolve("var/logs/skeinboot.log")); }

    static size_t count(const std::string& haystack, const std::string& needle) {
        size_t n = 0;
        for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
        return n;
    }

    std::unique_ptr<LegacyDriver> driver_;
};

// Checks one load of board A made without any file option. The zero fields of the record say that
// no manufacturing firmware and no table was named on the command line, so cases with -F, -R or -T
// need checks of their own.
void expectBoardA(const LegacyLoad& load) {
    EXPECT_EQ(load.firmware, fixtureFile("boardA/fw.bin"));
    EXPECT_EQ(text(load.nvram), kBoardANVRAM);
    EXPECT_EQ(load.regulatory, fixtureFile("boardA/regulatory_C-1_2_R-5.clmb")) << "the one table of C 2 and R 5";
    EXPECT_EQ(load.txCap, fixtureFile("boardA/txcap.bin"));
    EXPECT_EQ(load.request.firmwareSize, 3000u);
    EXPECT_EQ(load.request.nvramLength, kBoardANVRAM.size());
    EXPECT_EQ(load.request.firmwareIndex, 1) << "the first entry's firmware is missing";
    EXPECT_EQ(load.request.nvramIndex, 0);
    EXPECT_EQ(load.request.regulatoryIndex, 0);
    EXPECT_EQ(load.request.regulatorySize, 200u);
    EXPECT_EQ(load.request.txCapSize, 96u);
    EXPECT_EQ(load.record.manufacturing, 0u);
    EXPECT_EQ(load.record.regulatoryGiven, 0);
    EXPECT_EQ(load.record.txCapGiven, 0);
}

TEST_F(SkeinbootSystemTest, OneServiceGetsItsFilesThenCountsAsLoaded) {
    enableLogFile();
    auto& driver = startDriver("one_service.plist");
    auto first = skeinboot({});
    ASSERT_EQ(first.status, 0) << first.output << logText();
    EXPECT_NE(first.output.find("skeinboot sandbox_init: Success"), std::string::npos) << first.output;
    auto loads = driver.loads();
    ASSERT_EQ(loads.size(), 1u) << logText();
    expectBoardA(loads[0]);
    EXPECT_EQ(firmwareLoaded("CorvexBCMWLANCore"), true) << "the driver reports the load";
    const std::string log = logText();
    for (const char* line : {"skeinboot logging enabled, re-directing skeinboot logs..", "Loading FW!",
                             "full path firmwareName is /usr/share/firmware/wifi/boardA/fw.bin",
                             "full path NVRAM is /usr/share/firmware/wifi/boardA/nvram.txt",
                             "full path Regulatory is /usr/share/firmware/wifi/boardA/regulatory_C-1_2_R-5.clmb",
                             "WiFiUserClientCompleteMapping return 0", "skeinbootThread exiting with 0", "Shutting down"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

    // The driver now holds firmware: nothing more unless forced.
    auto again = skeinboot({});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(logText().find("Already loaded, bailing"), std::string::npos);
    // The message also appears in a run that then bails out, so its count is one of attempts: two
    // here, with a single load.
    EXPECT_EQ(count(logText(), "Loading FW!"), 2u) << "the second run appends to the log file";
    EXPECT_EQ(logText().find("\n\n"), std::string::npos) << "one line per message: its own line ends are dropped";
    EXPECT_EQ(driver.loads().size(), 1u);
    auto forced = skeinboot({"-r"});
    EXPECT_EQ(forced.status, 0) << forced.output;
    ASSERT_EQ(driver.loads().size(), 2u);
    expectBoardA(driver.loads()[1]);
}

TEST_F(SkeinbootSystemTest, PrintOnlyResolvesEveryKindAndLoadsNothing) {
    auto& driver = startDriver("one_service.plist");
    // The managed preference also starts the driver trace capture.
    const fs::path managed = tessel::paths::resolve("Library/Managed Preferences/mobile/com.corvex.skeinboot.plist");
    fs::create_directories(managed.parent_path());
    ASSERT_TRUE(prim::writePlistFile(managed, *prim::dict({{"LoggingEnabled", "1"}}), prim::PlistFormat::XML).ok());
    auto run = skeinboot({"-f"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(tessel::testing::readFile(tessel::paths::resolve("var/log/drivertraced.log")).find("start logging pid="),
              std::string::npos);
    const std::string dir = kFirmwareDir;
    // The lines show the outcome of the searches, not the driver's request as it stands: the
    // firmware is from the second entry, and the regulatory name is the one that matches C 2 and R
    // 5.
    for (const std::string& line :
         {"Resolved to Firmware file path: \"" + dir + "boardA/fw.bin\"\n",
          "Resolved to NVRAM file path: \"" + dir + "boardA/nvram.txt\"\n",
          "Resolved to Regulatory file path: \"" + dir + "boardA/regulatory_C-1_2_R-5.clmb\"\n",
          "Resolved to TxCap file path: \"" + dir + "boardA/txcap.bin\"\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << run.output;
    EXPECT_TRUE(driver.loads().empty());
}

TEST_F(SkeinbootSystemTest, AManufacturingFirmwareSkipsTheTablesUnlessNamed) {
    auto& driver = startDriver("one_service.plist", [](prim::Dictionary& s, prim::Array&) {
        s.set("FirmwareLoaded", true); // -F loads again all the same
    });
    // The upper-case copy shows that the letters are recognised in the path in any case; the
    // content is still that of fw_mfg.bin, which the load must carry.
    const std::string mfg = std::string(kFirmwareDir) + "boardA/FW_MFG.bin";
    // The root outlives the case (a repeated run finds the copy already there).
    fs::copy_file(tessel::paths::resolve("usr/share/firmware/wifi/boardA/fw_mfg.bin"), tessel::paths::resolve(mfg.substr(1)),
                  fs::copy_options::overwrite_existing);
    auto run = skeinboot({"-F", mfg});
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(driver.loads().size(), 1u);
    auto load = driver.loads()[0];
    EXPECT_EQ(load.firmware, fixtureFile("boardA/fw_mfg.bin"));
    EXPECT_EQ(load.record.manufacturing, 1u);
    EXPECT_EQ(load.request.firmwareIndex, 0) << "from the command line";
    // A table that is not sent has index -1 and size 0; index 0 would mean the first entry or a
    // named file.
    EXPECT_EQ(load.request.regulatoryIndex, -1);
    EXPECT_EQ(load.request.regulatorySize, 0u);
    EXPECT_EQ(load.request.txCapSize, 0u);
    EXPECT_TRUE(load.regulatory.empty());
    EXPECT_TRUE(load.txCap.empty());

    run = skeinboot({"-F", mfg, "-R", std::string(kFirmwareDir) + "boardA/table_33.bin"});
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(driver.loads().size(), 2u);
    load = driver.loads()[1];
    EXPECT_EQ(load.record.regulatoryGiven, 1);
    EXPECT_EQ(load.regulatory, fixtureFile("boardA/table_33.bin"));
    EXPECT_TRUE(load.txCap.empty()) << "no TxCap without -T for a manufacturing firmware";
}

TEST_F(SkeinbootSystemTest, TablesOutsideTheirSizesFailTheLoad) {
    auto& driver = startDriver("one_service.plist");
    // A table may have 33 to 16383 bytes; 32 and 16384 are the nearest sizes refused, for both
    // options. One driver serves all rows, so `expected` accumulates and ends at 3. After the
    // first load the driver holds firmware, and the later runs load again because a file is named.
    const struct {
        const char* option;
        const char* file;
        bool loads;
    } cases[] = {
        {"-R", "table_32.bin", false}, {"-R", "table_33.bin", true},  {"-R", "table_16383.bin", true},
        {"-R", "table_16384.bin", false}, {"-T", "table_32.bin", false}, {"-T", "table_16384.bin", false},
        {"-T", "table_16383.bin", true},
    };
    size_t expected = 0;
    for (const auto& c : cases) {
        auto run = skeinboot({c.option, std::string(kFirmwareDir) + "boardA/" + c.file});
        EXPECT_EQ(run.status, c.loads ? 0 : 1) << c.option << " " << c.file << "\n" << run.output;
        if (c.loads) ++expected;
        ASSERT_EQ(driver.loads().size(), expected) << c.option << " " << c.file;
        if (c.loads) {
            const LegacyLoad load = driver.loads().back();
            const std::vector<uint8_t> table = std::string(c.option) == "-R" ? load.regulatory : load.txCap;
            EXPECT_EQ(table, fixtureFile(std::string("boardA/") + c.file));
            EXPECT_EQ(std::string(c.option) == "-R" ? load.record.regulatoryGiven : load.record.txCapGiven, 1);
        }
    }
}

TEST_F(SkeinbootSystemTest, ABadNVRAMFileIsNotLoaded) {
    auto& driver = startDriver("one_service.plist");
    const fs::path dir = tessel::paths::resolve("usr/share/firmware/wifi/bad");
    fs::create_directories(dir);
    // Each file fails for its own reason: a byte above 0x7F, 2 bytes where at least 3 are needed,
    // and no entry left after the comments. missing.txt is not created, so it fails on opening.
    std::ofstream(dir / "high.txt") << "boardtype=0x1234\nname=caf\xe9\n";
    std::ofstream(dir / "short.txt") << "a\n";
    std::ofstream(dir / "comments.txt") << "# only\n# comments\n";
    for (const char* file : {"high.txt", "short.txt", "comments.txt", "missing.txt"}) {
        auto run = skeinboot({"-N", std::string(kFirmwareDir) + "bad/" + file});
        EXPECT_EQ(run.status, 1) << file << "\n" << run.output;
    }
    EXPECT_NE(skeinboot({"-N", std::string(kFirmwareDir) + "bad/missing.txt"}).output.find("Error: Could not Open file"),
              std::string::npos);
    EXPECT_TRUE(driver.loads().empty());
}

TEST_F(SkeinbootSystemTest, AFileLargerThanItsBufferFailsTheLoad) {
    enableLogFile();
    auto& driver = startDriver("one_service.plist", [](prim::Dictionary& s, prim::Array&) {
        // One byte less than the 3000 of boardA/fw.bin. The number also appears in the message
        // checked below, so the two have to change together.
        s.set("Capacities", prim::dict({{"Firmware", 2999}}));
    });
    auto run = skeinboot({});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(driver.loads().empty());
    EXPECT_NE(logText().find("is bigger then supplied buffer 2999"), std::string::npos) << logText();
}

TEST_F(SkeinbootSystemTest, AnNVRAMTextLargerThanItsBufferFailsTheLoad) {
    auto& driver = startDriver("one_service.plist", [](prim::Dictionary& s, prim::Array&) {
        // 52 bytes for a text of 53. The size that counts is that of the normalised text with both
        // closing NULs, so the last NUL alone makes it too long.
        s.set("Capacities", prim::dict({{"NVRAM", int64_t(kBoardANVRAM.size() - 1)}}));
    });
    EXPECT_EQ(skeinboot({}).status, 1);
    EXPECT_TRUE(driver.loads().empty());
}

TEST_F(SkeinbootSystemTest, TwoServicesAreBothLoadedBeforeTheExit) {
    enableLogFile();
    auto& driver = startDriver("two_services.plist");
    auto run = skeinboot({});
    ASSERT_EQ(run.status, 0) << run.output << logText();
    auto loads = driver.loads();
    ASSERT_EQ(loads.size(), 2u) << "the slower second load is not cut off\n" << logText();
    EXPECT_EQ(loads[0].service, "wlan0-core");
    expectBoardA(loads[0]);
    EXPECT_EQ(loads[1].service, "wlan1-core");
    EXPECT_EQ(loads[1].firmware, fixtureFile("boardB/fw.bin"));
    EXPECT_EQ(text(loads[1].nvram), kBoardBNVRAM);
    EXPECT_EQ(loads[1].regulatory, fixtureFile("boardB/regulatory.clmb")) << "found through RequestedFiles";
    EXPECT_EQ(loads[1].txCap, fixtureFile("boardB/txcap.bin"));
    // The current driver's service is published beside the two that are loaded. Two messages show
    // that it is passed over, and its FirmwareLoaded must be false rather than absent, which shows
    // that it was there to be found.
    EXPECT_EQ(count(logText(), "Loading FW!"), 2u) << "the current driver's service is not the loader's";
    EXPECT_EQ(firmwareLoaded("wlan-modern-core"), false);
}

TEST_F(SkeinbootSystemTest, ASecondLoadThatFailsFailsTheRun) {
    auto& driver = startDriver("two_services.plist", [](prim::Dictionary&, prim::Array& services) {
        // The small capacity fails the second service alone. The first load stands and is not
        // undone, and one failure is enough to give the whole run status 1.
        services.get<prim::Dictionary>(1)->set("Capacities", prim::dict({{"Firmware", 100}}));
    });
    auto run = skeinboot({});
    EXPECT_EQ(run.status, 1) << run.output;
    ASSERT_EQ(driver.loads().size(), 1u);
    EXPECT_EQ(driver.loads()[0].service, "wlan0-core");
}

TEST_F(SkeinbootSystemTest, AThirdServiceFindsNoSlot) {
    enableLogFile();
    auto& driver = startDriver("three_services.plist");
    auto run = skeinboot({});
    // Two interfaces are the most that this run handles. The third is logged and ignored, and
    // being ignored is not a failure, so the status stays 0.
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(driver.loads().size(), 2u);
    EXPECT_EQ(count(logText(), "No free interface slot, ignoring service.."), 1u) << logText();
}

TEST_F(SkeinbootSystemTest, OverridesGivenAsDataWin) {
    const std::string fw = std::string(kFirmwareDir) + "boardA/fw_mfg.bin";
    auto& driver = startDriver("one_service.plist", [&](prim::Dictionary& s, prim::Array&) {
        // The firmware path is given as bytes and wins over the requested list. The NVRAM path is
        // given as text and is ignored, so the board's own file is loaded; had it been used, board
        // A's text could not have arrived.
        s.set("RequestedFilesOverride", prim::dict({{"wifi-fw-path", prim::bytes(fw)},
                                                    {"wifi-nvram-path", "/not/data.txt"}}));
    });
    auto run = skeinboot({});
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(driver.loads().size(), 1u);
    const LegacyLoad load = driver.loads()[0];
    EXPECT_EQ(load.firmware, fixtureFile("boardA/fw_mfg.bin"));
    EXPECT_EQ(load.request.firmwareIndex, 0);
    EXPECT_EQ(load.record.manufacturing, 0u) << "only -F marks a manufacturing firmware";
    EXPECT_EQ(text(load.nvram), kBoardANVRAM) << "a text override is ignored";
}

TEST_F(SkeinbootSystemTest, AnAlreadyLoadedDriverIsLoadedAgainForAnOption) {
    auto& driver = startDriver("one_service.plist", [](prim::Dictionary& s, prim::Array&) { s.set("FirmwareLoaded", true); });
    // The first run has no option, finds FirmwareLoaded true and ends with 0 without loading. The
    // second differs by -N alone, which shows that naming a file is enough to load again, without
    // -r.
    EXPECT_EQ(skeinboot({}).status, 0);
    EXPECT_TRUE(driver.loads().empty());
    EXPECT_EQ(skeinboot({"-N", std::string(kFirmwareDir) + "boardB/nvram.txt"}).status, 0);
    ASSERT_EQ(driver.loads().size(), 1u);
    EXPECT_EQ(text(driver.loads()[0].nvram), kBoardBNVRAM);
    EXPECT_EQ(driver.loads()[0].request.nvramIndex, 0);
}

TEST_F(SkeinbootSystemTest, ARefusedCompletionFailsTheRun) {
    // An empty firmware file: the driver refuses a mapping with no firmware.
    auto& driver = startDriver("one_service.plist");
    const fs::path empty = tessel::paths::resolve("usr/share/firmware/wifi/boardA/empty.bin");
    std::ofstream(empty).flush();
    auto run = skeinboot({"-F", std::string(kFirmwareDir) + "boardA/empty.bin"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(driver.loads().empty());
    // The refusal comes from the driver, so the loader itself let the zero length through and went
    // on to complete the mapping. Comparing the whole list also shows that it tried just once.
    EXPECT_EQ(driver.refusals(), std::vector<std::string>{"firmware length outside its buffer"});
    EXPECT_EQ(firmwareLoaded("CorvexBCMWLANCore"), false);
}

TEST_F(SkeinbootSystemTest, OverridePathsAreTextOfTheirBytesToTheFirstNULAndAtMost255Characters) {
    // The override's bytes are the platform's 8-bit Western text: 0xE9 is
    // an e with an acute accent, whose file name is written in UTF-8.
    const fs::path accented = tessel::paths::resolve("usr/share/firmware/wifi/boardA/fw_caf\xc3\xa9.bin");
    fs::create_directories(accented.parent_path());
    fs::copy_file(legacyFixture("firmware/boardA/fw_mfg.bin"), accented,
                  fs::copy_options::overwrite_existing);
    std::string longName = std::string(kFirmwareDir) + "boardA/" + std::string(100, 'd') + "/";
    // The path has 256 characters, one too many, and a directory splits it so that no component
    // passes the usual limit of 255. The file is really created below, so the failure comes from
    // the length and not from a missing file.
    longName += std::string(256 - longName.size(), 'f');
    fs::create_directories(tessel::paths::resolve(longName.substr(1)).parent_path());
    fs::copy_file(accented, tessel::paths::resolve(longName.substr(1)), fs::copy_options::overwrite_existing);
    // The second row has more than 255 bytes, but its text ends at the NUL after fw_mfg.bin and is
    // short enough. The third has no NUL, so all its 256 characters count.
    const struct {
        std::string data;
        bool loads;
    } cases[] = {
        {std::string(kFirmwareDir) + "boardA/fw_caf\xe9.bin", true},
        {std::string(kFirmwareDir) + "boardA/fw_mfg.bin" + "\0"s + std::string(300, 't'), true}, // past 255 only after the NUL
        {longName, false},
    };
    for (const auto& c : cases) {
        auto& driver = startDriver("one_service.plist", [&](prim::Dictionary& s, prim::Array&) {
            s.set("RequestedFilesOverride", prim::dict({{"wifi-fw-path", prim::bytes(c.data)}}));
        });
        auto run = skeinboot({});
        EXPECT_EQ(run.status, c.loads ? 0 : 1) << c.data << "\n" << run.output;
        ASSERT_EQ(driver.loads().size(), c.loads ? 1u : 0u) << c.data;
        if (c.loads) EXPECT_EQ(driver.loads()[0].firmware, fixtureFile("boardA/fw_mfg.bin"));
        driver_.reset();
    }
}

// The limit of 255 characters holds the name the driver gives, not the
// path made of it below the firmware directory.
TEST_F(SkeinbootSystemTest, ARequestedNameOf255CharactersIsLoaded) {
    std::string name = "boardA/" + std::string(100, 'd') + "/";
    // "boardA/" has 7 characters and the directory with its slash 101, which leaves 147 f's. With
    // the 25 of the firmware directory in front, the full path has 280.
    name += std::string(255 - name.size(), 'f');
    const fs::path file = tessel::paths::resolve("usr/share/firmware/wifi/" + name);
    fs::create_directories(file.parent_path());
    fs::copy_file(legacyFixture("firmware/boardA/fw_mfg.bin"), file,
                  fs::copy_options::overwrite_existing);
    auto& driver = startDriver("one_service.plist", [&](prim::Dictionary& s, prim::Array&) {
        s.set("RequestedFiles", prim::array({prim::dict({{"Firmware", name}, {"NVRAM", "boardA/nvram.txt"}})}));
    });
    auto run = skeinboot({});
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(driver.loads().size(), 1u);
    EXPECT_EQ(driver.loads()[0].firmware, fixtureFile("boardA/fw_mfg.bin"));
}

TEST_F(SkeinbootSystemTest, AManufacturingFirmwareTakesTheTxCapTableOnlyWhenNamed) {
    auto& driver = startDriver("one_service.plist");
    const std::string mfg = std::string(kFirmwareDir) + "boardA/fw_mfg.bin";
    // table_33.bin has the smallest size accepted, so this also covers the lower limit for -T,
    // which the case on table sizes does not try.
    auto run = skeinboot({"-F", mfg, "-T", std::string(kFirmwareDir) + "boardA/table_33.bin"});
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(driver.loads().size(), 1u);
    const LegacyLoad load = driver.loads()[0];
    EXPECT_EQ(load.record.txCapGiven, 1);
    EXPECT_EQ(load.txCap, fixtureFile("boardA/table_33.bin"));
    EXPECT_TRUE(load.regulatory.empty()) << "no regulatory table without -R";
}

TEST_F(SkeinbootSystemTest, AnNVRAMTextThatFillsItsBufferIsLoaded) {
    auto& driver = startDriver("one_service.plist", [](prim::Dictionary& s, prim::Array&) {
        // Exactly the 53 bytes of the text. Together with the case of 52 this fixes the
        // comparison: an equal size fits.
        s.set("Capacities", prim::dict({{"NVRAM", int64_t(kBoardANVRAM.size())}}));
    });
    EXPECT_EQ(skeinboot({}).status, 0);
    ASSERT_EQ(driver.loads().size(), 1u);
    EXPECT_EQ(text(driver.loads()[0].nvram), kBoardANVRAM);
}

// skeinboot started before the driver: it waits for the service to appear,
// a hang-up signal changes nothing, and a termination ends the wait.
TEST_F(SkeinbootSystemTest, AServiceThatAppearsLaterIsLoadedAndSignalsEndTheWait) {
    enableLogFile();
    // The log tells the case that the loader has reached its wait. A fixed pause in its place
    // would be either slow or too short on a busy machine.
    const auto waitForLog = [&](const std::string& line) {
        return tessel::testing::waitFor([&] { return logText().find(line) != std::string::npos; }, 60s);
    };
    {
        // Started without waiting for its end, since the signal and the driver have to arrive
        // while it runs. The inner block ends this process object before the second part begins.
        HelperProcess loader("skeinboot", {}, std::nullopt, HelperProcess::Output::WithErrors);
        ASSERT_TRUE(waitForLog("Waiting for firmware to load")) << logText();
        ::kill(loader.pid(), SIGHUP);
        auto& driver = startDriver("one_service.plist");
        EXPECT_EQ(loader.wait(90s), 0) << logText();
        ASSERT_EQ(driver.loads().size(), 1u) << logText();
        expectBoardA(driver.loads()[0]);
        // With the first driver still there, the second loader would find its firmware loaded,
        // bail out and not reach the wait.
        driver_.reset();
    }
    // The log must start empty again. The first loader's "Waiting for firmware to load" would
    // satisfy the wait below at once, and SIGTERM could then reach the second process before it is
    // waiting.
    enableLogFile();
    HelperProcess loader("skeinboot", {}, std::nullopt, HelperProcess::Output::WithErrors);
    ASSERT_TRUE(waitForLog("Waiting for firmware to load")) << logText();
    ::kill(loader.pid(), SIGTERM);
    EXPECT_EQ(loader.wait(90s), 1) << "no load finished: the status is still the start's";
    EXPECT_NE(logText().find("Shutting down"), std::string::npos) << logText();
}

TEST_F(SkeinbootSystemTest, AProcessWithoutTheEntitlementIsRefused) {
    writeEntitlements(false);
    auto& driver = startDriver("one_service.plist");
    EXPECT_EQ(skeinboot({}).status, 1);
    EXPECT_TRUE(driver.loads().empty());
    // Shows that the run got as far as opening the driver and was turned away there. At least one
    // refusal is asked for, which leaves the number of attempts open.
    EXPECT_GE(driver.refusedOpens(), 1u);
}

TEST_F(SkeinbootSystemTest, UsageErrorsPrintTheUsage) {
    // No driver is started, so the status and the text must come from the command line alone. In
    // the last row a valid flag comes first, and -T lacks its file name.
    const std::vector<std::vector<std::string>> usages = {{"-x"}, {"-F"}, {"-f", "-T"}};
    for (const auto& args : usages) {
        auto run = skeinboot(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find("\nUsage:\n\n  -F <filename> [\"mfg\"]\n"), std::string::npos) << run.output;
    }
}

} // namespace
