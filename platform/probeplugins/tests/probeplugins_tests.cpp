// The provider's directory listing, the item transfer form and the host's
// checks of the program it runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/program_answer.h"
#include "platform/primlib/plist.h"
#include "platform/probeplugins/probe_extension_provider.h"
#include "platform/probeplugins/probe_host.h"
#include "platform/security/security.h"
#include "platform/testing/testing.h"

namespace tessel::probe {
namespace {

namespace fs = std::filesystem;
using tessel::testing::testRoot;

// Creates the missing parent folders, so a nested name also makes the folder it sits in.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Keeps the order of the items, so comparing the result checks the sorting as well as the
// selection.
std::vector<std::string> namesOf(const std::vector<ProbeAttachmentItem>& items) {
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.displayName());
    return names;
}

// Sets up a folder whose entries give the listing different reasons to leave them out: a hidden
// name, another ending, a folder and a link. `provider_` is the plain base class, so its empty
// defaults can be tested with it too.
class ListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testRoot() / "listing";
        // The folder is cleared first because create_symlink throws when the link from an earlier
        // test is still there.
        fs::remove_all(dir_);
        writeFile(dir_ / "b-trace.log", "bb");
        writeFile(dir_ / "a-trace.log", "a");
        writeFile(dir_ / "A-TRACE.LOG", "A");
        writeFile(dir_ / ".hidden-trace.log", "h");
        writeFile(dir_ / "trace.txt", "t");
        // The folder's own name matches the log patterns and so does the file inside, so either
        // would show up if the listing accepted folders or went into them.
        writeFile(dir_ / "nested-trace.log/inner-trace.log", "n");
        fs::create_symlink(dir_ / "a-trace.log", dir_ / "link-trace.log");
    }
    fs::path dir_;
    ProbeExtensionProvider provider_;
};

TEST_F(ListingTest, PatternsChooseTheDirectorysOwnRegularFiles) {
    // The cases hold a pointer to this expression, so it has to outlive them.
    const std::regex exclude("^b");
    struct Case {
        const char* what;
        std::regex pattern;
        const std::regex* excluding;
        std::vector<std::string> names;
    };
    // In the "excluding" row, "trace" is found in a-trace.log, b-trace.log and trace.txt among the
    // visible regular files, and "^b" then removes b-trace.log. A-TRACE.LOG is absent there
    // because case counts. The case-insensitive row also fixes the order, with capitals before
    // small letters.
    const Case cases[] = {
        // A search, not a whole match; folders, links and hidden names out.
        {"search", std::regex("trace.*\\.log"), nullptr, {"a-trace.log", "b-trace.log"}},
        {"case-insensitive", std::regex("trace.*\\.log", std::regex::icase), nullptr,
         {"A-TRACE.LOG", "a-trace.log", "b-trace.log"}},
        {"excluding", std::regex("trace"), &exclude, {"a-trace.log", "trace.txt"}},
        {"none", std::regex("^nothing$"), nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(namesOf(provider_.filesInDirMatchingPatternExcludingPattern(dir_, c.pattern, c.excluding)), c.names);
    }
}

TEST_F(ListingTest, ItemsCarryPathDateAndSize) {
    // The other files were written a moment ago, so an age of three hours shows that the date
    // comes from this file and not from the clock or a neighbour.
    fs::last_write_time(dir_ / "b-trace.log", fs::file_time_type::clock::now() - std::chrono::hours(3));
    auto items = provider_.filesInDirMatchingPatternExcludingPattern(dir_, std::regex("^b-"), nullptr);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path(), dir_ / "b-trace.log");
    EXPECT_EQ(items[0].fileURL(), "file://" + (dir_ / "b-trace.log").string());
    ASSERT_TRUE(items[0].filesize());
    // The fixture wrote "bb", two bytes, while a-trace.log holds one, so the size tells the two
    // apart.
    EXPECT_EQ(items[0].filesize()->int64Value(), 2);
    ASSERT_TRUE(items[0].modificationDate());
    // Both dates count from the same reference, so their difference is the age in seconds: about
    // 10800, with 60 s allowed for the run itself.
    const double age = prim::Date::now()->secondsSinceReferenceDate() -
                       items[0].modificationDate()->secondsSinceReferenceDate();
    EXPECT_NEAR(age, 3 * 3600, 60);
    // An item made from the path alone carries the same.
    auto byPath = ProbeAttachmentItem::attachmentWithPathURL(dir_ / "b-trace.log");
    EXPECT_EQ(byPath.displayName(), "b-trace.log");
    ASSERT_TRUE(byPath.filesize());
    EXPECT_EQ(byPath.filesize()->int64Value(), 2);
    ASSERT_TRUE(byPath.modificationDate());
    // Both items derive the date from the same unchanged file by the same arithmetic, so the
    // doubles can be compared exactly.
    EXPECT_EQ(byPath.modificationDate()->secondsSinceReferenceDate(), items[0].modificationDate()->secondsSinceReferenceDate());
}

