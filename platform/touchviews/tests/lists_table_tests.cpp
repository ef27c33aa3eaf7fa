// Table view: batch updates against the data source, cell reuse, visible
// cells, selection, edit mode's selection controls.
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_graphics.h"
#include "platform/touchviews/tv_table_view.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tessel::tv {
namespace {

using Sections = std::vector<std::vector<std::string>>;

// Plays data source and delegate over one plain array. A test changes data directly, and the table
// learns of it only through a reload or a batch that describes the same change. The array is
// indexed without a range check, so it relies on the table asking only for rows it was told about.
class Model : public TVTableViewDataSource, public TVTableViewDelegate {
public:
    Sections data;
    // Counts the times the table asked for a cell, not the cells constructed: a reused cell counts
    // as well.
    int cellsMade = 0;
    std::vector<std::string> events;
    bool refuseDeselect = false;

    int64_t numberOfSectionsInTableView(TVTableView&) override { return int64_t(data.size()); }
    int64_t tableViewNumberOfRowsInSection(TVTableView&, int64_t s) override { return int64_t(data[size_t(s)].size()); }
    TVTableViewCellPtr tableViewCellForRowAtIndexPath(TVTableView& tv, const TVIndexPath& p) override {
        ++cellsMade;
        auto cell = tv.dequeueReusableCellWithIdentifierForIndexPath("Cell", p);
        // The dequeued cell may come from another row and still carry its text, so the text is set
        // on each request.
        cell->textLabel()->setText(data[size_t(p.section())][size_t(p.row())]);
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(TVTableView&, const TVIndexPath& p) override {
        events.push_back("didSelect " + p.description());
    }
    // The call is logged before the answer is chosen. A refused attempt therefore shows as
    // willDeselect with no didDeselect after it. Returning the path lets the deselection go on; an
    // empty optional stops it.
    std::optional<TVIndexPath> tableViewWillDeselectRowAtIndexPath(TVTableView&, const TVIndexPath& p) override {
        events.push_back("willDeselect " + p.description());
        if (refuseDeselect) return std::nullopt;
        return p;
    }
    void tableViewDidDeselectRowAtIndexPath(TVTableView&, const TVIndexPath& p) override {
        events.push_back("didDeselect " + p.description());
    }
};

struct Fixture {
    std::shared_ptr<Model> model = std::make_shared<Model>();
    // At 44 points a row, 1000 points hold more than twenty rows, so the small tables of these
    // tests are wholly in view and shown() sees every row of them.
    std::shared_ptr<TVTableView> table = std::make_shared<TVTableView>(TVRect{0, 0, 320, 1000});

    explicit Fixture(Sections data) {
        model->data = std::move(data);
        table->setDataSource(model);
        table->setDelegate(model);
        // The class has to be registered before the layout below: the model dequeues by this
        // identifier, and an unregistered one throws.
        table->registerClassForCellReuseIdentifier<TVTableViewCell>("Cell");
        table->reloadData();
        table->layoutIfNeeded();
    }
    // Texts of the visible cells, per section, as the table shows them.
    Sections shown() {
        // The size comes from the table's own section count, not from the model, which may already
        // hold the next state. Sections without rows stay as empty lists, so the result can be
        // compared directly with the data.
        Sections out(size_t(table->numberOfSections()));
        for (const auto& p : table->indexPathsForVisibleRows())
            out[size_t(p.section())].push_back(table->cellForRowAtIndexPath(p)->textLabel()->text());
        return out;
    }
    // The pointer does not keep the cell alive and is null for a row without a shown cell. It
    // serves to tell whether two rows share the same cell object.
    TVTableViewCell* cellAt(int64_t s, int64_t r) { return table->cellForRowAtIndexPath({s, r}).get(); }
};

TVIndexPath IP(int64_t s, int64_t r) { return {s, r}; }

struct BatchCase {
    const char* name;
    Sections before;
    Sections after;
    // Runs inside the batch and must describe the step from before to after, except in the cases
    // that expect an error.
    std::function<void(TVTableView&)> updates;
    const char* error; // substring of the message, or null when consistent
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class BatchUpdateTest : public ::testing::TestWithParam<BatchCase> {};

TEST_P(BatchUpdateTest, AppliesOrRejectsWithoutCorruption) {
    const BatchCase& c = GetParam();
    Fixture f(c.before);
    auto before = f.shown();
    // These shared pointers keep the old cells alive, so the later comparison is one of identity:
    // a new cell cannot turn up at an old cell's address.
    std::vector<TVTableViewCellPtr> cellsBefore = f.table->visibleCells();
    // The data has to be in its final state before the batch ends, because the table then checks
    // its old counts plus the described changes against the data source.
    f.model->data = c.after;
    bool completed = false;
    // The completion only sets a flag, which both branches read after giving the main run loop a
    // chance to deliver it.
    auto run = [&] { f.table->performBatchUpdatesCompletion([&] { c.updates(*f.table); }, [&](bool done) { completed = done; }); };
    if (c.error) {
        // Caught by hand so the message can be searched as well as the type checked. FAIL leaves
        // the test body, so the checks below run only after a rejected batch.
        try {
            run();
            FAIL() << "no inconsistency reported";
        } catch (const TVInternalInconsistencyException& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        // The table still shows what it showed, with the same cells.
        EXPECT_EQ(f.shown(), before);
        EXPECT_EQ(f.table->visibleCells(), cellsBefore);
        // A rejected batch must also be closed, not left waiting for another end of updates.
        EXPECT_FALSE(f.table->hasUncommittedUpdates());
        // The condition never holds, so the loop runs for the whole 20 milliseconds. A completion
        // queued by mistake would be delivered in that time.
        runloop::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(20));
        EXPECT_FALSE(completed);
        // And a reload brings it in step with the data source.
        f.table->reloadData();
        f.table->layoutIfNeeded();
        EXPECT_EQ(f.shown(), c.after);
    } else {
        run();
        EXPECT_EQ(f.shown(), c.after);
        // The rows are already right when the batch returns, but the completion may come later
        // through the main run loop, hence the wait of up to two seconds.
        EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return completed; }, std::chrono::seconds(2)));
    }
}

