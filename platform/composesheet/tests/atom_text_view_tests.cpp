// The token text view: content, editing string, selection styles, typing
// over a selection, copy and paste through the delegate.
#include <gtest/gtest.h>

#include <map>

#include "platform/composesheet/mf_atom_text_view.h"
#include "platform/composesheet/tests/recording_atom_view.h"

namespace tessel::compose {
namespace {

// The object behind a token in these tests. Its type is what tells a token from a plain string
// when an object is read back.
struct Token {
    std::string title;
};

using FakeAtomView = testing::RecordingAtomView;

// Plays the field's owner: it makes a fixed 50 by 22 view for a token, carries tokens to and from
// the pasteboard, and counts its calls so that tests can check how often the view asked or
// reported.
class Delegate : public MFAtomTextViewDelegateInternal {
public:
    tv::TVViewPtr atomTextViewAtomViewForRepresentedObject(MFAtomTextView&, const MFRepresentedObject&) override {
        ++viewsMade;
        return std::make_shared<FakeAtomView>(tv::TVSize{50, 22});
    }
    void atomTextViewDidChangeSelection(MFAtomTextView&) override { ++selectionChanges; }
    std::vector<std::string> supportedPasteboardTypesForAtomTextView(MFAtomTextView&) override { return types; }
    // Tokens travel as their titles under "test.token".
    std::vector<MFRepresentedObject> atomTextViewRepresentedObjectsFromPasteboard(MFAtomTextView&, const TVPasteboardRef& pasteboard) override {
        std::vector<MFRepresentedObject> out;
        // An item without a title under the token type adds nothing. A pasteboard of plain text
        // therefore gives an empty list, and the view goes on to paste the text as typing.
        for (const auto& item : pasteboard->itemsWithTypes({"test.token"}))
            if (auto title = item->getString("test.token"))
                out.push_back(MFRepresentedObject::withObject(std::make_shared<Token>(Token{*title})));
        return out;
    }
    bool atomTextViewStoreRepresentedObjectsOnPasteboard(MFAtomTextView&, const std::vector<MFRepresentedObject>& objects,
                                                         const TVPasteboardRef& pasteboard) override {
        std::vector<tv::TVPasteboard::Item> items;
        for (const auto& object : objects) {
            auto item = prim::Dictionary::make();
            // A token is stored under its own type only, with no plain text beside it. The end of
            // the copy test relies on this: once the token type is no longer supported, the item
            // offers nothing to paste.
            if (auto token = object.object<Token>()) item->set("test.token", prim::String::make(token->title));
            else item->set(tv::kUTTypeUTF8PlainText, prim::String::make(object.string()));
            items.push_back(item);
        }
        pasteboard->setItems(items);
        return true;
    }
    bool _atomTextViewShouldReplaceRepresentedObjectReplacementText(MFAtomTextView&, const MFRepresentedObject&,
                                                                    const std::string&) override {
        return allowReplace;
    }
    int viewsMade = 0, selectionChanges = 0;
    bool allowReplace = true;
    std::vector<std::string> types{"test.token"};
};

std::vector<std::string> titles(const std::vector<MFRepresentedObject>& objects) {
    std::vector<std::string> out;
    // Brackets mark tokens, so that a comparison tells the token "[Dana]" from a typed string
    // "Dana".
    for (const auto& o : objects) out.push_back(o.isString() ? o.string() : "[" + o.object<Token>()->title + "]");
    return out;
}

// Starts each test with an empty field, 400 wide and 36 high, that is already being edited. The
// counter goes up on editing-changed events only; selection changes are counted by the delegate.
class AtomTextViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 400, 200});
        window->makeKeyAndVisible();
        view = std::make_shared<MFAtomTextView>(tv::TVRect{0, 0, 400, 36});
        window->addSubview(view);
        delegate = std::make_shared<Delegate>();
        view->setDelegate(delegate);
        view->addTargetActionForControlEvents([this](tv::TVControl&, const tv::TVEvent*) { ++changes; },
                                              tv::TVControlEventEditingChanged);
        // The field takes no typing unless it is being edited, so a failure here is fatal and the
        // test body does not run.
        ASSERT_TRUE(view->becomeFirstResponder());
    }
    MFRepresentedObject token(const std::string& title) { return MFRepresentedObject::withObject(std::make_shared<Token>(Token{title})); }
    // The cast is unchecked and the result is dereferenced: pass only the index of a token, since
    // strings have no view.
    FakeAtomView& atom(size_t i) { return *std::static_pointer_cast<FakeAtomView>(view->atomViewAtIndex(i)); }

    std::shared_ptr<tv::TVWindow> window;
    std::shared_ptr<MFAtomTextView> view;
    std::shared_ptr<Delegate> delegate;
    int changes = 0;
};

