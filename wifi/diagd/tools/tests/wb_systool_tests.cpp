// The system-tool items (1, 3, 4, 6 to 18, 24, 25, 27) against tools of the
// tests' own at the platform paths below the test root: each script prints
// its arguments, so a case sees exactly how the item ran it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/paths.h"
#include "platform/netstate/preferences.h"
#include "platform/foundation/gnd_task.h"
#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/engine/wb_log.h"
#include "wifi/diagd/engine/wb_log_item_receipt.h"
#include "wifi/diagd/tools/tests/wb_log_test_context.h"
#include "wifi/diagd/tools/wb_log_collectors.h"
#include "wifi/diagd/tools/wb_log_files.h"
#include "wifi/diagd/tools/wb_systool_log_items.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path host(const std::string& systemPath) { return gnd::GndTask::systemPath(systemPath); }

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ifstream::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}


// A script that prints "<tool>:" and its arguments, one "[arg]" each.
void installEcho(const std::string& platformPath) {
    WBInstallToolScript(platformPath,
                        "printf '%s:' \"$(basename \"$0\")\"; for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo");
}

const std::vector<std::string> kToolPaths = {
    "/usr/bin/sw_vers", "/usr/sbin/kextstat", "/usr/bin/top", "/usr/local/bin/strataup", "/usr/bin/pmset",
    "/usr/sbin/ipconfig", "/usr/sbin/traceroute", "/usr/sbin/ioreg", "/usr/sbin/netstat", "/usr/sbin/ndp",
    "/usr/sbin/arp", "/sbin/ifconfig", "/usr/sbin/scutil", "/usr/sbin/spindump", "/usr/sbin/tcpdump",
    // Copies by the archive library, whatever copy tool an earlier case left.
    "/usr/bin/ditto",
};

class WBSystemToolItems : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& p : kToolPaths) fs::remove(host(p));
        output_ = paths::root() / "var/run" / ("systool-" + std::to_string(++runs_));
        fs::remove_all(output_);
        fs::create_directories(output_);
        setInterface("en0");
        WBSystemToolLogHooksForTesting().referenceWebHost = [] { return std::string("www.corvex.com"); };
        WBSetPacketTraceSettleTimeForTesting(0.05);
    }
    void TearDown() override {
        for (const auto& p : kToolPaths) fs::remove(host(p));
        WBResetSystemToolLogHooks();
        WBSetPacketTraceSettleTimeForTesting(1.5);
        fs::remove_all(output_);
    }

    void setInterface(std::optional<std::string> name) {
        WBSystemToolLogHooksForTesting().wifiInterfaceName = [name](WBLogCollectionContext&) { return name; };
    }

    WBLogItemRequestRef item(int64_t id, prim::Ref<prim::Dictionary> configuration = nullptr) {
        return WBLogTestContext::item(id, output_.string(), std::move(configuration));
    }

    WBLogItemReceiptRef collect(int64_t id, prim::Ref<prim::Dictionary> configuration = nullptr) {
        return collect(item(id, std::move(configuration)));
    }
    WBLogItemReceiptRef collect(const WBLogItemRequestRef& request) {
        const auto id = *request->itemID();
        auto it = table_.find(id);
        if (it == table_.end()) {
            ADD_FAILURE() << "no collector for " << id;
            return nullptr;
        }
        auto receipt = it->second(context_, request);
        if (receipt) {
            EXPECT_EQ(receipt->request().get(), request.get());
            EXPECT_GT(receipt->startedAt().value_or(0), 0);
            EXPECT_GE(receipt->completedAt().value_or(0), receipt->startedAt().value_or(0));
        }
        return receipt;
    }

    std::vector<std::string> outputFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(output_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static inline int runs_ = 0;
    fs::path output_;
    WBLogTestContext context_;
    WBLogCollectorTable table_ = WBMakeLogCollectorTable();
};

using Files = std::vector<std::string>;

struct ToolCase {
    int64_t id;
    const char* tool;
    const char* file;
    const char* line; // what the echo script prints
};
const ToolCase kToolCases[] = {
    {18, "/usr/bin/sw_vers", "sw_vers.txt", "sw_vers:\n"},
    {11, "/usr/sbin/kextstat", "kextstat.txt", "kextstat:\n"},
    {17, "/usr/bin/top", "top.txt", "top:[-l][1][-o][+cpu]\n"},
    {12, "/usr/local/bin/strataup", "strataup_list.txt", "strataup:[-p][/][list]\n"},
    {15, "/usr/bin/pmset", "pmset_everything.txt", "pmset:[-g][everything]\n"},
    {8, "/usr/sbin/ipconfig", "ipconfig.txt", "ipconfig:[getpacket][en0]\n"},
    {9, "/usr/sbin/traceroute", "traceroute.txt",
     "traceroute:[-n][-m][6][-i][en0][-w][2][-q][1][www.corvex.com]\n"},
    {10, "/usr/sbin/ioreg", "ioreg.txt", "ioreg:[-w][0][-l][-x]\n"},
};

