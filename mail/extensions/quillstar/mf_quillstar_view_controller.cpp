/*
 * Shows the VIPs as a grid of round avatars with name and unread badge, or a button to add VIPs
 * when there are none. Starting a request restores the stored list and then fetches; a changed
 * reply leads to _updatePreferredContentSize, which display-mode, appearance and layout events
 * also call. That method recomputes margin and spacing, reloads the grid and reports its height.
 * The free functions at the top do the arithmetic from plain numbers, while the controller
 * supplies the view width, screen and list. Cells are reused, so each one is given its name,
 * contact and count anew, in that order.
 */
#include "mail/extensions/quillstar/mf_quillstar_view_controller.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/base/paths.h"
#include "platform/cardfile/cardfile.h"
#include "platform/contacts/cn_contact_book.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_graphics.h"

namespace tessel::quillstar {

using todaypanel::TPWidgetDisplayMode;
using tv::TVRect;
using tv::TVSize;

namespace {

// The avatar is a square of this side; the cell height for large text and the cell's layout both
// build on it.
constexpr double kAvatarWidth = 64;
// The badge's fixed height and also its least width, so a single digit sits in a full circle.
constexpr double kBadgeSide = 24;
constexpr double kLargeTabletReferenceHeight = 1024;

bool largeText() { return tv::TVFont::isAccessibilityCategory(tv::TVFont::preferredContentSizeCategory()); }

tv::TVFont captionFont() { return tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Caption1); }

const gnd::GndBundle& widgetBundle() {
    static const gnd::GndBundle bundle(paths::program("Quillstar").parent_path() / "Quillstar.appex",
                                       "com.corvex.quillon.Quillstar");
    return bundle;
}

} // namespace

// ---- geometry ------------------------------------------------------------------

int64_t MFQuillstarScreenClass(double viewWidth, tv::TVUserInterfaceIdiom idiom) {
    // Class 0 is everything but a tablet. A tablet view 555 wide is class 1 and one 556 wide is
    // class 2; a width of 0, used before the view is loaded, also gives 1.
    if (idiom != tv::TVUserInterfaceIdiom::Pad) return 0;
    return viewWidth < 556 ? 1 : 2;
}

// The same classes choose margin and items per row, so a new class needs a case in both switches
// or it falls to the defaults for class 0.
double MFQuillstarMarginForScreenClass(int64_t screenClass) {
    switch (screenClass) {
    case 1: return 7;
    case 2: return 9;
    default: return 5;
    }
}

int64_t MFQuillstarItemsPerRowForScreenClass(int64_t screenClass) {
    switch (screenClass) {
    case 1: return 5;
    case 2: return 6;
    default: return 4;
    }
}

// The heights are compared exactly: a phone screen 736 or 414 high gets 90, while one 735 high
// gets 76, as does every other idiom.
double MFQuillstarItemWidth(tv::TVUserInterfaceIdiom idiom, double mainScreenHeight) {
    return idiom == tv::TVUserInterfaceIdiom::Phone && (mainScreenHeight == 736 || mainScreenHeight == 414) ? 90 : 76;
}

// One row when compact, two when expanded, and never more than there are VIPs. With 4 per row, 11
// VIPs give 4 or 8 items, and 3 VIPs give 3 in both modes.
int64_t MFQuillstarNumberOfItems(size_t vipCount, int64_t itemsPerRow, TPWidgetDisplayMode mode) {
    const int64_t most = mode == TPWidgetDisplayMode::Expanded ? 2 * itemsPerRow : itemsPerRow;
    return std::min<int64_t>(int64_t(vipCount), most);
}

// Shares the width left over among the gaps between items. For width 320, margin 5 and four items
// of 76 it is (320 - 10 - 304) / 3 = 2. A narrower view gives a negative result, which the caller
// raises to 0; fewer than two items have no gap, and the early return avoids dividing by zero.
double MFQuillstarInteritemSpacing(double collectionWidth, double margin, double itemWidth, int64_t itemsPerRow) {
    if (itemsPerRow < 2) return 0;
    return (collectionWidth - 2 * margin - itemWidth * double(itemsPerRow)) / double(itemsPerRow - 1);
}

