// Domains within one process. Other writers are simulated by writing the
// file directly, the way another process's atomic write would look, and
// posting the domain's notification as its synchronize would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/notify/notify.h"
#include "platform/prefs/plist_file.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace tessel::prefs {
namespace {

namespace fs = std::filesystem;
using prim::Ref;

DomainPtr openOrDie(std::string_view domain, std::string_view user = kAnyUser) {
    auto d = Domain::open(domain, user);
    EXPECT_TRUE(d.ok()) << (d ? "" : d.error()->description());
    return d ? d.value() : nullptr;
}

// A file as a writer leaves it, before any domain reads it.
void writeExternally(const fs::path& path, const Ref<prim::Dictionary>& contents,
                     prim::PlistFormat format = prim::PlistFormat::Binary) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(prim::writePlistFile(path, *contents, format).ok());
}

// What another process's synchronize does: the file, then its notification.
void writeAsAnotherProcess(const DomainPtr& d, const Ref<prim::Dictionary>& contents,
                           prim::PlistFormat format = prim::PlistFormat::Binary) {
    writeExternally(d->path(), contents, format);
    ASSERT_EQ(notify::post(d->notificationName()), notify::kOK);
}

void writeBytes(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::fstream::binary | std::fstream::trunc) << bytes;
}

Ref<prim::Dictionary> readBack(const fs::path& path) {
    auto r = prim::readPlistFile(path);
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error()->description());
    return r ? prim::cast<prim::Dictionary>(r.value()) : nullptr;
}

std::vector<fs::path> filesIn(const fs::path& dir, std::string_view containing) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().find(containing) != std::string::npos) out.push_back(e.path());
    return out;
}

// A domain's instance lives as long as the process and its file as long as
// the root: a case that needs one nobody used names one of its run's own.
std::string domainOfThisRun(const std::string& base) {
    static std::map<std::string, int> runs;
    return base + ".run" + std::to_string(++runs[base]);
}

size_t countOccurrences(const std::string& text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// ---- Names and locations ----------------------------------------------------

TEST(PrefsNames, UnsafeDomainAndUserNamesAreRejected) {
    struct Case {
        std::string domain;
        std::string user;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {".", ""},
        {"..", ""},
        {"../escape", ""},
        {"a/b", ""},
        {std::string("a\0b", 3), ""},
        {std::string(kMaxNameLength + 1, 'x'), ""},
        {"com.ok", "."},
        {"com.ok", ".."},
        {"com.ok", "../root"},
        {"com.ok", "a/b"},
        {"com.ok", std::string("u\0", 2)},
    };
    for (const auto& c : cases) {
        auto d = Domain::open(c.domain, c.user);
        ASSERT_FALSE(d.ok()) << c.domain << " / " << c.user;
        EXPECT_TRUE(d.error()->is(kPrefsErrorDomain, kPrefsInvalidName)) << d.error()->description();
    }
    // Nothing was made above the root.
    EXPECT_FALSE(fs::exists(testing::testRoot().parent_path() / "escape.plist"));
    EXPECT_FALSE(fs::exists(testing::testRoot().parent_path() / "root"));
}

// Names of the longest length still make domains, and the file of such a
// domain, opened by its path, is that domain.
TEST(PrefsNames, NamesOfTheLongestLengthAreTaken) {
    const std::string longest(kMaxNameLength, 'n');
    auto any = openOrDie(longest);
    auto user = openOrDie("com.corvex.longuser", longest);
    ASSERT_TRUE(any && user);
    ASSERT_TRUE(any->setValue("k", 1).ok());
    ASSERT_TRUE(any->synchronize().ok());
    ASSERT_TRUE(user->setValue("k", 2).ok());
    ASSERT_TRUE(user->synchronize().ok());

    auto byPath = Domain::openFile("Library/Preferences/" + longest + ".plist");
    ASSERT_TRUE(byPath.ok()) << byPath.error()->description();
    EXPECT_EQ(byPath.value(), any);
    EXPECT_EQ(byPath.value()->getInt("k"), 1);
    EXPECT_EQ(readBack(user->path())->getInt("k"), 2);
}

TEST(PrefsNames, FilePathsOutsideTheRootAreRejected) {
    const fs::path root = testing::testRoot();
    fs::create_directories(root / "Library/Preferences/adir");
    const std::vector<fs::path> cases = {
        "",
        "../outside.plist",
        "Library/../../outside.plist",
        "/etc/outside.plist",
        root / ".." / "outside.plist",
        root,
        "Library/Preferences/adir",
        "Library/Preferences/",
    };
    for (const auto& p : cases) {
        auto d = Domain::openFile(p);
        ASSERT_FALSE(d.ok()) << p;
        EXPECT_TRUE(d.error()->is(kPrefsErrorDomain, kPrefsInvalidPath)) << d.error()->description();
    }
}

TEST(PrefsNames, OneInstancePerFileHoweverItIsNamed) {
    const fs::path root = testing::testRoot();
    auto any = openOrDie("com.corvex.Kelpserv");
    auto mobile = openOrDie("com.corvex.Kelpserv", "mobile");
    ASSERT_TRUE(any && mobile);
    EXPECT_NE(any, mobile);
    EXPECT_EQ(openOrDie("com.corvex.Kelpserv"), any);
    EXPECT_EQ(any->path(), root / "Library/Preferences/com.corvex.Kelpserv.plist");
    EXPECT_EQ(mobile->path(), root / "Users/mobile/Library/Preferences/com.corvex.Kelpserv.plist");

    auto byRelative = Domain::openFile("Library/Preferences/com.corvex.Kelpserv.plist");
    auto byAbsolute = Domain::openFile(root / "Users/mobile/Library/./Preferences/com.corvex.Kelpserv.plist");
    ASSERT_TRUE(byRelative.ok() && byAbsolute.ok());
    EXPECT_EQ(byRelative.value(), any);
    EXPECT_EQ(byAbsolute.value(), mobile);
    EXPECT_EQ(byAbsolute.value()->user(), "mobile");
}

TEST(PrefsNames, NotificationNamesAreDistinctAndBounded) {
    EXPECT_EQ(openOrDie("com.corvex.KelpClient.debug", "mobile")->notificationName(),
              "com.corvex.prefs.changed.com.corvex.KelpClient.debug/mobile");
    EXPECT_EQ(openOrDie(".GlobalPreferences")->notificationName(), "com.corvex.prefs.changed..GlobalPreferences");
    EXPECT_EQ(notificationName("a.b", "c"), "com.corvex.prefs.changed.a.b/c");
    EXPECT_NE(notificationName("a.b", "c"), notificationName("a.b.c"));

    auto file = Domain::openFile("Library/Preferences/SystemConfiguration/com.corvex.wifi.plist");
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file.value()->notificationName(),
              "com.corvex.prefs.changed:Library/Preferences/SystemConfiguration/com.corvex.wifi.plist");

    // Long paths: cut to the limit, and still told apart by the hash.
    std::string dir(150, 'd');
    std::string base = dir + "/" + dir + "/" + dir + "/" + dir + "/";
    auto a = Domain::openFile(base + "a.plist");
    auto b = Domain::openFile(base + "b.plist");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.value()->notificationName().size(), 512u);
    EXPECT_EQ(b.value()->notificationName().size(), 512u);
    EXPECT_NE(a.value()->notificationName(), b.value()->notificationName());

    // At the limit a name stays whole; one byte past it, it is cut and hashed.
    const std::string prefix = "com.corvex.prefs.changed:";
    for (size_t length : {notify::kMaxNameLength, notify::kMaxNameLength + 1}) {
        SCOPED_TRACE(length);
        const size_t pathLength = length - prefix.size();
        const std::string dir(100, 'p');
        const std::string path = dir + "/" + dir + "/" + dir + "/" + std::string(pathLength - 309, 'q') + ".plist";
        ASSERT_EQ(prefix.size() + path.size(), length);
        auto f = Domain::openFile(path);
        ASSERT_TRUE(f.ok());
        const std::string& name = f.value()->notificationName();
        EXPECT_LE(name.size(), notify::kMaxNameLength);
        EXPECT_EQ(name == prefix + path, length <= notify::kMaxNameLength) << name;
        EXPECT_EQ(notify::post(name), notify::kOK);
    }
}

