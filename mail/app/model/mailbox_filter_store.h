// Filter state per context: whether a message list filters and by what,
// published through observables, and the store that hands out one view
// model per context and keeps each context's selection in
// "FiltersPreference.plist" in the mail data directory. Main thread only,
// except the block of sourcesByApplyingFiltersToSource, which only reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/model/mailbox_filter_provider.h"
#include "mail/app/model/mailbox_filters.h"
#include "mail/app/model/mini_mall_source.h"
#include "platform/mailengine/support/mf_cancelation_token.h"
#include "platform/mailengine/support/mf_future.h"
#include "platform/mailengine/support/mf_observable.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

inline constexpr const char* kMFMailboxFilterStoreFileName = "FiltersPreference.plist";
// A file that is not a property list is moved aside under this suffix.
inline constexpr const char* kMFMailboxFilterStoreCorruptSuffix = ".corrupt";

class MFMailboxFilterViewModel : public std::enable_shared_from_this<MFMailboxFilterViewModel> {
public:
    using EnabledObservable = mail::MFObservable<bool>;
    using FiltersObservable = mail::MFObservable<MFMailboxFilterArray>;

    MFMailboxFilterViewModel(MFMailboxFilterProviderPtr provider, MFMailboxFiltersFormatterPtr formatter,
                             MFMailboxFilterArray selectedFilters);
    // Provider and formatter are required.
    static std::shared_ptr<MFMailboxFilterViewModel> initWithProviderFormatter(MFMailboxFilterProviderPtr provider,
                                                                               MFMailboxFiltersFormatterPtr formatter);
    static std::shared_ptr<MFMailboxFilterViewModel> initWithProviderFormatterSelectedFilters(
        MFMailboxFilterProviderPtr provider, MFMailboxFiltersFormatterPtr formatter,
        MFMailboxFilterArray selectedFilters);

    bool isFilterEnabled() const { return filterEnabled_; }
    void setFilterEnabled(bool enabled);
    // Empty while filtering is off; while on, an empty selection becomes the
    // provider's defaults (and stays so).
    MFMailboxFilterArray selectedFilters();
    // Ignored while filtering is off; a selection that reduces to nothing
    // switches filtering off and keeps the stored selection.
    void setSelectedFilters(const std::optional<MFMailboxFilterArray>& filters);
    MFMailboxFilterArray reducedSelectedFilters();
    std::optional<std::string> selectedFiltersDescription();

    const MFMailboxFilterProviderPtr& provider() const { return provider_; }
    const MFMailboxFiltersFormatterPtr& formatter() const { return formatter_; }
    const std::shared_ptr<EnabledObservable>& observableFilterEnabled() const { return filterEnabledObservable_; }
    const std::shared_ptr<FiltersObservable>& observableSelectedFilters() const { return selectedFiltersObservable_; }

    // The sources wrapped in criterion sources of the selection, or the
    // given array itself when nothing filters.
    mail::MFFuture<std::vector<MiniMallSourceRef>> sourcesByApplyingFiltersToSource(
        std::vector<MiniMallSourceRef> sources);

private:
    static mail::MFMessageCriterionRef compoundCriterionForFilters_(MFMailboxFilterProvider& provider,
                                                                    const MFMailboxFilterArray& reduced);
    static std::vector<MiniMallSourceRef> sourcesByApplyingFiltersToSource_(
        MFMailboxFilterProvider& provider, bool enabled, const MFMailboxFilterArray& reduced,
        std::vector<MiniMallSourceRef> sources);

    bool filterEnabled_ = false;
    // Shared so that "the very object already stored" can be told apart.
    std::shared_ptr<const MFMailboxFilterArray> selectedFilters_;
    MFMailboxFilterProviderPtr provider_;
    MFMailboxFiltersFormatterPtr formatter_;
    std::shared_ptr<EnabledObservable> filterEnabledObservable_;
    std::shared_ptr<FiltersObservable> selectedFiltersObservable_;
};
using MFMailboxFilterViewModelPtr = std::shared_ptr<MFMailboxFilterViewModel>;

class MFMailboxFilterStore {
public:
    virtual ~MFMailboxFilterStore() = default;
    virtual MFMailboxFilterViewModelPtr filterViewModelForContext(const MFMailboxFilterContextPtr& context) = 0;
};

class MFMailboxFilterPersistedStore : public MFMailboxFilterStore,
                                      public std::enable_shared_from_this<MFMailboxFilterPersistedStore> {
public:
    // Reads the file once.
    static std::shared_ptr<MFMailboxFilterPersistedStore> init();
    MFMailboxFilterPersistedStore();
    // Ends every subscription of the store.
    ~MFMailboxFilterPersistedStore() override;

    MFMailboxFilterViewModelPtr filterViewModelForContext(const MFMailboxFilterContextPtr& context) override;

    // For tests and diagnostics: the "preference" part as it is held.
    const prim::Ref<prim::Dictionary>& storage() const { return storage_; }
    const std::filesystem::path& storagePath();

private:
    void load_();
    void write_();
    MFMailboxFilterArray filtersForContextProvider_(const MFMailboxFilterContext& context,
                                                    MFMailboxFilterProvider& provider);
    void setFiltersForContext_(const MFMailboxFilterArray& filters, const MFMailboxFilterContext& context);
    MFMailboxFilterViewModelPtr filterViewModelForContext_(const MFMailboxFilterContext& context);

    std::optional<std::filesystem::path> storagePath_;
    prim::Ref<prim::Dictionary> storage_;
    std::shared_ptr<mail::MFCancelationToken> cancelationToken_;
    std::map<std::string, MFMailboxFilterViewModelPtr> viewModelPool_;
};
using MFMailboxFilterPersistedStorePtr = std::shared_ptr<MFMailboxFilterPersistedStore>;

} // namespace tessel::quillon