// Expanding is offered only when a second row would hold something: with 4 per row, 4 VIPs stay
// compact and 5 may expand.
TPWidgetDisplayMode MFQuillstarLargestDisplayMode(size_t vipCount, int64_t itemsPerRow) {
    return int64_t(vipCount) > itemsPerRow ? TPWidgetDisplayMode::Expanded : TPWidgetDisplayMode::Compact;
}

bool MFQuillstarIsLargeTablet() {
    // The longer side is measured, so turning the device does not change the answer. A side of
    // exactly 1024 does not count as large.
    const auto& screen = tv::TVScreen::mainScreen();
    const auto bounds = screen.bounds();
    return screen.idiom() == tv::TVUserInterfaceIdiom::Pad &&
           std::max(bounds.width(), bounds.height()) > kLargeTabletReferenceHeight;
}

// ---- badge ---------------------------------------------------------------------

BadgeView::BadgeView() : labelView_(std::make_shared<tv::TVLabel>()) {
    labelView_->setTextColor(tv::TVColor::whiteColor());
    labelView_->setBackgroundColor(tv::TVColor::clearColor());
    labelView_->setFont(badgeFont());
    labelView_->setText("0");
}

// The label is attached here and not in the constructor, when a shared_ptr already owns the badge.
// Create badges through this method, or the count is never shown.
std::shared_ptr<BadgeView> BadgeView::make() {
    auto b = std::make_shared<BadgeView>();
    b->addSubview(b->labelView_);
    return b;
}

tv::TVFont BadgeView::badgeFont() {
    if (tv::TVScreen::mainScreen().scale() >= 2)
        return tv::TVFont::systemFontOfSize(MFQuillstarIsLargeTablet() ? 18.5 : 16);
    return tv::TVFont::boldSystemFontOfSize(15);
}

// The new text can change the badge's width, so the label has to be laid out again even if the
// frame stays.
void BadgeView::setCount(uint64_t count) {
    count_ = count;
    labelView_->setText(std::to_string(count));
    setNeedsLayout();
}

// The huge limits let the label report its natural size. A label 10 wide gives a badge of 24, and
// one 20 wide gives 28; the height stays 24.
TVSize BadgeView::intrinsicContentSize() const {
    const TVSize label = labelView_->sizeThatFits({1e6, 1e6});
    return {std::max(label.width + 8, kBadgeSide), kBadgeSide};
}

void BadgeView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    const TVSize label = labelView_->sizeThatFits({1e6, 1e6});
    const TVRect b = bounds();
    // The origin is rounded to whole points and the size rounded up, so the text is not cut. In a
    // 24 by 24 badge a label of 9.4 by 19.1 lands at (7, 2) with size 10 by 20.
    TVRect frame(std::round(b.midX() - label.width / 2), std::round(b.midY() - label.height / 2), std::ceil(label.width),
                 std::ceil(label.height));
    if (MFQuillstarIsLargeTablet()) frame = frame.offsetBy(-0.5, -0.5);
    labelView_->setFrame(frame);
}

void BadgeView::drawContent(tv::TVGraphics& graphics) const {
    // The stretched circle: its caps keep the ends round at any width.
    const TVRect b = bounds();
    graphics.fillRect(b, tv::TVColor::redColor(), std::min(b.height(), b.width()) / 2);
}

// ---- avatar --------------------------------------------------------------------

std::string MFQuillstarAvatarView::initials() const {
    // Initials from the contact win if it has either name; otherwise they come from the display
    // name.
    auto first = [](const std::string& s) { return s.empty() ? std::string() : s.substr(0, 1); };
    if (contact_) {
        std::string i = first(contact_->givenName) + first(contact_->familyName);
        if (!i.empty()) return i;
    }
    std::string out;
    bool start = true;
    // Takes the first character of each word until there are two: "Ann Bell Cole" gives "AB". A
    // word that starts with a non-ASCII byte adds nothing, so "Élan Moss" gives "M". The cast to
    // unsigned matters because a signed char would make such bytes negative and let them pass the
    // test.
    for (char c : fallbackName_) {
        if (c == ' ') {
            start = true;
        } else if (start && out.size() < 2 && (unsigned char)c < 0x80) {
            out += c;
            start = false;
        } else {
            start = false;
        }
    }
    return out;
}