// Focus is held by an inner field editor, yet the text view reports itself as first responder as
// well. Both must agree while editing.
TEST_F(AtomTextViewTest, FieldEditorTakesTheKeyboardAndReportsEditing) {
    EXPECT_TRUE(view->isFirstResponder());
    EXPECT_TRUE(view->isEditing());
    EXPECT_TRUE(view->_fieldEditor()->isFirstResponder());
    int ended = 0;
    view->addTargetActionForControlEvents([&](tv::TVControl&, const tv::TVEvent*) { ++ended; }, tv::TVControlEventEditingDidEnd);
    EXPECT_TRUE(view->resignFirstResponder());
    EXPECT_FALSE(view->isEditing());
    EXPECT_EQ(ended, 1);
    // Typing goes nowhere while not editing.
    EXPECT_FALSE(view->insertText("x"));
    // A disabled field does not take the keyboard.
    view->_setEnabledAnimated(false, false);
    EXPECT_FALSE(view->becomeFirstResponder());
}

TEST_F(AtomTextViewTest, TypingBuildsTheEditingStringAfterTheObjects) {
    view->setRepresentedObjects({token("Dana"), "lunch"});
    EXPECT_EQ(delegate->viewsMade, 1);  // strings have no views
    EXPECT_TRUE(view->insertText("da"));
    // The last letter takes two bytes in UTF-8, so the editing string is five bytes long here.
    // Deleting backward must drop both bytes of that letter; removing one would leave broken text.
    EXPECT_TRUE(view->insertText("né"));
    EXPECT_EQ(view->editingString(), "dané");
    EXPECT_TRUE(view->deleteBackward());
    EXPECT_EQ(view->editingString(), "dan");  // one character, not one byte
    // Two insertions and one deletion make three. Setting the objects from code raised no
    // editing-changed event.
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(view->representedObjects().size(), 2u);
    // The token view is enabled with the field and laid out after the
    // leading edge.
    view->layoutIfNeeded();
    EXPECT_TRUE(atom(0).enabled);
    EXPECT_EQ(atom(0).frame().width(), 50);
}

// With no typed text before the caret, the first deletion only selects the token, the second
// removes it, and the third finds nothing left and returns false.
TEST_F(AtomTextViewTest, DeletingBackwardSelectsThenRemovesAToken) {
    view->setRepresentedObjects({token("Dana")});
    EXPECT_TRUE(view->deleteBackward());
    ASSERT_EQ(view->selectedIndexes(), std::vector<size_t>{0});
    EXPECT_EQ(atom(0).style, MFAtomSelectionStyleSelected);
    EXPECT_TRUE(view->deleteBackward());
    EXPECT_TRUE(view->representedObjects().empty());
    EXPECT_FALSE(view->deleteBackward());
}

// By the cases below, an unselected token has style 0 and one selected alone has 1. A selected
// token gets 8 when the next one is selected too, 4 when the previous one is, and both, 8 + 4 =
// 12, when it stands between two.
TEST_F(AtomTextViewTest, SelectionStylesJoinNeighbouringTokens) {
    view->setRepresentedObjects({token("a"), token("b"), token("c"), "text", token("d")});
    struct Case {
        std::vector<size_t> select;
        // Index 3 is the string. It has no view, so it must not appear as a key here.
        std::map<size_t, int64_t> styles;
    };
    const Case cases[] = {
        {{1}, {{0, 0}, {1, 1}, {2, 0}, {4, 0}}},
        {{0, 1}, {{0, 8}, {1, 4}, {2, 0}}},
        {{0, 1, 2}, {{0, 8}, {1, 12}, {2, 4}}},
        // A string between two tokens keeps them apart.
        {{2, 4}, {{2, 1}, {4, 1}}},
    };
    for (const auto& c : cases) {
        // The cases share one view, so the selection of the previous case has to go first.
        view->deselectAll();
        // Passing true adds to the selection. With {0, 1}, token 0 must still be selected when
        // token 1 is, or the styles 8 and 4 would not come out.
        for (size_t i : c.select) view->selectRepresentedObjectAtIndex(i, true);
        for (const auto& [index, style] : c.styles) EXPECT_EQ(atom(index).style, style) << "index " << index;
    }
}

