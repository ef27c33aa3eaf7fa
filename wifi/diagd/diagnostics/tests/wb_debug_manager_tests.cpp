// The debug-logging manager's areas against their real stores in the test
// root: the EAPOL client's preference file and logging subsystem, the
// Bluetooth debug domains, the logging preference files, and the tools,
// which are small scripts at their platform paths that record how they
// were run. Wi-Fi reads skeind, which this root does not run: it answers off.
#include "wifi/diagd/diagnostics/wb_debug_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/netstate/preferences.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"
#include "platform/traceshelf/traceshelf.h"
#include "wifi/diagd/engine/wb_peer_message_handler.h"
#include "wifi/diagd/tools/wb_task_util.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::testRoot;

// One reply awaited by a test.
template <class T>
class Awaited {
public:
    // Stores the reply under the lock before waking the waiter, so get finds it whether it came
    // before or during the wait. A second call replaces the value.
    void set(T value) {
        std::lock_guard l(lock_);
        value_ = std::move(value);
        ready_.notify_all();
    }
    // Blocks for at most 30 seconds. The predicate looks at the stored value, so a reply that
    // arrived before the wait started is not missed. On a timeout the test is marked as failed but
    // goes on with a default-made T.
    T get() {
        std::unique_lock l(lock_);
        EXPECT_TRUE(ready_.wait_for(l, 30s, [&] { return value_.has_value(); })) << "no reply";
        return value_.value_or(T{});
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::optional<T> value_;
};

// What a query replied. The defaults are also what a query without a reply yields: no error and
// off. A test that expects off then fails only through the "no reply" check in Awaited.
struct Query {
    prim::Ref<prim::Error> error;
    bool enabled = false;
};

// Turns an asynchronous query into a blocking call. The test's lambda gets the reply block and
// hands it to the manager method of its choice, which lets one helper serve the different areas.
Query query(const std::function<void(WBDebugManager::QueryReply)>& ask) {
    Awaited<Query> answer;
    ask([&](prim::Ref<prim::Error> e, bool enabled) { answer.set({e, enabled}); });
    return answer.get();
}

// Works as query does, for a change. A null result means success, which is why the tests write
// ASSERT_FALSE or EXPECT_FALSE around a change that has to work.
prim::Ref<prim::Error> change(const std::function<void(WBDebugManager::ChangeReply)>& ask) {
    Awaited<prim::Ref<prim::Error>> answer;
    ask([&](prim::Ref<prim::Error> e) { answer.set(e); });
    return answer.get();
}

// A platform path below the test root.
fs::path underRoot(std::string_view platformPath) {
    while (!platformPath.empty() && platformPath.front() == '/') platformPath.remove_prefix(1);
    // The leading slashes are gone by now, so "/var/log/x" is resolved as the relative path
    // "var/log/x".
    return paths::resolve(platformPath);
}

// The one record shared by the scripts from writeTool, with a line for each run in the order they
// ran. SetUp deletes it, so a test sees its own runs only.
fs::path runsFile() { return testRoot() / "tool-runs.log"; }

// A tool at its platform path that appends its arguments to the runs file,
// then runs `body`.
void writeTool(const std::string& platformPath, const std::string& body = {}) {
    // Writing a tool a second time replaces its script but leaves the runs file alone, so runs
    // from before and after the swap add up.
    const auto path = underRoot(platformPath);
    fs::create_directories(path.parent_path());
    // The script logs its own file name and its arguments joined by spaces: ipconfig called with
    // setverbose and 1 leaves "ipconfig setverbose 1". The line is written before the body runs,
    // so a run that the body ends with an error is still recorded. The temporary stream closes
    // with this statement, so the script is complete before it is made executable.
    std::ofstream(path) << "#!/bin/sh\necho \"" << fs::path(platformPath).filename().string() << " $*\" >> '"
                        << runsFile().string() << "'\n"
                        << body << "\n";
    ::chmod(path.c_str(), 0755);
}

// Returns the recorded runs, oldest first. Without a runs file the stream yields no lines and the
// list is empty, which is how a test sees that no tool was run.
std::vector<std::string> runs() {
    std::vector<std::string> out;
    std::ifstream in(runsFile());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Puts the flags into the client's preference file, or takes the key out when given nullopt. The
// change is made under the preferences lock and has to be committed before the unlock to reach the
// file. A failed ASSERT leaves this helper only, not the test that called it.
void writeEAPOLFlags(std::optional<int64_t> flags) {
    auto p = netstate::Preferences::create("test", kWBEAPOLPreferencesFile);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->lock(true).ok());
    if (flags)
        ASSERT_TRUE(p->setValue(kWBEAPOLLogFlagsKey, prim::num(*flags)).ok());
    else
        ASSERT_TRUE(p->removeValue(kWBEAPOLLogFlagsKey).ok());
    ASSERT_TRUE(p->commitChanges().ok());
    ASSERT_TRUE(p->unlock().ok());
}

// Opens the preferences anew on each call, so it reads what the manager has committed and not a
// session's older view. A missing value and one that is no number both give nullopt.
std::optional<int64_t> eapolFlags() {
    auto p = netstate::Preferences::create("test", kWBEAPOLPreferencesFile);
    auto v = prim::cast<prim::Number>(p->getValue(kWBEAPOLLogFlagsKey));
    return v ? std::optional<int64_t>(v->int64Value()) : std::nullopt;
}

// The path is spelled out here, so the tests that read the file also check where the manager puts
// it.
fs::path eapolLoggingPreferences() {
    return paths::resolve("Library/Preferences/Logging/Subsystems/com.corvex.eapol.plist");
}

// Gives null for a file that cannot be read as well as for one whose root is not a dictionary, so
// one ASSERT_TRUE on the result covers both.
prim::Ref<prim::Dictionary> readDict(const fs::path& path) {
    auto read = prim::readPlistFile(path);
    return read.ok() ? prim::cast<prim::Dictionary>(*read) : nullptr;
}

// Gives each test a manager of its own over emptied stores. The stores lie in a test root that
// outlives a single test, so what one test leaves behind has to be cleared before the next one
// looks.
class DebugManagerTest : public ::testing::Test {
protected:
    // Clears the stores before the test and not after it, so a test that ended early cannot
    // disturb the next. The error code is ignored because the files are often not there.
    void SetUp() override {
        manager_ = WBDebugManager::create();
        ASSERT_TRUE(manager_);
        std::error_code ec;
        fs::remove(runsFile(), ec);
        fs::remove_all(paths::resolve("Library/Preferences/Logging"), ec);
        fs::remove_all(traceshelf::levelsDirectory(), ec);
        // Some tests put a directory at this path to make writes fail. remove_all clears the path
        // whether it holds a file or a directory.
        fs::remove_all(netstate::preferencesDirectory() / kWBEAPOLPreferencesFile, ec);
        clearBluetooth();
        // A script left by an earlier test would hide the missing-tool errors that some tests
        // expect. A test that needs a tool writes it itself.
        for (const char* tool : {kWBIPConfigPath, kWBBeamcastUtilPath, kWBRosterUtilPath, kWBKillallPath})
            fs::remove(underRoot(tool), ec);
    }
    void TearDown() override {
        // The manager goes before the launcher stops, so it cannot look up skeind again
        // afterwards.
        manager_.reset();
        // A look-up of skeind may have started the launcher.
        testing::stopLauncher();
    }