// The largest centred square, in the avatar view's own coordinates. The highlight uses it too, so
// the dimmed circle matches the drawn one.
TVRect MFQuillstarAvatarView::contentImageFrame() const {
    const TVRect b = bounds();
    const double side = std::min(b.width(), b.height());
    return TVRect(b.midX() - side / 2, b.midY() - side / 2, side, side);
}

void MFQuillstarAvatarView::drawContent(tv::TVGraphics& graphics) const {
    const TVRect image = contentImageFrame();
    graphics.fillEllipse(image, tv::TVColor::colorWithRedGreenBlueAlpha(0.56, 0.59, 0.64, 1));
    const std::string text = initials();
    if (text.empty()) return;
    // The letters scale with the circle: at a height of 64 the font size is 25.6.
    const auto font = tv::TVFont::systemFontOfSizeWeight(image.height() * 0.4, tv::TVFontWeight::Medium);
    const double width = font.widthOfText(text);
    // Baseline placed so the capitals sit centred in the circle.
    graphics.text(text, {image.midX() - width / 2, image.midY() + font.capHeight() / 2}, font, tv::TVColor::whiteColor());
}

// ---- cell ----------------------------------------------------------------------

MFQuillstarAvatarCell::MFQuillstarAvatarCell(std::string reuseIdentifier)
    : tv::TVCollectionViewCell(std::move(reuseIdentifier)),
      avatarView_(std::make_shared<MFQuillstarAvatarView>()),
      label_(std::make_shared<tv::TVLabel>()),
      badgeView_(BadgeView::make()) {
    // The badge is placed past the avatar's edge and may reach outside the cell, where clipping
    // would cut it off.
    setClipsToBounds(false);
    avatarView_->setUserInteractionEnabled(false);
    label_->setTextAlignment(tv::TVTextAlignment::Center);
    label_->setBackgroundColor(tv::TVColor::clearColor());
    label_->setTextColor(tv::TVColor::blackColor());
    label_->setFont(captionFont());
    // The text size is read once, when the cell is made. layoutSubviews later takes the label's
    // height from the number of lines set here.
    if (largeText()) {
        label_->setNumberOfLines(2);
        label_->setLineBreakMode(tv::TVLineBreakMode::WordWrapping);
    } else {
        label_->setNumberOfLines(1);
        label_->setLineBreakMode(tv::TVLineBreakMode::TruncatingTail);
    }
    badgeView_->setHidden(true);
}

// Subviews are added from back to front: the badge comes last so that it lies over the avatar.
std::shared_ptr<MFQuillstarAvatarCell> MFQuillstarAvatarCell::make(std::string reuseIdentifier) {
    auto c = std::make_shared<MFQuillstarAvatarCell>(std::move(reuseIdentifier));
    c->addSubview(c->avatarView_);
    c->addSubview(c->label_);
    c->addSubview(c->badgeView_);
    return c;
}

// Room for two caption lines, the avatar and 12 of spacing: with a line height of 20 that is 40 +
// 64 + 12 = 116.
double MFQuillstarAvatarCell::largeTextCellHeight() { return 2 * captionFont().lineHeight() + kAvatarWidth + 12; }

std::vector<std::string> MFQuillstarAvatarCell::contactKeysToFetch() {
    // The formatter's own keys come first, and the ones this cell reads directly are added only if
    // absent, so no key is listed twice.
    auto keys = contacts::CNContactFormatterDescriptorForRequiredKeys(contacts::CNContactFormatterStyleFullName);
    for (const char* k : {contacts::CNContactGivenNameKey, contacts::CNContactFamilyNameKey,
                          contacts::CNContactThumbnailImageDataKey})
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
    return keys;
}

