// Preferences sessions within one process. Two sessions on one file stand
// for two processes: their locks exclude each other the same way.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/base/paths.h"
#include "platform/netstate/preferences.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace tessel::netstate {
namespace {

using namespace std::chrono_literals;
using prim::Ref;

// Cases that pass no name share one file, so two calls give two sessions competing for it. A
// failed creation is recorded with EXPECT, since ASSERT works only in a function returning void,
// and the null pointer is still returned.
PreferencesPtr session(std::string_view file = "com.corvex.test.plist") {
    prim::Ref<prim::Error> error;
    auto p = Preferences::create("tests", file, &error);
    EXPECT_TRUE(p) << (error ? error->description() : "");
    return p;
}

// Reads the property list from disk without asking the session, so a case can tell what was
// committed from what the session merely reports. Null when the file cannot be read or its root is
// not a dictionary.
Ref<prim::Dictionary> fileContents(const PreferencesPtr& p) {
    auto r = prim::readPlistFile(p->path());
    return r ? prim::cast<prim::Dictionary>(r.value()) : nullptr;
}

// Whether `r` failed with `code` of the preferences' domain; a success
// is a plain test failure, not a call on a missing error.
bool failsWith(const prim::Result<void>& r, int64_t code) {
    // The error is tested before it is asked for its code, so a failure that carries no error
    // gives false.
    return !r && r.error() && r.error()->is(kPreferencesErrorDomain, code);
}

// Gives -1 for a value that is not a number, so a comparison with an expected 1 or 2 fails instead
// of dereferencing null.
int64_t intOf(const Ref<prim::Value>& v) {
    auto n = prim::cast<prim::Number>(v);
    return n ? n->int64Value() : -1;
}

// The files are the root's, and outlive a session: each case starts with
// none.
class PreferencesTest : public ::testing::Test {
protected:
    // Removes the directory itself and not just its files, so whatever a case writes has to bring
    // it back. remove_all does not fail on a directory that is not there.
    void SetUp() override { std::filesystem::remove_all(preferencesDirectory()); }
};

TEST_F(PreferencesTest, FileNamesStayInsideTheDirectory) {
    struct Case {
        std::string file;
        // Whether the name is taken; a refused one must also report kPreferencesInvalidName, not
        // just give no session.
        bool ok;
    } cases[] = {
        {"com.corvex.wifi.plist", true}, {"../escape.plist", false}, {"a/b.plist", false},
        {"..", false},                   {".", false},
        // An absolute name of a file of the case's own: were it ever taken,
        // the domain written would be a scratch file, never a system one.
        {(tessel::testing::testRoot() / "outside" / "escape.plist").string(), false},
    };
    for (const auto& c : cases) {
        prim::Ref<prim::Error> error;
        auto p = Preferences::create("tests", c.file, &error);
        EXPECT_EQ(bool(p), c.ok) << c.file;
        if (!c.ok) {
            // ASSERT, because the next line dereferences the error.
            ASSERT_TRUE(error) << c.file;
            EXPECT_TRUE(error->is(kPreferencesErrorDomain, kPreferencesInvalidName)) << c.file;
        } else {
            EXPECT_EQ(p->path(), preferencesDirectory() / c.file);
        }
    }
    // An empty name selects the default file. Its path is spelled out from the root rather than
    // through preferencesDirectory(), so a change of that directory is noticed here too.
    auto def = session({});
    EXPECT_EQ(def->path(), paths::root() / "Library/Preferences/SystemConfiguration/preferences.plist");
}

TEST_F(PreferencesTest, ChangesStayInTheSessionUntilCommitAndMergeByKey) {
    auto a = session();
    // Both sessions exist before anything is written, so what each sees later comes from following
    // the file and not from having opened it late.
    auto b = session();
    // B goes into the file first, so the commit of A below meets a key its own session never set.
    // A commit that wrote only the session's own keys would lose it.
    ASSERT_TRUE(b->setValue("B", prim::num(2)).ok());
    ASSERT_TRUE(b->commitChanges().ok());

    ASSERT_TRUE(a->setValue("A", prim::num(1)).ok());
    EXPECT_EQ(intOf(a->getValue("A")), 1);
    EXPECT_TRUE(a->hasUncommittedChanges());
    EXPECT_FALSE(b->getValue("A")); // not committed yet
    // The file exists by now, through the commit of B; only A must be missing from it.
    auto before = fileContents(a);
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->get("A"));

