// Attachments in a message content view, without a web engine: scheme
// ranks in the registry, missing content IDs, display states, the
// large-attachment size rule and alert keys, the page calls a download
// makes (state, progress, finished markup), taps by state, failed
// resources and the large-attachment banner.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "mail/app/content/mf_message_content_view.h"
#include "mail/app/content/mf_message_content_view_attachments.h"
#include "mail/app/content/tests/attachment_handler_fixture.h"
#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/foundation/gnd_progress.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/photolibrary/ph_photo_library.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {
namespace {

// Runs the main run loop until the condition holds or the time is up, and gives back whether it
// held, so callers wrap it in an assertion and a timeout becomes a test failure. Seconds become
// whole milliseconds by truncation: 0.25 gives 250, and the default of 10 gives 10000.
bool runUntil(const std::function<bool()>& condition, double seconds = 10) {
    return runloop::RunLoop::main().runUntil(condition, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

// Builds an attachment from an in-memory MIME part. The body decides how a test sees it: the
// default "bytes" counts as data on the device, while an empty body leaves an attachment that
// still has to be downloaded. An empty content ID stands for a missing one.
mail::MFAttachmentRef attachment(const std::string& url, const std::string& contentID, const std::string& body = "bytes",
                                 const std::string& type = "application/pdf", const std::string& name = "a.pdf") {
    mail::MFMimePart part;
    part.contentType = type;
    part.filename = name;
    part.body.assign(body.begin(), body.end());
    auto a = std::make_shared<mail::MFAttachment>(url, "2", part);
    a->setContentID(contentID);
    return a;
}

// The parcelink schemes begin with the same letters as x-attach, so the whole scheme has to be
// compared: a prefix test would give all three the same rank. Case does not matter, and a string
// without a scheme ranks 0 like any foreign URL.
TEST(AttachmentSchemeRank, RanksOtherThenAttachThenLinksThenLinkImages) {
    const struct {
        const char* url;
        int rank;
    } cases[] = {
        {"cid:a@b", 0},
        {"https://example.com/a", 0},
        {"x-attach://1/2", 1},
        {"X-ATTACH://1/2", 1},
        {"x-attach-parcelink://m@x/f", 2},
        {"x-attach-parcelink-image://m@x/f", 3},
        {"no scheme", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(MFAttachmentSchemeRank(c.url), c.rank) << c.url;
}

// The three schemes rank 2, 3 and 1 in the order given. The winner stands in the middle, so
// neither "first wins" nor "last wins" could pass the first half; position decides only between
// equal ranks.
TEST(AttachmentRegistry, TheHighestRankStandsForAContentIDAndAmongEqualsTheLastRegistered) {
    MFMessageContentViewAttachments a;
    auto link = attachment("x-attach-parcelink://m/f", "same");
    auto plain = attachment("x-attach://1/2", "same");
    auto image = attachment("x-attach-parcelink-image://m/f", "same");
    a.setAttachments({link, image, plain});
    EXPECT_EQ(a._existingAttachmentForContentID("same"), image);
    auto first = attachment("x-attach://1/2", "eq"), second = attachment("x-attach://1/3", "eq");
    // Setting attachments replaces the whole registry. If "same" survived from the call above, the
    // size checked below would be 2.
    a.setAttachments({first, second});
    EXPECT_EQ(a._attachmentForElementID("eq"), second);
    ASSERT_EQ(a.attachments().size(), 1u) << "one per content ID";
}

TEST(AttachmentRegistry, AttachmentsWithoutContentIDAreNamedByACountingFormat) {
    MFMessageContentViewAttachments a;
    const std::string before = MFNextMissingContentID();
    // The counter outlives a registry, and other tests in the process may already have moved it,
    // so the test reads the current number and works relative to it. If this call gave 5, the two
    // attachments take 6 and 7 and the next call gives 8, which is n + 3.
    const unsigned long n = std::stoul(before.substr(std::string("MFMissingContentID-").size()));
    EXPECT_EQ(before.rfind("MFMissingContentID-", 0), 0u);
    a.setAttachments({attachment("x-attach://1/2", ""), attachment("x-attach://1/3", "")});
    EXPECT_EQ(a.attachments().size(), 2u) << "each under its own name";
    EXPECT_EQ(MFNextMissingContentID(), "MFMissingContentID-" + std::to_string(n + 3)) << "two were used meanwhile";
}

// The same attachment without bytes changes from downloadable to default once it has an event ID,
// so calendar metadata makes up for missing data.
TEST(AttachmentDisplayState, FollowsTheDownloadThenTheLocalDataThenCalendarMetadata) {
    auto local = attachment("x-attach://1/2", "l");
    EXPECT_EQ(MFDisplayStateForAttachment(*local), MFAttachmentDisplayStateDefault);
    auto missing = attachment("x-attach://1/3", "m", "");
    EXPECT_EQ(MFDisplayStateForAttachment(*missing), MFAttachmentDisplayStateDownloadable);
    missing->setEventID(std::string("event-1"));
    EXPECT_EQ(MFDisplayStateForAttachment(*missing), MFAttachmentDisplayStateDefault) << "calendar metadata";

    // A download under way, paused, finished and cancelled.
    auto fetching = attachment("x-attach://1/4", "f", "");
    // Atomic because the test does not assume which thread runs the completion; the wait below
    // just polls it.
    std::atomic<bool> done{false};
    fetching->fetchDataWithCompletion([&](auto, auto) { done = true; });
    ASSERT_TRUE(runUntil([&] { return done.load(); }));
    auto progress = fetching->downloadProgress();
    ASSERT_TRUE(progress);
    // An attachment with an empty body has nothing to fetch, so its progress ends as cancelled. A
    // cancelled progress must not hold the state: it falls back to what the local data says, which
    // is downloadable again.
    EXPECT_TRUE(progress->isCancelled()) << "nothing stored to fetch";
    EXPECT_EQ(MFDisplayStateForAttachment(*fetching), MFAttachmentDisplayStateDownloadable);
}

// The limit is inclusive: 100 * 1024 * 1024 = 104857600 bytes still pass on a slow network, and
// 104857601 do not. A size of 0 passes as well, so a link whose size could not be read is not held
// back by this rule.
TEST(ParcelinkSizeRule, OneHundredMebibytesStartOnASlowNetworkOneByteMoreNeedsAFastOne) {
    const struct {
        uint64_t bytes;
        bool fast, allowed;
    } cases[] = {
        {104857600, false, true},
        {104857601, false, false},
        {104857601, true, true},
        {0, false, true},
    };
    for (const auto& c : cases) EXPECT_EQ(MFParcelinkDownloadAllowed(c.bytes, c.fast), c.allowed) << c.bytes;
}

// The first argument picks the SINGLE or MULTI prefix and the region adds _CH for "CH", but to the
// message key alone. The last line pins that the title stays the same there; a suffixed title
// would be a different localization key.
TEST(ParcelinkSizeRule, AlertKeysForOneOrSeveralFilesAndTheSwissMessage) {
    EXPECT_EQ(MFParcelinkSizeAlertKeysFor(false, "US").title, "SINGLE_PARCELINK_ATTACHMENT_LARGE_TITLE");
    EXPECT_EQ(MFParcelinkSizeAlertKeysFor(false, "US").message, "SINGLE_PARCELINK_ATTACHMENT_LARGE_MESSAGE");
    EXPECT_EQ(MFParcelinkSizeAlertKeysFor(true, "FR").title, "MULTI_PARCELINK_ATTACHMENT_LARGE_TITLE");
    EXPECT_EQ(MFParcelinkSizeAlertKeysFor(true, "CH").message, "MULTI_PARCELINK_ATTACHMENT_LARGE_MESSAGE_CH");
    EXPECT_EQ(MFParcelinkSizeAlertKeysFor(false, "CH").title, "SINGLE_PARCELINK_ATTACHMENT_LARGE_TITLE");
}

TEST(AttachmentElementAttributes, NameSizeAndTypeOfTheAttachment) {
    auto a = attachment("x-attach://1/2", "cid-1", std::string(2048, 'x'), "application/pdf", "report.pdf");
    const auto attributes = MFAttachmentElementAttributes(*a);
    EXPECT_EQ(attributes.at("contentID"), "cid-1");
    EXPECT_EQ(attributes.at("title"), "report.pdf");
    EXPECT_EQ(attributes.at("type"), "application/pdf");
    // For 2048 bytes only the unit is checked, not the number or its spacing, so the test does not
    // depend on the exact wording of the size formatter.
    EXPECT_NE(attributes.at("subtitle").find("KB"), std::string::npos) << attributes.at("subtitle");
}

// ---- A view's attachments, with what they send to the page -----------------------------------------

using RecordingHandler = attachment_testing::RecordingHandler;
using Presenter = attachment_testing::Presenter;

// Puts a view in a key window, with the presenter as its delegate, and records the calls its
// attachments make to the page as plain text. Tests drive the attachments object directly, as the
// page would through the view, then compare the recorded calls, what the presenter's handler was
// shown and what is presented on its root controller.
class ViewAttachmentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the view is created: runUntil drives RunLoop::main() from this thread, so
        // this thread has to count as the main one.
        runloop::RunLoop::setMainThread();
        view = MFMessageContentView::create({0, 0, 320, 480});
        view->setDelegate(&presenter);
        // Alerts are presented only from a controller in a window.
        window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 320, 480));
        window->setRootViewController(presenter.root);
        window->makeKeyAndVisible();
        // The hook is typed as an interface; the cast reaches the concrete class, whose registry,
        // download and banner methods the tests call. If it fails, the fatal assertion below keeps
        // the test body from running with a null pointer.
        handling = std::dynamic_pointer_cast<MFMessageContentViewAttachments>(view->hooks().attachments);
        ASSERT_TRUE(handling) << "every view has attachments of its own";
        // Each call is stored as function name, one space and the argument list as text, for
        // example: set_state_for_attachment_cid ["here",1]. The tests' expected strings depend on
        // this exact form.
        handling->setPageCallObserver([this](const std::string& f, const std::string& args) {
            calls.push_back(f + " " + args);
        });
    }
    void TearDown() override {
        // The view was given the address of a fixture member as its delegate, so the link is cut
        // before that member is destroyed.
        view->setDelegate(nullptr);
        window->setHidden(true);
    }
    // Makes the event of a loaded message: a small HTML document followed by the attachments in
    // the order given. Tests that look for the first match, or for an index among previews, depend
    // on that order.
    compose::MFMessageLoadingContextEvent eventWith(const std::vector<mail::MFAttachmentRef>& attachments) {
        compose::MFMessageLoadingContextEvent event;
        std::vector<mail::MFMessageContentPart> parts;
        parts.emplace_back(mail::MFWebMessageDocument{"text/html", "utf-8", {'h', 'i'}});
        for (const auto& a : attachments) parts.emplace_back(mail::MFMessageTextAttachment{a});
        event.content = std::move(parts);
        event.attachmentManager = mail::MFAttachmentManager::defaultManager();
        return event;
    }
    // Compares the whole recorded string, arguments included. Calls that carry long markup are
    // matched by prefix instead, with rfind(prefix, 0) == 0.
    bool called(const std::string& text) const {
        return std::find(calls.begin(), calls.end(), text) != calls.end();
    }
    Presenter presenter;
    std::shared_ptr<tv::TVWindow> window;
    MFMessageContentViewRef view;
    std::shared_ptr<MFMessageContentViewAttachments> handling;
    // Page calls in the order they were made. They pile up over a test, so a test that counts
    // calls or looks for a repeated one clears the list first.
    std::vector<std::string> calls;
};

TEST_F(ViewAttachmentsTest, ALoadEventsAttachmentsReplaceTheOldOnesAndTheirElementsGetTheirStates) {
    auto old = attachment("x-attach://1/9", "old");
    handling->installAttachmentsForEvent(*view, eventWith({old}));
    auto local = attachment("x-attach://1/2", "here"), missing = attachment("x-attach://1/3", "gone", "");
    handling->installAttachmentsForEvent(*view, eventWith({local, missing}));
    EXPECT_FALSE(handling->_existingAttachmentForContentID("old"));
    ASSERT_EQ(handling->attachments().size(), 2u);
    // Sends the page one state per attachment: 1 for the one with local data and 2 for the one
    // that still has to be downloaded. While a download runs the state is 3, as the tests below
    // show.
    handling->startAttachments(*view);
    EXPECT_TRUE(called("set_state_for_attachment_cid [\"here\",1]")) << ::testing::PrintToString(calls);
    EXPECT_TRUE(called("set_state_for_attachment_cid [\"gone\",2]")) << ::testing::PrintToString(calls);
}

TEST_F(ViewAttachmentsTest, TapsByState) {
    auto local = attachment("x-attach://1/2", "here"), missing = attachment("x-attach://1/3", "gone", "");
    handling->installAttachmentsForEvent(*view, eventWith({local, missing}));
    // Records that page element "element-7" shows the attachment with content ID "here". The first
    // tap below names the element and must be resolved through this entry; the second names
    // "gone", a content ID, which works without one.
    handling->foundImageCIDAttachments(*view, {{"cid:here", "element-7", "here"}});

    // DEFAULT: the viewer, from the element's rectangle under the header.
    handling->attachmentNodeWasTapped(*view, {"element-7", {10, 20, 30, 40}});
    ASSERT_EQ(presenter.handler.shown.size(), 1u);
    EXPECT_EQ(presenter.handler.shown[0], local);
    // The page reports the rectangle in its own coordinates. The page begins under the header, so
    // the header's height is added to y = 20 before the viewer gets the rectangle.
    EXPECT_EQ(presenter.handler.rects[0].minY(), 20 + view->headerHeight());

    // DOWNLOADABLE: a user-initiated download; this one has nothing to
    // fetch, so it fails with the alert and the element goes back.
    calls.clear();
    // Taken before the tap, so the log lines the tap causes are written after the mark.
    testing::FileMark mark(log::logFilePath());
    handling->attachmentNodeWasTapped(*view, {"gone", {0, 0, 1, 1}});
    // Checked without running the loop first: the element must show the download as soon as the
    // tap returns, not when the first progress arrives.
    EXPECT_TRUE(called("set_state_for_attachment_cid [\"gone\",3]")) << ::testing::PrintToString(calls);
    ASSERT_TRUE(runUntil([&] { return presenter.root->presentedViewController() != nullptr; }));
    auto alert = std::dynamic_pointer_cast<tv::TVAlertController>(presenter.root->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), MFLocalizedString("ERROR_DOWNLOAD_ATTACHMENTS_TITLE"));
    EXPECT_EQ(alert->actions().size(), 1u);
    // The alert and the element's return to state 2 are waited for separately, so the test does
    // not fix which of them comes first.
    ASSERT_TRUE(runUntil([&] { return called("set_state_for_attachment_cid [\"gone\",2]"); }))
        << ::testing::PrintToString(calls);
    EXPECT_EQ(handling->progressObservationCount(), 0u) << "the fetch's end stops the observation";
    // Still just the local attachment from the first tap: a failed download must not open the
    // viewer.
    EXPECT_EQ(presenter.handler.shown.size(), 1u);
    // How it was asked for, the file and the error are the user's: none in the clear.
    EXPECT_TRUE(mark.has("#Attachments <private> attachment download for <private> didn't complete: <private>"))
        << mark.text();

