#include "mail/app/background/fetch/mf_account_healer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/model/mf_programming_error.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/accountvalidator/mf_account_validator.h"
#include "platform/credrenewal/credrenewal.h"
#include "platform/log/log.h"
#include "platform/providersettings/providersettings.h"
#include "platform/notify/notify.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "AccountHealer");
    return kLog;
}

std::mutex gServicesMutex;
MFAccountHealerServices gServices;

constexpr const char* kCredentialRenewalErrorDomain = "com.corvex.credrenewal";

MFAccountHealerServices services() {
    MFAccountHealerServices s;
    {
        std::lock_guard lock(gServicesMutex);
        s = gServices;
    }
    auto platform = MFAccountHealerPlatformServices();
    if (!s.renewCredentials) s.renewCredentials = std::move(platform.renewCredentials);
    if (!s.shouldFetchProviderInfoForError) s.shouldFetchProviderInfoForError = std::move(platform.shouldFetchProviderInfoForError);
    if (!s.shouldFetchProviderInfoForDeliveryError)
        s.shouldFetchProviderInfoForDeliveryError = std::move(platform.shouldFetchProviderInfoForDeliveryError);
    if (!s.copyAccountsForEmailAddress) s.copyAccountsForEmailAddress = std::move(platform.copyAccountsForEmailAddress);
    if (!s.validateAccount) s.validateAccount = std::move(platform.validateAccount);
    return s;
}