// Call this after setDisplayName: the contact's short name replaces the one given, while a null
// contact or an empty short name leaves it standing. Null also clears the contact of a reused
// cell.
void MFQuillstarAvatarCell::setContact(contacts::CNContactRef contact) {
    contact_ = std::move(contact);
    avatarView_->setContact(contact_);
    if (contact_) {
        const std::string name = contacts::CNContactFormatterStringFromContact(*contact_, contacts::CNContactFormatterStyleShortName);
        if (!name.empty()) setDisplayName(name);
    }
    setNeedsLayout();
}

void MFQuillstarAvatarCell::setDisplayName(const std::string& name) {
    displayName_ = name;
    // The avatar needs the name as well, for its initials when the contact supplies none.
    avatarView_->setFallbackName(name);
    // The label's attributes: centred, caption font, truncated at the tail
    // or wrapped by words with large text.
    label_->setText(name);
    setNeedsLayout();
}

void MFQuillstarAvatarCell::setUnreadCount(uint64_t count) {
    unreadCount_ = count;
    badgeView_->setCount(count);
    // A count of 0 hides the badge, so the "0" it was made with is not seen.
    badgeView_->setHidden(count == 0);
    setNeedsLayout();
}

// The overlay is made on the first highlight and then kept. Its alpha doubles as the highlighted
// state: 0 means off, and layoutSubviews reads it to decide whether to place the overlay again.
void MFQuillstarAvatarCell::setHighlighted(bool highlighted) {
    if (highlighted) {
        if (!dimmingView_) {
            dimmingView_ = std::make_shared<tv::TVView>();
            dimmingView_->setBackgroundColor(tv::TVColor::blackColor());
            dimmingView_->setClipsToBounds(true);
            addSubview(dimmingView_);
        }
        // The image frame is in the avatar's coordinates and the overlay in the cell's, so only
        // the size comes from the image and the centre from the avatar's frame.
        const TVRect image = avatarView_->contentImageFrame();
        const TVRect avatar = avatarView_->frame();
        dimmingView_->setFrame(TVRect(avatar.midX() - image.width() / 2, avatar.midY() - image.height() / 2, image.width(),
                                      image.height()));
        dimmingView_->setAlpha(0.65);
        dimmingView_->setCornerRadius(image.height() / 2);
    } else if (dimmingView_) {
        dimmingView_->setAlpha(0);
    }
}

void MFQuillstarAvatarCell::prepareForReuse() {
    tv::TVCollectionViewCell::prepareForReuse();
    // Clears a highlight left from the cell's last use; name, contact and count are replaced when
    // the cell is filled.
    setHighlighted(false);
}

void MFQuillstarAvatarCell::layoutSubviews() {
    tv::TVCollectionViewCell::layoutSubviews();
    const TVRect b = bounds();
    const auto font = label_->font();
    const double lines = label_->numberOfLines() == 2 ? 2 : 1;
    // The label's first baseline sits 38 below the cell's centre, the
    // avatar 4 above the label, both centred.
    const double labelTop = b.midY() + 38 - font.ascender();
    // In a cell 110 high the baseline is at 55 + 38 = 93. With an ascender of 12 the label starts
    // at 81 and the avatar at 81 - 4 - 64 = 13.
    label_->setFrame(TVRect(0, labelTop, b.width(), std::ceil(font.lineHeight() * lines)));
    const TVRect avatar(b.midX() - kAvatarWidth / 2, labelTop - 4 - kAvatarWidth, kAvatarWidth, kAvatarWidth);
    avatarView_->setFrame(avatar);
    // The badge hangs over the avatar's top trailing edge.
    const auto margins = avatarView_->layoutMargins();
    const TVRect inner(avatar.minX() + margins.left, avatar.minY() + margins.top, avatar.width() - margins.left - margins.right,
                       avatar.height() - margins.top - margins.bottom);
    const TVSize badge = badgeView_->intrinsicContentSize();
    const double beyond = MFQuillstarIsLargeTablet() ? 11 : 10;
    const double centreY = inner.midY() - 26;
    // The trailing edge is fixed, so a longer count grows leftwards over the avatar: at 10 beyond
    // the edge, a badge 24 wide starts 14 inside it and one 30 wide starts 20 inside.
    badgeView_->setFrame(TVRect(inner.maxX() + beyond - badge.width, centreY - badge.height / 2, badge.width, badge.height));
    // Has to come after the avatar's new frame is set, since the overlay is placed from it.
    if (dimmingView_ && dimmingView_->alpha() > 0) setHighlighted(true);
}