TEST(PrefsFiles, LocationsAndModes) {
    struct Case {
        std::string user;
        fs::path file;
        mode_t mode;
    };
    const std::vector<Case> cases = {
        {"", "Library/Preferences/com.corvex.modes.plist", 0644},
        {"mobile", "Users/mobile/Library/Preferences/com.corvex.modes.plist", 0600},
    };
    ::umask(022);
    for (const auto& c : cases) {
        auto d = openOrDie("com.corvex.modes", c.user);
        ASSERT_TRUE(d);
        ASSERT_TRUE(d->setValue("k", "v").ok());
        ASSERT_TRUE(d->synchronize().ok());
        struct stat st {};
        ASSERT_EQ(::stat((testing::testRoot() / c.file).c_str(), &st), 0) << c.file;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.file;
    }

    // A file at a fixed path gets the mode asked for; its directory is made.
    auto wifi = Domain::openFile("Library/Preferences/SystemConfiguration/com.corvex.modes.plist", 0640);
    ASSERT_TRUE(wifi.ok());
    ASSERT_TRUE(wifi.value()->setValue("AllowEnable", 1).ok());
    ASSERT_TRUE(wifi.value()->synchronize().ok());
    struct stat st {};
    ASSERT_EQ(::stat(wifi.value()->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A container's domain is the owner's only, in directories that are too.
TEST(PrefsFiles, ContainerDomainsAreTheOwnersOnly) {
    ::umask(022);
    const fs::path container = testing::testRoot() / "containers/group.modes";
    auto d = Domain::openInContainer("com.corvex.modes", container);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.value()->path(), container / "Library/Preferences/com.corvex.modes.plist");
    ASSERT_TRUE(d.value()->setValue("k", "v").ok());
    ASSERT_TRUE(d.value()->synchronize().ok());
    struct stat st {};
    ASSERT_EQ(::stat(d.value()->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((container / "Library/Preferences").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(Domain::openInContainer("../escape", container).ok());
    EXPECT_FALSE(Domain::openInContainer("com.corvex.modes", "/outside/the/root").ok());
}

// ---- Values -------------------------------------------------------------------

TEST(PrefsValues, WrittenBinaryByDefaultAndXmlOnRequest) {
    auto d = openOrDie(domainOfThisRun("com.corvex.format"));
    ASSERT_TRUE(d);
    auto blob = prim::bytes(std::string_view("\x00\x01\xff", 3));
    ASSERT_TRUE(d->setValue("s", "text").ok());
    ASSERT_TRUE(d->setValue("n", 42).ok());
    ASSERT_TRUE(d->setValue("d", prim::dict({{"inner", true}})).ok());
    ASSERT_TRUE(d->setValue("a", prim::array({1, "two", 3.5})).ok());
    ASSERT_TRUE(d->setValue("b", blob).ok());
    ASSERT_TRUE(d->setValue("t", prim::date(700000000)).ok());
    ASSERT_TRUE(d->synchronize().ok());
    EXPECT_TRUE(testing::readFile(d->path()).starts_with("bplist00"));

    auto expected = prim::dict({{"s", "text"},
                                {"n", 42},
                                {"d", prim::dict({{"inner", true}})},
                                {"a", prim::array({1, "two", 3.5})},
                                {"b", blob},
                                {"t", prim::date(700000000)}});
    auto onDisk = readBack(d->path());
    ASSERT_TRUE(onDisk);
    EXPECT_TRUE(onDisk->isEqual(*expected)) << onDisk->description();

    d->setFileFormat(FileFormat::XML);
    ASSERT_TRUE(d->setValue("s", "changed").ok());
    ASSERT_TRUE(d->synchronize().ok());
    EXPECT_TRUE(testing::readFile(d->path()).starts_with("<?xml"));
    expected->set("s", "changed");
    onDisk = readBack(d->path());
    ASSERT_TRUE(onDisk);
    EXPECT_TRUE(onDisk->isEqual(*expected)) << onDisk->description();
}

TEST(PrefsValues, ReadsXmlWrittenByAPerson) {
    writeBytes(testing::testRoot() / "Library/Preferences/com.corvex.handmade.plist",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\"><dict>\n"
               "  <key>HCITraces</key><dict><key>MaxTraces</key><integer>7</integer></dict>\n"
               "  <key>fw.TraceMode</key><integer>2</integer>\n"
               "</dict></plist>\n");
    auto d = openOrDie("com.corvex.handmade");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getInt("fw.TraceMode"), 2);
    auto traces = d->getDictionary("HCITraces");
    ASSERT_TRUE(traces);
    EXPECT_EQ(traces->getInt("MaxTraces"), 7);
}

TEST(PrefsValues, TypedGettersCheckTheType) {
    struct Case {
        const char* key;
        Ref<prim::Value> value;
        std::optional<bool> asBool;
        std::optional<int64_t> asInt;
        std::optional<double> asDouble;
        std::optional<std::string> asString;
        prim::TypeID type; // which container or data getter answers
    };
    const prim::TypeID none = 0;
    const std::vector<Case> cases = {
        {"true", prim::boolean(true), true, {}, {}, {}, none},
        {"false", prim::boolean(false), false, {}, {}, {}, none},
        {"zero", prim::num(0), false, 0, 0.0, {}, none},
        {"int", prim::num(-7), true, -7, -7.0, {}, none},
        {"wholeDouble", prim::num(5.0), true, 5, 5.0, {}, none},
        {"fraction", prim::num(5.5), true, {}, 5.5, {}, none},
        {"huge", prim::num(uint64_t(1) << 63), true, {}, 9223372036854775808.0, {}, none},
        {"yes", prim::str("YES"), true, {}, {}, "YES", none},
        {"trueWord", prim::str("true"), true, {}, {}, "true", none},
        {"no", prim::str("No"), false, {}, {}, "No", none},
        {"falseWord", prim::str("FALSE"), false, {}, {}, "FALSE", none},
        {"numberText", prim::str("12"), {}, {}, {}, "12", none},
        {"otherText", prim::str("maybe"), {}, {}, {}, "maybe", none},
        {"dict", prim::dict({{"a", 1}}), {}, {}, {}, {}, prim::Dictionary::staticTypeID()},
        {"array", prim::array({1}), {}, {}, {}, {}, prim::Array::staticTypeID()},
        {"data", prim::bytes(std::string_view("xy")), {}, {}, {}, {}, prim::Data::staticTypeID()},
        {"date", prim::date(1.5), {}, {}, {}, {}, prim::Date::staticTypeID()},
    };
    auto contents = prim::Dictionary::make();
    for (const auto& c : cases) contents->set(c.key, c.value);
    writeExternally(testing::testRoot() / "Library/Preferences/com.corvex.types.plist", contents);

    auto d = openOrDie("com.corvex.types");
    ASSERT_TRUE(d);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(d->getBool(c.key), c.asBool);
        EXPECT_EQ(d->getInt(c.key), c.asInt);
        EXPECT_EQ(d->getDouble(c.key), c.asDouble);
        EXPECT_EQ(d->getString(c.key), c.asString);
        EXPECT_EQ(bool(d->getDictionary(c.key)), c.type == prim::Dictionary::staticTypeID());
        EXPECT_EQ(bool(d->getArray(c.key)), c.type == prim::Array::staticTypeID());
        EXPECT_EQ(bool(d->getData(c.key)), c.type == prim::Data::staticTypeID());
        EXPECT_EQ(bool(d->getDate(c.key)), c.type == prim::Date::staticTypeID());
        EXPECT_TRUE(prim::equal(d->copyValue(c.key), c.value));
    }
    EXPECT_FALSE(d->copyValue("absent"));
    EXPECT_FALSE(d->getBool("absent"));
    EXPECT_FALSE(d->getDictionary("absent"));
}

TEST(PrefsValues, ValuesGoInAndComeOutAsCopies) {
    auto d = openOrDie("com.corvex.copies");
    ASSERT_TRUE(d);
    auto section = prim::dict({{"MaxTraces", 3}});
    ASSERT_TRUE(d->setValue("HCITraces", section).ok());
    section->set("MaxTraces", 99); // the caller's object, not the domain's

    auto got = d->getDictionary("HCITraces");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->getInt("MaxTraces"), 3);
    got->set("MaxTraces", 100);
    auto all = d->copyAll();
    prim::cast<prim::Dictionary>(all->get("HCITraces"))->set("MaxTraces", 101);
    prim::cast<prim::Dictionary>(d->copyValue("HCITraces"))->set("MaxTraces", 102);
    EXPECT_EQ(d->getDictionary("HCITraces")->getInt("MaxTraces"), 3);

    ASSERT_TRUE(d->setValue("Channels", prim::array({1, 6})).ok());
    d->getArray("Channels")->append(11);
    prim::cast<prim::Array>(d->copyValue("Channels"))->append(36);
    EXPECT_TRUE(prim::equal(d->copyValue("Channels"), prim::array({1, 6})));
}

// A read that shares the view's values still gives the caller a top level
// of its own, which neither side's later changes reach, and it looks at the
// file every time, as copyAll does.
TEST(PrefsValues, AReadSharingValuesHasATopLevelOfItsOwn) {
    auto d = openOrDie("com.corvex.shared-values");
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->setValue("HCITraces", prim::dict({{"MaxTraces", 3}})).ok());
    ASSERT_TRUE(d->setValue("Name", "a").ok());

    auto first = d->copyAllSharingValues();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isEqual(*d->copyAll()));
    first->set("Name", "changed");
    first->remove("HCITraces");
    first->set("Extra", 1);
    EXPECT_EQ(d->getString("Name"), "a");
    EXPECT_EQ(d->getDictionary("HCITraces")->getInt("MaxTraces"), 3);
    EXPECT_FALSE(d->copyValue("Extra"));

    auto second = d->copyAllSharingValues();
    EXPECT_FALSE(second->contains("Extra"));
    ASSERT_TRUE(d->setValue("Name", "b").ok());
    ASSERT_TRUE(d->removeValue("HCITraces").ok());
    EXPECT_EQ(second->getString("Name"), "a");
    EXPECT_TRUE(second->contains("HCITraces"));
    ASSERT_TRUE(d->synchronize().ok());

    writeExternally(d->path(), prim::dict({{"Name", "written elsewhere"}}));
    auto third = d->copyAllSharingValues();
    EXPECT_EQ(third->getString("Name"), "written elsewhere");
    EXPECT_EQ(third->size(), 1u);
}

