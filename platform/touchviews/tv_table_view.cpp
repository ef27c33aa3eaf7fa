/*
 * Scrolls by moving the bounds origin and shows rows by giving cells only to those that cross the
 * bounds. The table keeps its section counts, shown cells and selection in cells_, while
 * computeGeometry_() turns the counts into arrays of tops and heights that placing, hit testing,
 * scrolling and separators read. A layout pass loads the counts if needed, recomputes the geometry
 * and then places the cells, and that order matters because each step reads the result of the one
 * before. Batch updates run the same steps after mapping the old rows to the new ones. Selection
 * has a silent path for program calls and one that consults the delegate for the user's taps.
 */
#include "platform/touchviews/tv_table_view.h"

#include "platform/log/log.h"
#include "platform/touchviews/tv_graphics.h"
#include "platform/runloop/runloop.h"

#include <algorithm>
#include <cstdio>

namespace tessel::tv {

namespace {
const log::Logger& tableLog() {
    static const log::Logger logger("com.corvex.touchviews", "Table");
    return logger;
}
constexpr double kCellMargin = 15;
constexpr double kAccessoryWidth = 40;
constexpr double kGroupedSectionGap = 18;
// The multiple-selection control's room at the cell's leading edge, and its circle.
constexpr double kSelectionControlWidth = 38;
constexpr double kSelectionCircle = 22;

std::string pointerText(const void* p) {
    char buf[32];
    // An overlong text would be cut at the buffer's end, since snprintf takes its size and ends
    // the text itself.
    snprintf(buf, sizeof buf, "%p", p);
    return buf;
}
} // namespace

// ---- Scroll view ------------------------------------------------------------

void TVScrollView::setContentOffset(TVPoint offset) {
    TVRect b = bounds();
    // Setting the same offset again ends here, so neither the scroll hook nor the observers run
    // without a change. The offset is taken as given; callers that need it inside the content
    // limit it first.
    if (b.origin == offset) return;
    b.origin = offset;
    setBounds(b);
    scrollViewDidScroll_();
    // A copy: an observer may cancel itself or another.
    const auto observers = offsetObservers_;
    for (const auto& observer : observers) {
        // The live list is searched again before each call, so an observer cancelled by an earlier
        // one in this round is not called any more. The copy also keeps a function alive while it
        // removes its own entry.
        const bool live = std::any_of(offsetObservers_.begin(), offsetObservers_.end(),
                                      [&](const auto& o) { return o.first == observer.first; });
        if (live && observer.second) observer.second(offset);
    }
}

TVObservationRef TVScrollView::observeContentOffset(std::function<void(TVPoint)> observer) {
    const uint64_t token = nextInsetToken_++;
    offsetObservers_.emplace_back(token, std::move(observer));
    // The observation may outlive the view. Cancelling then finds nothing to lock and does
    // nothing.
    std::weak_ptr<TVResponder> weak = weak_from_this();
    return std::make_shared<TVObservation>([weak, token] {
        auto view = std::static_pointer_cast<TVScrollView>(weak.lock());
        if (!view) return;
        auto& list = view->offsetObservers_;
        list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& o) { return o.first == token; }), list.end());
    });
}

void TVScrollView::scrollRectToVisibleAnimated(const TVRect& rect, bool animated) {
    (void)animated;
    const TVRect b = bounds();
    TVPoint o = b.origin;
    // Moves only as far as needed: with bounds from 0 to 600, a rectangle from 700 to 744 gives an
    // offset of 144. One that sticks out above is aligned by its top even if it also sticks out
    // below.
    if (rect.minY() < b.minY()) o.y = rect.minY();
    else if (rect.maxY() > b.maxY()) o.y = rect.maxY() - b.height();
    if (rect.minX() < b.minX()) o.x = rect.minX();
    else if (rect.maxX() > b.maxX()) o.x = rect.maxX() - b.width();
    // The inner maximum covers content shorter than the view: 500 in a view of 600 would allow up
    // to -100, and the limit becomes 0 instead.
    o.y = std::max(0.0, std::min(o.y, std::max(0.0, contentSize_.height - b.height())));
    o.x = std::max(0.0, std::min(o.x, std::max(0.0, contentSize_.width - b.width())));
    setContentOffset(o);
}

// ---- Cell -------------------------------------------------------------------

namespace {
// A cell's content view: its background gives way to the selection.
class CellContentView : public TVView {
public:
    explicit CellContentView(const TVTableViewCell* cell) : cell_(cell) {}
    std::optional<TVColor> drawnBackgroundColor() const override {
        // With no colour of its own the content view lets the selection colour, which the cell
        // draws beneath it, show through.
        return cell_->showsSelection() ? std::nullopt : backgroundColor();
    }

private:
    const TVTableViewCell* cell_; // the cell owns this view
};
} // namespace

TVTableViewCell::TVTableViewCell(TVTableViewCellStyle style, std::string reuseIdentifier)
    : reuseIdentifier_(std::move(reuseIdentifier)), style_(style) {
    // Created here but not yet added as a subview; the label, image and text field accessors
    // attach it when they first need it.
    contentView_ = std::make_shared<CellContentView>(this);
}

bool TVTableViewCell::showsSelection() const {
    return (selected_ || highlighted_) && selectionStyle_ != TVTableViewCellSelectionStyle::None;
}

