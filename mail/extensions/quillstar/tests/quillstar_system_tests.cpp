// Quillstar as TodayPanel runs it: with a real Quillon over the fixture
// mail (its VIP has unread mail), with the application stopped, and as a
// program the application refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "mail/app/shell/demo/demo_fixture.h"
#include "mail/extensions/quillstar/mf_quillstar_model.h"
#include "platform/base/paths.h"
#include "platform/lockvault/lockvault.h"
#include "platform/postdesk/postdesk.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/todaypanel/tp_host.h"

namespace tessel::quillstar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using todaypanel::TPWidgetDisplayMode;

// Runs the real widget program through the TodayPanel host and checks the record it returns:
// items, view dump, picture, opened URLs and the settled flag. Each test first writes the
// entitlement policy, then starts Quillon over the fixture mail, then runs the widget. The helpers
// turn absent record entries into null or empty values, so tests assert that a mode exists before
// drawing conclusions from its dump. The fixture stops Quillon after each test, and the first test
// also stops it midway to see the widget work from its kept list.
fs::path quillstar() { return paths::program("Quillstar"); }

// Writes a policy holding just this program, replacing whatever the file held. ASSERT macros
// return from this helper alone, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
void entitle(bool postdesk) {
    const fs::path security = paths::resolve("System/Library/Security");
    fs::create_directories(security);
    auto policy = prim::Dictionary::make();
    // The key is the real path with symbolic links resolved. fs::canonical throws if the program
    // does not exist. A refusal is written as an explicit false, not as a missing key.
    policy->set(fs::canonical(quillstar()).string(),
                prim::dict({{"Entitlements", prim::dict({{postdesk::PDMailServicesEntitlement, postdesk}})}}));
    ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
    // Without this, a policy already loaded in this process would stay in force despite the new
    // file.
    security::reloadPolicy();
}

// Gives null when the record has no modes or the index is past the end. The record itself must not
// be null.
prim::Ref<prim::Dictionary> modeOf(const prim::Ref<prim::Dictionary>& record, size_t index) {
    auto modes = record->getArray(todaypanel::kTPRecordModes);
    return modes && index < modes->size() ? prim::cast<prim::Dictionary>(modes->at(index)) : nullptr;
}

// A missing array yields an empty list, and entries that are not strings are skipped.
std::vector<std::string> openedOf(const prim::Ref<prim::Dictionary>& record) {
    std::vector<std::string> out;
    if (auto a = record->getArray(todaypanel::kTPRecordOpenedURLs))
        for (size_t i = 0; i < a->size(); ++i)
            if (auto s = prim::cast<prim::String>(a->at(i))) out.push_back(s->value());
    return out;
}

