// The large-attachment link banner: its labels per state and kind of
// files, the forced expired and invalid states, the icon per state, the
// download's progress; its pictures.
#include <gtest/gtest.h>

#include <ctime>

#include "mail/app/content/mf_parcelink_banner_view.h"
#include "mail/app/content/tests/golden_pictures.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/log/log.h"

namespace tessel::quillon {
namespace {

// The expected label texts go through the same table lookup as this, so the cases check which key
// the banner picks and not the wording of any one language.
std::string text(const char* key) { return gnd::GndBundle::mainBundle().localizedStringForKey(key, "Main"); }

// Both dates are taken once at program start, 365 * 86400 = 31536000 seconds either side of now,
// so one stays ahead and the other stays past whenever the tests run.
const int64_t kNextYear = static_cast<int64_t>(std::time(nullptr)) + 365 * 86400;
const int64_t kLastYear = static_cast<int64_t>(std::time(nullptr)) - 365 * 86400;

// By default the metadata is unexpired and valid. In the label cases below, flag 2 selects the
// image texts, 4 the file texts, 6 the mixed ones, and adding 16 the plural where one exists. A
// nullopt expiration means there is no date at all.
mail::MFParcelinkMetadata metadata(uint64_t flags, std::optional<int64_t> expiration = kNextYear, bool invalid = false) {
    return {flags, expiration, invalid};
}

// Only counts the calls, so any state change seen after a tap comes from the banner itself.
struct Delegate : MFParcelinkBannerDelegate {
    int downloads = 0;
    void parcelinkBannerDidTriggerDownload(MFParcelinkBannerView&) override { ++downloads; }
};

class ParcelinkBannerTest : public ::testing::Test {
protected:
    // Also called by hand inside the table loops, to give each case a banner with no state left
    // from the one before. It does not reset the delegate, whose count runs on across such calls.
    // The text size is set before the metric cache is emptied, so that metrics cached for another
    // size are not used for the new banner.
    void SetUp() override {
        tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
        compose::MFFontMetricCache::sharedFontMetricCache().invalidate();
        banner = MFParcelinkBannerView::initWithFrame({0, 0, 375, 60});
        banner->setDelegate(&delegate);
    }
    // Brings a banner with this metadata to `state` the way the content view does.
    void reach(int64_t state, const mail::MFParcelinkMetadata& meta) {
        // The metadata has to come first, because the banner ignores state changes while it has
        // none.
        banner->setMetaData(meta);
        // The number is what is asked for, not always what results. States 4 and 5 have no branch
        // of their own: they take the default one, and an expired date or the invalid mark then
        // forces them. Asking for 3 with last year's date ends in 4 as well.
        switch (state) {
        case 2:
            banner->setHasDataLocally(false);
            banner->startDownload();
            break;
        case 3:
            banner->setHasDataLocally(true);
            break;
        default:
            banner->setHasDataLocally(false);
        }
    }
    // The height comes from the banner's current labels, so this has to be called again after a
    // state change and before a picture is taken.
    void layOut() {
        banner->setFrame({0, 0, 375, banner->intrinsicContentSize().height});
        banner->layoutIfNeeded();
    }
    // Declared before the banner, which is given its address, so that it is destroyed after the
    // fixture lets go of the banner.
    Delegate delegate;
    std::shared_ptr<MFParcelinkBannerView> banner;
};

TEST_F(ParcelinkBannerTest, StartsResetAndShowsOnlyWithMetadata) {
    EXPECT_EQ(banner->bannerState(), MFParcelinkBannerStateNone);
    EXPECT_FALSE(banner->shouldPresent());
    EXPECT_TRUE(banner->progressView()->isHidden());
    EXPECT_FALSE(banner->clipsToBounds());
    // The icon takes touches up to 16 points around it.
    banner->downloadIcon()->setFrame({0, 0, 22, 22});
    // With a 22 point icon the touch area runs from -16 to 38 both ways. The point (-15, 30) is
    // inside it though outside the icon, while (-17, 11) misses by its x alone.
    EXPECT_TRUE(banner->downloadIcon()->pointInside({-15, 30}, nullptr));
    EXPECT_FALSE(banner->downloadIcon()->pointInside({-17, 11}, nullptr));
    banner->setSeparatorIsHidden(true);
    EXPECT_FALSE(banner->separatorIsHidden()) << "the separator always shows";
    // Without metadata no state change happens.
    banner->setHasDataLocally(true);
    EXPECT_EQ(banner->bannerState(), MFParcelinkBannerStateNone);
    banner->setMetaData(metadata(2));
    EXPECT_TRUE(banner->shouldPresent());
    banner->reset();
    EXPECT_FALSE(banner->shouldPresent());
    EXPECT_FALSE(banner->hasDataLocally());
    EXPECT_FALSE(banner->downloadProgress());
}

TEST_F(ParcelinkBannerTest, TheDownloadLabelFollowsTheStateAndTheKindOfFiles) {
    struct Case {
        int64_t state;
        uint64_t flags;
        const char* key;
    };
    // The plural flag does not change every text: 2 and 2 | 16 both give the single image label,
    // while 4 and 4 | 16 differ in all three states.
    const Case cases[] = {
        {1, 2, "PARCELINK_BANNER_SAVE_IMAGE"},
        {1, 2 | 16, "PARCELINK_BANNER_SAVE_IMAGE"},
        {1, 6, "PARCELINK_BANNER_SAVE_MIXED"},
        {1, 4, "PARCELINK_BANNER_SAVE_NONIMAGE"},
        {1, 4 | 16, "PARCELINK_BANNER_SAVE_NONIMAGE_PLURAL"},
        {2, 2, "PARCELINK_BANNER_DOWNLOADING_IMAGES"},
        {2, 6, "PARCELINK_BANNER_DOWNLOADING_MIXED"},
        {2, 6 | 16, "PARCELINK_BANNER_DOWNLOADING_MIXED_PLURAL"},
        {2, 4, "PARCELINK_BANNER_DOWNLOADING_NONIMAGE"},
        {2, 4 | 16, "PARCELINK_BANNER_DOWNLOADING_NONIMAGE_PLURAL"},
        {3, 2, "PARCELINK_BANNER_DOWNLOADED_IMAGE"},
        {3, 6, "PARCELINK_BANNER_DOWNLOADED_MIXED"},
        {3, 4, "PARCELINK_BANNER_DOWNLOADED"},
        {3, 4 | 16, "PARCELINK_BANNER_DOWNLOADED_PLURAL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.flags));
        // A new banner is needed for each row, since rows that share a state would otherwise keep
        // the label of the first one.
        SetUp();
        reach(c.state, metadata(c.flags));
        EXPECT_EQ(banner->bannerState(), c.state);
        EXPECT_EQ(banner->downloadLabel()->text(), text(c.key));
    }
    struct Forced {
        const char* name;
        mail::MFParcelinkMetadata meta;
        int64_t state;
        const char* key;
    };
    // Invalid wins over expired: flags 2 with last year's date and the invalid mark give state 5,
    // not 4. The kind of files still picks the text of an expired banner, but not that of an
    // invalid one.
    const Forced forced[] = {
        {"expired images", metadata(2, kLastYear), 4, "PARCELINK_BANNER_FULL_RES"},
        {"expired mixed", metadata(6, kLastYear), 4, "PARCELINK_BANNER_ATTACHMENT"},
        {"expired file", metadata(4, kLastYear), 4, "PARCELINK_BANNER_ATTACHMENT"},
        {"expired files", metadata(4 | 16, kLastYear), 4, "PARCELINK_BANNER_ATTACHMENT_PLURAL"},
        {"invalid", metadata(2, kLastYear, true), 5, "PARCELINK_BANNER_ERROR"},
        {"invalid, not expired", metadata(4, kNextYear, true), 5, "PARCELINK_BANNER_ERROR"},
    };
    for (const auto& f : forced) {
        // Runs all three branches of reach, so neither starting a download nor having the data
        // locally can lift the banner out of a forced state.
        for (int64_t asked : {1, 2, 3}) {
            SCOPED_TRACE(std::string(f.name) + " asked " + std::to_string(asked));
            SetUp();
            reach(asked, f.meta);
            EXPECT_EQ(banner->bannerState(), f.state);
            EXPECT_EQ(banner->downloadLabel()->text(), text(f.key));
        }
    }
}

TEST_F(ParcelinkBannerTest, TheExpirationLabelSaysUntilWhenAndWhere) {
    // The expected dates come from the banner's own formatter, so the cases below check the
    // sentence chosen and the date put into it, whatever the locale's format.
    const std::string date = MFParcelinkBannerView::formattedExpirationDate(kNextYear);
    const std::string past = MFParcelinkBannerView::formattedExpirationDate(kLastYear);
    ASSERT_FALSE(date.empty());
    EXPECT_EQ(date.find(':'), std::string::npos) << "no time";
    struct Case {
        const char* name;
        mail::MFParcelinkMetadata meta;
        // The state asked of reach; the expired rows ask for 1 or 3 and end in 4. What this
        // changes for them is whether the files are local, which selects the texts ending in
        // _PARCELINK.
        int64_t state;
        std::string expected;
    };
    const Case cases[] = {
        {"available", metadata(2), 1, gnd::GndStringWithFormat(text("PARCELINK_BANNER_AVAILABLE"), {date})},
        {"files not local", metadata(4), 1, gnd::GndStringWithFormat(text("PARCELINK_BANNER_AVAILABLE"), {date})},
        {"files local", metadata(4), 3, gnd::GndStringWithFormat(text("PARCELINK_BANNER_AVAILABLE_PARCELINK"), {date})},
        {"expired", metadata(2, kLastYear), 1, gnd::GndStringWithFormat(text("PARCELINK_BANNER_NOT_AVAILABLE"), {past})},
        {"expired files local", metadata(6, kLastYear), 3,
         gnd::GndStringWithFormat(text("PARCELINK_BANNER_NOT_AVAILABLE_PARCELINK"), {past})},
        {"invalid", metadata(2, kNextYear, true), 1, " "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        reach(c.state, c.meta);
        EXPECT_EQ(banner->expirationLabel()->text(), c.expected);
    }
}

TEST_F(ParcelinkBannerTest, AMissingDateShowsADashAndIsLogged) {
    // Made before the metadata is set, because the log line is written while reach runs.
    testing::FileMark mark(log::logFilePath());
    reach(1, metadata(2, std::nullopt));
    EXPECT_EQ(banner->expirationLabel()->text(), gnd::GndStringWithFormat(text("PARCELINK_BANNER_AVAILABLE"), {"-"}));
    // Both values are expected as <private>, so neither the metadata nor the date is readable in
    // the log. The check waits, as the line may get to the file a little later.
    EXPECT_TRUE(testing::waitFor([&] { return mark.has("#Attachments nil date string result for meta data [<private>] expiration [<private>]"); }))
        << mark.text();
}

TEST_F(ParcelinkBannerTest, TheSameStateTwiceChangesNothing) {
    reach(1, metadata(2));
    EXPECT_EQ(banner->downloadLabel()->text(), text("PARCELINK_BANNER_SAVE_IMAGE"));
    // New flags, same state: the labels are not rebuilt.
    banner->setMetaData(metadata(4));
    banner->setHasDataLocally(false);
    EXPECT_EQ(banner->downloadLabel()->text(), text("PARCELINK_BANNER_SAVE_IMAGE"));
    // A real change of state rebuilds the labels from the flags set earlier: 4 now gives the plain
    // downloaded text, not the image one.
    banner->setHasDataLocally(true);
    EXPECT_EQ(banner->downloadLabel()->text(), text("PARCELINK_BANNER_DOWNLOADED"));
}

TEST_F(ParcelinkBannerTest, OnlyStatesNoneAndNotDownloadedLetTheIconStartADownload) {
    struct Case {
        int64_t state;
        mail::MFParcelinkMetadata meta;
        bool starts;
        bool progressShown;
        const char* image;
    };
    const Case cases[] = {
        {1, metadata(2), true, false, "nimbra_download"},
        {2, metadata(2), false, true, "nimbra_download"},
        {3, metadata(2), false, false, "nimbra_downloaded"},
        {4, metadata(2, kLastYear), false, false, "nimbra-expired"},
        {5, metadata(2, kNextYear, true), false, false, "nimbra-expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        SetUp();
        reach(c.state, c.meta);
        ASSERT_EQ(banner->bannerState(), c.state);
        EXPECT_EQ(banner->iconStartsDownload(), c.starts);
        // The icon and the progress view take turns: in each row exactly one of them is hidden.
        EXPECT_EQ(banner->progressView()->isHidden(), !c.progressShown);
        EXPECT_EQ(banner->downloadIcon()->isHidden(), c.progressShown);
        ASSERT_TRUE(banner->downloadIcon()->currentImage());
        EXPECT_EQ(banner->downloadIcon()->currentImage()->name(), c.image);
        // The delegate outlives the per-case SetUp, so the taps are counted as a difference: the
        // first row takes the count from 0 to 1 and the later ones add 0.
        const int before = delegate.downloads;
        // Sent straight to the control, so the downloading row reaches it even though its icon is
        // hidden; the refusal there comes from the state.
        banner->downloadIcon()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
        EXPECT_EQ(delegate.downloads - before, c.starts ? 1 : 0);
        if (c.starts) EXPECT_EQ(banner->bannerState(), MFParcelinkBannerStateDownloading);
    }
}

TEST_F(ParcelinkBannerTest, TheDownloadsProgressMovesTheStateOnAndEndsDownloaded) {
    reach(1, metadata(4 | 16));
    // The total is the sum of both children, 100 + 200, so progress counts only once both are
    // associated.
    banner->setTotalAttachmentSize(300);
    auto a = gnd::GndProgress::progressWithTotalUnitCount(100);
    auto b = gnd::GndProgress::progressWithTotalUnitCount(200);
    banner->associateAttachment(a);
    banner->associateAttachment(a);
    ASSERT_EQ(banner->childProgresses().size(), 1u) << "once per progress";
    // Children covering less than the total: no progress is shown.
    a->setCompletedUnitCount(50);
    EXPECT_EQ(banner->bannerState(), MFParcelinkBannerStateNotDownloaded);
    banner->associateAttachment(b);
    // With both children in, 100 of 300 units are done. That alone moves the banner to
    // downloading, without a call to startDownload.
    a->setCompletedUnitCount(100);
    EXPECT_EQ(banner->bannerState(), MFParcelinkBannerStateDownloading);
    EXPECT_NEAR(banner->progressView()->progress(), 100.0 / 300, 1e-9);
    // Not local and some progress, shown: still downloading.
    banner->setHasDataLocally(false);
    EXPECT_EQ(banner->bannerState(), MFParcelinkBannerStateDownloading);
    // The last units make it 300 of 300, which marks the data as local and drops the children
    // without any call on the banner.
    b->setCompletedUnitCount(200);
    EXPECT_TRUE(banner->hasDataLocally());
    EXPECT_EQ(banner->bannerState(), MFParcelinkBannerStateDownloaded);
    EXPECT_TRUE(banner->childProgresses().empty());
}

TEST_F(ParcelinkBannerTest, NotLocalWithoutProgressIsNotDownloadedEvenWhileChildrenDownload) {
    reach(2, metadata(2));
    banner->setTotalAttachmentSize(100);
    auto child = gnd::GndProgress::progressWithTotalUnitCount(100);
    banner->associateAttachment(child);
    // No unit is done yet, so this takes the banner back from downloading. With some progress
    // showing, the same call leaves it downloading, as in the case above.
    banner->setHasDataLocally(false);
    EXPECT_EQ(banner->bannerState(), MFParcelinkBannerStateNotDownloaded);
    // A paused child does not count: no progress shows.
    child->setPaused(true);
    child->setCompletedUnitCount(40);
    EXPECT_EQ(banner->bannerState(), MFParcelinkBannerStateNotDownloaded);
}

TEST_F(ParcelinkBannerTest, ACancelledDownloadSetsTheLocalStateFromTheUnitsDone) {
    struct Case {
        int64_t done;
        bool local;
    };
    // Cancelling at 30 of 100 units leaves the data not local; at 100 of 100 it counts as local.
    // The children are dropped either way.
    for (const Case& c : {Case{30, false}, Case{100, true}}) {
        SCOPED_TRACE(c.done);
        SetUp();
        reach(1, metadata(2));
        banner->setTotalAttachmentSize(100);
        auto child = gnd::GndProgress::progressWithTotalUnitCount(100);
        child->setPaused(true); // keeps the completion from ending it first
        banner->associateAttachment(child);
        child->setCompletedUnitCount(c.done);
        // Cancels the banner's overall progress, not the child, and needs a child associated first
        // so that there is one.
        banner->downloadProgress()->cancel();
        EXPECT_EQ(banner->hasDataLocally(), c.local);
        EXPECT_TRUE(banner->childProgresses().empty());
    }
}

TEST_F(ParcelinkBannerTest, Pictures) {
    // A fixed date keeps the text in the picture the same from run to run, which kNextYear would
    // not.
    reach(1, metadata(4 | 16, 1893456000 + 12 * 3600)); // midday, Jan 1, 2030, in any time zone
    layOut();
    golden::expectMatchesGolden(*banner, "parcelink-not-downloaded");
    banner->setTotalAttachmentSize(100);
    auto child = gnd::GndProgress::progressWithTotalUnitCount(100);
    banner->associateAttachment(child);
    // 60 of 100 units puts the banner into downloading with the bar at 0.6, so it is laid out
    // again before the second picture.
    child->setCompletedUnitCount(60);
    layOut();
    golden::expectMatchesGolden(*banner, "parcelink-downloading");
    SetUp();
    // The expired banner is checked by its state alone, with a date about eleven years back.
    reach(1, metadata(2, kLastYear - 10 * 365 * 86400));
    layOut();
    EXPECT_EQ(banner->bannerState(), MFParcelinkBannerStateExpired);
}

} // namespace
} // namespace tessel::quillon
