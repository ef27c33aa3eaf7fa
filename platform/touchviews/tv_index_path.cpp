/*
 * Checks a batch of section and row changes against the counts before and after it, then works out
 * where each old row ends up and which new rows need fresh content. Deletions, reloads and the
 * sources of moves use indices from before the update; insertions and the targets of moves use
 * those from after it. Sections are settled first, because the row checks need to know which
 * sections survive and where. The first rule broken throws, so a mapping is returned just for a
 * consistent batch.
 */
#include "platform/touchviews/tv_index_path.h"

#include <cstdarg>
#include <cstdio>
#include <map>

namespace tessel::tv {

std::string TVIndexPath::description() const {
    return "{" + std::to_string(section_) + ", " + std::to_string(row_) + "}";
}

bool TVBatchUpdate::empty() const {
    return deletedSections.empty() && insertedSections.empty() && reloadedSections.empty() &&
           movedSections.empty() && deletedRows.empty() && insertedRows.empty() &&
           reloadedRows.empty() && movedRows.empty();
}

// An empty result covers a path outside the old counts and also a row with no new place: one
// deleted, or one in a section deleted or reloaded.
std::optional<TVIndexPath> TVBatchUpdateMapping::map(const TVIndexPath& oldPath) const {
    if (oldPath.section() < 0 || size_t(oldPath.section()) >= rowMap.size()) return std::nullopt;
    const auto& rows = rowMap[size_t(oldPath.section())];
    if (oldPath.row() < 0 || size_t(oldPath.row()) >= rows.size()) return std::nullopt;
    return rows[size_t(oldPath.row())];
}

namespace {

// Formats the message and throws, never returning, so the checks below can go on to index vectors
// with values they have just tested. A message too long for the buffer is cut short by vsnprintf.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    throw TVInternalInconsistencyException(buffer);
}

using ll = long long;

} // namespace

