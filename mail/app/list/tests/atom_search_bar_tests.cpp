// The token search bar: tokens and the editing string, the scope bar that
// grows and shrinks the containing view, the auto-selected token, copy and
// paste through the delegate, delegate defaults, colours and effect layers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "mail/app/list/mf_atom_scope_control.h"
#include "mail/app/list/mf_atom_search_bar.h"
#include "platform/composesheet/tests/recording_atom_view.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_dump.h"

namespace tessel::quillon {
namespace {

// The object behind a search token in these tests. The scope field is an index into scopes, and
// the delegate writes the user's pick back into it, so a test holding the shared pointer can read
// the result.
struct Token {
    std::string title;
    std::vector<std::string> scopes;
    int64_t scope = 0;
};

// Answers only the two required methods.
class PlainDelegate : public MFAtomSearchBarDelegate {
public:
    tv::TVViewPtr atomSearchBarAtomViewForRepresentedObject(MFAtomSearchBar&, const MFRepresentedObject&) override {
        return std::make_shared<compose::testing::RecordingAtomView>();
    }
    // Null once the view is gone or the pointer is reset, which is how a test sets up a bar with
    // no containing view.
    tv::TVViewPtr containingViewForAtomSearchBar(MFAtomSearchBar&) override { return containing.lock(); }
    std::weak_ptr<tv::TVView> containing;
};

// Answers everything; the pasteboard is its own list.
class FullDelegate : public PlainDelegate {
public:
    // Seven low bits, as many as the optional methods overridden below. The bar's flags() shows
    // the same bits once this delegate is set.
    uint32_t atomSearchBarDelegateMethods() const override { return 0x7F; }
    std::vector<std::string> atomSearchBarScopeButtonTitlesForRepresentedObject(MFAtomSearchBar&, const MFRepresentedObject& o) override {
        auto token = o.object<Token>();
        // An object with no Token behind it has no titles, and the index method below answers not
        // found for it.
        return token ? token->scopes : std::vector<std::string>{};
    }
    int64_t atomSearchBarSelectedScopeButtonIndexForRepresentedObject(MFAtomSearchBar&, const MFRepresentedObject& o) override {
        auto token = o.object<Token>();
        return token ? token->scope : gnd::kGndNotFound;
    }
    void atomSearchBarSelectedScopeButtonIndexDidChangeForRepresentedObject(MFAtomSearchBar&, int64_t index,
                                                                            const MFRepresentedObject& o) override {
        // The pick is stored in the shared Token, but the count goes up even when there is no
        // Token, so scopeChanges counts reports and not changed tokens.
        if (auto token = o.object<Token>()) token->scope = index;
        ++scopeChanges;
    }
    void searchButtonTappedForAtomSearchBar(MFAtomSearchBar&) override { ++searches; }
    std::vector<std::string> supportedPasteboardTypesForAtomSearchBar(MFAtomSearchBar&) override {
        // The same string as kAtomType, under which the two methods below read and write their
        // items.
        return {"com.corvex.quillon.searchAtom"};
    }
    // Tokens travel as the index of the stored token under the atom type.
    std::vector<MFRepresentedObject> atomSearchBarRepresentedObjectsFromPasteboard(MFAtomSearchBar&, const TVPasteboardRef& pasteboard) override {
        std::vector<MFRepresentedObject> out;
        for (const auto& item : pasteboard->itemsWithTypes({kAtomType}))
            if (auto index = item->getInt(kAtomType); index && *index >= 0 && size_t(*index) < stored.size()) out.push_back(stored[*index]);
        return out;
    }
    bool atomSearchBarStoreRepresentedObjectsOnPasteboard(MFAtomSearchBar&, const std::vector<MFRepresentedObject>& objects,
                                                          const TVPasteboardRef& pasteboard) override {
        std::vector<tv::TVPasteboard::Item> items;
        for (const auto& object : objects) {
            auto item = prim::Dictionary::make();
            // The size before push_back is the slot the object is about to take: the first two
            // tokens copied get 0 and 1. Entries are never removed from stored, so an index on an
            // older pasteboard still finds its token.
            item->set(kAtomType, prim::Number::fromInt(int64_t(stored.size())));
            stored.push_back(object);
            items.push_back(item);
        }
        pasteboard->setItems(items);
        return true;
    }
    static constexpr const char* kAtomType = "com.corvex.quillon.searchAtom";
    int scopeChanges = 0, searches = 0;
    std::vector<MFRepresentedObject> stored;
};

class AtomSearchBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 320, 480});
        window->makeKeyAndVisible();
        // The bar sits at the top of a header view that grows with it.
        header = std::make_shared<tv::TVView>(tv::TVRect{0, 20, 320, 52});
        window->addSubview(header);
        bar = MFAtomSearchBar::create();
        bar->setFrame({0, 0, 320, 52});
        header->addSubview(bar);
        delegate = std::make_shared<FullDelegate>();
        delegate->containing = header;
        bar->setDelegate(delegate);
        // A fatal failure in SetUp keeps the test body from running, so no test types into a bar
        // that has no focus.
        ASSERT_TRUE(bar->becomeFirstResponder());
    }
    // The scope stays 0, so a token with titles starts on its first one.
    static MFRepresentedObject token(std::string title, std::vector<std::string> scopes = {}) {
        return MFRepresentedObject::withObject(std::make_shared<Token>(Token{std::move(title), std::move(scopes)}));
    }
    compose::MFAtomTextView& text() { return *bar->atomTextView(); }

    std::shared_ptr<tv::TVWindow> window;
    tv::TVViewPtr header;
    MFAtomSearchBarRef bar;
    std::shared_ptr<FullDelegate> delegate;
};

