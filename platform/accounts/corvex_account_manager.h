// The CorvexAccount manager (stand-in): the CorvexAccount accounts of the
// account store as this process last read them. A process that keeps them
// reloads on kCorvexAccountConfigurationChangedNotification.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/accounts/accounts.h"

namespace tessel::accounts {

class CXAccountManager {
public:
    static CXAccountManager& sharedManager();

    // The accounts of the last read (the first call reads the store).
    std::vector<ACAccount> accounts();
    // Reads the store again.
    void reloadAccounts();

private:
    std::mutex mutex_;
    std::optional<std::vector<ACAccount>> accounts_;
};

} // namespace tessel::accounts