// The order of the stages matters: section bounds and conflicts, the section count, the section
// map, row bounds and conflicts, the row counts, and last the row map. Each stage indexes by
// values that an earlier one has checked. `noun` is given in the singular, as the messages add an
// "s" to it.
TVBatchUpdateMapping TVResolveBatchUpdate(const TVBatchUpdate& u, const std::vector<int64_t>& before,
                                          const std::vector<int64_t>& after, const char* noun,
                                          const char* container) {
    const int64_t S = int64_t(before.size());
    const int64_t N = int64_t(after.size());

    // Sections.
    for (int64_t s : u.deletedSections)
        if (s < 0 || s >= S)
            fail("attempt to delete section %lld, but there are only %lld sections before the update", ll(s), ll(S));
    for (int64_t s : u.reloadedSections) {
        if (s < 0 || s >= S)
            fail("attempt to reload section %lld, but there are only %lld sections before the update", ll(s), ll(S));
        if (u.deletedSections.count(s)) fail("attempt to delete and reload the same section (%lld)", ll(s));
    }
    for (int64_t s : u.insertedSections)
        if (s < 0 || s >= N)
            fail("attempt to insert section %lld but there are only %lld sections after the update", ll(s), ll(N));
    // These sets catch two moves that share a source or a target, and later tell which sections
    // are already placed by a move.
    std::set<int64_t> moveFrom, moveTo;
    for (auto [a, b] : u.movedSections) {
        if (a < 0 || a >= S)
            fail("attempt to move section %lld, but there are only %lld sections before the update", ll(a), ll(S));
        if (b < 0 || b >= N)
            fail("attempt to move section %lld to section %lld, but there are only %lld sections after the update",
                 ll(a), ll(b), ll(N));
        if (u.deletedSections.count(a)) fail("attempt to delete and move the same section (%lld)", ll(a));
        if (u.reloadedSections.count(a)) fail("attempt to move and reload the same section (%lld)", ll(a));
        if (u.insertedSections.count(b)) fail("attempt to insert and move to the same section (%lld)", ll(b));
        if (!moveFrom.insert(a).second) fail("attempt to move section %lld more than once", ll(a));
        if (!moveTo.insert(b).second)
            fail("attempt to move section %lld to section %lld, which is already the destination of another move",
                 ll(a), ll(b));
    }
    const int64_t inserted = int64_t(u.insertedSections.size());
    const int64_t deleted = int64_t(u.deletedSections.size());
    // Moves and reloads leave the number of sections alone, so they have no part in the sum: 4
    // sections with 1 deleted and none inserted must leave 3.
    if (N != S - deleted + inserted)
        fail("Invalid update: invalid number of sections. The number of sections contained in the %s after the "
             "update (%lld) must be equal to the number of sections contained in the %s before the update (%lld), "
             "plus or minus the number of sections inserted or deleted (%lld inserted, %lld deleted).",
             container, ll(N), container, ll(S), ll(inserted), ll(deleted));

    TVBatchUpdateMapping m;
    m.sectionMap.assign(size_t(S), std::nullopt);
    std::vector<std::optional<int64_t>> oldOfNew(size_t(N), std::nullopt);
    {
        // Sections not named by a deletion or move keep their relative order and fill the new
        // indices that no insertion or move has claimed. With 4 sections, 1 deleted and 3 moved to
        // 0, the survivors 0 and 2 take the slots 1 and 2. The map is then 0 to 1, 2 to 2, 3 to 0,
        // and nothing for 1.
        std::vector<int64_t> survivors, slots;
        for (int64_t s = 0; s < S; ++s)
            if (!u.deletedSections.count(s) && !moveFrom.count(s)) survivors.push_back(s);
        for (int64_t t = 0; t < N; ++t)
            if (!u.insertedSections.count(t) && !moveTo.count(t)) slots.push_back(t);
        // Equal sizes follow from the count check above.
        for (size_t i = 0; i < survivors.size() && i < slots.size(); ++i) m.sectionMap[size_t(survivors[i])] = slots[i];
        for (auto [a, b] : u.movedSections) m.sectionMap[size_t(a)] = b;
        // Turns the map round, so that a new index without an old one is an inserted section.
        for (int64_t s = 0; s < S; ++s)
            if (m.sectionMap[size_t(s)]) oldOfNew[size_t(*m.sectionMap[size_t(s)])] = s;
    }
    // A section whose rows all come anew: inserted, or the new place of a
    // reloaded one.
    auto freshSection = [&](int64_t t) {
        // Reloads are listed by old index, so the new index has to be taken back through oldOfNew
        // before it can be looked up.
        return !oldOfNew[size_t(t)] || u.reloadedSections.count(*oldOfNew[size_t(t)]) > 0;
    };
    auto goneSection = [&](int64_t s) { return u.deletedSections.count(s) || u.reloadedSections.count(s); };

    // Rows: bounds first, then conflicts between the kinds of change.
    auto checkOld = [&](const TVIndexPath& p, const char* verb) {
        if (p.section() < 0 || p.section() >= S)
            fail("attempt to %s %s %lld from section %lld, but there are only %lld sections before the update", verb,
                 noun, ll(p.row()), ll(p.section()), ll(S));
        // Read only after the section has passed its bounds test, as it indexes the counts.
        const int64_t count = before[size_t(p.section())];
        if (p.row() < 0 || p.row() >= count)
            fail("attempt to %s %s %lld from section %lld which only contains %lld %ss before the update", verb,
                 noun, ll(p.row()), ll(p.section()), ll(count), noun);
    };
    auto checkNew = [&](const TVIndexPath& p, const char* verb) {
        if (p.section() < 0 || p.section() >= N)
            fail("attempt to %s %s %lld into section %lld, but there are only %lld sections after the update", verb,
                 noun, ll(p.row()), ll(p.section()), ll(N));
        const int64_t count = after[size_t(p.section())];
        if (p.row() < 0 || p.row() >= count)
            fail("attempt to %s %s %lld into section %lld, but there are only %lld %ss in section %lld after the "
                 "update",
                 verb, noun, ll(p.row()), ll(p.section()), ll(count), noun, ll(p.section()));
    };
    for (const auto& p : u.deletedRows) checkOld(p, "delete");
    for (const auto& p : u.reloadedRows) {
        checkOld(p, "reload");
        if (u.deletedRows.count(p)) fail("attempt to delete and reload the same index path (%s)", p.description().c_str());
    }
    for (const auto& p : u.insertedRows) checkNew(p, "insert");
    std::set<TVIndexPath> rowFrom, rowTo;
    for (const auto& [a, b] : u.movedRows) {
        checkOld(a, "move");
        checkNew(b, "move");
        if (u.deletedRows.count(a)) fail("attempt to delete and move the same index path (%s)", a.description().c_str());
        if (u.reloadedRows.count(a)) fail("attempt to move and reload the same index path (%s)", a.description().c_str());
        if (u.insertedRows.count(b))
            fail("attempt to insert and move to the same index path (%s)", b.description().c_str());
        // A row can move only between sections that live on, since the rows of the others are not
        // matched one to one. Both tests index by section and so must follow checkOld and
        // checkNew.
        if (goneSection(a.section()))
            fail("attempt to move index path (%s) out of section %lld, which is being deleted or reloaded",
                 a.description().c_str(), ll(a.section()));
        if (freshSection(b.section()))
            fail("attempt to move index path (%s) into section %lld, which is being inserted or reloaded",
                 a.description().c_str(), ll(b.section()));
        if (!rowFrom.insert(a).second) fail("attempt to move index path (%s) more than once", a.description().c_str());
        if (!rowTo.insert(b).second)
            fail("attempt to move index path (%s) to index path (%s), which is already the destination of another move",
                 a.description().c_str(), b.description().c_str());
    }

    // Counts of every section that lives on.
    std::vector<int64_t> delIn(size_t(S), 0), outOf(size_t(S), 0), insIn(size_t(N), 0), intoNew(size_t(N), 0);
    // Rows leaving are counted by old section and rows arriving by new section, because the
    // section itself may have shifted or moved.
    for (const auto& p : u.deletedRows) ++delIn[size_t(p.section())];
    for (const auto& p : u.insertedRows) ++insIn[size_t(p.section())];
    for (const auto& [a, b] : u.movedRows) {
        ++outOf[size_t(a.section())];
        ++intoNew[size_t(b.section())];
    }
    for (int64_t t = 0; t < N; ++t) {
        if (freshSection(t)) continue;
        const int64_t s = *oldOfNew[size_t(t)];
        // For example, 5 rows with 2 deleted, 1 inserted and 1 moved out must leave 5 - 2 + 1 - 1
        // = 3. Reloaded rows do not change the count. Inserted and reloaded sections are skipped
        // above, so their new count is taken as it comes.
        const int64_t expected = before[size_t(s)] - delIn[size_t(s)] + insIn[size_t(t)] - outOf[size_t(s)] + intoNew[size_t(t)];
        if (after[size_t(t)] != expected)
            fail("Invalid update: invalid number of %ss in section %lld. The number of %ss contained in an existing "
                 "section after the update (%lld) must be equal to the number of %ss contained in that section before "
                 "the update (%lld), plus or minus the number of %ss inserted or deleted from that section (%lld "
                 "inserted, %lld deleted) and plus or minus the number of %ss moved into or out of that section (%lld "
                 "moved in, %lld moved out).",
                 noun, ll(t), noun, ll(after[size_t(t)]), noun, ll(before[size_t(s)]), noun, ll(insIn[size_t(t)]),
                 ll(delIn[size_t(s)]), noun, ll(intoNew[size_t(t)]), ll(outOf[size_t(s)]));
    }

    // The mapping.
    m.rowMap.resize(size_t(S));
    for (int64_t s = 0; s < S; ++s) m.rowMap[size_t(s)].assign(size_t(before[size_t(s)]), std::nullopt);
    std::map<int64_t, std::vector<int64_t>> slotsOf; // new section -> free rows, in order
    for (int64_t t = 0; t < N; ++t) {
        if (freshSection(t)) {
            for (int64_t r = 0; r < after[size_t(t)]; ++r) m.freshRows.insert({t, r});
            continue;
        }
        auto& slots = slotsOf[t];
        for (int64_t r = 0; r < after[size_t(t)]; ++r)
            if (!u.insertedRows.count({t, r}) && !rowTo.count({t, r})) slots.push_back(r);
    }
    for (int64_t s = 0; s < S; ++s) {
        // A reloaded section keeps its entry in sectionMap, but its old rows stay unmapped.
        if (goneSection(s) || !m.sectionMap[size_t(s)]) continue;
        const int64_t t = *m.sectionMap[size_t(s)];
        const auto& slots = slotsOf[t];
        size_t next = 0;
        for (int64_t r = 0; r < before[size_t(s)]; ++r) {
            // Rows left in place take the free slots in order, as the sections did. With 4 rows,
            // row 1 deleted and a new row inserted at 0, the slots are 1, 2 and 3, and the old
            // rows 0, 2 and 3 go to them in turn.
            if (u.deletedRows.count({s, r}) || rowFrom.count({s, r})) continue;
            if (next >= slots.size()) break; // cannot happen after the count check
            TVIndexPath to{t, slots[next++]};
            m.rowMap[size_t(s)][size_t(r)] = to;
            // A reloaded row is both mapped and fresh: it has a new place and needs new content.
            // The set holds the place after the update, not the old one.
            if (u.reloadedRows.count({s, r})) m.freshRows.insert(to);
        }
    }
    // Moved rows were passed over above and their targets kept out of the slots, so this
    // overwrites no other row's place. They are not marked fresh.
    for (const auto& [a, b] : u.movedRows) m.rowMap[size_t(a.section())][size_t(a.row())] = b;
    // Rows of an inserted or reloaded section were all marked fresh earlier, so only insertions
    // into surviving sections are left to add.
    for (const auto& p : u.insertedRows)
        if (!freshSection(p.section())) m.freshRows.insert(p);
    return m;
}

} // namespace tessel::tv
