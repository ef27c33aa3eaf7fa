// The keyboard: shown while a field holds the focus, its two notifications,
// a disabled return key, edits the delegate refuses, secure fields, the
// navigation prompt and a tap that selects a table row.
#include "platform/foundation/gnd_notification_center.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_keyboard.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_table_view.h"
#include "platform/touchviews/tv_text_field.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessel::tv {
namespace {

// Refuses any edit that would make the text longer than `limit` bytes.
struct Limit : TVTextFieldDelegate {
    // The largest size in bytes that an edit may leave behind.
    size_t limit = 3;
    // One entry for each question, written as "location,length,replacement".
    std::vector<std::string> asked;
    bool textFieldShouldChangeCharactersInRangeReplacementString(TVTextField& f, int64_t location, int64_t length,
                                                                 const std::string& replacement) override {
        // The entry is made before the verdict, so refused edits show up in the list too. A
        // deletion has an empty replacement, and its entry ends in a comma.
        asked.push_back(std::to_string(location) + "," + std::to_string(length) + "," + replacement);
        // With "ab" in the field, inserting "cd" gives 2 - 0 + 2 = 4 and is refused, while "c"
        // gives 3 and just fits.
        return f.text().size() - size_t(length) + replacement.size() <= limit;
    }
};

// Puts two text fields in one key window and counts the keyboard's notifications. The active
// keyboard is reached through a static call, so a test must not leave a field focused for the next
// one.
class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        window = std::make_shared<TVWindow>(TVRect(0, 0, 390, 844));
        window->makeKeyAndVisible();
        // Looping over the members' addresses lets the body assign the fixture's own pointers.
        // Both fields get the same frame, so tests move the focus by calls and not by taps.
        for (auto* f : {&first, &second}) {
            *f = std::make_shared<TVTextField>();
            (*f)->setFrame({0, 0, 200, 44});
            window->addSubview(*f);
        }
        auto& center = gnd::GndNotificationCenter::defaultCenter();
        // The fixture's address is the observer, the key that TearDown uses to take both blocks
        // out again. The blocks capture it too, so they must not stay registered once the fixture
        // is gone.
        center.addObserver(this, TVKeyboardWillShowNotification, nullptr, [this](const gnd::GndNotification&) { ++shows; });
        center.addObserver(this, TVKeyboardReturnKeyPressed, nullptr, [this](const gnd::GndNotification&) { ++returns; });
    }
    void TearDown() override {
        // Comes before the fields resign, so nothing posted during the cleanup reaches the
        // counters.
        gnd::GndNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
        // Tests end with different fields focused, so both are told to resign.
        first->resignFirstResponder();
        second->resignFirstResponder();
        window->setHidden(true);
    }
    std::shared_ptr<TVWindow> window;
    TVTextFieldPtr first, second;
    int shows = 0, returns = 0;
};

TEST_F(KeyboardTest, ShownWhileAFieldHasTheFocusAndItsReturnKeyCanBeDisabled) {
    // Holds only if the tests before this one gave up their focus.
    EXPECT_FALSE(TVKeyboard::activeKeyboard());
    ASSERT_TRUE(first->becomeFirstResponder());
    ASSERT_TRUE(TVKeyboard::activeKeyboard());
    EXPECT_EQ(TVKeyboard::activeKeyboard()->textField(), first);
    EXPECT_EQ(shows, 1);
    EXPECT_TRUE(TVKeyboard::activeKeyboard()->typeText("ab"));
    EXPECT_EQ(first->text(), "ab");
    TVKeyboard::activeKeyboard()->setReturnKeyEnabled(false);
    EXPECT_FALSE(TVKeyboard::activeKeyboard()->pressReturnKey());
    // The disabled key does more than return false: its notification is not posted either.
    EXPECT_EQ(returns, 0);
    TVKeyboard::activeKeyboard()->setReturnKeyEnabled(true);
    EXPECT_TRUE(TVKeyboard::activeKeyboard()->pressReturnKey());
    EXPECT_EQ(returns, 1);
    // Moving the focus brings the keyboard up for the other field.
    ASSERT_TRUE(second->becomeFirstResponder());
    EXPECT_EQ(TVKeyboard::activeKeyboard()->textField(), second);
    EXPECT_TRUE(TVKeyboard::activeKeyboard()->returnKeyEnabled()) << "a keyboard comes up with its return key on";
    second->resignFirstResponder();
    EXPECT_FALSE(TVKeyboard::activeKeyboard());
}