    // Unknown elements do nothing but say so, the element's name kept private.
    handling->attachmentNodeWasTapped(*view, {"nobody", {0, 0, 1, 1}});
    EXPECT_EQ(presenter.handler.shown.size(), 1u);
    EXPECT_TRUE(runUntil([&] { return mark.has("#Attachments found no attachments for element with ID «<private>»"); }))
        << mark.text();
}

// The bytes are already in the attachment, yet the download takes the full path: state 3 first,
// then the finished call with the markup for the image. The markup is not compared, so the wait
// looks for the call's name and content ID as a prefix.
TEST_F(ViewAttachmentsTest, ADownloadThatFinishesSendsItsMarkup) {
    auto image = attachment("x-attach://1/2", "pic", "PNGDATA", "image/png", "p.png");
    handling->installAttachmentsForEvent(*view, eventWith({image}));
    ASSERT_TRUE(handling->_startDownloadForAttachment(image, false, false));
    ASSERT_TRUE(runUntil([&] {
        return std::any_of(calls.begin(), calls.end(),
                           [](const std::string& c) { return c.rfind("imageAttachmentNodeFinishedDownloading [\"pic\",", 0) == 0; });
    })) << ::testing::PrintToString(calls);
    EXPECT_TRUE(called("set_state_for_attachment_cid [\"pic\",3]"));

}

