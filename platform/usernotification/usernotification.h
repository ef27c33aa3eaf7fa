// The Primlib user notification: a system alert the home-screen shell draws
// (header, message, buttons, text fields, home-screen options), posted by a
// daemon and answered by the user. Here the alerts are held by the alert
// hub `usernotificationd` of the TESSEL_ROOT; a tool or a test reads them
// and answers as the user would.
//
//   int32_t error = 0;
//   auto alert = usernotification::UserNotification::create(0, 0, *contents, &error);
//   auto source = alert->createRunLoopSource([](UserNotification& n, uint32_t flags) { ... });
//   source->scheduleWithRunLoop(runloop::RunLoop::current(), runloop::kDefaultMode);
//
//   // as the user:
//   for (const auto& shown : usernotification::copyShownAlerts()) ...
//   usernotification::respond(shown.identifier, usernotification::kDefaultResponse, {"secret"});
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

namespace tessel::usernotification {

// Keys of an alert's contents.
inline constexpr const char* kAlertHeaderKey = "AlertHeader";
inline constexpr const char* kAlertMessageKey = "AlertMessage"; // a string, or an array of strings shown joined
inline constexpr const char* kDefaultButtonTitleKey = "DefaultButtonTitle";
inline constexpr const char* kAlternateButtonTitleKey = "AlternateButtonTitle";
inline constexpr const char* kOtherButtonTitleKey = "OtherButtonTitle";
inline constexpr const char* kTextFieldTitlesKey = "TextFieldTitles"; // array of strings: one field each
inline constexpr const char* kTextFieldValuesKey = "TextFieldValues"; // initial values; in a response the typed ones
inline constexpr const char* kLocalizationURLKey = "LocalizationURL";
// Home-screen options.
inline constexpr const char* kDismissOnLockKey = "HomedeckDismissOnLock";
inline constexpr const char* kMessageDelimiterKey = "HomedeckMessageDelimiter";
inline constexpr const char* kTopMostKey = "HomedeckTopMost";
inline constexpr const char* kForcesModalAlertAppearanceKey = "HomedeckForcesModalAlertAppearance";
inline constexpr const char* kDisplayActionButtonOnLockScreenKey = "HomedeckDisplayActionButtonOnLockScreen";
// Array of the bundle identifiers of the applications over which the alert
// may show.
inline constexpr const char* kAllowedApplicationsKey = "HomedeckAllowedApplications";

// The low two bits of the response flags.
enum : uint32_t {
    kDefaultResponse = 0,
    kAlternateResponse = 1,
    kOtherResponse = 2,
    kCancelResponse = 3, // dismissed by the system (time-out, hub gone)
};
inline constexpr uint32_t kResponseMask = 3;
// Flag of text field `index` whose text is secret: drawn hidden, never
// pre-filled, never stored or listed by the hub.
constexpr uint32_t secureTextField(unsigned index) { return index < 16 ? 1u << (16 + index) : 0; }

enum Status : int32_t {
    kOK = 0,
    kInvalidContents = 1, // not a dictionary of strings, numbers, booleans and arrays of strings
    kUnavailable = 2,     // no hub could be reached
    kUnknownAlert = 3,    // no such alert is shown (answered, cancelled or never posted)
    kNotAllowed = 4,      // the caller may not answer alerts
};

class UserNotification;
class RunLoopSource;
using UserNotificationPtr = std::shared_ptr<UserNotification>;
using ResponseCallback = std::function<void(UserNotification& notification, uint32_t responseFlags)>;

class UserNotification : public std::enable_shared_from_this<UserNotification> {
public:
    // Posts the alert; it is shown at once. `timeout` in seconds (0: none);
    // when it passes the alert goes away with kCancelResponse. Null with
    // `*error` set when the contents are refused or no hub answers.
    static UserNotificationPtr create(double timeout, uint32_t flags, const prim::Dictionary& contents,
                                      int32_t* error = nullptr);

    uint64_t identifier() const { return identifier_; }
    bool hasResponse() const;
    uint32_t responseFlags() const;
    // What came back with the answer (the typed text-field values); null
    // before an answer.
    prim::Ref<prim::Dictionary> responseDictionary() const;
    // Entry `index` of the response's array under `key` (or the string
    // under `key` for index 0); null when there is none.
    prim::Ref<prim::String> responseValue(std::string_view key, size_t index) const;

    // Takes the alert down. The poster is not told: no response follows.
    int32_t cancel();

    // A source that calls `callback` once, on the run loop's thread, when
    // the answer arrives (at once when it is already there). The source
    // holds the notification.
    std::shared_ptr<RunLoopSource> createRunLoopSource(ResponseCallback callback, int order = 0);

    ~UserNotification();

    // Used by the library's connection.
    void deliver(uint32_t flags, prim::Ref<prim::Dictionary> response);

private:
    UserNotification() = default;
    uint64_t identifier_ = 0;
    mutable std::mutex m_;
    bool answered_ = false;
    bool cancelled_ = false;
    uint32_t flags_ = 0;
    prim::Ref<prim::Dictionary> response_;
    std::vector<std::weak_ptr<RunLoopSource>> sources_;
    friend class RunLoopSource;
};

class RunLoopSource final : public runloop::RunLoopSchedulable, public std::enable_shared_from_this<RunLoopSource> {
public:
    void scheduleWithRunLoop(runloop::RunLoop& loop, const runloop::Mode& mode) override;
    void unscheduleFromRunLoop(runloop::RunLoop& loop, const runloop::Mode& mode) override;
    // Stops delivery for good.
    void invalidate();
    bool isValid() const;
    ~RunLoopSource() override;

    RunLoopSource(UserNotificationPtr notification, ResponseCallback callback, int order);
    void signal(); // the answer is there

private:
    void perform();
    UserNotificationPtr notification_;
    ResponseCallback callback_;
    runloop::SourcePtr source_;
    std::mutex m_;
    std::vector<runloop::RunLoop*> loops_;
    bool fired_ = false;
};

// ---- As the user --------------------------------------------------------------

struct ShownAlert {
    uint64_t identifier = 0;
    pid_t pid = 0;           // the poster, as the kernel saw it
    std::string process;     // its short name
    uint32_t flags = 0;
    double timeout = 0;
    prim::Ref<prim::Dictionary> contents; // secure fields' values are never here
};

// The alerts on screen, oldest first. Empty with `*status` set on failure.
std::vector<ShownAlert> copyShownAlerts(int32_t* status = nullptr);
// Answers alert `identifier` as the user: `response` is one of the four
// responses, `textFieldValues` what was typed (at most one per field).
int32_t respond(uint64_t identifier, uint32_t response, const std::vector<std::string>& textFieldValues = {});

// The hub's files under the root's run directory.
std::string hubSocketName();
std::string hubLockName();

// Whether `contents` may be posted (the check the hub makes too).
bool isValidContents(const prim::Dictionary& contents);

} // namespace tessel::usernotification
