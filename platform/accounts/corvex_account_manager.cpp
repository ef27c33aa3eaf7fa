/*
 * Keeps one process-wide copy of the CorvexAccount accounts: the first accounts() call fills it
 * under the mutex, and reloadAccounts() replaces it whole.
 */
#include "platform/accounts/corvex_account_manager.h"

namespace tessel::accounts {

namespace {

std::vector<ACAccount> readCorvexAccounts() {
    auto read = ACAccountStore::defaultStore()->accountsWithAccountTypeIdentifiers({ACAccountTypeIdentifierCorvexAccount});
    // An unreadable store keeps nothing: no account is better than a guess.
    return read ? read.value() : std::vector<ACAccount>{};
}

} // namespace

CXAccountManager& CXAccountManager::sharedManager() {
    // Never deleted, so the reference stays good even while statics are destroyed at exit.
    static auto* manager = new CXAccountManager();
    return *manager;
}

std::vector<ACAccount> CXAccountManager::accounts() {
    std::lock_guard lock(mutex_);
    if (!accounts_) accounts_ = readCorvexAccounts();
    return *accounts_;
}

void CXAccountManager::reloadAccounts() {
    // Read before the lock is taken, so a reload does not hold up callers of accounts() while the
    // store is read.
    auto fresh = readCorvexAccounts();
    std::lock_guard lock(mutex_);
    accounts_ = std::move(fresh);
}

} // namespace tessel::accounts
