// Domains shared between this process and prefs_test_helper processes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/fd.h"
#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace tessel::prefs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prim::Ref;

// A run of prefs_test_helper with its standard output on a pipe. It
// inherits this test's TESSEL_ROOT.
class Helper : public testing::HelperProcess {
public:
    explicit Helper(std::vector<std::string> args) : HelperProcess("prefs_test_helper", std::move(args)) {}
};

// Runs a helper to the end; its first line of output.
std::string runHelper(std::vector<std::string> args) {
    Helper h(std::move(args));
    std::string line = h.readLine();
    EXPECT_EQ(h.wait(), 0) << line;
    return line;
}

DomainPtr openOrDie(std::string_view domain, std::string_view user = kAnyUser) {
    auto d = Domain::open(domain, user);
    EXPECT_TRUE(d.ok()) << (d ? "" : d.error()->description());
    return d ? d.value() : nullptr;
}

TEST(PrefsProcesses, ValuesWrittenInOneProcessAreReadInAnother) {
    auto d = openOrDie("com.corvex.shared", "mobile");
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->setValue("fromTest", "hello").ok());
    ASSERT_TRUE(d->synchronize().ok());
    EXPECT_EQ(runHelper({"get", "com.corvex.shared@mobile", "fromTest"}), "hello");
    // The any-user domain of the same name is another file.
    EXPECT_EQ(runHelper({"get", "com.corvex.shared", "fromTest"}), "(absent)");

    // The other process's write shows once its notification has come.
    EXPECT_EQ(runHelper({"set", "com.corvex.shared@mobile", "fromHelper", "world"}), "ok");
    EXPECT_TRUE(testing::waitFor([&] { return d->getString("fromHelper") == "world"; }, 60s));
    EXPECT_EQ(d->getString("fromTest"), "hello");

    // A file opened by its path, in both processes.
    auto f = Domain::openFile("Library/Preferences/SystemConfiguration/com.corvex.wifi.plist");
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(runHelper({"set", "file:Library/Preferences/SystemConfiguration/com.corvex.wifi.plist", "AllowEnable",
                         "1"}),
              "ok");
    EXPECT_TRUE(testing::waitFor([&] { return f.value()->getString("AllowEnable") == "1"; }, 60s));
}

TEST(PrefsProcesses, ConcurrentWritersKeepEachOthersKeys) {
    constexpr int kPerWriter = 40;
    auto d = openOrDie("com.corvex.concurrent");
    ASSERT_TRUE(d);
    {
        Helper a({"merge", "com.corvex.concurrent", "a", std::to_string(kPerWriter)});
        Helper b({"merge", "com.corvex.concurrent", "b", std::to_string(kPerWriter)});
        // This process writes too, meanwhile.
        for (int i = 0; i < kPerWriter; ++i) {
            ASSERT_TRUE(d->setValue("t-" + std::to_string(i), i).ok());
            ASSERT_TRUE(d->synchronize().ok());
        }
        EXPECT_EQ(a.readLine(), "ok");
        EXPECT_EQ(b.readLine(), "ok");
        EXPECT_EQ(a.wait(), 0);
        EXPECT_EQ(b.wait(), 0);
    }
    auto onDisk = prim::readPlistFile(d->path());
    ASSERT_TRUE(onDisk.ok());
    auto dict = prim::cast<prim::Dictionary>(onDisk.value());
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->size(), size_t(3 * kPerWriter));
    for (const char* prefix : {"a", "b", "t"})
        for (int i = 0; i < kPerWriter; ++i)
            EXPECT_EQ(dict->getInt(std::string(prefix) + "-" + std::to_string(i)), i) << prefix << i;
    EXPECT_TRUE(testing::waitFor([&] { return d->copyKeyList().size() == size_t(3 * kPerWriter); }, 60s));
}

// The file must always be one whole generation: never torn, never empty.
void expectWholeGeneration(const fs::path& path, size_t bytes, int64_t* gen) {
    auto r = prim::readPlistFile(path);
    ASSERT_TRUE(r.ok()) << r.error()->description();
    auto dict = prim::cast<prim::Dictionary>(r.value());
    ASSERT_TRUE(dict);
    auto g = dict->getInt("gen");
    auto payload = dict->getData("payload");
    ASSERT_TRUE(g && payload);
    ASSERT_EQ(payload->size(), bytes);
    const auto fill = static_cast<uint8_t>(*g % 251);
    ASSERT_TRUE(std::all_of(payload->bytes().begin(), payload->bytes().end(), [&](uint8_t b) { return b == fill; }));
    *gen = *g;
}

TEST(PrefsProcesses, AWriterKilledHalfWayLeavesTheFileWhole) {
    // Large enough that the writer spends much of its time writing.
    constexpr size_t kBytes = 4u << 20;
    auto d = openOrDie("com.corvex.killed", "mobile");
    ASSERT_TRUE(d);
    std::mt19937 rng(12345);
    int64_t last = 0;
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        Helper writer({"write-loop", "com.corvex.killed@mobile", std::to_string(kBytes)});
        ASSERT_EQ(writer.readLine(), "ready");
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 300));
        writer.kill();
        int64_t gen = 0;
        expectWholeGeneration(d->path(), kBytes, &gen);
        // Each writer starts from what the previous one left.
        EXPECT_GT(gen, last);
        last = gen;
    }
    // The next write clears what killed writers left behind.
    ASSERT_TRUE(d->setValue("after", true).ok());
    ASSERT_TRUE(d->synchronize().ok());
    for (const auto& e : fs::directory_iterator(d->path().parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    int64_t gen = 0;
    expectWholeGeneration(d->path(), kBytes, &gen);
    EXPECT_EQ(gen, last);
    EXPECT_EQ(d->getBool("after"), true);
}

TEST(PrefsProcesses, ObserverHearsAnotherProcessesWrite) {
    auto d = openOrDie("com.corvex.KelpClient.debug", "mobile");
    ASSERT_TRUE(d);
    auto queue = dispatch::Queue::create("prefs.test.observer");
    std::mutex mu;
    std::vector<std::string> heard;
    auto token = d->addObserver(queue, [&](const std::vector<std::string>& keys) {
        std::lock_guard<std::mutex> l(mu);
        heard.insert(heard.end(), keys.begin(), keys.end());
    });
    ASSERT_NE(token, 0u);

    EXPECT_EQ(runHelper({"set", "com.corvex.KelpClient.debug@mobile", "LinesOfPreview", "3"}), "ok");
    // Told without reading anything here first.
    EXPECT_TRUE(testing::waitFor(
        [&] {
            std::lock_guard<std::mutex> l(mu);
            return std::find(heard.begin(), heard.end(), "LinesOfPreview") != heard.end();
        },
        60s));
    EXPECT_EQ(d->getString("LinesOfPreview"), "3");
    d->removeObserver(token);
    queue->sync([] {});
}

TEST(PrefsProcesses, AnotherProcessHearsThisProcessesWrite) {
    auto d = openOrDie(".GlobalPreferences", "mobile");
    ASSERT_TRUE(d);
    Helper waiter({"await", ".GlobalPreferences@mobile", "CorvexLanguages"});
    ASSERT_EQ(waiter.readLine(), "ready");
    ASSERT_TRUE(d->setValue("CorvexLanguages", "en").ok());
    ASSERT_TRUE(d->synchronize().ok());
    EXPECT_EQ(waiter.readLine(), "changed=en");
    EXPECT_EQ(waiter.wait(), 0);
}

} // namespace
} // namespace tessel::prefs
