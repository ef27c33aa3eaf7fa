/*
 * Keeps three process-wide slots, for the services, the palette and the background work, and
 * offers free functions that forward to the registered services. A wrapper takes its own
 * shared_ptr from the slot, tests it and then calls through it, so the object survives the call
 * even if another is registered meanwhile. With nothing registered the wrappers answer false, null
 * or no value, or do nothing; only the account addresses are still worked out, from the active
 * accounts.
 */
#include "mail/app/model/mail_app_services.h"

#include <mutex>

#include "platform/mailengine/mf_account.h"
#include <utility>

namespace tessel::quillon {

namespace {

// Read from any thread while the shell may register.
template <class T>
class Registered {
public:
    // The copy is made under the lock, so the caller holds its own share before a concurrent set()
    // can drop the slot's.
    std::shared_ptr<T> get() {
        std::lock_guard<std::mutex> g(mutex_);
        return value_;
    }
    void set(std::shared_ptr<T> value) {
        // Declared outside the inner block so that it outlives the guard: if the replaced object's
        // destructor used this slot again, it would deadlock on the non-recursive mutex.
        std::shared_ptr<T> old;
        {
            std::lock_guard<std::mutex> g(mutex_);
            old = std::exchange(value_, std::move(value));
        }
        // `old` goes away here, outside the lock.
    }

private:
    std::mutex mutex_;
    std::shared_ptr<T> value_;
};

// Never destroyed: model objects may still ask during the static
// destructors at exit.
Registered<MailAppServices>& appServices() {
    // A function-local static is initialized once even when several threads arrive together, and
    // it is ready for callers that run during static initialization.
    static auto* registered = new Registered<MailAppServices>();
    return *registered;
}

Registered<const MailModelPalette>& palette() {
    static auto* registered = new Registered<const MailModelPalette>();
    return *registered;
}

Registered<MailBackgroundWork>& backgroundWork() {
    static auto* registered = new Registered<MailBackgroundWork>();
    return *registered;
}

} // namespace

std::shared_ptr<MailBackgroundWork> MailBackgroundWork::shared() { return backgroundWork().get(); }
void MailBackgroundWork::setShared(std::shared_ptr<MailBackgroundWork> work) { backgroundWork().set(std::move(work)); }

std::shared_ptr<MailAppServices> MailAppServices::shared() { return appServices().get(); }
// Passing null empties the slot, and shared() then answers null until the next registration.
void MailAppServices::setShared(std::shared_ptr<MailAppServices> services) { appServices().set(std::move(services)); }

std::set<std::string> MailAppServices::accountsEmailAddresses() {
    // Being a set, it lists an address shared by two accounts once; null accounts and empty
    // addresses are left out.
    std::set<std::string> addresses;
    for (const auto& account : mail::MailAccount::activeAccounts())
        if (account)
            for (const auto& a : account->emailAddresses())
                if (!a.empty()) addresses.insert(a);
    return addresses;
}

std::set<std::string> MFUserAccountsEmailAddresses() {
    if (auto services = MailAppServices::shared()) return services->accountsEmailAddresses();
    // Exists only so that the accountsEmailAddresses() above has an object to run on. That method
    // calls none of these overrides, so their answers do not affect the result.
    struct Plain final : MailAppServices {
        bool isProtectedDataAvailable() override { return true; }
        void emptyTrashForAccount(const mail::MailAccountRef&) override {}
        void displayErrorForAccountMode(const prim::Ref<prim::Error>&, const mail::MailAccountRef&, ErrorDisplayMode) override {}
        std::shared_ptr<MailFetchBookkeeping> fetchBookkeeping() override { return nullptr; }
    };
    return Plain().accountsEmailAddresses();
}

bool MFMailAppIsInExpandedEnvironment() {
    auto services = MailAppServices::shared();
    return services && services->isInExpandedEnvironment();
}

bool MFMailAppShowComposeWithContext(const std::shared_ptr<compose::MFMailCompositionContext>& context,
                                     std::function<void()> completion) {
    auto services = MailAppServices::shared();
    // With no services registered the result is false and the completion is destroyed without
    // being called.
    return services && services->showComposeWithContext(context, std::move(completion));
}

void MFMailAppUpdateCurrentContextsSuppressedContexts(const std::set<std::string>& contexts,
                                                      const std::set<std::string>& suppressedContexts) {
    if (auto services = MailAppServices::shared()) services->updateCurrentContextsSuppressedContexts(contexts, suppressedContexts);
}

tv::TVViewControllerPtr MFMailAppSceneViewController() {
    auto services = MailAppServices::shared();
    return services ? services->sceneViewController() : nullptr;
}

void MFMailAppSetShowWallpaperBackground(bool show) {
    if (auto services = MailAppServices::shared()) services->setShowWallpaperBackground(show);
}

bool MFMailAppPresentOverScenes(const tv::TVViewControllerPtr& viewController, bool animated) {
    auto services = MailAppServices::shared();
    return services && services->presentModalViewControllerAnimated(viewController, animated);
}

bool MFMailAppDismissOverScenes(const tv::TVViewControllerPtr& viewController, bool animated) {
    auto services = MailAppServices::shared();
    return services && services->dismissViewControllerAnimated(viewController, animated);
}

std::shared_ptr<MailFetchBookkeeping> MailFetchBookkeeping::shared() {
    auto services = MailAppServices::shared();
    // Null has two causes, no services or services that keep no bookkeeping, and callers handle
    // both with one test.
    return services ? services->fetchBookkeeping() : nullptr;
}

std::shared_ptr<const MailModelPalette> MailModelPalette::shared() { return palette().get(); }
void MailModelPalette::setShared(std::shared_ptr<const MailModelPalette> p) { palette().set(std::move(p)); }

std::optional<tv::TVColor> MailModelPalette::colorFor(MailModelColor role) {
    // The palette is looked up on every call, so one registered later takes effect from the next
    // colour asked for.
    auto p = shared();
    if (!p) return std::nullopt;
    return p->color(role);
}

} // namespace tessel::quillon