// Each case gives the data before, the data after, the updates and the expected error. Row counts
// must add up per section: InsertCountedWrongly has 1 row and reports 2 inserts, which makes 3,
// while the data source says 2. Moves count too, so MoveRowAcrossSections goes from 2 and 1 rows
// to 1 and 2 with no insert or delete.
const BatchCase kBatchCases[] = {
    {"InsertRows", {{"a", "b"}}, {{"x", "a", "b", "y"}},
     [](TVTableView& t) { t.insertRowsAtIndexPaths({IP(0, 0), IP(0, 3)}, TVTableViewRowAnimation::Automatic); }, nullptr},
    {"DeleteRows", {{"a", "b", "c", "d"}}, {{"b", "d"}},
     [](TVTableView& t) { t.deleteRowsAtIndexPaths({IP(0, 0), IP(0, 2)}, TVTableViewRowAnimation::Fade); }, nullptr},
    {"MoveRowWithinSection", {{"a", "b", "c"}}, {{"b", "c", "a"}},
     [](TVTableView& t) { t.moveRowAtIndexPathToIndexPath(IP(0, 0), IP(0, 2)); }, nullptr},
    {"MoveRowAcrossSections", {{"a", "b"}, {"c"}}, {{"b"}, {"c", "a"}},
     [](TVTableView& t) { t.moveRowAtIndexPathToIndexPath(IP(0, 0), IP(1, 1)); }, nullptr},
    {"ReloadRow", {{"a", "b"}}, {{"a", "B"}},
     [](TVTableView& t) { t.reloadRowsAtIndexPaths({IP(0, 1)}, TVTableViewRowAnimation::None); }, nullptr},
    // Deletes and reloads count before the batch, inserts after it.
    {"MixedRows", {{"a", "b", "c", "d"}}, {{"n", "b", "C", "m"}},
     [](TVTableView& t) {
         // Deleting old rows 0 and 3 takes out a and d. Old row 2 is reloaded and turns from c to
         // C, and the new rows land at final positions 0 and 3, which gives n, b, C, m.
         t.deleteRowsAtIndexPaths({IP(0, 0), IP(0, 3)}, TVTableViewRowAnimation::Automatic);
         t.reloadRowsAtIndexPaths({IP(0, 2)}, TVTableViewRowAnimation::Automatic);
         t.insertRowsAtIndexPaths({IP(0, 0), IP(0, 3)}, TVTableViewRowAnimation::Automatic);
     }, nullptr},
    {"InsertAndDeleteSections", {{"a"}, {"b"}}, {{"n1", "n2"}, {"b"}},
     [](TVTableView& t) {
         // Both calls name section 0 without a conflict: the delete means the old first section,
         // the insert the new first section. Old section b keeps its place at index 1.
         t.deleteSections({0}, TVTableViewRowAnimation::Automatic);
         t.insertSections({0}, TVTableViewRowAnimation::Automatic);
     }, nullptr},
    {"MoveSection", {{"a"}, {"b"}, {"c"}}, {{"b"}, {"c"}, {"a"}},
     [](TVTableView& t) { t.moveSectionToSection(0, 2); }, nullptr},
    {"ReloadSection", {{"a"}, {"b"}}, {{"a"}, {"x", "y"}},
     [](TVTableView& t) { t.reloadSections({1}, TVTableViewRowAnimation::Automatic); }, nullptr},
    {"NestedBeginEnd", {{"a"}}, {{"a", "b", "c"}},
     [](TVTableView& t) {
         t.beginUpdates();
         t.insertRowsAtIndexPaths({IP(0, 1)}, TVTableViewRowAnimation::Automatic);
         // Were the batch applied here, it would fail: 1 row plus 1 insert is 2, while the data
         // source already reports 3. Only the end of the outer batch, with both inserts known, may
         // check the counts.
         t.endUpdates(); // inner: nothing applied yet
         t.insertRowsAtIndexPaths({IP(0, 2)}, TVTableViewRowAnimation::Automatic);
     }, nullptr},
    {"RowsBesideInsertedSection", {{"a"}, {"b", "c"}}, {{"a"}, {"new"}, {"b", "c", "d"}},
     [](TVTableView& t) {
         t.insertSections({1}, TVTableViewRowAnimation::Automatic);
         // The new section pushes the old section 1 to index 2, and an insert uses the final
         // numbering, hence row 2 of section 2. The rows of the inserted section come from the
         // data source and need no inserts of their own.
         t.insertRowsAtIndexPaths({IP(2, 2)}, TVTableViewRowAnimation::Automatic);
     }, nullptr},
    {"RowIntoMovedSection", {{"a", "b"}, {"c"}}, {{"c", "a"}, {"b"}},
     [](TVTableView& t) {
         t.moveSectionToSection(1, 0);
         // The source is in the old numbering and the destination in the new one. Old (0, 0) is a;
         // after the section move c's section is number 0, so a lands behind c, and b stays alone
         // in what is now section 1.
         t.moveRowAtIndexPathToIndexPath(IP(0, 0), IP(0, 1));
     }, nullptr},
    // Inconsistent batches.
    {"MoveOutOfDeletedSection", {{"a"}, {"b"}}, {{"a", "b"}},
     [](TVTableView& t) {
         t.deleteSections({1}, TVTableViewRowAnimation::Automatic);
         // The resulting data would be consistent, with b saved from its section, yet a row may
         // not be moved out of a section that the same batch deletes.
         t.moveRowAtIndexPathToIndexPath(IP(1, 0), IP(0, 1));
     }, "out of section 1, which is being deleted"},
    {"CountMismatch", {{"a", "b"}}, {{"a", "b", "c"}},
     [](TVTableView&) {}, "Invalid update: invalid number of rows in section 0. The number of rows contained in an "
                          "existing section after the update (3) must be equal to the number of rows contained in "
                          "that section before the update (2), plus or minus the number of rows inserted or deleted "
                          "from that section (0 inserted, 0 deleted)"},
    {"InsertCountedWrongly", {{"a"}}, {{"a", "b"}},
     [](TVTableView& t) { t.insertRowsAtIndexPaths({IP(0, 0), IP(0, 1)}, TVTableViewRowAnimation::Automatic); },
     "(2 inserted, 0 deleted)"},
    {"DeleteBeyondRows", {{"a", "b"}}, {{"a"}},
     [](TVTableView& t) { t.deleteRowsAtIndexPaths({IP(0, 5)}, TVTableViewRowAnimation::Automatic); },
     "attempt to delete row 5 from section 0 which only contains 2 rows before the update"},
    {"InsertBeyondRows", {{"a"}}, {{"a", "b"}},
     [](TVTableView& t) { t.insertRowsAtIndexPaths({IP(0, 4)}, TVTableViewRowAnimation::Automatic); },
     "attempt to insert row 4 into section 0, but there are only 2 rows in section 0 after the update"},
    {"DeleteAndReloadSameRow", {{"a", "b"}}, {{"b"}},
     [](TVTableView& t) {
         t.deleteRowsAtIndexPaths({IP(0, 0)}, TVTableViewRowAnimation::Automatic);
         // Both calls use the old numbering and so name the same row a, which cannot both go away
         // and be refreshed.
         t.reloadRowsAtIndexPaths({IP(0, 0)}, TVTableViewRowAnimation::Automatic);
     }, "attempt to delete and reload the same index path"},
    {"SectionCountMismatch", {{"a"}}, {{"a"}, {"b"}},
     [](TVTableView&) {}, "Invalid update: invalid number of sections"},
    {"MoveToSameDestination", {{"a", "b", "c"}}, {{"a", "b", "c"}},
     [](TVTableView& t) {
         t.moveRowAtIndexPathToIndexPath(IP(0, 0), IP(0, 2));
         // Row 2 of the final numbering can take only one moved row, so the second move is refused
         // even though the row count is unchanged.
         t.moveRowAtIndexPathToIndexPath(IP(0, 1), IP(0, 2));
     }, "already the destination of another move"},
    {"NegativeRow", {{"a"}}, {{}},
     [](TVTableView& t) { t.deleteRowsAtIndexPaths({IP(0, -1)}, TVTableViewRowAnimation::Automatic); },
     "attempt to delete row -1"},
};