    // Empties the two domains key by key through the preferences interface, then synchronizes them
    // so that the manager finds no setting from an earlier test. Without any keys the Bluetooth
    // query answers off.
    static void clearBluetooth() {
        for (const char* name : {kWBNearwaveDebugDomain, kWBKelpClientDebugDomain}) {
            auto d = prefs::Domain::open(name);
            ASSERT_TRUE(d.ok());
            for (const auto& key : (*d)->copyKeyList()) (void)(*d)->removeValue(key);
            ASSERT_TRUE((*d)->synchronize().ok());
        }
    }
    // Sets the logging subsystem's two levels directly, past the manager, so a query can be tested
    // against combinations that the manager's own change does not write. It writes 4 and 4 for on,
    // and 1 and 1 for off.
    static void setLevels(int64_t enabled, int64_t persisted) {
        auto s = traceshelf::Subsystem::create(kWBEAPOLSubsystem);
        ASSERT_TRUE(s->setEnabledLevel(enabled));
        ASSERT_TRUE(s->setPersistedLevel(persisted));
    }

    std::unique_ptr<WBDebugManager> manager_;
};

// ---- The log-line matcher ---------------------------------------------------------------

TEST(LogSuffixScannerTest, TheMostRecentWholeLineDecides) {
    // The chunks are fed in order. The result is a position in the suffix list given to the
    // scanner, here 0 for the debug message and 1 for the error message, or kWBLogNoMatch.
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        int64_t result;
    };
    const std::string debug = kWBRosterDebugMessage;
    const std::string error = kWBRosterErrorMessage;
    // The chunks are cut where a scanner could go wrong. "\xc3" and "\xa9" are the two bytes of
    // one UTF-8 character, so the first chunk alone is not valid text. With "\r\n" the line ends
    // in "\r", so the debug message is no longer its suffix.
    const Case cases[] = {
        {"no lines", {}, kWBLogNoMatch},
        {"no level line", {"rosterd started\nserving\n"}, kWBLogNoMatch},
        {"debug", {"a\n12:00 " + debug + "\n"}, 0},
        {"error after debug", {"1 " + debug + "\n2 " + error + "\nlater line\n"}, 1},
        {"debug after error", {"1 " + error + "\n", "2 " + debug + "\n"}, 0},
        {"a line split across two chunks matches once its rest arrived",
         {"x\n1 Logging level limit ch", "anged to 'debug'\n"}, 0},
        {"a line without its end is not looked at", {"1 " + error + "\n2 " + debug}, 1},
        {"the message must end the line", {"1 " + debug + " (again)\n"}, kWBLogNoMatch},
        {"a character split across chunks", {"\xc3", "\xa9t\xc3\xa9 " + debug + "\n"}, 0},
        {"bytes that are no text do not hide later lines", {"\xff\xfe\n", debug + "\n"}, 0},
        {"carriage returns stay part of the line", {debug + "\r\n"}, kWBLogNoMatch},
    };
    for (const auto& c : cases) {
        // A new scanner for each case, because it carries an unfinished line and the last match
        // from chunk to chunk.
        WBLogSuffixScanner scanner({debug, error});
        // In the split case "1 Logging level limit ch" has to be held back after the first chunk.
        // It becomes a line, and matches, only when "anged to 'debug'" and the line end arrive.
        for (const auto& chunk : c.chunks) scanner.addChunk(chunk);
        EXPECT_EQ(scanner.result(), c.result) << c.name;
    }
}

