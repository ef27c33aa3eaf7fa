// A user activity: what the user is doing in a view controller, offered to
// the user's other devices (continuation) and to prediction. The platform's
// own hand-over is not on this system: an activity keeps its values, and
// becoming current only makes it the process's current one.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "platform/indexfeed/if_searchable_item_attribute_set.h"
#include "platform/primlib/values.h"

namespace tessel::tv {

class TVUserActivity : public std::enable_shared_from_this<TVUserActivity> {
public:
    explicit TVUserActivity(std::string activityType) : activityType_(std::move(activityType)) {}
    static std::shared_ptr<TVUserActivity> initWithActivityType(std::string activityType) {
        return std::make_shared<TVUserActivity>(std::move(activityType));
    }

    const std::string& activityType() const { return activityType_; }
    std::string title;
    prim::Ref<prim::Dictionary> userInfo;
    std::set<std::string> requiredUserInfoKeys;
    bool eligibleForSearch = false;
    bool eligibleForPrediction = false;
    // Offered to the user's other devices.
    bool eligibleForHandoff = false;
    // What the search index shows for the activity; none: nothing.
    indexfeed::IFSearchableItemAttributeSetPtr contentAttributeSet;

    void becomeCurrent();
    // No longer the current one (nothing when another became current since).
    void resignCurrent();
    // The activity that became current last (held weakly); none after it went.
    static std::shared_ptr<TVUserActivity> currentActivity();
    // How often this activity became current.
    uint64_t becomeCurrentCount() const { return becomeCurrentCount_; }

private:
    std::string activityType_;
    uint64_t becomeCurrentCount_ = 0;
};
using TVUserActivityPtr = std::shared_ptr<TVUserActivity>;

} // namespace tessel::tv
