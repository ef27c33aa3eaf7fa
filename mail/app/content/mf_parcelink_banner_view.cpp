/*
 * Shows whether a message's linked attachments can be downloaded, are downloading, are present or
 * have expired, with two labels and an icon that gives way to a progress ring. A tap shows the
 * download as running and tells the delegate; the attachments' own progresses are then joined
 * under one total, whose changes drive the ring and finally mark the data as local. Requests for a
 * state pass through updateBannerToState_, which drops them while there is no metadata and lets
 * invalid or expired metadata override them. setTotalAttachmentSize has to come before
 * associateAttachment, which ignores a progress when there is no total.
 */
#include "mail/app/content/mf_parcelink_banner_view.h"

#include <algorithm>
#include <ctime>

#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

const log::Logger& attachmentsLog() {
    static const log::Logger logger("com.corvex.quillon", "MessageContentAttachments");
    return logger;
}

std::string localized(const char* key) { return gnd::GndBundle::mainBundle().localizedStringForKey(key, "Main"); }

// Asked for anew at each call instead of being stored, so applyFonts_ and updateConstraints pick
// up the current text size.
tv::TVFont footnoteFont() { return tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Footnote); }
tv::TVFont caption1Font() { return tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Caption1); }

// Runs `work` on the main thread: now when already there, else posted.
template <class Self>
void onMain(const std::shared_ptr<Self>& self, std::function<void(Self&)> work) {
    if (gnd::GndThread::isMainThread()) {
        work(*self);
        return;
    }
    // Posted work holds the view weakly and is dropped if the view goes first. Off the main
    // thread, code after onMain cannot count on the work having run.
    std::weak_ptr<Self> weak = self;
    dispatch::Queue::main()->async([weak, work] {
        if (auto s = weak.lock()) work(*s);
    });
}

// The kind is used as an index, so the enum and the tables below must keep the same order. Images
// with the multiple flag still count as ImagesOnly, non-images with it as SeveralFiles, and no
// flags at all as OneFile. A state without a case, such as Invalid, gets the error text.
const char* downloadLabelKey(int64_t state, uint64_t flags) {
    const bool images = flags & mail::MFParcelinkMetadataFlagImages;
    const bool others = flags & mail::MFParcelinkMetadataFlagNonImages;
    const bool several = flags & mail::MFParcelinkMetadataFlagMultiple;
    enum { ImagesOnly, Mixed, OneFile, SeveralFiles } kind =
        images ? (others ? Mixed : ImagesOnly) : (several ? SeveralFiles : OneFile);
    switch (state) {
    case MFParcelinkBannerStateNotDownloaded: {
        static const char* const k[] = {"PARCELINK_BANNER_SAVE_IMAGE", "PARCELINK_BANNER_SAVE_MIXED",
                                        "PARCELINK_BANNER_SAVE_NONIMAGE", "PARCELINK_BANNER_SAVE_NONIMAGE_PLURAL"};
        return k[kind];
    }
    case MFParcelinkBannerStateDownloading: {
        // Downloading is the one state where a mixed set has a separate plural, so it is picked
        // before the table is used.
        if (kind == Mixed && several) return "PARCELINK_BANNER_DOWNLOADING_MIXED_PLURAL";
        static const char* const k[] = {"PARCELINK_BANNER_DOWNLOADING_IMAGES", "PARCELINK_BANNER_DOWNLOADING_MIXED",
                                        "PARCELINK_BANNER_DOWNLOADING_NONIMAGE",
                                        "PARCELINK_BANNER_DOWNLOADING_NONIMAGE_PLURAL"};
        return k[kind];
    }
    case MFParcelinkBannerStateDownloaded: {
        static const char* const k[] = {"PARCELINK_BANNER_DOWNLOADED_IMAGE", "PARCELINK_BANNER_DOWNLOADED_MIXED",
                                        "PARCELINK_BANNER_DOWNLOADED", "PARCELINK_BANNER_DOWNLOADED_PLURAL"};
        return k[kind];
    }
    case MFParcelinkBannerStateExpired: {
        static const char* const k[] = {"PARCELINK_BANNER_FULL_RES", "PARCELINK_BANNER_ATTACHMENT",
                                        "PARCELINK_BANNER_ATTACHMENT", "PARCELINK_BANNER_ATTACHMENT_PLURAL"};
        return k[kind];
    }
    default:
        return "PARCELINK_BANNER_ERROR";
    }
}

} // namespace