TEST_F(ListingTest, MissingDirectoryGivesNothing) {
    // The pattern "." finds a match in any ordinary name, so the empty result comes from the
    // missing directory and not from the filter.
    EXPECT_TRUE(provider_.filesInDirMatchingPatternExcludingPattern(dir_ / "missing", std::regex("."), nullptr).empty());
    EXPECT_TRUE(provider_.attachmentList().empty());
    EXPECT_TRUE(provider_.attachmentsForParameters(prim::Dictionary::make()).empty());
}

TEST(AttributesTest, TheDateKeepsFractionsOfASecond) {
    const fs::path file = testRoot() / "fraction.log";
    std::ofstream(file) << "x";
    // The first entry leaves the access time alone. The second sets the modification time to
    // 1700000000 s plus 250000000 ns, a quarter of a second that would be lost if only whole
    // seconds were read.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto attributes = attributesOfItemAtPath(file);
    ASSERT_TRUE(attributes.modificationDate);
    // Adding the offset back gives Unix time again. The tolerance of 1e-3 is far below the 0.25 s
    // under test but leaves room for rounding in the doubles.
    EXPECT_NEAR(attributes.modificationDate->secondsSinceReferenceDate() + prim::Date::kReferenceToUnix,
                1700000000.25, 1e-3);
}

TEST(AttributesTest, UnreadableEntryHasNoDateOrSize) {
    // lstat fails for this name, so the attributes must come back with their defaults.
    auto attributes = attributesOfItemAtPath(testRoot() / "no-such-entry");
    EXPECT_FALSE(attributes.modificationDate);
    EXPECT_FALSE(attributes.filesize);
    EXPECT_FALSE(attributes.isRegularFile);
    EXPECT_FALSE(attributes.isDirectory);
}

TEST(TransferTest, ItemsSurviveTheTripWithOrWithoutAttributes) {
    // One item has both attributes and the other has neither. 1000.5 has an exact binary form, so
    // the date can be compared for equality after the trip.
    std::vector<ProbeAttachmentItem> items{
        ProbeAttachmentItem::attachmentWithPathWithDisplayNameModificationDateAndFilesize(
            "/logs/one.log", "one.log", prim::date(1000.5), prim::num(5001300)),
        ProbeAttachmentItem::attachmentWithPathWithDisplayNameModificationDateAndFilesize("/logs/dir", "dir", nullptr,
                                                                                       nullptr)};
    auto back = decodeAttachments(encodeAttachments(items));
    ASSERT_TRUE(back) << back.error()->description();
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0].path(), "/logs/one.log");
    EXPECT_EQ((*back)[0].displayName(), "one.log");
    ASSERT_TRUE((*back)[0].modificationDate());
    EXPECT_EQ((*back)[0].modificationDate()->secondsSinceReferenceDate(), 1000.5);
    EXPECT_EQ((*back)[0].filesize()->int64Value(), 5001300);
    EXPECT_FALSE((*back)[1].modificationDate());
    EXPECT_FALSE((*back)[1].filesize());
    // The encoder wrote no mark for this item, and the decoder must read its absence as false.
    EXPECT_FALSE((*back)[0].deleteOnAttach());
    // An empty list is still a well-formed answer: it decodes to a success with no items, not to
    // an error.
    EXPECT_TRUE(decodeAttachments(encodeAttachments({}))->empty());
    // A mark written as false is no mark.
    auto unmarked = prim::writePlist(*prim::array({prim::dict({{"path", "/a"}, {"displayName", "a"}, {"deleteOnAttach", false}})}),
                                     prim::PlistFormat::Binary);
    // These bytes were built by hand because encodeAttachments leaves a false mark out and could
    // not give this input. The decoder has to use the mark's value, not its presence.
    auto read = decodeAttachments(unmarked.value());
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1u);
    EXPECT_FALSE((*read)[0].deleteOnAttach());
}

