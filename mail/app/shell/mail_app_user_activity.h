// Continued activities and home-screen quick actions as the application
// delegate receives them: refusals while the disk is critically full or
// account setup is shown, then hand-over to the user activity router, and
// the New Message, Search and favourite quick actions.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/primlib/error.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {

class MailAppController;

class MailAppUserActivity {
public:
    // delegate: applicationWillContinueUserActivityWithType
    bool applicationWillContinueUserActivityWithType(tv::TVApplication& application, const std::string& activityType);
    // delegate: applicationContinueUserActivityRestorationHandler
    bool applicationContinueUserActivityRestorationHandler(
        tv::TVApplication& application, const prim::Ref<prim::Dictionary>& activity,
        std::function<void(const std::vector<std::shared_ptr<tv::TVResponder>>&)> restorationHandler);
    // delegate: applicationDidFailToContinueUserActivityWithTypeError
    void applicationDidFailToContinueUserActivityWithTypeError(tv::TVApplication& application,
                                                               const std::string& activityType,
                                                               const std::string& error);
    // The same with an error object (the router's simulated failure).
    void applicationDidFailToContinueUserActivityWithTypeErrorObject(const std::string& activityType,
                                                                     const prim::Ref<prim::Error>& error);
    // delegate: applicationPerformActionForShortcutItemCompletionHandler
    void applicationPerformActionForShortcutItemCompletionHandler(tv::TVApplication& application,
                                                                  const tv::TVApplicationShortcutItem& item,
                                                                  std::function<void(bool)> completion);

private:
    MailAppController& app();
    // Disk critically full or account setup shown.
    bool refusesContinuation_();
};

} // namespace tessel::quillon