TEST_F(ViewAttachmentsTest, ALargeAttachmentLinksVideoGoesToThePhotoLibraryAndARefusalIsLogged) {
    // The smallest file the library takes for a video: an MPEG-4 type box.
    const std::string mp4("\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom", 24);
    const struct {
        photos::PHAuthorizationStatus access;
        bool saved;
    } cases[] = {{photos::PHAuthorizationStatus::Authorized, true}, {photos::PHAuthorizationStatus::Denied, false}};
    // The authorization status belongs to the whole process, so it is kept here and put back after
    // the loop for the tests that follow.
    const auto access = photos::PHPhotoLibraryAuthorizationStatus();
    int n = 0;
    for (const auto& c : cases) {
        photos::PHPhotoLibrarySetAuthorizationStatus(c.access);
        // The library keeps its assets from one case to the next, so each case compares with its
        // own starting count.
        const auto before = photos::PHPhotoLibraryAssets().size();
        testing::FileMark mark(log::logFilePath());
        // A new ID for each round, vid1 and then vid2, which also goes into the URL and the file
        // name, so the second round cannot be mistaken for the first one's video.
        const std::string id = "vid" + std::to_string(++n);
        auto video = attachment("x-attach-parcelink://m@x/" + id, id, mp4, "video/mp4", id + ".mp4");
        handling->installAttachmentsForEvent(*view, eventWith({video}));
        ASSERT_TRUE(handling->_startDownloadForAttachment(video, false, false));
        if (c.saved) {
            EXPECT_TRUE(runUntil([&] { return photos::PHPhotoLibraryAssets().size() == before + 1; })) << n;
        } else {
            EXPECT_TRUE(runUntil([&] { return mark.has("#Attachments Error saving video to camera roll: "); })) << n;
            // Read after the error was logged, when the refused save is over; checked earlier, an
            // unchanged count would prove nothing.
            EXPECT_EQ(photos::PHPhotoLibraryAssets().size(), before);
        }
    }
    photos::PHPhotoLibrarySetAuthorizationStatus(access);
}

