// What kelpprobe attaches from a log directory and driver trace folders
// laid out by the test: the choice of HCI traces by date and size, the
// order of the sections, one level of driver trace entries, and the same
// answer through the collection host.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bluetooth/diagext/kelpprobe.h"
#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/probeplugins/probe_host.h"
#include "platform/security/security.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

namespace fs = std::filesystem;
namespace prim = tessel::prim;
namespace probe = tessel::probe;
using tessel::testing::testRoot;

// A file of `size` bytes (sparse) last changed `age` ago.
void makeFile(const fs::path& path, uintmax_t size = 1, std::chrono::seconds age = std::chrono::seconds(0)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path).put('x');
    fs::resize_file(path, size);
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

std::vector<std::string> namesOf(const std::vector<probe::ProbeAttachmentItem>& items) {
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.displayName());
    return names;
}

class KelpprobeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(kelpprobe::logDirectory());
        for (const char* d : kKelpprobeDriverTraceDirectories) fs::remove_all(kelpprobe::driverTraceDirectory(d));
    }
    std::vector<std::string> attached() { return namesOf(probe_.attachmentsForParameters(prim::Dictionary::make())); }
    fs::path logs() const { return kelpprobe::logDirectory(); }
    kelpprobe probe_;
};

TEST_F(KelpprobeTest, NothingToAttachGivesAnEmptyList) {
    EXPECT_TRUE(attached().empty());
    EXPECT_TRUE(probe_.attachmentList().empty());
    // A log directory with nothing of ours in it is the same.
    makeFile(logs() / "other.txt");
    makeFile(logs() / "kelpd-hci-latest.txt");
    EXPECT_TRUE(attached().empty());
}

