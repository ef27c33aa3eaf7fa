// ReardeckServices stand-in: the alternate system application. A plug-in
// of the display back-end shell asks, at boot, that another application
// run in the place of the home-screen shell:
//
//   auto app = reardeck::AlternateSystemApplication::create("com.corvex.Gantry");
//   app->activate();
//
// Activation is recorded in this process and written to
// <runDir>/reardeck/alternate-system-application.plist
// ({"BundleIdentifier", "ProcessIdentifier"}) and announced with
// "com.corvex.reardeck.alternateSystemApplication". The host reads the
// file once its plug-ins are made and runs that application instead of
// the home-screen shell.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tessel::reardeck {

inline constexpr const char* kAlternateSystemApplicationNotification = "com.corvex.reardeck.alternateSystemApplication";

class AlternateSystemApplication {
public:
    // Null for an invalid bundle identifier (isValidBundleIdentifier).
    static std::shared_ptr<AlternateSystemApplication> create(const std::string& bundleIdentifier);
    const std::string& bundleIdentifier() const { return bundleId_; }
    // Asks the display back-end shell to run the application as the system
    // application. Reports nothing back; a later activation replaces an
    // earlier one.
    void activate();

private:
    explicit AlternateSystemApplication(std::string id) : bundleId_(std::move(id)) {}
    std::string bundleId_;
};

// What was activated in this process (the host's view); nullopt when nothing.
std::optional<std::string> activatedAlternateSystemApplication();
// What the file says was activated last, by any process; nullopt when nothing.
std::optional<std::string> copyRecordedAlternateSystemApplication();
std::filesystem::path alternateSystemApplicationPath();
// Forgets this process's activation and removes the file (tests, and the
// host at each boot).
void resetAlternateSystemApplication();

} // namespace tessel::reardeck