// ---- content unavailable -------------------------------------------------------

MFQuillstarContentUnavailableView::MFQuillstarContentUnavailableView()
    : addVIPsButton_(tv::TVButton::buttonWithType(tv::TVButtonType::Custom)) {
    addVIPsButton_->setBackgroundColor(tv::TVColor::colorWithRedGreenBlueAlpha(0.977, 0.976, 1.0, 0.3145926535));
    addVIPsButton_->setCornerRadius(4);
    addVIPsButton_->setClipsToBounds(true);
    addVIPsButton_->setFont(tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Subheadline));
    addVIPsButton_->setTintColor(tv::TVColor::blackColor());
    addVIPsButton_->setTitleForState(widgetBundle().localizedStringForKey("ADD_VIPS", "MainWidget", ""),
                                     tv::TVControlStateNormal);
}

std::shared_ptr<MFQuillstarContentUnavailableView> MFQuillstarContentUnavailableView::make() {
    auto v = std::make_shared<MFQuillstarContentUnavailableView>();
    v->addSubview(v->addVIPsButton_);
    return v;
}

void MFQuillstarContentUnavailableView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    constexpr double padding = 16, height = 30;
    const TVRect b = bounds();
    // The button keeps 16 free on each side, so a view 320 wide gives it 288. Below 32 the width
    // stops at 0 instead of going negative.
    addVIPsButton_->setFrame(TVRect(padding, b.midY() - height / 2, std::max(0.0, b.width() - 2 * padding), height));
}

// ---- shared stores -------------------------------------------------------------

contacts::CNContactStore* MFQuillstarSharedContactStore() {
    // Tried once per process: if the card file cannot be opened, null is kept and later calls get
    // it too, so callers must check.
    static contacts::CNContactStore* store = [] {
        auto cardfile = cardfile::CrdCardfileCreateWithOptions(0);
        return cardfile ? new contacts::CNContactStore(cardfile) : nullptr;
    }();
    return store;
}

// ---- controller ----------------------------------------------------------------

std::shared_ptr<MFQuillstarViewController> MFQuillstarViewController::initWithNibNameBundle(MFQuillstarModel* model) {
    auto c = std::make_shared<MFQuillstarViewController>();
    // The model is only borrowed: one passed in must outlive the controller.
    c->model_ = model ? model : &MFQuillstarSharedModel();
    c->margin_ = 5;
    const auto& screen = tv::TVScreen::mainScreen();
    // The item width is worked out once here, whereas the margin is set again at each size update.
    c->itemWidth_ = MFQuillstarItemWidth(screen.idiom(), screen.bounds().height());
    c->flowLayout_ = std::make_shared<tv::TVCollectionViewFlowLayout>();
    c->flowLayout_->setSectionInset({5, 5, 5, 5});
    c->avatarCollectionView_ = std::make_shared<tv::TVCollectionView>(TVRect(0, 0, 0, 0), c->flowLayout_);
    c->avatarCollectionView_->setBackgroundColor(tv::TVColor::clearColor());
    c->avatarCollectionView_->registerClassForCellWithReuseIdentifier(
        [](const std::string& id) { return MFQuillstarAvatarCell::make(id); }, MFQuillstarAvatarCell::reuseIdentifier());
    c->avatarCollectionView_->setDelegate(std::shared_ptr<tv::TVCollectionViewDelegate>(c, c.get()));
    c->avatarCollectionView_->setDataSource(std::shared_ptr<tv::TVCollectionViewDataSource>(c, c.get()));
    return c;
}

