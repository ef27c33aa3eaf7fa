#include "mail/app/conversation/gnd_index_path_additions.h"

#include <limits>

namespace tessel::quillon {

int64_t mf_distanceTo(const tv::TVIndexPath& from, const tv::TVIndexPath& to) {
    if (from.section() < to.section()) return std::numeric_limits<int64_t>::max();
    if (from.section() > to.section()) return std::numeric_limits<int64_t>::min();
    return to.row() - from.row();
}

std::optional<tv::TVIndexPath> mf_indexPathByAdjustingForInsertionsRemovals(const tv::TVIndexPath& path,
                                                                            const std::set<tv::TVIndexPath>& inserted,
                                                                            const std::set<tv::TVIndexPath>& removed) {
    if (removed.count(path)) return std::nullopt;
    const int64_t section = path.section();
    int64_t row = path.row();
    for (const auto& r : removed)
        if (r.section() == section && r.row() < path.row()) --row;
    // Ascending, each insertion at or above the row as it stands by then
    // moves it down: a block inserted above moves it by its whole length.
    for (const auto& i : inserted)
        if (i.section() == section && i.row() <= row) ++row;
    return tv::TVIndexPath::indexPathForRowInSection(row, section);
}

} // namespace tessel::quillon