MFAccountServerSettings settingsFromRecord(const providersettings::ServerRecord& r) {
    return {r.hostname, r.portNumber, r.usesSSL, r.type, "", std::nullopt};
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

double secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

void MFAccountHealerSetServices(MFAccountHealerServices s) {
    std::lock_guard lock(gServicesMutex);
    gServices = std::move(s);
}

bool MFAccountHealerErrorAsksForProviderSettings(const prim::Ref<prim::Error>& error) {
    return error && error->domain() == mail::kMFAccountErrorDomain &&
           (error->code() == mail::kMFAccountErrorConnectionFailed ||
            error->code() == mail::kMFAccountErrorAuthenticationFailed);
}

MFAccountHealerServices MFAccountHealerPlatformServices() {
    MFAccountHealerServices s;
    s.renewCredentials = [](const mail::MailAccountRef& account, std::function<void(int, prim::Ref<prim::Error>)> done) {
        // The renewal answers on a thread of its own, as the platform's does.
        dispatch::Queue::global()->async([account, done] {
            auto renewal = credrenewal::renewCredentialsForAccount(account ? account->uniqueId() : std::string());
            int result = renewal.result;
            std::string reason = std::move(renewal.reason);
            if (result == credrenewal::kRenewalRenewed) {
                auto stored = account->setPassword(*renewal.password);
                if (!stored) {
                    result = credrenewal::kRenewalFailed;
                    reason = "the renewed password cannot be stored";
                }
            }
            done(result, result == credrenewal::kRenewalRenewed
                             ? nullptr
                             : prim::Error::make(kCredentialRenewalErrorDomain, result, reason));
        });
    };
    // The account asks only when the database knows its provider: the user
    // is offered a repair only when there is one to offer.
    auto providerKnown = [](const mail::MailAccountRef& account) {
        if (!account) return false;
        auto addresses = account->emailAddresses();
        return !addresses.empty() &&
               providersettings::copyAccountsForEmailAddress(addresses.front(), nullptr, nullptr) ==
                   providersettings::kLookupFound;
    };
    s.shouldFetchProviderInfoForError = [providerKnown](const mail::MailAccountRef& account,
                                                        const prim::Ref<prim::Error>& error) {
        return MFAccountHealerErrorAsksForProviderSettings(error) && providerKnown(account);
    };
    s.shouldFetchProviderInfoForDeliveryError = [providerKnown](const std::shared_ptr<mail::DeliveryAccount>& account,
                                                                const prim::Ref<prim::Error>& error) {
        return MFAccountHealerErrorAsksForProviderSettings(error) && account &&
               providerKnown(account->mailAccountUsingThis());
    };
    s.copyAccountsForEmailAddress = [](const std::string& address, MFAccountServerSettings* incoming,
                                       MFAccountServerSettings* outgoing) {
        providersettings::ServerRecord in, out;
        const int status = providersettings::copyAccountsForEmailAddress(address, &in, &out);
        if (status == providersettings::kLookupFound) {
            if (incoming) *incoming = settingsFromRecord(in);
            if (outgoing) *outgoing = settingsFromRecord(out);
        }
        return status;
    };
    s.validateAccount = [](const MFAccountServerSettings& candidate) {
        mail::MFAccountValidator validator(false);
        mail::MFAccountValidationSettings settings;
        settings.type = candidate.type;
        settings.hostname = candidate.hostname;
        settings.portNumber = candidate.portNumber;
        settings.username = candidate.username;
        settings.password = candidate.password;
        validator.validateAccountUseSSL(std::move(settings), candidate.usesSSL);
        validator.validationInvocation()();
        return validator.accountIsValid();
    };
    return s;
}

bool MFAccountHealerShouldHealAccount(const MFAccountServerSettings& account, const MFAccountServerSettings& candidate) {
    const bool serverDiffers = account.usesSSL != candidate.usesSSL || account.portNumber != candidate.portNumber ||
                               lower(account.hostname) != lower(candidate.hostname);
    const bool typeDiffers = lower(account.type) != lower(candidate.type);
    return serverDiffers && typeDiffers;
}

bool MFAccountHealerLookupIsStale(std::optional<double> last, double now) {
    if (!last) return true;
    // A whole day by the calendar: 24 hours or more.
    return now - *last >= 24 * 3600.0;
}

std::shared_ptr<MFAccountHealer> MFAccountHealer::initWithAccountError(mail::MailAccountRef account,
                                                                       prim::Ref<prim::Error> error) {
    return std::shared_ptr<MFAccountHealer>(new MFAccountHealer(std::move(account), std::move(error)));
}

std::shared_ptr<MFAccountHealer> MFAccountHealer::initWithDeliveryAccountError(
    std::shared_ptr<mail::DeliveryAccount> account, prim::Ref<prim::Error> error) {
    auto healer = std::shared_ptr<MFAccountHealer>(new MFAccountHealer(nullptr, std::move(error)));
    healer->delivery_ = std::move(account);
    return healer;
}

void MFAccountHealer::healSilentlyWithCompletion(std::function<void(bool)> completion) {
    if (gnd::GndThread::isMainThread())
        MFProgrammingError("-[MFAccountHealer healSilentlyWithCompletion:] must not be called on the main thread");
    const int64_t code = error_ ? error_->code() : 0;
    if (!account_ || (code != kMFErrorCodeCredentialsExpired && code != kMFErrorCodeCredentialsRenewable)) {
        if (completion) completion(false);
        return;
    }
    logger().info("Attempting renewal of credentials for account: %{public}s", account_->uniqueId());
    auto self = shared_from_this();
    _renewCredentialsWithError(error_, [self, completion](bool renewed) {
        logger().info("Credential renewal for account %{public}s  %s", self->account_->uniqueId(),
                      renewed ? "completed" : "failed");
        if (completion) completion(renewed);
    });
}

void MFAccountHealer::_renewCredentialsWithError(const prim::Ref<prim::Error>& error, std::function<void(bool)> handler) {
    auto renew = services().renewCredentials;
    auto self = shared_from_this();
    auto finish = [self, error, handler](int result, prim::Ref<prim::Error> renewalError) {
        if (result == 0) {
            handler(true);
            gnd::GndNotification n;
            n.name = kMailErrorHandlerUserEnteredPasswordNotificationName;
            n.object = self->account_.get();
            gnd::GndNotificationCenter::defaultCenter().postNotification(n);
            return;
        }
        if (result == 1) {
            logger().info("#Warning credential renewal failed: %{public}s",
                          renewalError ? renewalError->description() : std::string("(null)"));
            MFDiagnostic::sharedManager()->submitMailCannotGetMailErrorForAccountSubmitNetworkDiags(error, self->account_,
                                                                                                  false);
        }
        handler(false);
    };
    if (!renew) {
        // No renewal service on this system: the renewal fails.
        finish(2, nullptr);
        return;
    }
    renew(account_, finish);
}

std::optional<double> MFAccountHealer::_lastTimeConnectToACEDBForAccount() const {
    if (!account_ && !delivery_) return std::nullopt;
    auto text = account_ ? account_->valueForKey(kMFHealAccountDateLastFetched)
                         : delivery_->valueForKey(kMFHealAccountDateLastFetched);
    if (text.empty()) return std::nullopt;
    try {
        return std::stod(text);
    } catch (...) {
        return std::nullopt;
    }
}

bool MFAccountHealer::shouldHealFromAlternateAccount() const {
    bool d = false;
    if (account_ && !account_->isManaged()) {
        auto ask = services().shouldFetchProviderInfoForError;
        d = ask && ask(account_, error_);
    } else if (delivery_) {
        // Outgoing accounts carry no management tag here.
        auto ask = services().shouldFetchProviderInfoForDeliveryError;
        d = ask && ask(delivery_, error_);
    }
    logger().error("Error for error we use to determind to heal with another account or not: %{public}s, should heal? %d",
                   error_ ? error_->description() : std::string("(null)"), int(d));
    return d && MFAccountHealerLookupIsStale(_lastTimeConnectToACEDBForAccount(), secondsSince1970());
}

std::optional<MFAccountServerSettings> MFAccountHealer::_alternateAccount() const {
    if (!shouldHealFromAlternateAccount()) return std::nullopt;
    // The address: the incoming account's own, or that of the incoming
    // account sending through this outgoing one.
    mail::MailAccountRef addressOwner = account_ ? account_ : delivery_->mailAccountUsingThis();
    if (!addressOwner) return std::nullopt;
    auto addresses = addressOwner->emailAddresses();
    if (addresses.empty() || addresses.front().empty()) return std::nullopt;
    auto copy = services().copyAccountsForEmailAddress;
    MFAccountServerSettings incoming, outgoing;
    if (!copy || copy(addresses.front(), &incoming, &outgoing) != 2) return std::nullopt;
    MFAccountServerSettings candidate = account_ ? incoming : outgoing;
    MFAccountServerSettings current =
        account_ ? MFAccountServerSettings{account_->hostname(), account_->portNumber(), account_->usesSSL(),
                                           account_->accountTypeString(), account_->username(), std::nullopt}
                 : MFAccountServerSettings{delivery_->hostname(), delivery_->portNumber(), delivery_->usesSSL(),
                                           delivery_->accountTypeString(), delivery_->username(), std::nullopt};
    if (!MFAccountHealerShouldHealAccount(current, candidate)) return std::nullopt;
    logger().info("#Autofetch Informations we got back from Ace DB: %s, %d, %d", candidate.hostname,
                  int(candidate.portNumber), int(candidate.usesSSL));
    candidate.username = current.username;
    candidate.password = account_ ? account_->password() : delivery_->password();
    return candidate;
}

void MFAccountHealer::healFromAlternateAccountWithCompletion(std::function<void(bool)> completion) {
    MF_MAIN_THREAD_ASSERT();
    auto candidate = _alternateAccount();
    if (!candidate) {
        if (completion) completion(false);
        return;
    }
    auto self = shared_from_this();
    auto validate = services().validateAccount;
    dispatch::Queue::global()->async([self, candidate = *candidate, validate, completion] {
        bool healed = false;
        if (validate && validate(candidate)) {
            if (self->account_) {
                self->_overwriteAccountWithAlternateAccount(candidate);
                logger().info("#Autofetch User allow us to heal their account to: %s:%d %d",
                              self->account_->hostname(), int(self->account_->portNumber()),
                              int(self->account_->usesSSL()));
                healed = true;
            } else if (self->delivery_->mailAccountUsingThis()) {
                healed = self->_overwriteDeliveryAccountWithAlternateAccount(candidate);
                if (healed) {
                    logger().info("#Autofetch User allow us to heal their account to: %s:%d %d",
                                  self->delivery_->hostname(), int(self->delivery_->portNumber()),
                                  int(self->delivery_->usesSSL()));
                    notify::post(kMFMailDefaultSendingAccountDidChange);
                }
            } else {
                logger().info("#Autofetch Unable to find account that is related to this SMTP server: %s:%d %d",
                              self->delivery_->hostname(), int(self->delivery_->portNumber()),
                              int(self->delivery_->usesSSL()));
            }
        }
        dispatch::Queue::main()->async([completion, healed] {
            if (completion) completion(healed);
        });
    });
}

bool MFAccountHealer::_overwriteDeliveryAccountWithAlternateAccount(const MFAccountServerSettings& candidate) {
    auto replaced = mail::DeliveryAccount::replaceWithValues(
        *delivery_, {{mail::MailAccountSSLEnabled, candidate.usesSSL ? "1" : "0"},
                     {mail::MailAccountPortNumber, std::to_string(candidate.portNumber)},
                     {mail::MailAccountHostname, candidate.hostname},
                     {kMFHealAccountDateLastFetched, std::to_string(secondsSince1970())}});
    if (!replaced) {
        logger().error("#Autofetch the outgoing account could not be stored: %{public}s",
                       replaced.error()->description());
        return false;
    }
    delivery_ = replaced.value();
    return true;
}

void MFAccountHealer::_overwriteAccountWithAlternateAccount(const MFAccountServerSettings& candidate) {
    account_->setValueForKey(mail::MailAccountSSLEnabled, candidate.usesSSL ? "1" : "0");
    account_->setValueForKey(mail::MailAccountPortNumber, std::to_string(candidate.portNumber));
    account_->setValueForKey(mail::MailAccountHostname, candidate.hostname);
    account_->setValueForKey(kMFHealAccountDateLastFetched, std::to_string(secondsSince1970()));
    mail::MailAccount::saveStateForAllAccounts();
}

} // namespace tessel::quillon