TEST_F(AtomSearchBarTest, TokensAndTheEditingString) {
    EXPECT_EQ(bar->font().pointSize, 17);
    bar->setFont(tv::TVFont::systemFontOfSize(20));
    EXPECT_EQ(text().font().pointSize, 20);
    // No font means the default again, size 17, and not the last one set.
    bar->setFont(std::nullopt);
    EXPECT_EQ(text().font().pointSize, 17);

    bar->setPlaceholder("Search");
    EXPECT_EQ(text().placeholder(), "Search");
    const auto dana = token("Dana");
    // Mixes a token with a plain string; both count as represented objects.
    bar->setRepresentedObjects(std::vector<MFRepresentedObject>{dana, "lunch"});
    text().insertText("da");
    EXPECT_EQ(bar->currentEditingString(), "da");
    bar->replaceCurrentEditingStringWithRepresentedObject(token("Flagged"));
    EXPECT_TRUE(bar->currentEditingString().empty());
    // Dana, lunch and Flagged: the new token took the place of the typed "da" and left the editing
    // string empty.
    ASSERT_EQ(bar->representedObjects().size(), 3u);
    EXPECT_EQ(bar->representedObjects()[0], dana);
    // Without the second argument, the replacing token is not selected.
    EXPECT_FALSE(bar->isAutoSelected());
    EXPECT_TRUE(bar->selectedRepresentedObjects().empty());
    bar->setRepresentedObjects(std::nullopt);
    EXPECT_TRUE(bar->representedObjects().empty());
    // The return key reaches the delegate.
    text().pressReturnKey();
    EXPECT_EQ(delegate->searches, 1);
}