TEST_F(ViewAttachmentsTest, AFailedResourceNamedByContentIDIsReplacedByTheAttachmentsElement) {
    auto a = attachment("x-attach://1/2", "cid-9", "data");
    handling->installAttachmentsForEvent(*view, eventWith({a}));
    handling->webProcessDidFailLoadingResourceWithURL(*view, "cid:cid-9");
    // Exactly two calls, in this order: the failed image is first replaced by an attachment
    // element, and then that element gets its state. The other way round, the state would be sent
    // for an element that is not in the page yet.
    ASSERT_EQ(calls.size(), 2u) << ::testing::PrintToString(calls);
    EXPECT_EQ(calls[0].rfind("replaceNodeWithSrcWithHTML [\"cid:cid-9\",\"<attachment id=", 0), 0u) << calls[0];
    EXPECT_EQ(calls[1], "set_state_for_attachment_cid [\"cid-9\",1]");
    calls.clear();
    // A content ID that no attachment has and a string that is no content-ID URL must leave the
    // page alone; the broken image stays as it is.
    handling->webProcessDidFailLoadingResourceWithURL(*view, "cid:unknown");
    handling->webProcessDidFailLoadingResourceWithURL(*view, "garbage");
    EXPECT_TRUE(calls.empty());
}

TEST_F(ViewAttachmentsTest, LargeAttachmentLinksMakeOneBannerAndSeveralSetTheMultipleFlag) {
    handling->finishedParsingParcelinkNodes(*view, {});
    EXPECT_FALSE(handling->parcelinkBanner()) << "no links, no banner";
    MFParcelinkNodeEntry one;
    one.url = "https://files.example.com/1";
    one.filename = "a.pdf";
    one.size = "1000";
    handling->finishedParsingParcelinkNodes(*view, {one});
    ASSERT_TRUE(handling->parcelinkBanner());
    ASSERT_TRUE(handling->parcelinkBanner()->metaData());
    EXPECT_FALSE(handling->parcelinkBanner()->metaData()->flags & mail::MFParcelinkMetadataFlagMultiple);
    EXPECT_EQ(handling->parcelinkBanner()->totalAttachmentSize(), 1000u);
    const auto& blocks = view->headerView()->headerBlocks();
    // Having a banner object is not enough: it must also stand among the header's blocks to be
    // seen.
    EXPECT_NE(std::find(blocks.begin(), blocks.end(), handling->parcelinkBanner()), blocks.end());

    MFParcelinkNodeEntry two = one;
    two.url = "https://files.example.com/2";
    two.filename = "b.jpg";
    // Parsing again replaces the links rather than adding to them: the total is 1000 + 1000 =
    // 2000, not 3000 with the first call's link. The .pdf and the .jpg set the image and the
    // non-image flag together, so these two flags do not exclude each other.
    handling->finishedParsingParcelinkNodes(*view, {one, two});
    const auto flags = handling->parcelinkBanner()->metaData()->flags;
    EXPECT_TRUE(flags & mail::MFParcelinkMetadataFlagMultiple);
    EXPECT_TRUE(flags & mail::MFParcelinkMetadataFlagImages);
    EXPECT_TRUE(flags & mail::MFParcelinkMetadataFlagNonImages);
    EXPECT_EQ(handling->parcelinkBanner()->totalAttachmentSize(), 2000u);
}

