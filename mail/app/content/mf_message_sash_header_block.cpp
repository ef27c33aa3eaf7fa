/*
 * Shows which mailbox a message is in, as a title with an icon at the trailing side over a tinted
 * background. displayMessage fills in the text and image, while the geometry comes from three
 * stored offsets (two baselines and the icon's vertical shift) derived from the title font. A
 * change of text size renews the font and those offsets, and layoutSubviews then places the title
 * and icon by hand. createPrimaryViews has to run before anything that touches the title or icon.
 */
#include "mail/app/content/mf_message_sash_header_block.h"

#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mailbox_hierarchy_tree.h"
#include "mail/app/model/mailbox_tiny_icon.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/composesheet/mf_content_size_image_name.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_font.h"

namespace tessel::quillon {

namespace {

constexpr double kIconSide = 22;
constexpr double kTitleToIcon = 14;

// Distance from the block's top to the title's first baseline, 20 points before scaling by the
// title font. The value is cached under its key, and the block runs to supply it.
double firstBaselineValue() {
    return compose::MFFontMetricCache::sharedFontMetricCache().cachedFloatForKey(
        "messageSashHeaderBlock.titleLabel.firstBaseline",
        [] { return MFMessageSashHeaderBlock::titleFont()._scaledValueForValue(20); });
}

double lastBaselineValue() {
    return compose::MFFontMetricCache::sharedFontMetricCache().cachedFloatForKey(
        "messageSashHeaderBlock.titleLabel.lastBaseline",
        [] { return MFMessageSashHeaderBlock::titleFont()._scaledValueForValue(11); });
}

// Without services or a provider the answer is false, so the title is then asked for as if there
// were a single account.
bool displaysMultipleAccounts() {
    auto services = MailAppServices::shared();
    auto provider = services ? services->accountsProvider() : nullptr;
    return provider && provider->isDisplayingMultipleAccounts();
}

} // namespace

tv::TVFont MFMessageSashHeaderBlock::titleFont() {
    return compose::MFFontMetricCache::sharedFontMetricCache().cachedFontForKey("messageSashHeaderBlock.titleFont", [] {
        return tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Footnote,
                                                               tv::TVFontSymbolicTraitBold);
    });
}

// The same sum as intrinsicContentSize, but taken from the cached metrics instead of a block's
// stored offsets. Where scaling changes nothing it is 20 + 11 = 31.
double MFMessageSashHeaderBlock::heightForCurrentFontMetrics() { return firstBaselineValue() + lastBaselineValue(); }

// The observer exists only once createPrimaryViews has run.
MFMessageSashHeaderBlock::~MFMessageSashHeaderBlock() {
    if (sizeObserver_) gnd::GndNotificationCenter::defaultCenter().removeObserver(sizeObserver_);
}

void MFMessageSashHeaderBlock::didInitialize() {
    setBackgroundColor(tv::TVColor::clearColor());
    setSeparatorDrawsFlushWithLeadingEdge(true);
    setSeparatorDrawsFlushWithTrailingEdge(true);
}

void MFMessageSashHeaderBlock::createPrimaryViews() {
    MFMessageHeaderViewBlock::createPrimaryViews();
    setSeparatorIsHidden(true);
    // Added before the title and the icon so that it lies behind them; the flexible mask makes it
    // follow the block's size.
    background_ = std::make_shared<tv::TVView>();
    background_->setFrame(bounds());
    background_->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    background_->setBackgroundColor(TVColorQuillon::mailVibrantLightColor());
    addSubview(background_);
    title_ = std::make_shared<tv::TVLabel>();
    title_->setNumberOfLines(usingLargeTextLayout() ? 0 : 1);
    title_->setTextColor(TVColorQuillon::mailVibrantDarkColor());
    addSubview(title_);
    icon_ = std::make_shared<tv::TVImageView>();
    icon_->setContentMode(tv::TVViewContentMode::Center);
    addSubview(icon_);
    // Held weakly, so that the notification center does not keep the block alive. The observer is
    // registered after the title and icon exist, because its handler uses both without a test.
    std::weak_ptr<MFMessageSashHeaderBlock> weak = std::static_pointer_cast<MFMessageSashHeaderBlock>(shared_from_this());
    sizeObserver_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        tv::TVContentSizeCategoryDidChangeNotification, nullptr, nullptr, [weak](const gnd::GndNotification&) {
            if (auto self = weak.lock()) self->contentSizeCategoryDidChange();
        });
    updateFont_();
}