TEST_F(AtomSearchBarTest, ScopeBarGrowsAndShrinksTheContainingView) {
    bar->setRepresentedObjects(std::vector<MFRepresentedObject>{token("Dana", {"From", "To", "Content"}), token("Flagged")});
    // Setting tokens is not enough to show the scope row; it takes a selected token that has
    // scopes.
    EXPECT_FALSE(bar->showsScopeBar());
    text().selectRepresentedObjectAtIndex(0);
    EXPECT_TRUE(bar->showsScopeBar());
    EXPECT_TRUE(bar->_scopeBarIsVisible());
    EXPECT_EQ(bar->scopeButtonTitles(), (std::vector<std::string>{"From", "To", "Content"}));
    EXPECT_EQ(bar->selectedScopeButtonIndex(), 0);
    // The field's 52 and the scope row's 44 make 96, and the header grows by the same 44.
    EXPECT_EQ(bar->frame().height(), 52 + 44);
    EXPECT_EQ(header->frame().height(), 52 + 44);
    // The heights above change at once, but the subview frames are read only after a layout pass.
    bar->layoutIfNeeded();
    const auto container = bar->scopeBarContainer();
    ASSERT_TRUE(container);
    EXPECT_FALSE(container->isHidden());
    // The container lies right below the field in the bar's coordinates, while the control fills
    // the container and so starts at 0, 0.
    EXPECT_EQ(container->frame(), (tv::TVRect{0, 52, 320, 44}));
    EXPECT_EQ(bar->atomScopeControl()->frame(), (tv::TVRect{0, 0, 320, 44}));

    // The same value again changes nothing.
    bar->setShowsScopeBar(true);
    // Growing once more would give 140, that is 96 plus another 44.
    EXPECT_EQ(header->frame().height(), 96);

    // Two tokens: no scopes.
    text().selectRepresentedObjectAtIndex(1, true);
    EXPECT_FALSE(bar->showsScopeBar());
    EXPECT_EQ(bar->scopeButtonTitles(), std::vector<std::string>{});
    EXPECT_EQ(bar->selectedScopeButtonIndex(), gnd::kGndNotFound);
    EXPECT_EQ(bar->frame().height(), 52);
    EXPECT_EQ(header->frame().height(), 52);
    bar->layoutIfNeeded();
    // The container is kept and hidden, so the pointer taken above still shows its state.
    EXPECT_TRUE(container->isHidden());
}

TEST_F(AtomSearchBarTest, ScopeButtonsRunRightToLeftUnderARightToLeftLayout) {
    bar->setRepresentedObjects(std::vector<MFRepresentedObject>{token("Dana", {"From", "To", "Content"})});
    text().selectRepresentedObjectAtIndex(0);
    // Both directions run on the same bar, so the second pass also checks that buttons already
    // laid out change sides.
    for (bool rightToLeft : {false, true}) {
        tv::TVTraitCollection traits = window->traitCollection();
        traits.layoutDirection = rightToLeft ? tv::TVUserInterfaceLayoutDirection::RightToLeft : tv::TVUserInterfaceLayoutDirection::LeftToRight;
        window->setTraitCollection(traits);
        // The bar and then its control are marked and laid out by hand, so the frames read below
        // belong to the direction just set.
        bar->setNeedsLayout();
        bar->layoutIfNeeded();
        auto control = bar->atomScopeControl();
        control->setNeedsLayout();
        control->layoutIfNeeded();
        const auto& buttons = control->buttons();
        ASSERT_EQ(buttons.size(), 3u);
        // A third of 320 is about 106.67. The tolerance lets a button be rounded to 107 (0.33 off)
        // but not cut to 106 (0.67 off).
        EXPECT_NEAR(buttons[0]->frame().width(), 320.0 / 3, 0.5);
        // Button 0 lies left of button 2 exactly when the layout runs left to right; the button
        // order itself stays the same.
        EXPECT_EQ(buttons[0]->frame().minX() < buttons[2]->frame().minX(), !rightToLeft);
        // Index 0 is selected in both directions, so the selection follows the title and not the
        // place on screen.
        EXPECT_TRUE(buttons[0]->isSelected());
    }
}