TEST(PrefsValues, UnwritableKeysAndValuesAreRefusedWithoutEffect) {
    auto d = openOrDie(domainOfThisRun("com.corvex.refused"));
    ASSERT_TRUE(d);
    auto nonStringKey = prim::Dictionary::make();
    nonStringKey->set(prim::num(1), "one");
    Ref<prim::Value> deep = prim::array();
    for (size_t i = 0; i < prim::kPlistMaxDepth + 4; ++i) deep = prim::array({deep});

    struct Case {
        std::string key;
        Ref<prim::Value> value;
    };
    const std::vector<Case> cases = {
        {std::string("nul\0key", 7), prim::str("v")},
        {"\xff\xfe", prim::str("v")},
        {"badText", prim::str("\xc3\x28")},
        {"nulText", prim::str(std::string("a\0b", 3))},
        {"nonStringKey", nonStringKey},
        {"tooDeep", deep},
    };
    for (const auto& c : cases) {
        auto r = d->setValue(c.key, c.value);
        ASSERT_FALSE(r.ok()) << c.key;
        EXPECT_TRUE(r.error()->is(kPrefsErrorDomain, kPrefsInvalidValue)) << r.error()->description();
    }
    // So is a removal under a key no file can hold: pending, it would fail
    // every write after it.
    for (const std::string& key : {std::string("nul\0key", 7), std::string("\xff\xfe")}) {
        auto r = d->removeValue(key);
        ASSERT_FALSE(r.ok()) << key;
        EXPECT_TRUE(r.error()->is(kPrefsErrorDomain, kPrefsInvalidValue)) << r.error()->description();
    }
    EXPECT_FALSE(d->hasPendingChanges());
    EXPECT_TRUE(d->copyKeyList().empty());

    ASSERT_TRUE(d->setValue("good", "value").ok());
    ASSERT_TRUE(d->synchronize().ok());
    EXPECT_EQ(d->copyKeyList(), std::vector<std::string>{"good"});
}