std::optional<TVColor> TVTableViewCell::drawnBackgroundColor() const {
    if (showsSelection()) {
        auto table = std::dynamic_pointer_cast<TVTableView>(superview());
        // The view for multiple selection counts only while the table is editing. Just the chosen
        // view's background colour is used, and if it has none the standard grey follows, without
        // trying the other view.
        const auto& chosen = table && table->isEditing() && multipleSelectionBackgroundView_ ? multipleSelectionBackgroundView_
                                                                                          : selectedBackgroundView_;
        if (chosen && chosen->backgroundColor()) return chosen->backgroundColor();
        return TVColor::colorWithRedGreenBlueAlpha(209.0 / 255, 209.0 / 255, 214.0 / 255, 1);
    }
    return backgroundColor().value_or(TVColor::whiteColor());
}

bool TVTableViewCell::showsSelectionControl() const {
    // The answer comes from the table directly above the cell, so a cell outside a table has no
    // selection control.
    auto table = std::dynamic_pointer_cast<TVTableView>(superview());
    return table && table->isEditing() && table->allowsMultipleSelectionDuringEditing();
}

TVRect TVTableViewCell::contentViewFrameInRect(const TVRect& rect) const {
    const bool accessory = accessoryView_ || accessoryType_ != TVTableViewCellAccessoryType::None;
    const double leading = showsSelectionControl() ? kSelectionControlWidth : 0;
    // In a rectangle 320 wide with both a selection control and an accessory, the content starts
    // at 38 and is 320 - 38 - 40 = 242 wide. A custom accessory view reserves the same 40 whatever
    // its own size.
    return {rect.minX() + leading, rect.minY(), std::max(0.0, rect.width() - leading - (accessory ? kAccessoryWidth : 0)),
            rect.height()};
}

void TVTableViewCell::drawContent(TVGraphics& graphics) const {
    const TVRect b = bounds();
    if (showsSelectionControl()) {
        // Centred in the control's room: (38 - 22) / 2 leaves 8 on each side, so the circle spans
        // 8 to 30 from the leading edge.
        const TVRect circle{b.minX() + (kSelectionControlWidth - kSelectionCircle) / 2, b.midY() - kSelectionCircle / 2,
                            kSelectionCircle, kSelectionCircle};
        if (selected_) {
            auto table = std::dynamic_pointer_cast<TVTableView>(superview());
            const auto chosen = table ? table->multiselectCheckmarkColor() : std::nullopt;
            graphics.fillEllipse(circle, chosen.value_or(tintColor()));
            constexpr double kMark = 11;
            auto mark = TVImage::imageNamed("TVTableCheckmark", {kMark, kMark})->imageWithSymbolWeight(TVFontWeight::Bold);
            graphics.image(*mark, {circle.midX() - kMark / 2, circle.midY() - kMark / 2, kMark, kMark}, TVColor::whiteColor());
        } else {
            // A corner radius of half the side turns the stroked square into a circle.
            graphics.strokeRect(circle, TVColor::colorWithRedGreenBlueAlpha(199.0 / 255, 199.0 / 255, 204.0 / 255, 1), 1.5,
                                kSelectionCircle / 2);
        }
    }
    // A custom accessory view takes precedence over the accessory type and draws itself as a
    // subview.
    if (accessoryView_) return;
    if (accessoryType_ == TVTableViewCellAccessoryType::DisclosureIndicator) {
        auto mark = TVImage::imageNamed("TVTableNext", {8, 13})->imageWithSymbolWeight(TVFontWeight::Semibold);
        // Drawn from the right edge of the whole cell, not of the content: in a cell 320 wide the
        // mark starts at 320 - 15 - 8 = 297.
        graphics.image(*mark, {b.maxX() - kCellMargin - 8, b.midY() - 6.5, 8, 13},
                       TVColor::colorWithRedGreenBlueAlpha(196.0 / 255, 196.0 / 255, 199.0 / 255, 1));
    } else if (accessoryType_ == TVTableViewCellAccessoryType::Checkmark) {
        auto mark = TVImage::imageNamed("TVTableCheckmark", {14, 11})->imageWithSymbolWeight(TVFontWeight::Semibold);
        graphics.image(*mark, {b.maxX() - kCellMargin - 14, b.midY() - 5.5, 14, 11}, tintColor());
    }
}

std::string TVTableViewCell::dumpText() const {
    std::string out;
    if (selected_) out = "selected";
    // Parts are joined by a space only when something precedes them, so a selected cell with a
    // checkmark gives "selected checkmark" and an unselected one just "checkmark".
    if (accessoryType_ == TVTableViewCellAccessoryType::Checkmark) out += out.empty() ? "checkmark" : " checkmark";
    if (accessoryType_ == TVTableViewCellAccessoryType::DisclosureIndicator) out += out.empty() ? ">" : " >";
    return out;
}

TVLabelPtr TVTableViewCell::textLabel() {
    // Made on first use, so a cell that never asks for a label has none and layoutSubviews() skips
    // it. The other accessors below work the same way.
    if (!textLabel_) {
        textLabel_ = std::make_shared<TVLabel>();
        if (contentView_->superview().get() != this) addSubview(contentView_);
        contentView_->addSubview(textLabel_);
        setNeedsLayout();
    }
    return textLabel_;
}