TEST_F(AtomSearchBarTest, TheBarDrawsItsFieldTokensTextAndScopeRow) {
    bar->_setBackdropStyle(kMFSearchBarBackdropStyleUltraLight);
    bar->setRepresentedObjects(std::vector<MFRepresentedObject>{token("Dana", {"From", "To", "Content"})});
    text().insertText("lunch");
    text().selectRepresentedObjectAtIndex(0);
    header->layoutIfNeeded();
    const std::string dump = tv::TVViewTreeDump(*header);
    // The whole dump is printed on failure, to show what the tree held instead.
    EXPECT_NE(dump.find("MFAtomSearchBar"), std::string::npos) << dump;
    EXPECT_NE(dump.find("lunch"), std::string::npos) << dump;
    EXPECT_NE(dump.find("From"), std::string::npos) << dump;
    const std::string png = tv::TVViewTreePNG(*header);
    // Checks only that a picture is made; its pixels are not compared.
    EXPECT_FALSE(png.empty());
    // For a look at it: TESSEL_PICTURES names a directory to write it to.
    if (const char* out = std::getenv("TESSEL_PICTURES")) {
        // The directory must exist already. The stream does not create it, and a failed open
        // writes nothing without failing the test.
        std::ofstream file(std::string(out) + "/search-bar.png", std::ofstream::binary);
        file << png;
    }
}

TEST_F(AtomSearchBarTest, OneScopeTitleShowsTheBarButItIsNotVisible) {
    bar->setRepresentedObjects(std::vector<MFRepresentedObject>{token("Dana", {"From"})});
    text().selectRepresentedObjectAtIndex(0);
    // One title is enough to show the row and to grow the header to 96, yet _scopeBarIsVisible()
    // stays false. With three titles, in the test above, both are true, so callers must not treat
    // the two answers as the same.
    EXPECT_TRUE(bar->showsScopeBar());
    EXPECT_EQ(header->frame().height(), 96);
    EXPECT_FALSE(bar->_scopeBarIsVisible());
}

TEST_F(AtomSearchBarTest, TheBarItselfWhenThereIsNoContainingView) {
    // The delegate now answers null for the containing view. The bar still grows to 96 by itself,
    // and the header keeps its 52.
    delegate->containing.reset();
    bar->setRepresentedObjects(std::vector<MFRepresentedObject>{token("Dana", {"From", "To"})});
    text().selectRepresentedObjectAtIndex(0);
    EXPECT_EQ(bar->frame().height(), 96);
    EXPECT_EQ(header->frame().height(), 52);
    bar->layoutIfNeeded();
    EXPECT_EQ(bar->scopeBarContainer()->frame(), (tv::TVRect{0, 52, 320, 44}));
}

TEST_F(AtomSearchBarTest, AScopePickedByTheUserReachesTheDelegate) {
    // Kept as a pointer, so the test can see the scope that the delegate writes into it.
    auto dana = std::make_shared<Token>(Token{"Dana", {"From", "To", "Content"}});
    bar->setRepresentedObjects(std::vector<MFRepresentedObject>{MFRepresentedObject::withObject(dana)});
    text().selectRepresentedObjectAtIndex(0);
    // The second argument asks for the report, as a tap by the user would.
    bar->atomScopeControl()->setSelectedScopeIndexNotify(2, true);
    EXPECT_EQ(delegate->scopeChanges, 1);
    EXPECT_EQ(dana->scope, 2);
    // Set by the bar (a selection change): no report.
    bar->setSelectedScopeButtonIndex(1);
    EXPECT_EQ(delegate->scopeChanges, 1);
}

TEST_F(AtomSearchBarTest, AnAutoSelectedTokenIsNotReplacedByTyping) {
    text().insertText("dana");
    const auto dana = token("Dana", {"From", "To"});
    // The second argument selects the new token on the user's behalf, which is the state this test
    // is about.
    bar->replaceCurrentEditingStringWithRepresentedObject(dana, true);
    EXPECT_TRUE(bar->isAutoSelected());
    EXPECT_TRUE(bar->showsScopeBar()) << "a token with scopes shows its scope bar at once";
    // Typing after an automatic selection only ends the selection. The token stays and the letter
    // starts a new editing string.
    text().insertText("x");
    ASSERT_EQ(bar->representedObjects().size(), 1u);
    EXPECT_EQ(bar->representedObjects()[0], dana);
    EXPECT_EQ(bar->currentEditingString(), "x");
    EXPECT_FALSE(bar->isAutoSelected());

    // Selected by the user, the token is typed over.
    text().selectRepresentedObjectAtIndex(0);
    text().insertText("y");
    EXPECT_TRUE(bar->representedObjects().empty());
    // The "x" typed before was not part of the selection, so it remains and "y" follows it.
    EXPECT_EQ(bar->currentEditingString(), "xy");
}

