// MFMailAccountsProvider: which mail accounts the user sees, and in which
// order. Holds incoming accounts only (delivery accounts never pass through
// it). A reload answers before/after snapshots so the caller can react; the
// provider itself posts nothing. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/support/mf_pair.h"

namespace tessel::quillon {

// A set of accounts, by object identity.
using MFMailAccountSet = std::set<mail::MailAccountRef>;
using MFMailAccountArray = std::vector<mail::MailAccountRef>;

// User default: the size of the displayed set after the last reload.
inline constexpr const char* NumberOfActiveAccountsKey = "NumberOfActiveAccountsKey";
// User default: the user's order of accounts (array of unique identifiers).
inline constexpr const char* kMailAccountsOrderKey = "MailAccountsOrder";
// Posted by the favourites manager after it stored a new "MailAccountsOrder".
inline constexpr const char* MailApplicationAccountsOrderDidChange = "MailApplicationAccountsOrderDidChange";

// What readers of accounts depend on.
class MFAccountsProvider {
public:
    virtual ~MFAccountsProvider() = default;
    virtual MFMailAccountArray mailAccounts() const = 0;
    virtual MFMailAccountArray orderedAccounts() = 0;
    virtual MFMailAccountSet displayedAccounts() const = 0;
    virtual MFMailAccountSet autofetchAccounts() const = 0;
    virtual bool isDisplayingMultipleAccounts() const = 0;
};

class MFMailAccountsProvider;

// An immutable snapshot of a provider.
class MFMailAccountsProviderState {
public:
    static std::shared_ptr<MFMailAccountsProviderState> initFromProvider(const MFMailAccountsProvider& provider);

    uint64_t numberOfActiveAccounts() const { return numberOfActiveAccounts_; }
    uint64_t numberOfInactiveAccounts() const { return numberOfInactiveAccounts_; }
    const std::set<std::string>& displayedAccountsIdentifiers() const { return displayedAccountsIdentifiers_; }
    const MFMailAccountArray& mailAccounts() const { return mailAccounts_; }
    // False before the provider's first reload (no list at all, not an empty one).
    bool hasMailAccounts() const { return hasMailAccounts_; }

private:
    MFMailAccountsProviderState() = default;
    bool hasMailAccounts_ = false;
    uint64_t numberOfActiveAccounts_ = 0;
    uint64_t numberOfInactiveAccounts_ = 0;
    std::set<std::string> displayedAccountsIdentifiers_;
    MFMailAccountArray mailAccounts_;
};
using MFMailAccountsProviderStateRef = std::shared_ptr<MFMailAccountsProviderState>;
// first: before the change, second: after it.
using MFMailAccountsProviderStatePair = mail::MFPair<MFMailAccountsProviderStateRef>;

class MFMailAccountsProvider : public MFAccountsProvider,
                               public std::enable_shared_from_this<MFMailAccountsProvider> {
public:
    // The push-connection poll interval of an account (first argument the
    // connection class, second the account's identifier); -1 means the
    // account does not take part in automatic fetching.
    using PushPollIntervalQuery = std::function<int64_t(int64_t connectionClass, const std::string& accountIdentifier)>;

    // Made and registered for the order notification.
    static std::shared_ptr<MFMailAccountsProvider> init();
    ~MFMailAccountsProvider() override;
    MFMailAccountsProvider(const MFMailAccountsProvider&) = delete;
    MFMailAccountsProvider& operator=(const MFMailAccountsProvider&) = delete;

    MFMailAccountsProviderStatePair reloadWithMailAccounts(const MFMailAccountArray& mailAccounts);

    // MFAccountsProvider
    MFMailAccountArray mailAccounts() const override { return mailAccounts_; }
    // Main thread only.
    MFMailAccountArray orderedAccounts() override;
    MFMailAccountSet displayedAccounts() const override { return displayedAccounts_; }
    MFMailAccountSet autofetchAccounts() const override;
    bool isDisplayingMultipleAccounts() const override { return displayedAccounts_.size() > 1; }

    uint64_t numberOfActiveAccounts() const { return numberOfActiveAccounts_; }
    uint64_t numberOfInactiveAccounts() const { return numberOfInactiveAccounts_; }
    // Whether a reload has handed in a list yet.
    bool hasMailAccounts() const { return hasMailAccounts_; }

    // Never empty-as-null: an empty set when nothing is displayed.
    std::set<std::string> _displayedAccountsIdentifiers() const;
    MFMailAccountSet _activeNonLocalAccountsWithMailAccounts(const MFMailAccountArray& mailAccounts);
    // A missing block is a programming error.
    MFMailAccountsProviderStatePair _executeChange(const std::function<void()>& changeBlock);
    void _accountsOrderDidChange();

    // Answers in place of the push-connection settings (KeepaliveLink) when
    // set; unset, those settings are asked.
    static void setPushPollIntervalQuery(PushPollIntervalQuery query);
    static std::optional<int64_t> pushPollIntervalForAccount(int64_t connectionClass, const std::string& accountIdentifier);

private:
    MFMailAccountsProvider() = default;
    void _registerNotifications();

    MFMailAccountArray mailAccounts_;
    MFMailAccountSet displayedAccounts_;
    // Empty: the next read computes it.
    std::optional<MFMailAccountArray> orderedAccounts_;
    uint64_t numberOfActiveAccounts_ = 0;
    uint64_t numberOfInactiveAccounts_ = 0;
    bool hasMailAccounts_ = false;
};
using MFMailAccountsProviderRef = std::shared_ptr<MFMailAccountsProvider>;

} // namespace tessel::quillon
