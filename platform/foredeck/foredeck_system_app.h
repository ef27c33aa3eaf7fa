// ForedeckServices stand-in: the system application. A program that runs in
// the place of the home-screen shell makes its principal class a subclass
// of FDSystemApplication and enters through FDSystemAppMain; the platform
// then hands it the hardware's HID events (buttons, the ringer switch) and
// answers its shut-down request.
//
//   int main(int argc, char** argv) {
//       return foredeck::FDSystemAppMain(argc, argv, [] { return std::make_shared<MyApp>(); },
//                                        [] { return std::make_shared<MyDelegate>(); });
//   }
//
// Shut-down: nothing reboots or powers off this machine. A request is
// recorded (<runDir>/foredeck/shutdown-requests.plist, one entry per
// request: {"Reboot", "ProcessIdentifier", "Date"}), announced with
// "com.corvex.foredeck.shutdownRequested", and then the system application
// ends as the device would take it down: its main run loop stops and
// FDSystemAppMain returns 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/touchviews/tv_application.h"

namespace tessel::foredeck {

// ---- HID events ------------------------------------------------------------------

inline constexpr uint32_t kHIDEventTypeKeyboard = 3;
// Phase bits; an event whose phase has the end bit is terminal.
inline constexpr uint32_t kHIDEventPhaseBegan = 1;
inline constexpr uint32_t kHIDEventPhaseEnded = 4;

// Usage pages and usages of the device's buttons.
inline constexpr uint32_t kHIDPageTelephony = 0x0B;
inline constexpr uint32_t kHIDPageConsumer = 0x0C;
inline constexpr uint32_t kHIDUsageTelephonyRingerButton = 0x2E;
inline constexpr uint32_t kHIDUsageConsumerPower = 0x30;
inline constexpr uint32_t kHIDUsageConsumerMenu = 0x40;

// One HID event as the platform delivers it.
struct FDHIDEvent {
    uint32_t type = kHIDEventTypeKeyboard;
    uint32_t usagePage = 0;
    uint32_t usage = 0;
    bool down = false;
    bool longPress = false;
    uint32_t phase = 0;
    // "<FDHIDEvent type=3 page=0xc usage=0x30 down=1 longPress=0 phase=0x0>"
    std::string description() const;
};

// A keyboard event for a button's press or release.
FDHIDEvent keyboardEvent(uint32_t usagePage, uint32_t usage, bool down);

// A physical-button press of the UI framework; it may carry the HID event
// that caused it.
struct FDPhysicalButtonPress {
    std::shared_ptr<FDHIDEvent> hidEvent; // may be null
    std::string description() const;
};

// ---- The system application ------------------------------------------------------------

class FDSystemApplication : public tv::TVApplication {
public:
    // The platform's questions to a system application.
    virtual bool shouldCheckInWithReardeck() const { return true; }
    virtual bool registerAsSystemApp() const { return true; }
    virtual bool runStatusBarServer() const { return false; }
    // The UI framework's question: is this process the home-screen shell.
    virtual bool isHomeScreenShell() const { return false; }

    // The UI framework's hooks: every HID event, and every physical-button
    // press (answers false when the application consumed it). By default
    // events are the framework's own, which has nothing to do with them.
    virtual void handleHIDEvent(const FDHIDEvent& event);
    virtual bool handlePhysicalButtonEvent(const FDPhysicalButtonPress& press);

    // Where the platform delivers an event (on the main thread); tests and
    // control tools inject events here.
    void dispatchHIDEvent(const FDHIDEvent& event) { handleHIDEvent(event); }
    bool dispatchPhysicalButtonPress(const FDPhysicalButtonPress& press) { return handlePhysicalButtonEvent(press); }

    // The HID events the framework was handed back (the base handlers).
    const std::vector<FDHIDEvent>& eventsPassedToFramework() const { return passed_; }

private:
    std::vector<FDHIDEvent> passed_;
};

// The system application's entry, as TouchViews' application main: makes
// the principal class and delegate with these factories, launches it
// active and runs the main run loop until the application is terminated
// (however deeply the loop was running then); answers the exit status.
int FDSystemAppMain(int argc, char** argv, std::function<std::shared_ptr<FDSystemApplication>()> principal,
                    std::function<std::shared_ptr<tv::TVApplicationDelegate>()> delegateFactory);

// ---- Shut-down ----------------------------------------------------------------------------

inline constexpr const char* kShutdownRequestedNotification = "com.corvex.foredeck.shutdownRequested";

struct FDShutdownOptions {
    bool reboot = true; // false powers the device off
};

struct FDShutdownRequest {
    bool reboot = false;
    int64_t processIdentifier = 0;
    double date = 0; // seconds since the Unix epoch
};

// The system service's shut-down: recorded, announced, and the system
// application's main run loop is stopped (the shared application is
// terminated; with none, the record is all), from whatever thread it is
// asked.
void shutdownWithOptions(const FDShutdownOptions& options);

// The requests recorded in this root, oldest first; empty when none.
std::vector<FDShutdownRequest> copyShutdownRequests();
std::filesystem::path shutdownRequestsPath();

} // namespace tessel::foredeck
