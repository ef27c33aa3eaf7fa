/*
 * Runs a stack of view controllers with its navigation bar and toolbar, and measures, lays out and
 * draws those bars. Every push, pop or replacement first finishes a transition still running, then
 * hands a complete new stack to transitionTo_, which updates parents, bar items and views and
 * records the change in transition_. That record ends at once, when the standard slide arrives, or
 * when a custom animator reports through its context; finishTransition_ then sends the closing
 * callbacks. The bars take their content from the items of the stack, and a change that alters the
 * bar's height asks the superview for layout, because layoutContent_ sets the bar's frame.
 */
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_transition.h"
#include "platform/touchviews/tv_navigation_bar_title_view.h"

#include "platform/log/log.h"
#include "platform/touchviews/tv_graphics.h"
#include "platform/runloop/runloop.h"

#include <algorithm>
#include <cmath>

namespace tessel::tv {

namespace {
const log::Logger& navLog() {
    static const log::Logger logger("com.corvex.touchviews", "Navigation");
    return logger;
}
constexpr double kToolbarHeight = 44;
// Also the least height of the title area and the height of the back button's touch area.
constexpr double kBarRowHeight = 44;
// The row of a navigation item's prompt, above its title row.
constexpr double kPromptHeight = 30;
// Replaces the 44 point row rather than adding to it: a bar with a large title is 52 points taller
// than one without.
constexpr double kLargeTitleBarHeight = 96;
// Where the large title and the search field start and end across the bar.
constexpr double kBarContentMargin = 16;
} // namespace

// The slot lives in the view controller; the navigation layer fills it.
std::shared_ptr<TVNavigationItem> TVViewController::navigationItem() {
    // Made on first use with the title of that moment; setTitle passes later changes on to it.
    if (!navigationItem_) navigationItem_ = std::make_shared<TVNavigationItem>(title());
    return navigationItem_;
}

void TVViewController::showViewControllerSender(const std::shared_ptr<TVViewController>& vc, const void* sender) {
    if (!vc) return;
    // The target is the nearest controller up the chain that can push. Without one the controller
    // is presented instead.
    auto target = targetViewControllerForActionSender(TVShowViewControllerAction, sender);
    if (auto nav = target ? target->asNavigationController() : nullptr) {
        nav->pushViewControllerAnimated(vc, true);
        return;
    }
    presentViewControllerAnimatedCompletion(vc, true);
}

bool TVViewController::canPerformViewControllerActionWithSender(const std::string& action, const void*) const {
    // Only a navigation controller shows by pushing; the others present.
    return action == TVShowViewControllerAction && const_cast<TVViewController*>(this)->asNavigationController() != nullptr;
}

// Asks this controller first, then its parent, and its presenter only when it has no parent. A
// controller in a presented navigation controller thus finds that one before anything behind the
// presentation.
std::shared_ptr<TVViewController> TVViewController::targetViewControllerForActionSender(const std::string& action,
                                                                                      const void* sender) const {
    // A container that answers asNavigationController with an inner controller, as the
    // multi-column pane does, is a target too, and the push lands in the inner stack.
    if (canPerformViewControllerActionWithSender(action, sender))
        return std::const_pointer_cast<TVViewController>(
            std::static_pointer_cast<const TVViewController>(shared_from_this()));
    if (auto parent = parentViewController()) return parent->targetViewControllerForActionSender(action, sender);
    if (auto presenter = presentingViewController()) return presenter->targetViewControllerForActionSender(action, sender);
    return nullptr;
}

void TVViewController::setTitle(std::string t) {
    title_ = std::move(t);
    // An item not made yet needs no update, as navigationItem() starts it with the current title.
    if (navigationItem_) navigationItem_->setTitle(title_);
}

void TVNavigationItem::setLeftBarButtonItem(std::shared_ptr<TVBarButtonItem> item) {
    left_.clear();
    // A null item just empties the side, so no null entry is stored.
    if (item) left_.push_back(std::move(item));
}

void TVNavigationItem::setRightBarButtonItem(std::shared_ptr<TVBarButtonItem> item) {
    right_.clear();
    if (item) right_.push_back(std::move(item));
}

void TVNavigationItem::setSearchController(TVSearchControllerPtr controller) {
    if (controller == searchController_) return;
    searchController_ = std::move(controller);
    // Any item with a bar reports the change; the bar then looks at its own top item, so a change
    // further down the stack leaves the same search field in place.
    if (auto bar = navigationBar_.lock()) bar->searchControllerDidChange_();
}

// ---- What the bars draw -----------------------------------------------------

TVColor TVBarBackgroundColor() { return TVColor::colorWithRedGreenBlueAlpha(249.0 / 255, 249.0 / 255, 249.0 / 255, 0.94); }
TVColor TVBarHairlineColor() { return TVColor::colorWithWhiteAlpha(0, 0.3); }

// Gives the rectangle to fill behind a bar, in the bar's own coordinates. It grows past the bar
// only where the bar touches the safe area's edge, so a bar placed elsewhere in the window keeps
// its bounds, as does one without a window.
TVRect TVBarBackgroundRect(const TVView& bar, bool upward) {
    TVRect r = bar.bounds();
    auto w = bar.window();
    if (!w) return r;
    const TVEdgeInsets safe = w->windowSafeAreaInsets();
    const TVRect inWindow = bar.convertRectToView(bar.bounds(), nullptr);
    // With a top inset of 44, a bar starting at 44 in the window gets a rectangle from -44 that is
    // 44 taller; a bar starting at 60 is left as it is. The half point allows for rounding.
    if (upward && inWindow.minY() > 0 && std::abs(inWindow.minY() - safe.top) < 0.5) {
        r.origin.y -= inWindow.minY();
        r.size.height += inWindow.minY();
    }
    const double below = w->bounds().maxY() - inWindow.maxY();
    // In a window 800 high with a bottom inset of 34, a toolbar ending at 766 has 34 below it and
    // is filled 34 points further down.
    if (!upward && below > 0 && std::abs(below - safe.bottom) < 0.5) r.size.height += below;
    return r;
}

namespace {

constexpr double kBarItemFontSize = 17;
// Left free on both sides of an item's text or icon, so it counts twice in the item's width.
constexpr double kBarItemPadding = 8;

// The text of a system item that shows a word, else empty.
std::string systemItemTitle(TVBarButtonSystemItem item) {
    switch (item) {
    case TVBarButtonSystemItem::Done: return "Done";
    case TVBarButtonSystemItem::Cancel: return "Cancel";
    case TVBarButtonSystemItem::Edit: return "Edit";
    case TVBarButtonSystemItem::Save: return "Save";
    default: return {};
    }
}

// The icon of a system item that shows one, else null.
TVImagePtr systemItemImage(TVBarButtonSystemItem item) {
    switch (item) {
    case TVBarButtonSystemItem::Add: return TVImage::imageNamed("TVBarButtonSystemItemAdd", {22, 22});
    case TVBarButtonSystemItem::Compose: return TVImage::imageNamed("TVBarButtonSystemItemCompose", {22, 22});
    case TVBarButtonSystemItem::Reply: return TVImage::imageNamed("TVBarButtonSystemItemReply", {22, 22});
    case TVBarButtonSystemItem::Action: return TVImage::imageNamed("TVBarButtonSystemItemAction", {22, 22});
    case TVBarButtonSystemItem::Organize: return TVImage::imageNamed("TVBarButtonSystemItemOrganize", {22, 22});
    case TVBarButtonSystemItem::Trash: return TVImage::imageNamed("TVBarButtonSystemItemTrash", {22, 22});
    case TVBarButtonSystemItem::Refresh: return TVImage::imageNamed("TVBarButtonSystemItemRefresh", {22, 22});
    default: return nullptr;
    }
}

TVFont barItemFont(const TVBarButtonItem& item) {
    // An item without a system item compares unequal to Done here, so only its style decides.
    const bool done = item.style() == TVBarButtonItemStyle::Done || item.systemItem() == TVBarButtonSystemItem::Done;
    return TVFont::systemFontOfSizeWeight(kBarItemFontSize, done ? TVFontWeight::Semibold : TVFontWeight::Regular);
}

// The item's own title wins. A system word is used only when the item has neither a title nor an
// image of its own.
std::string barItemTitle(const TVBarButtonItem& item) {
    if (!item.title().empty()) return item.title();
    if (item.image() || !item.systemItem()) return {};
    return systemItemTitle(*item.systemItem());
}

TVImagePtr barItemImage(const TVBarButtonItem& item) {
    // An item with a title of its own never falls back to the system icon: a system Add item
    // titled New shows the word.
    if (item.image() || !item.title().empty()) return item.image();
    return item.systemItem() ? systemItemImage(*item.systemItem()) : nullptr;
}

} // namespace

// The first of these that applies decides: custom view, set width, icon, text. An icon 22 wide
// gives 38 with its padding. An item with nothing to show takes no room.
double TVBarButtonItemWidth(const TVBarButtonItem& item) {
    if (item.customView()) return item.customView()->frame().width();
    if (item.width() > 0) return item.width();
    if (auto image = barItemImage(item)) return image->size().width + 2 * kBarItemPadding;
    const std::string title = barItemTitle(item);
    return title.empty() ? 0 : barItemFont(item).widthOfText(title) + 2 * kBarItemPadding;
}

double TVDrawBarButtonItem(TVGraphics& graphics, const TVBarButtonItem& item, const TVRect& slot, const TVColor& tint,
                           bool alignLeading) {
    // A custom view is a subview and draws itself; only its width is reported, so the caller can
    // move on to the next item.
    if (item.customView()) return item.customView()->frame().width();
    TVColor color = item.tintColor().value_or(tint);
    // Comes after the tint so that a disabled item is grey even with a tint colour of its own.
    if (!item.isEnabled()) color = TVColor::colorWithRedGreenBlueAlpha(60.0 / 255, 60.0 / 255, 67.0 / 255, 0.3);
    const double width = TVBarButtonItemWidth(item);
    // Leading alignment ignores the slot's width, which lets the navigation bar pass 0. Otherwise
    // the item is centred: a 38 wide item in a 44 wide slot at 100 starts at 103, and its 22 wide
    // icon at 111.
    const double x = alignLeading ? slot.minX() : slot.minX() + (slot.width() - width) / 2;
    if (auto image = barItemImage(item)) {
        const TVSize s = image->size();
        graphics.image(*image, {x + kBarItemPadding, slot.midY() - s.height / 2, s.width, s.height}, color);
        return width;
    }
    const std::string title = barItemTitle(item);
    if (title.empty()) return width;
    const TVFont font = barItemFont(item);
    // The y given is the text's baseline: the top of a line centred in the slot, plus the
    // ascender.
    graphics.text(title, {x + kBarItemPadding, slot.midY() - font.lineHeight() / 2 + font.ascender()}, font, color);
    return width;
}

// ---- Toolbar ----------------------------------------------------------------

std::string TVToolbar::dumpText() const {
    // Joins what the items carry themselves, as in "Edit | image=flag". A system item with no
    // title or image of its own adds nothing.
    std::string out;
    for (const auto& item : items_) {
        // A custom view shows itself.
        if (!item || item->customView()) continue;
        std::string t = item->title();
        if (t.empty() && item->image()) t = "image=" + item->image()->name();
        if (t.empty()) continue;
        if (!out.empty()) out += " | ";
        out += t;
    }
    return out;
}

void TVToolbar::setItemsAnimated(std::vector<TVBarButtonItemPtr> items, bool animated) {
    (void)animated;
    for (const auto& item : items_) {
        auto view = item ? item->customView() : nullptr;
        // Only views still in this toolbar are taken out; one that has since moved to another
        // superview is left there.
        if (view && view->superview().get() == this) view->removeFromSuperview();
    }
    items_ = std::move(items);
    for (const auto& item : items_) {
        // A view in both the old and the new items was taken out above and goes in again here.
        if (auto view = item ? item->customView() : nullptr) addSubview(view);
    }
    setNeedsLayout();
}

// Lays the items out in two passes: the first adds up the fixed widths and counts the items
// without one, the second places all of them left to right, the uncounted room shared equally.
// Null items get no slot.
std::vector<TVToolbar::Slot> TVToolbar::itemSlots() const {
    constexpr double kMargin = 8, kItemWidth = 44;
    const TVRect b = bounds();
    double used = 0;
    int shares = 0;
    auto widthOf = [kItemWidth](const TVBarButtonItemPtr& item) -> std::optional<double> {
        // No value means that the item takes a share of the free room.
        if (item->systemItem() == TVBarButtonSystemItem::FlexibleSpace) return std::nullopt;
        if (item->systemItem() == TVBarButtonSystemItem::FixedSpace) return item->width();
        // The item's width, else the view's intrinsic one, never its frame:
        // a share taken once must not stick when the bar changes size.
        if (auto view = item->customView()) {
            if (item->width() > 0) return item->width();
            // A custom view that states no width, neither by its item nor by its intrinsic size,
            // stretches like a flexible space.
            if (view->intrinsicContentSize().width > 0) return view->intrinsicContentSize().width;
            return std::nullopt;
        }
        return kItemWidth;
    };
    for (const auto& item : items_) {
        if (!item) continue;
        if (auto w = widthOf(item)) {
            used += *w;
        } else {
            ++shares;
        }
    }
    // In a bar 320 wide, button, flexible space, button use 88, so the space gets 320 - 16 - 88 =
    // 216 and the slots start at 8, 52 and 268. When the fixed items overflow, shares are 0 and
    // the last items run past the margin.
    const double share = shares ? std::max(0.0, b.size.width - 2 * kMargin - used) / shares : 0;
    std::vector<Slot> slots;
    double x = b.origin.x + kMargin;
    for (const auto& item : items_) {
        if (!item) continue;
        const double w = widthOf(item).value_or(share);
        slots.push_back({item, x, w});
        x += w;
    }
    return slots;
}

void TVToolbar::layoutSubviews() {
    TVView::layoutSubviews();
    const TVRect b = bounds();
    for (const auto& slot : itemSlots()) {
        if (auto view = slot.item->customView()) {
            // A view keeps its height up to the bar's and is centred; one with no height yet gets
            // the whole bar.
            double h = view->frame().size.height > 0 ? std::min(view->frame().size.height, b.size.height) : b.size.height;
            view->setFrame({slot.x, b.origin.y + (b.size.height - h) / 2, slot.width, h});
        }
    }
}

void TVToolbar::drawContent(TVGraphics& graphics) const {
    const TVRect b = bounds();
    // The bar's material reaches down over the home indicator's area.
    const TVRect background = TVBarBackgroundRect(*this, false);
    graphics.fillRect(background, TVBarBackgroundColor());
    // The line is half a point thick, so its centre a quarter point down keeps it inside the bar's
    // top edge.
    graphics.line({b.minX(), b.minY() + 0.25}, {b.maxX(), b.minY() + 0.25}, TVBarHairlineColor(), 0.5);
    const TVColor tint = tintColor();
    for (const auto& slot : itemSlots()) {
        if (slot.item->customView()) continue;
        TVDrawBarButtonItem(graphics, *slot.item, {slot.x, b.minY(), slot.width, b.height()}, tint);
    }
}

// ---- Navigation bar ---------------------------------------------------------

void TVNavigationBar::setItemsAnimated(std::vector<TVNavigationItemPtr> items, bool animated) {
    (void)animated;
    items_ = std::move(items);
    // A bar not held by a shared_ptr gives null here instead of throwing; its items then do not
    // learn which bar shows them.
    if (auto self = std::static_pointer_cast<TVNavigationBar>(weak_from_this().lock()))
        for (const auto& item : items_)
            if (item) item->setNavigationBar_(self);
    placeSearchBar_();
    placeTitleView_();
}

// The only palette is the search field at the bottom edge, and as that field sits inside the bar,
// the bar itself is the answer. Without a search controller on the top item, or for another edge,
// the answer is null.
TVViewPtr TVNavigationController::existingPaletteForEdge(int64_t edge) {
    constexpr int64_t kBottomEdge = 2;
    if (edge != kBottomEdge) return nullptr;
    auto bar = navigationBar();
    if (!bar || !bar->topItem() || !bar->topItem()->searchController()) return nullptr;
    return bar;
}

TVSearchBarPtr TVNavigationBar::topSearchBar_() const {
    auto top = topItem();
    return top && top->searchController() ? top->searchController()->searchBar() : nullptr;
}

void TVNavigationBar::placeSearchBar_() {
    auto wanted = topSearchBar_();
    // The field of an item no longer on top goes, but only if it is still in this bar; another bar
    // may have taken it meanwhile.
    if (auto shown = shownSearchBar_.lock(); shown && shown != wanted && shown->superview().get() == this)
        shown->removeFromSuperview();
    shownSearchBar_ = wanted;
    if (!wanted) return;
    if (wanted->superview().get() != this) addSubview(wanted);
    const TVRect b = bounds();
    // The field lines up with the large title.
    wanted->setLayoutMargins({0, kBarContentMargin, 0, kBarContentMargin});
    // barHeight() adds the same sizeThatFits height, so the bar grows by just what the field
    // takes.
    wanted->setFrame({b.minX(), b.minY() + titleHeight_(), b.width(), wanted->sizeThatFits({b.width(), 0}).height});
}

void TVNavigationBar::searchControllerDidChange_() {
    placeSearchBar_();
    // The bar's height changes with it, and the content under the bar.
    setNeedsLayout();
    // The superview's layout reaches layoutContent_, which reads barHeight() again and moves the
    // content. Layout of the bar alone would leave its frame as it was.
    if (auto sv = superview()) sv->setNeedsLayout();
}

void TVNavigationBar::layoutSubviews() {
    TVView::layoutSubviews();
    // Repeated on each layout because both frames follow the bar's current width and title height.
    placeSearchBar_();
    placeTitleView_();
}

void TVNavigationItem::setTitleView(std::shared_ptr<TVView> v) {
    if (v == titleView_) return;
    titleView_ = std::move(v);
    // Only the top item's title view is on show. A view set on an item further down is picked up
    // when the bar gets its items again.
    if (auto bar = navigationBar_.lock(); bar && bar->topItem().get() == this) bar->titleViewDidChange_();
}

void TVNavigationItem::setPrompt(std::string p) {
    if (p == prompt_) return;
    prompt_ = std::move(p);
    // A prompt changes the bar's height by 30 points, so it needs the same relayout of bar and
    // content as a new title view.
    if (auto bar = navigationBar_.lock(); bar && bar->topItem().get() == this) bar->titleViewDidChange_();
}

void TVNavigationBar::titleViewDidChange_() {
    placeTitleView_();
    setNeedsLayout();
    if (auto sv = superview()) sv->setNeedsLayout();
}

// Finds the stretch of the bar between the leading and the trailing items. A bar 375 wide with one
// 38 wide left item and nothing else gives 46 and 367.
std::pair<double, double> TVNavigationBar::itemExtents_() const {
    const TVRect b = bounds();
    double leading = b.minX() + 8;
    double trailing = b.maxX() - 8;
    auto top = topItem();
    if (!top) return {leading, trailing};
    // Replaces the 8 point margin instead of adding to it, since the back button's width already
    // includes that margin.
    if (const TVRect back = backButtonRect(); !back.isEmpty()) leading = back.maxX();
    for (const auto& item : top->leftBarButtonItems())
        if (item) leading += TVBarButtonItemWidth(*item);
    for (const auto& item : top->rightBarButtonItems())
        if (item) trailing -= TVBarButtonItemWidth(*item);
    return {leading, trailing};
}

void TVNavigationBar::placeTitleView_() {
    auto top = topItem();
    auto wanted = top ? top->titleView() : nullptr;
    // As with the search field, a view that has moved to another superview is not pulled out of
    // it.
    if (auto shown = shownTitleView_.lock(); shown && shown != wanted && shown->superview().get() == this)
        shown->removeFromSuperview();
    shownTitleView_ = wanted;
    if (!wanted) return;
    if (wanted->superview().get() != this) addSubview(wanted);
    const TVRect b = bounds();
    wanted->setFrame({b.minX(), b.minY(), b.width(), titleHeight_()});
    if (auto custom = std::dynamic_pointer_cast<TVNavigationBarTitleView>(wanted)) {
        const auto [leading, trailing] = itemExtents_();
        std::vector<TVRect> covered;
        // Reported only when items reach past the bare margin. With a leading extent of 46, the
        // view learns that its first 46 points are covered, one row high.
        if (leading > b.minX() + 8) covered.push_back({b.minX(), b.minY(), leading - b.minX(), kBarRowHeight});
        if (trailing < b.maxX() - 8) covered.push_back({trailing, b.minY(), b.maxX() - trailing, kBarRowHeight});
        // Setting the rectangles calls contentDidChange, and an override may ask for layout.
        // Passing on only real changes keeps layout from repeating itself.
        if (covered != custom->contentOverlayRects()) custom->setContentOverlayRects_(std::move(covered));
    }
}

bool TVNavigationBar::isBackButtonShown() const {
    auto top = topItem();
    return backItem() && top && !top->hidesBackButton();
}

// The text comes from the item below the top one: its back bar button item first, then its back
// button title, then its own title, and the word Back when all are empty.
std::string TVNavigationBar::backButtonTitle() const {
    auto back = backItem();
    if (!back) return {};
    if (back->backBarButtonItem() && !back->backBarButtonItem()->title().empty())
        return back->backBarButtonItem()->title();
    if (!back->backButtonTitle().empty()) return back->backButtonTitle();
    if (!back->title().empty()) return back->title();
    return "Back";
}

// A top item titled Message with the prompt Draft over one titled Inbox gives "< Inbox | (Draft)
// Message".
std::string TVNavigationBar::dumpText() const {
    auto top = topItem();
    std::string title = top ? top->title() : std::string();
    if (top && !top->prompt().empty()) title = "(" + top->prompt() + ") " + title;
    if (!isBackButtonShown()) return title;
    return "< " + backButtonTitle() + " | " + title;
}

// Draws background, prompt, back button, items and title in that order. The running edges leading
// and trailing tell the centred title how much room is left, so the items must be drawn before it.
void TVNavigationBar::drawContent(TVGraphics& graphics) const {
    const TVRect b = bounds();
    graphics.fillRect(TVBarBackgroundRect(*this, true), TVBarBackgroundColor());
    graphics.line({b.minX(), b.maxY() - 0.25}, {b.maxX(), b.maxY() - 0.25}, TVBarHairlineColor(), 0.5);
    auto top = topItem();
    if (!top) return;
    const TVColor tint = tintColor();
    const double promptHeight = top->prompt().empty() ? 0 : kPromptHeight;
    if (promptHeight > 0) {
        const TVFont font = TVFont::systemFontOfSize(13);
        TVStringDrawingContext context;
        const auto lines = context.linesForDrawingInRect(TVAttributedString(top->prompt(), {font}),
                                                         {0, 0, b.width() - 2 * kBarContentMargin, 0},
                                                         TVStringDrawingTruncatesLastVisibleLine);
        graphics.textLines(lines,
                           {b.minX() + kBarContentMargin, b.minY() + (promptHeight - font.lineHeight()) / 2,
                            b.width() - 2 * kBarContentMargin, font.lineHeight()},
                           font, TVColor::blackColor(), 1, font.lineHeight());
    }
    const TVRect row{b.minX(), b.minY() + promptHeight, b.width(), kBarRowHeight};
    // Leading side: the back button, unless left items stand in for it.
    double leading = row.minX() + 8;
    // The steps from here, 8, 13, 6, the text and 8, are the ones backButtonRect() adds up; a
    // change in one place needs the other, or touches miss the button.
    if (!backButtonRect().isEmpty()) {
        const TVFont font = TVFont::systemFontOfSize(17);
        auto chevron = TVImage::imageNamed("TVNavigationBarBackIndicatorDefault", {13, 21})
                           ->imageWithSymbolWeight(TVFontWeight::Semibold);
        graphics.image(*chevron, {leading, row.midY() - 10.5, 13, 21}, tint);
        leading += 13 + 6;
        const std::string title = backButtonTitle();
        graphics.text(title, {leading, row.midY() - font.lineHeight() / 2 + font.ascender()}, font, tint);
        leading += font.widthOfText(title) + 8;
    }
    // The slot starts 8 points early so that the item's padding puts its icon right at leading.
    // The first item's icon is at 8 in a slot from 0, and a 38 wide item moves leading to 46.
    for (const auto& item : top->leftBarButtonItems())
        if (item) leading += TVDrawBarButtonItem(graphics, *item, {leading - 8, row.minY(), 0, row.height()}, tint, true);
    // Trailing side: the first right item is the outermost.
    double trailing = row.maxX() - 8;
    for (const auto& item : top->rightBarButtonItems()) {
        if (!item) continue;
        const double w = TVBarButtonItemWidth(*item);
        // The mirror of the leading side: in a bar 375 wide, a 38 wide item gets a slot at 337,
        // and its 22 wide icon runs from 345 to 367, the margin.
        TVDrawBarButtonItem(graphics, *item, {trailing - w + 8, row.minY(), 0, row.height()}, tint, true);
        trailing -= w;
    }
    const std::string& title = top->title();
    // A title view takes the drawn title's place, whichever kind of view it is.
    if (title.empty() || top->titleView()) return;
    if (showsLargeTitle_()) {
        const TVFont large = TVFont::systemFontOfSizeWeight(34, TVFontWeight::Bold);
        const double width = b.width() - 2 * kBarContentMargin;
        TVStringDrawingContext context;
        const auto lines = context.linesForDrawingInRect(TVAttributedString(title, {large}), {0, 0, width, 0},
                                                         TVStringDrawingTruncatesLastVisibleLine);
        // Its baseline 11 points above the title area's bottom, over any search field.
        const double bottom = b.minY() + titleHeight_();
        // The text rectangle starts at the top of the line, hence the ascender taken off the
        // baseline.
        graphics.textLines(lines, {b.minX() + kBarContentMargin, bottom - 11 - large.ascender(), width, large.lineHeight()},
                           large, TVColor::blackColor(), 0, large.lineHeight());
        return;
    }
    // Centred on the bar, as far as the items on either side leave room.
    const TVFont font = TVFont::systemFontOfSizeWeight(17, TVFontWeight::Semibold);
    // The narrower side sets both halves, which keeps the title centred. With edges at 46 and 367
    // in a bar 375 wide, the sides are 141.5 and 179.5, so half is 137.5 and the title gets 275.
    // Crowded bars stop at 0.
    const double half = std::max(0.0, std::min(row.midX() - leading, trailing - row.midX()) - 4);
    TVStringDrawingContext context;
    const auto lines = context.linesForDrawingInRect(TVAttributedString(title, {font}), {0, 0, 2 * half, 0},
                                                     TVStringDrawingTruncatesLastVisibleLine);
    graphics.textLines(lines, {row.midX() - half, row.midY() - font.lineHeight() / 2, 2 * half, font.lineHeight()}, font,
                       TVColor::blackColor(), 1, font.lineHeight());
}

// Empty when no back button is drawn; drawing, touches and itemExtents_ all go by this rectangle.
TVRect TVNavigationBar::backButtonRect() const {
    auto top = topItem();
    if (!top || !isBackButtonShown()) return {};
    // Left items replace the button unless they supplement it. isBackButtonShown() may still be
    // true then, so pressBackButton() can pop all the same.
    if (!top->leftBarButtonItems().empty() && !top->leftItemsSupplementBackButton()) return {};
    const TVRect b = bounds();
    const double promptHeight = top->prompt().empty() ? 0 : kPromptHeight;
    const double width = 8 + 13 + 6 + TVFont::systemFontOfSize(17).widthOfText(backButtonTitle()) + 8;
    return {b.minX(), b.minY() + promptHeight, width, kBarRowHeight};
}

void TVNavigationBar::touchesEnded(const std::vector<TVTouchPtr>& touches, const TVEvent& event) {
    // Only the first touch counts, by where it ends. A tap on the button is not passed on to the
    // base class.
    if (!touches.empty() && backButtonRect().containsPoint(touches.front()->locationInView(this))) {
        pressBackButton();
        return;
    }
    TVView::touchesEnded(touches, event);
}

// True only if a controller really came off a stack: no button, no navigation controller left, or
// nothing to pop all give false.
bool TVNavigationBar::pressBackButton() {
    if (!isBackButtonShown()) return false;
    auto nav = navigationController_.lock();
    if (!nav) return false;
    return nav->popViewControllerOrLeaveNestingAnimated_(true) != nullptr;
}

void TVNavigationBar::setPrefersLargeTitles(bool p) {
    prefersLargeTitles_ = p;
    // The title area may change between 44 and 96 points, and the superview sets the bar's frame.
    if (auto sv = superview()) sv->setNeedsLayout();
}

bool TVNavigationBar::showsLargeTitle_() const {
    auto top = topItem();
    // Without a top item the bar's own preference decides alone; with one, Never turns the large
    // title off for that item.
    return prefersLargeTitles_ && (!top || top->largeTitleDisplayMode() != TVNavigationItemLargeTitleDisplayMode::Never);
}

double TVNavigationBar::titleHeight_() const {
    // A title view that asks for a height has the title rows to itself.
    auto top = topItem();
    if (auto custom = top ? std::dynamic_pointer_cast<TVNavigationBarTitleView>(top->titleView()) : nullptr)
        return std::max(kBarRowHeight, custom->height());
    return showsLargeTitle_() ? kLargeTitleBarHeight : kBarRowHeight;
}

// The parts add up: a prompt over a large title without a search field makes 30 + 96 = 126.
double TVNavigationBar::barHeight() const {
    const auto search = topSearchBar_();
    auto top = topItem();
    const double prompt = top && !top->prompt().empty() ? kPromptHeight : 0;
    return prompt + titleHeight_() + (search ? search->sizeThatFits({bounds().width(), 0}).height : 0);
}

// ---- Navigation controller --------------------------------------------------

struct TVNavigationController::Transition {
    // Either may be null: oldTop when the stack was empty, newTop when it becomes so.
    TVViewControllerPtr oldTop, newTop;
    // The difference between the two stacks. These controllers get the parent callbacks; the ones
    // in both stacks get none.
    std::vector<TVViewControllerPtr> added, removed;
    // Set only when showing is set too, so a stack changed off screen never animates.
    bool animated = false;
    // The stack is on screen and its top changes. Only then do appearance calls and the delegate's
    // show calls go out.
    bool showing = false;
    // A custom animation's: it ends when the animator says so.
    std::vector<TVViewControllerPtr> oldStack;
    std::shared_ptr<TVViewControllerAnimatedTransitioning> animator;
    // Also the mark by which a late completion is recognised as belonging to this transition or
    // not.
    std::shared_ptr<TransitionContext> context;
    // The standard slide's, while it runs.
    TVViewAnimationGroupPtr slide;
};

// What a custom animator sees of the transition. It holds the navigation controller weakly,
// because the controller owns the transition and the transition owns this context; a strong
// pointer would keep all three alive.
class TVNavigationController::TransitionContext : public TVInteractiveTransitionContext_ {
public:
    TransitionContext(std::weak_ptr<TVNavigationController> nav, TVViewControllerPtr from, TVViewControllerPtr to,
                      bool interactive)
        : TVInteractiveTransitionContext_(interactive), nav_(std::move(nav)), from_(std::move(from)), to_(std::move(to)) {}
    TVViewPtr containerView() const override {
        auto nav = nav_.lock();
        return nav ? nav->viewIfLoaded() : nullptr;
    }
    TVViewControllerPtr viewControllerForKey(TVTransitionContextViewControllerKey key) const override {
        return key == TVTransitionContextViewControllerKey::From ? from_ : to_;
    }
    TVRect initialFrameForViewController(const TVViewController* vc) const override {
        auto nav = nav_.lock();
        // Only the outgoing controller has a starting frame and only the incoming one a final
        // frame; asking for the other gives a zero rectangle.
        return nav && vc && vc == from_.get() ? nav->contentFrameForViewController_(*vc) : TVRectZero;
    }
    TVRect finalFrameForViewController(const TVViewController* vc) const override {
        auto nav = nav_.lock();
        return nav && vc && vc == to_.get() ? nav->contentFrameForViewController_(*vc) : TVRectZero;
    }
    void completeTransition(bool didComplete) override {
        // Kept for the length of the call, as completing runs callbacks that could drop the last
        // other reference.
        auto nav = nav_.lock();
        // A transition completed early (a push on top of it) hears nothing more.
        if (!nav || !nav->transition_ || nav->transition_->context.get() != this) return;
        nav->completeCustomTransition_(didComplete);
    }

private:
    std::weak_ptr<TVNavigationController> nav_;
    TVViewControllerPtr from_, to_;
};

TVNavigationController::TVNavigationController() = default;
TVNavigationController::~TVNavigationController() = default;

std::shared_ptr<TVNavigationController> TVNavigationController::asNavigationController() {
    // Needs a shared_ptr that already owns the controller, so it cannot be called from the
    // constructor.
    return std::static_pointer_cast<TVNavigationController>(shared_from_this());
}

std::shared_ptr<TVNavigationController> TVNavigationController::initWithRootViewController(const TVViewControllerPtr& root) {
    // A null root leaves the stack empty.
    if (root) setViewControllersAnimated({root}, false);
    return asNavigationController();
}

std::shared_ptr<TVNavigationController> TVNavigationController::initWithNavigationBarClassToolbarClass(
    NavigationBarFactory bar, ToolbarFactory toolbar) {
    // The factories must be set before a bar is first asked for, since each bar is made once and
    // then kept.
    barFactory_ = std::move(bar);
    toolbarFactory_ = std::move(toolbar);
    return asNavigationController();
}

std::shared_ptr<TVNavigationController> TVNavigationController::create(const TVViewControllerPtr& root) {
    auto nav = std::make_shared<TVNavigationController>();
    return nav->initWithRootViewController(root);
}

TVNavigationBarPtr TVNavigationController::navigationBar() {
    if (!bar_) {
        bar_ = barFactory_ ? barFactory_() : nullptr;
        // A factory that returns null falls back to the standard bar.
        if (!bar_) bar_ = std::make_shared<TVNavigationBar>();
        bar_->setNavigationController_(asNavigationController());
        // Must follow the assignment of bar_, as updateBarItems_ returns without one. It fills the
        // new bar with the stack built up before the bar existed.
        updateBarItems_();
    }
    return bar_;
}

std::shared_ptr<TVToolbar> TVNavigationController::toolbar() {
    if (!toolbar_) {
        toolbar_ = toolbarFactory_ ? toolbarFactory_() : nullptr;
        if (!toolbar_) toolbar_ = std::make_shared<TVToolbar>();
        // The toolbar may have been hidden or shown before it was made; the flag carries that
        // over.
        toolbar_->setHidden(toolbarHidden_);
    }
    return toolbar_;
}

void TVNavigationController::setNavigationBarHiddenAnimated(bool hidden, bool animated) {
    (void)animated;
    // The flag is kept apart from the bar's own hidden state, because layoutContent_ also hides
    // the bar while a nested navigation controller is on top.
    navigationBarHidden_ = hidden;
    if (bar_) bar_->setHidden(hidden);
    if (isViewLoaded()) layoutContent_();
}

void TVNavigationController::setToolbarHiddenAnimated(bool hidden, bool animated) {
    (void)animated;
    toolbarHidden_ = hidden;
    if (toolbar_) toolbar_->setHidden(hidden);
    if (isViewLoaded()) layoutContent_();
}

namespace {
// The navigation controller's view lays out its bars and content whenever
// it is laid out.
class NavigationTransitionView : public TVView {
public:
    // Weak, as the controller owns this view.
    explicit NavigationTransitionView(std::weak_ptr<TVNavigationController> nav) : nav_(std::move(nav)) {}
    std::string className() const override { return "TVNavigationTransitionView"; }
    void layoutSubviews() override {
        TVView::layoutSubviews();
        if (auto nav = nav_.lock()) nav->layoutContent_();
    }

private:
    std::weak_ptr<TVNavigationController> nav_;
};
} // namespace

void TVNavigationController::loadView() {
    auto v = std::make_shared<NavigationTransitionView>(asNavigationController());
    v->setFrame(TVScreen::mainScreen().bounds());
    // Set before the bars go in, because layoutContent_ does nothing until the view counts as
    // loaded.
    setView(v);
    auto bar = navigationBar();
    bar->setHidden(navigationBarHidden_);
    v->addSubview(bar);
    auto tb = toolbar();
    tb->setHidden(toolbarHidden_);
    v->addSubview(tb);
    // At index 0 the content lies below both bars, which matters when it extends under them.
    if (auto top = topViewController()) v->insertSubviewAtIndex(top->view(), 0);
    layoutContent_();
}

// Places the bars and the top controller's view; runs after changes to the stack or the bars and
// on each layout of the view. Bar items come first, since the bar's height, and so the content's
// frame, depends on the top item.
void TVNavigationController::layoutContent_() {
    auto v = viewIfLoaded();
    if (!v) return;
    const TVRect b = v->bounds();
    // Pushed onto another: its items below ours may have changed.
    if (nestingNavigationController_()) updateBarItems_();
    const double top = underlapTop_();
    const double bottom = v->safeAreaInsets().bottom;
    // A nested top shows its own bars over the whole view.
    const bool nestedTop = showsNestedTop_();
    if (bar_) {
        bar_->setFrame({b.minX(), b.minY() + top, b.width(), bar_->barHeight()});
        bar_->setHidden(navigationBarHidden_ || nestedTop);
    }
    if (toolbar_) {
        // Over the home indicator's area, which the bar's material covers.
        toolbar_->setFrame({b.minX(), b.maxY() - bottom - kToolbarHeight, b.width(), kToolbarHeight});
        toolbar_->setHidden(toolbarHidden_ || nestedTop);
    }
    if (auto topVC = topViewController(); topVC && topVC->isViewLoaded()) {
        auto cv = topVC->viewIfLoaded();
        // A view that is in another container, such as one an animator set up, keeps the frame it
        // was given there.
        if (cv->superview().get() == v.get()) cv->setFrame(contentFrameForViewController_(*topVC));
    }
}

void TVNavigationController::setShouldFreezeUnderlapsStatusBar(bool freeze) {
    if (freeze == underlapFrozen_) return;
    // The inset is taken at the moment of freezing, and later safe area changes do not move the
    // bar. Without a loaded view it is 0.
    if (freeze) frozenUnderlapTop_ = viewIfLoaded() ? viewIfLoaded()->safeAreaInsets().top : 0;
    underlapFrozen_ = freeze;
    if (auto v = viewIfLoaded()) v->setNeedsLayout();
}

double TVNavigationController::underlapTop_() const {
    if (underlapFrozen_) return frozenUnderlapTop_;
    auto v = viewIfLoaded();
    return v ? v->safeAreaInsets().top : 0;
}

// The room between the bars for one controller. In a view 800 high with insets 44 and 34, a plain
// 44 point bar and a toolbar, content runs from 88 to 722. Bars that are hidden, or unused because
// a nested controller is on top, take nothing.
TVRect TVNavigationController::contentFrameForViewController_(const TVViewController& vc) const {
    auto v = viewIfLoaded();
    if (!v) return TVRectZero;
    const TVRect b = v->bounds();
    const bool nestedTop = showsNestedTop_();
    double contentTop = b.minY();
    double contentBottom = b.maxY();
    if (bar_ && !navigationBarHidden_ && !nestedTop) contentTop = b.minY() + underlapTop_() + bar_->barHeight();
    if (toolbar_ && !toolbarHidden_ && !nestedTop) contentBottom = b.maxY() - v->safeAreaInsets().bottom - kToolbarHeight;
    // A view that asks to runs under the bars (and clears them itself).
    if (vc.edgesForExtendedLayout() & TVRectEdgeTop) contentTop = b.minY();
    if (vc.edgesForExtendedLayout() & TVRectEdgeBottom) contentBottom = b.maxY();
    // Bars that leave no room give a height of 0, not a negative one.
    return {b.minX(), contentTop, b.width(), std::max(0.0, contentBottom - contentTop)};
}

std::shared_ptr<TVNavigationController> TVNavigationController::nestingNavigationController_() const {
    // Only a direct parent counts; with another container in between this controller is not
    // nested.
    return std::dynamic_pointer_cast<TVNavigationController>(parentViewController());
}

bool TVNavigationController::showsNestedTop_() const {
    return std::dynamic_pointer_cast<TVNavigationController>(topViewController()) != nullptr;
}

TVViewControllerPtr TVNavigationController::popViewControllerOrLeaveNestingAnimated_(bool animated) {
    // At the root of a nested stack, going back leaves the nesting. With A and this controller on
    // the outer stack and only B here, the outer one pops this controller and shows A.
    if (stack_.size() < 2)
        if (auto outer = nestingNavigationController_()) return outer->popViewControllerAnimated(animated);
    return popViewControllerAnimated(animated);
}

// Rebuilds the bar's items from the stack. For an outer stack of A and this controller, holding B
// and C, the bar gets A, B, C, so the back button can name a controller of the outer stack.
void TVNavigationController::updateBarItems_() {
    // Without a bar there is nothing to do yet; navigationBar() calls this again once it has made
    // one.
    if (!bar_) return;
    std::vector<TVNavigationItemPtr> items;
    items.reserve(stack_.size());
    auto add = [&items](const TVViewControllerPtr& vc) {
        auto item = vc->navigationItem();
        // A controller titled after its item was made still shows its title.
        if (item->title().empty() && !vc->title().empty()) item->setTitle(vc->title());
        items.push_back(item);
    };
    // Nested: the outer stack's items below this controller come first.
    if (auto outer = nestingNavigationController_()) {
        for (const auto& vc : outer->viewControllers()) {
            if (vc.get() == this) break;
            add(vc);
        }
    }
    for (const auto& vc : stack_) add(vc);
    bar_->setItemsAnimated(std::move(items), false);
}

// Starts from what this controller presents, else from its top, and follows presentations to the
// last one. Null for an empty stack with nothing presented.
TVViewControllerPtr TVNavigationController::visibleViewController() const {
    TVViewControllerPtr vc = presentedViewController();
    if (!vc) vc = topViewController();
    while (vc && vc->presentedViewController()) vc = vc->presentedViewController();
    return vc;
}

bool TVNavigationController::isShowing_() const {
    const auto s = appearanceState();
    return isViewLoaded() && (s == TVAppearanceState::Appearing || s == TVAppearanceState::Appeared);
}

void TVNavigationController::pushViewControllerAnimated(const TVViewControllerPtr& vc, bool animated) {
    if (!vc) {
        navLog().error("pushViewController: no view controller");
        return;
    }
    // Comes before the checks, because finishing takes popped controllers off their parent: one
    // whose pop is still running can then be pushed again. A refused push therefore still ends the
    // running transition.
    finishTransition_();
    if (std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) {
        navLog().error("Pushing the same view controller instance more than once is not supported (%{public}s)",
                       vc->className());
        return;
    }
    // Walks from this controller up through its parents. Taking one of them as a child would close
    // a loop in the containment tree.
    for (TVViewControllerPtr a = sharedController(); a; a = a->parentViewController())
        if (a == vc) {
            navLog().error("Pushing a navigation controller or one of its ancestors onto itself is not supported");
            return;
        }
    if (auto parent = vc->parentViewController(); parent && parent.get() != this) {
        navLog().error("Pushing a view controller that has another parent is not supported (%{public}s)",
                       vc->className());
        return;
    }
    // A copy, because transitionTo_ compares the new stack with stack_, which must still be the
    // old one.
    auto next = stack_;
    next.push_back(vc);
    transitionTo_(std::move(next), TVNavigationControllerOperation::Push, animated);
}

TVViewControllerPtr TVNavigationController::popViewControllerAnimated(bool animated) {
    finishTransition_();
    // The root cannot be popped, so a stack of one answers null and stays.
    if (stack_.size() < 2) return nullptr;
    // Holds the controller for the caller, since the stack lets go of it.
    auto popped = stack_.back();
    auto next = stack_;
    next.pop_back();
    transitionTo_(std::move(next), TVNavigationControllerOperation::Pop, animated);
    return popped;
}

std::vector<TVViewControllerPtr> TVNavigationController::popToViewControllerAnimated(const TVViewControllerPtr& vc,
                                                                                      bool animated) {
    finishTransition_();
    auto it = std::find(stack_.begin(), stack_.end(), vc);
    // Nothing happens when the controller is not on the stack or is already its top.
    if (it == stack_.end() || it + 1 == stack_.end()) return {};
    // From A, B, C, D, popping to B returns C, D, lowest first, and keeps A, B.
    std::vector<TVViewControllerPtr> popped(it + 1, stack_.end());
    std::vector<TVViewControllerPtr> next(stack_.begin(), it + 1);
    transitionTo_(std::move(next), TVNavigationControllerOperation::Pop, animated);
    return popped;
}

std::vector<TVViewControllerPtr> TVNavigationController::popToRootViewControllerAnimated(bool animated) {
    if (stack_.empty()) return {};
    return popToViewControllerAnimated(stack_.front(), animated);
}

void TVNavigationController::setViewControllersAnimated(std::vector<TVViewControllerPtr> vcs, bool animated) {
    finishTransition_();
    // Drop nulls and repeats: one instance can stand in the stack once.
    std::vector<TVViewControllerPtr> clean;
    // The first of several repeats keeps its place: A, B, A becomes A, B.
    for (auto& vc : vcs)
        if (vc && std::find(clean.begin(), clean.end(), vc) == clean.end()) clean.push_back(vc);
    // Stays None when the top does not change or the new stack is empty; the delegate is then not
    // asked for an animator and lastOperation_ keeps its value.
    auto op = TVNavigationControllerOperation::None;
    auto oldTop = topViewController();
    if (!clean.empty() && clean.back() != oldTop) {
        // From A, B, C, going to A, B is a pop, as B was already there; going to A, D is a push.
        const bool wasInStack = std::find(stack_.begin(), stack_.end(), clean.back()) != stack_.end();
        op = wasInStack ? TVNavigationControllerOperation::Pop : TVNavigationControllerOperation::Push;
    }
    transitionTo_(std::move(clean), op, animated);
}

// The one way the stack changes forward. It compares the stacks, tells parents, items, delegate
// and views about the change in a fixed order, and starts the animation or ends the transition at
// once. Callers must have finished the previous transition, as transition_ is overwritten here.
void TVNavigationController::transitionTo_(std::vector<TVViewControllerPtr> newStack,
                                           TVNavigationControllerOperation op, bool animated) {
    auto t = std::make_shared<Transition>();
    t->oldTop = topViewController();
    t->newTop = newStack.empty() ? nullptr : newStack.back();
    for (const auto& vc : newStack)
        if (std::find(stack_.begin(), stack_.end(), vc) == stack_.end()) t->added.push_back(vc);
    for (const auto& vc : stack_)
        if (std::find(newStack.begin(), newStack.end(), vc) == newStack.end()) t->removed.push_back(vc);
    t->showing = isShowing_() && t->oldTop != t->newTop;
    t->animated = animated && t->showing;
    // An animator needs a view to come from and one to go to, so it is asked for only when both
    // ends exist.
    if (t->animated && op != TVNavigationControllerOperation::None && t->oldTop && t->newTop)
        if (auto d = delegate())
            t->animator = d->navigationControllerAnimationControllerForOperationFromViewControllerToViewController(
                *this, op, t->oldTop, t->newTop);
    // Kept for a custom transition that gets cancelled, which puts this stack back.
    t->oldStack = stack_;

    auto self = asNavigationController();
    for (const auto& vc : t->added) addChildViewController(vc);
    // Only the announcement. The removed controllers stay children until the transition ends, so a
    // cancelled one can still keep them.
    for (const auto& vc : t->removed) vc->willMoveToParentViewController(nullptr);
    stack_ = std::move(newStack);
    if (op != TVNavigationControllerOperation::None) lastOperation_ = op;
    // After the stack is replaced and before layoutContent_, so that the bar is measured for the
    // new top.
    updateBarItems_();

    if (t->showing) {
        if (auto d = delegate()) d->navigationControllerWillShowViewControllerAnimated(*this, t->newTop, t->animated);
        // Begun here and ended in finishTransition_; every begin needs its end, also when the
        // transition is cut short.
        if (t->oldTop) t->oldTop->beginAppearanceTransition(false, t->animated);
        if (t->newTop) t->newTop->beginAppearanceTransition(true, t->animated);
    }
    // A custom animation puts the incoming view in the container itself.
    if (auto v = viewIfLoaded(); v && t->newTop && t->newTop != t->oldTop && !t->animator) {
        // Loads the view if needed. At index 0 it goes under the outgoing view, which stays until
        // the transition finishes, and under the bars.
        auto nv = t->newTop->view();
        v->insertSubviewAtIndex(nv, 0);
    }
    layoutContent_();
    // Set before anything starts, since an animator may complete right away and both ways of
    // ending look for the transition here.
    transition_ = t;
    beginUnderlapClip_();
    if (t->animator && viewIfLoaded()) {
        (void)t->newTop->view();
        std::shared_ptr<TVViewControllerInteractiveTransitioning> interaction;
        if (auto d = delegate())
            interaction = d->navigationControllerInteractionControllerForAnimationController(*this, t->animator);
        // Stored before the start for the same reason: completeTransition ignores a context that
        // is not the current one. With an interaction controller, that one is started in place of
        // the animator.
        t->context = std::make_shared<TransitionContext>(self, t->oldTop, t->newTop, interaction != nullptr);
        if (interaction) interaction->startInteractiveTransition(*t->context);
        else t->animator->animateTransition(*t->context);
    } else if (t->animated) {
        // The standard slide; the transition ends when the views get there
        // (unless a later push or pop finished it first).
        std::weak_ptr<TVNavigationController> weak = self;
        // Weak, because the transition holds the slide and the slide holds this callback.
        std::weak_ptr<Transition> weakTransition = t;
        auto incoming = t->newTop ? t->newTop->viewIfLoaded() : nullptr;
        auto outgoing = t->oldTop ? t->oldTop->viewIfLoaded() : nullptr;
        const bool push = op != TVNavigationControllerOperation::Pop;
        const TVRect frame = t->newTop ? contentFrameForViewController_(*t->newTop) : TVRectZero;
        t->slide = TVSlideNavigationViews_(incoming, outgoing, frame, push, [weak, weakTransition](bool) {
            auto nav = weak.lock();
            auto running = weakTransition.lock();
            // A later push may have replaced the transition; without the comparison this slide's
            // end would cut the new one short.
            if (nav && running && nav->transition_ == running) nav->finishTransition_();
        });
    } else {
        // Without animation the closing callbacks, the delegate's among them, have all run before
        // the push or pop returns.
        finishTransition_();
    }
}

// Ends a custom transition either way. Success takes the normal finish; a cancelled one undoes
// what transitionTo_ did to stack, parents, views and appearance. The delegate hears no did-show
// call for a cancelled one.
void TVNavigationController::completeCustomTransition_(bool didComplete) {
    auto t = transition_;
    if (!t || !t->context) return;
    auto animator = t->animator;
    auto v = viewIfLoaded();
    if (didComplete) {
        // An animator may have left the incoming view out of the container or in a wrapper of its
        // own; it belongs directly in the navigation view.
        if (auto nv = t->newTop->viewIfLoaded(); v && nv && nv->superview().get() != v.get())
            v->insertSubviewAtIndex(nv, 0);
        finishTransition_();
        layoutContent_();
    } else {
        // Sent back: the old stack stands again and its top shows.
        transition_.reset();
        endUnderlapClip_();
        stack_ = t->oldStack;
        for (const auto& vc : t->added) {
            vc->willMoveToParentViewController(nullptr);
            vc->removeFromParentViewController();
        }
        // They were told that they would leave but never left; this tells them that they stay.
        for (const auto& vc : t->removed) vc->didMoveToParentViewController(this);
        if (auto nv = t->newTop->viewIfLoaded(); v && nv && nv->superview().get() == v.get()) nv->removeFromSuperview();
        if (auto ov = t->oldTop->viewIfLoaded(); v && ov && ov->superview().get() != v.get()) v->insertSubviewAtIndex(ov, 0);
        if (t->showing) {
            // The appearance calls are turned round before they end, so the incoming controller
            // hears that it disappears and the old top that it appears again.
            t->newTop->beginAppearanceTransition(false, true);
            t->oldTop->beginAppearanceTransition(true, true);
            t->newTop->endAppearanceTransition();
            t->oldTop->endAppearanceTransition();
        }
        updateBarItems_();
        layoutContent_();
    }
    // Comes last, when stack and views are settled; the local copy is needed because the
    // transition may be gone by now.
    if (animator) animator->animationEnded(didComplete);
}

void TVNavigationController::beginUnderlapClip_() {
    auto v = viewIfLoaded();
    // A saved value means that clipping is already on. Saving again would store true and lose the
    // view's own setting.
    if (!clipUnderlapWhileTransitioning_ || !v || clipsBeforeTransition_) return;
    clipsBeforeTransition_ = v->clipsToBounds();
    v->setClipsToBounds(true);
}

void TVNavigationController::endUnderlapClip_() {
    if (!clipsBeforeTransition_) return;
    if (auto v = viewIfLoaded()) v->setClipsToBounds(*clipsBeforeTransition_);
    clipsBeforeTransition_.reset();
}

// Closes the running transition, whether it arrived or is cut short by the next change; does
// nothing without one. The order is views, parents off, appearance ends, parent callbacks,
// delegate.
void TVNavigationController::finishTransition_() {
    // Taken out of the member first, so a callback that pushes or pops from in here does not
    // finish the same transition twice.
    auto t = std::move(transition_);
    transition_.reset();
    if (!t) return;
    // Finished before its slide got there: the views stand where they end.
    if (auto slide = std::move(t->slide)) TVRemoveViewAnimations(slide);
    endUnderlapClip_();
    if (t->oldTop && t->oldTop != t->newTop) {
        if (auto ov = t->oldTop->viewIfLoaded(); ov && viewIfLoaded() && ov->superview().get() == viewIfLoaded().get())
            ov->removeFromSuperview();
    }
    // The controllers taken off the stack have no parent by the time they
    // hear that they disappeared; they hear of the move after.
    for (const auto& vc : t->removed) vc->_detachFromParentViewController();
    if (t->showing) {
        if (t->oldTop) t->oldTop->endAppearanceTransition();
        if (t->newTop) t->newTop->endAppearanceTransition();
    }
    for (const auto& vc : t->added) vc->didMoveToParentViewController(this);
    for (const auto& vc : t->removed) vc->removeFromParentViewController();
    if (t->showing)
        if (auto d = delegate()) d->navigationControllerDidShowViewControllerAnimated(*this, t->newTop, t->animated);
}

// The stack's top controller appears and disappears with the navigation
// controller.
void TVNavigationController::viewWillAppear(bool animated) {
    TVViewController::viewWillAppear(animated);
    auto top = topViewController();
    if (!top) return;
    if (auto d = delegate()) d->navigationControllerWillShowViewControllerAnimated(*this, top, animated);
    // The top may have no place in the view yet, for instance when it was taken out or put
    // elsewhere while off screen.
    if (auto v = viewIfLoaded(); v && top->view()->superview().get() != v.get()) v->insertSubviewAtIndex(top->view(), 0);
    layoutContent_();
    // The matching end comes in viewDidAppear; the top's appearance thus spans this controller's
    // own.
    top->beginAppearanceTransition(true, animated);
}

void TVNavigationController::viewDidAppear(bool animated) {
    TVViewController::viewDidAppear(animated);
    auto top = topViewController();
    if (!top) return;
    top->endAppearanceTransition();
    if (auto d = delegate()) d->navigationControllerDidShowViewControllerAnimated(*this, top, animated);
}

void TVNavigationController::viewWillDisappear(bool animated) {
    TVViewController::viewWillDisappear(animated);
    // Ends the appearance calls a running transition has begun before a new disappearance starts
    // for the top, which may be a controller that was only just coming in.
    finishTransition_();
    if (auto top = topViewController()) top->beginAppearanceTransition(false, animated);
}

void TVNavigationController::viewDidDisappear(bool animated) {
    TVViewController::viewDidDisappear(animated);
    // Pairs with the begin in viewWillDisappear.
    if (auto top = topViewController()) top->endAppearanceTransition();
}

} // namespace tessel::tv