    ASSERT_TRUE(a->commitChanges().ok());
    EXPECT_FALSE(a->hasUncommittedChanges());
    auto after = fileContents(a);
    ASSERT_TRUE(after);
    EXPECT_EQ(intOf(after->get("A")), 1);
    EXPECT_EQ(intOf(after->get("B")), 2); // the other writer's key survives
    EXPECT_EQ(intOf(b->getValue("A")), 1); // a session without changes follows the file

    // Removing, also a key that is not there, commits.
    ASSERT_TRUE(a->removeValue("A").ok());
    ASSERT_TRUE(a->removeValue("missing").ok());
    EXPECT_FALSE(a->getValue("A"));
    ASSERT_TRUE(a->commitChanges().ok());
    EXPECT_FALSE(fileContents(a)->get("A"));
    // Of A, B and the key that never existed, only B is left.
    EXPECT_EQ(a->copyKeyList(), std::vector<std::string>{"B"});

    // Setting null, or nothing, is how a caller removes a key.
    for (prim::ValueArg none : {prim::ValueArg(prim::null()), prim::ValueArg(nullptr)}) {
        // Each pass removes B, first in the session and then, by committing, in the file.
        ASSERT_TRUE(b->setValue("B", none).ok());
        EXPECT_FALSE(b->getValue("B"));
        EXPECT_FALSE(b->copyAll()->contains("B")) << "the session still lists a key it removed";
        ASSERT_TRUE(b->commitChanges().ok());
        EXPECT_FALSE(fileContents(b)->get("B"));
        // Puts B back, so the second form of nothing also has a key to remove.
        ASSERT_TRUE(b->setValue("B", prim::num(2)).ok());
        ASSERT_TRUE(b->commitChanges().ok());
    }
}

TEST_F(PreferencesTest, ValuesComeOutAsCopies) {
    auto a = session();
    ASSERT_TRUE(a->setValue("D", prim::dict({{"x", 1}})).ok());
    auto d = prim::cast<prim::Dictionary>(a->getValue("D"));
    ASSERT_TRUE(d);
    // Alters only the copy handed out: the next read must still give 1, although the value is not
    // committed and lives in this session alone.
    d->set("x", 2);
    EXPECT_EQ(prim::cast<prim::Dictionary>(a->getValue("D"))->getInt("x"), 1);
}