// The case names become test names, so they have to be unique and made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Cases, BatchUpdateTest, ::testing::ValuesIn(kBatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TableViewBatch, KeepsCellsOfSurvivingRowsAndRemapsSelection) {
    Fixture f({{"a", "b", "c", "d"}});
    TVTableViewCell* c = f.cellAt(0, 2);
    TVTableViewCell* d = f.cellAt(0, 3);
    // Selects d at its old row 3. Deleting b and moving a to the end turns a, b, c, d into c, d,
    // a, so d ends up at row 1 and the selection must follow it there.
    f.table->selectRowAtIndexPathAnimatedScrollPosition(IP(0, 3), false, TVTableViewScrollPosition::None);
    f.model->data = {{"c", "d", "a"}};
    f.table->performBatchUpdatesCompletion([&] {
        f.table->deleteRowsAtIndexPaths({IP(0, 1)}, TVTableViewRowAnimation::Automatic);
        f.table->moveRowAtIndexPathToIndexPath(IP(0, 0), IP(0, 2));
    });
    // Rows that survive keep their cell objects and only change place; a cell fetched anew could
    // lose state such as the selection.
    EXPECT_EQ(f.cellAt(0, 0), c);
    EXPECT_EQ(f.cellAt(0, 1), d);
    EXPECT_EQ(f.table->indexPathForSelectedRow(), IP(0, 1));
    EXPECT_TRUE(f.cellAt(0, 1)->isSelected());
}

