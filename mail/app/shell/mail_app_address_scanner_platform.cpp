#include "mail/app/shell/mail_app_address_scanner_platform.h"

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "mail/app/model/mailbox_frecency_controller.h"
#include "mail/app/model/mf_address_scanner.h"
#include "platform/base/paths.h"
#include "platform/cardfile/cardfile.h"
#include "platform/dispatch/dispatch.h"
#include "platform/latelyused/latelyused_link.h"
#include "platform/log/log.h"
#include "platform/patternspotter/ps_pattern_finder.h"
#include "platform/primlib/plist.h"

namespace tessel::quillon {

namespace {

static_assert(PSPResultCategoryPostalAddress == patternspotter::PSPatternAddress,
              "the scanner keeps the finder's postal addresses");

const log::Logger& scannerPlatformLog() {
    static const log::Logger logger("com.corvex.mail", "MessageAddressScanner");
    return logger;
}

constexpr const char* kRecentsErrorDomain = "com.corvex.quillon.MessageAddressScanner.recents";

// The pattern finder behind the scanner's interface: a scan keeps what it
// found until the next one.
class PatternFinderScanner final : public PSPScanner {
public:
    bool scanString(std::string_view text) override {
        std::vector<PSPResult> found;
        for (const auto& pattern : patternspotter::PSFindPatterns(text))
            found.push_back({static_cast<int>(pattern.category), std::string(text.substr(pattern.location, pattern.length))});
        std::lock_guard lock(mutex_);
        results_ = std::move(found);
        return !results_.empty();
    }
    std::vector<PSPResult> copyResultsWithOptions(uint32_t) override {
        std::lock_guard lock(mutex_);
        return results_;
    }

private:
    std::mutex mutex_;
    std::vector<PSPResult> results_;
};

// A cardfile handle. Its outside changes arrive on its own queue; the
// scanner expects them on the main thread.
class CardfileAddressBook final : public KFLCardfile {
public:
    explicit CardfileAddressBook(cardfile::CrdCardfileRef handle) : handle_(std::move(handle)) {}
    ~CardfileAddressBook() override { cardfile::CrdCardfileUnregisterCallbacks(handle_, this); }

    bool findPersonMatchingEmailAddress(std::string_view address) override {
        return !cardfile::CrdCardfileCopyPeopleWithEmailAddress(handle_, std::string(address)).empty();
    }
    void revert() override { cardfile::CrdCardfileRevert(handle_); }
    void registerExternalChangeCallback(std::function<void()> callback) override {
        cardfile::CrdCardfileRegisterExternalChangeCallback(
            handle_, [callback](const cardfile::CrdCardfileRef&, void*) { dispatch::Queue::main()->async(callback); }, this);
    }
    void unregisterExternalChangeCallback() override { cardfile::CrdCardfileUnregisterCallbacks(handle_, this); }

private:
    cardfile::CrdCardfileRef handle_;
};

// LatelyUsed behind the recents interface. An event's metadata is kept in
// the store as a binary property list.
class LatelyUsedRecents final : public LTURecentContactsLibrary {
public:
    LatelyUsedRecents(latelyused::Link link, LURecentContactsLibrary* store) : link_(link), store_(store) {}

    void recordContactEventsRecentsDomainSendingAddressCompletion(
        const std::vector<LTURecentEvent>& events, const std::string& domain, const std::optional<std::string>& sendingAddress,
        std::function<void(prim::Ref<prim::Error>)> completion) override {
        std::vector<LURecentEvent> records;
        std::vector<std::vector<uint8_t>> encoded;
        std::vector<LURecentMetadata> metadata;
        encoded.reserve(events.size());
        for (const auto& event : events) {
            records.push_back({event.address.c_str(), event.displayName ? event.displayName->c_str() : nullptr, event.kind.c_str(),
                               static_cast<double>(event.date), event.weight, 1, 0});
            auto bytes = event.metadata ? prim::writePlist(*event.metadata, prim::PlistFormat::Binary)
                                        : prim::Result<std::vector<uint8_t>>(std::vector<uint8_t>{});
            encoded.push_back(bytes.ok() ? *bytes : std::vector<uint8_t>{});
            metadata.push_back({encoded.back().empty() ? nullptr : encoded.back().data(), encoded.back().size()});
        }
        const int rc = link_.recordContactEventsWithMetadata(store_, records.data(), metadata.data(), records.size(),
                                                             domain.c_str(), sendingAddress ? sendingAddress->c_str() : nullptr);
        if (completion)
            completion(rc == 0 ? nullptr : prim::Error::make(kRecentsErrorDomain, 1, "the recents store did not record the events"));
    }