std::shared_ptr<MFParcelinkBannerView> MFParcelinkBannerView::initWithFrame(tv::TVRect frame) {
    return MFMessageHeaderViewBlock::make<MFParcelinkBannerView>(frame);
}

// The notification centre outlives the banner, and the progress may be held elsewhere, so both
// observations are taken back here.
MFParcelinkBannerView::~MFParcelinkBannerView() {
    if (sizeObserver_) gnd::GndNotificationCenter::defaultCenter().removeObserver(sizeObserver_);
    if (downloadProgress_) downloadProgress_->removeObserver(progressObservation_);
}

// Uses the device's time zone and writes the day without a leading zero: 0 in UTC gives "Jan 1,
// 1970". A missing or unconvertible date gives an empty string, for which updateLabels_ puts a
// dash.
std::string MFParcelinkBannerView::formattedExpirationDate(const std::optional<int64_t>& expiration) {
    if (!expiration) return {};
    const std::time_t when = static_cast<std::time_t>(*expiration);
    std::tm local{};
    if (!localtime_r(&when, &local)) return {};
    char text[64];
    const size_t n = std::strftime(text, sizeof text, "%b %-d, %Y", &local);
    return std::string(text, n);
}

// The subviews have to exist before applyFonts_ and reset, which use them without a test.
void MFParcelinkBannerView::createPrimaryViews() {
    MFMessageHeaderViewBlock::createPrimaryViews();
    setClipsToBounds(false);
    downloadLabel_ = std::make_shared<tv::TVLabel>();
    downloadLabel_->setNumberOfLines(0);
    downloadLabel_->setLineBreakMode(tv::TVLineBreakMode::WordWrapping);
    downloadLabel_->setTextColor(tv::TVColor::grayColor());
    expirationLabel_ = std::make_shared<tv::TVLabel>();
    expirationLabel_->setNumberOfLines(0);
    expirationLabel_->setLineBreakMode(tv::TVLineBreakMode::WordWrapping);
    expirationLabel_->setTextColor(tv::TVColor::grayColor());
    // The download icon is small; it takes touches a little around it too.
    downloadIcon_ = std::make_shared<tv::TVButton>();
    downloadIcon_->setCharge(kIconCharge);
    progressView_ = std::make_shared<compose::MFCircularProgressView>(0, 2);
    progressView_->setFrame({0, 0, compose::MFCircularProgressView::kSide, compose::MFCircularProgressView::kSide});
    progressView_->setHidden(true);
    addSubview(downloadLabel_);
    addSubview(expirationLabel_);
    addSubview(downloadIcon_);
    addSubview(progressView_);
    applyFonts_();
    // Needs the banner to be owned by a shared pointer already. The observer holds it weakly, so
    // the notification centre does not keep the banner alive.
    std::weak_ptr<MFParcelinkBannerView> weak = std::static_pointer_cast<MFParcelinkBannerView>(shared_from_this());
    // The font metric cache tells when the text size changed.
    sizeObserver_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        compose::MFFontMetricCacheInvalidationNotification, nullptr, nullptr, [weak](const gnd::GndNotification&) {
            if (auto self = weak.lock()) self->contentSizeCategoryDidChange();
        });
    // Called directly so that the baselines have values before the first measurement or layout.
    updateConstraints();
    reset();
}