TEST(TableViewBatch, ReloadDropsSelectionOfThatRow) {
    Fixture f({{"a", "b"}});
    f.table->selectRowAtIndexPathAnimatedScrollPosition(IP(0, 1), false, TVTableViewScrollPosition::None);
    f.model->data = {{"a", "B"}};
    // Called outside any batch, a reload takes effect at once, with no layout needed before the
    // checks. The row's selection goes, even though its position is the same.
    f.table->reloadRowsAtIndexPaths({IP(0, 1)}, TVTableViewRowAnimation::Automatic);
    EXPECT_FALSE(f.table->indexPathForSelectedRow());
    EXPECT_EQ(f.cellAt(0, 1)->textLabel()->text(), "B");
}

TEST(TableView, ReusesCellsWhenScrolling) {
    Sections data(1);
    for (int i = 0; i < 100; ++i) data[0].push_back("row " + std::to_string(i));
    Fixture f(data);
    f.table->setFrame({0, 0, 320, 440}); // ten rows of 44
    f.table->layoutIfNeeded();
    ASSERT_EQ(f.table->visibleCells().size(), 10u);
    // The fixture's first layout was 1000 points high and asked for more than ten cells, so the
    // count is taken only after shrinking.
    const int made = f.model->cellsMade;
    // The jump shows rows 50 to 59 and shares none with rows 0 to 9, so ten further requests are
    // due, one per row, and row 0 no longer has a cell.
    f.table->scrollToRowAtIndexPathAtScrollPositionAnimated(IP(0, 50), TVTableViewScrollPosition::Top, false);
    auto rows = f.table->indexPathsForVisibleRows();
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows.front(), IP(0, 50));
    EXPECT_EQ(f.table->cellForRowAtIndexPath(IP(0, 50))->textLabel()->text(), "row 50");
    EXPECT_EQ(f.table->cellForRowAtIndexPath(IP(0, 0)), nullptr);
    // New rows came from the data source but their cells from the queue.
    EXPECT_EQ(f.model->cellsMade, made + 10);
    // Ten different addresses show that no cell from the queue was handed to two rows at once.
    std::set<TVTableViewCell*> distinct;
    for (const auto& cell : f.table->visibleCells()) distinct.insert(cell.get());
    EXPECT_EQ(distinct.size(), 10u);
    // The last row cannot scroll past the end.
    f.table->scrollToRowAtIndexPathAtScrollPositionAnimated(IP(0, 99), TVTableViewScrollPosition::Top, false);
    // Row 99 at the top would need an offset of 99 * 44 = 4356, but the content is 4400 high and
    // the view 440, so the offset stops at 3960.
    EXPECT_EQ(f.table->contentOffset().y, 100 * 44 - 440);
}