    void performRecentsSearchQueueCompletion(const std::vector<std::string>& domains, const dispatch::QueuePtr& queue,
                                             std::function<void(std::vector<LTURecent>)> completion) override {
        struct Pending {
            dispatch::QueuePtr queue;
            std::function<void(std::vector<LTURecent>)> completion;
        };
        std::vector<const char*> names;
        for (const auto& domain : domains) names.push_back(domain.c_str());
        LUSearchQuery query{nullptr, 0, names.data(), names.size(), 0};
        link_.performRecentEventsSearch(
            store_, &query,
            [](void* context, const LURecent* recents, size_t count, const char* error) {
                std::unique_ptr<Pending> pending(static_cast<Pending*>(context));
                std::vector<LTURecent> found;
                if (error) scannerPlatformLog().error("#Warning recents search failed: %{public}s", error);
                for (size_t i = 0; !error && i < count; ++i) {
                    LTURecent recent{static_cast<uint64_t>(recents[i].identifier), recents[i].address, nullptr};
                    if (recents[i].metadata) {
                        auto value = prim::readPlist(std::span<const uint8_t>(
                            static_cast<const uint8_t*>(recents[i].metadata), recents[i].metadataLength));
                        if (value.ok()) recent.metadata = prim::cast<prim::Dictionary>(*value);
                    }
                    found.push_back(std::move(recent));
                }
                pending->queue->async(
                    [completion = std::move(pending->completion), found = std::move(found)] { completion(found); });
            },
            new Pending{queue, std::move(completion)});
    }

    prim::Result<void> removeRecentContactsError(const std::vector<LTURecent>& recents) override {
        std::vector<long long> identifiers;
        for (const auto& recent : recents) identifiers.push_back(static_cast<long long>(recent.identifier));
        char error[256] = "";
        if (link_.removeRecents(store_, identifiers.data(), identifiers.size(), error, sizeof error) == 0) return {};
        return prim::Error::make(kRecentsErrorDomain, 2, error);
    }

private:
    latelyused::Link link_;
    LURecentContactsLibrary* store_;
};

// Loaded from the root's framework path at first use; a root without it is
// tried again at the next use.
std::shared_ptr<LTURecentContactsLibrary> loadRecents() {
    static std::mutex mutex;
    static std::shared_ptr<LTURecentContactsLibrary> loaded;
    std::lock_guard lock(mutex);
    if (loaded) return loaded;
    const std::string path = paths::resolve(kLatelyUsedLibraryPath).string();
    const auto link = latelyused::link(path);
    LURecentContactsLibrary* store = link.defaultInstance ? link.defaultInstance() : nullptr;
    if (!store || !link.recordContactEventsWithMetadata || !link.performRecentEventsSearch || !link.removeRecents) {
        scannerPlatformLog().error("### Failed to Soft Linked: %{public}s", path);
        return nullptr;
    }
    loaded = std::make_shared<LatelyUsedRecents>(link, store);
    return loaded;
}

} // namespace

void installMessageAddressScannerPlatform() {
    MessageAddressScanner::setPlatform({
        [] { return prim::Result<std::shared_ptr<PSPScanner>>(std::make_shared<PatternFinderScanner>()); },
        []() -> std::shared_ptr<KFLCardfile> {
            std::string error;
            auto handle = cardfile::CrdCardfileCreateWithOptions(0, &error);
            if (!handle) return nullptr;
            return std::make_shared<CardfileAddressBook>(std::move(handle));
        },
        &loadRecents,
    });
}

} // namespace tessel::quillon