void MFParcelinkBannerView::applyFonts_() {
    downloadLabel_->setFont(footnoteFont());
    expirationLabel_->setFont(caption1Font());
}

// Layout measures with the labels' fonts but places them by the baselines from updateConstraints,
// so a new text size has to renew both.
void MFParcelinkBannerView::contentSizeCategoryDidChange() {
    applyFonts_();
    setNeedsUpdateConstraints();
    setNeedsLayout();
}

void MFParcelinkBannerView::updateConstraints() {
    MFMessageHeaderViewBlock::updateConstraints();
    // Without metrics the width is 32. layoutSubviews uses it as the upper limit for the icon.
    iconWrapperWidth_ = displayMetrics() ? displayMetrics()->avatarDiameterForCurrentContentSize() : 32;
    // The distances grow with the text. With a footnote leading of 18 and a caption leading of 16,
    // the first baseline is at 20, the expiration's is 18 below the last download line, and the
    // bottom is -12. The bottom is negative because sizeThatFits subtracts it, which adds space.
    labelFirstBaseline_ = 10.0 / 9.0 * footnoteFont()._bodyLeading();
    expirationFirstBaseline_ = 1.125 * caption1Font()._bodyLeading();
    expirationBottom_ = -2.0 / 3.0 * footnoteFont()._bodyLeading();
}

// The argument is ignored: the base is told to show the separator whatever the caller asks.
void MFParcelinkBannerView::setSeparatorIsHidden(bool) { MFMessageHeaderViewBlock::setSeparatorIsHidden(false); }

// ---- Progress ----

void MFParcelinkBannerView::dropProgress_() {
    // The observer goes before the reference, since the observation can only be removed through
    // the progress it belongs to.
    if (downloadProgress_) downloadProgress_->removeObserver(progressObservation_);
    downloadProgress_.reset();
    progressObservation_ = 0;
}

void MFParcelinkBannerView::setTotalAttachmentSize(uint64_t size) {
    totalAttachmentSize_ = size;
    dropProgress_();
    downloadProgress_ = gnd::GndProgress::progressWithTotalUnitCount(static_cast<int64_t>(size));
    std::weak_ptr<MFParcelinkBannerView> weak = std::static_pointer_cast<MFParcelinkBannerView>(shared_from_this());
    // The handler is stored in the progress itself, so a strong reference here would keep the
    // progress alive through its own handler.
    std::weak_ptr<gnd::GndProgress> weakProgress = downloadProgress_;
    downloadProgress_->setCancellationHandler([weak, weakProgress, size] {
        auto self = weak.lock();
        auto progress = weakProgress.lock();
        if (!self || !progress) return;
        // Decided at the moment of cancelling, before the move to the main thread. With a size of
        // 1000, 400 completed units give false and 1000 give true.
        const bool local = progress->completedUnitCount() >= static_cast<int64_t>(size);
        onMain<MFParcelinkBannerView>(self, [local](MFParcelinkBannerView& banner) {
            // Cleared before setHasDataLocally, which asks shouldDisplayProgress_. If the children
            // stayed, a download cancelled at 400 of 1000 could still count as running; without
            // them the sum is 0 and the state becomes NotDownloaded.
            banner.childProgresses_.clear();
            // A cancelled or failed download no longer shows as running.
            banner.setHasDataLocally(local);
        });
    });
    progressObservation_ = downloadProgress_->observeFractionCompleted([weak](double fraction) {
        auto self = weak.lock();
        if (!self) return;
        onMain<MFParcelinkBannerView>(self, [fraction](MFParcelinkBannerView& banner) {
            banner.fractionCompletedChanged_(fraction);
        });
    });
}

