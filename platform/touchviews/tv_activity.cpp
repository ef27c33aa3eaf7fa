/*
 * Builds a share sheet for a list of items and runs the activity picked from it. The controller
 * merges its system activities with the application's anew on each call of `activities()`; the
 * rows, the titles and the lookup by type all use that list, so a type that is not shown cannot be
 * performed. Performing sets a finish handler, hands over the items and starts the activity. The
 * activity ends through `activityDidFinish`, which leads to the sheet's completion and then the
 * activity's clean-up.
 */
#include "platform/touchviews/tv_activity.h"

#include <algorithm>

#include "platform/photolibrary/ph_photo_library.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::tv {
namespace {

std::string pathOfURL(const std::string& url) {
    static constexpr char kScheme[] = "file://";
    return url.compare(0, sizeof kScheme - 1, kScheme) == 0 ? url.substr(sizeof kScheme - 1) : url;
}

// The system's activities that are not ours to specify: shown by their
// titles, they finish at once.
class SystemActivity : public TVActivity {
public:
    SystemActivity(std::string type, std::string title) : type_(std::move(type)), title_(std::move(title)) {}
    std::string activityType() const override { return type_; }
    std::string activityTitle() const override { return title_; }

private:
    std::string type_, title_;
};

// What the sheet is of: the first item's file name, or its text.
std::string nameOfItems(const TVActivityItems& items) {
    if (items.empty()) return {};
    const auto& item = items.front();
    // Without a line break `find` gives `npos`, and `substr` then takes the whole text.
    if (!item.isURL) return item.value.substr(0, item.value.find('\n'));
    const std::string path = pathOfURL(item.value);
    const auto slash = path.find_last_of('/');
    // "/a/b.png" gives "b.png"; a path without a slash is its own name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr double kSheetInset = 8;
constexpr double kSheetHeaderHeight = 52;
constexpr double kSheetRowHeight = 52;
constexpr double kSheetIconSize = 28;
// Above the screen's home indicator.
constexpr double kSheetBottomMargin = 34;

} // namespace

void TVActivity::activityDidFinish(bool completed) {
    // The handler is moved out before it runs, so a second call reports nothing. The handler also
    // holds a reference to this activity, and taking it out of the member ends that cycle.
    auto handler = std::move(finish_);
    finish_ = nullptr;
    if (handler) handler(completed);
}

TVImagePtr TVSaveToCameraRollActivity::activityImage() const { return TVImage::imageNamed("TVActivitySaveToCameraRoll"); }

// One fitting file among the items is enough; an empty list gives false. Texts are skipped before
// their value is looked at as a path.
bool TVSaveToCameraRollActivity::canPerformWithActivityItems(const TVActivityItems& items) const {
    return std::any_of(items.begin(), items.end(), [](const TVActivityItem& i) {
        return i.isURL && photos::PHAssetKindOfFile(pathOfURL(i.value)) != photos::PHAssetKind::None;
    });
}

// Works on the items kept by `prepareWithActivityItems`, which has to run first: without it the
// list is empty and nothing is saved.
void TVSaveToCameraRollActivity::performActivity() {
    for (const auto& item : pending_)
        if (item.isURL) photos::PHSaveAssetWithURL(item.value);
    // Emptied before the finish is reported, so the handler already sees no pending items and a
    // repeated call does not save them twice.
    pending_.clear();
    activityDidFinish(true);
}

TVActivityViewController::TVActivityViewController(TVActivityItems items, std::vector<TVActivityPtr> applicationActivities)
    : items_(std::move(items)), applicationActivities_(std::move(applicationActivities)) {
    // This order is the base order of the sheet, into which `activities()` places the
    // application's own.
    systemActivities_ = {
        std::make_shared<TVSaveToCameraRollActivity>(),
        std::make_shared<SystemActivity>(TVActivityTypeAssignToContact, "Assign to Contact"),
        std::make_shared<SystemActivity>(TVActivityTypePrint, "Print"),
        std::make_shared<SystemActivity>(TVActivityTypeCopyToPasteboard, "Copy"),
        std::make_shared<SystemActivity>(TVActivityTypeMarkupAsPDF, "Create PDF"),
    };
}

// Works in four steps: the system activities that remain, the application's placed by hint, those
// left over put in front, and last the filter by items. The filter comes last so that a hint still
// finds its place when the activity it names cannot perform with these items.
std::vector<TVActivityPtr> TVActivityViewController::activities() const {
    auto excluded = [&](const TVActivityPtr& a) {
        return std::find(excluded_.begin(), excluded_.end(), a->activityType()) != excluded_.end();
    };
    // An application activity of a system type takes the system one's place.
    auto replaced = [&](const TVActivityPtr& a) {
        return std::any_of(applicationActivities_.begin(), applicationActivities_.end(),
                           [&](const TVActivityPtr& x) { return x && x->activityType() == a->activityType(); });
    };
    std::vector<TVActivityPtr> list;
    for (const auto& a : systemActivities_)
        if (!excluded(a) && !replaced(a)) list.push_back(a);
    // An application activity goes just before the one its hint names; a
    // hint may name another application activity, so placing repeats until
    // nothing more finds its place. The rest lead the sheet, in order.
    std::vector<TVActivityPtr> waiting;
    for (const auto& a : applicationActivities_)
        if (a && !excluded(a)) waiting.push_back(a);
    // Say X hints at Y and Y hints at Print, in that order. The first pass skips X and puts Y
    // before Print; the second finds Y and puts X before it, giving X, Y, Print. Each further pass
    // needs a placement in the one before, so hints that name nothing, or each other in a circle,
    // end the loop.
    for (bool progress = true; progress && !waiting.empty();) {
        progress = false;
        for (auto it = waiting.begin(); it != waiting.end();) {
            auto hint = (*it)->_beforeActivity();
            auto target = hint ? std::find_if(list.begin(), list.end(),
                                              [&](const TVActivityPtr& x) { return x->activityType() == *hint; })
                               : list.end();
            if (target == list.end()) {
                ++it;
                continue;
            }
            // Two activities with the same hint keep their order, since the later one also goes
            // directly before the target. The insertion may invalidate `target`, which is looked
            // up afresh for the next activity.
            list.insert(target, *it);
            it = waiting.erase(it);
            progress = true;
        }
    }
    list.insert(list.begin(), waiting.begin(), waiting.end());
    std::vector<TVActivityPtr> shown;
    for (const auto& a : list)
        if (a->canPerformWithActivityItems(items_)) shown.push_back(a);
    return shown;
}

std::vector<std::string> TVActivityViewController::activityTitles() const {
    std::vector<std::string> out;
    for (const auto& a : activities()) out.push_back(a->activityTitle());
    return out;
}

// Picks the first shown activity of the type. True means that it was started, not that it has
// finished: an activity may call `activityDidFinish` later.
bool TVActivityViewController::performActivityOfType(const std::string& type, const TVActivityItems& returnedItems) {
    for (const auto& a : activities()) {
        if (a->activityType() != type) continue;
        // Held weakly, so an activity that is still running does not keep the sheet alive. If the
        // sheet is gone by the end, the completion is skipped but the clean-up still runs.
        std::weak_ptr<TVActivityViewController> weak =
            std::static_pointer_cast<TVActivityViewController>(sharedController());
        // Set before `performActivity`, because an activity may finish inside that call, as the
        // default one does. The captured `a` keeps the activity alive until it reports its end.
        a->setFinishHandler_([weak, a, returnedItems](bool completed) {
            auto self = weak.lock();
            if (self && self->completion_) self->completion_(a->activityType(), completed, returnedItems);
            a->_cleanup();
        });
        a->prepareWithActivityItems(items_);
        a->performActivity();
        return true;
    }
    return false;
}

void TVActivityViewController::loadView() {
    const TVRect screen = TVScreen::mainScreen().bounds();
    auto root = std::make_shared<TVView>(screen);
    root->setBackgroundColor(TVColor::blackColor().colorWithAlphaComponent(0.2));
    const double width = screen.width() - 2 * kSheetInset;
    const auto shown = activities();
    // One header and one row per activity: five activities give 52 + 5 * 52 = 312 points. The
    // card's top is worked out from this height, so its foot stays 34 points above the screen's.
    const double height = kSheetHeaderHeight + kSheetRowHeight * double(shown.size());
    auto card = std::make_shared<TVView>(
        TVRect{kSheetInset, screen.height() - kSheetBottomMargin - height, width, height});
    card->setBackgroundColor(TVColor::colorWithWhiteAlpha(0.97, 1));
    card->setCornerRadius(13);
    card->setClipsToBounds(true);
    // The flexible top margin keeps the card at the foot when the root view changes height.
    card->setAutoresizingMask(TVViewAutoresizingFlexibleWidth | TVViewAutoresizingFlexibleTopMargin);
    auto name = std::make_shared<TVLabel>(TVRect{16, 0, width - 32, kSheetHeaderHeight});
    name->setText(nameOfItems(items_));
    name->setFont(TVFont::boldSystemFontOfSize(15));
    card->addSubview(name);
    const auto hairline = TVColor::colorWithRedGreenBlueAlpha(60.0 / 255, 60.0 / 255, 67.0 / 255, 0.29);
    double y = kSheetHeaderHeight;
    for (const auto& activity : shown) {
        auto separator = std::make_shared<TVView>(TVRect{0, y, width, 0.5});
        separator->setBackgroundColor(hairline);
        card->addSubview(separator);
        auto row = TVButton::buttonWithType(TVButtonType::Custom);
        row->setFrame({0, y, width, kSheetRowHeight});
        // The button belongs to the controller's own view, so a strong reference in its action
        // would form a cycle.
        std::weak_ptr<TVActivityViewController> weak = std::static_pointer_cast<TVActivityViewController>(sharedController());
        const std::string type = activity->activityType();
        row->addTargetActionForControlEvents(
            [weak, type](TVControl&, const TVEvent*) {
                auto self = weak.lock();
                // A tap does nothing once the sheet is gone or no longer presented.
                if (!self || !self->presentingViewController()) return;
                // The activity starts only after the sheet is dismissed. The strong `self` keeps
                // the controller alive until then, and the type is looked up again in the list as
                // it stands at that time.
                self->dismissViewControllerAnimatedCompletion(false, [self, type] { self->performActivityOfType(type); });
            },
            TVControlEventTouchUpInside);
        // Leaves room for the icon: in a card 359 wide the title spans 16 to 303 and the icon 315
        // to 343, with a gap of 12 between them and 16 at the right edge.
        auto title = std::make_shared<TVLabel>(TVRect{16, 0, width - 32 - kSheetIconSize - 12, kSheetRowHeight});
        title->setText(activity->activityTitle());
        title->setFont(TVFont::systemFontOfSize(17));
        row->addSubview(title);
        if (auto image = activity->activityImage()) {
            auto icon = std::make_shared<TVImageView>(image);
            icon->setFrame({width - 16 - kSheetIconSize, (kSheetRowHeight - kSheetIconSize) / 2, kSheetIconSize, kSheetIconSize});
            icon->setTintColor(TVColor::blackColor());
            row->addSubview(icon);
        }
        card->addSubview(row);
        y += kSheetRowHeight;
    }
    root->addSubview(card);
    setView(root);
}

} // namespace tessel::tv