// Each large-attachment link is an attachment like the others: its file's
// name, size and UUID (content ID), its element put in the page with its
// state; the banner's own entry puts no element.
TEST_F(ViewAttachmentsTest, LargeAttachmentLinksGiveAttachmentsWhoseElementsJoinThePage) {
    MFParcelinkNodeEntry banner, link;
    // The class name is what separates the banner's entry from a file's link; both carry a URL
    // with an r parameter.
    banner.className = "x-corvex-parcelinkbanner";
    banner.url = "https://f.example/get?r=BANNER";
    link.className = "x-corvex-parcelink";
    link.url = "https://f.example/get?r=U1";
    link.filename = "plan.pdf";
    link.size = "1000";
    handling->finishedParsingParcelinkNodes(*view, {banner, link});
    const auto links = handling->parcelinkAttachments();
    // Both entries become attachments, yet the calls checked below all name U1: the banner's entry
    // is registered without touching the page.
    ASSERT_EQ(links.size(), 2u);
    auto found = handling->_existingAttachmentForContentID("U1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->url(), "x-attach-parcelink:////f.example/get?r=U1") << "no message: no Message-ID";
    EXPECT_EQ(found->fileName().value_or(""), "plan.pdf");
    // The page states one size, and it serves as both the decoded and the encoded size, since the
    // file itself has not been fetched.
    EXPECT_EQ(found->decodedFileSize(), 1000u);
    EXPECT_EQ(found->encodedFileSize(), 1000u);
    EXPECT_TRUE(MFAttachmentIsParcelink(*found));
    ASSERT_EQ(calls.size(), 2u) << ::testing::PrintToString(calls);
    EXPECT_EQ(calls[0].rfind("replaceNodeWithIdWithHTML [\"U1\",\"<attachment id=\\\"U1\\\"", 0), 0u) << calls[0];
    // State 2, downloadable: a link brings a name and a size but no bytes.
    EXPECT_EQ(calls[1], "set_state_for_attachment_cid [\"U1\",2]");
    EXPECT_FALSE(handling->parcelinkBanner()->hasDataLocally()) << "nothing of it is on the device";
}

TEST_F(ViewAttachmentsTest, LinksToOneFileCountOnceAndSizesAreDigitsOnly) {
    // The UUID is the value of the query parameter r, wherever it stands in the query, and the
    // fragment is cut off. In the third URL "r=1" is merely the end of a path, so there is no such
    // parameter and the whole URL serves as the identity.
    EXPECT_EQ(MFParcelinkUUIDForURL("https://f.example/get?k=1&r=UUID-2#x"), "UUID-2");
    EXPECT_EQ(MFParcelinkUUIDForURL("https://f.example/?r=A"), "A");
    EXPECT_EQ(MFParcelinkUUIDForURL("https://f.example/err=1"), "https://f.example/err=1");
    MFParcelinkNodeEntry a, b, negative;
    a.url = "https://f.example/?r=A";
    a.size = "10";
    b.url = "https://f.example/x?k=1&r=A";
    b.size = "10";
    negative.url = "https://f.example/?r=B";
    negative.size = "-3";
    // The two URLs differ in path and query but both yield the UUID A, so they are one file: 10
    // bytes rather than 20, and no multiple flag.
    handling->finishedParsingParcelinkNodes(*view, {a, b});
    EXPECT_FALSE(handling->parcelinkBanner()->metaData()->flags & mail::MFParcelinkMetadataFlagMultiple) << "one file";
    EXPECT_EQ(handling->parcelinkBanner()->totalAttachmentSize(), 10u);
    // A number parser that accepts a minus sign would turn -3 into a huge unsigned size and set
    // off the large-download alert; here it counts as 0.
    handling->finishedParsingParcelinkNodes(*view, {negative});
    EXPECT_EQ(handling->parcelinkBanner()->totalAttachmentSize(), 0u) << "a signed size is no size";
}

TEST_F(ViewAttachmentsTest, ABannerDownloadOverTheLimitOnASlowNetworkShowsTheSeveralFilesAlert) {
    MFParcelinkNodeEntry big;
    big.url = "https://files.example.com/big";
    // One byte over the limit of 104857600, with the network set to slow, is the smallest size
    // that is refused.
    big.size = "104857601";
    handling->setFastNetwork(false);
    handling->setRegionCode("CH");
    handling->finishedParsingParcelinkNodes(*view, {big});
    handling->parcelinkBannerDidTriggerDownload(*handling->parcelinkBanner());
    auto alert = std::dynamic_pointer_cast<tv::TVAlertController>(presenter.root->presentedViewController());
    ASSERT_TRUE(alert);
    // The banner stands for the message's links as a group, so its alert takes the MULTI keys even
    // though there is a single link here. The alert is already presented when the trigger returns;
    // no turn of the run loop is needed.
    EXPECT_EQ(alert->title(), MFLocalizedString("MULTI_PARCELINK_ATTACHMENT_LARGE_TITLE"));
    EXPECT_EQ(alert->message(), MFLocalizedString("MULTI_PARCELINK_ATTACHMENT_LARGE_MESSAGE_CH"));
    EXPECT_FALSE(handling->parcelinkBanner()->hasDataLocally());
}

TEST_F(ViewAttachmentsTest, ABannerDownloadThatNothingCanFetchReturnsToOfferingItAndSaysItFailed) {
    MFParcelinkNodeEntry link;
    link.url = "https://files.example.com/?r=A";
    link.filename = "a.pdf";
    link.size = "1000";
    link.expiration = "4102444800"; // 2100: still on the service
    handling->setFastNetwork(true);
    handling->finishedParsingParcelinkNodes(*view, {link});
    auto banner = handling->parcelinkBanner();
    ASSERT_TRUE(banner);
    banner->startDownload();
    // The link's attachment fetches nothing: its fetch ends with an error.
    ASSERT_TRUE(runUntil([&] {
        return presenter.root->presentedViewController() != nullptr &&
               banner->bannerState() == MFParcelinkBannerStateNotDownloaded;
    })) << "a download that failed no longer shows; state " << banner->bannerState();
    auto alert = std::dynamic_pointer_cast<tv::TVAlertController>(presenter.root->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), MFLocalizedString("ERROR_DOWNLOAD_ATTACHMENTS_TITLE"));
}

