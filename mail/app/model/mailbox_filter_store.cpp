/*
 * Keeps one filter view model per context and saves each context's selection to a property list.
 * The store loads the file when it is constructed. On the first request for a context it turns the
 * saved criteria back into filters the provider offers, builds the view model and subscribes to
 * its selection. From then on a new selection goes from setSelectedFilters through the observable
 * to the store, which updates its dictionary and rewrites the file. To filter a list, the view
 * model takes a snapshot of its state on the main thread and wraps the sources in one combined
 * criterion on a future.
 */
#include "mail/app/model/mailbox_filter_store.h"

#include <map>

#include "mail/app/model/criterion_sources.h"
#include "mail/app/model/mf_programming_error.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_file_protection.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/prefs/plist_file.h"
#include "platform/primlib/plist.h"

namespace tessel::quillon {

namespace {

const log::Logger& filterLog() {
    static const log::Logger logger("com.corvex.mail", "MailboxFilter");
    return logger;
}

} // namespace

// ---- MFMailboxFilterViewModel ---------------------------------------------------------

MFMailboxFilterViewModel::MFMailboxFilterViewModel(MFMailboxFilterProviderPtr provider,
                                                   MFMailboxFiltersFormatterPtr formatter,
                                                   MFMailboxFilterArray selectedFilters)
    : selectedFilters_(std::make_shared<const MFMailboxFilterArray>(std::move(selectedFilters))),
      provider_(std::move(provider)), formatter_(std::move(formatter)),
      filterEnabledObservable_(EnabledObservable::observable()),
      selectedFiltersObservable_(FiltersObservable::observable()) {
    // The checks look at the members, because the parameters have already been moved from in the
    // initializer list.
    if (!provider_) MFInvalidParameter("provider");
    if (!formatter_) MFInvalidParameter("formatter");
}

std::shared_ptr<MFMailboxFilterViewModel> MFMailboxFilterViewModel::initWithProviderFormatter(
    MFMailboxFilterProviderPtr provider, MFMailboxFiltersFormatterPtr formatter) {
    // The empty selection is a placeholder: selectedFilters() replaces it with the provider's
    // defaults at the first read while filtering is on.
    return initWithProviderFormatterSelectedFilters(std::move(provider), std::move(formatter), {});
}

std::shared_ptr<MFMailboxFilterViewModel> MFMailboxFilterViewModel::initWithProviderFormatterSelectedFilters(
    MFMailboxFilterProviderPtr provider, MFMailboxFiltersFormatterPtr formatter, MFMailboxFilterArray selectedFilters) {
    return std::make_shared<MFMailboxFilterViewModel>(std::move(provider), std::move(formatter),
                                                      std::move(selectedFilters));
}

// Switching off leaves selectedFilters_ alone, so switching on again brings the old selection
// back. The switch itself is not saved, since the store listens to the selection observable, and a
// newly built view model therefore starts with filtering off.
void MFMailboxFilterViewModel::setFilterEnabled(bool enabled) {
    MF_MAIN_THREAD_ASSERT();
    // Setting the current value again is silent, so observers hear about real changes only.
    if (enabled == filterEnabled_) return;
    filterEnabled_ = enabled;
    filterEnabledObservable_->observerDidReceiveResult(enabled);
}

// This getter can change state: with filtering on and nothing selected it stores the defaults.
// They are not published, so they do not reach the file until a selection is set.
MFMailboxFilterArray MFMailboxFilterViewModel::selectedFilters() {
    if (!filterEnabled_) return {};
    if (selectedFilters_->empty())
        selectedFilters_ = std::make_shared<const MFMailboxFilterArray>(provider_->defaultFilters());
    return *selectedFilters_;
}

void MFMailboxFilterViewModel::setSelectedFilters(const std::optional<MFMailboxFilterArray>& filters) {
    MF_MAIN_THREAD_ASSERT();
    if (!filterEnabled_) return;
    MFMailboxFilterArray given = filters ? *filters : MFMailboxFilterArray{};
    // The reduced form decides whether anything would be filtered, but the array as given is what
    // gets stored. With two mailboxes offered and exactly those two filters given, the reduction
    // leaves nothing, so filtering goes off and the earlier selection stays. No value counts as an
    // empty array.
    if (provider_->reduce(given).empty()) {
        setFilterEnabled(false);
        return;
    }
    // Every array handed in is a new value, so it is stored and published
    // (and so written) even when it equals the current selection.
    selectedFilters_ = std::make_shared<const MFMailboxFilterArray>(std::move(given));
    // Publishing has to come after storing: the store's observer ignores the array it receives and
    // reads selectedFilters() from the view model, so the reverse order could save the previous
    // selection.
    selectedFiltersObservable_->observerDidReceiveResult(selectedFilters());
}

MFMailboxFilterArray MFMailboxFilterViewModel::reducedSelectedFilters() {
    return provider_->reduce(selectedFilters());
}

// Describes the reduced selection, so filters that do not narrow the list are not named. With
// filtering off the array is empty and the formatter returns no text.
std::optional<std::string> MFMailboxFilterViewModel::selectedFiltersDescription() {
    return formatter_->stringForObjectValue(reducedSelectedFilters());
}

mail::MFFuture<std::vector<MiniMallSourceRef>> MFMailboxFilterViewModel::sourcesByApplyingFiltersToSource(
    std::vector<MiniMallSourceRef> sources) {
    // The state is read here, on the caller's (main) thread: reading the
    // selection may store the defaults, which must not happen on the
    // future's worker thread while the main thread uses the view model.
    bool enabled = filterEnabled_;
    auto reduced = enabled ? reducedSelectedFilters() : MFMailboxFilterArray{};
    auto provider = provider_;
    // The block captures no this, just its own copies and a shared reference to the provider, so
    // it can run after the view model is gone or its selection has changed.
    return mail::futures::futureWithBlock<std::vector<MiniMallSourceRef>>(
        [provider, enabled, reduced = std::move(reduced),
         sources = std::move(sources)]() mutable -> prim::Result<std::vector<MiniMallSourceRef>> {
            return sourcesByApplyingFiltersToSource_(*provider, enabled, reduced, std::move(sources));
        });
}

// Builds one criterion in two levels: the filters of a group are joined by that group's
// combinator, then the groups are joined with "and". Mailboxes A and B from an "or" group plus F
// from another group give (A or B) and (F) and not journaled.
mail::MFMessageCriterionRef MFMailboxFilterViewModel::compoundCriterionForFilters_(MFMailboxFilterProvider& provider,
                                                                                 const MFMailboxFilterArray& reduced) {
    // Filters grouped by their group, in the order the groups are offered.
    std::vector<std::pair<MFMailboxFilterGroupPtr, std::vector<mail::MFMessageCriterionRef>>> byGroup;
    for (const auto& filter : reduced) {
        auto group = provider.groupContainingFilter(*filter);
        if (!group) continue; // not offered here: it cannot narrow this list
        // Groups are compared by pointer, so the provider must return the same object for filters
        // of the same group. A group is added when its first filter turns up, so the terms follow
        // the order of the reduced array.
        auto it = std::find_if(byGroup.begin(), byGroup.end(), [&](const auto& e) { return e.first == group; });
        if (it == byGroup.end()) {
            byGroup.push_back({group, {}});
            it = std::prev(byGroup.end());
        }
        it->second.push_back(filter->criterion());
    }
    std::vector<mail::MFMessageCriterionRef> terms;
    for (auto& [group, criteria] : byGroup)
        if (auto term = compoundCriterionWithGroupCombinatorCriteria(group->combinator(), std::move(criteria)))
            terms.push_back(std::move(term));
    // Added whatever the groups gave, so the compound has at least one term even when each filter
    // was skipped above.
    terms.push_back(mail::MFMessageCriterion::messageIsJournaledCriterion(false));
    return mail::MFMessageCriterion::andCompoundCriterionWithCriteria(std::move(terms));
}

std::vector<MiniMallSourceRef> MFMailboxFilterViewModel::sourcesByApplyingFiltersToSource_(
    MFMailboxFilterProvider& provider, bool enabled, const MFMailboxFilterArray& reduced,
    std::vector<MiniMallSourceRef> sources) {
    // Returns the sources unwrapped, which also means that the journaled term is not applied to an
    // unfiltered list.
    if (!enabled || reduced.empty()) return sources;
    auto criterion = compoundCriterionForFilters_(provider, reduced);
    std::vector<MiniMallSourceRef> filtered;
    filtered.reserve(sources.size());
    for (auto& source : sources) {
        // A source that yields no wrapper is left out, so the result can be shorter than the
        // input.
        if (auto wrapped = CriterionSource::initWithSourceCriterion(source, criterion))
            filtered.push_back(std::move(wrapped));
    }
    return filtered;
}

// ---- MFMailboxFilterPersistedStore -------------------------------------------------------

std::shared_ptr<MFMailboxFilterPersistedStore> MFMailboxFilterPersistedStore::init() {
    // Shared ownership is required: filterViewModelForContext takes weak_from_this(), and for a
    // store not held by a shared_ptr that would be empty and its observers would save nothing.
    return std::make_shared<MFMailboxFilterPersistedStore>();
}

// The empty dictionary is in place before load_ runs, so every early return there leaves a usable,
// empty storage.
MFMailboxFilterPersistedStore::MFMailboxFilterPersistedStore()
    : storage_(prim::Dictionary::make()), cancelationToken_(std::make_shared<mail::MFCancelationToken>()) {
    load_();
}

// Callers may still hold view models after this. They keep working, but their selections are no
// longer saved.
MFMailboxFilterPersistedStore::~MFMailboxFilterPersistedStore() { cancelationToken_->cancel(); }

const std::filesystem::path& MFMailboxFilterPersistedStore::storagePath() {
    if (!storagePath_) storagePath_ = mail::MFMailDirectory() / kMFMailboxFilterStoreFileName;
    return *storagePath_;
}

void MFMailboxFilterPersistedStore::load_() {
    // Damaged bytes are kept beside the file for inspection; the next save
    // writes a fresh one. A property list of another shape is only ignored.
    auto file = prefs::loadPlistFile(storagePath(), false, {kMFMailboxFilterStoreCorruptSuffix});
    switch (file.status) {
    case prefs::PlistFileStatus::Loaded:
        break;
    case prefs::PlistFileStatus::Missing:
        return;
    case prefs::PlistFileStatus::Unreadable:
        // Unreadable is not damaged: leave the file alone.
        filterLog().error("#MailboxFilter could not read filter preference: %{public}@", file.error->description());
        return;
    case prefs::PlistFileStatus::Damaged:
        if (file.setAsideError)
            filterLog().error("#MailboxFilter filter preference is damaged and could not be set aside: %{public}s",
                              file.setAsideError->message());
        else
            filterLog().error("#MailboxFilter filter preference is damaged; moved aside, using the defaults: %{public}@",
                              file.error->description());
        return;
    }
    auto root = prim::cast<prim::Dictionary>(file.value);
    if (!root) return;
    auto version = root->get<prim::String>("version");
    auto preference = root->get<prim::Dictionary>("preference");
    // The version is the string "1", the same one write_ puts in, so the two must change together.
    if (!version || version->value() != "1" || !preference) return;
    // Keep only well-formed entries: a key maps to an array.
    auto storage = prim::Dictionary::make();
    // A malformed entry costs just its own context; the others are still restored.
    for (const auto& entry : *preference) {
        auto keyString = prim::cast<prim::String>(entry.key);
        auto array = prim::cast<prim::Array>(entry.value);
        if (keyString && array) storage->set(keyString->value(), prim::deepCopy(array));
    }
    storage_ = storage;
}

void MFMailboxFilterPersistedStore::write_() {
    auto root = prim::Dictionary::make();
    root->set("version", prim::String::make("1"));
    root->set("preference", storage_);
    // A trial run that catches values a property list cannot hold before the file is touched. The
    // bytes are not passed on, since the call below takes the dictionary itself.
    auto bytes = prim::writePlist(*root, prim::PlistFormat::XML);
    if (!bytes.ok()) {
        filterLog().error("#MailboxFilter error while saving filter preference: %{public}@ - %{public}@",
                          bytes.error()->description(), std::string("(null)"));
        return;
    }
    // Mode 0600 since the file names the user's mailboxes. It is written
    // beside its place and given its protection class (unreadable until the
    // user first unlocks the device) before it replaces the old one, so it
    // is never seen whole without that class.
    auto written = mail::mf_writePlistFileWithProtectionClass(
        storagePath(), *root, prim::PlistFormat::XML, 0600, mail::kMFDataProtectionClassCompleteUntilFirstUserAuthentication);
    // A failed write is only logged. The selection stays in storage_, and as each save writes the
    // whole dictionary, the next one includes it.
    if (written.ok()) return;
    filterLog().error("#MailboxFilter error while saving filter preference: %{public}@ - %{public}@",
                      std::string("(null)"), written.error()->description());
}

// Criteria the provider no longer offers are dropped from the result but stay in storage_ until
// this context's selection is next set. An empty result leads to the defaults once filtering is
// on.
MFMailboxFilterArray MFMailboxFilterPersistedStore::filtersForContextProvider_(const MFMailboxFilterContext& context,
                                                                              MFMailboxFilterProvider& provider) {
    MFMailboxFilterArray filters;
    auto entry = storage_->get<prim::Array>(context.contextKey());
    if (!entry) return filters;
    for (const auto& criterion : mail::MFMessageCriterion::criteriaFromDefaultsArray(*entry)) {
        if (!criterion) continue;
        if (auto filter = provider.filterMatchingCriterion(*criterion)) filters.push_back(filter);
    }
    return filters;
}

// Saves the criteria alone; names and icons come from the provider again when the selection is
// restored.
void MFMailboxFilterPersistedStore::setFiltersForContext_(const MFMailboxFilterArray& filters,
                                                          const MFMailboxFilterContext& context) {
    std::vector<mail::MFMessageCriterionRef> criteria;
    for (const auto& filter : filters) criteria.push_back(filter->criterion());
    storage_->set(context.contextKey(), mail::MFMessageCriterion::defaultsArrayFromCriteria(criteria));
    write_();
}

MFMailboxFilterViewModelPtr MFMailboxFilterPersistedStore::filterViewModelForContext_(
    const MFMailboxFilterContext& context) {
    auto provider = MFMailboxFilterProvider::initWithFilterContext(context);
    auto formatter = std::make_shared<MFMailboxFiltersFormatter>();
    auto restored = filtersForContextProvider_(context, *provider);
    return MFMailboxFilterViewModel::initWithProviderFormatterSelectedFilters(provider, formatter, std::move(restored));
}

MFMailboxFilterViewModelPtr MFMailboxFilterPersistedStore::filterViewModelForContext(
    const MFMailboxFilterContextPtr& context) {
    MF_MAIN_THREAD_ASSERT();
    if (!context) MFInvalidParameter("context");
    // Pool and file share this key, so two context objects with the same key get the same view
    // model and the same saved entry.
    auto key = context->contextKey();
    if (auto it = viewModelPool_.find(key); it != viewModelPool_.end()) return it->second;

    auto viewModel = filterViewModelForContext_(*context);
    // Both references are weak because the store owns the view model through the pool, and a block
    // holding either strongly could keep them alive in a cycle.
    std::weak_ptr<MFMailboxFilterPersistedStore> weakStore = weak_from_this();
    std::weak_ptr<MFMailboxFilterViewModel> weakModel = viewModel;
    MFMailboxFilterContextPtr strongContext = context;
    auto observer = mail::MFObserver<MFMailboxFilterArray>::observerWithResultBlock(
        [weakStore, weakModel, strongContext](const MFMailboxFilterArray&) {
            auto store = weakStore.lock();
            auto model = weakModel.lock();
            if (!store || !model) return;
            store->setFiltersForContext_(model->selectedFilters(), *strongContext);
        });
    // Subscribing after the selection was restored means that restoring does not cause a write.
    // The token holds the subscription so that the destructor can end it.
    cancelationToken_->addCancelable(viewModel->observableSelectedFilters()->subscribe(observer));
    viewModelPool_[key] = viewModel;
    return viewModel;
}

} // namespace tessel::quillon