// Committed values are shared between the session's snapshot, the file's
// domain and other sessions; a copy handed out changes none of them, and a
// shared read follows later commits.
TEST_F(PreferencesTest, CommittedValuesComeOutAsCopiesAndSharedReadsFollowCommits) {
    auto a = session("com.corvex.shared-read.plist");
    auto b = session("com.corvex.shared-read.plist");
    // Builds a new value on each call: list(1) is an array holding one dictionary with x = 1 and
    // ids = [1, 2]. The nesting lets the case catch a copy that is deep at one level and shared at
    // the next.
    auto list = [](int64_t x) { return prim::array({prim::dict({{"x", x}, {"ids", prim::array({1, 2})}})}); };
    ASSERT_TRUE(b->setValue("L", list(1)).ok());
    ASSERT_TRUE(b->commitChanges().ok());

    for (const auto& reader : {a, b}) { // a follows the file, b just committed it
        auto copy = prim::cast<prim::Array>(reader->getValue("L"));
        ASSERT_TRUE(copy);
        // The copy is changed at three depths: x in the dictionary, the ids array inside it, and
        // the outer array. A copy that shared any of these would show the change in the
        // comparisons with list(1) below.
        auto entry = copy->get<prim::Dictionary>(0);
        entry->set("x", 2);
        entry->getArray("ids")->append(3);
        copy->append(4);
    }
    // Values reached through the dictionary of all keys must be copies as well, not just those
    // read one by one.
    auto all = a->copyAll();
    prim::cast<prim::Array>(all->get("L"))->get<prim::Dictionary>(0)->set("x", 5);

    // Reads the same file through the preferences library, a third holder of the committed value
    // besides the two sessions.
    auto domain = prefs::Domain::openFile(a->path());
    ASSERT_TRUE(domain.ok());
    for (const auto& seen : {a->getValue("L"), b->getValue("L"), Ref<prim::Value>(domain.value()->copyValue("L"))})
        EXPECT_TRUE(prim::equal(seen, list(1)));
    // Compared with a newly built list, so this also shows that none of the edits above reached
    // the shared value.
    auto shared = a->getSharedValue("L");
    ASSERT_TRUE(shared);
    EXPECT_TRUE(shared->isEqual(*list(1)));
    EXPECT_FALSE(a->getSharedValue("missing"));

    ASSERT_TRUE(b->setValue("L", list(7)).ok());
    ASSERT_TRUE(b->commitChanges().ok());
    EXPECT_TRUE(shared->isEqual(*list(1))); // what was read stays as it was
    // Session a has no changes of its own, so a new shared read gives 7 while the one taken
    // earlier keeps 1.
    auto later = a->getSharedValue("L");
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->isEqual(*list(7)));
    // An uncommitted change of the session is what its shared read shows.
    ASSERT_TRUE(a->setValue("L", list(8)).ok());
    EXPECT_TRUE(a->getSharedValue("L")->isEqual(*list(8)));
    // The 8 is pending in a only; b goes on showing the committed 7.
    EXPECT_TRUE(b->getSharedValue("L")->isEqual(*list(7)));
}

TEST_F(PreferencesTest, RefusesWhatAPropertyListCannotHold) {
    auto a = session();
    // The bytes 0xFF and 0xFE never occur in UTF-8, so this string is not valid text. An empty key
    // is refused with the same code.
    EXPECT_TRUE(failsWith(a->setValue("bad", prim::str(std::string("\xff\xfe", 2))), kPreferencesInvalidValue));
    EXPECT_TRUE(failsWith(a->setValue("", prim::num(1)), kPreferencesInvalidValue));
    // A refused change must leave nothing pending, or a later commit would have something to
    // write.
    EXPECT_FALSE(a->hasUncommittedChanges());
}

TEST_F(PreferencesTest, LockExcludesOtherSessions) {
    auto a = session();
    auto b = session();
    // With false, lock fails at once when the lock is taken; with true, it waits, as the thread
    // below does.
    ASSERT_TRUE(a->lock(false).ok());
    EXPECT_TRUE(a->isLocked());
    EXPECT_TRUE(failsWith(a->lock(false), kPreferencesLocked)); // already its own
    // The code is the same as for a lock the session already holds, so a caller cannot tell the
    // two by the error alone.
    EXPECT_TRUE(failsWith(b->lock(false), kPreferencesLocked));

    // Atomic, since the waiting thread sets it while this one reads it.
    std::atomic<bool> gotIt{false};
    std::thread waiter([&] {
        if (b->lock(true).ok())
            gotIt = true;
    });
    // Gives the thread time to reach the lock. If it is slower than that, the next check still
    // holds, so a busy machine does not fail the case.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(gotIt.load());
    ASSERT_TRUE(a->unlock().ok());
    // Joined before b is used here again, so the session is never in two threads at once.
    waiter.join();
    EXPECT_TRUE(gotIt.load());
    // Taken on the waiting thread and released on this one: the lock belongs to the session, not
    // to a thread.
    ASSERT_TRUE(b->unlock().ok());
    EXPECT_TRUE(failsWith(b->unlock(), kPreferencesNotLocked));
}

TEST_F(PreferencesTest, ReleasingASessionUnlocksWithoutCommitting) {
    auto b = session();
    {
        // The only reference to this session ends with the block, while it holds both the lock and
        // an uncommitted K.
        auto a = session();
        ASSERT_TRUE(a->lock(true).ok());
        ASSERT_TRUE(a->setValue("K", prim::num(1)).ok());
    }
    // Does not wait, so a lock left behind would fail the case at once instead of hanging it.
    EXPECT_TRUE(b->lock(false).ok());
    EXPECT_FALSE(b->getValue("K"));
}