TEST(PrefsValues, NullAndRemoveDeleteKeysFromTheFile) {
    auto d = openOrDie("com.corvex.remove", "mobile");
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->setValue("a", 1).ok());
    ASSERT_TRUE(d->setValue("b", 2).ok());
    ASSERT_TRUE(d->setValue("c", 3).ok());
    ASSERT_TRUE(d->synchronize().ok());

    ASSERT_TRUE(d->setValue("a", nullptr).ok());
    ASSERT_TRUE(d->setValue("b", prim::null()).ok());
    ASSERT_TRUE(d->removeValue("absent").ok());
    EXPECT_FALSE(d->copyValue("a"));
    ASSERT_TRUE(d->synchronize().ok());
    EXPECT_FALSE(d->hasPendingChanges());
    auto onDisk = readBack(d->path());
    ASSERT_TRUE(onDisk);
    EXPECT_TRUE(onDisk->isEqual(*prim::dict({{"c", 3}}))) << onDisk->description();
}

// ---- Other writers -------------------------------------------------------------

TEST(PrefsSharing, ReadsSeeFilesReplacedOrRewrittenByOthers) {
    auto d = openOrDie("com.corvex.reload");
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->getString("k"));
    // Another writer's change shows at the first read after its
    // notification.
    writeAsAnotherProcess(d, prim::dict({{"k", "first"}}));
    EXPECT_EQ(d->getString("k"), "first");
    writeAsAnotherProcess(d, prim::dict({{"k", "second"}}), prim::PlistFormat::XML);
    EXPECT_EQ(d->getString("k"), "second");

    // Rewritten in place, as an editor might (same inode, other size, no
    // notification): it shows within a second, and at once on synchronize.
    auto bytes = prim::writePlist(*prim::dict({{"k", "third, and longer"}}), prim::PlistFormat::XML);
    ASSERT_TRUE(bytes.ok());
    writeBytes(d->path(), std::string(bytes->begin(), bytes->end()));
    EXPECT_TRUE(testing::waitFor([&] { return d->getString("k") == "third, and longer"; }));

    bytes = prim::writePlist(*prim::dict({{"k", "fourth"}}), prim::PlistFormat::XML);
    ASSERT_TRUE(bytes.ok());
    writeBytes(d->path(), std::string(bytes->begin(), bytes->end()));
    ASSERT_TRUE(d->synchronize().ok());
    EXPECT_EQ(d->getString("k"), "fourth");

    fs::remove(d->path());
    EXPECT_TRUE(testing::waitFor([&] { return !d->getString("k"); }));
}

