// The automatic fetch's platform environment with the machine's network
// counted as up (not Wi-Fi) and one account alone, for tests against a
// local server.
#pragma once

#include "mail/app/background/fetch/auto_fetch_controller.h"

namespace tessel::quillon::testing {

inline AutoFetchEnvironment singleAccountEnvironment(mail::MailAccountRef account) {
    auto env = AutoFetchEnvironment::platform();
    env.isNetworkReachable = [] { return true; };
    env.isWiFiEnabled = [] { return false; };
    env.isFatPipe = [] { return false; };
    env.observeReachability = [](std::function<void(bool)>) -> std::function<void()> { return [] {}; };
    env.activeAccounts = [account] { return std::vector<mail::MailAccountRef>{account}; };
    env.displayedAccounts = env.activeAccounts;
    return env;
}

} // namespace tessel::quillon::testing