TEST_F(KeyboardTest, OrderedOutItCoversNothingAndTakesNoKeysUntilItOrTheFocusComesBack) {
    ASSERT_TRUE(first->becomeFirstResponder());
    // This pointer is used again after the focus has moved to the second field, so it counts on
    // the keyboard outliving that move. Once the focus has been dropped altogether, the test asks
    // for the active keyboard anew.
    auto* keyboard = TVKeyboard::activeKeyboard();
    ASSERT_TRUE(keyboard);
    EXPECT_EQ(keyboard->inputViewHeight(), TVKeyboard::kInputViewHeight);
    keyboard->orderOutAutomatically();
    // Ordered out, the keyboard is still the active one, but reports no height for views to make
    // room for.
    EXPECT_EQ(keyboard->inputViewHeight(), 0);
    EXPECT_FALSE(keyboard->typeText("a"));
    EXPECT_FALSE(keyboard->pressReturnKey());
    keyboard->orderInAutomatically();
    EXPECT_TRUE(keyboard->typeText("a"));
    // A single "a" also shows that the one typed while the keyboard was out was dropped and not
    // kept for later.
    EXPECT_EQ(first->text(), "a");
    // A keyboard left ordered out comes back with the next focus.
    keyboard->orderOutAutomatically();
    ASSERT_TRUE(second->becomeFirstResponder());
    EXPECT_FALSE(TVKeyboard::activeKeyboard()->isOrderedOut());
    // The second way back: here the focus is given up completely while the keyboard is out, and
    // then taken afresh, instead of passing from field to field.
    keyboard->orderOutAutomatically();
    second->resignFirstResponder();
    ASSERT_TRUE(first->becomeFirstResponder());
    EXPECT_FALSE(TVKeyboard::activeKeyboard()->isOrderedOut());
    EXPECT_TRUE(TVKeyboard::activeKeyboard()->typeText("b"));
}

TEST_F(KeyboardTest, TheDelegateIsAskedInUTF16UnitsAndMayRefuse) {
    auto limit = std::make_shared<Limit>();
    first->setDelegate(limit);
    ASSERT_TRUE(first->becomeFirstResponder());
    EXPECT_TRUE(first->insertText("ab"));
    EXPECT_FALSE(first->insertText("cd")) << "past the limit";
    EXPECT_TRUE(first->insertText("c"));
    EXPECT_TRUE(first->deleteBackward());
    EXPECT_EQ(first->text(), "ab");
    // The refused "cd" leaves the insertion point at 2, so "c" is asked about at 2 as well.
    // Deleting from "abc" asks about one unit at location 2, with nothing to replace it.
    EXPECT_EQ(limit->asked, (std::vector<std::string>{"0,0,ab", "2,0,cd", "2,0,c", "2,1,"}));
    // One unit each for the first two characters and a surrogate pair for the emoji make 1 + 1 + 2
    // = 4, where UTF-8 takes 7 bytes.
    EXPECT_EQ(TVUTF16Length("a\u00e9\U0001F600"), 4);
}

TEST_F(KeyboardTest, ASecureFieldShowsBulletsOnly) {
    first->setSecureTextEntry(true);
    ASSERT_TRUE(first->becomeFirstResponder());
    first->insertText("p\u00e4ss");
    // Four bullets for four characters, though the text is five bytes in UTF-8.
    EXPECT_EQ(first->shownText(), "\u2022\u2022\u2022\u2022");
    const std::string dump = TVViewTreeDump(*window);
    EXPECT_EQ(dump.find("p\u00e4ss"), std::string::npos);
    // Without this check the one above would also pass if the field were missing from the dump.
    EXPECT_NE(dump.find("\u2022\u2022\u2022\u2022"), std::string::npos);
}

// A table of three rows that records the row of each selection, in order.
struct Rows : TVTableViewController {
    std::vector<int64_t> selected;
    int64_t tableViewNumberOfRowsInSection(TVTableView&, int64_t) override { return 3; }
    TVTableViewCellPtr tableViewCellForRowAtIndexPath(TVTableView& t, const TVIndexPath& p) override {
        // A reused cell still has its former row's text, so the label is set below for new and
        // reused cells alike.
        auto cell = t.dequeueReusableCellWithIdentifier("row");
        if (!cell) cell = std::make_shared<TVTableViewCell>(TVTableViewCellStyle::Default, "row");
        cell->textLabel()->setText("row " + std::to_string(p.row()));
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(TVTableView&, const TVIndexPath& p) override { selected.push_back(p.row()); }
};

TEST_F(KeyboardTest, APromptTakesARowOfTheBarAndATapSelectsARow) {
    auto rows = std::make_shared<Rows>();
    auto nav = TVNavigationController::create(rows);
    window->setRootViewController(nav);
    window->layoutIfNeeded();
    // Measured after a first layout without a prompt, as the base for the 30 points expected
    // below.
    const double before = nav->navigationBar()->barHeight();
    rows->navigationItem()->setTitle("Title");
    rows->navigationItem()->setPrompt("Joining\u2026");
    window->layoutIfNeeded();
    EXPECT_EQ(nav->navigationBar()->barHeight(), before + 30);
    EXPECT_EQ(nav->navigationBar()->dumpText(), "(Joining\u2026) Title");
    auto cell = rows->tableView()->cellForRowAtIndexPath(TVIndexPath::indexPathForRowInSection(1, 0));
    ASSERT_TRUE(cell);
    // Taken after the second layout, when the prompt has already made the bar taller, so that the
    // tap lands where the cell is now.
    const TVRect frame = cell->convertRectToView(cell->bounds(), nullptr);
    TVEventInjector injector(window);
    injector.tap({frame.midX(), frame.midY()});
    injector.flush();
    EXPECT_EQ(rows->selected, (std::vector<int64_t>{1}));
    // A table that takes no touches selects nothing.
    rows->tableView()->setUserInteractionEnabled(false);
    injector.tap({frame.midX(), frame.midY()});
    injector.flush();
    // The same list as before, so the second tap at the same point added no entry.
    EXPECT_EQ(rows->selected, (std::vector<int64_t>{1}));
}

} // namespace
} // namespace tessel::tv
