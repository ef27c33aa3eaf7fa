// What renewing the suggestions list costs: 100 updates, each a begin, eight
// batches of 50 suggestions (one category each: the shown model copied, the
// batch's section set in category order) and the end that drops untouched
// categories; beside the same work on a std::map of vectors keyed by
// category, copied the same way, in the same run.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_suggestions_view_controller.h"
#include "mail/app/search/suggestions/mf_search_seekwell_suggestion.h"

using namespace tessel;
using namespace tessel::quillon;

namespace {

constexpr int kUpdates = 100;
constexpr int kRows = 50;

struct Batches {
    std::vector<MFSearchSuggestionCategoryRef> categories;
    std::vector<std::vector<MFSearchSuggestionRef>> rows;

    Batches() {
        using C = MFSearchSuggestionCategory;
        // Arriving in the reverse of the list's order, as slow suggesters
        // report last what shows first.
        categories = {C::mailboxCategory(), C::otherCategory(), C::cannedCategory(), C::subjectCategory(),
                      C::dateCategory(), C::peopleCategory(), C::topHitsCategory(), C::rawCategory()};
        for (const auto& category : categories) {
            std::vector<MFSearchSuggestionRef> batch;
            for (int i = 0; i < kRows; ++i)
                batch.push_back(
                    MFSearchSeekwellSuggestion::initWithTitleCategoryAttributeNamesValuesContactIdentifierAlignmentScorePerfectAlignmentScore(
                        "Person " + std::to_string(i), category, {"authorEmailAddresses"},
                        {"person" + std::to_string(i) + "@example.com"}, "", 100, 1));
            rows.push_back(std::move(batch));
        }
    }
};

const Batches& batches() {
    static const Batches b;
    return b;
}

void BM_SuggestionsListUpdates(benchmark::State& state) {
    state.SetLabel("goal <= 3x");
    const auto& b = batches();
    auto list = MFSearchSuggestionsViewController::init();
    for (auto _ : state) {
        for (int u = 0; u < kUpdates; ++u) {
            list->beginUpdatingSuggestions();
            for (size_t i = 0; i < b.categories.size(); ++i) list->updateSuggestionsCategories(b.rows[i], {b.categories[i]});
            list->endUpdatingSuggestions();
        }
        benchmark::DoNotOptimize(list->tableViewModel().get());
    }
    state.counters["sections"] = double(list->tableViewModel()->numberOfSections());
    state.SetItemsProcessed(state.iterations() * kUpdates);
}
BENCHMARK(BM_SuggestionsListUpdates)->Unit(benchmark::kMicrosecond);

// Baseline: the same copies and sections on a std::map of vectors.
void BM_SuggestionsListUpdates_Baseline(benchmark::State& state) {
    const auto& b = batches();
    using Sections = std::map<const MFSearchSuggestionCategory*, std::vector<MFSearchSuggestionRef>>;
    auto shown = std::make_shared<Sections>();
    for (auto _ : state) {
        for (int u = 0; u < kUpdates; ++u) {
            std::set<const MFSearchSuggestionCategory*> touched;
            for (size_t i = 0; i < b.categories.size(); ++i) {
                auto copy = std::make_shared<Sections>(*shown);
                touched.insert(b.categories[i].get());
                std::vector<MFSearchSuggestionRef> section;
                for (const auto& s : b.rows[i]) section.push_back(s);
                (*copy)[b.categories[i].get()] = std::move(section);
                shown = std::move(copy);
            }
            auto copy = std::make_shared<Sections>(*shown);
            for (auto it = copy->begin(); it != copy->end();) it = touched.count(it->first) ? std::next(it) : copy->erase(it);
            shown = std::move(copy);
        }
        benchmark::DoNotOptimize(shown.get());
    }
    state.counters["sections"] = double(shown->size());
    state.SetItemsProcessed(state.iterations() * kUpdates);
}
BENCHMARK(BM_SuggestionsListUpdates_Baseline)->Unit(benchmark::kMicrosecond);

} // namespace