TEST(PrefsSharing, SynchronizeKeepsOtherWritersKeys) {
    auto d = openOrDie("com.corvex.merge", "mobile");
    ASSERT_TRUE(d);
    writeAsAnotherProcess(d, prim::dict({{"x", 1}, {"y", 1}, {"gone", 1}}));
    EXPECT_EQ(d->getInt("x"), 1);

    // Changes here, then another writer changes other keys before this
    // process synchronizes (and before it reads again).
    ASSERT_TRUE(d->setValue("y", 5).ok());
    ASSERT_TRUE(d->removeValue("gone").ok());
    writeAsAnotherProcess(d, prim::dict({{"x", 2}, {"y", 9}, {"gone", 1}, {"z", 3}}));
    ASSERT_TRUE(d->synchronize().ok());
    auto expected = prim::dict({{"x", 2}, {"y", 5}, {"z", 3}});
    auto onDisk = readBack(d->path());
    ASSERT_TRUE(onDisk);
    EXPECT_TRUE(onDisk->isEqual(*expected)) << onDisk->description();
    EXPECT_TRUE(d->copyAll()->isEqual(*expected));

    // Until it synchronizes, this process's own changes win over what it reads.
    ASSERT_TRUE(d->setValue("y", 7).ok());
    writeAsAnotherProcess(d, prim::dict({{"x", 3}, {"y", 9}}));
    EXPECT_EQ(d->getInt("y"), 7);
    EXPECT_EQ(d->getInt("x"), 3);
    EXPECT_FALSE(d->copyValue("z"));
    ASSERT_TRUE(d->synchronize().ok());
    EXPECT_TRUE(readBack(d->path())->isEqual(*prim::dict({{"x", 3}, {"y", 7}})));

    // Nothing pending: a later write by another wins entirely.
    writeAsAnotherProcess(d, prim::dict({{"y", 6}}));
    ASSERT_TRUE(d->synchronize().ok());
    EXPECT_EQ(d->getInt("y"), 6);
    EXPECT_FALSE(d->copyValue("x"));
}