TEST(TableView, DequeueOfUnregisteredIdentifierIsAnInconsistency) {
    auto table = std::make_shared<TVTableView>();
    // The two forms differ for an unknown identifier: without an index path the result is null and
    // the caller may build a cell; with one, a cell is promised and the call throws.
    EXPECT_EQ(table->dequeueReusableCellWithIdentifier("Nope"), nullptr);
    EXPECT_THROW(table->dequeueReusableCellWithIdentifierForIndexPath("Nope", IP(0, 0)), TVInternalInconsistencyException);
}

TEST(TableViewSelection, TapsAskTheDelegate) {
    Fixture f({{"a", "b", "c"}});
    f.table->userSelectRowAtIndexPath(IP(0, 0));
    f.table->userSelectRowAtIndexPath(IP(0, 1)); // single selection: a is deselected first
    // The first tap logs no deselection because nothing was selected yet. On the second, the
    // delegate is asked about the old row and told of its deselection before it hears of the new
    // one.
    EXPECT_EQ(f.model->events, (std::vector<std::string>{"didSelect {0, 0}", "willDeselect {0, 0}",
                                                          "didDeselect {0, 0}", "didSelect {0, 1}"}));
    EXPECT_EQ(f.table->indexPathsForSelectedRows(), std::vector<TVIndexPath>{IP(0, 1)});

    // Multiple selection: a tap on a selected row deselects it unless the
    // delegate refuses.
    f.model->events.clear();
    f.table->setAllowsMultipleSelection(true);
    // With multiple selection the tap adds row 2 and leaves row 1 selected. The next tap on row 2
    // is refused and changes nothing; the one after the refusal is lifted takes row 2 out again.
    f.table->userSelectRowAtIndexPath(IP(0, 2));
    f.model->refuseDeselect = true;
    f.table->userSelectRowAtIndexPath(IP(0, 2));
    EXPECT_EQ(f.table->indexPathsForSelectedRows(), (std::vector<TVIndexPath>{IP(0, 1), IP(0, 2)}));
    f.model->refuseDeselect = false;
    f.table->userSelectRowAtIndexPath(IP(0, 2));
    EXPECT_EQ(f.table->indexPathsForSelectedRows(), std::vector<TVIndexPath>{IP(0, 1)});
    EXPECT_FALSE(f.cellAt(0, 2)->isSelected());
    // Rows outside the table are ignored.
    f.table->userSelectRowAtIndexPath(IP(3, 0));
    // Selecting from code gets the same treatment as a tap: row 9 of a three-row section leaves
    // the selection alone.
    f.table->selectRowAtIndexPathAnimatedScrollPosition(IP(0, 9), false, TVTableViewScrollPosition::None);
    EXPECT_EQ(f.table->indexPathsForSelectedRows(), std::vector<TVIndexPath>{IP(0, 1)});
}