TEST_F(AtomSearchBarTest, TokensCopiedFromOneBarPasteIntoAnother) {
    const auto dana = token("Dana");
    const auto flagged = token("Flagged");
    bar->setRepresentedObjects(std::vector<MFRepresentedObject>{dana, flagged});
    text().selectRepresentedObjectAtIndex(0);
    // Extends the selection, so the copy below takes both tokens and writes one item for each.
    text().selectRepresentedObjectAtIndex(1, true);
    auto pasteboard = tv::TVPasteboard::pasteboardWithUniqueName();
    ASSERT_TRUE(text().copyToPasteboard(pasteboard));
    EXPECT_EQ(pasteboard->numberOfItems(), 2u);

    auto second = MFAtomSearchBar::create();
    second->setFrame({0, 100, 320, 52});
    window->addSubview(second);
    // Both bars must share this delegate: the pasteboard carries only indexes into its stored
    // list. Another FullDelegate would have an empty list and paste nothing.
    second->setDelegate(delegate);
    ASSERT_TRUE(second->becomeFirstResponder());
    EXPECT_TRUE(second->atomTextView()->pasteFromPasteboard(pasteboard));
    // The same objects come back in the order they were copied.
    EXPECT_EQ(second->representedObjects(), (std::vector<MFRepresentedObject>{dana, flagged}));
}

TEST_F(AtomSearchBarTest, ADelegateWithoutTheOptionalMethodsGetsTheDefaults) {
    // The mask leaves the low seven bits, the ones that stand for the delegate's methods; other
    // bits of flags() are not tested here.
    EXPECT_EQ(bar->flags() & 0x7F, 0x7Fu);
    auto plain = std::make_shared<PlainDelegate>();
    bar->setDelegate(plain);
    EXPECT_EQ(bar->flags() & 0x7F, 0u);
    EXPECT_TRUE(bar->supportedPasteboardTypesForAtomTextView(text()).empty());
    // A null pasteboard can be passed because this delegate is never asked to read it.
    EXPECT_TRUE(bar->atomTextViewRepresentedObjectsFromPasteboard(text(), nullptr).empty());
    bar->setRepresentedObjects(std::vector<MFRepresentedObject>{token("Dana", {"From", "To"})});
    text().selectRepresentedObjectAtIndex(0);
    auto pasteboard = tv::TVPasteboard::pasteboardWithUniqueName();
    EXPECT_FALSE(text().copyToPasteboard(pasteboard));
    auto item = prim::Dictionary::make();
    // The copy above was refused, so the item is built by hand. It has a type that FullDelegate
    // would accept, which leaves the missing delegate methods as the reason for the refusal.
    item->set(FullDelegate::kAtomType, prim::Number::fromInt(0));
    pasteboard->setItems({item});
    EXPECT_FALSE(text().pasteFromPasteboard(pasteboard)) << "no token is read without the delegate's types";
    // No scope methods: the scope bar stays away.
    EXPECT_FALSE(bar->showsScopeBar());
    // Looks for a control without making one, so this also checks that none was built along the
    // way.
    EXPECT_FALSE(bar->existingAtomScopeControl());
    // Without a delegate, the method bits must be cleared as well, or the bar would go on counting
    // on methods nobody answers.
    bar->setDelegate(nullptr);
    EXPECT_EQ(bar->flags() & 0x7F, 0u);
}