TEST(PrefsSharing, TemporariesOfAWriterThatDiedAreRemoved) {
    auto d = openOrDie("com.corvex.stale");
    ASSERT_TRUE(d);
    fs::path dir = d->path().parent_path();
    writeBytes(dir / ".com.corvex.stale.plist.tmp-Ab12Cd", "half a file");
    writeBytes(dir / ".com.corvex.other.plist.tmp-Ab12Cd", "someone else's");
    // Named like one, but longer than any the writer makes.
    writeBytes(dir / ".com.corvex.stale.plist.tmp-Ab12Cd.kept", "not a temporary");
    ASSERT_TRUE(d->setValue("k", 1).ok());
    ASSERT_TRUE(d->synchronize().ok());
    EXPECT_FALSE(fs::exists(dir / ".com.corvex.stale.plist.tmp-Ab12Cd"));
    EXPECT_TRUE(fs::exists(dir / ".com.corvex.other.plist.tmp-Ab12Cd"));
    EXPECT_TRUE(fs::exists(dir / ".com.corvex.stale.plist.tmp-Ab12Cd.kept"));
}

// ---- Bad files -------------------------------------------------------------------

TEST(PrefsBadFiles, DamagedFilesReadAsEmptyAndAreKeptAside) {
    auto xmlOf = [](const Ref<prim::Value>& v) {
        auto b = prim::writePlist(*v, prim::PlistFormat::XML);
        return std::string(b->begin(), b->end());
    };
    auto bin = prim::writePlist(*prim::dict({{"k", "some value to cut"}}), prim::PlistFormat::Binary);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"garbage", "this is not a property list at all"},
        {"empty", ""},
        {"truncatedBinary", std::string(bin->begin(), bin->begin() + bin->size() / 2)},
        {"topLevelArray", xmlOf(prim::array({1, 2}))},
        {"topLevelString", xmlOf(prim::str("just text"))},
    };
    const std::string logBefore = testing::readFile(log::logFilePath());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string domain = domainOfThisRun(std::string("com.corvex.bad.") + c.name);
        fs::path path = testing::testRoot() / "Library/Preferences" / (domain + ".plist");
        writeBytes(path, c.bytes);

        auto d = openOrDie(domain);
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->copyAll()->empty());
        EXPECT_FALSE(d->getString("k"));
        EXPECT_TRUE(d->copyKeyList().empty());

        // Moved aside whole, under a dated name.
        EXPECT_FALSE(fs::exists(path));
        auto aside = filesIn(path.parent_path(), domain + ".plist.corrupt-");
        ASSERT_EQ(aside.size(), 1u);
        std::string suffix = aside[0].filename().string().substr(domain.size() + 15);
        EXPECT_EQ(suffix.size(), 16u) << suffix; // YYYYMMDDTHHMMSSZ
        EXPECT_EQ(suffix.back(), 'Z');
        EXPECT_EQ(testing::readFile(aside[0]), c.bytes);

        // And the domain works again.
        ASSERT_TRUE(d->setValue("k", "fresh").ok());
        ASSERT_TRUE(d->synchronize().ok());
        auto onDisk = readBack(path);
        ASSERT_TRUE(onDisk);
        EXPECT_EQ(onDisk->getString("k"), "fresh");
    }
    // One log line per damaged file, though each was read several times.
    std::string logged = testing::readFile(log::logFilePath()).substr(logBefore.size());
    EXPECT_EQ(countOccurrences(logged, "is damaged"), cases.size()) << logged;
}

TEST(PrefsBadFiles, ADamagedFileFoundWhileWritingIsKeptAsideToo) {
    const std::string domain = domainOfThisRun("com.corvex.badlater");
    auto d = openOrDie(domain);
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->setValue("mine", 1).ok());
    writeBytes(d->path(), "garbage written meanwhile");
    ASSERT_TRUE(d->synchronize().ok());
    auto onDisk = readBack(d->path());
    ASSERT_TRUE(onDisk);
    EXPECT_TRUE(onDisk->isEqual(*prim::dict({{"mine", 1}})));
    auto aside = filesIn(d->path().parent_path(), domain + ".plist.corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testing::readFile(aside[0]), "garbage written meanwhile");
}

TEST(PrefsBadFiles, UnreadableFileIsNeverOverwritten) {
    // A directory where the file should be, or a link to one: it cannot be
    // read, so a write would throw away whatever is there.
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link to a directory" : "a directory");
        const std::string domain = domainOfThisRun("com.corvex.blocked");
        fs::path path = testing::testRoot() / "Library/Preferences" / (domain + ".plist");
        const fs::path target = testing::testRoot() / ("linked-" + domain);
        if (link) {
            fs::create_directories(target);
            writeBytes(target / "inside", "kept");
            fs::create_directories(path.parent_path());
            fs::create_directory_symlink(target, path);
        } else {
            fs::create_directories(path);
        }
        auto d = openOrDie(domain);
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->copyAll()->empty());
        ASSERT_TRUE(d->setValue("k", 1).ok());
        auto r = d->synchronize();
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error()->is(kPrefsErrorDomain, kPrefsFileError)) << r.error()->description();
        EXPECT_TRUE(d->hasPendingChanges());
        EXPECT_EQ(d->getInt("k"), 1);
        EXPECT_TRUE(fs::is_directory(path));
        EXPECT_EQ(fs::is_symlink(path), link);
        if (link) EXPECT_EQ(testing::readFile(target / "inside"), "kept");

        // Once the way is clear, the pending change is written.
        fs::remove(path);
        ASSERT_TRUE(d->synchronize().ok());
        EXPECT_FALSE(d->hasPendingChanges());
        EXPECT_EQ(readBack(path)->getInt("k"), 1);
    }
}