TEST_F(KelpprobeTest, TheTwoNewestTracesAreChosenBeforeTheirSizesAreTested) {
    using std::chrono::seconds;
    struct Trace {
        const char* name;
        uintmax_t size;
        int age;
    };
    struct Case {
        const char* what;
        std::vector<Trace> traces;
        std::vector<std::string> attached;
    };
    const Case cases[] = {
        {"too large newest drops out, the third never stands in",
         {{"kelpd-hci-a.tscb", 6000000, 10}, {"kelpd-hci-b.tscb", 2000000, 20}, {"kelpd-hci-c.tscb", 1000000, 30}},
         {"kelpd-hci-b.tscb"}},
        {"the limit itself is attached, one byte more is not",
         {{"kelpd-hci-over.tscb", 5001301, 10}, {"kelpd-hci-exact.tscb", 5001300, 20}},
         {"kelpd-hci-exact.tscb"}},
        {"newest first, whatever the names",
         {{"kelpd-hci-1.tscb", 10, 30}, {"kelpd-hci-latest.tscb", 10, 0}, {"kelpd-hci-2.tscb", 10, 20}},
         {"kelpd-hci-latest.tscb", "kelpd-hci-2.tscb"}},
        {"capital letters match", {{"KELPD-HCI-0.TSCB", 100, 5}}, {"KELPD-HCI-0.TSCB"}},
        {"other names are not traces",
         {{"kelpd-hci-1.pcap", 10, 1}, {"hci-1.tscb", 10, 1}, {"kelpd-hci-1.tscb", 10, 100}},
         {"kelpd-hci-1.tscb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(logs());
        for (const Trace& t : c.traces) makeFile(logs() / t.name, t.size, seconds(t.age));
        EXPECT_EQ(attached(), c.attached);
    }
}

TEST_F(KelpprobeTest, SectionsComeInTheirOrderAndDriverTracesOneLevelDeep) {
    using std::chrono::seconds;
    makeFile(logs() / "kelpd-hci-latest.tscb", 100, seconds(1));
    makeFile(logs() / "uart.log");
    makeFile(logs() / "kelpd-UART-2026_01_01.log");
    makeFile(logs() / "kelpd-FWCOREDUMP_2026_01_01_10_00_00.log");
    makeFile(logs() / "kelpd-fwcoredump_old.log");
    // A folder of that name is not a file of the daemon's.
    fs::create_directories(logs() / "kelpd-FWCOREDUMP_dir.log");

    const fs::path bt = kelpprobe::driverTraceDirectory("/Library/Logs/CrashReporter/DriverTrace/BT");
    makeFile(bt / "trace-1" / "inside.bin");
    makeFile(bt / "summary.txt", 12);
    makeFile(bt / ".hidden");
    const fs::path fullsweep =
        kelpprobe::driverTraceDirectory("/var/mobile/Library/Logs/CrashReporter/DriverTrace/HalyardBT-fullsweep");
    makeFile(fullsweep / "sweep.bin");
    const fs::path driver =
        kelpprobe::driverTraceDirectory("/var/log/DriverTrace/com.corvex.driver.CorvexHalyardBTDriver");
    makeFile(driver / "capture.bin");

    EXPECT_EQ(attached(), (std::vector<std::string>{"kelpd-FWCOREDUMP_2026_01_01_10_00_00.log",
                                                    "kelpd-fwcoredump_old.log", "kelpd-UART-2026_01_01.log",
                                                    "uart.log", "kelpd-hci-latest.tscb", "summary.txt", "trace-1",
                                                    "capture.bin", "sweep.bin"}));
    auto items = probe_.attachmentsForParameters(prim::Dictionary::make());
    // The folder is one item, with its own attributes.
    const auto folder = std::find_if(items.begin(), items.end(), [](auto& i) { return i.displayName() == "trace-1"; });
    ASSERT_NE(folder, items.end());
    EXPECT_EQ(folder->path(), bt / "trace-1");
    EXPECT_TRUE(folder->modificationDate());
    EXPECT_TRUE(folder->filesize());
    const auto summary = std::find_if(items.begin(), items.end(), [](auto& i) { return i.displayName() == "summary.txt"; });
    ASSERT_NE(summary, items.end());
    EXPECT_EQ(summary->filesize()->int64Value(), 12);
}

TEST_F(KelpprobeTest, DriverTraceEntryWithoutAttributesIsStillAttached) {
    // A folder that may be read but not searched: the names are listed,
    // the entries' attributes cannot be read (except by the superuser).
    const fs::path bt = kelpprobe::driverTraceDirectory("/var/mobile/Library/Logs/CrashReporter/DriverTrace/BT");
    makeFile(bt / "locked.bin", 5);
    fs::permissions(bt, fs::perms::owner_read);
    auto items = probe_.attachmentsForParameters(prim::Dictionary::make());
    fs::permissions(bt, fs::perms::owner_all);
    ASSERT_EQ(namesOf(items), (std::vector<std::string>{"locked.bin"}));
    EXPECT_EQ(items[0].path(), bt / "locked.bin");
    if (::geteuid() != 0) {
        EXPECT_FALSE(items[0].modificationDate());
        EXPECT_FALSE(items[0].filesize());
    }
}

TEST(KelpprobeSortTest, NewestFirstCutToTheCount) {
    auto item = [](const char* name, prim::Ref<prim::Date> date) {
        return probe::ProbeAttachmentItem::attachmentWithPathWithDisplayNameModificationDateAndFilesize(
            std::string("/") + name, name, date, prim::num(1));
    };
    const std::vector<probe::ProbeAttachmentItem> items{item("old", prim::date(10)), item("none", nullptr),
                                                        item("new", prim::date(30)), item("mid", prim::date(20))};
    struct Case {
        int32_t count;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {0, {}},
        {-1, {}},
        {2, {"new", "mid"}},
        {4, {"new", "mid", "old", "none"}},
        {100, {"new", "mid", "old", "none"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(namesOf(kelpprobe::getFilesAtPathSortedByModificationDateNumberOfFirstNFiles(items, c.count)),
                  c.names);
    }
}

// The program answers the host what the class answers, once entitled.
TEST_F(KelpprobeTest, TheProgramAnswersTheHost) {
    makeFile(logs() / "kelpd-hci-latest.tscb", 100);
    makeFile(logs() / "uart.log");
    const fs::path program = tessel::paths::program("kelpprobe");
    const fs::path security = testRoot() / "System/Library/Security";
    fs::create_directories(security);
    auto policy = prim::dict({{fs::canonical(program).string(),
                               prim::dict({{"BundleIdentifier", kKelpprobeBundleIdentifier},
                                           {"Entitlements", prim::dict({{probe::kProbeExtensionEntitlement, true}})}})}});
    ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
    tessel::security::reloadPolicy();

    auto items = probe::hostAttachmentsForParameters(program, prim::dict({{"reason", "unit test"}}));
    ASSERT_TRUE(items) << items.error()->description();
    EXPECT_EQ(namesOf(*items), (std::vector<std::string>{"uart.log", "kelpd-hci-latest.tscb"}));
    EXPECT_EQ((*items)[1].path(), logs() / "kelpd-hci-latest.tscb");
    EXPECT_EQ((*items)[1].filesize()->int64Value(), 100);
    auto list = probe::hostAttachmentList(program);
    ASSERT_TRUE(list) << list.error()->description();
    EXPECT_TRUE(list->empty());
    fs::remove(security / "entitlements.plist");
    tessel::security::reloadPolicy();
}

} // namespace
} // namespace kelp
