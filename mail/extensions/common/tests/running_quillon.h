// The mail application as the extensions' system tests run it: Dovecot with
// the fixture mail, the device unlocked, and a real Quillon synced to it,
// up while the file it writes once it listens is there.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

#include "mail/app/shell/demo/demo_fixture.h"
#include "platform/base/paths.h"
#include "platform/lockvault/lockvault.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace tessel::quillon::testing {

class RunningQuillon {
public:
    // Check ready() (with ASSERT_TRUE) before using the application.
    // `beforeLaunch` sets up what the application reads at launch (an
    // outgoing server, say); false stops the start.
    explicit RunningQuillon(const std::function<bool(mail::testing::DovecotServer&)>& beforeLaunch = nullptr) {
        using namespace std::chrono_literals;
        server_ = demo::setUpFixtureMail(log_);
        if (!server_ || !lockvault::setLockState(lockvault::kLockStateUnlocked)) return;
        if (beforeLaunch && !beforeLaunch(*server_)) return;
        ready_ = paths::resolve("quillon-ready");
        quillon_.emplace("Quillon", std::vector<std::string>{"--push-ready", ready_.string()}, std::nullopt,
                         tessel::testing::HelperProcess::Output::WithErrors);
        up_ = tessel::testing::waitFor([&] { return std::filesystem::exists(ready_); }, 120s);
        if (!up_) log_ << quillon_->readRest();
    }
    bool ready() const { return up_; }
    mail::testing::DovecotServer& server() { return *server_; }
    std::string why() const { return log_.str(); }

    // Asks the application to end, as removing its file does; its exit status.
    int stop() {
        using namespace std::chrono_literals;
        std::filesystem::remove(ready_);
        return quillon_ ? quillon_->wait(60s) : -1;
    }

    // The application's process (to stop and continue it), -1 without one.
    pid_t pid() const { return quillon_ ? quillon_->pid() : -1; }

    // Ends the application at once, as a crash would.
    void kill() {
        if (quillon_) quillon_->kill();
    }

private:
    std::ostringstream log_;
    std::unique_ptr<mail::testing::DovecotServer> server_;
    std::filesystem::path ready_;
    std::optional<tessel::testing::HelperProcess> quillon_;
    bool up_ = false;
};

} // namespace tessel::quillon::testing