TVLabelPtr TVTableViewCell::detailTextLabel() {
    // The default style has no detail label, so callers must be ready for null.
    if (style_ == TVTableViewCellStyle::Default) return nullptr;
    if (!detailTextLabel_) {
        detailTextLabel_ = std::make_shared<TVLabel>();
        detailTextLabel_->setTextColor(TVColor::grayColor());
        if (contentView_->superview().get() != this) addSubview(contentView_);
        contentView_->addSubview(detailTextLabel_);
        setNeedsLayout();
    }
    return detailTextLabel_;
}

TVImageViewPtr TVTableViewCell::imageView() {
    if (!imageView_) {
        imageView_ = std::make_shared<TVImageView>();
        if (contentView_->superview().get() != this) addSubview(contentView_);
        contentView_->addSubview(imageView_);
        setNeedsLayout();
    }
    return imageView_;
}

TVTextFieldPtr TVTableViewCell::editableTextField() {
    // Null for the other styles, as only this one has a field to edit.
    if (style_ != TVTableViewCellStyle::EditableText) return nullptr;
    if (!editableTextField_) {
        editableTextField_ = std::make_shared<TVTextField>();
        if (contentView_->superview().get() != this) addSubview(contentView_);
        contentView_->addSubview(editableTextField_);
        setNeedsLayout();
    }
    return editableTextField_;
}

void TVTableViewCell::setAccessoryView(std::shared_ptr<TVView> v) {
    // The old view leaves the cell before it is replaced, otherwise it would stay visible with
    // nothing here referring to it. Passing null just removes it.
    if (accessoryView_) accessoryView_->removeFromSuperview();
    accessoryView_ = std::move(v);
    if (accessoryView_) addSubview(accessoryView_);
    setNeedsLayout();
}

void TVTableViewCell::setSelectedAnimated(bool selected, bool animated) {
    (void)animated;
    selected_ = selected;
}

void TVTableViewCell::prepareForReuse() {
    // Only the state flags are cleared. Text, image and accessory remain from the previous row, so
    // the data source has to set them again for each row it fills.
    selected_ = false;
    highlighted_ = false;
}

void TVTableViewCell::layoutSubviews() {
    TVView::layoutSubviews();
    const TVRect b = bounds();
    // Measured from a zero origin because subview frames are in the cell's own coordinates,
    // whatever its place in the table.
    const TVRect content = contentViewFrameInRect({0, 0, b.width(), b.height()});
    const double contentWidth = content.width();
    if (contentView_->superview().get() == this) contentView_->setFrame(content);
    if (accessoryView_) {
        TVSize s = accessoryView_->sizeThatFits({kAccessoryWidth, b.height()});
        // The accessory is placed against the cell's right margin at the size it asked for,
        // centred vertically.
        accessoryView_->setFrame({b.width() - kCellMargin - s.width, (b.height() - s.height) / 2, s.width, s.height});
    }
    // From here on x is in the content view's coordinates, so the room for a selection control is
    // already taken off.
    double x = kCellMargin;
    if (imageView_ && imageView_->image()) {
        TVSize s = imageView_->image()->size();
        imageView_->setFrame({x, (b.height() - s.height) / 2, s.width, s.height});
        // An image 24 wide moves the text to 15 + 24 + 15 = 54; an image view without an image
        // takes no room. In content 280 wide that leaves 280 - 54 - 15 = 211 for the text.
        x += s.width + kCellMargin;
    }
    const double w = std::max(0.0, contentWidth - x - kCellMargin);
    if (editableTextField_) editableTextField_->setFrame({x, 0, w, b.height()});
    const bool detail = detailTextLabel_ && !detailTextLabel_->text().empty();
    if (!textLabel_) return;
    // An empty detail text gives the text label the whole area, so merely asking for the detail
    // label does not shift the layout.
    if (!detail) {
        textLabel_->setFrame({x, 0, w, b.height()});
    } else if (style_ == TVTableViewCellStyle::Subtitle) {
        textLabel_->setFrame({x, 0, w, b.height() / 2});
        detailTextLabel_->setFrame({x, b.height() / 2, w, b.height() / 2});
    } else {
        // The remaining styles split the width evenly: 211 gives 105.5 to each label, with the
        // detail aligned to the far edge.
        textLabel_->setFrame({x, 0, w / 2, b.height()});
        detailTextLabel_->setFrame({x + w / 2, 0, w / 2, b.height()});
        detailTextLabel_->setTextAlignment(TVTextAlignment::Right);
    }
}

// ---- Table view -------------------------------------------------------------

TVTableView::TVTableView(const TVRect& frame, TVTableViewStyle style) : TVScrollView(frame), style_(style) {
    // Styles other than plain start with this header height; titled sections use it unless the
    // delegate gives a height of its own.
    if (style_ != TVTableViewStyle::Plain) sectionHeaderHeight_ = 38;
}

TVTableView::~TVTableView() = default;

std::optional<TVColor> TVTableView::drawnBackgroundColor() const {
    if (backgroundColor()) return backgroundColor();
    // Unless told otherwise a table is opaque: the system background under
    // plain rows, the grouped grey under grouped ones, never what lies behind.
    if (style_ == TVTableViewStyle::Plain) return TVColor::whiteColor();
    return TVColor::colorWithRedGreenBlueAlpha(242.0 / 255, 242.0 / 255, 247.0 / 255, 1);
}