// ---- State files of other stores --------------------------------------------------

// What a store that keeps a file of its own gets for each kind of file, and
// what happens to the file.
TEST(PlistFiles, ADamagedFileIsSetAsideAndOthersStayWhereTheyAre) {
    const fs::path dir = testing::testRoot() / "Library/plist-files";
    fs::create_directories(dir);
    auto xml = [](const Ref<prim::Value>& v) {
        auto b = prim::writePlist(*v, prim::PlistFormat::XML);
        return std::string(b->begin(), b->end());
    };
    enum Make { None, Bytes, Directory, PastTheLimit };
    struct Case {
        const char* name;
        Make make;
        std::string bytes;
        bool dictionary;
        PlistFileStatus status;
    };
    const std::vector<Case> cases = {
        {"missing", None, "", true, PlistFileStatus::Missing},
        {"dictionary", Bytes, xml(prim::dict({{"k", 1}})), true, PlistFileStatus::Loaded},
        {"arrayTaken", Bytes, xml(prim::array({1, 2})), false, PlistFileStatus::Loaded},
        {"arrayRefused", Bytes, xml(prim::array({1, 2})), true, PlistFileStatus::Damaged},
        {"garbage", Bytes, "not a property list", false, PlistFileStatus::Damaged},
        {"pastTheLimit", PastTheLimit, "", false, PlistFileStatus::Damaged},
        {"directory", Directory, "", false, PlistFileStatus::Unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / (std::string(c.name) + ".plist");
        const fs::path aside = dir / (std::string(c.name) + ".plist.bad");
        writeBytes(aside, "an older damaged file");
        if (c.make == Bytes) writeBytes(path, c.bytes);
        if (c.make == Directory) fs::create_directories(path);
        if (c.make == PastTheLimit) {
            writeBytes(path, "");
            fs::resize_file(path, prim::kPlistMaxBytes + 1); // sparse: costs no disk
        }

        auto load = loadPlistFile(path, c.dictionary, {".bad"});
        EXPECT_EQ(load.status, c.status);
        EXPECT_FALSE(load.setAsideError) << load.setAsideError->description();
        if (c.status == PlistFileStatus::Loaded) {
            auto parsed = prim::readPlist(std::span<const uint8_t>(
                reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
            ASSERT_TRUE(parsed.ok());
            EXPECT_TRUE(prim::equal(load.value, parsed.value()));
        }
        if (c.status == PlistFileStatus::Damaged) {
            // Moved over the older one, whole.
            EXPECT_EQ(load.setAsidePath, aside);
            EXPECT_FALSE(fs::exists(path));
            EXPECT_EQ(fs::file_size(aside), c.make == PastTheLimit ? prim::kPlistMaxBytes + 1 : c.bytes.size());
        } else {
            EXPECT_TRUE(load.setAsidePath.empty());
            EXPECT_EQ(testing::readFile(aside), "an older damaged file");
            EXPECT_EQ(fs::exists(path), c.make != None);
        }
        fs::remove_all(path);
        fs::remove(aside);
    }
}

// Files set aside under a dated name within the same second are all kept.
TEST(PlistFiles, EveryFileSetAsideUnderADatedNameIsKept) {
    const fs::path dir = testing::testRoot() / "Library/plist-dated";
    fs::remove_all(dir);
    const fs::path path = dir / "state.plist";
    std::set<fs::path> targets;
    for (int i = 0; i < 3; ++i) {
        writeBytes(path, "damaged " + std::to_string(i));
        auto target = setPlistFileAside(path, {".corrupt", true});
        ASSERT_TRUE(target.ok()) << target.error()->description();
        EXPECT_EQ(testing::readFile(target.value()), "damaged " + std::to_string(i));
        targets.insert(target.value());
    }
    // Three within a few milliseconds: at least two share their second.
    EXPECT_EQ(targets.size(), 3u);
    EXPECT_EQ(filesIn(dir, "state.plist.corrupt-").size(), 3u);
}

// ---- Observers in this process -------------------------------------------------------

// Collects what observers are told, on their own queue.
struct Changes {
    dispatch::QueuePtr queue = dispatch::Queue::create("prefs.test.observer");
    std::mutex mu;
    std::vector<std::vector<std::string>> calls;
    std::atomic<bool> offQueue = false;

    ObserverCallback callback() {
        return [this](const std::vector<std::string>& keys) {
            if (!queue->isCurrent()) offQueue = true;
            std::lock_guard<std::mutex> l(mu);
            auto sorted = keys;
            std::sort(sorted.begin(), sorted.end());
            calls.push_back(sorted);
        };
    }
    // Everything queued so far has run.
    std::vector<std::vector<std::string>> drained() {
        queue->sync([] {});
        std::lock_guard<std::mutex> l(mu);
        return calls;
    }
};

TEST(PrefsObservers, ToldOfOwnChangesAndOfOtherWriters) {
    auto d = openOrDie("com.corvex.observed", "mobile");
    ASSERT_TRUE(d);
    writeAsAnotherProcess(d, prim::dict({{"before", 1}}));
    Changes changes;
    ObserverToken token = d->addObserver(changes.queue, changes.callback());
    ASSERT_NE(token, 0u);

    ASSERT_TRUE(d->setValue("a", 1).ok());
    ASSERT_TRUE(d->setValue("a", 1).ok()); // no change, nothing told
    ASSERT_TRUE(d->setValue("b", "x").ok());
    ASSERT_TRUE(d->synchronize().ok()); // nothing new for this process
    using Calls = std::vector<std::vector<std::string>>;
    EXPECT_EQ(changes.drained(), (Calls{{"a"}, {"b"}}));

    // Another writer's change shows once it is read.
    writeAsAnotherProcess(d, prim::dict({{"a", 1}, {"b", "y"}, {"c", true}}));
    EXPECT_EQ(d->getString("b"), "y");
    EXPECT_EQ(changes.drained(), (Calls{{"a"}, {"b"}, {"b", "before", "c"}}));
    EXPECT_FALSE(changes.offQueue);

    d->removeObserver(token);
    d->removeObserver(token); // again: nothing
    ASSERT_TRUE(d->setValue("a", 2).ok());
    EXPECT_EQ(changes.drained().size(), 3u);

    EXPECT_EQ(d->addObserver(nullptr, changes.callback()), 0u);
    EXPECT_EQ(d->addObserver(changes.queue, nullptr), 0u);
}

TEST(PrefsObservers, EachObserverOnItsOwnQueue) {
    auto d = openOrDie("com.corvex.twoobservers");
    ASSERT_TRUE(d);
    Changes first, second;
    ObserverToken t1 = d->addObserver(first.queue, first.callback());
    ObserverToken t2 = d->addObserver(second.queue, second.callback());
    ASSERT_NE(t1, t2);
    ASSERT_TRUE(d->setValue("k", 1).ok());
    EXPECT_EQ(first.drained().size(), 1u);
    d->removeObserver(t1);
    ASSERT_TRUE(d->setValue("k", 2).ok());
    EXPECT_EQ(first.drained().size(), 1u);
    EXPECT_EQ(second.drained().size(), 2u);
    EXPECT_FALSE(first.offQueue || second.offQueue);
    d->removeObserver(t2);
}

// A write takes in what another writer put in the file meanwhile, so the
// view changes by those keys too, and observers hear of them.
TEST(PrefsObservers, ToldOfKeysAWriteTookInFromAnotherWriter) {
    auto d = openOrDie(domainOfThisRun("com.corvex.takenin"));
    ASSERT_TRUE(d);
    Changes changes;
    ObserverToken token = d->addObserver(changes.queue, changes.callback());
    ASSERT_TRUE(d->setValue("mine", 1).ok());
    // No notification: only the write finds it.
    writeExternally(d->path(), prim::dict({{"theirs", 2}}));
    ASSERT_TRUE(d->synchronize().ok());
    using Calls = std::vector<std::vector<std::string>>;
    EXPECT_EQ(changes.drained(), (Calls{{"mine"}, {"theirs"}}));
    EXPECT_EQ(d->getInt("theirs"), 2);
    d->removeObserver(token);
}

// A change already queued for an observer is not delivered once the
// observer is removed.
TEST(PrefsObservers, NothingQueuedRunsAfterTheObserverIsRemoved) {
    auto d = openOrDie(domainOfThisRun("com.corvex.removedwhilequeued"));
    ASSERT_TRUE(d);
    Changes changes;
    ObserverToken token = d->addObserver(changes.queue, changes.callback());
    changes.queue->suspend();
    EXPECT_TRUE(d->setValue("k", 1).ok());
    d->removeObserver(token);
    changes.queue->resume();
    EXPECT_TRUE(changes.drained().empty());
}

// Another process's write reaches the observers without any read here,
// through its notification, as long as one observer is left, and again for
// an observer added after the last one went.
TEST(PrefsObservers, OtherWritersReachEveryObserverStillRegistered) {
    auto d = openOrDie(domainOfThisRun("com.corvex.observersstay"));
    ASSERT_TRUE(d);
    using Calls = std::vector<std::vector<std::string>>;
    Changes first, second, third;
    ObserverToken t1 = d->addObserver(first.queue, first.callback());
    ObserverToken t2 = d->addObserver(second.queue, second.callback());
    d->removeObserver(t1);
    writeAsAnotherProcess(d, prim::dict({{"k", 1}}));
    EXPECT_TRUE(testing::waitFor([&] { return !second.drained().empty(); }))
        << "the observer left was not told of the other writer's change";
    EXPECT_EQ(second.drained(), (Calls{{"k"}}));
    EXPECT_TRUE(first.drained().empty());
    d->removeObserver(t2);

    ObserverToken t3 = d->addObserver(third.queue, third.callback());
    writeAsAnotherProcess(d, prim::dict({{"k", 2}}));
    EXPECT_TRUE(testing::waitFor([&] { return !third.drained().empty(); }))
        << "an observer added after the last one went was not told of the other writer's change";
    EXPECT_EQ(third.drained(), (Calls{{"k"}}));
    EXPECT_EQ(second.drained().size(), 1u);
    d->removeObserver(t3);
}

} // namespace
} // namespace tessel::prefs