// A progress already in the list is passed over, so its units are not counted twice.
void MFParcelinkBannerView::associateAttachment(const gnd::GndProgressRef& attachmentProgress) {
    if (!attachmentProgress || !downloadProgress_) return;
    if (std::find(childProgresses_.begin(), childProgresses_.end(), attachmentProgress) != childProgresses_.end()) return;
    childProgresses_.push_back(attachmentProgress);
    // Each child's share is its own total, so children of 300 and 700 units together fill a total
    // of 1000.
    downloadProgress_->addChildWithPendingUnitCount(attachmentProgress, attachmentProgress->totalUnitCount());
}

// True when the children not paused cover the whole size. For a total of 1000, children of 600 and
// 400 do; with the second paused the sum is 600 and the ring is not updated.
bool MFParcelinkBannerView::shouldDisplayProgress_() const {
    if (!downloadProgress_) return false;
    int64_t sum = 0;
    for (const auto& child : childProgresses_)
        if (!child->isPaused()) sum += child->totalUnitCount();
    return sum >= downloadProgress_->totalUnitCount();
}

void MFParcelinkBannerView::fractionCompletedChanged_(double fraction) {
    // The call may have been posted from another thread and arrive after reset has dropped the
    // progress.
    if (!downloadProgress_) return;
    const int64_t total = downloadProgress_->totalUnitCount();
    const int64_t completed = downloadProgress_->completedUnitCount();
    if (shouldDisplayProgress_()) {
        progressView_->setProgress(fraction);
        // The last update, with nothing left to load, does not ask for Downloading again; the
        // block below moves on to the finished state.
        if (completed < total) updateBannerToState_(MFParcelinkBannerStateDownloading);
    }
    // The test on the total keeps an empty one from counting as complete, and the one on
    // hasDataLocally_ lets the finish run once although further updates may arrive.
    if (total > 0 && completed >= total && !hasDataLocally_) {
        childProgresses_.clear();
        setHasDataLocally(true);
    }
}

void MFParcelinkBannerView::setHasDataLocally(bool local) {
    // Set before the state changes, because updateLabels_ reads it to choose the expiration text.
    hasDataLocally_ = local;
    int64_t state = MFParcelinkBannerStateDownloaded;
    if (!local) {
        // Data that is not local still shows as Downloading when some of it has arrived and the
        // running children cover the total; otherwise the banner offers the download again.
        const bool someProgress = downloadProgress_ && downloadProgress_->fractionCompleted() > 0;
        state = someProgress && shouldDisplayProgress_() ? MFParcelinkBannerStateDownloading
                                                         : MFParcelinkBannerStateNotDownloaded;
    }
    updateBannerToState_(state);
    progressView_->progressDidFinish();
}

void MFParcelinkBannerView::startDownload() {
    // The state changes before the delegate is told. In the other order, a delegate that reported
    // the data as local at once would have its Downloaded state overwritten.
    updateBannerToState_(MFParcelinkBannerStateDownloading);
    if (delegate_) delegate_->parcelinkBannerDidTriggerDownload(*this);
}

// Writes the state directly, since updateBannerToState_ does nothing without metadata. The labels
// and icon keep their former look until the next state is accepted, which then differs from None
// and so redraws them.
void MFParcelinkBannerView::reset() {
    metaData_.reset();
    hasDataLocally_ = false;
    bannerState_ = MFParcelinkBannerStateNone;
    progressView_->progressDidFinish();
    dropProgress_();
    childProgresses_.clear();
}

// ---- State ----

void MFParcelinkBannerView::updateBannerToState_(int64_t state) {
    auto self = std::static_pointer_cast<MFParcelinkBannerView>(shared_from_this());
    onMain<MFParcelinkBannerView>(self, [state](MFParcelinkBannerView& banner) {
        // A request made before the metadata is there is dropped, not remembered.
        if (!banner.metaData_) return;
        int64_t effective = state;
        // Invalid wins over expired, and either wins over the request: asking for Downloading on
        // expired metadata gives Expired.
        if (banner.metaData_->isInvalid())
            effective = MFParcelinkBannerStateInvalid;
        else if (banner.metaData_->isExpired())
            effective = MFParcelinkBannerStateExpired;
        // Progress updates ask for Downloading again and again; this stops them from rewriting the
        // labels and icon each time.
        if (effective == banner.bannerState_) return;
        banner.bannerState_ = effective;
        banner.updateLabels_();
        banner.updateIcon_();
        // New text can change the banner's height, so the parent has to lay out again too.
        if (auto parent = banner.superview()) parent->setNeedsLayout();
        banner.setNeedsLayout();
    });
}

