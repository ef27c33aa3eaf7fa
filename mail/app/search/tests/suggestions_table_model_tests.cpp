// The suggestions table model: sections kept in comparator order whatever
// order they are set in, copies that do not share their lists, row removal
// that drops emptied sections, lookups of suggestions, and the reuse
// configuration a row takes by its category.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mail/app/search/mf_search_raw_suggester.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_suggestions_table_view_model.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {
namespace {

using Model = MFSearchSuggestionsTableViewModel;
using Configuration = MFSearchSuggestionsTableViewModelReuseConfiguration;

// Four categories ordered by a number in their name, so the comparator is
// plain to read.
struct Categories {
    // The leading digit decides the order, so plain string comparison sorts the names from 1 to 4.
    MFSearchSuggestionCategoryRef c1 = MFSearchSuggestionCategory::initWithDisplayName("1 first");
    MFSearchSuggestionCategoryRef c2 = MFSearchSuggestionCategory::initWithDisplayName("2 second");
    MFSearchSuggestionCategoryRef c3 = MFSearchSuggestionCategory::initWithDisplayName("3 third");
    MFSearchSuggestionCategoryRef c4 = MFSearchSuggestionCategory::initWithDisplayName("4 fourth");
};

// A three-way comparison in the form the model expects: negative, zero or positive. It goes by
// display name, so two different categories with the same name would compare equal.
int byName(const MFSearchSuggestionCategoryRef& a, const MFSearchSuggestionCategoryRef& b) {
    return a->displayName() < b->displayName() ? -1 : a->displayName() > b->displayName() ? 1 : 0;
}

// A suggestion of a chosen category.
class Filed final : public MFSearchSuggestion {
public:
    // Nothing ties the category given here to the section the suggestion is later put in. The
    // lookup test makes use of that.
    Filed(MFSearchSuggestionCategoryRef category, std::string name) : category_(std::move(category)), name_(std::move(name)) {}
    MFSearchSuggestionCategoryRef category() const override { return category_; }
    const gnd::GndCodingClass& codingClass() const override {
        static const gnd::GndCodingClass c{"Filed"};
        return c;
    }
    // Writes nothing, as no test here encodes a suggestion.
    void encodeWithCoder(prim::Dictionary&) const override {}
    const char* className() const override { return "Filed"; }
    const std::string& name() const { return name_; }

private:
    MFSearchSuggestionCategoryRef category_;
    std::string name_;
};

// Every call makes a new object, so two suggestions with the same category and name are still
// different ones to the model.
MFSearchSuggestionRef filed(const MFSearchSuggestionCategoryRef& c, std::string name) {
    return std::make_shared<Filed>(c, std::move(name));
}

// Records what the table asked of a configuration.
struct Calls {
    // Entries are kept in call order. A populated entry reads identifier:name@cell identifier, as
    // in "special:b@special", and a selected one reads identifier:name.
    std::vector<std::string> populated, selected;
};

// Builds a configuration with the three blocks that validation demands and no previewing block.
// The blocks refer to the given record, so it must still exist whenever one of them runs. The
// identifier and height are copied in.
MFSearchSuggestionsTableViewModelReuseConfigurationRef configuration(const std::string& identifier, Calls& calls,
                                                                     double height) {
    auto c = Configuration::initWithReuseIdentifier(identifier);
    // The cell's own identifier is recorded beside the configuration's, so a cell dequeued for the
    // wrong configuration would show. The cast is unchecked and relies on the tests filing nothing
    // but Filed objects.
    c->setCellPopulator([&calls, identifier](const MFSearchSuggestionRef& s, const tv::TVIndexPath&, tv::TVTableViewCell& cell) {
        calls.populated.push_back(identifier + ":" + static_cast<const Filed&>(*s).name() + "@" + cell.reuseIdentifier());
    });
    c->setRowHeightCalculator([height](const MFSearchSuggestionRef&, const tv::TVIndexPath&) { return height; });
    c->setRowSelector([&calls, identifier](const MFSearchSuggestionRef& s, const tv::TVIndexPath&) {
        calls.selected.push_back(identifier + ":" + static_cast<const Filed&>(*s).name());
    });
    return c;
}

std::vector<std::string> order(const Model& model) {
    std::vector<std::string> names;
    for (const auto& id : model.orderedIdentifiers()) names.push_back(id->displayName());
    return names;
}

// The static cast has no check behind it, so the section must hold Filed suggestions alone.
std::vector<std::string> rows(const Model::Section& section) {
    std::vector<std::string> names;
    for (const auto& s : section) names.push_back(static_cast<const Filed&>(*s).name());
    return names;
}

class SuggestionsTableModel : public ::testing::Test {
protected:
    Categories k;
    // Declared before the model because the model's default configuration refers to it. Members
    // are built in this order and destroyed in reverse, so the record outlasts the model.
    Calls calls;
    // The default height of -1 asks for automatic height, which the model reports as no value.
    MFSearchSuggestionsTableViewModelRef model =
        Model::initWithSectionComparatorDefaultReuseConfiguration(byName, configuration("default", calls, -1));
};

TEST_F(SuggestionsTableModel, SectionsStayInComparatorOrderWhateverOrderTheyAreSetIn) {
    EXPECT_EQ(model->numberOfSections(), 0);
    EXPECT_TRUE(model->sectionForIdentifier(k.c2).empty()) << "no section is an empty list";
    // Setting 3, 1, 4, 2 tries the different places for an insertion: 1 goes in front of 3, 4 at
    // the end, and 2 between 1 and 3.
    model->setSectionForIdentifier({filed(k.c3, "c")}, k.c3);
    model->setSectionForIdentifier({filed(k.c1, "a")}, k.c1);
    model->setSectionForIdentifier({filed(k.c4, "d")}, k.c4);
    model->setSectionForIdentifier({filed(k.c2, "b")}, k.c2);
    EXPECT_EQ(order(*model), (std::vector<std::string>{"1 first", "2 second", "3 third", "4 fourth"}));

    model->setSectionForIdentifier({filed(k.c2, "b1"), filed(k.c2, "b2")}, k.c2);
    EXPECT_EQ(model->numberOfSections(), 4) << "a second list replaces the rows, not the place";
    EXPECT_EQ(rows((*model)[k.c2]), (std::vector<std::string>{"b1", "b2"}));
    // The subscript takes either a category or a section index, and both lead to the same rows
    // here.
    EXPECT_EQ(rows((*model)[1]), (std::vector<std::string>{"b1", "b2"}));

    // An empty list removes the section instead of leaving one without rows, so the fourth
    // category moves from index 3 to 2.
    model->setSectionForIdentifier({}, k.c3);
    EXPECT_EQ(order(*model), (std::vector<std::string>{"1 first", "2 second", "4 fourth"}));
    EXPECT_EQ(model->indexOfIdentifier(k.c3), kMFSearchNotFound);
    EXPECT_EQ(model->indexOfIdentifier(k.c4), 2);
    // An index past the end gives null and is not an error.
    EXPECT_EQ(model->identifierAtIndex(7), nullptr);

    std::vector<std::string> seen;
    // Each entry joins the index, the name and the row count: "01 first1" is index 0, "1 first"
    // and one row. Setting stop at index 1 still records that section, but the one at index 2 is
    // not visited.
    model->enumerateSections([&](int64_t i, const Model::Identifier& id, const Model::Section& s, bool& stop) {
        seen.push_back(std::to_string(i) + id->displayName() + std::to_string(s.size()));
        stop = i == 1;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"01 first1", "12 second2"}));
}

