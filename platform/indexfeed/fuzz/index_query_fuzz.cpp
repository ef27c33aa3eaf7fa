// Index query strings from outside: parsing never crashes, an escaped value
// parses back to itself, and whatever parses runs against a small index
// without an SQL error (values are bound, never pasted).
#include <cstdint>
#include <string>

#include "platform/base/paths.h"
#include "platform/indexfeed/if_attributes.h"
#include "platform/indexfeed/if_searchable_index.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using namespace tessel::indexfeed;

namespace {
IFSearchableIndexRef fuzzIndex() {
    static IFSearchableIndexRef index = [] {
        // Under the run's root, which the fuzz runner makes for each run.
        auto index = IFSearchableIndex::indexAtPath(paths::resolve("indexfeed-fuzz/index.db"));
        (void)index->deleteAllSearchableItems();
        auto set = IFSearchableItemAttributeSet::initWithItemContentType(IFContentTypeEmailMessage);
        set->setStringsForAttribute({"Ann Lee"}, IFAttributeAuthorNames);
        set->setValueForAttribute(prim::String::make("Quarterly \"report\" || it's"), IFAttributeSubject);
        (void)index->indexSearchableItems({std::make_shared<IFSearchableItem>("1", "mail", set)});
        return index;
    }();
    return index;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto parsed = IFParseQueryString(text);

    auto escaped = IFParseQueryString("subject == \"" + IFQueryEscapedString(text) + "\"cd");
    if (2 * text.size() + 20 < kIFQueryMaxLength)
        testing::fuzzCheck(escaped && (*escaped)->value == text && !(*escaped)->prefix && !(*escaped)->exists);

    (void)IFQueryWords(IFQueryFold(text, true));
    if (parsed && size < 4096) {
        IFSearchableIndex::Search s;
        s.queryString = text;
        s.rankingQueries = {text};
        s.fetchAttributes = {IFAttributeQueryResultRelevance};
        auto r = fuzzIndex()->search(s, [](std::vector<IFSearchableItemRef>) {});
        testing::fuzzCheck(r.ok() || r.error()->code() == kIFQueryErrorTooComplex);
        auto hits = fuzzIndex()->topHits(text, {text}, {}, 2);
        testing::fuzzCheck(hits.ok() || hits.error()->code() == kIFQueryErrorTooComplex);
    }
    return 0;
}
