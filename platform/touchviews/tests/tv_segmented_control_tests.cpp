// The segmented control and the pasteboard: segments and the selection
// moving with them, taps that select and report only a change, and
// pasteboard items kept as copies and read as plain strings.
#include <gtest/gtest.h>

#include "platform/touchviews/tv_pasteboard.h"
#include "platform/touchviews/tv_segmented_control.h"

namespace tessel::tv {
namespace {

TEST(TVSegmentedControl, SelectionFollowsItsSegment) {
    TVSegmentedControl c;
    EXPECT_EQ(c.selectedSegmentIndex(), TVSegmentedControlNoSegment);
    c.insertSegmentWithTitleAtIndexAnimated("b", 0, false);
    c.insertSegmentWithTitleAtIndexAnimated("c", 9, false); // past the end: appended
    c.setSelectedSegmentIndex(1);
    c.insertSegmentWithTitleAtIndexAnimated("a", 0, false);
    // The selection belongs to the segment, not the number: inserting "a" in front moves "c" from
    // index 1 to 2, and the selected index moves with it.
    EXPECT_EQ(c.selectedSegmentIndex(), 2);
    EXPECT_EQ(c.dumpText(), "a | b | [c]");
    c.removeSegmentAtIndexAnimated(2, false);
    // Removing the selected segment clears the selection; it does not pass to a neighbour.
    EXPECT_EQ(c.selectedSegmentIndex(), TVSegmentedControlNoSegment);
    c.setSelectedSegmentIndex(5);
    // Two segments are left, so 0 and 1 are the valid indexes. Setting 5 is not clamped to the
    // last one but leaves nothing selected.
    EXPECT_EQ(c.selectedSegmentIndex(), TVSegmentedControlNoSegment);
    c.setSelectedSegmentIndex(1);
    c.removeAllSegments();
    EXPECT_EQ(c.numberOfSegments(), 0u);
    EXPECT_EQ(c.selectedSegmentIndex(), TVSegmentedControlNoSegment);
}

TEST(TVSegmentedControl, EqualSegmentsAndPointsInThem) {
    TVSegmentedControl c(TVRect{0, 0, 300, 32});
    for (const char* t : {"x", "y", "z"}) c.insertSegmentWithTitleAtIndexAnimated(t, c.numberOfSegments(), false);
    // The width is shared equally: 300 over three segments gives 100 each, so the middle one
    // starts at x = 100.
    EXPECT_EQ(c.rectForSegmentAtIndex(1), (TVRect{100, 0, 100, 32}));
    struct Case { TVPoint p; int64_t index; };
    // The right edge is outside: x = 299.5 still falls in segment 2, while x = 300 gives -1, as
    // does a point left of the control.
    for (const auto& k : {Case{{0, 10}, 0}, Case{{150, 10}, 1}, Case{{299.5, 31}, 2}, Case{{300, 10}, -1}, Case{{-1, 10}, -1}})
        EXPECT_EQ(c.segmentIndexAtPoint(k.p), k.index) << k.p.x;
    EXPECT_EQ(c.sizeThatFits({}).height, 32);
}

TEST(TVPasteboard, ItemsAreCopiesAndPlainStringsComeFromTextTypes) {
    auto board = TVPasteboard::pasteboardWithUniqueName();
    // Each call for a unique name makes a new board, while the general pasteboard is one shared
    // object.
    EXPECT_NE(board, TVPasteboard::pasteboardWithUniqueName());
    EXPECT_EQ(TVPasteboard::generalPasteboard(), TVPasteboard::generalPasteboard());
    auto item = prim::Dictionary::make();
    item->set(kUTTypePlainText, prim::String::make("one"));
    item->set("com.example.other", prim::Data::make("x", 1));
    auto bytes = prim::Dictionary::make();
    bytes->set(kUTTypeUTF8PlainText, prim::Data::make("two", 3));
    auto notText = prim::Dictionary::make();
    // A lone 0xff byte is not valid UTF-8. The item stays on the board under its text type, but
    // strings() leaves it out.
    notText->set(kUTTypeText, prim::Data::make("\xff", 1));
    board->setItems({item, bytes, notText});
    // Changes the caller's dictionary after it was handed over; the board must still read "one"
    // from its own copy.
    item->set(kUTTypePlainText, prim::String::make("changed"));
    EXPECT_EQ(board->strings(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(board->itemsWithTypes({"com.example.other"}).size(), 1u);
    EXPECT_TRUE(board->containsPasteboardTypes({kUTTypeText}));
    EXPECT_FALSE(board->containsPasteboardTypes({"com.example.none"}));
    const uint64_t changes = board->changeCount();
    board->setString("three");
    EXPECT_GT(board->changeCount(), changes);
    EXPECT_EQ(board->string(), "three");
    // Setting a string replaces the whole contents, so the three earlier items give way to a
    // single one.
    EXPECT_EQ(board->numberOfItems(), 1u);
}

} // namespace
} // namespace tessel::tv