void TVTableView::drawAboveSubviews(TVGraphics& graphics) const {
    if (separatorStyle_ == TVTableViewCellSeparatorStyle::None) return;
    const TVColor color = TVColor::colorWithRedGreenBlueAlpha(198.0 / 255, 198.0 / 255, 200.0 / 255, 1);
    for (const auto& view : subviews()) {
        auto* cell = dynamic_cast<const TVTableViewCell*>(view.get());
        if (!cell || cell->isHidden() || cell->alpha() <= 0) continue;
        // A cell that cells_ has no path for is not showing a row, so it gets no separator.
        const auto path = cells_.pathOf(*cell);
        if (!path) continue;
        const auto s = size_t(path->section()), r = size_t(path->row());
        // The row count is read from the geometry arrays, and the section check guards the index
        // into them.
        const bool last = s < rowTop_.size() && r + 1 >= rowTop_[s].size();
        // In the grouped styles the last row of a section closes its group without a line; plain
        // tables draw one under it too.
        if (last && style_ != TVTableViewStyle::Plain) continue;
        // A cell's own inset replaces the default entirely. By default the line starts at 15, or
        // at 15 + 38 = 53 beside a selection control.
        TVEdgeInsets inset = cell->separatorInset().value_or(TVEdgeInsets{0, kCellMargin, 0, 0});
        // The separator moves in with the content.
        if (cell->showsSelectionControl()) inset.left += kSelectionControlWidth;
        const TVRect f = cell->frame();
        // The line is 0.5 thick and centred on y, so for a row ending at 88 it covers 87.5 to 88
        // and stays inside its own row.
        const double y = f.maxY() - 0.25;
        if (f.maxX() - inset.right > f.minX() + inset.left)
            graphics.line({f.minX() + inset.left, y}, {f.maxX() - inset.right, y}, color, 0.5);
    }
}

void TVTableView::setDataSource(const std::shared_ptr<TVTableViewDataSource>& ds) {
    dataSource_ = ds;
    // A table that has not loaded yet needs nothing more, as its first layout will ask the new
    // source. Otherwise the old counts are dropped so that the next layout asks again.
    if (!cells_.isLoaded()) return;
    cells_.unload();
    setNeedsLayout();
}

void TVTableView::registerClassForCellReuseIdentifier(CellFactory factory, const std::string& identifier) {
    cells_.registerFactory(std::move(factory), identifier);
}

TVTableViewCellPtr TVTableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
    return cells_.dequeue(identifier);
}

TVTableViewCellPtr TVTableView::dequeueReusableCellWithIdentifierForIndexPath(const std::string& identifier,
                                                                             const TVIndexPath& indexPath) {
    (void)indexPath;
    // Unlike the variant without an index path, this one never returns null: an identifier that
    // yields no cell raises an exception.
    auto cell = dequeueReusableCellWithIdentifier(identifier);
    if (!cell)
        throw TVInternalInconsistencyException("unable to dequeue a cell with identifier " + identifier +
                                               " - must register a class for the identifier");
    return cell;
}

int64_t TVTableView::numberOfRowsInSection(int64_t section) const { return cells_.countInSection(section); }

std::vector<int64_t> TVTableView::askCounts_() {
    auto ds = dataSource();
    // Without a data source the table has no sections, and the rest of the code runs on empty
    // arrays.
    if (!ds) return {};
    return TVIndexedCellsBase::countsFrom(ds->numberOfSectionsInTableView(*this), [&](int64_t s) {
        return ds->tableViewNumberOfRowsInSection(*this, s);
    });
}

TVIndexedCells<TVTableViewCell>::EndDisplaying TVTableView::endDisplaying_() {
    auto d = delegate();
    if (!d) return {};
    // The delegate is captured strongly so that it lives as long as the callback. The table is
    // captured as a plain pointer, so the callback must not be kept beyond the table's life.
    return [this, d](TVTableViewCell& cell, const TVIndexPath& path) {
        d->tableViewDidEndDisplayingCellForRowAtIndexPath(*this, cell, path);
    };
}

void TVTableView::reloadData() {
    // Announced rows may name other rows now.
    withdrawAllPrefetching_();
    // The counts have to be renewed before the geometry, which is computed from them. New cells
    // are not requested here but at the next layout.
    cells_.reload([&] { return askCounts_(); }, endDisplaying_());
    computeGeometry_();
    setNeedsLayout();
}

void TVTableView::setRowHeight(double h) {
    // The stored tops and heights stay as they were until the next layout pass recomputes them.
    rowHeight_ = h;
    setNeedsLayout();
}

void TVTableView::setTableHeaderView(std::shared_ptr<TVView> v) {
    if (tableHeaderView_) tableHeaderView_->removeFromSuperview();
    tableHeaderView_ = std::move(v);
    if (tableHeaderView_) addSubview(tableHeaderView_);
    setNeedsLayout();
}

void TVTableView::setTableFooterView(std::shared_ptr<TVView> v) {
    if (tableFooterView_) tableFooterView_->removeFromSuperview();
    tableFooterView_ = std::move(v);
    if (tableFooterView_) addSubview(tableFooterView_);
    setNeedsLayout();
}

double TVTableView::heightOfRow_(const TVIndexPath& path) {
    // The delegate's answer for the row comes first, with negative heights raised to 0. After it
    // comes rowHeight_, where 0 is a real height and a negative value means unset, then a positive
    // estimate, and finally 44.
    if (auto d = delegate())
        if (auto h = d->tableViewHeightForRowAtIndexPath(*this, path)) return std::max(0.0, *h);
    if (rowHeight_ >= 0) return rowHeight_;
    return estimatedRowHeight_ > 0 ? estimatedRowHeight_ : 44;
}