TEST_F(AtomTextViewTest, TypingOverASelectionAsksTheDelegate) {
    view->setRepresentedObjects({token("Dana"), token("Flagged")});
    view->selectRepresentedObjectAtIndex(1);
    delegate->allowReplace = false;
    // A refusal protects the token, not the selection: the insertion still succeeds, the token is
    // deselected and the letter joins the editing string.
    EXPECT_TRUE(view->insertText("x"));
    EXPECT_EQ(view->representedObjects().size(), 2u);  // kept
    EXPECT_TRUE(view->selectedIndexes().empty());
    EXPECT_EQ(view->editingString(), "x");

    view->selectRepresentedObjectAtIndex(1);
    delegate->allowReplace = true;
    EXPECT_TRUE(view->insertText("y"));
    EXPECT_EQ(view->representedObjects().size(), 1u);  // replaced
    // The "x" typed in the first half is still there, so the "y" lands behind it.
    EXPECT_EQ(view->editingString(), "xy");
}

TEST_F(AtomTextViewTest, ReplacingTheEditingStringWithAnObject) {
    view->insertText("da");
    const auto dana = token("Dana");
    // Typing may already have been reported as a selection change, so the test counts from here
    // and expects exactly one more.
    const int before = delegate->selectionChanges;
    view->replaceCurrentEditingStringWithRepresentedObject(dana, true);
    EXPECT_TRUE(view->editingString().empty());
    ASSERT_EQ(view->representedObjects().size(), 1u);
    EXPECT_EQ(view->representedObjects()[0], dana);
    EXPECT_EQ(view->selectedRepresentedObjects().size(), 1u);
    EXPECT_EQ(delegate->selectionChanges, before + 1);
    ASSERT_TRUE(view->representedObjects()[0].object<Token>());
    EXPECT_EQ(view->representedObjects()[0].object<Token>()->title, "Dana");
    // Asking for a type other than the stored one gives null, not a wrongly typed pointer.
    EXPECT_FALSE(view->representedObjects()[0].object<std::string>());
}

TEST_F(AtomTextViewTest, CopyCutAndPasteGoThroughTheDelegate) {
    auto pasteboard = tv::TVPasteboard::pasteboardWithUniqueName();
    view->setRepresentedObjects({token("Dana"), "lunch"});
    // Nothing selected: nothing copied.
    EXPECT_FALSE(view->copyToPasteboard(pasteboard));
    EXPECT_EQ(pasteboard->numberOfItems(), 0u);
    view->selectRepresentedObjectAtIndex(0);
    EXPECT_TRUE(view->cutToPasteboard(pasteboard));
    EXPECT_EQ(pasteboard->numberOfItems(), 1u);
    // Cutting removes the token from the field as well; the string beside it stays.
    EXPECT_EQ(view->representedObjects(), std::vector<MFRepresentedObject>{"lunch"});

    view->insertText("fr");
    EXPECT_TRUE(view->pasteFromPasteboard(pasteboard));
    // The typed text becomes a string before the pasted token.
    EXPECT_EQ(titles(view->representedObjects()), (std::vector<std::string>{"lunch", "fr", "[Dana]"}));
    EXPECT_TRUE(view->editingString().empty());

    // Plain text pastes as typing.
    pasteboard->setString("noon");
    EXPECT_TRUE(view->pasteFromPasteboard(pasteboard));
    EXPECT_EQ(view->editingString(), "noon");

    // Without pasteboard types no token is read, only text.
    view->selectRepresentedObjectAtIndex(2);
    // Index 2 is the pasted token, after "lunch" and "fr". Copying it replaces "noon" on the
    // pasteboard, so no plain text is left there for the last paste to fall back on.
    ASSERT_TRUE(view->copyToPasteboard(pasteboard));
    delegate->types.clear();
    EXPECT_TRUE(view->supportedPasteboardTypes().empty());
    view->deselectAll();
    EXPECT_FALSE(view->pasteFromPasteboard(pasteboard));
    EXPECT_EQ(view->representedObjects().size(), 3u);
}

TEST_F(AtomTextViewTest, ATapSelectsTheTokenUnderIt) {
    view->setRepresentedObjects({token("a"), token("b")});
    // The tap point is taken from the token's frame, which is only set once layout has run.
    view->layoutIfNeeded();
    view->tapAtPoint({atom(1).frame().midX(), atom(1).frame().midY()});
    EXPECT_EQ(view->selectedIndexes(), std::vector<size_t>{1});
    // Two tokens 50 wide end far short of x = 395 in a field 400 wide, so this tap hits no token
    // and clears the selection.
    view->tapAtPoint({395, 18});
    EXPECT_TRUE(view->selectedIndexes().empty());
}

} // namespace
} // namespace tessel::compose
