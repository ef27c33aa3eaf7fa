/*
 * Shows what is about to be moved: a small pile of pages with a picture of the message, a line of
 * sender names and a subject line beside it. create() attaches the two labels, and
 * setMessageThumbnailWithView() builds the pile from the message count held at that time and asks
 * for layout. layoutSubviews() then fits the sender names to the free width and places all three
 * parts, mirrored for right-to-left. The page geometry and the choice of names are worked out
 * apart from the layout, so both can be checked without a window.
 */
#include "mail/app/scenes/transfer/transfer_mailbox_picker_palette.h"

#include <algorithm>
#include <cmath>

#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/composesheet/mf_address_atom.h"
#include "platform/touchviews/tv_bitmap_image.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_trait_collection.h"

namespace tessel::quillon {

namespace {

// First-strong and pop-directional isolates: a name keeps its own direction.
constexpr const char* kFirstStrongIsolate = "\u2068";
constexpr const char* kPopDirectionalIsolate = "\u2069";
const tv::TVColor kPageBorderColor = tv::TVColor::colorWithWhiteAlpha(215.0 / 255.0, 1);

// Never returns zero or less, because callers divide by the result to get the size of one pixel
// and to round to whole pixels.
double screenScale() {
    const double s = tv::TVScreen::mainScreen().scale();
    return s > 0 ? s : 1;
}

// Moves a value to the nearest whole pixel: 42.3 at scale 2 becomes 84.6, then 85, then 42.5.
double roundToScale(double v, double scale) { return std::round(v * scale) / scale; }

tv::TVLabelPtr makeLabel(tv::TVFontTextStyle style) {
    auto label = std::make_shared<tv::TVLabel>();
    label->setFont(tv::TVFont::preferredFontForTextStyleWithTraits(style, tv::TVFontSymbolicTraitTightLeading));
    label->setOpaque(false);
    label->setBackgroundColor(std::nullopt);
    label->setTextColor(tv::TVColor::blackColor());
    label->setLineBreakMode(tv::TVLineBreakMode::TruncatingTail);
    label->setNumberOfLines(1);
    return label;
}

} // namespace

std::string transferFormattedCount(uint64_t count) {
    std::string digits = std::to_string(count);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the number of digits still to come is a multiple of three. For
        // 1234567 that is before the 2, with six left, and before the 5, with three left. The test
        // on i keeps 123 from starting with a comma. The separator is a comma in every locale.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

TransferMailboxPickerPalette::TransferMailboxPickerPalette(const tv::TVRect& frame)
    : tv::TVView(frame),
      sendersLabel_(makeLabel(tv::TVFontTextStyle::Headline1)),
      subjectLabel_(makeLabel(tv::TVFontTextStyle::Subheadline2)) {
    setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth);
    setOpaque(false);
    setBackgroundColor(std::nullopt);
}

// The labels are attached here and not in the constructor, so a palette made without create()
// would show no text.
std::shared_ptr<TransferMailboxPickerPalette> TransferMailboxPickerPalette::create(const tv::TVRect& frame) {
    auto palette = std::make_shared<TransferMailboxPickerPalette>(frame);
    palette->addSubview(palette->sendersLabel_);
    palette->addSubview(palette->subjectLabel_);
    return palette;
}

std::vector<tv::TVRect> TransferMailboxPickerPalette::thumbnailPageRects(tv::TVSize viewSize, uint64_t messageCount,
                                                                        double pixelScale) {
    // A view without width has no proportion: the tallest page stands for it.
    double h = viewSize.width > 0 ? roundToScale(viewSize.height * kPageWidth / viewSize.width, pixelScale) : kMaximumPageHeight;
    h = std::min(h, kMaximumPageHeight);
    const uint64_t pages = messageCount == 0 ? 1 : std::min(messageCount, kMaximumPages);
    const double lift = kPageOffset * static_cast<double>(pages - 1);
    std::vector<tv::TVRect> rects;
    // Runs from the rearmost page to the front one, testing before it counts down because k is
    // unsigned. With three pages of height 40 the lift is 5, and the rectangles are (5, 0, 25,
    // 30), (2.5, 2.5, 30, 35) and (0, 5, 35, 40).
    for (uint64_t k = pages; k-- > 0;) {
        const double e = kPageOffset * static_cast<double>(k);
        rects.push_back({e, lift - e, kPageWidth - 2 * e, h - 2 * e});
    }
    return rects;
}

// Replaces the whole pile on each call. Without a view the size is zero, which gives pages of the
// greatest height, and the front one stays blank.
void TransferMailboxPickerPalette::setMessageThumbnailWithView(const tv::TVViewPtr& view) {
    if (messageThumbnailView_) messageThumbnailView_->removeFromSuperview();
    messageThumbnailView_.reset();
    const auto size = view ? view->bounds().size : tv::TVSize{};
    const auto rects = thumbnailPageRects(size, messageCount_, screenScale());
    const double lift = kPageOffset * static_cast<double>(rects.size() - 1);
    // Taking the last rectangle needs no check, since even a count of zero yields one page. The
    // container is as high as the front page plus the strips that show above it.
    auto thumbnail = std::make_shared<tv::TVView>(tv::TVRect{0, 0, kPageWidth, rects.back().size.height + lift});
    thumbnail->setOpaque(false);
    const double pixel = 1.0 / screenScale();
    for (size_t i = 0; i < rects.size(); ++i) {
        const bool front = i + 1 == rects.size();
        const auto& r = rects[i];
        auto page = std::make_shared<tv::TVView>(r);
        page->setBackgroundColor(front ? TVColorQuillon::mailAppBackgroundColor() : tv::TVColor::whiteColor());
        page->setBorderWidth(pixel);
        page->setBorderColor(kPageBorderColor);
        page->setClipsToBounds(true);
        // The front page is the message itself, scaled down into it.
        if (front && view) {
            if (auto picture = tv::TVBitmapImageOfView(*view, screenScale())) {
                // Inside the page's one-pixel border, which is drawn under
                // the subviews here.
                auto shown = std::make_shared<tv::TVImageView>(
                    tv::TVRect{pixel, pixel, r.size.width - 2 * pixel, r.size.height - 2 * pixel});
                shown->setImage(picture);
                shown->setUserInteractionEnabled(false);
                page->addSubview(shown);
            }
        }
        thumbnail->addSubview(page);
    }
    messageThumbnailView_ = thumbnail;
    addSubview(thumbnail);
    // The new pile has its size but no place yet; layoutSubviews gives it one from
    // messageThumbnailViewFrame().
    setNeedsLayout();
}

double TransferMailboxPickerPalette::measure(const std::string& text) const {
    return measure_ ? measure_(text) : sendersLabel_->font().widthOfText(text);
}

// Works in two passes: first it takes as many names as fit without a suffix, then, if some are
// left out, it gives names back until the suffix fits too.
std::optional<std::string> TransferMailboxPickerPalette::senderStringForWidth(double width) const {
    if (senders_.empty()) return std::nullopt;
    const std::string separator = compose::MFLocalizedAddressSeparator();
    const double separatorWidth = measure(separator);
    size_t taken = 0;
    double running = 0;
    for (size_t i = 0; i < senders_.size(); ++i) {
        const double w = measure(senders_[i]) + (i > 0 ? separatorWidth : 0);
        if (running + w > width) break;
        running += w;
        ++taken;
    }
    std::string suffix;
    if (taken < senders_.size()) {
        auto suffixFor = [&](size_t left) {
            return MFFormatLocalized(MFLocalizedString("AND_N_MORE"), {transferFormattedCount(left)});
        };
        auto widthOf = [&](size_t n) {
            double w = 0;
            for (size_t i = 0; i < n; ++i) w += measure(senders_[i]) + (i > 0 ? separatorWidth : 0);
            return w;
        };
        suffix = suffixFor(senders_.size() - taken);
        // The suffix is made and measured again after each name given back, because its count
        // grows and can get wider, as from 9 to 10.
        while (taken > 0 && widthOf(taken) + measure(suffix) > width) {
            --taken;
            suffix = suffixFor(senders_.size() - taken);
        }
        // The label truncates a first name that is too wide on its own.
        if (taken == 0) return senders_.front();
    }
    std::string out;
    for (size_t i = 0; i < taken; ++i) {
        if (i > 0) out += separator;
        out += kFirstStrongIsolate + senders_[i] + kPopDirectionalIsolate;
    }
    if (!suffix.empty()) out += suffix;
    return out;
}

bool TransferMailboxPickerPalette::isRightToLeft() const {
    return traitCollection().layoutDirection == tv::TVUserInterfaceLayoutDirection::RightToLeft;
}

tv::TVRect TransferMailboxPickerPalette::contentRect() const {
    const auto b = bounds();
    const auto safe = safeAreaInsets();
    // Only the left and right safe area insets are taken off; the content keeps the full height.
    return {b.origin.x + safe.left, b.origin.y, b.size.width - safe.left - safe.right, b.size.height};
}

tv::TVRect TransferMailboxPickerPalette::messageThumbnailViewFrame() const {
    if (!messageThumbnailView_) return tv::TVRectZero;
    const auto content = contentRect();
    const auto size = messageThumbnailView_->bounds().size;
    const double scale = screenScale();
    const double x = isRightToLeft() ? content.origin.x + content.size.width - kThumbnailColumnWidth + size.width / 2
                                     : content.origin.x + (kThumbnailColumnWidth - size.width) / 2;
    // The pile is centred in the default height, not in the current bounds, so it stays where it
    // is if the palette gets taller.
    return {roundToScale(x, scale), roundToScale((kDefaultHeight - size.height) / 2, scale), size.width, size.height};
}

void TransferMailboxPickerPalette::layoutSubviews() {
    tv::TVView::layoutSubviews();
    const auto content = contentRect();
    const double scale = screenScale();
    const double b = content.size.width - kThumbnailColumnWidth - kLabelTrailingMargin;
    // The text has to be set before sizeThatFits is asked below, and it depends on the width, so
    // the names are chosen anew at each layout.
    sendersLabel_->setText(senderStringForWidth(b).value_or(""));
    const double x = isRightToLeft() ? content.origin.x + content.size.width - b - kThumbnailColumnWidth
                                     : content.origin.x + kThumbnailColumnWidth;
    const double sendersHeight = sendersLabel_->sizeThatFits({b, 0}).height;
    const double subjectHeight = subjectLabel_->sizeThatFits({b, 0}).height;
    const auto sendersFont = sendersLabel_->font();
    const auto subjectFont = subjectLabel_->font();
    // The subject's cap top sits half its font's leading below the senders' baseline.
    const double baseline = sendersFont.ascender();
    const double subjectCapTop = roundToScale(baseline + subjectFont._bodyLeading() / 2, scale);
    // A label's frame starts above its capitals by the ascender less the cap height. With an
    // ascender of 14 and a cap height of 10, the frame has to begin 4 points above the wanted cap
    // top.
    const double subjectY = subjectCapTop - (subjectFont.ascender() - subjectFont.capHeight());
    sendersLabel_->setFrame({x, 0, b, sendersHeight});
    subjectLabel_->setFrame({x, subjectY, b, subjectHeight});
    // Both labels move by the same amount, which centres them as one block and keeps the distance
    // between them. A block 48 high in a content height of 68 moves down by 10.
    const double shift = roundToScale((content.size.height - (subjectY + subjectHeight)) / 2, scale);
    sendersLabel_->setFrame({x, shift, b, sendersHeight});
    subjectLabel_->setFrame({x, subjectY + shift, b, subjectHeight});
    if (messageThumbnailView_) messageThumbnailView_->setFrame(messageThumbnailViewFrame());
}

} // namespace tessel::quillon
