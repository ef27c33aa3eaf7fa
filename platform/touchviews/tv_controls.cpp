/*
 * Measures and draws labels, images, switches and buttons, turns touches into control events, and
 * lays out stack views. For a label, linesToDraw picks the font and breaks the text, lineSegments
 * splits a line by font, and drawContent places the result. Controls keep a highlight from touches
 * and pass event masks to sendActionsForControlEvents, which runs the matching targets; a button
 * looks up its title and image by the state mask this produces. Changes to a stack view's arranged
 * list request a layout, and layoutSubviews sets the frames later. Bar button items hold their own
 * action, run by press.
 */
#include "platform/touchviews/tv_controls.h"

#include "platform/touchviews/tv_graphics.h"

#include <algorithm>
#include <cmath>

namespace tessel::tv {

namespace {

// The size the text takes in `font`: one line as wide as it is, or with
// `lines` other than 1 broken to `maxWidth` (0: no limit) and at most
// `lines` lines (0: any number).
TVSize textSize(const std::string& text, const TVFont& font, int64_t lines, double maxWidth) {
    // Empty text takes no height either, not even one line's.
    if (text.empty()) return {0, 0};
    TVStringDrawingContext context;
    const TVAttributedString string(text, {font});
    if (lines == 1) return context.boundingRectWithSize(string, {0, 0}, 0).size;
    // The line limit is passed on as a height: 3 lines of 20 points give 60, and 0 leaves the
    // height open.
    const double height = lines > 0 ? double(lines) * font.lineHeight() : 0;
    return context.boundingRectWithSize(string, {maxWidth, height}, TVStringDrawingUsesLineFragmentOrigin).size;
}

} // namespace

void TVLabel::setText(std::string t) {
    // Setting the same text again returns here, so the range font survives.
    if (t == text_) return;
    text_ = std::move(t);
    // The range counts bytes of the old text and would mark the wrong ones in the new.
    rangeFont_.reset();
    setNeedsLayout();
}

void TVLabel::setFontInRange(TVFont font, TVTextRange range) {
    // The location is cut first, so the subtraction for the length can't wrap below zero. In a
    // 10-byte text, {8, 5} becomes {8, 2}, while {12, 3} becomes {10, 0} and clears the range
    // font.
    range.location = std::min(range.location, text_.size());
    range.length = std::min(range.length, text_.size() - range.location);
    if (range.length == 0) rangeFont_.reset();
    else rangeFont_ = std::make_pair(range, font);
    setNeedsLayout();
}

TVSize TVLabel::sizeThatFits(TVSize size) const {
    TVSize fit = textSize(text_, font_, lines_, size.width);
    // The width is summed again with both fonts, but the height stays that of the label's font, so
    // a taller range font doesn't raise it.
    if (rangeFont_ && lines_ == 1) {
        size_t from = 0;
        double width = 0;
        for (const auto& [segment, font] : lineSegments(text_, font_, from)) width += font.widthOfText(segment);
        fit.width = std::ceil(width);
    }
    return fit;
}

// Finds a drawn line back in the text, which gives the byte offset needed to lay the range over
// it. Callers start `from` at 0 and pass the lines in order.
std::vector<std::pair<std::string, TVFont>> TVLabel::lineSegments(const std::string& line, const TVFont& font,
                                                                size_t& from) const {
    if (!rangeFont_) return {{line, font}};
    static const std::string kEllipsis = "\xE2\x80\xA6";
    std::string core = line;
    std::string tail;
    // A closing ellipsis may have been put there by truncation and not be in the text, so it is
    // set aside before the search and added back in the label's font.
    if (core.size() >= kEllipsis.size() && core.compare(core.size() - kEllipsis.size(), kEllipsis.size(), kEllipsis) == 0) {
        core.resize(core.size() - kEllipsis.size());
        tail = kEllipsis;
    }
    const size_t at = text_.find(core, from);
    // A line that can't be found is drawn whole in the label's font, and `from` stays where it
    // was.
    if (at == std::string::npos) return {{line, font}};
    // Moving past the match lets repeated words find their own place: for "go go" broken into two
    // lines, the first matches at 0 and the second, searched from 2, at 3.
    from = at + core.size();
    // The range cut to the line, in the line's own bytes.
    const TVTextRange r = rangeFont_->first;
    // Both ends are clamped to the line and made relative to it. For a line of 8 bytes at 10 and a
    // range {14, 10}, begin is 4 and end is 8, so the second half gets the range font. A range
    // wholly outside the line gives begin equal to end, and the label's font covers everything.
    const size_t begin = std::clamp(r.location, at, at + core.size()) - at;
    const size_t end = std::clamp(r.location + r.length, at, at + core.size()) - at;
    std::vector<std::pair<std::string, TVFont>> segments;
    if (begin > 0) segments.emplace_back(core.substr(0, begin), font);
    if (end > begin) segments.emplace_back(core.substr(begin, end - begin), rangeFont_->second);
    if (core.size() > end) segments.emplace_back(core.substr(end), font);
    if (!tail.empty()) segments.emplace_back(tail, font);
    return segments;
}

std::vector<std::string> TVLabel::linesToDraw(TVFont* fontUsed) const {
    const TVRect b = bounds();
    TVFont font = font_;
    if (adjustsFontSizeToFitWidth_ && lines_ == 1 && !text_.empty() && b.width() > 0) {
        const double width = font.widthOfText(text_);
        if (width > b.width()) {
            // A factor of 0 counts as 1, so the font doesn't shrink until a minimum is set. With
            // text 200 wide, a label 100 wide and a minimum of 0.4, the scale is 0.49995; with a
            // minimum of 0.7 it is 0.7, and the text is still too wide.
            const double least = minimumScaleFactor_ > 0 ? minimumScaleFactor_ : 1;
            // A hair under the exact ratio, so rounding never truncates what now fits.
            font.pointSize *= std::max(least, 0.9999 * b.width() / width);
        }
    }
    if (fontUsed) *fontUsed = font;
    if (text_.empty() || b.width() <= 0 || font.lineHeight() <= 0) return {};
    // As many lines as the label allows and its height holds, at least one.
    double fit = std::max(1.0, std::floor(b.height() / font.lineHeight() + 1e-6));
    if (lines_ > 0) fit = std::min(fit, double(lines_));
    const bool truncates = lineBreakMode_ == TVLineBreakMode::TruncatingTail ||
                           lineBreakMode_ == TVLineBreakMode::TruncatingHead;
    uint32_t options = truncates ? TVStringDrawingTruncatesLastVisibleLine : 0;
    if (fit > 1) options |= TVStringDrawingUsesLineFragmentOrigin;
    TVStringDrawingContext context;
    // The rectangle is a whole number of lines high rather than the label's height, so a label
    // lower than one line still gets a full line to draw in.
    return context.linesForDrawingInRect(TVAttributedString(text_, {font}), {0, 0, b.width(), fit * font.lineHeight()},
                                         options);
}

void TVLabel::drawContent(TVGraphics& graphics) const {
    TVFont font;
    const auto lines = linesToDraw(&font);
    if (lines.empty()) return;
    const TVRect b = bounds();
    const double height = font.lineHeight() * double(lines.size());
    // Natural alignment is drawn as left.
    const int align = alignment_ == TVTextAlignment::Center ? 1 : alignment_ == TVTextAlignment::Right ? 2 : 0;
    // The block of lines is centred: two lines of 20 in a height of 60 start 10 down. If the block
    // is higher than the label, the offset is negative and it sticks out equally above and below.
    TVRect r{b.minX(), b.minY() + (b.height() - height) / 2, b.width(), height};
    if (TVContentModeKeepsSize(contentMode())) {
        // The text keeps its own extent and sits where the mode puts it
        // (a corner of a label that grows or shrinks under it).
        double width = 0;
        // This measuring pass has its own search position; the drawing pass below starts again
        // from 0.
        size_t from = 0;
        for (const auto& line : lines) {
            double w = 0;
            for (const auto& [segment, segmentFont] : lineSegments(line, font, from)) w += segmentFont.widthOfText(segment);
            width = std::max(width, w);
        }
        // The width is rounded up but held to the label's, so the placed block is no wider than
        // the bounds.
        r = TVContentModeRect(contentMode(), {std::min(b.width(), std::ceil(width)), height}, b);
    }
    const TVColor color = highlighted_ && highlightedTextColor_ ? *highlightedTextColor_ : textColor_;
    if (!rangeFont_) {
        graphics.textLines(lines, r, font, color, align, font.lineHeight());
        return;
    }
    // Segment by segment, each in its font, on the lines' common baselines.
    double baseline = r.minY() + font.ascender();
    size_t from = 0;
    for (const auto& line : lines) {
        const auto segments = lineSegments(line, font, from);
        double width = 0;
        for (const auto& [segment, segmentFont] : segments) width += segmentFont.widthOfText(segment);
        double x = r.minX();
        // Lines are aligned by their own width within r: a line of 60 in 100 starts at 20 when
        // centred and at 40 when right aligned.
        if (align != 0) x += align == 1 ? (r.width() - width) / 2 : r.width() - width;
        for (const auto& [segment, segmentFont] : segments) {
            graphics.text(segment, {x, baseline}, segmentFont, color);
            x += segmentFont.widthOfText(segment);
        }
        // Lines advance by the label font's height, whatever the range font's, which keeps the
        // spacing equal to that of a label without a range.
        baseline += font.lineHeight();
    }
}

TVImageView::TVImageView(TVImagePtr image) : image_(std::move(image)) {
    // Only a view made with an image takes its size; setImage later leaves the frame alone.
    if (image_) setFrame({{0, 0}, image_->size()});
}

void TVImageView::drawContent(TVGraphics& graphics) const {
    const TVImagePtr& image = highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
    if (!image) return;
    graphics.image(*image, TVContentModeRect(contentMode(), image->size(), bounds()), tintColor());
}

// The offered size is ignored: the answer is the image's own size, or zero without an image.
TVSize TVImageView::sizeThatFits(TVSize) const { return intrinsicContentSize(); }

// ---- TVControl ----

uint64_t TVControl::addTargetActionForControlEvents(Action action, uint32_t events) {
    // Tokens count up and aren't reused after a removal, so an old token can't remove a newer
    // target.
    uint64_t token = nextToken_++;
    targets_.push_back({token, events, std::move(action)});
    return token;
}

void TVControl::removeTargetForControlEvents(uint64_t token) {
    std::erase_if(targets_, [token](const Target& t) { return t.token == token; });
}

void TVControl::sendActionsForControlEvents(uint32_t events, const TVEvent* event) {
    // An action may drop the last outside reference to the control, which must outlive the loop.
    // This needs the control to be owned by a shared_ptr.
    auto keep = shared_from_this();
    // Because the loop runs over a copy, a target removed by an earlier action still runs this
    // time, and one added waits for the next send.
    auto targets = targets_; // an action may add or remove targets
    for (auto& t : targets)
        if ((t.events & events) && t.action) t.action(*this, event);
}

// The flags combine, so a disabled and selected control answers 2 | 4 = 6, not one of the single
// states.
uint32_t TVControl::state() const {
    uint32_t s = TVControlStateNormal;
    if (highlighted_) s |= TVControlStateHighlighted;
    if (!enabled_) s |= TVControlStateDisabled;
    if (selected_) s |= TVControlStateSelected;
    return s;
}

std::shared_ptr<TVView> TVControl::hitTest(TVPoint p, const TVEvent* event) { return TVView::hitTest(p, event); }

void TVControl::touchesBegan(const std::vector<TVTouchPtr>&, const TVEvent& event) {
    if (!enabled_) return;
    // Set before the event goes out, so actions already see the highlighted state.
    setHighlighted(true);
    sendActionsForControlEvents(TVControlEventTouchDown, &event);
}

void TVControl::touchesMoved(const std::vector<TVTouchPtr>& touches, const TVEvent&) {
    if (!enabled_ || touches.empty()) return;
    // The highlight follows the first touch out of the control and back in; no event is sent for
    // it.
    setHighlighted(pointInside(touches.front()->locationInView(this), nullptr));
}

void TVControl::touchesEnded(const std::vector<TVTouchPtr>& touches, const TVEvent& event) {
    if (!enabled_ || touches.empty()) return;
    setHighlighted(false);
    // Both inside events go out in one send, so a target registered for the two of them runs once.
    if (pointInside(touches.front()->locationInView(this), nullptr))
        sendActionsForControlEvents(TVControlEventTouchUpInside | TVControlEventPrimaryActionTriggered, &event);
    else
        sendActionsForControlEvents(TVControlEventTouchUpOutside, &event);
}

void TVControl::touchesCancelled(const std::vector<TVTouchPtr>&, const TVEvent& event) {
    if (!enabled_) return;
    setHighlighted(false);
    sendActionsForControlEvents(TVControlEventTouchCancel, &event);
}

// ---- TVSwitch ----

void TVSwitch::drawContent(TVGraphics& graphics) const {
    const TVRect b = bounds();
    // The track has a fixed size, at the left edge and centred vertically, whatever the bounds;
    // the radius of 15.5 is half its height, which makes the ends round.
    const TVRect track{b.minX(), b.midY() - 15.5, 51, 31};
    graphics.fillRect(track, on_ ? TVColor::colorWithRedGreenBlueAlpha(52.0 / 255, 199.0 / 255, 89.0 / 255, 1)
                                 : TVColor::colorWithRedGreenBlueAlpha(233.0 / 255, 233.0 / 255, 235.0 / 255, 1),
                      15.5);
    // The knob is 27 wide with a gap of 2 to the track's end: in a track starting at 0 it sits at
    // 2 when off and at 51 - 29 = 22 when on.
    const double x = on_ ? track.maxX() - 29 : track.minX() + 2;
    // The faint disc is one point larger than the white one over it, so half a point shows around
    // as a rim.
    graphics.fillEllipse({x, track.minY() + 2, 27, 27}, TVColor::colorWithWhiteAlpha(0, 0.08));
    graphics.fillEllipse({x + 0.5, track.minY() + 2.5, 26, 26}, TVColor::whiteColor());
}

// Replaces the control's own handling: lifting outside just clears the highlight, and no
// TouchUpOutside or PrimaryActionTriggered is sent.
void TVSwitch::touchesEnded(const std::vector<TVTouchPtr>& touches, const TVEvent& event) {
    if (!isEnabled() || touches.empty()) return;
    setHighlighted(false);
    if (!pointInside(touches.front()->locationInView(this), nullptr)) return;
    // Flipped before the send, so actions read the new value from isOn().
    on_ = !on_;
    sendActionsForControlEvents(TVControlEventValueChanged | TVControlEventTouchUpInside, &event);
}

// ---- TVStackView ----

void TVStackView::addArrangedSubview(const TVViewPtr& v) {
    if (!v) return;
    // Taking the view out first means that adding it again moves it to the end instead of listing
    // it twice.
    removeArrangedSubview(v.get());
    arranged_.push_back(v);
    if (v->superview().get() != this) addSubview(v);
    setNeedsLayout();
}

void TVStackView::removeArrangedSubview(const TVView* v) {
    // Also reached from willRemoveSubview, so a view leaving the hierarchy leaves the arrangement
    // too. A view not in the list changes nothing but still requests a layout.
    std::erase_if(arranged_, [v](const TVViewPtr& a) { return a.get() == v; });
    setNeedsLayout();
}

void TVStackView::layoutSubviews() {
    bool horizontal = axis_ == TVLayoutConstraintAxis::Horizontal;
    TVRect b = bounds();
    if (marginsRelative_) {
        const TVEdgeInsets m = layoutMargins();
        b = {b.origin.x + m.left, b.origin.y + m.top, std::max(0.0, b.width() - m.left - m.right),
             std::max(0.0, b.height() - m.top - m.bottom)};
    }
    double length = horizontal ? b.width() : b.height();
    double across = horizontal ? b.height() : b.width();
    std::vector<TVViewPtr> shown;
    for (auto& v : arranged_)
        if (!v->isHidden()) shown.push_back(v);
    // Returning here also keeps size() - 1 below from wrapping around on an empty list.
    if (shown.empty()) return;
    double gaps = spacing_ * double(shown.size() - 1);
    auto natural = [&](const TVViewPtr& v) {
        TVSize s = v->intrinsicContentSize();
        // A negative width or height means there is no intrinsic size; the current bounds then
        // stand in for both dimensions.
        if (s.width < 0 || s.height < 0) s = v->bounds().size;
        return s;
    };
    double pos = horizontal ? b.origin.x : b.origin.y;
    for (size_t i = 0; i < shown.size(); ++i) {
        auto& v = shown[i];
        TVSize s = natural(v);
        double len = horizontal ? s.width : s.height;
        // The gaps come off before sharing: 320 points, three views and a spacing of 10 give (320
        // - 20) / 3 = 100 to each.
        if (distribution_ == TVStackViewDistribution::FillEqually)
            len = std::max(0.0, (length - gaps) / double(shown.size()));
        else if (i + 1 == shown.size() && distribution_ == TVStackViewDistribution::Fill)
            len = std::max(0.0, (horizontal ? b.origin.x : b.origin.y) + length - pos);
        double cross = horizontal ? s.height : s.width;
        double off = 0;
        // cross is the view's size across the axis and off its shift from the near edge. Centred,
        // a view of 20 in 40 is shifted by 10; one larger than the space gets a negative shift and
        // overhangs both sides.
        switch (alignment_) {
        case TVStackViewAlignment::Fill: cross = across; break;
        case TVStackViewAlignment::Center: off = (across - cross) / 2; break;
        case TVStackViewAlignment::Trailing: off = across - cross; break;
        default: break;
        }
        if (horizontal) v->setFrame({pos, b.origin.y + off, len, cross});
        else v->setFrame({b.origin.x + off, pos, cross, len});
        pos += len + spacing_;
    }
}

// ---- TVButton ----

std::shared_ptr<TVButton> TVButton::buttonWithType(TVButtonType type) {
    auto b = std::make_shared<TVButton>();
    b->type_ = type;
    return b;
}

void TVButton::setTitleForState(std::string title, uint32_t state) {
    titles_[state] = std::move(title);
    setNeedsLayout();
}

std::string TVButton::titleForState(uint32_t state) const {
    // The whole mask must match: highlighted and selected together (5) does not find a title set
    // for selected (4) and falls back to Normal. A title set as an empty string counts as found,
    // so it hides the Normal one.
    if (auto it = titles_.find(state); it != titles_.end()) return it->second;
    if (auto it = titles_.find(TVControlStateNormal); it != titles_.end()) return it->second;
    return {};
}

void TVButton::setImageForState(TVImagePtr image, uint32_t state) {
    images_[state] = std::move(image);
    setNeedsLayout();
}

TVImagePtr TVButton::imageForState(uint32_t state) const {
    if (auto it = images_.find(state); it != images_.end()) return it->second;
    if (auto it = images_.find(TVControlStateNormal); it != images_.end()) return it->second;
    return nullptr;
}

void TVButton::drawContent(TVGraphics& graphics) const {
    const TVImagePtr image = currentImage();
    const std::string title = currentTitle();
    if (!image && title.empty()) return;
    TVColor color = tintColor();
    // Disabled wins over highlighted. The factor multiplies the tint's own alpha, so a tint at 0.5
    // is drawn at 0.175 when disabled.
    if (!isEnabled()) color = color.colorWithAlphaComponent(color.alpha * 0.35);
    else if (isHighlighted()) color = color.colorWithAlphaComponent(color.alpha * 0.3);
    const TVRect b = bounds();
    const TVSize is = image ? image->size() : TVSize{0, 0};
    const double tw = title.empty() ? 0 : font_.widthOfText(title);
    // Image and title are centred as one block with no gap: in a width of 100, an image of 20 and
    // a title of 40 start at 20, with the title at 40.
    double x = b.minX() + (b.width() - is.width - tw) / 2;
    if (image) {
        graphics.image(*image, {x, b.midY() - is.height / 2, is.width, is.height}, color);
        x += is.width;
    }
    if (!title.empty())
        graphics.text(title, {x, b.midY() - font_.lineHeight() / 2 + font_.ascender()}, font_, color);
}

// The touch handlers in TVControl test through this, so the charge also decides whether a lift
// counts as inside. A charge of -10 on a 30 by 30 button at 0 takes coordinates from -10 up to,
// but not including, 40.
bool TVButton::pointInside(TVPoint p, const TVEvent*) const {
    const TVRect b = bounds();
    return p.x >= b.minX() + charge_ && p.y >= b.minY() + charge_ && p.x < b.maxX() - charge_ &&
           p.y < b.maxY() - charge_;
}

TVSize TVButton::sizeThatFits(TVSize) const {
    // The offered size is ignored and the title measured as one line. The widths add up as in
    // drawContent, and the taller of title and image sets the height.
    TVSize t = textSize(currentTitle(), font_, 1, 0);
    TVSize i = currentImage() ? currentImage()->size() : TVSize{0, 0};
    return {t.width + i.width, std::max({t.height, i.height, 0.0})};
}

// ---- TVBarButtonItem ----

std::shared_ptr<TVBarButtonItem> TVBarButtonItem::itemWithTitle(std::string title, TVBarButtonItemStyle style,
                                                                 Action action) {
    auto i = std::make_shared<TVBarButtonItem>();
    i->title_ = std::move(title);
    i->style_ = style;
    i->action_ = std::move(action);
    return i;
}

std::shared_ptr<TVBarButtonItem> TVBarButtonItem::itemWithImage(TVImagePtr image, TVBarButtonItemStyle style,
                                                                 Action action) {
    auto i = std::make_shared<TVBarButtonItem>();
    i->image_ = std::move(image);
    i->style_ = style;
    i->action_ = std::move(action);
    return i;
}

std::shared_ptr<TVBarButtonItem> TVBarButtonItem::itemWithBarButtonSystemItem(TVBarButtonSystemItem item, Action action) {
    auto i = std::make_shared<TVBarButtonItem>();
    i->systemItem_ = item;
    i->action_ = std::move(action);
    return i;
}

// No action is set here, so press() answers false until setAction gives one.
std::shared_ptr<TVBarButtonItem> TVBarButtonItem::itemWithCustomView(std::shared_ptr<TVView> view) {
    auto i = std::make_shared<TVBarButtonItem>();
    i->customView_ = std::move(view);
    return i;
}

bool TVBarButtonItem::press() {
    if (!enabled_ || !action_) return false;
    // The action may drop the last reference to the item or replace its action through setAction,
    // so both the item and a copy of the action are held while it runs.
    auto keep = shared_from_this();
    auto action = action_;
    action(*this);
    return true;
}

std::string TVBarButtonItem::description() const {
    // The first of title, image, system item and custom view that is present names the item, so an
    // item with a title shows no trace of the others.
    if (!title_.empty()) return "<TVBarButtonItem " + title_ + ">";
    if (image_) return "<TVBarButtonItem image=" + image_->name() + ">";
    if (systemItem_) return "<TVBarButtonItem system=" + std::to_string(int(*systemItem_)) + ">";
    if (customView_) return "<TVBarButtonItem " + customView_->className() + ">";
    return "<TVBarButtonItem>";
}

} // namespace tessel::tv