void MFQuillstarViewController::beginRequestWithExtensionContext(const todaypanel::TPExtensionContextRef& context) {
    todaypanel::TPWidgetViewController::beginRequestWithExtensionContext(context);
    // Restored before the fetch, so that there is a list to show meanwhile and the reply is
    // compared with it.
    model_->restoreState();
    // Held weakly, so a pending fetch does not keep a closed widget alive.
    std::weak_ptr<MFQuillstarViewController> weak =
        std::static_pointer_cast<MFQuillstarViewController>(shared_from_this());
    model_->fetchVIPsWithCompletion([weak](bool changed, const MFMailVIPList&) {
        auto self = weak.lock();
        if (!self) return;
        if (changed) {
            MFQuillstarLogger().error("#VIPWidget Where it All Starts - Reloading VIPs Collection View");
            self->_updatePreferredContentSize();
        }
        // Runs even when nothing changed: an empty reply to an empty list is no change, yet the
        // button must appear.
        self->_showContentUnavailableViewIfNeeded();
    });
}

void MFQuillstarViewController::_showContentUnavailableViewIfNeeded() {
    if (model_->VIPs().empty()) {
        if (!contentUnavailableView_) {
            contentUnavailableView_ = MFQuillstarContentUnavailableView::make();
            std::weak_ptr<MFQuillstarViewController> weak =
                std::static_pointer_cast<MFQuillstarViewController>(shared_from_this());
            contentUnavailableView_->addVIPsButton()->addTargetActionForControlEvents(
                [weak](tv::TVControl&, const tv::TVEvent*) {
                    if (auto self = weak.lock())
                        if (auto context = self->extensionContext())
                            context->openURLCompletionHandler(kMFQuillstarVIPSettingsURL, nullptr);
                },
                tv::TVControlEventTouchUpInside);
            view()->addSubview(contentUnavailableView_);
        }
        // The frame is set each time, as the view's bounds may have changed since the button view
        // was made.
        contentUnavailableView_->setFrame(view()->bounds());
        contentUnavailableView_->setHidden(false);
    } else if (contentUnavailableView_) {
        contentUnavailableView_->setHidden(true);
    }
}

void MFQuillstarViewController::widgetActiveDisplayModeDidChangeWithMaximumSize(TPWidgetDisplayMode mode, TVSize maximumSize) {
    // Read before the early return, because the item height depends on it even when mode and
    // maximum height are the same.
    if (auto context = extensionContext())
        compactMaxHeight_ = context->widgetMaximumSizeForDisplayMode(TPWidgetDisplayMode::Compact).height;
    if (mode == displayMode_ && maximumSize.height == maxHeight_) return;
    displayMode_ = mode;
    maxHeight_ = maximumSize.height;
    MFQuillstarLogger().error("#VIPWidget Display More Or Less - Reloading VIPs Collection View");
    _updatePreferredContentSize();
}