TEST_F(WBSystemToolItems, EachToolRunsWithItsArgumentsAndItsOutputIsTheItemsFile) {
    for (const auto& c : kToolCases) {
        SCOPED_TRACE(c.id);
        fs::remove_all(output_);
        fs::create_directories(output_);
        installEcho(c.tool);
        auto receipt = collect(c.id);
        ASSERT_TRUE(receipt);
        EXPECT_EQ(WBLogReceiptFiles(receipt), Files{c.file});
        EXPECT_EQ(read(output_ / c.file), c.line);
        EXPECT_EQ(outputFiles(), Files{c.file});
        EXPECT_FALSE(receipt->info());
    }
}

TEST_F(WBSystemToolItems, AMissingOrFailingToolWritesAndListsNothing) {
    for (const bool installed : {false, true}) {
        for (const auto& c : kToolCases) {
            SCOPED_TRACE(std::string(c.tool) + (installed ? " exits 3" : " missing"));
            if (installed) WBInstallToolScript(c.tool, "echo partial; exit 3");
            auto receipt = collect(c.id);
            ASSERT_TRUE(receipt) << "a collector always answers its receipt";
            EXPECT_TRUE(WBLogReceiptFiles(receipt).empty());
        }
    }
    // The registry dump keeps what came before the failure, unlisted.
    EXPECT_EQ(outputFiles(), Files{"ioreg.txt"});
    EXPECT_EQ(read(output_ / "ioreg.txt"), "partial\n");
}

// The failure lines carry the runner's code: 1 for a missing tool, the
// exit status for a failing one.
TEST_F(WBSystemToolItems, FailuresAreLoggedWithTheRunnersCode) {
    WBSetVerboseLogging(true);
    ::tessel::testing::FileMark log(log::logFilePath());
    collect(18);
    WBInstallToolScript("/usr/bin/pmset", "exit 3");
    collect(15);
    const auto wanted = {std::string("FAILED to collect sw_vers, returned error 1"),
                         std::string("FAILED to collect pmset, returned error 3")};
    const bool written = runloop::RunLoop::current().runUntil(
        [&] {
            for (const auto& w : wanted)
                if (!log.has(w)) return false;
            return true;
        },
        std::chrono::seconds(20));
    WBSetVerboseLogging(false);
    EXPECT_TRUE(written) << log.text();
    EXPECT_TRUE(log.has("### (wb_system_tool_log_items.cpp:")) << log.text();
}

TEST_F(WBSystemToolItems, AnEmptyToolOutputIsAnEmptyListedFile) {
    WBInstallToolScript("/usr/bin/sw_vers", "exit 0");
    auto receipt = collect(18);
    EXPECT_EQ(WBLogReceiptFiles(receipt), Files{"sw_vers.txt"});
    EXPECT_TRUE(fs::exists(output_ / "sw_vers.txt"));
    EXPECT_EQ(fs::file_size(output_ / "sw_vers.txt"), 0u);
}

TEST_F(WBSystemToolItems, WithoutAnInterfaceNameTheInterfaceToolsDoNotRun) {
    setInterface(std::nullopt);
    installEcho("/usr/sbin/ipconfig");
    installEcho("/usr/sbin/traceroute");
    for (int64_t id : {8, 9}) EXPECT_TRUE(WBLogReceiptFiles(collect(id)).empty()) << id;
    EXPECT_TRUE(outputFiles().empty());
}

TEST_F(WBSystemToolItems, TheRegistryDumpAppendsToAnEarlierOneInTheSameDirectory) {
    WBInstallToolScript("/usr/sbin/ioreg", "i=0; while [ $i -lt 2000 ]; do echo \"node $i\"; i=$((i+1)); done");
    std::string one;
    for (int i = 0; i < 2000; ++i) one += "node " + std::to_string(i) + "\n";
    EXPECT_EQ(WBLogReceiptFiles(collect(10)), Files{"ioreg.txt"});
    EXPECT_EQ(read(output_ / "ioreg.txt"), one);
    EXPECT_EQ(WBLogReceiptFiles(collect(10)), Files{"ioreg.txt"});
    EXPECT_EQ(read(output_ / "ioreg.txt"), one + one);
}

