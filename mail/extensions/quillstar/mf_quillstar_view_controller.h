// The VIP widget's views: a grid of the VIPs' avatars, each with the
// sender's name and a badge of unread messages, in TodayPanel; a button to
// the VIP settings when there are none.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/extensions/quillstar/mf_quillstar_model.h"
#include "platform/contacts/cn_contacts.h"
#include "platform/todaypanel/tp_widget.h"
#include "platform/touchviews/tv_collection_view.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::quillstar {

// Declares the widget's sizing functions, its views and the controller that joins them to the
// model. The controller is both data source and delegate of the collection view, so the item
// count, the cells, their sizes and the response to a tap come from one object. Sizing starts from
// a screen class, which selects the margin and the items per row. A cell takes its contact, name
// and unread count through separate setters and holds an avatar, a label, a badge and a dimming
// view. Views and the controller are obtained through their static factories where these exist,
// and the model must be in place before the controller is asked about pending work.
inline constexpr const char* kMFQuillstarVIPSettingsURL = "x-corvex-mail-vip-settings://";

// ---- grid geometry (points) -------------------------------------------------
// Screen class: 0 phone, 1 tablet narrower than 556, 2 wider tablet.
int64_t MFQuillstarScreenClass(double viewWidth, tv::TVUserInterfaceIdiom idiom);
// Takes the class that MFQuillstarScreenClass returns, not a width, so the thresholds for tablets
// stay in one place.
double MFQuillstarMarginForScreenClass(int64_t screenClass);
int64_t MFQuillstarItemsPerRowForScreenClass(int64_t screenClass);
// 90 on a phone whose main screen is 736 or 414 high, else 76.
double MFQuillstarItemWidth(tv::TVUserInterfaceIdiom idiom, double mainScreenHeight);
// The VIP count is unsigned while the row size and the result are signed, so arithmetic that mixes
// them needs a conversion first.
int64_t MFQuillstarNumberOfItems(size_t vipCount, int64_t itemsPerRow, todaypanel::TPWidgetDisplayMode mode);
double MFQuillstarInteritemSpacing(double collectionWidth, double margin, double itemWidth, int64_t itemsPerRow);
todaypanel::TPWidgetDisplayMode MFQuillstarLargestDisplayMode(size_t vipCount, int64_t itemsPerRow);
// Tablets whose reference screen is taller than 1024 get the larger badge.
bool MFQuillstarIsLargeTablet();

// ---- views ------------------------------------------------------------------
class BadgeView : public tv::TVView {
public:
    // Views hold their subviews from make(): a view is added to another
    // only once it is shared.
    static std::shared_ptr<BadgeView> make();
    // Public, but callers go through make(), since an object built directly has no shared owner
    // yet.
    BadgeView();
    std::string className() const override { return "BadgeView"; }
    uint64_t count() const { return count_; }
    void setCount(uint64_t count);
    tv::TVSize intrinsicContentSize() const override;
    void layoutSubviews() override;
    void drawContent(tv::TVGraphics& graphics) const override;
    // The system test searches the dump for "badge " and parses the digits six characters on, so a
    // count of 3 must read "badge 3". Changing the wording breaks that test.
    std::string dumpText() const override { return "badge " + std::to_string(count_); }
    const std::shared_ptr<tv::TVLabel>& labelView() const { return labelView_; }
    static tv::TVFont badgeFont();

private:
    std::shared_ptr<tv::TVLabel> labelView_;
    uint64_t count_ = 0;
};

// A contact's picture as a circle: its initials, as there are no pictures
// drawn here.
class MFQuillstarAvatarView : public tv::TVView {
public:
    std::string className() const override { return "MFQuillstarAvatarView"; }
    // Stores the reference and nothing more: no layout or redraw is requested here.
    void setContact(contacts::CNContactRef contact) { contact_ = std::move(contact); }
    void setFallbackName(std::string name) { fallbackName_ = std::move(name); }
    std::string initials() const;
    void drawContent(tv::TVGraphics& graphics) const override;
    // The picture's frame within the view.
    tv::TVRect contentImageFrame() const;

private:
    contacts::CNContactRef contact_;
    std::string fallbackName_;
};

// One grid item. The contact, name and count belong to the VIP shown at the moment, while the
// subviews stay with the cell as it is recycled from one VIP to another.
class MFQuillstarAvatarCell : public tv::TVCollectionViewCell {
public:
    static std::shared_ptr<MFQuillstarAvatarCell> make(std::string reuseIdentifier);
    explicit MFQuillstarAvatarCell(std::string reuseIdentifier);
    std::string className() const override { return "MFQuillstarAvatarCell"; }
    // Registering the cell class and dequeuing a cell have to use the same string, so both should
    // take it from here.
    static std::string reuseIdentifier() { return "vipavatarcell"; }
    static double largeTextCellHeight();
    static std::vector<std::string> contactKeysToFetch();

    // The cell and its avatar view each have a contact_ of their own, so a change to one has to
    // reach the other or the circle and the cell disagree.
    void setContact(contacts::CNContactRef contact);
    void setDisplayName(const std::string& name);
    void setUnreadCount(uint64_t count);
    void setHighlighted(bool highlighted);
    // Runs before a recycled cell is handed out again. Per-VIP state added to the cell needs
    // resetting here, or it can show up under the next VIP.
    void prepareForReuse() override;
    void layoutSubviews() override;