// Walks down the table with y as a running position and records where each section and row starts.
// It runs on every layout pass and asks about every row, including those out of sight, so the
// delegate's height answers should be cheap.
void TVTableView::computeGeometry_() {
    auto ds = dataSource();
    const auto& counts = cells_.counts();
    const size_t n = counts.size();
    sectionTop_.assign(n, 0);
    headerHeight_.assign(n, 0);
    rowTop_.assign(n, {});
    rowHeights_.assign(n, {});
    double y = tableHeaderView_ ? tableHeaderView_->frame().height() : 0;
    for (size_t s = 0; s < n; ++s) {
        // Take a grouped table with no header view, one titled section and two rows of 44. The
        // section starts at 18, its header takes 38, the rows start at 56 and 100 and the next
        // section's gap begins at 144.
        if (style_ != TVTableViewStyle::Plain) y += kGroupedSectionGap;
        sectionTop_[s] = y;
        const auto d = delegate();
        const bool titled = ds && ds->tableViewTitleForHeaderInSection(*this, int64_t(s)).has_value();
        const auto header = d ? d->tableViewHeightForHeaderInSection(*this, int64_t(s)) : std::nullopt;
        // The delegate's height wins even over a title, so an answer of 0 removes the header. A
        // section with neither gets no header room.
        headerHeight_[s] = header ? std::max(0.0, *header) : titled ? sectionHeaderHeight_ : 0;
        y += headerHeight_[s];
        rowTop_[s].resize(size_t(counts[s]));
        rowHeights_[s].resize(size_t(counts[s]));
        for (int64_t r = 0; r < counts[s]; ++r) {
            const double h = heightOfRow_({int64_t(s), r});
            rowTop_[s][size_t(r)] = y;
            rowHeights_[s][size_t(r)] = h;
            y += h;
        }
        const auto footer = d ? d->tableViewHeightForFooterInSection(*this, int64_t(s)) : std::nullopt;
        // Footers follow the header's rule, and a footer that only has a title borrows the section
        // header height.
        if (footer) y += std::max(0.0, *footer);
        else if (ds && ds->tableViewTitleForFooterInSection(*this, int64_t(s))) y += sectionHeaderHeight_;
    }
    // Remembered for layoutCells_(), which puts the footer view here, below the last section.
    footerTop_ = y;
    if (tableFooterView_) y += tableFooterView_->frame().height();
    // The content is exactly as wide as the bounds, so the table itself scrolls only vertically.
    setContentSize({bounds().width(), y});
}

TVRect TVTableView::rectForRowAtIndexPath(const TVIndexPath& p) {
    // Queries may come before the first layout, so they load the table themselves.
    if (!cells_.isLoaded()) reloadData();
    // Paths outside the table give the zero rectangle, which scrolling treats as nothing to scroll
    // to.
    if (p.section() < 0 || size_t(p.section()) >= rowTop_.size()) return TVRectZero;
    const auto& tops = rowTop_[size_t(p.section())];
    if (p.row() < 0 || size_t(p.row()) >= tops.size()) return TVRectZero;
    return {0, tops[size_t(p.row())], bounds().width(), rowHeights_[size_t(p.section())][size_t(p.row())]};
}

TVRect TVTableView::rectForSection(int64_t section) {
    if (!cells_.isLoaded()) reloadData();
    if (section < 0 || size_t(section) >= sectionTop_.size()) return TVRectZero;
    const double top = sectionTop_[size_t(section)];
    // Covers the header and the rows but not the footer or the gap above. With a top of 18, a
    // header of 38 and two rows of 44, it runs from 18 to 144.
    double bottom = top + headerHeight_[size_t(section)];
    if (!rowTop_[size_t(section)].empty()) bottom = rowTop_[size_t(section)].back() + rowHeights_[size_t(section)].back();
    return {0, top, bounds().width(), bottom - top};
}

std::optional<TVIndexPath> TVTableView::indexPathForRowAtPoint(TVPoint p) {
    if (!cells_.isLoaded()) reloadData();
    // Only the vertical position counts. A row owns its top edge but not its bottom one, so with
    // rows at 56 and 100, y = 100 belongs to the second; headers, footers and gaps give no path.
    for (size_t s = 0; s < rowTop_.size(); ++s)
        for (size_t r = 0; r < rowTop_[s].size(); ++r)
            if (p.y >= rowTop_[s][r] && p.y < rowTop_[s][r] + rowHeights_[s][r]) return TVIndexPath(int64_t(s), int64_t(r));
    return std::nullopt;
}

TVTableViewCellPtr TVTableView::makeCell_(const TVIndexPath& path) {
    auto ds = dataSource();
    TVTableViewCellPtr cell = ds ? ds->tableViewCellForRowAtIndexPath(*this, path) : nullptr;
    // A missing cell raises an exception that names the table and the path, so the code that
    // places cells can rely on having one.
    if (!cell)
        throw TVInternalInconsistencyException("TVTableView (" + pointerText(this) +
                                               ") failed to obtain a cell from its dataSource for index path " +
                                               path.description());
    return cell;
}

