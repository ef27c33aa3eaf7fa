// The application the model's tests stand in for: no application object
// (protected data available, no trash emptied, no error shown) and fetch
// dates kept in memory.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "mail/app/model/mail_app_services.h"

namespace tessel::quillon {

class TestFetchBookkeeping final : public MailFetchBookkeeping {
public:
    void setFetchDateForSource(const prim::Ref<prim::Date>&, const std::string&) override {}
    void touchLastLoadOlder() override { set(lastLoadOlder_, prim::Date::now()); }
    void clearLastLoadOlder() { set(lastLoadOlder_, nullptr); }
    prim::Ref<prim::Date> lastLoadOlder() override { return get(lastLoadOlder_); }
    void searchedServer() override { set(searchedServer_, prim::Date::now()); }
    prim::Ref<prim::Date> searchedServerDate() override { return get(searchedServer_); }

private:
    void set(prim::Ref<prim::Date>& slot, prim::Ref<prim::Date> date) {
        std::lock_guard<std::mutex> g(mutex_);
        slot = std::move(date);
    }
    prim::Ref<prim::Date> get(const prim::Ref<prim::Date>& slot) {
        std::lock_guard<std::mutex> g(mutex_);
        return slot;
    }

    std::mutex mutex_;
    prim::Ref<prim::Date> lastLoadOlder_;
    prim::Ref<prim::Date> searchedServer_;
};

class TestAppServices final : public MailAppServices {
public:
    explicit TestAppServices(std::shared_ptr<MailFetchBookkeeping> bookkeeping)
        : bookkeeping_(std::move(bookkeeping)) {}
    bool isProtectedDataAvailable() override { return true; }
    void emptyTrashForAccount(const mail::MailAccountRef&) override {}
    void displayErrorForAccountMode(const prim::Ref<prim::Error>&, const mail::MailAccountRef&,
                                    ErrorDisplayMode) override {}
    std::shared_ptr<MailFetchBookkeeping> fetchBookkeeping() override { return bookkeeping_; }

private:
    std::shared_ptr<MailFetchBookkeeping> bookkeeping_;
};

// Registers the test services with `bookkeeping` for as long as it lives.
class ScopedTestAppServices {
public:
    explicit ScopedTestAppServices(std::shared_ptr<MailFetchBookkeeping> bookkeeping) {
        MailAppServices::setShared(std::make_shared<TestAppServices>(std::move(bookkeeping)));
    }
    ~ScopedTestAppServices() { MailAppServices::setShared(nullptr); }
    ScopedTestAppServices(const ScopedTestAppServices&) = delete;
    ScopedTestAppServices& operator=(const ScopedTestAppServices&) = delete;
};

} // namespace tessel::quillon