    const contacts::CNContactRef& contact() const { return contact_; }
    const std::string& displayName() const { return displayName_; }
    uint64_t unreadCount() const { return unreadCount_; }
    const std::shared_ptr<tv::TVLabel>& label() const { return label_; }
    const std::shared_ptr<BadgeView>& badgeView() const { return badgeView_; }
    const std::shared_ptr<MFQuillstarAvatarView>& avatarView() const { return avatarView_; }
    const std::shared_ptr<tv::TVView>& dimmingView() const { return dimmingView_; }

private:
    contacts::CNContactRef contact_;
    std::string displayName_;
    uint64_t unreadCount_ = 0;
    std::shared_ptr<MFQuillstarAvatarView> avatarView_;
    std::shared_ptr<tv::TVLabel> label_;
    std::shared_ptr<BadgeView> badgeView_;
    std::shared_ptr<tv::TVView> dimmingView_;
};

// Stands in for the grid when the VIP list is known to be empty. A refused connection is a
// different case: the system test expects this view to be absent then.
class MFQuillstarContentUnavailableView : public tv::TVView {
public:
    static std::shared_ptr<MFQuillstarContentUnavailableView> make();
    MFQuillstarContentUnavailableView();
    std::string className() const override { return "MFQuillstarContentUnavailableView"; }
    const std::shared_ptr<tv::TVButton>& addVIPsButton() const { return addVIPsButton_; }
    void layoutSubviews() override;

private:
    std::shared_ptr<tv::TVButton> addVIPsButton_;
};

// The process's contacts store, made once on first use.
contacts::CNContactStore* MFQuillstarSharedContactStore();

// Drives the widget over a model it does not own, and answers the collection view's questions
// about items, cells, sizes and taps.
class MFQuillstarViewController : public todaypanel::TPWidgetViewController,
                                  public tv::TVCollectionViewDataSource,
                                  public tv::TVCollectionViewDelegate {
public:
    // The widget over the process's shared model, or over `model`.
    static std::shared_ptr<MFQuillstarViewController> initWithNibNameBundle(MFQuillstarModel* model = nullptr);

    void beginRequestWithExtensionContext(const todaypanel::TPExtensionContextRef& context) override;
    void widgetActiveDisplayModeDidChangeWithMaximumSize(todaypanel::TPWidgetDisplayMode mode,
                                                         tv::TVSize maximumSize) override;
    // Dereferences model_ without a check, so it may be called only once the factory has supplied
    // a model.
    bool widgetHasPendingWork() const override { return model_->hasPendingWork(); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillLayoutSubviews() override;
    void viewDidDisappear(bool animated) override;

    int64_t collectionViewNumberOfItemsInSection(tv::TVCollectionView& cv, int64_t section) override;
    tv::TVCollectionViewCellPtr collectionViewCellForItemAtIndexPath(tv::TVCollectionView& cv,
                                                                    const tv::TVIndexPath& indexPath) override;
    void collectionViewDidSelectItemAtIndexPath(tv::TVCollectionView& cv, const tv::TVIndexPath& indexPath) override;
    std::optional<tv::TVSize> collectionViewSizeForItemAtIndexPath(tv::TVCollectionView& cv,
                                                                  const tv::TVIndexPath& indexPath) override;
    double collectionViewLayoutMinimumInteritemSpacingForSectionAtIndex(int64_t section);

    double margin() const { return margin_; }
    double itemWidth() const { return itemWidth_; }
    todaypanel::TPWidgetDisplayMode displayMode() const { return displayMode_; }
    double maxHeight() const { return maxHeight_; }
    const std::shared_ptr<tv::TVCollectionView>& avatarCollectionView() const { return avatarCollectionView_; }
    const std::shared_ptr<MFQuillstarContentUnavailableView>& contentUnavailableView() const {
        return contentUnavailableView_;
    }
    // A const controller still gives out a mutable model, because constness covers the pointer and
    // not what it points to.
    MFQuillstarModel& model() const { return *model_; }

    int64_t screenClass();
    // Worked out again on each call and not cached, so it follows the current screen class. It
    // cannot be const because screenClass() is not.
    int64_t itemsPerRow() { return MFQuillstarItemsPerRowForScreenClass(screenClass()); }
    void _updatePreferredContentSize();
    void _showContentUnavailableViewIfNeeded();

private:
    // Not owned: the model has to outlive the controller. It is null until set, and model() and
    // widgetHasPendingWork() both rely on it being set.
    MFQuillstarModel* model_ = nullptr;
    double margin_ = 5;
    // Starts at the ordinary item width; the wider 90 applies to the phone heights listed at
    // MFQuillstarItemWidth.
    double itemWidth_ = 76;
    todaypanel::TPWidgetDisplayMode displayMode_ = todaypanel::TPWidgetDisplayMode::Compact;
    double maxHeight_ = 0;
    // In points. The system test expects a compact picture of this height at two pixels per point,
    // which is 220 pixels.
    double compactMaxHeight_ = 110;
    std::shared_ptr<tv::TVCollectionViewFlowLayout> flowLayout_;
    std::shared_ptr<tv::TVCollectionView> avatarCollectionView_;
    std::shared_ptr<MFQuillstarContentUnavailableView> contentUnavailableView_;
};

} // namespace tessel::quillstar