TEST(LogSuffixScannerTest, TheLaterSuffixWinsOnALineEndingWithBoth) {
    // The line "xab" ends with "b" at index 0 and with "ab" at index 1, and trivially with the
    // empty string at index 2. The answer 1 shows that the later match wins and that the empty
    // suffix is passed over.
    WBLogSuffixScanner scanner({"b", "ab", ""});
    scanner.addChunk("xab\n");
    EXPECT_EQ(scanner.result(), 1) << "an empty suffix matches nothing";
}

TEST_F(DebugManagerTest, TheLogIsReadInChunksFromItsPathBelowTheRoot) {
    const auto log = underRoot(kWBRosterLogPath);
    fs::create_directories(log.parent_path());
    {
        // The inner scope closes the stream, so the whole log is on disk before the manager reads
        // it.
        std::ofstream out(log);
        out << "1 " << kWBRosterErrorMessage << "\n";
        // The debug line crosses the first chunk's end.
        out << std::string(WBLogSuffixScanner::kChunkSize - 20, 'x') << "\n";
        out << "2 " << kWBRosterDebugMessage << "\n";
    }
    // The reader is a static method and takes its queue from the caller, so the manager's own task
    // queue is lent to it.
    auto queue = manager_->taskQueue();
    Awaited<int64_t> index;
    WBDebugManager::__mostRecentLogWithSuffixLogPathQueueReply({kWBRosterDebugMessage, kWBRosterErrorMessage},
                                                               kWBRosterLogPath, queue,
                                                               [&](int64_t i) { index.set(i); });
    // The error message is also in the log, on its first line, and would give 1. The debug message
    // on the last line decides, and it is first in the list.
    EXPECT_EQ(index.get(), 0);

    // A log that does not exist is answered with kWBLogNoMatch, the same as a log without a level
    // line, so the caller cannot tell the two apart from the reply.
    Awaited<int64_t> missing;
    WBDebugManager::__mostRecentLogWithSuffixLogPathQueueReply({kWBRosterDebugMessage}, "/var/log/none.log", queue,
                                                               [&](int64_t i) { missing.set(i); });
    EXPECT_EQ(missing.get(), kWBLogNoMatch);
}

// ---- Logging preference files -----------------------------------------------------------