// The widget's own log, where its lines go.
std::string widgetLog() {
    // If the log does not exist the stream fails to open and the result is an empty string.
    std::ifstream in(paths::logDir() / "Quillstar.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A null mode gives an empty text, in which nothing is ever found. A check that something is
// absent therefore proves little unless the mode was asserted first.
std::string dumpOf(const prim::Ref<prim::Dictionary>& mode) {
    return mode ? mode->getString(todaypanel::kTPRecordDump).value_or("") : "";
}

// The PNG's width and height from its header.
std::pair<uint32_t, uint32_t> pngSize(const fs::path& file) {
    std::ifstream in(file, std::fstream::binary);
    // A PNG begins with an 8-byte signature, a 4-byte chunk length and the 4-byte name IHDR, so
    // the width is at offset 16 and the height at 20: 24 bytes are enough.
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    // PNG numbers are big-endian. Bytes 0, 0, 2, 206 give 2 * 256 + 206 = 718. The casts come
    // before the shifts so that a high first byte cannot overflow a signed int.
    auto be = [&](int at) { return uint32_t(header[at]) << 24 | uint32_t(header[at + 1]) << 16 | uint32_t(header[at + 2]) << 8 | header[at + 3]; };
    // A missing or short file leaves the stream failed, and the result is then 0 by 0, which
    // matches no expected size.
    if (!in || header[1] != 'P' || header[2] != 'N' || header[3] != 'G') return {0, 0};
    return {be(16), be(20)};
}

class QuillstarSystemTest : public ::testing::Test {
protected:
    void startQuillon() {
        std::ostringstream log;
        server = quillon::demo::setUpFixtureMail(log);
        ASSERT_TRUE(server) << log.str();
        ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
        // Quillon gets the path of a file to create when it is ready; the wait below watches for
        // that file.
        quillon.emplace("Quillon", std::vector<std::string>{"--push-ready", ready.string()}, std::nullopt,
                        testing::HelperProcess::Output::WithErrors);
        ASSERT_TRUE(testing::waitFor([&] { return fs::exists(ready); }, 120s)) << quillon->readRest();
    }
    void stopQuillon() {
        // Makes a second call harmless: the first test stops Quillon itself, and TearDown calls
        // this again.
        if (!quillon) return;
        // Removing the ready file is the request to quit. Nothing else here asks the process to
        // end, so this must come before the wait for its exit.
        fs::remove(ready);
        EXPECT_EQ(quillon->wait(60s), 0);
        quillon.reset();
    }
    void TearDown() override { stopQuillon(); }

    const fs::path ready = paths::resolve("quillon-ready");
    // Declared before quillon so that it is destroyed after it: members go in reverse order, and
    // the mail server outlasts its client.
    std::unique_ptr<mail::testing::DovecotServer> server;
    std::optional<testing::HelperProcess> quillon;
};

TEST_F(QuillstarSystemTest, TheGridShowsTheFixtureVIPWithItsBadgeAndATapOpensItsMessages) {
    ASSERT_NO_FATAL_FAILURE(entitle(true));
    ASSERT_NO_FATAL_FAILURE(startQuillon());

    todaypanel::TPWidgetRequest request;
    // The record lists modes in this order, so index 0 below is the compact one.
    request.displayModes = {TPWidgetDisplayMode::Compact, TPWidgetDisplayMode::Expanded};
    request.pictureName = "quillstar-fixture";
    request.tapItem = 0;
    auto record = todaypanel::TPHostRunWidget(quillstar(), request);
    ASSERT_TRUE(record) << record.error()->description();
    // The value is optional, so a record without the key fails here just as false does.
    EXPECT_EQ((*record)->getBool(todaypanel::kTPRecordSettled), true);

    auto compact = modeOf(*record, 0);
    ASSERT_TRUE(compact);
    EXPECT_EQ(compact->getInt(todaypanel::kTPRecordItems), 1);
    // One VIP: nothing more to show when expanded.
    EXPECT_EQ(compact->getInt(todaypanel::kTPRecordLargestMode), 0);
    const std::string dump = dumpOf(compact);
    EXPECT_NE(dump.find("Dana Partner"), std::string::npos) << dump;
    // The fixture's VIP has unread mail: the badge shows its count.
    const auto badge = dump.find("badge ");
    ASSERT_NE(badge, std::string::npos) << dump;
    // Six is the length of "badge ". atoi stops at the first character that is not a digit, so
    // text after the count does no harm.
    EXPECT_GT(std::atoi(dump.c_str() + badge + 6), 0) << dump;
    EXPECT_EQ(dump.find("MFQuillstarContentUnavailableView"), std::string::npos) << dump;

    auto picture = compact->getString(todaypanel::kTPRecordPicture);
    ASSERT_TRUE(picture);
    const auto [width, height] = pngSize(paths::resolve(*picture));
    // 359 by 110 points at two pixels per point, so 718 by 220.
    EXPECT_EQ(width, 359u * 2);
    EXPECT_EQ(height, 110u * 2);
    // Kept for a look at the grid.
    std::error_code ec;
    // Happens only when the variable is set. The error code overload keeps a failed copy from
    // throwing, and ec is not checked, so it cannot fail the test.
    if (const char* out = std::getenv("TESSEL_PICTURES")) fs::copy_file(paths::resolve(*picture), fs::path(out) / *picture,
                                                                       fs::copy_options::overwrite_existing, ec);

    // Compares the whole list, so a second opened URL would fail as well as a wrong one.
    EXPECT_EQ(openedOf(*record), (std::vector<std::string>{"x-corvex-mail-vip-messages://fixture-vip-dana"}));
    EXPECT_NE(widgetLog().find("#VIPWidget Finish Fetching VIPs"), std::string::npos) << widgetLog();

    // With the application stopped, the next appearance shows the list it
    // kept, logs the failure and ends.
    stopQuillon();
    todaypanel::TPWidgetRequest again;
    again.tapItem = 0;
    // A steady clock is not moved by changes to the system time. The limit catches a widget that
    // keeps waiting for the stopped application.
    const auto started = std::chrono::steady_clock::now();
    auto offline = todaypanel::TPHostRunWidget(quillstar(), again);
    ASSERT_TRUE(offline) << offline.error()->description();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_EQ((*offline)->getBool(todaypanel::kTPRecordSettled), true);
    EXPECT_NE(dumpOf(modeOf(*offline, 0)).find("Dana Partner"), std::string::npos) << dumpOf(modeOf(*offline, 0));
    // The kept list must carry the VIP's identifier as well as the name, or this tap could not
    // build the same URL.
    EXPECT_EQ(openedOf(*offline), (std::vector<std::string>{"x-corvex-mail-vip-messages://fixture-vip-dana"}));
    EXPECT_NE(widgetLog().find("#VIPWidget ** Quillstar failed to connect to PostDesk"), std::string::npos) << widgetLog();
}

TEST_F(QuillstarSystemTest, AWidgetTheApplicationRefusesShowsNothingAndEnds) {
    // Nothing kept from before, and no mail-services entitlement.
    gnd::GndUserDefaults(kMFQuillstarDefaultsDomain).removeObjectForKey(kMFQuillstarLastKnownStateKey);
    ASSERT_NO_FATAL_FAILURE(entitle(false));
    // Quillon is running here, so the missing entitlement is what keeps the widget out, not an
    // absent application.
    ASSERT_NO_FATAL_FAILURE(startQuillon());

    todaypanel::TPWidgetRequest request;
    // Asks the host to tap the settings button. With no button offered there is nothing to tap,
    // which the empty list of opened URLs confirms at the end.
    request.tapButton = true;
    auto record = todaypanel::TPHostRunWidget(quillstar(), request);
    ASSERT_TRUE(record) << record.error()->description();
    EXPECT_EQ((*record)->getBool(todaypanel::kTPRecordSettled), true);
    auto compact = modeOf(*record, 0);
    ASSERT_TRUE(compact);
    // The refusal is a broken connection, not an empty list: the grid stays
    // as it was (empty), and no button is offered.
    EXPECT_EQ(compact->getInt(todaypanel::kTPRecordItems), 0);
    EXPECT_EQ(dumpOf(compact).find("MFQuillstarContentUnavailableView"), std::string::npos) << dumpOf(compact);
    EXPECT_TRUE(openedOf(*record).empty());
}

} // namespace
} // namespace tessel::quillstar