TEST_F(SuggestionsTableModel, ChangingACopyLeavesTheOriginal) {
    model->setSectionForIdentifier({filed(k.c1, "a")}, k.c1);
    auto b = filed(k.c2, "b");
    model->setSectionForIdentifier({b}, k.c2);
    auto copy = model->copy();
    // Compares pointers: the copy has its own lists, but they hold the same suggestion objects.
    EXPECT_EQ((*copy)[k.c2].front(), b) << "the suggestions themselves are shared";
    // The copy goes through a removal, a replacement and an addition, so a list shared with the
    // original would show in one of the checks below.
    copy->setSectionForIdentifier({}, k.c1);
    copy->setSectionForIdentifier({b, filed(k.c2, "b'")}, k.c2);
    copy->setSectionForIdentifier({filed(k.c3, "c")}, k.c3);
    EXPECT_EQ(order(*model), (std::vector<std::string>{"1 first", "2 second"}));
    EXPECT_EQ(rows((*model)[k.c2]), (std::vector<std::string>{"b"}));
    EXPECT_EQ(order(*copy), (std::vector<std::string>{"2 second", "3 third"}));
}

TEST_F(SuggestionsTableModel, RemovingRowsDropsEmptiedSectionsAndIgnoresPathsOutside) {
    model->setSectionForIdentifier({filed(k.c1, "only")}, k.c1);
    model->setSectionForIdentifier({filed(k.c2, "x"), filed(k.c2, "y"), filed(k.c2, "z")}, k.c2);
    // Paths refer to positions in the receiver. Removing {0, 0} empties section 0, yet {1, 2} and
    // {1, 0} still mean z and x of the second section, leaving y. If the emptied section were
    // dropped straight away, those two paths would miss. The last three paths name no existing
    // section.
    auto removed = model->tableViewModelByRemovingItemsAtIndexPaths(
        {{0, 0}, {1, 2}, {1, 0}, {5, 0}, {kMFSearchNotFound, 0}, {-1, 0}});
    EXPECT_EQ(order(*removed), (std::vector<std::string>{"2 second"}));
    EXPECT_EQ(rows((*removed)[k.c2]), (std::vector<std::string>{"y"}));
    EXPECT_EQ(order(*model), (std::vector<std::string>{"1 first", "2 second"})) << "the receiver is unchanged";
    EXPECT_EQ((*model)[k.c2].size(), 3u);
}