void MFMessageSashHeaderBlock::initializePrimaryLayoutConstraints() {
    MFMessageHeaderViewBlock::initializePrimaryLayoutConstraints();
    firstBaseline_ = firstBaselineValue();
    lastBaseline_ = lastBaselineValue();
    // Moves the icon's centre from the baseline up to the middle of the capital letters; a cap
    // height of 10 gives -5.
    iconVertical_ = -titleFont().capHeight() / 2;
}

void MFMessageSashHeaderBlock::updateConstraints() {
    MFMessageHeaderViewBlock::updateConstraints();
    firstBaseline_ = firstBaselineValue();
    lastBaseline_ = lastBaselineValue();
}

// Line count, icon shift and font are renewed here, while the two baselines wait for
// updateConstraints, which the last call requests.
void MFMessageSashHeaderBlock::contentSizeCategoryDidChange() {
    title_->setNumberOfLines(compose::MFAccessibilityLargeTextEnabled() ? 0 : 1);
    iconVertical_ = -titleFont().capHeight() / 2;
    updateFont_();
    setNeedsUpdateConstraints();
}

// updateFont_ dereferences the title and the icon, so non-null metrics may be set only after
// createPrimaryViews.
void MFMessageSashHeaderBlock::setDisplayMetrics(MFMessageDisplayMetricsRef metrics) {
    MFMessageHeaderViewBlock::setDisplayMetrics(std::move(metrics));
    if (displayMetrics()) updateFont_();
}

void MFMessageSashHeaderBlock::updateFont_() {
    title_->setFont(titleFont());
    icon_->setTintColor(title_->textColor());
}

void MFMessageSashHeaderBlock::displayMessage(const compose::MFMessageLoadingContextRef& context) {
    MFMessageHeaderViewBlock::displayMessage(context);
    const auto message = context ? context->message() : nullptr;
    const auto mailbox = message ? message->mailbox() : nullptr;
    // Both views are cleared, so that a block showing another message before does not keep its
    // mailbox.
    if (!mailbox) {
        title_->setText(std::string());
        icon_->setImage(nullptr);
        return;
    }
    // Stays empty when no account has the mailbox's identifier; the title is still built.
    std::string accountName;
    if (auto account = mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier()))
        accountName = account->displayName();
    title_->setText(foundInDescriptionIncludingAccount(*mailbox, displaysMultipleAccounts(), accountName));
    icon_->setImage(tinyDisplayIconWithColor(*mailbox, std::nullopt));
    icon_->setTintColor(title_->textColor());
    setNeedsLayout();
}

tv::TVSize MFMessageSashHeaderBlock::intrinsicContentSize() const {
    return {bounds().width(), firstBaseline_ + lastBaseline_};
}

// With a first baseline of 20 and a shift of -5, the 22-point icon spans 4 to 26 vertically,
// centred on the trailing accessory guide.
void MFMessageSashHeaderBlock::layoutSubviews() {
    MFMessageHeaderViewBlock::layoutSubviews();
    const tv::TVFont font = title_->font();
    const auto guide = trailingAccessoryViewLayoutGuide();
    const tv::TVRect icon{guide.midX() - kIconSide / 2, firstBaseline_ + iconVertical_ - kIconSide / 2, kIconSide,
                          kIconSide};
    icon_->setFrame(icon);
    const double leading = layoutMargins().left;
    // The title takes its natural width but stops 14 points before the icon. With the icon
    // starting at 339 and a left margin of 16, at most 309 is left; the outer bound keeps a very
    // narrow block from giving a negative width.
    const double width = std::max(0.0, std::min(title_->intrinsicContentSize().width, icon.minX() - kTitleToIcon - leading));
    // The frame's top is the baseline less the ascender, which puts the first line's baseline at
    // firstBaseline_.
    title_->setFrame({leading, firstBaseline_ - font.ascender(), width, font.lineHeight()});
}

} // namespace tessel::quillon