TEST_F(DebugManagerTest, TheLoggingPreferenceFileKeepsItsOtherKeys) {
    const auto path = paths::resolve("Library/Preferences/Logging/Subsystems/com.corvex.test.plist");
    fs::create_directories(path.parent_path());
    // The file starts with a foreign key at each depth: "Other" at the top, "Kept" in the options
    // and "Stream" in the level. A writer that replaced a nested dictionary instead of merging
    // into it would lose one of them.
    ASSERT_TRUE(prim::writePlistFile(path,
                                     *prim::dict({{"Other", 1},
                                                  {"DEFAULT-OPTIONS", prim::dict({{"Kept", "yes"},
                                                                                  {"Level", prim::dict({{"Stream", "x"}})}})}}),
                                     prim::PlistFormat::XML)
                    .ok());
    // The one level argument ends up under both "Enable" and "Persist".
    ASSERT_TRUE(WBDebugManager::setOSLogPreferenceLevelEnableOvserizeMessagesSubsystem("debug", true, "com.corvex.test"));
    auto file = readDict(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->getInt("Other"), 1);
    auto options = file->getDict("DEFAULT-OPTIONS");
    ASSERT_TRUE(options);
    EXPECT_EQ(options->getString("Kept"), "yes");
    EXPECT_EQ(options->getBool("Enable-Oversize-Messages"), true);
    auto level = options->getDict("Level");
    ASSERT_TRUE(level);
    EXPECT_EQ(level->getString("Enable"), "debug");
    EXPECT_EQ(level->getString("Persist"), "debug");
    EXPECT_EQ(level->getString("Stream"), "x");

    // An unreadable file counts as empty; a bad name writes nothing.
    std::ofstream(path) << "garbage";
    // Passing false writes Enable-Oversize-Messages as false, which the check below tells apart
    // from a key that was left out.
    ASSERT_TRUE(WBDebugManager::setOSLogPreferenceLevelEnableOvserizeMessagesSubsystem("inherit", false, "com.corvex.test"));
    file = readDict(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->getDict("DEFAULT-OPTIONS")->getDict("Level")->getString("Enable"), "inherit");
    EXPECT_EQ(file->getDict("DEFAULT-OPTIONS")->getBool("Enable-Oversize-Messages"), false);
    // The subsystem's name becomes the name of a file in the Subsystems directory, so a name that
    // contains a path is refused.
    EXPECT_FALSE(WBDebugManager::setOSLogPreferenceLevelEnableOvserizeMessagesSubsystem("debug", true, "../escape"));
}

// ---- EAPOL ------------------------------------------------------------------------------

TEST_F(DebugManagerTest, EAPOLIsOnOnlyWhenTheFlagsAndBothLevelsAgree) {
    // The inputs of the query and its expected answer. On takes flags of exactly -1, which has
    // every bit set, and both levels at 4. Flags of 1 are nonzero and still count as off.
    struct Case {
        const char* name;
        std::optional<int64_t> flags;
        int64_t enabled, persisted;
        bool on;
    };
    // Apart from the last, the off cases spoil one input of the first case, so a query that
    // ignored that input would fail under the case's name.
    const Case cases[] = {
        {"all set", -1, 4, 4, true},
        {"no flags", std::nullopt, 4, 4, false},
        {"flags off", 0, 4, 4, false},
        {"other flags", 1, 4, 4, false},
        {"enabled level short", -1, 3, 4, false},
        {"persisted level short", -1, 4, 1, false},
        {"inherited levels", -1, 0, 0, false},
    };
    for (const auto& c : cases) {
        // Both stores are written anew for each case, so nothing carries over. For "no flags" this
        // has to take out the -1 that the case before it left in the file.
        writeEAPOLFlags(c.flags);
        setLevels(c.enabled, c.persisted);
        // Being off is an answer and not a failure, so the error has to stay null in the off cases
        // too.
        auto q = query([&](auto r) { manager_->queryEAPOLDebugLoggingAndReply(r); });
        EXPECT_FALSE(q.error) << c.name;
        EXPECT_EQ(q.enabled, c.on) << c.name;
    }
    // No preference file at all.
    fs::remove(netstate::preferencesDirectory() / kWBEAPOLPreferencesFile);
    // Asks the flags check directly, without the levels. A missing file reads as not enabled.
    EXPECT_FALSE(WBDebugManager::__getEAPOLDebugFlagsEnabled());
}

TEST_F(DebugManagerTest, EAPOLChangeSetsTheLevelsTheFileAndTheFlags) {
    ASSERT_FALSE(change([&](auto r) { manager_->setEAPOLDebugLoggingEnabled(true, r); }));
    // This one object is kept over both changes below. It reports 4 now and 1 after the second
    // change, so its getters follow what the manager writes.
    auto subsystem = traceshelf::Subsystem::create(kWBEAPOLSubsystem);
    EXPECT_EQ(subsystem->enabledLevel(), 4);
    EXPECT_EQ(subsystem->persistedLevel(), 4);
    // This is the value the query insists on, so a change to on is seen as on by the query further
    // down.
    EXPECT_EQ(eapolFlags(), -1);
    auto file = readDict(eapolLoggingPreferences());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->getDict("DEFAULT-OPTIONS")->getDict("Level")->getString("Enable"), "debug");
    EXPECT_EQ(file->getDict("DEFAULT-OPTIONS")->getBool("Enable-Oversize-Messages"), true);
    EXPECT_TRUE(query([&](auto r) { manager_->queryEAPOLDebugLoggingAndReply(r); }).enabled);

    // Turning off does not bring back what was there before the first change. It writes fixed
    // values: 1 for both levels, 0 for the flags and "inherit" in the logging preference file.
    ASSERT_FALSE(change([&](auto r) { manager_->setEAPOLDebugLoggingEnabled(false, r); }));
    EXPECT_EQ(subsystem->enabledLevel(), 1);
    EXPECT_EQ(subsystem->persistedLevel(), 1);
    EXPECT_EQ(eapolFlags(), 0);
    file = readDict(eapolLoggingPreferences());
    EXPECT_EQ(file->getDict("DEFAULT-OPTIONS")->getDict("Level")->getString("Persist"), "inherit");
    // Oversize messages stay enabled when debug logging goes off. Only the level differs between
    // the two states of this file.
    EXPECT_EQ(file->getDict("DEFAULT-OPTIONS")->getBool("Enable-Oversize-Messages"), true);
    EXPECT_FALSE(query([&](auto r) { manager_->queryEAPOLDebugLoggingAndReply(r); }).enabled);
}