void MFParcelinkBannerView::updateLabels_() {
    const uint64_t flags = metaData_ ? metaData_->flags : 0;
    downloadLabel_->setText(localized(downloadLabelKey(bannerState_, flags)));
    if (bannerState_ == MFParcelinkBannerStateInvalid) {
        expirationLabel_->setText(" ");
        return;
    }
    std::string date = formattedExpirationDate(metaData_ ? metaData_->expiration : std::nullopt);
    if (date.empty()) {
        attachmentsLog().error("#Attachments nil date string result for meta data [%@] expiration [%@]",
                               "flags " + std::to_string(flags),
                               metaData_ && metaData_->expiration ? std::to_string(*metaData_->expiration) : "(none)");
        date = "-";
    }
    // Picks the service's wording for sets with non-images whose data is here. Such a set gets the
    // AVAILABLE_PARCELINK text while it is valid and the NOT_AVAILABLE_PARCELINK one once expired;
    // a set of images alone gets the plain forms.
    const bool onService = (flags & mail::MFParcelinkMetadataFlagNonImages) && hasDataLocally_;
    const char* format = bannerState_ == MFParcelinkBannerStateExpired
                             ? (onService ? "PARCELINK_BANNER_NOT_AVAILABLE_PARCELINK" : "PARCELINK_BANNER_NOT_AVAILABLE")
                             : (onService ? "PARCELINK_BANNER_AVAILABLE_PARCELINK" : "PARCELINK_BANNER_AVAILABLE");
    expirationLabel_->setText(gnd::GndStringWithFormat(localized(format), {date}));
}

void MFParcelinkBannerView::updateIcon_() {
    // Starts from a visible icon and a hidden ring, so each case below states only what differs.
    progressView_->setHidden(true);
    downloadIcon_->setHidden(false);
    const char* image = "nimbra_download";
    switch (bannerState_) {
    case MFParcelinkBannerStateDownloading:
        progressView_->setHidden(false);
        downloadIcon_->setHidden(true);
        progressView_->sizeToFit();
        bringSubviewToFront(progressView_.get());
        break;
    case MFParcelinkBannerStateDownloaded:
        image = "nimbra_downloaded";
        break;
    case MFParcelinkBannerStateExpired:
    case MFParcelinkBannerStateInvalid:
        image = "nimbra-expired";
        break;
    default:
        break;
    }
    downloadIcon_->setImageForState(tv::TVImage::imageNamed(image, {22, 22}), tv::TVControlStateNormal);
    const bool offersDownload =
        bannerState_ == MFParcelinkBannerStateNone || bannerState_ == MFParcelinkBannerStateNotDownloaded;
    // iconAction_ is nonzero while the tap handler is attached. Testing it keeps a second handler
    // from being added, which would start the download twice for one tap.
    if (offersDownload && !iconAction_) {
        std::weak_ptr<MFParcelinkBannerView> weak = std::static_pointer_cast<MFParcelinkBannerView>(shared_from_this());
        iconAction_ = downloadIcon_->addTargetActionForControlEvents(
            [weak](tv::TVControl&, const tv::TVEvent*) {
                if (auto self = weak.lock()) self->startDownload();
            },
            tv::TVControlEventTouchUpInside);
    } else if (!offersDownload && iconAction_) {
        // In the other states the icon only informs, so a tap on it must not start a download.
        downloadIcon_->removeTargetForControlEvents(iconAction_);
        iconAction_ = 0;
    }
    downloadIcon_->sizeToFit();
    bringSubviewToFront(downloadIcon_.get());
}

