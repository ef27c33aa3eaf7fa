// Labels, image views, controls, buttons and bar button items.
#pragma once

#include "platform/touchviews/tv_view.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/touchviews/tv_attributed_string.h"
#include "platform/touchviews/tv_font.h"

namespace tessel::tv {

enum class TVTextAlignment { Left = 0, Center = 1, Right = 2, Natural = 4 };

// A label measures its text with its font's real widths and line height,
// breaks it into lines (numberOfLines, 0 for any) and truncates the last
// one; it draws the lines centred top to bottom, aligned as asked. Under
// a content mode that keeps content at its size (a corner, an edge, the
// centre) the lines' own extent sits where the mode puts it instead.
class TVLabel : public TVView {
public:
    using TVView::TVView;
    std::string className() const override { return "TVLabel"; }
    std::string dumpText() const override { return text_; }
    void drawContent(TVGraphics& graphics) const override;
    // The lines the label shows in its bounds, and the font they are set
    // in (smaller when the label shrinks its text to fit).
    std::vector<std::string> linesToDraw(TVFont* fontUsed = nullptr) const;
    const std::string& text() const { return text_; }
    // A new text drops the range font.
    void setText(std::string t);
    TVFont font() const { return font_; }
    void setFont(TVFont f) { font_ = f; }
    // A font of its own for a byte range of the text (the bold words of a
    // title). Lines are still broken and truncated in the label's font; one
    // line is measured with both.
    void setFontInRange(TVFont font, TVTextRange range);
    const std::optional<std::pair<TVTextRange, TVFont>>& rangeFont() const { return rangeFont_; }
    TVColor textColor() const { return textColor_; }
    void setTextColor(TVColor c) { textColor_ = c; }
    // Highlighted (the row it sits in is touched or selected), it is drawn
    // in its highlighted text colour when it has one.
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h) { highlighted_ = h; }
    std::optional<TVColor> highlightedTextColor() const { return highlightedTextColor_; }
    void setHighlightedTextColor(std::optional<TVColor> c) { highlightedTextColor_ = c; }
    TVTextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TVTextAlignment a) { alignment_ = a; }
    int64_t numberOfLines() const { return lines_; }
    void setNumberOfLines(int64_t n) { lines_ = n; }
    TVLineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(TVLineBreakMode m) { lineBreakMode_ = m; }
    // Whether the font shrinks, down to minimumScaleFactor of its size, to
    // fit the text in the label's width.
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSizeToFitWidth_; }
    void setAdjustsFontSizeToFitWidth(bool a) { adjustsFontSizeToFitWidth_ = a; }
    double minimumScaleFactor() const { return minimumScaleFactor_; }
    void setMinimumScaleFactor(double f) { minimumScaleFactor_ = f; }
    TVSize sizeThatFits(TVSize size) const override;
    TVSize intrinsicContentSize() const override { return sizeThatFits({0, 0}); }

private:
    // The line's segments (text, font) as drawn; `from` is where the line
    // starts in the text, advanced past it.
    std::vector<std::pair<std::string, TVFont>> lineSegments(const std::string& line, const TVFont& font, size_t& from) const;
    std::string text_;
    TVFont font_;
    std::optional<std::pair<TVTextRange, TVFont>> rangeFont_;
    TVColor textColor_ = TVColor::blackColor();
    bool highlighted_ = false;
    std::optional<TVColor> highlightedTextColor_;
    TVTextAlignment alignment_ = TVTextAlignment::Natural;
    int64_t lines_ = 1;
    TVLineBreakMode lineBreakMode_ = TVLineBreakMode::TruncatingTail;
    bool adjustsFontSizeToFitWidth_ = false;
    double minimumScaleFactor_ = 0;
};
using TVLabelPtr = std::shared_ptr<TVLabel>;