TEST_F(PreferencesTest, StaleChangesRefuseTheLockUntilSynchronized) {
    auto a = session();
    auto b = session();
    // The session's pending change rests on the file as it was at this moment; the commit by b
    // then moves the file on.
    ASSERT_TRUE(a->setValue("A", prim::num(1)).ok()); // against the empty file
    ASSERT_TRUE(b->setValue("B", prim::num(2)).ok());
    ASSERT_TRUE(b->commitChanges().ok());

    // Refused although nobody holds the lock: committing A under it would build on contents that
    // have since been replaced.
    EXPECT_TRUE(failsWith(a->lock(true), kPreferencesStale));
    EXPECT_FALSE(a->isLocked());
    EXPECT_TRUE(b->lock(false).ok()) << "a stale lock must not stay held";
    ASSERT_TRUE(b->unlock().ok());

    // Drops the pending A and takes up the file as it is, which is what lets the lock succeed
    // next. A caller has to set its change again afterwards.
    a->synchronize();
    EXPECT_FALSE(a->hasUncommittedChanges());
    ASSERT_TRUE(a->lock(true).ok());
    EXPECT_EQ(intOf(a->getValue("B")), 2);
    EXPECT_FALSE(a->getValue("A"));
    ASSERT_TRUE(a->unlock().ok());
}

TEST_F(PreferencesTest, FollowsWritersThatAreNotSessions) {
    auto a = session();
    // Reads once before the file is written, so the session already has a view of it that the next
    // read must renew.
    EXPECT_FALSE(a->getValue("X"));
    // Another process writing the file through the preferences library.
    ASSERT_TRUE(prim::writePlistFile(a->path(), *prim::dict({{"X", 7}}), prim::PlistFormat::XML).ok());
    EXPECT_EQ(intOf(a->getValue("X")), 7);
}

// ---- The journal of insertions --------------------------------------------------------

std::string names(const Ref<prim::Value>& list) {
    // Joins the strings of an array with commas, as in "b,a", so that order can be compared in one
    // step. An element that is no string shows as "?", and a value that is no array gives an empty
    // result.
    std::string out;
    if (auto a = prim::cast<prim::Array>(list))
        for (const auto& v : *a) {
            auto s = prim::cast<prim::String>(v);
            out += (out.empty() ? "" : ",") + (s ? s->value() : std::string("?"));
        }
    return out;
}

// "List": "b" inserted after a file holding "a", at the front.
class JournalTest : public PreferencesTest {
protected:
    void SetUp() override {
        // The base comes first: it empties the directory that the session then writes to.
        PreferencesTest::SetUp();
        writer = session();
        ASSERT_TRUE(writer->setValue("List", prim::array({"a"})).ok());
        ASSERT_TRUE(writer->setValue("Other", 1).ok());
        ASSERT_TRUE(writer->commitChanges().ok());
        // Taken after the whole write and before the insertion, so a later comparison shows
        // whether the insertion touched the file.
        fileBefore = testing::readFile(writer->path());
        ASSERT_TRUE(writer->insertValueInArray("List", 0, "b").ok());
        EXPECT_EQ(names(writer->getValue("List")), "b,a") << "the session sees its own insertion";
        ASSERT_TRUE(writer->commitChanges().ok());
    }
    // The raw bytes of the journal; cases look only at whether there are some.
    std::string journal() { return testing::readFile(writer->journalPath()); }
    // As the daemon does: under the lock, which reads the files as they are.
    void insertAtFrontLocked(const char* value) {
        // Each step needs the one before: the lock brings the session up to date, the insertion
        // builds on that list, and the commit happens before others can take the lock.
        ASSERT_TRUE(writer->lock(true).ok());
        ASSERT_TRUE(writer->insertValueInArray("List", 0, value).ok());
        ASSERT_TRUE(writer->commitChanges().ok());
        ASSERT_TRUE(writer->unlock().ok());
    }

    PreferencesPtr writer;
    // The bytes of the file holding List = [a] and Other = 1, without the insertion of "b".
    std::string fileBefore;
};