// The sections of a decorated file: the "<tool> <args> " lines in order.
std::vector<std::string> sectionCommands(const std::string& text) {
    std::vector<std::string> commands;
    std::istringstream in(text);
    std::string previous, line;
    const std::string& separator = WBToolOutputSeparator();
    const std::string bare = separator.substr(0, separator.size() - 1);
    bool afterSeparator = false;
    while (std::getline(in, line)) {
        if (afterSeparator && line != bare && line.rfind("BEGIN: ", 0) != 0 && line.find(':') == std::string::npos)
            commands.push_back(line);
        afterSeparator = line == bare;
    }
    return commands;
}

struct DecoratedCase {
    int64_t id;
    const char* tool;
    std::optional<std::string> interface;
    const char* file;
    std::vector<std::string> commands;
};

TEST_F(WBSystemToolItems, DecoratedItemsFrameEachCallInOrder) {
    const std::vector<DecoratedCase> cases = {
        {3, "/usr/sbin/netstat", "en0", "netstat.txt",
         {"netstat -n -s -I en0 ", "netstat -n -I en0 ", "netstat -qq -I en0 ", "netstat -n -s ", "netstat -n "}},
        {3, "/usr/sbin/netstat", std::nullopt, "netstat.txt", {"netstat -n -s ", "netstat -n "}},
        {6, "/usr/sbin/ndp", "en0", "ndp.txt", {"ndp -n -a ", "ndp -n -p ", "ndp -n -r ", "ndp -i en0 "}},
        {6, "/usr/sbin/ndp", std::nullopt, "ndp.txt", {"ndp -n -a ", "ndp -n -p ", "ndp -n -r "}},
        {4, "/usr/sbin/arp", "en0", "arp.txt", {"arp -n -a "}},
        {7, "/sbin/ifconfig", "en0", "ifconfig.txt", {"ifconfig -a -L -b -m -r -v "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.interface.value_or("(no interface)"));
        fs::remove_all(output_);
        fs::create_directories(output_);
        setInterface(c.interface);
        installEcho(c.tool);
        auto receipt = collect(c.id);
        ASSERT_TRUE(receipt);
        EXPECT_EQ(WBLogReceiptFiles(receipt), Files{c.file});
        const std::string text = read(output_ / c.file);
        EXPECT_EQ(sectionCommands(text), c.commands) << text;
        // Each section carries the tool's own output after its frame.
        EXPECT_EQ(text.rfind(WBToolOutputSeparator(), 0), 0u);
        const std::string name = fs::path(c.tool).filename().string();
        size_t outputs = 0;
        for (size_t at = 0; (at = text.find(name + ":[", at)) != std::string::npos; ++at) ++outputs;
        EXPECT_EQ(outputs, c.commands.size());
    }
}

TEST_F(WBSystemToolItems, NetstatHonoursTheFileNameOverride) {
    installEcho("/usr/sbin/netstat");
    auto receipt = collect(3, prim::dict({{kWBLogFileNameOverrideKey, "netstat-pre.txt"}}));
    EXPECT_EQ(WBLogReceiptFiles(receipt), Files{"netstat-pre.txt"});
    EXPECT_EQ(outputFiles(), Files{"netstat-pre.txt"});
}

TEST_F(WBSystemToolItems, ADecoratedItemWhoseEveryCallFailsWritesNothing) {
    WBInstallToolScript("/usr/sbin/netstat", "echo refused; exit 1");
    EXPECT_TRUE(WBLogReceiptFiles(collect(3)).empty());
    // One call failing leaves the others' sections.
    WBInstallToolScript("/usr/sbin/netstat", "[ \"$1\" = -qq ] && exit 1; echo \"out: $*\"");
    auto receipt = collect(3);
    EXPECT_EQ(WBLogReceiptFiles(receipt), Files{"netstat.txt"});
    EXPECT_EQ(sectionCommands(read(output_ / "netstat.txt")),
              (std::vector<std::string>{"netstat -n -s -I en0 ", "netstat -n -I en0 ", "netstat -n -s ",
                                        "netstat -n "}));
}

TEST_F(WBSystemToolItems, FileCopiesOfHostsAndTheNetworkStore) {
    fs::create_directories(host("/etc"));
    std::ofstream(host("/etc/hosts")) << "127.0.0.1 localhost\n";
    // The network store's preferences, where the store keeps them.
    const fs::path store = netstate::preferencesDirectory();
    fs::create_directories(store);
    std::ofstream(store / "preferences.plist") << "<plist/>\n";
    EXPECT_EQ(WBLogReceiptFiles(collect(13)), Files{"hosts"});
    EXPECT_EQ(read(output_ / "hosts"), "127.0.0.1 localhost\n");
    EXPECT_EQ(WBLogReceiptFiles(collect(27)), Files{"NetStateStore"});
    EXPECT_EQ(read(output_ / "NetStateStore/preferences.plist"), "<plist/>\n");

    fs::remove_all(store);
    fs::remove_all(output_ / "NetStateStore");
    EXPECT_TRUE(WBLogReceiptFiles(collect(27)).empty()) << "no store, no copy";
}

TEST_F(WBSystemToolItems, TheDynamicStoreSnapshotCopiesWhatTheToolWrote) {
    WBInstallToolScript("/usr/sbin/scutil",
                  "[ \"$*\" = '-p --snapshot' ] || exit 64; mkdir -p \"$TESSEL_ROOT/var/tmp\";"
                  " echo store > \"$TESSEL_ROOT/var/tmp/configd-store.plist\";"
                  " echo reach > \"$TESSEL_ROOT/var/tmp/configd-reachability\"");
    auto receipt = collect(16);
    EXPECT_EQ(WBLogReceiptFiles(receipt), (Files{"configd-store.plist", "configd-reachability"}));
    EXPECT_EQ(read(output_ / "configd-store.plist"), "store\n");
    EXPECT_EQ(read(output_ / "configd-reachability"), "reach\n");

    // A failed snapshot copies nothing, though older files are there.
    fs::remove_all(output_);
    fs::create_directories(output_);
    WBInstallToolScript("/usr/sbin/scutil", "exit 2");
    auto failed = collect(16);
    // The snapshot's receipt always carries its list, empty here.
    ASSERT_TRUE(failed->relativeURLs());
    EXPECT_EQ(failed->relativeURLs()->size(), 0u);
    EXPECT_TRUE(outputFiles().empty());
}

double secondsNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(WBSystemToolItems, TheSpinDumpTakesTheFreshReportAndRemovesIt) {
    fs::create_directories(host("/tmp"));
    WBInstallToolScript("/usr/sbin/spindump",
                  "[ $# -eq 0 ] || exit 64; echo report > \"$TESSEL_ROOT/tmp/spindump-new.txt\"");
    // Reports count as fresh for 300 s: one 200 s old is taken ...
    context_.mutableFiles().setClock([] { return secondsNow() + 200; });
    auto receipt = collect(1);
    EXPECT_EQ(WBLogReceiptFiles(receipt), Files{"spindump-new.txt"});
    EXPECT_EQ(read(output_ / "spindump-new.txt"), "report\n");
    EXPECT_FALSE(fs::exists(host("/tmp/spindump-new.txt"))) << "the report is moved, not copied";

    // ... one 400 s old is not the tool's.
    fs::remove_all(output_);
    fs::create_directories(output_);
    context_.mutableFiles().setClock([] { return secondsNow() + 400; });
    EXPECT_TRUE(WBLogReceiptFiles(collect(1)).empty());
    EXPECT_TRUE(fs::exists(host("/tmp/spindump-new.txt")));
    context_.mutableFiles().setClock(nullptr);

    // A failed run looks for nothing.
    WBInstallToolScript("/usr/sbin/spindump", "echo x > \"$TESSEL_ROOT/tmp/spindump-late.txt\"; exit 5");
    EXPECT_TRUE(WBLogReceiptFiles(collect(1)).empty());
    EXPECT_TRUE(fs::exists(host("/tmp/spindump-late.txt")));
    EXPECT_TRUE(outputFiles().empty());
    fs::remove(host("/tmp/spindump-new.txt"));
    fs::remove(host("/tmp/spindump-late.txt"));
}

TEST_F(WBSystemToolItems, TheFullCaptureIsCopiedUnderItsOwnNameAndRemoved) {
    auto receipt = collect(14);
    ASSERT_TRUE(receipt);
    const auto files = WBLogReceiptFiles(receipt);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("fullsweep_", 0), 0u) << files[0];
    EXPECT_EQ(read(output_ / files[0] / "metadata.txt"),
              "disableUIFeedback = true\nshouldDisplayLegalDisclaimer = false\nshouldDisplayTarBall = false\n");
    EXPECT_TRUE(fs::exists(output_ / files[0] / "system.txt"));
    EXPECT_FALSE(fs::exists(host("/var/tmp/fullsweep") / files[0]));
}