class TVImageView : public TVView {
public:
    using TVView::TVView;
    explicit TVImageView(TVImagePtr image);
    std::string className() const override { return "TVImageView"; }
    std::string dumpText() const override { return image_ ? "image=" + image_->name() : std::string(); }
    // The image in the bounds as the content mode places it, in the view's
    // tint colour unless the image has a colour of its own.
    void drawContent(TVGraphics& graphics) const override;
    TVImagePtr image() const { return image_; }
    void setImage(TVImagePtr image) { image_ = std::move(image); }
    // Highlighted, it draws its highlighted image when it has one.
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h) { highlighted_ = h; }
    TVImagePtr highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(TVImagePtr image) { highlightedImage_ = std::move(image); }
    TVSize sizeThatFits(TVSize size) const override;
    TVSize intrinsicContentSize() const override { return image_ ? image_->size() : TVSize{0, 0}; }

private:
    TVImagePtr image_;
    bool highlighted_ = false;
    TVImagePtr highlightedImage_;
};
using TVImageViewPtr = std::shared_ptr<TVImageView>;

enum TVControlEvents : uint32_t {
    TVControlEventTouchDown = 1u << 0,
    TVControlEventTouchUpInside = 1u << 6,
    TVControlEventTouchUpOutside = 1u << 7,
    TVControlEventTouchCancel = 1u << 8,
    // Text editing: began, every change, ended, ended by the return key.
    TVControlEventEditingDidBegin = 1u << 16,
    TVControlEventEditingChanged = 1u << 17,
    TVControlEventEditingDidEnd = 1u << 18,
    TVControlEventEditingDidEndOnExit = 1u << 19,
    TVControlEventValueChanged = 1u << 12,
    TVControlEventPrimaryActionTriggered = 1u << 13,
};

enum TVControlState : uint32_t {
    TVControlStateNormal = 0,
    TVControlStateHighlighted = 1u << 0,
    TVControlStateDisabled = 1u << 1,
    TVControlStateSelected = 1u << 2,
};

// Touches inside send TouchDown, and on lifting TouchUpInside (or
// TouchUpOutside when the finger left the control).
class TVControl : public TVView {
public:
    using Action = std::function<void(TVControl& sender, const TVEvent* event)>;
    using TVView::TVView;
    std::string className() const override { return "TVControl"; }