TEST_F(ViewAttachmentsTest, OnlyAWiFiClassLinkLiftsTheLargeDownloadLimitNotAnyDataNetwork) {
    auto& network = mail::MFNetworkController::sharedInstance();
    // The network controller is shared by the process, so both of its values are kept and put back
    // at the end. This test does not call setFastNetwork, so that the answer comes from the
    // controller.
    const bool wasData = network.isDataAvailable(), wasFat = network.isFatPipe();
    MFParcelinkNodeEntry big;
    big.url = "https://files.example.com/big";
    big.size = "104857601";
    handling->finishedParsingParcelinkNodes(*view, {big});
    struct Case {
        bool fatPipe;
        bool tooLarge;
    };
    for (const Case& c : {Case{false, true}, Case{true, false}}) {
        // Data is available in both cases and just the fat-pipe value changes, so a rule that
        // looked at data availability would fail the first case.
        network.setDataAvailable(true);
        network.setIsFatPipe(c.fatPipe);
        handling->parcelinkBannerDidTriggerDownload(*handling->parcelinkBanner());
        auto alert = std::dynamic_pointer_cast<tv::TVAlertController>(presenter.root->presentedViewController());
        // The title is compared, not the mere presence of an alert: in the second case the
        // download is allowed to start, and an alert that it failed would not count as the size
        // alert.
        const bool sizeAlert = alert && alert->title() == MFLocalizedString("MULTI_PARCELINK_ATTACHMENT_LARGE_TITLE");
        EXPECT_EQ(sizeAlert, c.tooLarge) << "Wi-Fi class link: " << c.fatPipe;
        if (!alert) continue;
        // The alert must have finished being presented before its button is pressed, and must be
        // gone before the next round; otherwise the next case would find this alert still
        // presented and judge it as its own.
        ASSERT_TRUE(runUntil([&] { return alert->presentingViewController() && !alert->isBeingPresented(); }));
        ASSERT_TRUE(alert->pressActionWithTitle(MFLocalizedString("OK")));
        ASSERT_TRUE(runUntil([&] { return !presenter.root->presentedViewController(); }));
    }
    network.setDataAvailable(wasData);
    network.setIsFatPipe(wasFat);
}

TEST_F(ViewAttachmentsTest, DisplayingByPartNumberShowsTheFirstMatchFromTheViewsCentre) {
    // Both attachments have part number "2", so the lookup finds two candidates and must show one
    // of them, not both.
    auto a = attachment("x-attach://1/2", "one"), b = attachment("x-attach://1/2", "two");
    handling->installAttachmentsForEvent(*view, eventWith({a, b}));
    handling->displayAttachmentWithMIMEPartNumber(*view, "2");
    ASSERT_EQ(presenter.handler.shown.size(), 1u);
    // Without a tapped element the viewer starts from a 10 by 10 square in the middle of the view:
    // the centre of 320 by 480 is (160, 240), and 5 less on each axis gives (155, 235).
    EXPECT_EQ(presenter.handler.rects[0], tv::TVRect(155, 235, 10, 10));
    // A part number that matches nothing shows nothing, so the count stays at 1.
    handling->displayAttachmentWithMIMEPartNumber(*view, "7");
    EXPECT_EQ(presenter.handler.shown.size(), 1u);
}

TEST_F(ViewAttachmentsTest, PreviewsAreTheAttachmentsThePreviewDrawsWithTheirFilesWritten) {
    auto pdf = attachment("x-attach://7/2", "pdf", "%PDF-1.4\n", "application/pdf", "report.pdf");
    auto empty = attachment("x-attach://7/3", "empty", "", "application/pdf", "gone.pdf");
    // Has bytes just like the first PDF, so it can be left out of the previews only because of its
    // scheme, not for lack of data.
    auto link = attachment("x-attach-parcelink://m/f", "link", "%PDF-1.4\n", "application/pdf", "far.pdf");
    auto picture = attachment("x-attach://7/4", "pic", "\x89PNG", "image/png", "p.png");
    handling->installAttachmentsForEvent(*view, eventWith({pdf, empty, link, picture}));
    // Building the list also writes the attachments' bytes to disk, because a preview item refers
    // to a file URL; the checks below find the file at the attachment's path.
    const auto items = handling->previewableAttachments();
    std::vector<std::string> titles;
    for (const auto& item : items) titles.push_back(item.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"report.pdf", "p.png"})) << "no bytes, no preview; links are not previewed";
    ASSERT_FALSE(items.empty());
    EXPECT_TRUE(std::filesystem::exists(pdf->path()));
    EXPECT_EQ(items[0].fileURL, pdf->fileURL());
    EXPECT_EQ(items[0].mimeType, "application/pdf");
    // The index counts within the filtered list: the picture was installed fourth but is second
    // among the previews, so it is 1. An attachment that is not previewed has no index at all.
    EXPECT_EQ(handling->indexOfPreviewableAttachment(picture), std::optional<size_t>(1));
    EXPECT_FALSE(handling->indexOfPreviewableAttachment(link));
}