void TVTableView::layoutCells_() {
    if (!cells_.isLoaded()) return;
    const TVRect view = bounds();
    std::vector<TVIndexPath> want;
    for (size_t s = 0; s < rowTop_.size(); ++s)
        for (size_t r = 0; r < rowTop_[s].size(); ++r) {
            const double top = rowTop_[s][r], h = rowHeights_[s][r];
            // Rows that merely touch the bounds are left out: with bounds from 100 to 700, a row
            // from 56 to 100 gets no cell but one starting at 100 does. Rows of height 0 are left
            // out as well, so the data source is not asked for their cells.
            if (h > 0 && top < view.maxY() && top + h > view.minY()) want.emplace_back(int64_t(s), int64_t(r));
        }
    auto d = delegate();
    cells_.place(
        *this, want, [&](const TVIndexPath& path) { return makeCell_(path); },
        [&](const TVIndexPath& path) { return rectForRowAtIndexPath(path); }, endDisplaying_(),
        [&](TVTableViewCell& cell, const TVIndexPath& path) {
            // Selection is kept by path in cells_, so a cell reused from another row takes on the
            // state of its new one. This is set before the delegate is told, which lets the
            // delegate see it or adjust it.
            cell.setSelected(cells_.isSelected(path));
            if (d) d->tableViewWillDisplayCellForRowAtIndexPath(*this, cell, path);
        },
        [](TVTableViewCell& cell) { cell.layoutBelow_(); });
    updatePrefetching_(view);
    // The header and footer views follow the table's width but keep their own height, which
    // computeGeometry_() has already counted.
    if (tableHeaderView_) tableHeaderView_->setFrame({0, 0, view.width(), tableHeaderView_->frame().height()});
    if (tableFooterView_)
        tableFooterView_->setFrame({0, footerTop_, view.width(), tableFooterView_->frame().height()});
}

void TVTableView::setPrefetchDataSource(const std::shared_ptr<TVTableViewDataSourcePrefetching>& p) {
    prefetchDataSource_ = p;
    // Forgets what the previous source was told, so the new one is not sent cancellations for rows
    // it never heard about.
    prefetchReach_.clear();
    setNeedsLayout();
}

void TVTableView::updatePrefetching_(const TVRect& view) {
    auto p = prefetchDataSource();
    if (!p) {
        // With no source to tell, the record is emptied so that a later one starts afresh.
        prefetchReach_.clear();
        return;
    }
    const auto change = prefetchReach_.update(view, [&](const TVPrefetchReach::Visit& visit) {
        for (size_t s = 0; s < rowTop_.size(); ++s)
            for (size_t r = 0; r < rowTop_[s].size(); ++r)
                visit({int64_t(s), int64_t(r)}, rowTop_[s][r], rowHeights_[s][r]);
    });
    // Withdrawals go out before new announcements, and neither call is made with an empty list.
    if (!change.withdraw.empty()) p->tableViewCancelPrefetchingForRowsAtIndexPaths(*this, change.withdraw);
    if (!change.announce.empty()) p->tableViewPrefetchRowsAtIndexPaths(*this, change.announce);
}

void TVTableView::withdrawAllPrefetching_() {
    if (prefetchReach_.waiting().empty()) return;
    // The record is emptied even when the source is already gone; only the cancellation call
    // depends on it.
    const auto withdraw = prefetchReach_.withdrawAll();
    if (auto p = prefetchDataSource()) p->tableViewCancelPrefetchingForRowsAtIndexPaths(*this, withdraw);
}

void TVTableView::layoutSubviews() {
    TVScrollView::layoutSubviews();
    // Only the first pass, or one after the cells were unloaded, asks the data source for counts.
    // Changes in the data reach the table through reloadData() or a batch update.
    cells_.loadIfNeeded([&] { return askCounts_(); });
    computeGeometry_();
    layoutCells_();
}

std::vector<TVTableViewCellPtr> TVTableView::visibleCells() {
    // Pending layout is finished first, so the answer fits the current offset and counts. The call
    // may therefore ask the data source for cells.
    layoutIfNeeded();
    return cells_.visibleCells();
}

std::vector<TVIndexPath> TVTableView::indexPathsForVisibleRows() {
    layoutIfNeeded();
    return cells_.visiblePaths();
}

TVTableViewCellPtr TVTableView::cellForRowAtIndexPath(const TVIndexPath& indexPath) {
    layoutIfNeeded();
    return cells_.cellAt(indexPath);
}

std::optional<TVIndexPath> TVTableView::indexPathForCell(const TVTableViewCell& cell) const {
    return cells_.pathOf(cell);
}

void TVTableView::scrollToRowAtIndexPathAtScrollPositionAnimated(const TVIndexPath& indexPath,
                                                                  TVTableViewScrollPosition position, bool animated) {
    const TVRect r = rectForRowAtIndexPath(indexPath);
    // Covers paths outside the table as well as rows of height 0; neither moves the table.
    if (r.isEmpty()) return;
    const TVRect b = bounds();
    double y = b.minY();
    switch (position) {
    case TVTableViewScrollPosition::Top: y = r.minY(); break;
    // For a row from 440 to 484 in a view 300 high, top gives 440, middle 462 - 150 = 312 and
    // bottom 184.
    case TVTableViewScrollPosition::Middle: y = r.midY() - b.height() / 2; break;
    case TVTableViewScrollPosition::Bottom: y = r.maxY() - b.height(); break;
    // Returns directly because that method finds the shortest move and applies the limits itself.
    case TVTableViewScrollPosition::None: scrollRectToVisibleAnimated(r, animated); return;
    }
    // Keeps the view within the content: with 600 of content in a view of 300 the largest offset
    // is 300, so a wish for 440 becomes 300.
    y = std::max(0.0, std::min(y, std::max(0.0, contentSize().height - b.height())));
    setContentOffsetAnimated({b.minX(), y}, animated);
}