// ---- Layout ----

tv::TVSize MFParcelinkBannerView::sizeThatFits(tv::TVSize size) const {
    // A width of 0 or less means the current width, which is what intrinsicContentSize relies on.
    const double width = size.width > 0 ? size.width : bounds().width();
    const double leading = layoutMargins().left;
    // The guide belongs to the current bounds, so its distance from the right edge is carried over
    // to the width asked for. With bounds 320 wide, a guide at 280 and a requested 400, the text
    // ends at 400 - 40 = 360.
    const double guideLeading = width - (bounds().width() - trailingAccessoryViewLayoutGuide().minX());
    const double textWidth = std::max(1.0, guideLeading - leading);
    const auto down = downloadLabel_->sizeThatFits({textWidth, 0});
    const auto exp = expirationLabel_->sizeThatFits({textWidth, 0});
    const auto footnote = downloadLabel_->font();
    // Only lines after the first move the last baseline down: a first baseline of 20 and two lines
    // of 18 give 20 + (36 - 18) = 38.
    const double downloadLastBaseline =
        labelFirstBaseline_ + std::max(0.0, down.height - footnote.lineHeight());
    // Going on from a last baseline of 38, with an offset of 18 and an ascender of 12, the
    // expiration label starts at 44. A height of 16 and a bottom of -12 then make 44 + 16 + 12 =
    // 72.
    const double expirationTop = downloadLastBaseline + expirationFirstBaseline_ - expirationLabel_->font().ascender();
    return {width, std::ceil(expirationTop + exp.height - expirationBottom_)};
}

// A width of -1 means that the banner has none of its own. The height is worked out for the
// current width, so it changes when the banner is resized.
tv::TVSize MFParcelinkBannerView::intrinsicContentSize() const { return {-1, sizeThatFits({0, 0}).height}; }

// Repeats the arithmetic of sizeThatFits; a change to one has to be made in the other, or the
// labels no longer fit the measured height.
void MFParcelinkBannerView::layoutSubviews() {
    MFMessageHeaderViewBlock::layoutSubviews();
    const tv::TVRect b = bounds();
    const auto guide = trailingAccessoryViewLayoutGuide();
    const double leading = layoutMargins().left;
    const double textWidth = std::max(1.0, guide.minX() - leading);
    const auto footnote = downloadLabel_->font();
    const auto down = downloadLabel_->sizeThatFits({textWidth, 0});
    // A label is placed by its top, so the font's ascender is taken off the baseline. The width
    // shrinks to the text but never passes the accessory column.
    downloadLabel_->setFrame({leading, labelFirstBaseline_ - footnote.ascender(), std::min(down.width, textWidth), down.height});
    const double downloadLastBaseline = labelFirstBaseline_ + std::max(0.0, down.height - footnote.lineHeight());
    const auto caption = expirationLabel_->font();
    const auto exp = expirationLabel_->sizeThatFits({textWidth, 0});
    expirationLabel_->setFrame({leading, downloadLastBaseline + expirationFirstBaseline_ - caption.ascender(),
                                std::min(exp.width, textWidth), exp.height});
    // Icon and progress in the middle of the accessory column.
    const auto icon = downloadIcon_->sizeThatFits({0, 0});
    // Limits the width only: an icon 40 wide in a wrapper of 32 becomes 32 and stays centred,
    // while its height is kept.
    const double iconWidth = std::min(std::max(icon.width, 0.0), iconWrapperWidth_);
    downloadIcon_->setFrame({guide.midX() - iconWidth / 2, b.midY() - icon.height / 2, iconWidth, icon.height});
    const auto p = progressView_->intrinsicContentSize();
    progressView_->setFrame({guide.midX() - p.width / 2, b.midY() - p.height / 2, p.width, p.height});
}

} // namespace tessel::quillon