// While editing, a tap selects only with selection during editing (or
// multiple selection during editing) allowed; out of editing, allowsSelection
// alone decides.
TEST(TableViewSelection, TapsWhileEditingFollowSelectionDuringEditing) {
    // In the second case allowsSelection is false and the tap still selects, so that flag has no
    // say while editing. The fourth is the reverse: the during-editing flag does not help outside
    // editing.
    struct Case {
        const char* name;
        bool editing, allowsSelection, duringEditing, multipleDuringEditing, selects;
    } cases[] = {
        {"editing, not allowed", true, true, false, false, false},
        {"editing, allowed", true, false, true, false, true},
        {"editing, multiple", true, true, false, true, true},
        {"not editing, the during-editing flag alone", false, false, true, false, false},
        {"not editing", false, true, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so that no selection, event or flag carries over from the
        // one before.
        Fixture f({{"a", "b"}});
        f.table->setAllowsSelection(c.allowsSelection);
        f.table->setAllowsSelectionDuringEditing(c.duringEditing);
        f.table->setAllowsMultipleSelectionDuringEditing(c.multipleDuringEditing);
        f.table->setEditingAnimated(c.editing, false);
        f.table->userSelectRowAtIndexPath(IP(0, 1));
        // The model logs an event when a row is selected, so an empty list means the delegate was
        // not told. The selection is checked as well, since a silent selection would be just as
        // wrong.
        EXPECT_EQ(!f.model->events.empty(), c.selects);
        EXPECT_EQ(f.table->indexPathForSelectedRow().has_value(), c.selects);
    }
}

// No separator style: the rows are drawn without their hairlines.
TEST(TVTableViewTest, SeparatorStyleNoneDrawsNoHairlines) {
    Fixture f({{"a", "b", "c"}});
    // Draws the whole view tree afresh on each call, so a changed separator style shows without a
    // layout in between.
    auto lines = [&] {
        const TVGraphics g = TVDrawViewTree(*f.table);
        size_t n = 0;
        for (const auto& op : g.ops()) n += op.kind == TVDrawOp::Kind::Line;
        return n;
    };
    EXPECT_EQ(lines(), 3u);
    f.table->setSeparatorStyle(TVTableViewCellSeparatorStyle::None);
    EXPECT_EQ(lines(), 0u);
    f.table->setSeparatorStyle(TVTableViewCellSeparatorStyle::SingleLine);
    EXPECT_EQ(lines(), 3u);
}

TEST(TableView, GeometryOfSectionsWithHeaders) {
    // Only section 1 has a title. The empty optional for section 0 means no header space there, so
    // its rows start at 0.
    struct Titled : Model {
        std::optional<std::string> tableViewTitleForHeaderInSection(TVTableView&, int64_t s) override {
            if (s == 1) return "Second";
            return std::nullopt;
        }
    };
    auto model = std::make_shared<Titled>();
    model->data = {{"a", "b"}, {"c"}};
    auto table = std::make_shared<TVTableView>(TVRect{0, 0, 320, 500});
    table->setDataSource(model);
    table->registerClassForCellReuseIdentifier<TVTableViewCell>("Cell");
    table->layoutIfNeeded();
    // Two rows of 44 points end at 88, and the header of section 1 takes 28 more, so its first row
    // spans 116 to 160. A point at y 120 is in that row; one at y 100 is in the header and belongs
    // to no row.
    EXPECT_EQ(table->rectForRowAtIndexPath(IP(1, 0)), TVRect(0, 88 + 28, 320, 44));
    EXPECT_EQ(table->contentSize().height, 88 + 28 + 44);
    EXPECT_EQ(table->indexPathForRowAtPoint({10, 120}), IP(1, 0));
    EXPECT_FALSE(table->indexPathForRowAtPoint({10, 100}));
}

} // namespace
} // namespace tessel::tv