// The providers of a dragged item by the page's data of the drag: the
// attachments it names (text with attachments keeps the text's provider
// and adds theirs to it), else a content-ID URL it represents, else the
// given provider alone; undecodable data is logged and counts as none.
// The drag's previews last until it ends; its beginning hides the menu.
TEST_F(ViewAttachmentsTest, ADraggedItemsProvidersFollowThePagesDataOfTheDrag) {
    auto report = attachment("x-attach://1/2", "a", "pdf bytes", "application/pdf", "report.pdf");
    auto blob = attachment("x-attach://1/3", "b", "raw", "application/octet-stream", "blob.xyz");
    handling->installAttachmentsForEvent(*view, eventWith({report, blob}));
    // The page's drag data arrives as keyed archives wrapped in Data, so the helpers below build
    // an array of content IDs and a dictionary of preview records in that same form.
    auto archive = [](const prim::Value& v) { return prim::Data::make(*gnd::GndKeyedArchiver::archivedData(v)); };
    auto idsOf = [&](std::vector<std::string> ids) {
        auto list = prim::Array::make();
        for (const auto& id : ids) list->append(id);
        return archive(*list);
    };
    // The records are keyed by content ID. An ID left out here has no preview, and its provider
    // must then carry no team data.
    auto previewsOf = [&](std::vector<std::string> ids) {
        auto records = prim::Dictionary::make();
        for (const auto& id : ids) {
            auto record = prim::Dictionary::make();
            record->set("isInlineImage", false);
            auto center = prim::Dictionary::make();
            center->set("x", 5.0);
            center->set("y", 7.0);
            record->set("center", center);
            records->set(id, record);
        }
        return archive(*records);
    };
    const auto junk = prim::Data::make(std::vector<uint8_t>{'j', 'u', 'n', 'k'});
    using Kind = webkit::DragRepresentedObject::Kind;
    // The three bytes are U+FFFC in UTF-8, the character that stands for an attachment inside
    // text. Next to real words it makes this a text drag that has attachments.
    const webkit::DragRepresentedObject textWithWords{Kind::AttributedText, "See \xEF\xBF\xBC"};
    // A space, U+FFFC, a newline and a no-break space (C2 A0): nothing is left once blanks and
    // attachment characters are ignored, so the drag is treated as attachments, not text.
    const webkit::DragRepresentedObject textOfBlanks{Kind::AttributedText, " \xEF\xBF\xBC\n\xC2\xA0"};
    struct Case {
        const char* name;
        // Null means the key is left out of the drag's data, which differs from an empty list
        // (archived but naming nothing) and from junk (present but undecodable).
        prim::Ref<prim::Data> ids, previews;
        std::vector<webkit::DragRepresentedObject> represented;
        // Content IDs of the providers made ("given": the given one), with
        // the team data each carries.
        std::vector<std::pair<std::string, std::string>> made;
        const char* logged;
    };
    // In the first case "none" is skipped without a log line, "b" gets no team data because just
    // "a" has a preview, and the represented cid:b is ignored since named IDs come first. With
    // undecodable IDs the content-ID URL takes over, its scheme matched in either case. With two
    // such URLs the first one is used.
    const Case cases[] = {
        {"named attachments with previews", idsOf({"a", "none", "b"}), previewsOf({"a"}), {{Kind::URL, "cid:b"}},
         {{"a", "a"}, {"b", ""}}, nullptr},
        {"undecodable previews", idsOf({"a"}), junk, {}, {{"a", ""}}, "Failed to decode attachment previews: "},
        {"undecodable IDs, a content-ID URL", junk, previewsOf({"a"}), {{Kind::URL, "CID:b"}}, {{"b", ""}},
         "Failed to decode attachment IDs: "},
        {"no IDs, a content-ID URL", idsOf({}), nullptr, {{Kind::URL, "cid:a"}, {Kind::URL, "cid:b"}}, {{"a", ""}}, nullptr},
        {"text with words", idsOf({"a"}), previewsOf({"a"}), {textWithWords}, {{"given", ""}}, nullptr},
        {"text of blanks and attachments", idsOf({"a"}), previewsOf({"a"}), {textOfBlanks}, {{"a", "a"}}, nullptr},
        {"another URL", nullptr, nullptr, {{Kind::URL, "https://example.com/a"}}, {{"given", ""}}, nullptr},
        {"a content ID of no attachment", nullptr, nullptr, {{Kind::URL, "cid:none"}}, {{"given", ""}}, nullptr},
        {"IDs of no attachment", idsOf({"none"}), nullptr, {}, {{"given", ""}}, nullptr},
    };
    for (const auto& c : cases) {
        testing::FileMark mark(log::logFilePath());
        auto additional = prim::Dictionary::make();
        if (c.ids) additional->set("com.corvex.mail.attachment-ids", c.ids);
        if (c.previews) additional->set("com.corvex.mail.attachment-images", c.previews);
        // A new provider for each case, because a text drag adds a representation to the given
        // provider itself.
        auto given = std::make_shared<webkit::DragItemProvider>();
        const webkit::DragSession session;
        handling->webViewDragSessionWillBegin(*view, session);
        const auto providers = handling->webViewAdjustedItemProviders(*view, given, c.represented, additional);
        std::vector<std::pair<std::string, std::string>> made;
        for (const auto& p : providers) {
            // The pointer form of any_cast gives null instead of throwing when the provider
            // carries no attachment; such a provider shows up as "?" in the comparison below.
            const auto* a = std::any_cast<mail::MFAttachmentRef>(&p->object);
            made.emplace_back(p == given ? "given" : a && *a ? (*a)->contentID() : "?",
                              std::string(p->teamData.begin(), p->teamData.end()));
            // The given provider is passed through, so the presentation style and the bytes are
            // checked just on the providers made for attachments.
            if (p == given) continue;
            EXPECT_EQ(p->preferredPresentationStyle, MFItemProviderPresentationStyleAttachment) << c.name;
            ASSERT_EQ(p->representations.size(), 1u) << c.name;
            const auto bytes = p->representations[0].load();
            // Loading the representation must give the attachment's own bytes, not merely a
            // provider with the right name.
            EXPECT_EQ(bytes, *(*a)->fetchLocalData()) << c.name;
        }
        EXPECT_EQ(made, c.made) << c.name;
        if (c.logged) EXPECT_TRUE(runUntil([&] { return mark.has(c.logged); })) << c.name;
        // The previews held for the drag go when it ends.
        bool teamData = false;
        for (const auto& [id, team] : c.made) teamData = teamData || !team.empty();
        // Previews are held just for items that received team data. For text with words a preview
        // of "a" is sent too, but no provider refers to it, so none is kept.
        EXPECT_EQ(handling->dragPreviews().count("a"), teamData ? 1u : 0u) << c.name;
        handling->webViewDragSessionDidEnd(*view, session, webkit::DragOperation::None);
        EXPECT_TRUE(handling->dragPreviews().empty()) << c.name;
    }
    // One hide per case, as each began a drag once; asking for providers and ending the drag must
    // not hide the menu again.
    EXPECT_EQ(presenter.handler.menuHides, static_cast<int>(std::size(cases)));

    // Text with attachments: its provider carries them, for this process
    // only, as a keyed archive of content-ID URL to each attachment.
    auto additional = prim::Dictionary::make();
    additional->set("com.corvex.mail.attachment-ids", idsOf({"a", "b", "none"}));
    auto given = std::make_shared<webkit::DragItemProvider>();
    // The result is not needed here: the attachments are added to the given provider in place, and
    // that object is examined below.
    handling->webViewAdjustedItemProviders(*view, given, {textWithWords}, additional);
    ASSERT_EQ(given->representations.size(), 1u);
    EXPECT_EQ(given->representations[0].typeIdentifier, "com.corvex.mail.attachments");
    EXPECT_TRUE(given->representations[0].processOnly);
    const auto bytes = given->representations[0].load();
    auto decoded = gnd::GndKeyedUnarchiver::unarchivedObject(prim::Dictionary::staticTypeID(), bytes);
    ASSERT_TRUE(decoded);
    auto map = prim::cast<prim::Dictionary>(*decoded);
    ASSERT_TRUE(map);
    // Three IDs were named, but "none" has no attachment, so two entries remain. Their keys are
    // full URLs such as cid:a, not bare content IDs.
    EXPECT_EQ(map->size(), 2u);
    auto first = prim::cast<prim::Dictionary>(map->get("cid:a"));
    ASSERT_TRUE(first);
    EXPECT_EQ(prim::cast<prim::String>(first->get("fileName"))->value(), "report.pdf");
    EXPECT_TRUE(map->get("cid:b"));
}