TEST_F(DebugManagerTest, AFailedEAPOLPreferenceWriteIsTheReplysError) {
    // A directory where the preference file belongs cannot be written.
    fs::create_directories(netstate::preferencesDirectory() / kWBEAPOLPreferencesFile);
    // The error comes through from the preferences layer with its own domain and is not wrapped in
    // one of the manager's.
    auto error = change([&](auto r) { manager_->setEAPOLDebugLoggingEnabled(true, r); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), netstate::kPreferencesErrorDomain);
    EXPECT_FALSE(query([&](auto r) { manager_->queryEAPOLDebugLoggingAndReply(r); }).error) << "the query never fails";
}

// ---- Bluetooth --------------------------------------------------------------------------

TEST_F(DebugManagerTest, BluetoothIsOnOnlyWhenAllFiveKeysSaySo) {
    auto nearwave = *prefs::Domain::open(kWBNearwaveDebugDomain);
    auto kelp = *prefs::Domain::open(kWBKelpClientDebugDomain);
    // Writes the state that counts as on: one key in the nearwave domain and four in the kelp
    // domain, two of them inside dictionaries. StackDebugEnabled is the string "TRUE" and not a
    // boolean.
    auto setAll = [&] {
        (void)nearwave->setValue("ShouldLog", true);
        (void)kelp->setValue("DiagnosticMode", true);
        (void)kelp->setValue("DefaultLevel", "Info");
        (void)kelp->setValue("HCITraces", prim::dict({{"StackDebugEnabled", "TRUE"}}));
        (void)kelp->setValue("LE", prim::dict({{"DebugLevel", "Info"}}));
    };
    // spoil runs after setAll and breaks one of the five keys, or nothing in the first case, so a
    // failing case names the key the query overlooked.
    struct Case {
        const char* name;
        std::function<void()> spoil;
        bool on;
    };
    const Case cases[] = {
        {"all five", [] {}, true},
        {"no nearwave logging", [&] { (void)nearwave->setValue("ShouldLog", false); }, false},
        {"no diagnostic mode", [&] { (void)kelp->removeValue("DiagnosticMode"); }, false},
        {"another default level", [&] { (void)kelp->setValue("DefaultLevel", "Error"); }, false},
        {"stack traces off", [&] { (void)kelp->setValue("HCITraces", prim::dict({{"StackDebugEnabled", "FALSE"}})); }, false},
        {"HCI traces not a dictionary", [&] { (void)kelp->setValue("HCITraces", "TRUE"); }, false},
        {"another LE level", [&] { (void)kelp->setValue("LE", prim::dict({{"DebugLevel", "Error"}})); }, false},
    };
    for (const auto& c : cases) {
        // Restores what the case before spoiled, including a removed key. The domains are
        // synchronized only after the spoiling, so the manager is asked about the finished state.
        setAll();
        c.spoil();
        ASSERT_TRUE(nearwave->synchronize().ok());
        ASSERT_TRUE(kelp->synchronize().ok());
        auto q = query([&](auto r) { manager_->queryBluetoothDebugLoggingAndReply(r); });
        EXPECT_FALSE(q.error) << c.name;
        EXPECT_EQ(q.enabled, c.on) << c.name;
    }
}

