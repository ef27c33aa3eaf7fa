/*
 * Looks up the words listed under a key in the bundled CommonSearchWords property list. The table
 * is loaded on the first call and kept for the life of the process.
 */
#include "mail/app/search/mf_common_search_words.h"

#include "platform/foundation/gnd_bundle.h"
#include "platform/primlib/plist.h"

namespace tessel::quillon {

namespace {

prim::Ref<prim::Dictionary> loadTable() {
    const auto path = gnd::GndBundle::mainBundle().pathForResource("CommonSearchWords", "plist");
    if (path.empty()) return nullptr;
    auto read = prim::readPlistFile(path);
    if (!read) return nullptr;
    auto top = prim::cast<prim::Dictionary>(read.value());
    return top ? top->getDict("_LOCALIZABLE_") : nullptr;
}

} // namespace

std::vector<std::string> MFCommonSearchWordsForKey(const std::string& key) {
    // A failed load is kept too: with a null table, later calls return no words without trying the
    // file again.
    static const prim::Ref<prim::Dictionary> table = loadTable();
    std::vector<std::string> words;
    if (!table) return words;
    auto list = table->getArray(key);
    if (!list) return words;
    for (size_t i = 0; i < list->size(); ++i)
        if (auto s = list->get<prim::String>(i)) words.push_back(s->value());
    return words;
}

} // namespace tessel::quillon