TEST_F(AtomSearchBarTest, DisabledColoursAndTheScopeControl) {
    bar->setRepresentedObjects(std::vector<MFRepresentedObject>{token("Dana", {"From", "To"})});
    text().selectRepresentedObjectAtIndex(0);
    // The second argument is false, so the change is not animated and the colours can be checked
    // at once.
    bar->_setEnabledAnimated(false, false);
    EXPECT_EQ(text().textColor().alpha, 0.35);
    EXPECT_EQ(text().placeholderColor().alpha, 0.35);
    EXPECT_FALSE(bar->atomScopeControl()->isEnabled());
    EXPECT_FALSE(bar->isFirstResponder()) << "a disabled field gives up the keyboard";
    bar->_setEnabledAnimated(true, false);
    // Enabling brings back the full colour with alpha 1, not just a stronger form of the dimmed
    // one.
    EXPECT_EQ(text().textColor(), tv::TVColor::colorWithRedGreenBlueAlpha(142.0 / 255, 142.0 / 255, 147.0 / 255, 1));
    EXPECT_TRUE(bar->atomScopeControl()->isEnabled());
}

TEST_F(AtomSearchBarTest, UltraLightBackdropBuildsTwoEffectLayersThatFollowTheTap) {
    // A reference to the bar's own text view; the layers checked below are made when the backdrop
    // style is set.
    auto& view = *bar->atomTextView();
    bar->_setBackdropStyle(kMFSearchBarBackdropStyleUltraLight);
    ASSERT_TRUE(view.effectBackgroundBottom());
    ASSERT_TRUE(view.effectBackgroundTop());
    EXPECT_EQ(view.textColor(), tv::TVColor::blackColor());
    auto background = std::dynamic_pointer_cast<_MFAtomSearchBarFieldEditorBackgroundView>(view._systemBackgroundView());
    ASSERT_TRUE(background);
    EXPECT_TRUE(background->isBackgroundContainer());
    // The container has no fill of its own; the two layers inside it carry the colours.
    EXPECT_FALSE(background->drawnFillColor()) << "the container draws nothing itself";
    const auto& subs = background->subviews();
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0], view.effectBackgroundBottom()) << "the top layer lies above the bottom one";

    struct Case {
        bool tapped, enabled;
        double overlay, other;
    };
    // The disabled case scales both alphas by 0.35: 0.72 becomes 0.252 and 0.05 becomes 0.0175.
    const Case cases[] = {{false, true, 0.72, 0.05}, {true, true, 0.8, 0.16}, {false, false, 0.72 * 0.35, 0.05 * 0.35}};
    for (const auto& c : cases) {
        // The view and its background keep their state from case to case, so each case sets both
        // values before reading the fills.
        view.setTapped(c.tapped);
        background->setEnabledAnimated(c.enabled, true);
        EXPECT_NEAR(view.effectBackgroundBottom()->drawnFillColor()->alpha, c.overlay, 1e-9);
        EXPECT_NEAR(view.effectBackgroundTop()->drawnFillColor()->alpha, c.other, 1e-9);
    }
    // Touches on the field editor drive the tapped state.
    EXPECT_EQ(std::dynamic_pointer_cast<_MFSearchAtomFieldEditor>(view._fieldEditor())->searchAtomViewTapStateDelegate().get(),
              static_cast<_MFSearchAtomViewTappedStateProtocol*>(&view));
}