TEST_F(DebugManagerTest, BluetoothChangeWritesTheFiveKeysAndKeepsTheDaemonsOtherSettings) {
    auto kelp = *prefs::Domain::open(kWBKelpClientDebugDomain);
    (void)kelp->setValue("HCITraces", prim::dict({{"MaxTraces", 3}}));
    // MaxTraces sits in the same dictionary that the manager has to change for StackDebugEnabled.
    // It survives only if the manager edits the dictionary and does not write a new one.
    ASSERT_TRUE(kelp->synchronize().ok());

    ASSERT_FALSE(change([&](auto r) { manager_->setBluetoothDebugLoggingEnabled(true, r); }));
    EXPECT_TRUE(query([&](auto r) { manager_->queryBluetoothDebugLoggingAndReply(r); }).enabled);
    // The kelp object was opened before the change and still shows the manager's write.
    EXPECT_EQ(kelp->getDictionary("HCITraces")->getInt("MaxTraces"), 3);

    // Turning off writes explicit values and does not remove the keys, so the checks below expect
    // false, "Error" and "FALSE" and not missing values.
    ASSERT_FALSE(change([&](auto r) { manager_->setBluetoothDebugLoggingEnabled(false, r); }));
    EXPECT_FALSE(query([&](auto r) { manager_->queryBluetoothDebugLoggingAndReply(r); }).enabled);
    EXPECT_EQ((*prefs::Domain::open(kWBNearwaveDebugDomain))->getBool("ShouldLog"), false);
    EXPECT_EQ(kelp->getBool("DiagnosticMode"), false);
    EXPECT_EQ(kelp->getString("DefaultLevel"), "Error");
    EXPECT_EQ(kelp->getDictionary("HCITraces")->getString("StackDebugEnabled"), "FALSE");
    EXPECT_EQ(kelp->getDictionary("HCITraces")->getInt("MaxTraces"), 3);
    EXPECT_EQ(kelp->getDictionary("LE")->getString("DebugLevel"), "Error");
}

// ---- The configuration ------------------------------------------------------------------

TEST_F(DebugManagerTest, TheConfigurationReadsEachArea) {
    // Turns EAPOL on by hand and leaves Bluetooth cleared by SetUp, so the reply has to show one
    // area on and another off.
    writeEAPOLFlags(-1);
    setLevels(4, 4);
    Awaited<std::pair<prim::Ref<prim::Error>, WBDebugConfigurationRef>> answer;
    manager_->queryDebugConfigurationAndReply([&](auto e, auto c) { answer.set({e, c}); });
    auto [error, configuration] = answer.get();
    ASSERT_FALSE(error);
    ASSERT_TRUE(configuration);
    // A queried area reads 1 for on and -1 for off. Zero is not used here because in a change it
    // means leave alone.
    EXPECT_EQ(configuration->wifi(), -1) << "no skeind here";
    EXPECT_EQ(configuration->eapol(), 1);
    EXPECT_EQ(configuration->bluetooth(), -1);
}

TEST_F(DebugManagerTest, ConfigurationValuesOtherThanOneDisableAndZeroLeavesAlone) {
    // The two values to set, then what has to be found afterwards. A flags value of nullopt means
    // the key was not written at all, while 0 means it was written as off.
    struct Case {
        const char* name;
        std::optional<int64_t> eapol, bluetooth;
        std::optional<int64_t> flags; // afterwards
        bool bluetoothOn;
    };
    // The cases share their stores and build on each other, so their order matters. The first two
    // must come before anything is written, and "one enables again" gives "two disables" something
    // to turn off.
    const Case cases[] = {
        {"all zero changes nothing", 0, 0, std::nullopt, false},
        {"missing values change nothing", std::nullopt, std::nullopt, std::nullopt, false},
        {"one enables", 1, 1, -1, true},
        {"minus one disables", -1, -1, 0, false},
        {"one enables again", 1, 1, -1, true},
        {"two disables", 2, 2, 0, false},
    };
    for (const auto& c : cases) {
        auto configuration = WBDebugConfiguration::make();
        // Zero keeps Wi-Fi out of the change, so the outcome rests on EAPOL and Bluetooth alone.
        configuration->setWifi(0);
        configuration->setEapol(c.eapol);
        configuration->setBluetooth(c.bluetooth);
        EXPECT_FALSE(change([&](auto r) { manager_->setDebugConfiguration(configuration, r); })) << c.name;
        EXPECT_EQ(eapolFlags(), c.flags) << c.name;
        EXPECT_EQ(query([&](auto r) { manager_->queryBluetoothDebugLoggingAndReply(r); }).enabled, c.bluetoothOn)
            << c.name;
    }
}

TEST_F(DebugManagerTest, AConfigurationChangeStopsAtTheFirstError) {
    // The directory makes the EAPOL write fail. Wi-Fi has no value in this configuration and is
    // left alone, so EAPOL is the first area that can report an error.
    fs::create_directories(netstate::preferencesDirectory() / kWBEAPOLPreferencesFile);
    auto configuration = WBDebugConfiguration::make();
    configuration->setEapol(1);
    configuration->setBluetooth(1);
    auto error = change([&](auto r) { manager_->setDebugConfiguration(configuration, r); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), netstate::kPreferencesErrorDomain);
    EXPECT_FALSE(query([&](auto r) { manager_->queryBluetoothDebugLoggingAndReply(r); }).enabled)
        << "Bluetooth comes after EAPOL and is left alone";
}

