// TouchViews remote view service stand-in: the service program's side (its
// application main, which builds the hosted view controller its bundle
// names and runs what the host asks of it) and the host's side (which
// starts the service program and reads back what it showed and called).
//
// A service program registers the controller classes it can vend, then
// hands its arguments to TVSApplicationMain with no class names, so that
// both come from its bundle's property list "<Name>.app/Info.plist" beside
// the program:
//   { "TVSViewControllerClassName": "...",
//     "TVSPrincipalClass": "TVApplication" (optional; the only one here),
//     "TVSDelegateClass": none here (the application is its own delegate) }
//
//   <service program> <output directory>      (the request on standard input)
//
// The request, a property list:
//   { "screenWidth": 390, "screenHeight": 844, "approveSend": true,
//     "steps": [ { "message": "<operation>", "arguments": { ... } }, ... ],
//     "stepTimeLimit": 30 }
// After each step the service runs its main run loop until the operation
// replied (or the step's time is up), lays the view out and writes what it
// shows as "step-<n>.png" in the output directory. Its answer on standard
// output, a property list:
//   { "steps": [ { "reply": value (when it replied), "replied": bool,
//                  "tree": the view tree as text, "png": file name,
//                  "error": why the step could not be taken } ],
//     "hostCalls": [ { "call": "<host operation>", ... } ] }
// Exit status 0; 64 usage, 65 a request that does not read, 69 a bundle
// that names no class this program vends, 74 an answer that cannot be
// written.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/primlib/error.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::tvs {

// What the service records of the calls its controller makes to the host.
using TVSHostCallRecorder = std::function<void(const prim::Ref<prim::Dictionary>& call)>;

// The host as the service sees it: whether it approves a send, and where
// its calls are recorded. What the host is entitled to is not its word:
// this host holds no entitlement of its own.
struct TVSHost {
    bool approvesSend = true;
    TVSHostCallRecorder record;
};

// A controller vended by a view service, with its exported interface.
class TVSHostedViewController {
public:
    using Reply = std::function<void(const prim::Ref<prim::Value>& value)>;
    virtual ~TVSHostedViewController() = default;
    virtual std::shared_ptr<tv::TVViewController> viewController() = 0;
    virtual void connectHost(const TVSHost& host) = 0;
    // One message of the exported interface. An unknown message or bad
    // arguments answer an error and never call `reply`.
    virtual prim::Result<void> receiveMessage(const std::string& message, const prim::Ref<prim::Dictionary>& arguments,
                                        Reply reply) = 0;
};

using TVSHostedViewControllerMaker = std::function<std::unique_ptr<TVSHostedViewController>()>;
void TVSRegisterViewControllerClass(const std::string& className, TVSHostedViewControllerMaker maker);

// The service program's application main. Null or empty class names are
// read from the bundle's property list; the hosted controller's class always
// is. Returns when the application ends.
int TVSApplicationMain(int argc, char** argv, const char* principalClassName, const char* delegateClassName);

// ---- The host side ----------------------------------------------------------

struct TVSStep {
    std::string message;
    prim::Ref<prim::Dictionary> arguments; // may be null
};

struct TVSRequest {
    double screenWidth = 390, screenHeight = 844;
    bool approveSend = true;
    std::vector<TVSStep> steps;
    double stepTimeLimit = 30;
};

struct TVSStepRecord {
    bool replied = false;
    prim::Ref<prim::Value> reply;
    std::string tree;
    std::filesystem::path png; // full path; empty when none was written
    std::string error;
};

struct TVSServiceRecord {
    std::vector<TVSStepRecord> steps;
    std::vector<prim::Ref<prim::Dictionary>> hostCalls;
};

prim::Ref<prim::Dictionary> TVSRequestDictionary(const TVSRequest& request);
// The service's answer as the host reads it; anything malformed is an error.
prim::Result<TVSServiceRecord> TVSServiceRecordFromAnswer(const std::vector<uint8_t>& answer,
                                                          const std::filesystem::path& outputDirectory);

// Starts the service program, asks it for its view and runs the request's
// steps; what it showed and called, or why it could not be had.
prim::Result<TVSServiceRecord> TVSRequestViewController(const std::filesystem::path& serviceProgram,
                                                        const TVSRequest& request,
                                                        const std::filesystem::path& outputDirectory,
                                                        std::chrono::milliseconds timeLimit = std::chrono::minutes(3));

} // namespace tessel::tvs