TEST_F(SuggestionsTableModel, FindsSuggestionsFiledUnderTheirOwnCategory) {
    auto a = filed(k.c1, "a"), b = filed(k.c2, "b"), b2 = filed(k.c2, "b2");
    // Its own category is c3 although it is put in the section of c2 below.
    auto elsewhere = filed(k.c3, "filed under c2");
    model->setSectionForIdentifier({a}, k.c1);
    model->setSectionForIdentifier({b, b2, elsewhere}, k.c2);
    EXPECT_EQ(model->indexPathForSuggestion(b2), tv::TVIndexPath(1, 1));
    EXPECT_EQ(model->indexPathForSuggestion(a), tv::TVIndexPath(0, 0));
    // The lookup goes by the suggestion's own category. There is no section for c3, so neither
    // part of the path is found, even though the suggestion sits in the c2 section.
    EXPECT_EQ(model->indexPathForSuggestion(elsewhere), tv::TVIndexPath(kMFSearchNotFound, kMFSearchNotFound));
    // Here the c1 section exists and gives index 0, but this new object is not among its rows, so
    // just the row is not found. Callers have to check both parts of the path.
    EXPECT_EQ(model->indexPathForSuggestion(filed(k.c1, "a")), tv::TVIndexPath(0, kMFSearchNotFound))
        << "suggestions compare by identity";
}

TEST_F(SuggestionsTableModel, RowsTakeTheirCategorysConfigurationElseTheDefault) {
    // The fixture's model outlives this local record while its configuration keeps referring to
    // it, so no row may be populated or selected after the test body ends.
    Calls special;
    model->registerCategoryForReuseConfiguration(k.c2, configuration("special", special, 80));
    model->setSectionForIdentifier({filed(k.c1, "a")}, k.c1);
    model->setSectionForIdentifier({filed(k.c2, "b")}, k.c2);

    // Both identifiers are registered because the model asks the table for a cell by the
    // identifier of the row's configuration.
    tv::TVTableView table({0, 0, 320, 480});
    for (const char* id : {"default", "special"})
        table.registerClassForCellReuseIdentifier(
            [](const std::string& i) { return std::make_shared<tv::TVTableViewCell>(tv::TVTableViewCellStyle::Default, i); }, id);
    EXPECT_EQ(model->numberOfSectionsInTableView(table), 2);
    EXPECT_EQ(model->tableViewNumberOfRowsInSection(table, 1), 1);
    EXPECT_EQ(model->tableViewTitleForHeaderInSection(table, 1), "2 second");

    auto cell = model->tableViewCellForRowAtIndexPath(table, {1, 0});
    EXPECT_EQ(cell->reuseIdentifier(), "special");
    model->tableViewCellForRowAtIndexPath(table, {0, 0});
    EXPECT_EQ(special.populated, (std::vector<std::string>{"special:b@special"}));
    EXPECT_EQ(calls.populated, (std::vector<std::string>{"default:a@default"}));

    // The registered configuration answers 80, while the default's -1 becomes an empty optional.
    EXPECT_EQ(model->tableViewHeightForRowAtIndexPath(table, {1, 0}), 80);
    EXPECT_EQ(model->tableViewHeightForRowAtIndexPath(table, {0, 0}), std::nullopt) << "automatic: the table's own";

    model->tableViewDidSelectRowAtIndexPath(table, {0, 0});
    model->tableViewDidSelectRowAtIndexPath(table, {1, 0});
    EXPECT_EQ(calls.selected, (std::vector<std::string>{"default:a"}));
    EXPECT_EQ(special.selected, (std::vector<std::string>{"special:b"}));

    // The null context and view do no harm here, since there is no block to receive them.
    EXPECT_EQ(model->viewControllerForForPreviewingContextIndexPathView(nullptr, {1, 0}, nullptr), nullptr)
        << "no previewing block, no preview";
    auto copy = model->copy();
    copy->tableViewDidSelectRowAtIndexPath(table, {1, 0});
    // The count rises from 1 to 2 in the same record, so the copy's configuration still runs the
    // blocks registered on the original.
    EXPECT_EQ(special.selected.size(), 2u) << "copies keep the category table";
}