TEST(TransferTest, OtherShapesAreBadAnswers) {
    // Builds input that is a valid property list but has the wrong shape for an attachment list,
    // so the decoder's own checks are reached.
    auto bytesOf = [](prim::ValueArg v) {
        return prim::writePlist(*v.get(), prim::PlistFormat::Binary).value();
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const std::string garbage = "not a list";
    // The rows follow the order of the decoder's checks, from bytes that do not parse down to the
    // delete mark. The later rows keep the fields that are checked earlier valid, so each gets as
    // far as the check it is named after.
    const Case cases[] = {
        {"garbage", std::vector<uint8_t>(garbage.begin(), garbage.end())},
        {"dictionary", bytesOf(prim::dict({{"path", "/a"}}))},
        {"not a dictionary", bytesOf(prim::array({"/a"}))},
        {"relative path", bytesOf(prim::array({prim::dict({{"path", "a"}, {"displayName", "a"}})}))},
        {"no name", bytesOf(prim::array({prim::dict({{"path", "/a"}})}))},
        {"date of another type",
         bytesOf(prim::array({prim::dict({{"path", "/a"}, {"displayName", "a"}, {"modificationDate", "today"}})}))},
        {"size of another type",
         bytesOf(prim::array({prim::dict({{"path", "/a"}, {"displayName", "a"}, {"filesize", "big"}})}))},
        {"delete mark of another type",
         bytesOf(prim::array({prim::dict({{"path", "/a"}, {"displayName", "a"}, {"deleteOnAttach", "yes"}})}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = decodeAttachments(c.bytes);
        // A success holds no error to look at, so the test has to stop here before r.error() is
        // used.
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error()->is(kProbeErrorDomain, kProbeErrorBadAnswer)) << r.error()->description();
    }
}

// The host runs the test extension (tests/probe_test_extension.cpp),
// entitled or not.
class HostTest : public ::testing::Test {
protected:
    static fs::path extension() { return paths::program("probe_test_extension"); }
    // Rewrites the whole policy file, so each call replaces the grant of the one before. The grant
    // is keyed by the program's canonical path, with links resolved; with false, the policy is an
    // empty dictionary that names no program.
    static void entitle(bool entitled) {
        const fs::path security = testRoot() / "System/Library/Security";
        fs::create_directories(security);
        auto policy = prim::Dictionary::make();
        if (entitled)
            policy->set(fs::canonical(extension()).string(),
                        prim::dict({{"Entitlements", prim::dict({{kProbeExtensionEntitlement, true}})}}));
        ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
        // Has to come after the write, so that the reload finds the new file.
        security::reloadPolicy();
    }
    // An ASSERT inside entitle only returns from entitle itself. The wrapper passes a fatal
    // failure on, so that setup does not continue without a policy.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(entitle(true)); }
    // Leaves an empty policy behind, so the grant does not carry over into later tests.
    void TearDown() override { entitle(false); }
};

TEST_F(HostTest, AnEntitledExtensionsItemsReachTheHost) {
    // The item goes the whole way through a real process: provider, encoder, standard output, then
    // the host's decoder.
    auto listed = hostAttachmentList(extension());
    ASSERT_TRUE(listed) << listed.error()->description();
    EXPECT_EQ(namesOf(*listed), (std::vector<std::string>{"one"}));

    auto items = hostAttachmentsForParameters(extension(), prim::dict({{"behave", "items"}}));
    ASSERT_TRUE(items) << items.error()->description();
    ASSERT_EQ(namesOf(*items), (std::vector<std::string>{"a.log", "b"}));
    EXPECT_EQ((*items)[0].path(), "/logs/a.log");
    EXPECT_EQ((*items)[0].filesize()->int64Value(), 7);
    // The extension made this item with a null date, which must arrive as null and not as a zero
    // date.
    EXPECT_FALSE((*items)[1].modificationDate());
    // Only the file the extension made for the report is to be removed.
    EXPECT_FALSE((*items)[0].deleteOnAttach());
    EXPECT_TRUE((*items)[1].deleteOnAttach());

    auto consent = hostLoggingConsent(extension());
    ASSERT_TRUE(consent) << consent.error()->description();
    EXPECT_EQ(*consent, "Logs hold what you did.");
}

TEST_F(HostTest, RefusesWhatIsNotAnEntitledExtensionOrDoesNotAnswer) {
    using std::chrono::milliseconds;
    struct Case {
        const char* what;
        fs::path program;
        const char* behave;
        bool entitled;
        milliseconds timeLimit;
        ProbeErrorCode code;
    };
    // The default of 60 s, so that rows not about time fail for their own reason and not by a
    // timeout on a slow machine.
    const milliseconds plenty = ProbeHostOptions{}.timeLimit;
    // The behaviour "items" would succeed, so in the first two rows the failure can only come from
    // the absent grant or the absent program. The last two rows sleep for 30 s against a limit of
    // 1000 ms.
    const Case cases[] = {
        {"not entitled", extension(), "items", false, plenty, kProbeErrorNotEntitled},
        {"missing", testRoot() / "no-such-program", "items", true, plenty, kProbeErrorLaunch},
        {"exit status", extension(), "exit", true, plenty, kProbeErrorFailed},
        {"garbage", extension(), "garbage", true, plenty, kProbeErrorBadAnswer},
        // It sleeps far longer than this.
        {"too slow", extension(), "sleep", true, milliseconds(1000), kProbeErrorTimedOut},
        // Its answer closed, it does not end.
        {"lingers", extension(), "linger", true, milliseconds(1000), kProbeErrorTimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set again for each row, since the first takes the grant away and the later ones need it
        // back.
        ASSERT_NO_FATAL_FAILURE(entitle(c.entitled));
        ProbeHostOptions options;
        options.timeLimit = c.timeLimit;
        // A steady clock is not moved by changes to the system time. The bound of 20 s checked
        // below lies between the 1 s limit and the 30 s sleep, so staying under it shows that the
        // sleep was cut short.
        const auto started = std::chrono::steady_clock::now();
        auto r = hostAttachmentsForParameters(c.program, prim::dict({{"behave", c.behave}}), options);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error()->is(kProbeErrorDomain, c.code)) << r.error()->description();
        // A refused or slow extension is ended, not waited for (it would
        // sleep 30 s).
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    }
}

TEST_F(HostTest, AnAnswerOverTheLimitIsRefused) {
    ProbeHostOptions tiny;
    // The paths "/logs/a.log" and "/logs/b" alone take 11 + 7 = 18 bytes, so this answer cannot
    // fit into 16.
    tiny.maximumAnswer = 16;
    auto r = hostAttachmentsForParameters(extension(), prim::dict({{"behave", "items"}}), tiny);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error()->is(kProbeErrorDomain, kProbeErrorBadAnswer)) << r.error()->description();
}

// The extension's main run by hand: a usage error and parameters that are
// no dictionary end with their status; no parameters are empty ones, and
// the list's input is read but not used.
TEST_F(HostTest, EachWrongStartOfTheExtensionEndsWithItsStatus) {
    // Well-formed input of the wrong type, so it gets past the parse and is refused at the
    // dictionary check.
    const std::vector<uint8_t> array = *prim::writePlist(*prim::array({"/a"}), prim::PlistFormat::Binary);
    const struct {
        std::vector<std::string> arguments;
        std::vector<uint8_t> input;
        int status;                     // 0: answered
        std::vector<std::string> names; // of the answer's items
    } cases[] = {
        {{}, {}, 64, {}},
        {{"attachmentList", "more"}, {}, 64, {}},
        {{"attachments"}, {}, 64, {}},
        {{"attachmentsForParameters"}, {'n', 'o'}, 65, {}},
        {{"attachmentsForParameters"}, array, 65, {}},
        {{"attachmentsForParameters"}, {}, 0, {"a.log", "b"}},
        {{"attachmentList"}, {'n', 'o'}, 0, {"one"}},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += a + " ";
        SCOPED_TRACE(shown);
        // Calls the runner directly because the host's functions always send one known operation
        // and so could not make these wrong starts. No entitlement check is passed here either.
        auto ran = process::runProgramForAnswer(extension(), c.arguments, c.input, {std::chrono::seconds(30), 1u << 20});
        if (c.status != 0) {
            EXPECT_EQ(ran.status, process::ProgramAnswer::kFailed) << ran.why;
            // The run's status says only that it failed, so the exit status is looked for in the
            // text, as in "status 64".
            EXPECT_NE(ran.why.find("status " + std::to_string(c.status)), std::string::npos) << ran.why;
            continue;
        }
        ASSERT_EQ(ran.status, process::ProgramAnswer::kAnswered) << ran.why;
        auto items = decodeAttachments(ran.bytes);
        ASSERT_TRUE(items) << items.error()->description();
        // For the row with empty input the provider gets an empty dictionary, finds no "behave" in
        // it and answers its default pair, "a.log" and "b".
        EXPECT_EQ(namesOf(*items), c.names);
    }
}

} // namespace
} // namespace tessel::probe
