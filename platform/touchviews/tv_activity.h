// The share sheet: activities (an action on shared items, with a type, a
// title, an image and a place among the others), the platform's own
// save-to-photos activity, the sheet that lists them, and the print
// controller that a print activity hands its page renderer to. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/touchviews/tv_print.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::tv {

inline constexpr const char* TVActivityTypeSaveToCameraRoll = "com.corvex.TouchViews.activity.SaveToCameraRoll";
inline constexpr const char* TVActivityTypeAssignToContact = "com.corvex.TouchViews.activity.AssignToContact";
inline constexpr const char* TVActivityTypePrint = "com.corvex.TouchViews.activity.Print";
inline constexpr const char* TVActivityTypeCopyToPasteboard = "com.corvex.TouchViews.activity.CopyToPasteboard";
inline constexpr const char* TVActivityTypeMarkupAsPDF = "com.corvex.TouchViews.activity.MarkupAsPDF";
inline constexpr const char* TVActivityTypePreviewPane = "com.corvex.TouchViews.activity.PreviewPane";

// One shared item: a file URL ("file:///...") or a text.
struct TVActivityItem {
    bool isURL = false;
    std::string value;
    static TVActivityItem url(std::string u) { return {true, std::move(u)}; }
    static TVActivityItem text(std::string t) { return {false, std::move(t)}; }
    bool operator==(const TVActivityItem&) const = default;
};
using TVActivityItems = std::vector<TVActivityItem>;

class TVActivity : public std::enable_shared_from_this<TVActivity> {
public:
    virtual ~TVActivity() = default;
    virtual std::string activityType() const = 0;
    virtual std::string activityTitle() const = 0;
    virtual TVImagePtr activityImage() const { return nullptr; }
    // The image the sheet shows; the plain one unless a subclass knows better.
    virtual TVImagePtr _activityImage() const { return activityImage(); }
    // The sheet places the activity just before the one of this type.
    virtual std::optional<std::string> _beforeActivity() const { return std::nullopt; }
    virtual bool canPerformWithActivityItems(const TVActivityItems& items) const { (void)items; return true; }
    virtual void prepareWithActivityItems(const TVActivityItems& items) { (void)items; }
    virtual void performActivity() { activityDidFinish(true); }
    // After the activity finished and the sheet went away.
    virtual void _cleanup() {}
    // Ends the activity; the sheet reports it to its completion.
    void activityDidFinish(bool completed);

    using FinishHandler = std::function<void(bool completed)>;
    void setFinishHandler_(FinishHandler h) { finish_ = std::move(h); }

private:
    FinishHandler finish_;
};
using TVActivityPtr = std::shared_ptr<TVActivity>;

// Saves the image and video files among its items to the photo library.
class TVSaveToCameraRollActivity : public TVActivity {
public:
    std::string activityType() const override { return TVActivityTypeSaveToCameraRoll; }
    std::string activityTitle() const override { return "Save to Photos"; }
    TVImagePtr activityImage() const override;
    // True when any item is an image or video file.
    bool canPerformWithActivityItems(const TVActivityItems& items) const override;
    void prepareWithActivityItems(const TVActivityItems& items) override { pending_ = items; }
    void performActivity() override;
    const TVActivityItems& pendingItems() const { return pending_; }

private:
    TVActivityItems pending_;
};

// Items -> the share sheet: the application's activities with the
// system's (save to photos, assign to contact, print, copy), less the
// excluded types, each placed by its ordering hint.
class TVActivityViewController : public TVViewController {
public:
    TVActivityViewController(TVActivityItems items, std::vector<TVActivityPtr> applicationActivities);
    std::string className() const override { return "TVActivityViewController"; }

    const TVActivityItems& activityItems() const { return items_; }
    const std::vector<std::string>& excludedActivityTypes() const { return excluded_; }
    void setExcludedActivityTypes(std::vector<std::string> types) { excluded_ = std::move(types); }
    // The activities shown, in order: those that can perform with the items.
    std::vector<TVActivityPtr> activities() const;
    std::vector<std::string> activityTitles() const;

    using Completion = std::function<void(const std::string& activityType, bool completed, const TVActivityItems& returned)>;
    void setCompletionWithItemsHandler(Completion c) { completion_ = std::move(c); }
    const Completion& completionWithItemsHandler() const { return completion_; }

    // Test driver: picks the activity of that type (false when it is not
    // shown): prepare, perform, and once it finished the completion, then
    // its clean-up.
    bool performActivityOfType(const std::string& type, const TVActivityItems& returnedItems = {});

    // The sheet at the foot of the screen: the item's name, then a row for
    // each shown activity (its picture and title), which a tap picks.
    void loadView() override;

private:
    TVActivityItems items_;
    std::vector<TVActivityPtr> applicationActivities_;
    std::vector<TVActivityPtr> systemActivities_;
    std::vector<std::string> excluded_;
    Completion completion_;
};

} // namespace tessel::tv