// ---- Selection --------------------------------------------------------------

void TVTableView::setAllowsMultipleSelection(bool a) {
    allowsMultipleSelection_ = a;
    const auto& selected = cells_.selected();
    if (!a && selected.size() > 1) {
        // The selection is ordered by path, so the topmost selected row is the one that stays,
        // whichever was chosen first. The path is copied because the set changes during the loop.
        auto first = *selected.begin();
        // Walks over a copy, as deselecting removes entries from the set itself. The other loops
        // over the selection do the same.
        for (auto p : std::set<TVIndexPath>(selected))
            if (p != first) deselectInternal_(p, false);
    }
}

std::optional<TVIndexPath> TVTableView::indexPathForSelectedRow() const {
    if (cells_.selected().empty()) return std::nullopt;
    // With several rows selected this is the first in path order, not the latest chosen.
    return *cells_.selected().begin();
}

std::vector<TVIndexPath> TVTableView::indexPathsForSelectedRows() const {
    return {cells_.selected().begin(), cells_.selected().end()};
}

void TVTableView::deselectInternal_(const TVIndexPath& path, bool notify) {
    // A row that was not selected ends here, so the delegate hears only of real changes.
    if (!cells_.deselect(path)) return;
    if (notify)
        if (auto d = delegate()) d->tableViewDidDeselectRowAtIndexPath(*this, path);
}

void TVTableView::selectRowAtIndexPathAnimatedScrollPosition(const std::optional<TVIndexPath>& indexPath, bool animated,
                                                             TVTableViewScrollPosition position) {
    if (!cells_.isLoaded()) reloadData();
    // No path means clearing the selection. As with everything in this method, the delegate is not
    // told.
    if (!indexPath) {
        for (auto p : std::set<TVIndexPath>(cells_.selected())) deselectInternal_(p, false);
        return;
    }
    if (indexPath->row() < 0 || indexPath->row() >= numberOfRowsInSection(indexPath->section())) {
        tableLog().error("selectRowAtIndexPath: %{public}s is outside the table", indexPath->description());
        return;
    }
    // Several rows may be selected either in general or just while editing, depending on which of
    // the two settings is on.
    const bool multiple = allowsMultipleSelection_ || (editing_ && allowsMultipleSelectionDuringEditing_);
    if (!multiple)
        for (auto p : std::set<TVIndexPath>(cells_.selected()))
            if (p != *indexPath) deselectInternal_(p, false);
    cells_.select(*indexPath);
    if (position != TVTableViewScrollPosition::None)
        scrollToRowAtIndexPathAtScrollPositionAnimated(*indexPath, position, animated);
}

void TVTableView::deselectRowAtIndexPathAnimated(const TVIndexPath& indexPath, bool animated) {
    (void)animated;
    deselectInternal_(indexPath, false);
}

void TVTableView::userSelectRowAtIndexPath(const TVIndexPath& indexPath) {
    if (!cells_.isLoaded()) reloadData();
    const bool multiple = allowsMultipleSelection_ || (editing_ && allowsMultipleSelectionDuringEditing_);
    // While editing, the two editing settings decide and the general one is ignored; either of
    // them is enough to allow the tap.
    if (editing_ ? !(allowsSelectionDuringEditing_ || allowsMultipleSelectionDuringEditing_) : !allowsSelection_) return;
    if (indexPath.row() < 0 || indexPath.row() >= numberOfRowsInSection(indexPath.section())) return;
    auto d = delegate();
    // With multiple selection a tap on a selected row turns it off. In single selection the same
    // tap goes on below and is reported as a selection again.
    if (multiple && cells_.isSelected(indexPath)) {
        // The delegate may name another row or return nothing to refuse. Without a delegate the
        // tapped row itself is used.
        auto target = d ? d->tableViewWillDeselectRowAtIndexPath(*this, indexPath) : std::optional(indexPath);
        if (target) deselectInternal_(*target, true);
        return;
    }
    auto target = d ? d->tableViewWillSelectRowAtIndexPath(*this, indexPath) : std::optional(indexPath);
    // Checked again because the delegate may have answered with a different path than the one
    // tapped.
    if (!target || target->row() < 0 || target->row() >= numberOfRowsInSection(target->section())) return;
    if (!multiple)
        for (auto p : std::set<TVIndexPath>(cells_.selected())) {
            if (p == *target) continue;
            // Each row about to lose its selection is put to the delegate separately, and an empty
            // answer leaves that row selected.
            auto out = d ? d->tableViewWillDeselectRowAtIndexPath(*this, p) : std::optional(p);
            if (out) deselectInternal_(*out, true);
        }
    // Old rows are released and reported first, so the delegate hears of the deselections before
    // the new selection.
    cells_.select(*target);
    if (d) d->tableViewDidSelectRowAtIndexPath(*this, *target);
}

void TVTableView::setEditingAnimated(bool editing, bool animated) {
    (void)animated;
    if (editing_ == editing) return;
    editing_ = editing;
    // Leaving multiple selection during editing leaves at most one row.
    if (!editing_ && !allowsMultipleSelection_ && cells_.selected().size() > 1)
        for (auto p : std::set<TVIndexPath>(cells_.selected())) deselectInternal_(p, false);
    // The shown rows make room for their selection controls, or give it back.
    for (const auto& cell : cells_.visibleCells()) cell->setNeedsLayout();
}