// ---- Tool areas -------------------------------------------------------------------------

TEST_F(DebugManagerTest, DHCPRunsIPConfigWithTheVerboseSwitch) {
    writeTool(kWBIPConfigPath);
    EXPECT_FALSE(change([&](auto r) { manager_->setDHCPDebugLoggingEnabled(true, r); }));
    EXPECT_FALSE(change([&](auto r) { manager_->setDHCPDebugLoggingEnabled(false, r); }));
    // change waits for the reply before the next one starts, so the order of the runs is fixed:
    // true gives 1, then false gives 0.
    EXPECT_EQ(runs(), (std::vector<std::string>{"ipconfig setverbose 1", "ipconfig setverbose 0"}));
}

TEST_F(DebugManagerTest, AMissingOrFailingToolIsTheReplysError) {
    // SetUp removed the script, so there is nothing to run at the tool's path.
    auto missing = change([&](auto r) { manager_->setDHCPDebugLoggingEnabled(true, r); });
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->is(kWBErrorDomain, kWBTaskErrorNoTool)) << missing->description();

    // The tool's exit status becomes the error's code: exit 3 gives code 3 in the POSIX domain.
    writeTool(kWBIPConfigPath, "exit 3");
    auto failed = change([&](auto r) { manager_->setDHCPDebugLoggingEnabled(true, r); });
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->is(kWBPosixErrorDomain, 3)) << failed->description();

    // The beamcast tool is missing as well. The reply has to carry the error, since the value off
    // alone would look like a real answer.
    auto beamcast = query([&](auto r) { manager_->queryBeamcastDebugLoggingAndReply(r); });
    ASSERT_TRUE(beamcast.error);
    EXPECT_FALSE(beamcast.enabled);
}

TEST_F(DebugManagerTest, BeamcastIsOnWhenBothCategoriesLogAtInfo) {
    // What the tool prints, and whether that counts as on. The two entries may come in either
    // order and be parted by a newline or a space, but both have to be at info. The doubled
    // backslash leaves "\n" for the script's printf to turn into a newline.
    struct Case {
        const char* output;
        bool on;
    };
    const Case cases[] = {
        {"BCBrowser*:level=info\\nBCHailnet*:level=info", true},
        {"BCHailnet*:level=info BCBrowser*:level=info", true},
        {"BCBrowser*:level=info\\nBCHailnet*:level=error", false},
        {"BCHailnet*:level=info", false},
        {"", false},
    };
    for (const auto& c : cases) {
        writeTool(kWBBeamcastUtilPath, std::string("printf '") + c.output + "'");
        auto q = query([&](auto r) { manager_->queryBeamcastDebugLoggingAndReply(r); });
        EXPECT_FALSE(q.error) << c.output;
        EXPECT_EQ(q.enabled, c.on) << c.output;
    }
    // The query runs the tool with "logging" and no setting, which asks for the state without
    // changing it.
    EXPECT_EQ(runs().back(), "beamcastutil logging");
}