TEST_F(AtomSearchBarTest, TouchingTheFieldRaisesTheEffectLayersUntilTheTouchEnds) {
    bar->_setBackdropStyle(kMFSearchBarBackdropStyleUltraLight);
    const auto dana = token("Dana");
    bar->setRepresentedObjects(std::vector<MFRepresentedObject>{dana});
    // The token needs its final frame before its middle can serve as the touch point.
    header->layoutIfNeeded();
    auto& view = *bar->atomTextView();
    const tv::TVRect atom = view.atomViewAtIndex(0)->frame();
    // The injector works on the window, so the point has to leave the text view's coordinates
    // first.
    const tv::TVPoint point = view.convertPointToView({atom.midX(), atom.midY()}, nullptr);
    tv::TVEventInjector events(window);
    auto touch = events.touchDown(point);
    // The injected events are flushed before each check, so that the view has handled them by
    // then.
    events.flush();
    EXPECT_TRUE(view.isTapped());
    EXPECT_NEAR(view.effectBackgroundBottom()->drawnFillColor()->alpha, 0.8, 1e-9);
    EXPECT_NEAR(view.effectBackgroundTop()->drawnFillColor()->alpha, 0.16, 1e-9);
    events.touchUp(touch);
    events.flush();
    EXPECT_FALSE(view.isTapped());
    EXPECT_NEAR(view.effectBackgroundBottom()->drawnFillColor()->alpha, 0.72, 1e-9);
    // The tap selected the token under it.
    EXPECT_EQ(bar->selectedRepresentedObjects(), std::vector<MFRepresentedObject>{dana});
    touch = events.touchDown(point);
    events.flush();
    // A cancelled touch must clear the tapped state too, or the raised colours would stay after a
    // touch that never ends normally.
    events.touchCancel(touch);
    events.flush();
    EXPECT_FALSE(view.isTapped());
}

TEST_F(AtomSearchBarTest, FillColoursByBarStyle) {
    auto plate = std::make_shared<_MFAtomSearchBarFieldEditorBackgroundView>(tv::TVRect{0, 0, 100, 36}, true, true);
    struct Case {
        uint64_t style;
        bool active;
        tv::TVColor fill;
    };
    // An inactive bar has the same white at alpha 0.35, and a style the plate does not know still
    // gets a fill.
    const Case cases[] = {
        {0, true, tv::TVColor::whiteColor()},
        {1, false, tv::TVColor::whiteColor().colorWithAlphaComponent(0.35)},
        {7, true, tv::TVColor::whiteColor()},  // logged, then white
        {2010, true, tv::TVColor::colorWithRedGreenBlueAlpha(0, 7.0 / 255, 25.0 / 255, 0.05)},
    };
    for (const auto& c : cases) {
        plate->setSearchBarStyle(c.style);
        // The style is printed on failure, since the loop runs the same check for every case.
        EXPECT_EQ(*plate->_fillColor(c.active), c.fill) << c.style;
    }
    EXPECT_EQ(*plate->_strokeColor(true), tv::TVColor::blackColor().colorWithAlphaComponent(0.2));
    // An inactive field keeps its border, only slightly fainter: 0.17 instead of 0.2.
    EXPECT_EQ(*plate->_strokeColor(false), tv::TVColor::blackColor().colorWithAlphaComponent(0.17));
    plate->setBarStyle(1);
    // Bar style 1 has no border at all: there is no stroke colour, and the line width falls to 0
    // with it.
    EXPECT_FALSE(plate->_strokeColor(true));
    EXPECT_EQ(plate->lineWidth(), 0);
}

// Uses the views alone, without the fixture's window and bar.
TEST(AtomSearchBarDeathTest, OnlyTheUltraLightBackdropIsSupported) {
    auto view = std::make_shared<_MFSearchAtomTextView>(tv::TVRect{0, 0, 100, 36});
    // The call runs in a child process, so the test goes on after the abort. The text must be
    // found in what the child writes to its error output.
    EXPECT_DEATH(view->updateForBackdropStyle(0), "we support only the one we expect");
    auto plate = std::make_shared<_MFAtomSearchBarFieldEditorBackgroundView>(tv::TVRect{0, 0, 100, 36}, true, false);
    // Style 2020 ends the process, whereas 2010 gets a fill colour in the test above.
    EXPECT_DEATH(plate->setSearchBarStyle(2020), "should only be seeing UltraLight backdrop styles here");
}

} // namespace
} // namespace tessel::quillon
