// The platform's app removal (stand-in): when the user deletes an
// application, the removal client asks the application's removal program
// (a Hopwire service) to clean up what the application leaves outside its
// own container, and waits for its answer.
//
//   auto removed = appremoval::removeApp("com.corvex.Quillsweep", std::chrono::seconds(120));
#pragma once

#include <chrono>
#include <string>

#include "platform/hopwire/interface.h"
#include "platform/primlib/error.h"

namespace tessel::appremoval {

// Only a process holding this entitlement may ask a removal program.
inline constexpr const char* kAppRemovalClientEntitlement = "com.corvex.private.appremoval.client";
inline constexpr const char* kRemoveAppSelector = "removeAppWithReply:";
inline constexpr const char* kAppRemovalErrorDomain = "com.corvex.appremoval";
enum AppRemovalError : int64_t {
    kAppRemovalNoAnswer = 1, // the program could not be reached, went away or did not answer in time
};

// The service protocol: one request, answered with an error or none.
hopwire::InterfacePtr appRemovalServiceInterface();

// The removal client's call: none when the program reports that it
// removed everything, else its error (or kAppRemovalNoAnswer).
prim::Result<void> removeApp(const std::string& serviceName, std::chrono::seconds timeout);

} // namespace tessel::appremoval
