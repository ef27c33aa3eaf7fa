// What the dark-wake tests share: fetch and back-fill dates kept in memory
// as the application's metadata store keeps them, registered as the
// application's services for as long as the scope lives.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "mail/app/model/tests/test_app_services.h"

namespace tessel::quillon::testing {

// Two maps from mailbox URL to date, one for fetches and one for back-fills, behind a single
// mutex, since processors call in from their own threads while a test reads. A source without an
// entry gives null, which counts as never done.
class MemoryBookkeeping final : public MailFetchBookkeeping {
public:
    void setFetchDateForSource(const prim::Ref<prim::Date>& date, const std::string& source) override {
        set(fetch_, date, source);
    }
    prim::Ref<prim::Date> fetchDateForSource(const std::string& source) override { return get(fetch_, source); }
    void setBodyBackfillDateForSource(const prim::Ref<prim::Date>& date, const std::string& source) override {
        set(backfill_, date, source);
    }
    prim::Ref<prim::Date> bodyBackfillDateForSource(const std::string& source) override {
        return get(backfill_, source);
    }
    // The dates for older messages and server searches are not kept: setting them does nothing and
    // reading them gives null.
    void touchLastLoadOlder() override {}
    prim::Ref<prim::Date> lastLoadOlder() override { return nullptr; }
    void searchedServer() override {}
    prim::Ref<prim::Date> searchedServerDate() override { return nullptr; }
    // Nothing is written; the count lets a test see that a run saved.
    void save() override {
        std::lock_guard lock(mutex_);
        ++saves_;
    }
    int saves() {
        std::lock_guard lock(mutex_);
        return saves_;
    }
    // Seconds before now.
    void setFetchedAgo(const std::string& source, double seconds) {
        setFetchDateForSource(prim::Date::make(prim::Date::now()->secondsSinceReferenceDate() - seconds), source);
    }
    void setBackfilledAgo(const std::string& source, double seconds) {
        setBodyBackfillDateForSource(prim::Date::make(prim::Date::now()->secondsSinceReferenceDate() - seconds),
                                     source);
    }

private:
    using Map = std::map<std::string, prim::Ref<prim::Date>>;
    // A null date erases the entry instead of storing a null, which is how a test makes a mailbox
    // due again.
    void set(Map& map, const prim::Ref<prim::Date>& date, const std::string& source) {
        std::lock_guard lock(mutex_);
        if (date)
            map[source] = date;
        else
            map.erase(source);
    }
    prim::Ref<prim::Date> get(Map& map, const std::string& source) {
        std::lock_guard lock(mutex_);
        auto it = map.find(source);
        return it == map.end() ? nullptr : it->second;
    }
    std::mutex mutex_;
    Map fetch_, backfill_;
    int saves_ = 0;
};

// Registers the services on construction and sets them to null at the end, not back to what was
// there before, so scopes must not be nested.
class ScopedDarkWakeServices {
public:
    ScopedDarkWakeServices() : bookkeeping(std::make_shared<MemoryBookkeeping>()) {
        MailAppServices::setShared(std::make_shared<TestAppServices>(bookkeeping));
    }
    ~ScopedDarkWakeServices() { MailAppServices::setShared(nullptr); }
    // A copy's destructor would unregister the services while the first object still needs them.
    ScopedDarkWakeServices(const ScopedDarkWakeServices&) = delete;
    ScopedDarkWakeServices& operator=(const ScopedDarkWakeServices&) = delete;
    // The same object that the services were given, so dates set here are the ones a processor
    // sees.
    std::shared_ptr<MemoryBookkeeping> bookkeeping;
};

} // namespace tessel::quillon::testing