// The lift and cancel previews of a dragged item: the preview the page
// recorded for its team data, centred in the view where the page puts that
// point; an item without team data, or with none recorded, has none.
TEST_F(ViewAttachmentsTest, ADraggedItemLiftsAndGoesBackAtItsRecordedPreview) {
    auto report = attachment("x-attach://1/2", "a", "pdf bytes", "application/pdf", "report.pdf");
    auto blob = attachment("x-attach://1/3", "b", "raw", "application/octet-stream", "blob.xyz");
    handling->installAttachmentsForEvent(*view, eventWith({report, blob}));
    auto archive = [](const prim::Value& v) { return prim::Data::make(*gnd::GndKeyedArchiver::archivedData(v)); };
    auto ids = prim::Array::make();
    ids->append("a");
    ids->append("b");
    auto record = prim::Dictionary::make();
    auto center = prim::Dictionary::make();
    center->set("x", 30.0);
    center->set("y", 12.0);
    // The centre alone is enough for a preview; the record leaves out the isInlineImage entry that
    // the test above sends.
    record->set("center", center);
    auto records = prim::Dictionary::make();
    records->set("a", record);
    auto additional = prim::Dictionary::make();
    additional->set("com.corvex.mail.attachment-ids", archive(*ids));
    additional->set("com.corvex.mail.attachment-images", archive(*records));
    const webkit::DragSession session;
    handling->webViewDragSessionWillBegin(*view, session);
    const auto providers =
        handling->webViewAdjustedItemProviders(*view, std::make_shared<webkit::DragItemProvider>(), {}, additional);
    // In the order of the IDs: the first is "a", with a recorded preview, and the second is "b",
    // without one. The checks below rely on these positions.
    ASSERT_EQ(providers.size(), 2u);
    // The page lies below the header, at its left inset.
    const auto page = view->hooks().layout->pageFrame(*view);
    // A page frame without width has not been laid out yet, so the expected origin is then the
    // left edge just below the header. With an origin of (0, 50), the recorded centre (30, 12)
    // would land at (30, 62) in the view.
    const tv::TVPoint origin = page.width() > 0 ? tv::TVPoint{page.minX(), page.minY()} : tv::TVPoint{0, view->headerHeight()};
    auto lift = handling->webViewPreviewForLiftingItem(*view, providers[0]);
    // The default preview is passed empty, so the cancel preview can come only from the page's
    // record, just like the lift preview.
    auto cancel = handling->webViewPreviewForCancellingItemWithDefault(*view, providers[0], std::any());
    for (const auto& preview : {lift, cancel}) {
        ASSERT_TRUE(preview);
        EXPECT_TRUE(preview->view());
        EXPECT_EQ(preview->target().container, view);
        EXPECT_EQ(preview->target().center.x, 30.0 + origin.x);
        EXPECT_EQ(preview->target().center.y, 12.0 + origin.y);
    }
    EXPECT_FALSE(handling->webViewPreviewForLiftingItem(*view, providers[1])) << "no preview recorded: no team data";
    auto stranger = std::make_shared<webkit::DragItemProvider>();
    // Team data that names no record must give no preview instead of some other item's, and a null
    // provider is accepted and gives none.
    stranger->teamData = {'z'};
    EXPECT_FALSE(handling->webViewPreviewForLiftingItem(*view, stranger)) << "team data of no recorded preview";
    EXPECT_FALSE(handling->webViewPreviewForLiftingItem(*view, nullptr));
    // Once the drag ended its previews are gone.
    handling->webViewDragSessionDidEnd(*view, session, webkit::DragOperation::None);
    // This provider still carries its team data and had a preview a moment ago, so the empty
    // result shows that the records themselves were dropped.
    EXPECT_FALSE(handling->webViewPreviewForCancellingItemWithDefault(*view, providers[0], std::any()));
}

// Only the last extension goes, so a.b.png becomes a.b. For application/octet-stream the type says
// nothing about the file, so the extension is kept as the one hint to its kind; a name without an
// extension is unchanged.
TEST(DraggedAttachmentName, WithoutItsExtensionUnlessItsTypeIsUnknownOrGeneric) {
    const struct {
        const char* type;
        const char* name;
        const char* suggested;
    } cases[] = {
        {"application/pdf", "report.pdf", "report"},
        {"image/png", "a.b.png", "a.b"},
        {"application/octet-stream", "blob.xyz", "blob.xyz"},
        {"application/pdf", "noextension", "noextension"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MFSuggestedNameForDraggedAttachment(*attachment("x-attach://1/2", "x", "b", c.type, c.name)), c.suggested)
            << c.name;
}

TEST_F(ViewAttachmentsTest, AClearedMessageHasNoAttachments) {
    handling->installAttachmentsForEvent(*view, eventWith({attachment("x-attach://1/2", "x")}));
    // Cleared through the view, not through the attachments object: the view has to pass it on, or
    // taps and drags could still find the attachments of a message that is gone.
    view->clearMessage();
    EXPECT_TRUE(handling->attachments().empty());
}

} // namespace
} // namespace tessel::quillon