TEST_F(DebugManagerTest, BeamcastEnableRunsThreeStepsAndStopsAtAFailure) {
    writeTool(kWBBeamcastUtilPath);
    // Enabling takes three runs in a fixed order, with one setting in each.
    EXPECT_FALSE(change([&](auto r) { manager_->setBeamcastDebugLoggingEnabled(true, r); }));
    EXPECT_EQ(runs(), (std::vector<std::string>{"beamcastutil logging BCBrowser*:level=info",
                                                "beamcastutil logging BCHailnet*:level=info",
                                                "beamcastutil logging .*:output=console"}));
    EXPECT_FALSE(change([&](auto r) { manager_->setBeamcastDebugLoggingEnabled(false, r); }));
    EXPECT_EQ(runs().back(), "beamcastutil ka");

    // Starts the record afresh, so the count at the end covers only the failing change.
    fs::remove(runsFile());
    // The second argument is the setting, such as "BCHailnet*:level=info". The script succeeds for
    // BCBrowser and exits with 2 for BCHailnet, which puts the failure in the second step.
    writeTool(kWBBeamcastUtilPath, "case \"$2\" in BCHailnet*) exit 2;; esac");
    auto error = change([&](auto r) { manager_->setBeamcastDebugLoggingEnabled(true, r); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(kWBPosixErrorDomain, 2));
    // The two runs are BCBrowser and the failing BCHailnet, which is counted because the script
    // records itself before its body runs.
    EXPECT_EQ(runs().size(), 2u) << "the third step does not run";
}

// A directory daemon's tool that logs a level change only when the level
// changes, as the daemon does.
void writeRoster(const std::string& initialLevel) {
    // This file stands for the daemon's current level. It is first written without a line end, but
    // the script's echo adds one later, so a level set by the tool reads "off\n". The shell drops
    // that line end when it reads the file back.
    const auto state = testRoot() / "roster-level";
    std::ofstream(state) << initialLevel;
    const auto log = underRoot(kWBRosterLogPath);
    fs::create_directories(log.parent_path());
    // Replaces the log with a single line that names no level, so a query right after this finds
    // no match and has to probe.
    std::ofstream(log) << "rosterd: started\n";
    // For "set log debug" the level is the third argument. Only a change to debug is logged; going
    // back to off changes the state file and adds no line. The final exit 0 keeps the failed
    // comparison with debug from becoming the tool's exit status.
    writeTool(kWBRosterUtilPath, "level=$(cat '" + state.string() + "')\n"
                                 "if [ \"$3\" != \"$level\" ]; then\n"
                                 "  echo \"$3\" > '" + state.string() + "'\n"
                                 "  [ \"$3\" = debug ] && echo \"rosterd: Logging level limit changed to 'debug'\" >> '" +
                                     log.string() + "'\n"
                                 "fi\nexit 0");
}

TEST_F(DebugManagerTest, RosterReadsTheLastLevelMessage) {
    writeRoster("off");
    const auto log = underRoot(kWBRosterLogPath);
    // Appends a level message as the daemon would. The text before it does no harm, because only
    // the end of a line is compared.
    std::ofstream(log, std::ofstream::app) << "x " << kWBRosterDebugMessage << "\n";
    EXPECT_TRUE(query([&](auto r) { manager_->queryRosterDebugLoggingAndReply(r); }).enabled);
    std::ofstream(log, std::ofstream::app) << "y " << kWBRosterErrorMessage << "\n";
    EXPECT_FALSE(query([&](auto r) { manager_->queryRosterDebugLoggingAndReply(r); }).enabled);
    EXPECT_TRUE(runs().empty()) << "a logged level needs no probe";

    EXPECT_FALSE(change([&](auto r) { manager_->setRosterDebugLoggingEnabled(true, r); }));
    EXPECT_FALSE(change([&](auto r) { manager_->setRosterDebugLoggingEnabled(false, r); }));
    // These two runs come from the changes. The queries before them added none, so the list holds
    // nothing else.
    EXPECT_EQ(runs(), (std::vector<std::string>{"rosterutil set log debug", "rosterutil set log off"}));
}

TEST_F(DebugManagerTest, ARosterLogWithoutLevelMessagesIsProbed) {
    // The level was off: the probe logs the change, answers off and sets it back.
    writeRoster("off");
    // The log has no level line, so the query runs "set log debug". The level was off, so the tool
    // logs the change, and that new line tells the query that debug was not on before.
    auto q = query([&](auto r) { manager_->queryRosterDebugLoggingAndReply(r); });
    EXPECT_FALSE(q.error);
    EXPECT_FALSE(q.enabled);
    // The level is set back without waiting for the tool.
    ASSERT_TRUE(testing::waitFor([] { return readFile(testRoot() / "roster-level") == "off\n"; }, 20s));
    // The tool records its run before it writes the state file. Once the state reads "off\n", both
    // runs are in the record.
    EXPECT_EQ(runs(), (std::vector<std::string>{"rosterutil set log debug", "rosterutil set log off"}));

    // The level was debug already: nothing is logged and debug stays on.
    fs::remove(runsFile());
    // Also rewrites the log. The debug line left by the first probe would otherwise answer the
    // query without a probe.
    writeRoster("debug");
    q = query([&](auto r) { manager_->queryRosterDebugLoggingAndReply(r); });
    EXPECT_FALSE(q.error);
    EXPECT_TRUE(q.enabled);
    // There is no second run, since a level that was debug before the probe does not have to be
    // set back.
    EXPECT_EQ(runs(), (std::vector<std::string>{"rosterutil set log debug"}));

    // Without the tool the probe fails.
    fs::remove(underRoot(kWBRosterUtilPath));
    // The log still has no level message, so the query has to probe and meets the missing tool. It
    // replies with the error and does not guess a state.
    q = query([&](auto r) { manager_->queryRosterDebugLoggingAndReply(r); });
    ASSERT_TRUE(q.error);
    EXPECT_TRUE(q.error->is(kWBErrorDomain, kWBTaskErrorNoTool));
}

} // namespace
} // namespace tessel::brisance