TEST_F(JournalTest, AnInsertionGoesToTheJournalAndEveryReaderSeesIt) {
    EXPECT_EQ(testing::readFile(writer->path()), fileBefore) << "the file is not written again";
    EXPECT_FALSE(journal().empty());
    EXPECT_FALSE(writer->hasUncommittedChanges());
    // Opened after the insertion, so it has to put the file and the journal together by itself.
    auto reader = session();
    EXPECT_EQ(names(reader->getValue("List")), "b,a");
    EXPECT_EQ(names(reader->copyAll()->get("List")), "b,a");
    // Past the end is the end; a session that already read sees later ones.
    ASSERT_TRUE(writer->insertValueInArray("List", SIZE_MAX, "c").ok());
    ASSERT_TRUE(writer->commitChanges().ok());
    EXPECT_EQ(names(reader->getValue("List")), "b,a,c");
    EXPECT_EQ(names(writer->getValue("List")), "b,a,c");
    EXPECT_EQ(testing::readFile(writer->path()), fileBefore);
}

// Whatever else writes the file whole takes the journal's insertions into it.
TEST_F(JournalTest, AWholeWriteOrAFoldPutsTheInsertionsInTheFile) {
    // Each write goes through a second session, which first has to take in the insertion that
    // writer committed.
    const struct Case {
        const char* name;
        std::function<void(Preferences&)> write;
        const char* list;
    } cases[] = {
        {"fold", [](Preferences& p) { ASSERT_TRUE(p.foldJournal().ok()); }, "b,a"},
        {"another key", [](Preferences& p) {
             ASSERT_TRUE(p.setValue("Other", 2).ok());
             ASSERT_TRUE(p.commitChanges().ok());
         }, "b,a"},
        {"with a change", [](Preferences& p) {
             // Index 1 counts in the list with the journal applied: "b,a" becomes "b,c,a". The
             // setValue beside it is what makes this commit write the whole file.
             ASSERT_TRUE(p.insertValueInArray("List", 1, "c").ok());
             ASSERT_TRUE(p.setValue("Other", 3).ok());
             ASSERT_TRUE(p.commitChanges().ok());
         }, "b,c,a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Run again by hand for each case, because the case before has folded the journal away.
        SetUp();
        auto other = session();
        c.write(*other);
        EXPECT_FALSE(std::filesystem::exists(writer->journalPath()));
        // Read directly from disk: a session would show the insertions even if they were still
        // only in the journal.
        auto file = fileContents(writer);
        ASSERT_TRUE(file);
        EXPECT_EQ(names(file->get("List")), c.list);
        EXPECT_EQ(names(writer->getValue("List")), c.list);
    }
}

TEST_F(JournalTest, AJournalOfAnEarlierFileIsNotApplied) {
    // Another writer replaces the file: the journal extends the file before.
    ASSERT_TRUE(prim::writePlistFile(writer->path(), *prim::dict({{"List", prim::array({"x"})}}),
                                     prim::PlistFormat::XML).ok());
    // Applying the old journal would have put "b" in front of "x".
    EXPECT_EQ(names(session()->getValue("List")), "x");
    // The next insertion starts a journal of the file as it is.
    insertAtFrontLocked("y");
    // The "b" of the old journal must not come back once a new entry is added.
    EXPECT_EQ(names(session()->getValue("List")), "y,x");
}

TEST_F(JournalTest, AnEntryCutShortIsDroppedAndWrittenOver) {
    {
        // Opened for appending, so the whole entry for "b" stays in front of the broken bytes.
        std::ofstream out(writer->journalPath(), std::ofstream::app | std::ofstream::binary);
        // The length of 11, four bytes and the seven of "garbage", is given because the literal
        // contains zero bytes and would otherwise end at the first.
        out << std::string("\x40\x00\x00\x00garbage", 11);
    }
    EXPECT_EQ(names(session()->getValue("List")), "b,a");
    // The new entry has to take the place of the broken bytes; left behind them, it could not be
    // reached by reading the journal in order.
    insertAtFrontLocked("c");
    EXPECT_EQ(names(session()->getValue("List")), "c,b,a");
}

TEST_F(JournalTest, ALargeInsertionOrAValueNotAnArrayIsNotJournaled) {
    // Folds first, so the journal is gone and its absence below speaks only for the large
    // insertion.
    ASSERT_TRUE(writer->foldJournal().ok());
    // Past the journal's bound: the file is written whole.
    ASSERT_TRUE(writer->insertValueInArray("List", 0, std::string(100 * 1024, 'z')).ok());
    ASSERT_TRUE(writer->commitChanges().ok());
    EXPECT_FALSE(std::filesystem::exists(writer->journalPath()));
    // Counts "b" and "a" from the fold and the long string.
    EXPECT_EQ(prim::cast<prim::Array>(fileContents(writer)->get("List"))->size(), 3u);
    // Other holds the number 1, so there is no array to insert into.
    EXPECT_TRUE(failsWith(writer->insertValueInArray("Other", 0, "x"), kPreferencesInvalidValue));
}

// Collects what the callback was told, one element per call. Clearing flags starts a new
// observation.
struct Heard {
    std::vector<PreferencesNotification> flags;
    // Joins the flags of all calls, since a commit and an apply may be reported together or one
    // after the other. It is 0 while nothing was heard.
    PreferencesNotification all() const {
        PreferencesNotification f = 0;
        for (auto x : flags) f |= x;
        return f;
    }
};

TEST_F(PreferencesTest, CallbacksOnTheRunLoopHearCommitsAndApplies) {
    // The callbacks run inside runUntil on this thread, so the record of what was heard needs no
    // lock.
    auto& loop = runloop::RunLoop::current();
    auto watcher = session();
    auto writer = session();
    Heard heard;
    // A session without a callback cannot be scheduled, so setCallback has to come first.
    EXPECT_TRUE(failsWith(watcher->scheduleWithRunLoop(loop, runloop::kDefaultMode), kPreferencesNoCallback));
    ASSERT_TRUE(watcher->setCallback([&](Preferences& p, PreferencesNotification f) {
                           EXPECT_EQ(&p, watcher.get());
                           heard.flags.push_back(f);
                       }).ok());
    ASSERT_TRUE(watcher->scheduleWithRunLoop(loop, runloop::kDefaultMode).ok());

    ASSERT_TRUE(writer->setValue("AirplaneMode", true).ok());
    ASSERT_TRUE(writer->commitChanges().ok());
    ASSERT_TRUE(loop.runUntil([&] { return heard.all() & kPreferencesNotificationCommit; }, 5s));
    // A commit alone does not announce an apply; that takes the applyChanges call below.
    EXPECT_FALSE(heard.all() & kPreferencesNotificationApply);

    ASSERT_TRUE(writer->applyChanges().ok());
    ASSERT_TRUE(loop.runUntil([&] { return heard.all() & kPreferencesNotificationApply; }, 5s));

    // Its own writes too.
    heard.flags.clear();
    ASSERT_TRUE(watcher->setValue("LowPowerMode", true).ok());
    ASSERT_TRUE(watcher->commitChanges().ok());
    ASSERT_TRUE(watcher->applyChanges().ok());
    ASSERT_TRUE(loop.runUntil([&] {
        // Compares with both bits, because a plain nonzero test would already be satisfied by the
        // commit alone.
        return (heard.all() & (kPreferencesNotificationCommit | kPreferencesNotificationApply)) ==
               (kPreferencesNotificationCommit | kPreferencesNotificationApply);
    }, 5s));

    // Unscheduled, deliveries wait; scheduled again, they arrive.
    ASSERT_TRUE(watcher->unscheduleFromRunLoop(loop, runloop::kDefaultMode).ok());
    heard.flags.clear();
    ASSERT_TRUE(writer->applyChanges().ok());
    // The predicate is never true, so the loop runs for the full 200 ms and would deliver a notice
    // if the session were still scheduled.
    loop.runUntil([] { return false; }, 200ms);
    EXPECT_TRUE(heard.flags.empty());
    ASSERT_TRUE(watcher->scheduleWithRunLoop(loop, runloop::kDefaultMode).ok());
    EXPECT_TRUE(loop.runUntil([&] { return heard.all() & kPreferencesNotificationApply; }, 5s));
}

TEST_F(PreferencesTest, ACommitThatChangesNothingIsSilent) {
    auto& loop = runloop::RunLoop::current();
    auto a = session();
    ASSERT_TRUE(a->setValue("K", prim::num(1)).ok());
    ASSERT_TRUE(a->commitChanges().ok());
    Heard heard;
    ASSERT_TRUE(a->setCallback([&](Preferences&, PreferencesNotification f) { heard.flags.push_back(f); }).ok());
    ASSERT_TRUE(a->scheduleWithRunLoop(loop, runloop::kDefaultMode).ok());
    loop.runUntil([] { return false; }, 100ms); // let the first commit's notice pass
    heard.flags.clear();
    // The same value as the one already committed: setting it succeeds, but the commit has no
    // difference to tell of.
    ASSERT_TRUE(a->setValue("K", prim::num(1)).ok());
    ASSERT_TRUE(a->commitChanges().ok());
    loop.runUntil([] { return false; }, 300ms);
    EXPECT_TRUE(heard.flags.empty());
}

TEST_F(PreferencesTest, CallbacksOnAQueue) {
    auto a = session();
    auto b = session();
    // Atomic, since the callback sets it on the queue while this thread polls it.
    std::atomic<uint32_t> flags{0};
    ASSERT_TRUE(a->setCallback([&](Preferences&, PreferencesNotification f) { flags |= f; }).ok());
    ASSERT_TRUE(a->setDispatchQueue(dispatch::Queue::create("prefs-test")).ok());
    // A session delivers through one means at a time: with a queue set, scheduling it on a run
    // loop is refused.
    EXPECT_TRUE(a->scheduleWithRunLoop(runloop::RunLoop::current(), runloop::kDefaultMode)
                    .error()
                    ->is(kPreferencesErrorDomain, kPreferencesInvalidArgument));
    ASSERT_TRUE(b->applyChanges().ok());
    EXPECT_TRUE(testing::waitFor([&] { return (flags.load() & kPreferencesNotificationApply) != 0; }));
}

// The other session in another process. It is a program of its own: a
// child of a process that has used the notification library (as earlier
// cases here have) must not use it without exec'ing.
TEST(PreferencesProcessTest, AnotherProcessHoldsTheLockAndTellsOfItsApply) {
    testing::HelperProcess other("preferences_test_helper", {"com.corvex.radios.plist"});
    // Waits for the line, so the helper is sure to hold the lock before this process tries to take
    // it.
    ASSERT_EQ(other.readLine(), "locked");

    auto& loop = runloop::RunLoop::current();
    auto manager = session("com.corvex.radios.plist");
    PreferencesNotification heard = 0;
    ASSERT_TRUE(manager->setCallback([&](Preferences&, PreferencesNotification f) { heard |= f; }).ok());
    // Scheduled before the helper is told to go on, so that neither its commit nor its apply can
    // come too early to be heard.
    ASSERT_TRUE(manager->scheduleWithRunLoop(loop, runloop::kDefaultMode).ok());
    EXPECT_TRUE(failsWith(manager->lock(false), kPreferencesLocked));

    ASSERT_EQ(::kill(other.pid(), SIGUSR1), 0);
    // Status 0 means that the helper's set, commit, apply and unlock all succeeded.
    EXPECT_EQ(other.wait(), 0);
    // Flags add up in heard, so waiting for the apply first loses nothing, although the helper
    // commits before it applies.
    EXPECT_TRUE(loop.runUntil([&] { return (heard & kPreferencesNotificationApply) != 0; }, 5s));
    EXPECT_TRUE(loop.runUntil([&] { return (heard & kPreferencesNotificationCommit) != 0; }, 5s));
    auto v = prim::cast<prim::Boolean>(manager->getValue("AirplaneMode"));
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->value());
    // The lock that was refused above is free once the helper has released it.
    EXPECT_TRUE(manager->lock(false).ok());
}

} // namespace
} // namespace tessel::netstate