namespace tessel::tv {
namespace {

class PrefetchRecorder : public TVTableViewDataSourcePrefetching {
public:
    std::vector<std::string> events;
    // Joins the row numbers with commas and leaves out the section, which is enough because the
    // data here has a single section. Rows 10 and 11 give "10,11", and the callers put a plus or
    // minus sign in front.
    static std::string rows(const std::vector<TVIndexPath>& paths) {
        std::string out;
        for (const auto& p : paths) out += (out.empty() ? "" : ",") + std::to_string(p.row());
        return out;
    }
    void tableViewPrefetchRowsAtIndexPaths(TVTableView&, const std::vector<TVIndexPath>& paths) override {
        events.push_back("+" + rows(paths));
    }
    void tableViewCancelPrefetchingForRowsAtIndexPaths(TVTableView&, const std::vector<TVIndexPath>& paths) override {
        events.push_back("-" + rows(paths));
    }
};

TEST(TableViewPrefetching, AnnouncesTheNextScreenAndWithdrawsRowsLeftBehind) {
    Sections data(1);
    for (int i = 0; i < 100; ++i) data[0].push_back("row " + std::to_string(i));
    Fixture f(data);
    auto prefetch = std::make_shared<PrefetchRecorder>();
    // Set only after the fixture's first layout at 1000 points, so the recorder hears just of the
    // 440-point view and starts with a known list.
    f.table->setPrefetchDataSource(prefetch);
    f.table->setFrame({0, 0, 320, 440}); // ten rows of 44
    f.table->layoutIfNeeded();
    // Rows 10 to 19: one screen below; none above the top.
    EXPECT_EQ(prefetch->events, std::vector<std::string>{"+10,11,12,13,14,15,16,17,18,19"});
    prefetch->events.clear();

    // Five rows down: 10-14 are shown (not withdrawn), 20-24 come into reach.
    f.table->setContentOffset({0, 5 * 44});
    f.table->layoutIfNeeded();
    // Rows 5 to 14 are in view and the screen below them is 15 to 24. Rows 15 to 19 were announced
    // before and are not repeated.
    EXPECT_EQ(prefetch->events, std::vector<std::string>{"+20,21,22,23,24"});
    prefetch->events.clear();

    // A jump far down: everything waiting is withdrawn at once.
    f.table->scrollToRowAtIndexPathAtScrollPositionAnimated(IP(0, 60), TVTableViewScrollPosition::Top, false);
    f.table->layoutIfNeeded();
    // Withdrawals come before announcements. Waiting were 15 to 24, none of which is near the new
    // view of rows 60 to 69, whose next screen is 70 to 79.
    ASSERT_EQ(prefetch->events.size(), 2u);
    EXPECT_EQ(prefetch->events[0], "-15,16,17,18,19,20,21,22,23,24");
    EXPECT_EQ(prefetch->events[1], "+70,71,72,73,74,75,76,77,78,79");
    prefetch->events.clear();

    // Back up five rows: the screen above comes into reach, the one below
    // is withdrawn.
    f.table->setContentOffset({0, 55 * 44});
    f.table->layoutIfNeeded();
    EXPECT_EQ(prefetch->events,
              (std::vector<std::string>{"-70,71,72,73,74,75,76,77,78,79", "+45,46,47,48,49,50,51,52,53,54"}));
    prefetch->events.clear();

    // A reload may renumber rows: what was announced is withdrawn, then
    // announced again.
    f.table->reloadData();
    f.table->layoutIfNeeded();
    ASSERT_EQ(prefetch->events.size(), 2u);
    // Only the kind and order of the two events are checked here, not which rows they name; the
    // count below shows that one full screen of ten rows is waiting again.
    EXPECT_EQ(prefetch->events[0][0], '-');
    EXPECT_EQ(prefetch->events[1][0], '+');
    EXPECT_EQ(f.table->prefetchingIndexPaths().size(), 10u);
}

// The picture: a hairline under each row within its separator inset (none
// under a grouped section's last row), the grouped grey behind the rows,
// and a selected row in its selection colour, its content view's own
// colour giving way.
TEST(TVTableViewTest, DrawsSeparatorsWithTheirInsetsAndTheSelection) {
    struct Case {
        const char* name;
        TVTableViewStyle style;
        // Expected heights of the lines, used for the plain style only. The grouped case has its
        // own checks and leaves the list empty.
        std::vector<double> lineYs;
    } cases[] = {{"plain", TVTableViewStyle::Plain, {44, 88, 132}}, {"grouped", TVTableViewStyle::Grouped, {}}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = std::make_shared<Model>();
        model->data = {{"a", "b", "c"}};
        auto table = std::make_shared<TVTableView>(TVRect{0, 0, 320, 400}, c.style);
        table->setDataSource(model);
        table->registerClassForCellReuseIdentifier<TVTableViewCell>("Cell");
        table->reloadData();
        table->layoutIfNeeded();
        auto second = table->cellForRowAtIndexPath({0, 1});
        ASSERT_TRUE(second);
        // Only the middle row gets an inset of its own, so its line starts at 40 while its
        // neighbours keep the default of 15.
        second->setSeparatorInset({0, 40, 0, 0});
        const TVGraphics g = TVDrawViewTree(*table);
        std::vector<TVDrawOp> lines;
        for (const auto& op : g.ops())
            if (op.kind == TVDrawOp::Kind::Line) lines.push_back(op);
        if (c.style == TVTableViewStyle::Grouped) {
            // Rows start below the grouped header; two lines, none under "c".
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[1].from.x, 40);
            ASSERT_FALSE(g.ops().empty());
            // The first operation drawn lies behind all later ones, so the background colour is
            // looked for at the front of the list.
            EXPECT_EQ(g.ops().front().color, TVColor::colorWithRedGreenBlueAlpha(242.0 / 255, 242.0 / 255, 247.0 / 255, 1));
            continue;
        }
        ASSERT_EQ(lines.size(), c.lineYs.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            // Lines lie at the bottom edges of 44-point rows. The tolerance of half a point leaves
            // room for how a hairline is placed at the edge.
            EXPECT_NEAR(lines[i].from.y, c.lineYs[i], 0.5) << i;
            EXPECT_EQ(lines[i].to.x, 320);
        }
        EXPECT_EQ(lines[0].from.x, 15);
        EXPECT_EQ(lines[1].from.x, 40) << "the cell's own inset";
        auto picked = std::make_shared<TVView>();
        picked->setBackgroundColor(TVColor::colorWithRedGreenBlueAlpha(0.9, 0.9, 1, 1));
        second->setSelectedBackgroundView(picked);
        second->contentView()->setBackgroundColor(TVColor::whiteColor());
        EXPECT_EQ(second->drawnBackgroundColor(), TVColor::whiteColor());
        // Unselected, the cell reports the content view's white as its own drawn colour too. Once
        // selected, the cell draws the picked colour and the content view draws none, as it would
        // otherwise cover it.
        EXPECT_EQ(second->contentView()->drawnBackgroundColor(), TVColor::whiteColor());
        second->setSelected(true);
        EXPECT_EQ(second->drawnBackgroundColor(), picked->backgroundColor());
        EXPECT_FALSE(second->contentView()->drawnBackgroundColor());
        // The cell is still selected, but with this style the selection is not drawn and the white
        // comes back.
        second->setSelectionStyle(TVTableViewCellSelectionStyle::None);
        EXPECT_EQ(second->drawnBackgroundColor(), TVColor::whiteColor());
    }
}

// Editing with multiple selection, each shown row makes room at its leading
// edge for the selection control: an empty grey circle, or a circle filled
// in the tint colour with a white check mark while the row is selected; the
// content and the separator move in by the control's width and come back
// when editing ends. Editing without multiple selection shows no control.
TEST(TVTableViewTest, EditingWithMultipleSelectionShowsEachRowsSelectionControl) {
    Fixture f({{"a", "b"}});
    auto first = f.table->cellForRowAtIndexPath({0, 0});
    auto second = f.table->cellForRowAtIndexPath({0, 1});
    ASSERT_TRUE(first && second);
    // Recognises the controls by what is drawn. An empty one is a stroked circle 22 points wide at
    // x 8 with radius 11; a selected one is a filled ellipse of that width in the tint colour plus
    // a white check mark icon. The starts of the separator lines are collected in the same pass.
    auto circles = [&] {
        struct Drawn {
            int empty = 0, filled = 0, marks = 0;
            std::vector<double> lineStarts;
        } d;
        const TVGraphics g = TVDrawViewTree(*f.table);
        for (const auto& op : g.ops()) {
            if (op.kind == TVDrawOp::Kind::Stroke && op.rect.width() == 22 && op.radius == 11 && op.rect.minX() == 8) ++d.empty;
            if (op.kind == TVDrawOp::Kind::Ellipse && op.rect.width() == 22 && op.color == TVColor::systemBlueColor()) ++d.filled;
            if (op.kind == TVDrawOp::Kind::Icon && op.text == "TVTableCheckmark" && op.color == TVColor::whiteColor()) ++d.marks;
            if (op.kind == TVDrawOp::Kind::Line) d.lineStarts.push_back(op.from.x);
        }
        return d;
    };
    f.table->setEditingAnimated(true, false);
    f.table->layoutIfNeeded();
    EXPECT_FALSE(first->showsSelectionControl()) << "no multiple selection while editing";
    EXPECT_EQ(first->contentView()->frame(), (TVRect{0, 0, 320, 44}));
    // Editing is left before the flag changes, so the second round enters editing with multiple
    // selection already allowed.
    f.table->setEditingAnimated(false, false);

    f.table->setAllowsMultipleSelectionDuringEditing(true);
    f.table->setEditingAnimated(true, false);
    f.table->layoutIfNeeded();
    EXPECT_TRUE(first->showsSelectionControl());
    // The control takes 38 points, which leaves 320 - 38 = 282 for the content. The separator's
    // default inset of 15 is then measured from the moved edge, giving 53.
    EXPECT_EQ(first->contentView()->frame(), (TVRect{38, 0, 282, 44}));
    auto d = circles();
    EXPECT_EQ(d.empty, 2);
    EXPECT_EQ(d.filled, 0);
    EXPECT_EQ(d.lineStarts, (std::vector<double>{38 + 15, 38 + 15}));
    f.table->userSelectRowAtIndexPath({0, 1});
    ASSERT_TRUE(second->isSelected());
    // Selecting the second row swaps its empty circle for a filled one, so the two counts still
    // add up to the two rows.
    d = circles();
    EXPECT_EQ(d.empty, 1);
    EXPECT_EQ(d.filled, 1);
    EXPECT_EQ(d.marks, 1);

    // Leaving editing needs a layout before the content view is back at full width. The multiple
    // selection flag stays on, so it is editing itself that brings the controls.
    f.table->setEditingAnimated(false, false);
    f.table->layoutIfNeeded();
    EXPECT_EQ(first->contentView()->frame(), (TVRect{0, 0, 320, 44}));
    d = circles();
    EXPECT_EQ(d.empty + d.filled, 0);
    EXPECT_EQ(d.lineStarts, (std::vector<double>{15, 15}));
}

} // namespace
} // namespace tessel::tv