TEST_F(SuggestionsTableModel, PreviewComesFromTheRowsConfiguration) {
    // The height of 44 plays no part here. What matters is the previewing block added below, which
    // is optional and not among the parts that validation demands.
    auto previewing = configuration("previewing", calls, 44);
    std::vector<tv::TVIndexPath> asked;
    auto preview = std::make_shared<tv::TVViewController>();
    previewing->setMessagePreviewing([&](const MFSearchSuggestionRef&, const std::shared_ptr<tv::TVViewControllerPreviewing>&,
                                         const tv::TVIndexPath& path, const std::shared_ptr<tv::TVView>&) {
        asked.push_back(path);
        return preview;
    });
    // Copied after the block is set, and the copy is what gets registered, so a preview below also
    // proves that copying carries the block along.
    auto copied = previewing->copy();
    EXPECT_EQ(copied->reuseIdentifier(), "previewing");
    model->registerCategoryForReuseConfiguration(k.c1, copied);
    model->setSectionForIdentifier({filed(k.c1, "a"), filed(k.c1, "b")}, k.c1);
    EXPECT_EQ(model->viewControllerForForPreviewingContextIndexPathView(nullptr, {0, 1}, nullptr), preview);
    // The section has rows 0 and 1, so row 2 is past its end. The model answers null without
    // running the block, which is why the list of asked paths holds one entry.
    EXPECT_EQ(model->viewControllerForForPreviewingContextIndexPathView(nullptr, {0, 2}, nullptr), nullptr);
    EXPECT_EQ(asked, (std::vector<tv::TVIndexPath>{{0, 1}}));
}

TEST(SuggestionsTableModelDeathTest, AConfigurationLackingAPartIsAProgrammingError) {
    Calls calls;
    struct Case {
        // The text expected in the death message. It names the part that was found lacking.
        const char* missing;
        std::function<void(Configuration&)> strip;
    } cases[] = {
        {"self.cellPopulator", [](Configuration& c) { c.setCellPopulator(nullptr); }},
        {"self.rowHeightCalculator", [](Configuration& c) { c.setRowHeightCalculator(nullptr); }},
        {"self.rowSelector", [](Configuration& c) { c.setRowSelector(nullptr); }},
    };
    for (const auto& c : cases) {
        // Every case starts from a complete configuration and loses one part, so the message can
        // come from that part alone.
        auto config = configuration("x", calls, 1);
        c.strip(*config);
        // The statement runs in a child process, so the abort does not end the test run. The
        // expected text is matched as a regular expression, in which the dot stands for any
        // character.
        EXPECT_DEATH(config->validate(), c.missing);
    }
    // An empty identifier counts as a missing one.
    EXPECT_DEATH(configuration("", calls, 1)->validate(), "self.reuseIdentifier");
    auto valid = configuration("x", calls, 1);
    // The counterpart to the cases above: a complete configuration must pass, since a failure here
    // would end the test process itself.
    valid->validate();
    auto broken = configuration("x", calls, 1);
    broken->setRowSelector(nullptr);
    // The model checks its default configuration when it is created, so a faulty one is caught
    // there and not at the first row.
    EXPECT_DEATH(Model::initWithSectionComparatorDefaultReuseConfiguration(byName, broken), "self.rowSelector");
}

} // namespace
} // namespace tessel::quillon
