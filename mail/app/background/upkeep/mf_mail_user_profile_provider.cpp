/*
 * Answers three address sets from a lazy cache that is emptied as a whole on every change of
 * accounts or address book. A getter goes to cachedValue, which runs generate on a miss; the
 * combined set is built through the other two getters, so one request for it can fill all three
 * slots. The slots and the generation counter are touched under mutex_.
 */
#include "mail/app/background/upkeep/mf_mail_user_profile_provider.h"

#include "platform/mailengine/mf_account.h"
#include "mail/app/model/mail_app_notifications.h"

namespace tessel::quillon {

namespace {
// Posted by the application object after the accounts changed.
std::mutex gDefaultMutex;
std::shared_ptr<MFMailUserProfileProvider> gDefault;
} // namespace

std::shared_ptr<MFMailUserProfileProvider> MFMailUserProfileProvider::defaultProfile() {
    // Held during creation too, so two threads asking at once cannot register two providers.
    std::lock_guard lock(gDefaultMutex);
    if (!gDefault) gDefault = initWithCardfileManager(compose::MFCardfileManager::sharedManager());
    return gDefault;
}

MFMailUserProfileProvider::MFMailUserProfileProvider(compose::MFCardfileManager& manager) : manager_(&manager) {}

std::shared_ptr<MFMailUserProfileProvider> MFMailUserProfileProvider::initWithCardfileManager(
    compose::MFCardfileManager& manager) {
    auto provider = std::make_shared<MFMailUserProfileProvider>(manager);
    manager.addClient(provider);
    // A strong capture would keep the provider alive through its own registration, and the
    // destructor that removes the observer would never run.
    std::weak_ptr<MFMailUserProfileProvider> weak = provider;
    provider->accountsToken_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MailApplicationDidChangeAccounts, nullptr, nullptr, [weak](const gnd::GndNotification&) {
            if (auto self = weak.lock()) self->handle_applicationDidChangeAccounts();
        });
    return provider;
}

MFMailUserProfileProvider::~MFMailUserProfileProvider() {
    if (accountsToken_) gnd::GndNotificationCenter::defaultCenter().removeObserver(accountsToken_);
    // The manager holds its clients weakly and drops those that are gone.
}

std::optional<MFMeContact> MFMailUserProfileProvider::contactWithKeysToFetch(const std::vector<std::string>& keys) {
    (void)keys; // the address book keeps only the addresses of the user's card
    auto addresses = manager_->meCardEmailAddresses();
    // A card without addresses counts as no card, so a returned contact has at least one address.
    if (addresses.empty()) return std::nullopt;
    return MFMeContact{std::move(addresses)};
}

std::optional<MFMeContact> MFMailUserProfileProvider::contact() { return contactWithKeysToFetch({CNContactEmailAddressesKey}); }

mail::MFEmailSet MFMailUserProfileProvider::accountsEmailAddresses() { return cachedValue("_account"); }
mail::MFEmailSet MFMailUserProfileProvider::contactEmailAddresses() { return cachedValue("_contact"); }
mail::MFEmailSet MFMailUserProfileProvider::allEmailAddresses() { return cachedValue("_all"); }

void MFMailUserProfileProvider::_invalidate() {
    std::lock_guard lock(mutex_);
    account_.reset();
    contact_.reset();
    all_.reset();
    // Raised under the same lock as the resets, so a set begun earlier can be told apart: a reader
    // that noted 4 finds 5 and does not store its set.
    ++generation_;
}

mail::MFEmailSet MFMailUserProfileProvider::generate(const std::string& key) {
    mail::MFEmailSet set;
    if (key == "_account") {
        for (const auto& account : mail::MailAccount::activeAccounts())
            if (account) set.addObjectsFromArray(account->emailAddresses());
    } else if (key == "_contact") {
        if (auto card = contact()) set.addObjectsFromArray(card->emailAddresses);
    } else {
        // Both getters lock mutex_, which is not recursive, so generate must be entered without
        // it.
        set = accountsEmailAddresses();
        set.unionSet(contactEmailAddresses());
    }
    return set;
}

mail::MFEmailSet MFMailUserProfileProvider::cachedValue(const std::string& key) {
    // Any key but the first two selects all_ here and the union in generate; the two choices must
    // stay in step.
    std::optional<mail::MFEmailSet>* slot = key == "_account" ? &account_ : key == "_contact" ? &contact_ : &all_;
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        if (*slot) return **slot;
        generation = generation_;
    }
    // Generated outside the lock ("_all" asks for the other two); a value
    // made before an invalidation is answered but not kept.
    mail::MFEmailSet value = generate(key);
    std::lock_guard lock(mutex_);
    // When two threads miss together, the first one back fills the slot and the other returns its
    // own set without overwriting it.
    if (generation == generation_ && !*slot) *slot = value;
    return value;
}

} // namespace tessel::quillon
