// Stored search tokens (state restoration, hand-off, the pasteboard) read
// back from any bytes: a damaged or hostile archive gives no token, a
// token whose suggestion cannot be made has none, and whatever comes back
// answers every question a token is asked without failing, and is written
// again as an archive that reads back.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mail/app/search/mf_search_scoped_suggestion.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_suggestion_coding.h"
#include "platform/testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessel::quillon;
    auto token = MFSearchUnarchivedScopedSuggestion(std::span<const uint8_t>(data, size));
    if (!token) return 0;
    (void)token->description();
    (void)token->title();
    (void)token->atomTitle();
    (void)token->subtitle();
    (void)token->criterion();
    auto scope = token->selectedScope();
    auto category = token->category();
    tessel::testing::fuzzCheck(!scope || (category && token->suggestion()));
    if (!token->suggestion()) {
        tessel::testing::fuzzCheck(!token->criterion());
        return 0;
    }
    auto again = MFSearchArchivedSuggestion(token);
    tessel::testing::fuzzCheck(bool(again));
    auto back = MFSearchUnarchivedScopedSuggestion(again.value());
    tessel::testing::fuzzCheck(back != nullptr);
    return 0;
}