// ---- Batch updates ----------------------------------------------------------

void TVTableView::beginUpdates() { cells_.beginUpdates(); }

void TVTableView::endUpdates() {
    // A false answer means there was no open batch; it is logged and the table stays as it is.
    if (!cells_.endUpdates(applier_())) tableLog().error("endUpdates without beginUpdates");
}

void TVTableView::performBatchUpdatesCompletion(const std::function<void()>& updates, std::function<void(bool)> completion) {
    cells_.performBatchUpdates(updates, std::move(completion), applier_());
}

void TVTableView::insertSections(const std::set<int64_t>& sections, TVTableViewRowAnimation) {
    // The change is only described here. The data source must already hold the new data when the
    // batch is applied, because applyBatch_() asks it for the counts. The animation argument is
    // not used.
    cells_.record([&](TVBatchUpdate& b) { b.insertedSections.insert(sections.begin(), sections.end()); }, applier_());
}
void TVTableView::deleteSections(const std::set<int64_t>& sections, TVTableViewRowAnimation) {
    cells_.record([&](TVBatchUpdate& b) { b.deletedSections.insert(sections.begin(), sections.end()); }, applier_());
}
void TVTableView::reloadSections(const std::set<int64_t>& sections, TVTableViewRowAnimation) {
    cells_.record([&](TVBatchUpdate& b) { b.reloadedSections.insert(sections.begin(), sections.end()); }, applier_());
}
void TVTableView::moveSectionToSection(int64_t section, int64_t newSection) {
    // Moves are kept as pairs of old and new position in the order given, while the other changes
    // go into sets where duplicates merge.
    cells_.record([&](TVBatchUpdate& b) { b.movedSections.emplace_back(section, newSection); }, applier_());
}
void TVTableView::insertRowsAtIndexPaths(const std::vector<TVIndexPath>& paths, TVTableViewRowAnimation) {
    cells_.record([&](TVBatchUpdate& b) { b.insertedRows.insert(paths.begin(), paths.end()); }, applier_());
}
void TVTableView::deleteRowsAtIndexPaths(const std::vector<TVIndexPath>& paths, TVTableViewRowAnimation) {
    cells_.record([&](TVBatchUpdate& b) { b.deletedRows.insert(paths.begin(), paths.end()); }, applier_());
}
void TVTableView::reloadRowsAtIndexPaths(const std::vector<TVIndexPath>& paths, TVTableViewRowAnimation) {
    cells_.record([&](TVBatchUpdate& b) { b.reloadedRows.insert(paths.begin(), paths.end()); }, applier_());
}
void TVTableView::moveRowAtIndexPathToIndexPath(const TVIndexPath& from, const TVIndexPath& to) {
    cells_.record([&](TVBatchUpdate& b) { b.movedRows.emplace_back(from, to); }, applier_());
}

void TVTableView::applyBatch_(const TVBatchUpdate& batch) {
    if (!cells_.isLoaded()) {
        // Nothing was shown yet, so there is nothing to reconcile.
        reloadData();
        return;
    }
    // Announced paths refer to the rows before the batch, so they are withdrawn before the
    // numbering changes.
    withdrawAllPrefetching_();
    auto after = askCounts_();
    // The mapping is made from the batch and the new counts while cells_ still holds the old ones.
    // The counts are therefore handed over only in the next step.
    const auto mapping = cells_.resolveBatch(batch, after, "row", "table view", tableLog());
    cells_.applyMapping(mapping, std::move(after), endDisplaying_());
    // Positions are recomputed from the new counts before the cells are placed. Doing both here
    // shows the result at once instead of at the next layout pass.
    computeGeometry_();
    layoutCells_();
}

// ---- Table view controller --------------------------------------------------

void TVTableViewController::loadView() {
    auto table = std::make_shared<TVTableView>(TVScreen::mainScreen().bounds(), style_);
    auto self = sharedController();
    // The casts give null when the controller does not implement the interface, and the table then
    // simply has no data source or delegate from here.
    table->setDataSource(std::dynamic_pointer_cast<TVTableViewDataSource>(self));
    table->setDelegate(std::dynamic_pointer_cast<TVTableViewDelegate>(self));
    table->setAutoresizingMask(TVViewAutoresizingFlexibleWidth | TVViewAutoresizingFlexibleHeight);
    setView(table);
}

// Null when the controller's view is not a table view, which is why the methods below check it.
TVTableViewPtr TVTableViewController::tableView() { return std::dynamic_pointer_cast<TVTableView>(view()); }

void TVTableViewController::viewWillAppear(bool animated) {
    TVViewController::viewWillAppear(animated);
    auto table = tableView();
    if (!table) return;
    // The paths come as a copied list, so deselecting while walking through it does no harm. The
    // delegate is not told about these deselections.
    if (clearsSelectionOnViewWillAppear_)
        for (const auto& p : table->indexPathsForSelectedRows()) table->deselectRowAtIndexPathAnimated(p, animated);
}

void TVTableViewController::setEditingAnimated(bool editing, bool animated) {
    TVViewController::setEditingAnimated(editing, animated);
    // The controller's own editing state is set first, then passed on so that the table's rows
    // follow it.
    if (auto table = tableView()) table->setEditingAnimated(editing, animated);
}

} // namespace tessel::tv
