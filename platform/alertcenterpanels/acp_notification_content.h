// AlertCenterPanels stand-in: the notification a content extension is
// handed, the protocol such an extension's view controller adopts, and the
// host that runs it.
//
// A content extension is a program whose main hands its arguments to
// ACPNotificationContentExtensionMain with a maker of its principal class:
//
//   Quillchime <request.plist> <output directory>
//
// The request lays out the panel and lists what happens to it, in order:
//   { "screenWidth": 390, "screenHeight": 844,
//     "steps": [ { "notification": { "identifier": ..., "date": ...,
//                                    "content": { "title", "body", "categoryIdentifier",
//                                                 "userInfo": { ... } } } },
//                { "rotateToWidth": 844, "rotateToHeight": 390 } ],
//     "stepTimeLimit": 90 }
// After each step the host runs the main run loop until the extension is
// no longer loading (or the step's time is up), sizes the panel to the
// preferred content size, and writes what it shows as "step-<n>.png" and
// the record of every step as "result.plist" in the output directory:
//   { "steps": [ { "preferredWidth", "preferredHeight", "loading",
//                  "texts": [what its labels show], "tree": the view tree as text,
//                  "png": file name,
//                  "error": why the step could not be taken } ] }
// Exit status 0; 64 for a usage error, 65 for a request that does not
// read, 74 when the record could not be written.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/primlib/error.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::acp {

struct ACPNotificationContent {
    std::string title;
    std::string body;
    std::string categoryIdentifier;
    prim::Ref<prim::Dictionary> userInfo; // never null once decoded
};

struct ACPNotificationRequest {
    std::string identifier;
    ACPNotificationContent content;
};

struct ACPNotification {
    ACPNotificationRequest request;
    double date = 0; // seconds since 1970
};

// The dictionary the host passes, and back. Decoding checks every field's
// kind: a missing or empty identifier, or a field of another kind, is an
// error; missing texts are empty and missing user information is empty.
prim::Ref<prim::Dictionary> ACPNotificationDictionary(const ACPNotification& notification);
prim::Result<ACPNotification> ACPNotificationFromValue(const prim::Ref<prim::Value>& value);

// The view controller of a notification content extension.
class ACPNotificationContentExtension : public tv::TVViewController {
public:
    virtual void didReceiveNotification(const ACPNotification& notification) = 0;
    // Whether the extension still waits for what it will show; the host
    // draws the panel once it does not.
    virtual bool isLoadingContent() const { return false; }
};

using ACPPrincipalClassMaker = std::function<std::shared_ptr<ACPNotificationContentExtension>()>;

int ACPNotificationContentExtensionMain(int argc, char** argv, const ACPPrincipalClassMaker& principalClass);

} // namespace tessel::acp