    // Answers a token for removeTarget.
    uint64_t addTargetActionForControlEvents(Action action, uint32_t events);
    void removeTargetForControlEvents(uint64_t token);
    void sendActionsForControlEvents(uint32_t events, const TVEvent* event = nullptr);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }
    bool isSelected() const { return selected_; }
    void setSelected(bool s) { selected_ = s; }
    bool isHighlighted() const { return highlighted_; }
    // Touches highlight through it, so a control may follow (virtual).
    virtual void setHighlighted(bool h) { highlighted_ = h; }
    uint32_t state() const;

    std::shared_ptr<TVView> hitTest(TVPoint p, const TVEvent* event) override;
    void touchesBegan(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;
    void touchesMoved(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;
    void touchesEnded(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;
    void touchesCancelled(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;

private:
    struct Target { uint64_t token; uint32_t events; Action action; };
    std::vector<Target> targets_;
    uint64_t nextToken_ = 1;
    bool enabled_ = true, selected_ = false, highlighted_ = false;
};

enum class TVButtonType { Custom = 0, System = 1, DetailDisclosure = 2, InfoLight = 3, ContactAdd = 5, Close = 7 };

class TVButton : public TVControl {
public:
    using TVControl::TVControl;
    static std::shared_ptr<TVButton> buttonWithType(TVButtonType type);
    std::string className() const override { return "TVButton"; }
    std::string dumpText() const override { return currentTitle(); }
    // The current image and title side by side, centred, in the tint
    // colour (dimmed while highlighted or disabled).
    void drawContent(TVGraphics& graphics) const override;
    TVButtonType buttonType() const { return type_; }

    void setTitleForState(std::string title, uint32_t state);
    std::string titleForState(uint32_t state) const;  // falls back to Normal
    std::string currentTitle() const { return titleForState(state()); }
    void setImageForState(TVImagePtr image, uint32_t state);
    TVImagePtr imageForState(uint32_t state) const;
    TVImagePtr currentImage() const { return imageForState(state()); }
    // The title's font (the system font of 17 points unless set).
    TVFont font() const { return font_; }
    void setFont(TVFont f) { font_ = f; }
    TVSize sizeThatFits(TVSize size) const override;
    TVSize intrinsicContentSize() const override { return sizeThatFits({0, 0}); }
    // The hit area's charge, in points: a negative charge takes touches that
    // far around the bounds (small buttons stay easy to hit), a positive one
    // only that far inside them.
    double charge() const { return charge_; }
    void setCharge(double charge) { charge_ = charge; }
    bool pointInside(TVPoint p, const TVEvent* event) const override;

private:
    TVButtonType type_ = TVButtonType::Custom;
    std::map<uint32_t, std::string> titles_;
    std::map<uint32_t, TVImagePtr> images_;
    TVFont font_ = TVFont::systemFontOfSize(17);
    double charge_ = 0;
};
using TVButtonPtr = std::shared_ptr<TVButton>;

// The pull-to-refresh control of a scroll view. A pull sends ValueChanged
// (a test calls `sendActionsForControlEvents`); the owner ends it.
class TVRefreshControl : public TVControl {
public:
    using TVControl::TVControl;
    std::string className() const override { return "TVRefreshControl"; }
    bool isRefreshing() const { return refreshing_; }
    void beginRefreshing() { refreshing_ = true; }
    void endRefreshing() { refreshing_ = false; }

private:
    bool refreshing_ = false;
};
using TVRefreshControlPtr = std::shared_ptr<TVRefreshControl>;

// A tap toggles it and sends ValueChanged.
class TVSwitch : public TVControl {
public:
    using TVControl::TVControl;
    std::string className() const override { return "TVSwitch"; }
    std::string dumpText() const override { return on_ ? "on" : "off"; }
    void drawContent(TVGraphics& graphics) const override;
    bool isOn() const { return on_; }
    void setOn(bool on) { on_ = on; }
    void setOnAnimated(bool on, bool) { on_ = on; }
    TVSize sizeThatFits(TVSize) const override { return {51, 31}; }
    TVSize intrinsicContentSize() const override { return {51, 31}; }
    void touchesEnded(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;
private:
    bool on_ = false;
};

enum class TVLayoutConstraintAxis { Horizontal = 0, Vertical = 1 };
enum class TVStackViewAlignment { Fill = 0, Leading = 1, FirstBaseline = 2, Center = 3, Trailing = 4, LastBaseline = 5 };
enum class TVStackViewDistribution { Fill = 0, FillEqually = 1, FillProportionally = 2, EqualSpacing = 3, EqualCentering = 4 };

// Lays its arranged subviews out in a row or a column: each at its
// intrinsic length (FillEqually: equal shares), the last one taking what
// is left (Fill), `spacing` between them; hidden ones take no room. Across
// the axis: Fill stretches, the others keep the intrinsic size (Center
// centres, Trailing aligns at the end; baselines count as leading).
class TVStackView : public TVView {
public:
    using TVView::TVView;
    std::string className() const override { return "TVStackView"; }
    TVLayoutConstraintAxis axis() const { return axis_; }
    void setAxis(TVLayoutConstraintAxis a) { axis_ = a; setNeedsLayout(); }
    TVStackViewAlignment alignment() const { return alignment_; }
    void setAlignment(TVStackViewAlignment a) { alignment_ = a; setNeedsLayout(); }
    TVStackViewDistribution distribution() const { return distribution_; }
    void setDistribution(TVStackViewDistribution d) { distribution_ = d; setNeedsLayout(); }
    double spacing() const { return spacing_; }
    void setSpacing(double s) { spacing_ = s; setNeedsLayout(); }
    // Arranged inside the layout margins rather than the bounds.
    bool isLayoutMarginsRelativeArrangement() const { return marginsRelative_; }
    void setLayoutMarginsRelativeArrangement(bool m) { marginsRelative_ = m; setNeedsLayout(); }
    bool isBaselineRelativeArrangement() const { return baselineRelative_; }
    void setBaselineRelativeArrangement(bool b) { baselineRelative_ = b; }
    bool translatesAutoresizingMaskIntoConstraints() const { return translates_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool t) { translates_ = t; }
    const std::vector<TVViewPtr>& arrangedSubviews() const { return arranged_; }
    void addArrangedSubview(const TVViewPtr& v);
    void removeArrangedSubview(const TVView* v); // stays a subview, as on the platform
    void layoutSubviews() override;
    void willRemoveSubview(TVView* subview) override { removeArrangedSubview(subview); }

private:
    TVLayoutConstraintAxis axis_ = TVLayoutConstraintAxis::Horizontal;
    TVStackViewAlignment alignment_ = TVStackViewAlignment::Fill;
    TVStackViewDistribution distribution_ = TVStackViewDistribution::Fill;
    double spacing_ = 0;
    bool baselineRelative_ = false;
    bool marginsRelative_ = false;
    bool translates_ = true;
    std::vector<TVViewPtr> arranged_;
};
using TVStackViewPtr = std::shared_ptr<TVStackView>;

enum class TVBarButtonSystemItem { Done = 0, Cancel = 1, Edit = 2, Save = 3, Add = 4, FlexibleSpace = 5, FixedSpace = 6, Compose = 7, Reply = 8, Action = 9, Organize = 10, Trash = 16, Refresh = 13 };
enum class TVBarButtonItemStyle { Plain = 0, Done = 2 };

// An item of a navigation bar or toolbar: a title, image or custom view,
// and an action that pressing it (press(), for tests) runs.
class TVBarButtonItem : public std::enable_shared_from_this<TVBarButtonItem> {
public:
    using Action = std::function<void(TVBarButtonItem&)>;
    TVBarButtonItem() = default;
    virtual ~TVBarButtonItem() = default;
    static std::shared_ptr<TVBarButtonItem> itemWithTitle(std::string title, TVBarButtonItemStyle style, Action action);
    static std::shared_ptr<TVBarButtonItem> itemWithImage(TVImagePtr image, TVBarButtonItemStyle style, Action action);
    static std::shared_ptr<TVBarButtonItem> itemWithBarButtonSystemItem(TVBarButtonSystemItem item, Action action);
    static std::shared_ptr<TVBarButtonItem> itemWithCustomView(std::shared_ptr<TVView> view);

    const std::string& title() const { return title_; }
    virtual void setTitle(std::string t) { title_ = std::move(t); }
    TVImagePtr image() const { return image_; }
    void setImage(TVImagePtr i) { image_ = std::move(i); }
    std::shared_ptr<TVView> customView() const { return customView_; }
    void setCustomView(std::shared_ptr<TVView> v) { customView_ = std::move(v); }
    TVBarButtonItemStyle style() const { return style_; }
    void setStyle(TVBarButtonItemStyle s) { style_ = s; }
    std::optional<TVBarButtonSystemItem> systemItem() const { return systemItem_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }
    double width() const { return width_; }
    void setWidth(double w) { width_ = w; }
    // Titles the item may take; a bar reserves room for the widest.
    const std::vector<std::string>& possibleTitles() const { return possibleTitles_; }
    void setPossibleTitles(std::vector<std::string> t) { possibleTitles_ = std::move(t); }
    std::optional<TVColor> tintColor() const { return tint_; }
    void setTintColor(std::optional<TVColor> c) { tint_ = c; }
    const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(std::string id) { accessibilityIdentifier_ = std::move(id); }
    void setAction(Action a) { action_ = std::move(a); }
    // Runs the action when enabled; answers whether it ran.
    bool press();
    // "<TVBarButtonItem title>" for dumps.
    std::string description() const;

private:
    std::string title_;
    TVImagePtr image_;
    std::shared_ptr<TVView> customView_;
    TVBarButtonItemStyle style_ = TVBarButtonItemStyle::Plain;
    std::optional<TVBarButtonSystemItem> systemItem_;
    bool enabled_ = true;
    double width_ = 0;
    std::vector<std::string> possibleTitles_;
    std::optional<TVColor> tint_;
    std::string accessibilityIdentifier_;
    Action action_;
};
using TVBarButtonItemPtr = std::shared_ptr<TVBarButtonItem>;

} // namespace tessel::tv
