#include "mail/plugins/quillgate/quillgate.h"

#include "platform/accountvalidator/mf_account_validator.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_message_credstore_manager.h"
#include "platform/runloop/runloop.h"
#include "platform/usernotification/usernotification.h"

namespace tessel::quillgate {

namespace {

const log::Logger& gateLog() {
    static const log::Logger logger("com.corvex.quillon", "Quillgate");
    return logger;
}

log::Level levelFor(int level) {
    switch (level) {
    case kLogLevelDebug: return log::Level::Debug;
    case kLogLevelError: return log::Level::Error;
    default: return log::Level::Info;
    }
}

std::string errorText(const prim::Ref<prim::Error>& error) { return error ? error->description() : "(null)"; }

prim::Ref<prim::Error> permissionDenied() {
    return prim::makeError(accounts::kACErrorDomain, accounts::kACErrorPermissionDenied,
                           "the client may not use this account's credentials");
}

std::string localized(const char* key, const char* defaultValue) {
    return mail::MFLookupLocalizedString(key, defaultValue, kLocalizationTable);
}

bool hasPassword(const std::optional<accounts::ACAccountCredential>& credential) {
    return credential && credential->password() && !credential->password()->empty();
}

} // namespace

std::string formatWithObjects(std::string_view format, const std::vector<std::string>& arguments) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@') {
            if (next < arguments.size()) out += arguments[next];
            ++next;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

// ---- MessageAccountCredentialMigration ---------------------------------------

const mail::MFAccountClass* mf_accountClass(const accounts::ACAccount& account) {
    prim::Ref<prim::Error> error;
    auto* cls = mail::MFAccountLoader::accountClassForPersistentAccount(account, &error);
    if (!cls && error)
        gateLog().error("#Warning failed to load class for account of type %@", account.accountTypeIdentifier());
    return cls;
}

std::string mf_hostname(const accounts::ACAccount& account) {
    auto* cls = mf_accountClass(account);
    return cls ? cls->hostnameForAccount(account) : "";
}

bool mf_usesSSL(const accounts::ACAccount& account) {
    auto* cls = mf_accountClass(account);
    return cls && cls->usesSSLForAccount(account);
}

uint16_t mf_legacyPortNumberForCredstore(const accounts::ACAccount& account) {
    auto* cls = mf_accountClass(account);
    if (!cls) return 0;
    uint16_t port = cls->portNumberForAccount(account);
    if (!cls->isCommonPortNumber(port)) return port;
    // Older releases kept the items of the usual ports under one port.
    return account.accountTypeIdentifier() == accounts::ACAccountTypeIdentifierSMTP ? 25 : cls->defaultPortNumber;
}

std::string mf_legacyCredstoreProtocol(const accounts::ACAccount& account) {
    auto* cls = mf_accountClass(account);
    return cls ? cls->legacyCredstoreProtocol : "";
}

std::optional<std::string> mf_legacyPasswordFromCredstore(const accounts::ACAccount& account) {
    return mail::MFMessageCredstoreManager::passwordForHost(mf_hostname(account), account.username(),
                                                            mf_legacyPortNumberForCredstore(account),
                                                            mf_legacyCredstoreProtocol(account));
}

bool mf_removeLegacyPasswordInCredstore(const accounts::ACAccount& account) {
    return mail::MFMessageCredstoreManager::removePasswordForHost(mf_hostname(account), account.username(),
                                                                  mf_legacyPortNumberForCredstore(account),
                                                                  mf_legacyCredstoreProtocol(account));
}

bool migrateCredentialsIfNecessaryWithPersistentAccountCredential(const mail::MFAccountClass& accountClass,
                                                                  const accounts::ACAccount& account,
                                                                  accounts::ACAccountCredential* credential) {
    // Yahoo's passwords were never kept in the legacy form.
    if (accountClass.name == mail::kMFYahooAccountClass) return false;
    if (!credential || hasPassword(*credential)) return false;
    auto legacy = mf_legacyPasswordFromCredstore(account);
    if (!legacy) return false;
    credential->setPassword(*legacy);
    mf_removeLegacyPasswordInCredstore(account);
    return true;
}

bool mf_migrateCredentialsIfNecessaryWithAccountCredential(const accounts::ACAccount& account,
                                                           accounts::ACAccountCredential& credential) {
    auto* cls = mf_accountClass(account);
    return cls && migrateCredentialsIfNecessaryWithPersistentAccountCredential(*cls, account, &credential);
}

// ---- Quillgate ------------------------------------------------------------------

bool Quillgate::_clientIsEntitled(const ledgerhost::LHClient& client) const {
    return client.hasEntitlement(ledgerhost::kLHAllAccountsAccessEntitlement);
}

std::string Quillgate::logText(const accounts::ACAccount* account, std::string_view reason, std::string_view message) {
    std::string text = std::string(kClassName) + ":";
    if (!reason.empty()) text += " " + std::string(reason);
    if (account)
        text += formatWithObjects(" for account %@ (%@) of type %@",
                                  {account->accountDescription(), account->identifier(), account->accountTypeIdentifier()});
    if (!message.empty()) text += " " + std::string(message);
    return text;
}

void Quillgate::_logWithAccountLevelReasonMessage(const accounts::ACAccount* account, int level, std::string_view reason,
                                                  std::string_view message) const {
    gateLog().log(levelFor(level), "%@", logText(account, reason, message));
}

std::optional<accounts::ACAccountCredential> Quillgate::credentialForAccountClientError(
    accounts::ACAccount& account, const ledgerhost::LHClient& client, prim::Ref<prim::Error>* error) {
    _logWithAccountLevelReasonMessage(&account, kLogLevelDebug, "fetching credentials", "");
    if (!_clientIsEntitled(client)) return std::nullopt;

    auto& manager = ledgerhost::LHCredentialStoreManager::sharedInstance();
    prim::Ref<prim::Error> fetchError;
    auto fetched = manager.credentialForAccount(account, std::nullopt, &fetchError);
    if (error) *error = fetchError;
    if (fetchError && !mail::mf_isMissingAccountCredentialError(fetchError)) {
        _logWithAccountLevelReasonMessage(&account, kLogLevelInfo, "unable to fetch credentials",
                                          formatWithObjects("error: %@", {errorText(fetchError)}));
        return fetched;
    }

    auto credential = fetched.value_or(accounts::ACAccountCredential());
    if (!mf_migrateCredentialsIfNecessaryWithAccountCredential(account, credential)) return fetched;
    account.setCredential(credential);
    auto stored = manager.setCredentialForAccount(account);
    if (!stored) {
        // The legacy item is gone: put it back rather than lose the
        // password, and try again on the next fetch.
        mail::MFMessageCredstoreManager::setPasswordForHost(mf_hostname(account), account.username(),
                                                            mf_legacyPortNumberForCredstore(account),
                                                            mf_legacyCredstoreProtocol(account),
                                                            credential.password().value_or(""));
        _logWithAccountLevelReasonMessage(&account, kLogLevelError, "unable to store migrated credentials",
                                          formatWithObjects("error: %@", {errorText(stored.error())}));
        if (error) *error = stored.error();
        account.setCredential(fetched);
        return fetched;
    }
    _logWithAccountLevelReasonMessage(&account, kLogLevelInfo, "migrated credentials", "");
    return credential;
}

bool Quillgate::_verifyAccountError(const mail::MFAccount& account, prim::Ref<prim::Error>* error) const {
    mail::MFAccountValidator validator(false);
    validator.validateAccountWithoutFallbacks(account);
    validator.validationInvocation()();
    if (error) *error = validator.accountIsValid() ? nullptr : validator.error();
    return validator.accountIsValid();
}

void Quillgate::verifyCredentialsForAccountAccountStoreCompletion(
    const accounts::ACAccount& account, const ledgerhost::LHAccountStorePtr& accountStore,
    std::function<void(std::optional<accounts::ACAccount>, prim::Ref<prim::Error>)> completion) {
    _logWithAccountLevelReasonMessage(&account, kLogLevelInfo, "verifying credentials", "");
    if (!accountStore || !_clientIsEntitled(accountStore->client())) {
        completion(std::nullopt, permissionDenied());
        return;
    }
    prim::Ref<prim::Error> loadError;
    auto mailAccount = mail::MFAccountLoader::accountWithPersistentAccount(account, &loadError);
    if (!mailAccount) {
        completion(account, loadError);
        return;
    }
    dispatch::Queue::global(dispatch::QoS::Default)->async([this, account, mailAccount, completion] {
        prim::Ref<prim::Error> error;
        _verifyAccountError(*mailAccount, &error);
        completion(account, error);
    });
}

void Quillgate::renewCredentialsForAccountAccountStoreOptionsCompletion(
    const accounts::ACAccount& account, const ledgerhost::LHAccountStorePtr& accountStore,
    const prim::Ref<prim::Dictionary>& options, std::function<void(int, prim::Ref<prim::Error>)> completion) {
    _logWithAccountLevelReasonMessage(&account, kLogLevelInfo, "renewing credentials",
                                      formatWithObjects("options: %@", {options ? options->description() : "(null)"}));
    if (!accountStore || !_clientIsEntitled(accountStore->client())) {
        completion(accounts::ACAccountCredentialRenewResultFailed, permissionDenied());
        return;
    }
    const bool wasAuthenticated = account.isAuthenticated();
    const bool avoidUI = options && options->getBool(accounts::kACRenewCredentialsShouldAvoidUIKey).value_or(false);

    prim::Ref<prim::Error> loadError;
    auto mailAccount = mail::MFAccountLoader::accountWithPersistentAccount(account, &loadError);
    if (!mailAccount) {
        _logWithAccountLevelReasonMessage(&account, kLogLevelError, "loading account failed during credential renewal",
                                          formatWithObjects("error: %@", {errorText(loadError)}));
        completion(accounts::ACAccountCredentialRenewResultFailed, loadError);
        return;
    }

    // Puts the authenticated mark back and completes with "failed" and what
    // `withSaveError` says of the save.
    auto restoreAuthenticated = [accountStore, completion](accounts::ACAccount current, bool withSaveError) {
        current.setAuthenticated(true);
        accountStore->saveAccountWithHandler(current, [completion, withSaveError](bool, prim::Ref<prim::Error> error) {
            completion(accounts::ACAccountCredentialRenewResultFailed, withSaveError ? error : nullptr);
        });
    };

    auto proceed = [this, accountStore, mailAccount, completion, wasAuthenticated, avoidUI,
                    restoreAuthenticated](accounts::ACAccount current) {
        if (avoidUI) {
            if (wasAuthenticated) restoreAuthenticated(current, false);
            else completion(accounts::ACAccountCredentialRenewResultFailed, nullptr);
            return;
        }
        _showPasswordPromptWithAccountCompletionBlock(current, [&](uint32_t response, std::optional<std::string> password) {
            if (response == kPasswordPromptResponseCancelled) {
                _logWithAccountLevelReasonMessage(&current, kLogLevelInfo, "credential renewal was aborted", "");
                if (wasAuthenticated) restoreAuthenticated(current, true);
                else completion(accounts::ACAccountCredentialRenewResultFailed, nullptr);
                return;
            }
            if (response == kPasswordPromptResponseAlternate) {
                _logWithAccountLevelReasonMessage(&current, kLogLevelInfo, "user cancelled credential renewal", "");
                completion(accounts::ACAccountCredentialRenewResultRejected, nullptr);
                return;
            }
            if (!password) {
                completion(accounts::ACAccountCredentialRenewResultRejected, nullptr);
                return;
            }
            mailAccount->setPassword(std::move(password));
            prim::Ref<prim::Error> tokenError;
            const bool ok = mailAccount->fetchTokensIfNecessary(&tokenError);
            _logWithAccountLevelReasonMessage(&current, kLogLevelInfo,
                                              ok ? "renewing credentials succeeded" : "renewing credentials failed",
                                              ok ? "" : formatWithObjects("error: %@", {errorText(tokenError)}));
            current.setCredential(mailAccount->credential());
            auto stored = ledgerhost::LHCredentialStoreManager::sharedInstance().setCredentialForAccount(current);
            if (!stored) {
                // A password the daemon cannot keep is no renewal.
                _logWithAccountLevelReasonMessage(&current, kLogLevelError, "unable to store renewed credentials",
                                                  formatWithObjects("error: %@", {errorText(stored.error())}));
                completion(accounts::ACAccountCredentialRenewResultFailed, stored.error());
                return;
            }
            // The mail engine signs the account in with the password it
            // keeps for it: give it the renewed one as well.
            if (const auto& mail = mailAccount->mailAccount(); ok && mail)
                if (auto set = mail->setPassword(*mailAccount->password()); !set)
                    _logWithAccountLevelReasonMessage(&current, kLogLevelError, "unable to give the mail account its password",
                                                      formatWithObjects("error: %@", {errorText(set.error())}));
            if (ok) completion(accounts::ACAccountCredentialRenewResultRenewed, nullptr);
            else completion(accounts::ACAccountCredentialRenewResultRejected, tokenError);
        });
    };

    if (wasAuthenticated) {
        accounts::ACAccount unmarked = account;
        unmarked.setAuthenticated(false);
        accountStore->saveAccountWithHandler(unmarked, [proceed, unmarked](bool, prim::Ref<prim::Error>) { proceed(unmarked); });
    } else {
        proceed(account);
    }
}

std::string Quillgate::_passwordPromptTitleWithCredential(const std::optional<accounts::ACAccountCredential>& credential) const {
    if (hasPassword(credential)) return localized("INVALID_PASSWORD_TITLE", "Password Incorrect");
    return localized("PASSWORD_REQUIRED_TITLE", "Password Required");
}

std::string Quillgate::_passwordPromptMessageWithAccount(const accounts::ACAccount& account) const {
    prim::Ref<prim::Error> ignored;
    auto* cls = mail::MFAccountLoader::accountClassForPersistentAccount(account, &ignored);
    const std::string name = account.accountDescription().empty() ? account.username() : account.accountDescription();
    return formatWithObjects(localized("INVALID_PASSWORD_FORMAT", "Enter the password for the %@ account “%@”"),
                             {cls ? cls->displayedAccountType : "", name});
}

std::vector<std::string> Quillgate::_promptBundleIdentifierWhitelistWithAccount(const accounts::ACAccount& account) const {
    std::vector<std::string> list = {kPreferencesBundleIdentifier};
    if (account.isEnabledForDataclass(accounts::kAccountDataclassContacts)) {
        list.push_back(kPeopleBookBundleIdentifier);
        list.push_back(kRingpadBundleIdentifier);
    }
    if (account.isEnabledForDataclass(accounts::kAccountDataclassCalendars)) list.push_back(kCalpadBundleIdentifier);
    if (account.isEnabledForDataclass(accounts::kAccountDataclassReminders)) list.push_back(kRemindersBundleIdentifier);
    if (account.isEnabledForDataclass(accounts::kAccountDataclassNotes)) list.push_back(kJotpadBundleIdentifier);
    if (account.accountTypeIdentifier() == accounts::ACAccountTypeIdentifierSMTP ||
        account.isEnabledForDataclass(accounts::kAccountDataclassMail))
        list.push_back(kQuillonBundleIdentifier);
    return list;
}

prim::Ref<prim::Dictionary> Quillgate::passwordPromptContents(const accounts::ACAccount& account) const {
    auto allowed = prim::Array::make();
    for (const auto& id : _promptBundleIdentifierWhitelistWithAccount(account)) allowed->append(prim::String::make(id));
    auto fields = prim::Array::make();
    fields->append(prim::String::make(localized("PASSWORD_PLACEHOLDER", "Password")));
    auto contents = prim::Dictionary::make();
    contents->set(usernotification::kAlertHeaderKey, _passwordPromptTitleWithCredential(account.credential()));
    contents->set(usernotification::kAlertMessageKey, _passwordPromptMessageWithAccount(account));
    contents->set(usernotification::kDefaultButtonTitleKey, localized("PASSWORD_OK", "OK"));
    contents->set(usernotification::kAlternateButtonTitleKey, localized("PASSWORD_CANCEL", "Cancel"));
    contents->set(usernotification::kTextFieldTitlesKey, fields);
    contents->set(usernotification::kAllowedApplicationsKey, allowed);
    return contents;
}

void Quillgate::_showPasswordPromptWithAccountCompletionBlock(
    const accounts::ACAccount& account, const std::function<void(uint32_t, std::optional<std::string>)>& completion) const {
    int32_t status = 0;
    auto notification = usernotification::UserNotification::create(0, usernotification::secureTextField(0),
                                                                   *passwordPromptContents(account), &status);
    if (!notification) {
        gateLog().error("#Warning %@: failed to prompt user for password (%d)", kClassName, status);
        completion(kPasswordPromptResponseCancelled, std::nullopt);
        return;
    }
    // Blocks this thread on a run loop of its own until the user answers.
    bool answered = false;
    uint32_t flags = 0;
    auto& loop = runloop::RunLoop::current();
    auto source = notification->createRunLoopSource([&](usernotification::UserNotification&, uint32_t responseFlags) {
        flags = responseFlags;
        answered = true;
    });
    if (!source) {
        gateLog().error("#Warning %@: failed to receive password response (%d)", kClassName,
                        int(usernotification::kUnavailable));
        notification->cancel();
        completion(kPasswordPromptResponseCancelled, std::nullopt);
        return;
    }
    source->scheduleWithRunLoop(loop, runloop::kDefaultMode);
    while (!answered) loop.runInMode(runloop::kDefaultMode, std::chrono::hours(1), true);
    source->unscheduleFromRunLoop(loop, runloop::kDefaultMode);
    source->invalidate();

    const uint32_t response = flags & usernotification::kResponseMask;
    std::optional<std::string> password;
    if (response == kPasswordPromptResponseDefault)
        if (auto typed = notification->responseValue(usernotification::kTextFieldValuesKey, 0)) password = typed->value();
    notification.reset();
    completion(response, std::move(password));
}

bool Quillgate::isPushSupportedForAccount(const accounts::ACAccount& account) {
    prim::Ref<prim::Error> error;
    auto loaded = mail::MFAccountLoader::accountWithPersistentAccount(account, &error);
    if (!loaded || error) return false;
    return loaded->mailAccount() && loaded->mailAccount()->canReceiveNewMailNotifications();
}

} // namespace tessel::quillgate