TEST_F(WBSystemToolItems, ThePacketTraceOutlivesItsItemUntilTheEndItemKillsIt) {
    // The stand-in notes its arguments, makes its file and runs until killed.
    WBInstallToolScript("/usr/sbin/tcpdump",
                  "echo \"$@\" > \"$TESSEL_ROOT/var/run/tcpdump.args\"; : > \"$TESSEL_ROOT${10}\"; exec sleep 60");
    fs::remove(host("/var/run/tcpdump.args"));
    auto pre = item(24);
    auto receipt = collect(pre);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(WBLogReceiptFiles(receipt), Files{"en0_tcpdump.pcap"});
    const std::string key = pre->uuid()->string();
    auto task = context_.task(key);
    ASSERT_TRUE(task) << "the running trace is registered under its item UUID";
    ASSERT_TRUE(testing::waitFor([&] { return fs::exists(host("/var/run/tcpdump.args")); }, 10s));
    const std::string systemOutput = "/" + output_.lexically_relative(paths::root()).string();
    EXPECT_EQ(read(host("/var/run/tcpdump.args")),
              "-q -n -i en0 -G 60 -W 1 -w " + systemOutput + "/en0_tcpdump.pcap\n");
    EXPECT_TRUE(fs::exists(output_ / "en0_tcpdump.pcap"));

    // An end item of another UUID, or none, leaves it running.
    EXPECT_TRUE(WBLogReceiptFiles(collect(25)).empty());
    collect(25, prim::dict({{kWBLogUUIDKey, prim::UUID::random()->string()}}));
    EXPECT_TRUE(context_.task(key));

    // Its own, even in lower case, ends it; the entry goes when it has.
    std::string lower = key;
    for (auto& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    auto post = collect(25, prim::dict({{kWBLogUUIDKey, lower}}));
    ASSERT_TRUE(post);
    EXPECT_TRUE(WBLogReceiptFiles(post).empty());
    EXPECT_TRUE(testing::waitFor([&] { return !context_.task(key); }, 10s));
    EXPECT_TRUE(testing::waitFor([&] { return task->isRunning() == false; }, 10s));
    EXPECT_EQ(WBLogReceiptFiles(receipt), Files{"en0_tcpdump.pcap"}) << "the pre item's receipt keeps its file";
}

TEST_F(WBSystemToolItems, ATraceThatCannotBeLaunchedRegistersNoTask) {
    // Executable, but its interpreter does not exist: the launch fails.
    const fs::path path = gnd::GndTask::systemPath("/usr/sbin/tcpdump");
    fs::create_directories(path.parent_path());
    fs::remove(path);
    std::ofstream(path) << "#!/nonexistent/interpreter\n";
    ::chmod(path.c_str(), 0755);
    ASSERT_TRUE(fs::exists(path));
    auto pre = item(24);
    ASSERT_TRUE(collect(pre));
    EXPECT_FALSE(context_.task(pre->uuid()->string()));
}

TEST_F(WBSystemToolItems, ATraceEndingAfterTheLogManagerHasGoneLeavesItAlone) {
    WBInstallToolScript("/usr/sbin/tcpdump", "exec sleep 60");
    auto pre = item(24);
    collect(pre);
    const std::string key = pre->uuid()->string();
    auto task = context_.task(key);
    ASSERT_TRUE(task);
    context_.expireLifetime();
    task->sendSignal(SIGKILL);
    ASSERT_TRUE(testing::waitFor([&] { return !task->isRunning(); }, 10s));
    // The trace's end no longer reaches the manager's map.
    EXPECT_FALSE(testing::waitFor([&] { return !context_.task(key); }, 1s));
}

TEST_F(WBSystemToolItems, APacketTraceThatCannotStartStillListsItsFile) {
    setInterface(std::nullopt);
    WBInstallToolScript("/usr/sbin/tcpdump", "exec sleep 60");
    auto receipt = collect(24);
    EXPECT_EQ(WBLogReceiptFiles(receipt), Files{"(null)_tcpdump.pcap"});
    EXPECT_EQ(context_.taskCount(), 0u);
    EXPECT_TRUE(outputFiles().empty());

    setInterface("en0");
    fs::remove(host("/usr/sbin/tcpdump"));
    receipt = collect(24);
    EXPECT_EQ(WBLogReceiptFiles(receipt), Files{"en0_tcpdump.pcap"});
    EXPECT_EQ(context_.taskCount(), 0u);
}

TEST_F(WBSystemToolItems, EveryItemOfTheGroupHasItsCollector) {
    WBLogCollectorTable table;
    WBAddSystemToolLogCollectors(table);
    std::vector<int64_t> ids;
    for (const auto& [id, collector] : table) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 24, 25, 27}));
}

} // namespace
} // namespace tessel::brisance