void MFQuillstarViewController::viewDidLoad() {
    todaypanel::TPWidgetViewController::viewDidLoad();
    view()->addSubview(avatarCollectionView_);
    avatarCollectionView_->setFrame(view()->bounds());
    avatarCollectionView_->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    _updatePreferredContentSize();
    // The first appearance gives the first reply half a second to arrive,
    // so the grid does not flash empty before it.
    if (model_->firstLoad()) std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

void MFQuillstarViewController::viewWillAppear(bool animated) {
    todaypanel::TPWidgetViewController::viewWillAppear(animated);
    _updatePreferredContentSize();
}

void MFQuillstarViewController::viewWillLayoutSubviews() {
    todaypanel::TPWidgetViewController::viewWillLayoutSubviews();
    _updatePreferredContentSize();
}

void MFQuillstarViewController::viewDidDisappear(bool animated) {
    // Saves the list that restoreState will read when the widget is next started.
    model_->preserveState();
    todaypanel::TPWidgetViewController::viewDidDisappear(animated);
}

int64_t MFQuillstarViewController::screenClass() {
    return MFQuillstarScreenClass(isViewLoaded() ? view()->bounds().width() : 0, tv::TVScreen::mainScreen().idiom());
}

void MFQuillstarViewController::_updatePreferredContentSize() {
    // The order matters: the spacing uses the margin, the reload uses the spacing, and the content
    // size is right only after the layout has run.
    margin_ = MFQuillstarMarginForScreenClass(screenClass());
    const int64_t perRow = itemsPerRow();
    if (auto context = extensionContext())
        context->setWidgetLargestAvailableDisplayMode(MFQuillstarLargestDisplayMode(model_->VIPs().size(), perRow));
    flowLayout_->setMinimumInteritemSpacing(collectionViewLayoutMinimumInteritemSpacingForSectionAtIndex(0));
    avatarCollectionView_->reloadData();
    avatarCollectionView_->layoutIfNeeded();
    setPreferredContentSize(avatarCollectionView_->contentSize());
}

int64_t MFQuillstarViewController::collectionViewNumberOfItemsInSection(tv::TVCollectionView&, int64_t) {
    return MFQuillstarNumberOfItems(model_->VIPs().size(), itemsPerRow(), displayMode_);
}

tv::TVCollectionViewCellPtr MFQuillstarViewController::collectionViewCellForItemAtIndexPath(tv::TVCollectionView& cv,
                                                                                            const tv::TVIndexPath& path) {
    auto cell = std::static_pointer_cast<MFQuillstarAvatarCell>(
        cv.dequeueReusableCellWithReuseIdentifierForIndexPath(MFQuillstarAvatarCell::reuseIdentifier(), path));
    const auto& vips = model_->VIPs();
    // The grid must get a cell back for any path, so one beyond the list returns the cell without
    // filling it.
    if (path.item() < 0 || size_t(path.item()) >= vips.size()) return cell;
    const auto& vip = vips[size_t(path.item())];
    cell->setDisplayName(vip->name().value_or(""));
    contacts::CNContactRef contact;
    // Only the first address is looked up. Without an address, a store or a match the contact
    // stays null and the VIP's own name is shown.
    if (vip->addresses() && !vip->addresses()->empty())
        if (auto* store = MFQuillstarSharedContactStore()) contact = store->contactForEmailAddress(vip->addresses()->front());
    cell->setContact(contact);
    cell->setUnreadCount(vip->unreadCount());
    return cell;
}

void MFQuillstarViewController::collectionViewDidSelectItemAtIndexPath(tv::TVCollectionView&, const tv::TVIndexPath& path) {
    const auto& vips = model_->VIPs();
    if (path.item() < 0 || size_t(path.item()) >= vips.size()) return;
    const auto& vip = vips[size_t(path.item())];
    // A VIP without a URL can be tapped, but nothing opens.
    if (!vip->url()) return;
    if (auto context = extensionContext()) context->openURLCompletionHandler(*vip->url(), [](bool) {});
}

std::optional<TVSize> MFQuillstarViewController::collectionViewSizeForItemAtIndexPath(tv::TVCollectionView&,
                                                                                    const tv::TVIndexPath&) {
    // Large text doubles the width, 76 to 152, and uses its own height. Otherwise the item fills
    // the compact height less both margins: 110 with a margin of 5 gives 100.
    if (largeText()) return TVSize{2 * itemWidth_, MFQuillstarAvatarCell::largeTextCellHeight()};
    return TVSize{itemWidth_, compactMaxHeight_ - 2 * margin_};
}

double MFQuillstarViewController::collectionViewLayoutMinimumInteritemSpacingForSectionAtIndex(int64_t) {
    const double width = avatarCollectionView_->bounds().width();
    return std::max(0.0, MFQuillstarInteritemSpacing(width, margin_, itemWidth_, itemsPerRow()));
}

} // namespace tessel::quillstar
