// What tests of top hits share: the fetch dates the application's metadata
// store would keep, the application services that hand them out, and a
// message import (from Ann Lee unless told otherwise).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include <filesystem>

#include "mail/app/model/mail_app_services.h"
#include "platform/base/paths.h"
#include "platform/indexfeed/if_searchable_index.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_library_index.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

// Fetch dates by mailbox URL, as the metadata store keeps them.
class TopHitsFetchDates final : public MailFetchBookkeeping {
public:
    void setFetchDateForSource(const prim::Ref<prim::Date>& date, const std::string& source) override {
        std::lock_guard l(m_);
        dates_[source] = date;
    }
    void touchLastLoadOlder() override {}
    prim::Ref<prim::Date> lastLoadOlder() override { return nullptr; }
    void searchedServer() override {}
    prim::Ref<prim::Date> searchedServerDate() override { return nullptr; }
    prim::Ref<prim::Date> fetchDateForSource(const std::string& source) override {
        std::lock_guard l(m_);
        auto it = dates_.find(source);
        return it == dates_.end() ? nullptr : it->second;
    }

private:
    std::mutex m_;
    std::map<std::string, prim::Ref<prim::Date>> dates_;
};

class TopHitsServices final : public MailAppServices {
public:
    explicit TopHitsServices(std::shared_ptr<TopHitsFetchDates> dates) : dates_(std::move(dates)) {}
    bool isProtectedDataAvailable() override { return true; }
    void emptyTrashForAccount(const mail::MailAccountRef&) override {}
    void displayErrorForAccountMode(const prim::Ref<prim::Error>&, const mail::MailAccountRef&, ErrorDisplayMode) override {}
    std::shared_ptr<MailFetchBookkeeping> fetchBookkeeping() override { return dates_; }

private:
    std::shared_ptr<TopHitsFetchDates> dates_;
};

inline mail::MFMessageImport topHitsMessage(int k, const std::string& subject, int64_t date,
                                            const std::string& from = "Ann Lee <ann@example.com>",
                                            const std::string& body = "body") {
    mail::MFMessageImport i;
    const std::string raw = "From: " + from + "\r\nTo: bob@example.com\r\nSubject: " + subject + "\r\nMessage-ID: <m" +
                            std::to_string(k) + "@x>\r\n\r\n" + body + "\r\n";
    i.rfc822.assign(raw.begin(), raw.end());
    i.dateReceived = date;
    return i;
}

inline prim::Ref<prim::Date> daysAgo(double days) {
    return prim::Date::make(prim::Date::now()->secondsSinceReferenceDate() - days * 86400);
}

// A fresh library with its index and an inbox under TESSEL_ROOT at `name`,
// and the application services over fetch dates the test sets; the
// services are the shared ones until the library is dropped.
struct TopHitsLibrary {
    mail::MFMailMessageLibraryRef library;
    mail::MFLibraryIndexerRef indexer;
    mail::MFMailboxUidRef inbox;
    std::shared_ptr<TopHitsFetchDates> dates;

    void open(const std::string& name) {
        const auto dir = paths::resolve(name);
        std::filesystem::remove_all(dir);
        auto r = mail::MFMailMessageLibrary::open(dir);
        ASSERT_TRUE(r) << r.error()->message();
        library = *r;
        indexer = mail::MFLibraryIndexer::attachToLibrary(library, indexfeed::IFSearchableIndex::indexAtPath(dir / "index.db"));
        inbox = library->mailboxUidForAccountPath("acct", "INBOX", mail::kMFMailboxTypeInbox);
        dates = std::make_shared<TopHitsFetchDates>();
        MailAppServices::setShared(std::make_shared<TopHitsServices>(dates));
    }
    ~TopHitsLibrary() { MailAppServices::setShared(nullptr); }
};

} // namespace tessel::quillon
