// The VIP widget without the mail application: reducing a reply against
// the list shown, the stored list, the grid's geometry per screen and mode,
// the badge, and a fetch when the application cannot be reached.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "mail/extensions/quillstar/mf_quillstar_model.h"
#include "mail/extensions/quillstar/mf_quillstar_view_controller.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/postdesk/postdesk.h"
#include "platform/postdesk/postdesk_protocols.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace tessel::quillstar {
namespace {

using namespace std::chrono_literals;
using todaypanel::TPWidgetDisplayMode;

// Builds one VIP record in the form the model's reduction reads from a reply. A negative `unread`,
// the default, leaves the count out, and an empty name leaves the name out. The addresses are set
// even when the list is empty, so a record with no addresses differs from one without the key.
prim::Ref<prim::Dictionary> record(const std::string& id, std::vector<std::string> addresses, int64_t unread = -1,
                                   const std::string& name = "") {
    auto d = prim::Dictionary::make();
    if (!name.empty()) d->set(postdesk::kVIPDisplayNameKey, prim::String::make(name));
    auto list = prim::Array::make();
    for (const auto& a : addresses) list->append(prim::String::make(a));
    d->set(postdesk::kVIPEmailAddressesKey, list);
    d->set(postdesk::kVIPURLKey, prim::String::make("x-corvex-mail-vip-messages://" + id));
    d->set(postdesk::kVIPUniqueIdentifierKey, prim::String::make(id));
    // Zero is written as a count. A test that wants a negative count has to set the key itself,
    // since this line would drop it.
    if (unread >= 0) d->set(postdesk::kVIPUnreadCountKey, prim::Number::fromInt(unread));
    return d;
}

// Keeps the records in the order given, which the reduced list is expected to follow.
prim::Ref<prim::Array> reply(std::initializer_list<prim::Ref<prim::Dictionary>> records) {
    auto a = prim::Array::make();
    for (const auto& r : records) a->append(r);
    return a;
}

MFMailVIPRepresentationRef shown(const std::string& id, uint64_t unread, const std::string& name = "") {
    return MFMailVIPRepresentation::make(name.empty() ? std::nullopt : std::optional<std::string>(name),
                                         std::vector<std::string>{id + "@example.com"}, unread,
                                         "x-corvex-mail-vip-messages://" + id);
}

// A VIP without a URL gives "(none)", so a wrong result shows up in the comparison instead of
// being an empty optional.
std::vector<std::string> urlsOf(const MFMailVIPList& list) {
    std::vector<std::string> out;
    for (const auto& v : list) out.push_back(v->url().value_or("(none)"));
    return out;
}

// Each case gives the old list, the reply, the expected flag and the URLs expected to remain. With
// a:1 and b:3 shown and only a:1 fetched, the sizes 2 and 1 differ, so the flag is set although
// the count of a is the same. With sizes equal, a differing count or an unknown URL sets it.
TEST(QuillstarReduceTest, TheChangeFlagFollowsSizeMembershipAndCounts) {
    struct Case {
        const char* name;
        MFMailVIPList old;
        prim::Ref<prim::Array> fetched;
        bool changed;
        std::vector<std::string> kept;
    } cases[] = {
        {"same VIPs and counts", {shown("a", 1), shown("b", 0)},
         reply({record("a", {"a@x"}, 1), record("b", {"b@x"})}), false,
         {"x-corvex-mail-vip-messages://a", "x-corvex-mail-vip-messages://b"}},
        {"same VIPs in another order", {shown("a", 1), shown("b", 0)},
         reply({record("b", {"b@x"}), record("a", {"a@x"}, 1)}), false,
         {"x-corvex-mail-vip-messages://b", "x-corvex-mail-vip-messages://a"}},
        {"a count changed", {shown("a", 1)}, reply({record("a", {"a@x"}, 2)}), true, {"x-corvex-mail-vip-messages://a"}},
        {"one VIP fewer, the others unchanged", {shown("a", 1), shown("b", 3)}, reply({record("a", {"a@x"}, 1)}), true,
         {"x-corvex-mail-vip-messages://a"}},
        {"a new VIP in place of another", {shown("a", 1)}, reply({record("c", {"c@x"}, 1)}), true,
         {"x-corvex-mail-vip-messages://c"}},
        {"first list", {}, reply({record("a", {"a@x"})}), true, {"x-corvex-mail-vip-messages://a"}},
        {"empty reply over an empty list", {}, reply({}), false, {}},
        // Left out of the list, but still counted when the sizes are compared.
        {"a record without addresses", {shown("a", 0)}, reply({record("a", {"a@x"}), record("n", {})}), true,
         {"x-corvex-mail-vip-messages://a"}},
        {"without addresses, sizes equal", {shown("a", 0), shown("z", 0)}, reply({record("a", {"a@x"}), record("n", {})}),
         false, {"x-corvex-mail-vip-messages://a"}},
        // The first old VIP of a URL is the one compared.
        {"an old URL twice, the first count differs", {shown("a", 1), shown("a", 2)},
         reply({record("a", {"a@x"}, 2), record("a", {"a@x"}, 2)}), true,
         {"x-corvex-mail-vip-messages://a", "x-corvex-mail-vip-messages://a"}},
        {"an old URL twice, the first count the same", {shown("a", 2), shown("a", 1)},
         reply({record("a", {"a@x"}, 2), record("a", {"a@x"}, 2)}), false,
         {"x-corvex-mail-vip-messages://a", "x-corvex-mail-vip-messages://a"}},
    };
    for (const auto& c : cases) {
        // The flag starts as the opposite of what is expected, so a reduction that never writes it
        // fails the case.
        bool changed = !c.changed;
        auto list = MFQuillstarModel::_reduceFetchedVIPOldVIPsChanged(c.fetched, c.old, &changed);
        EXPECT_EQ(changed, c.changed) << c.name;
        // The order counts here too: for b, a fetched over a, b the result is b, a, the reply's
        // order, even though the flag stays false.
        EXPECT_EQ(urlsOf(list), c.kept) << c.name;
    }
}

// Four entries go in and one comes out. The other three each fail in a different way, and none of
// them may spoil the good record or stop the reduction.
TEST(QuillstarReduceTest, ARecordBecomesItsRepresentation) {
    auto d = record("dana", {"dana@partner.example", "d@p.example"}, 4, "Dana Partner");
    // A record without the key for its addresses, or with other kinds in the
    // fields, is no VIP the widget can show.
    auto noKey = prim::Dictionary::make();
    // The URL is present, so the missing addresses are what drops this record.
    noKey->set(postdesk::kVIPURLKey, prim::String::make("x-corvex-mail-vip-messages://k"));
    auto badAddresses = record("q", {"q@x"});
    // The string replaces the array set by `record`. Its text is a plausible address, but a string
    // is not a list of addresses.
    badAddresses->set(postdesk::kVIPEmailAddressesKey, prim::String::make("q@x"));
    auto fetched = reply({d, noKey, badAddresses});
    // An entry that is not a dictionary at all has to be passed over as well.
    fetched->append(prim::String::make("not a record"));
    bool changed = false;
    auto list = MFQuillstarModel::_reduceFetchedVIPOldVIPsChanged(fetched, {}, &changed);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(changed);
    EXPECT_EQ(list[0]->name(), "Dana Partner");
    EXPECT_EQ(list[0]->addresses(), (std::vector<std::string>{"dana@partner.example", "d@p.example"}));
    EXPECT_EQ(list[0]->unreadCount(), 4u);
    EXPECT_EQ(list[0]->url(), "x-corvex-mail-vip-messages://dana");
    // Equality is the URL's alone.
    EXPECT_TRUE(list[0]->isEqual(*shown("dana", 0, "Someone Else")));
    // Name and count agree with the fetched VIP and only the URL differs, which is enough to make
    // them unequal.
    EXPECT_FALSE(list[0]->isEqual(*shown("dan", 4, "Dana Partner")));

    // A count below zero from the application is no unread mail, never a
    // badge of a huge number.
    auto negative = record("neg", {"n@example.com"});
    // Read as an unsigned 64-bit number, -3 would be 18446744073709551613; the expected count is
    // 0.
    negative->set(postdesk::kVIPUnreadCountKey, prim::Number::fromInt(-3));
    // The flag pointer may be null when the caller needs only the list.
    auto one = MFQuillstarModel::_reduceFetchedVIPOldVIPsChanged(reply({negative}), {}, nullptr);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]->unreadCount(), 0u);
}

// Gives a test its own defaults store and a way to make several models over it, so that one model
// can write a state and another read it.
class QuillstarStateTest : public ::testing::Test {
protected:
    // The domain ends in the name of the running test, which keeps a state stored by one test out
    // of the others.
    std::shared_ptr<gnd::GndUserDefaults> defaults = std::make_shared<gnd::GndUserDefaults>(
        std::string(kMFQuillstarDefaultsDomain) + "." + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A model whose application is not running: its fetches fail at once,
    // on the proxy's queue. With `failureHeld`, the model hears of a
    // failure only once that is ready, so a test can act while a fetch is
    // surely under way.
    std::unique_ptr<MFQuillstarModel> model(std::shared_future<void> failureHeld = {}) {
        // The second argument is a factory: the model hands it an error handler and gets a proxy
        // back. The future is captured by value, so it outlives this call.
        return std::make_unique<MFQuillstarModel>(
            defaults, [failureHeld](postdesk::PDRemoteProxy::ErrorHandler handler) {
                auto held = [failureHeld, handler = std::move(handler)](prim::Ref<prim::Error> error) {
                    // A default-constructed future has no state and must not be waited on, hence
                    // the check. The wait blocks the thread that delivers the failure, so a test
                    // that passes a future has to make it ready before it waits for the model.
                    if (failureHeld.valid()) failureHeld.wait();
                    handler(std::move(error));
                };
                return postdesk::PDHopwireService::remoteProxyForHopwireInterface(
                    postdesk::GndHopwireInterface::interfaceWithProtocol(postdesk::PDDVIPServicesProtocol,
                                                                         postdesk::vipServicesProtocolInterface()),
                    false, std::move(held));
            });
    }
};

TEST_F(QuillstarStateTest, TheLastListIsKeptAndRestoredOnTheFirstLoad) {
    auto first = model();
    // The second VIP has neither name, addresses nor URL, to show that the archive can hold such a
    // gap.
    first->setVIPs({shown("a", 2, "Ann"), MFMailVIPRepresentation::make(std::nullopt, std::nullopt, 0, std::nullopt)});
    first->preserveState();
    // A fresh model over the same defaults: whatever it holds after `restoreState` can only come
    // from the store.
    auto next = model();
    next->restoreState();
    ASSERT_EQ(next->VIPs().size(), 2u);
    EXPECT_EQ(next->VIPs()[0]->name(), "Ann");
    EXPECT_EQ(next->VIPs()[0]->unreadCount(), 2u);
    EXPECT_EQ(next->VIPs()[0]->addresses(), (std::vector<std::string>{"a@example.com"}));
    EXPECT_EQ(next->VIPs()[0]->url(), "x-corvex-mail-vip-messages://a");
    // Absent fields stay absent.
    EXPECT_FALSE(next->VIPs()[1]->name());
    EXPECT_FALSE(next->VIPs()[1]->addresses());
    EXPECT_FALSE(next->VIPs()[1]->url());

    // An empty list is stored too.
    next->setVIPs({});
    next->preserveState();
    auto third = model();
    // The list starts with one VIP, so finding it empty afterwards shows that the stored empty
    // list replaced it. Had nothing been stored, the VIP would have stayed.
    third->setVIPs({shown("x", 0)});
    third->restoreState();
    EXPECT_TRUE(third->VIPs().empty());
}

// Four kinds of unusable data are stored in turn under the state's key, from a truncated archive
// to a value that is not data. Each has to clear the list, unlike a missing value, which leaves it
// alone.
TEST_F(QuillstarStateTest, AStoredStateThatDoesNotDecodeLeavesTheListEmpty) {
    auto good = MFQuillstarArchivedState({shown("a", 1)});
    // The first half of a real archive, so it begins correctly and then breaks off.
    auto cut = std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2));
    // A list of plain strings under the key: not representations.
    auto strings = prim::Dictionary::make();
    // The archive itself is sound and has an array under the expected key; only the kind of its
    // elements is wrong.
    strings->set(kMFQuillstarLastKnownStateKey, prim::array({"a", "b"}));
    auto wrongKind = gnd::GndKeyedArchiver::archivedData(*strings);
    // The result is dereferenced in the table below, so the test has to stop here if archiving
    // failed.
    ASSERT_TRUE(wrongKind);
    struct Case {
        const char* name;
        prim::Ref<prim::Value> stored;
    } cases[] = {
        {"cut short", prim::Data::make(cut)},
        {"not an archive", prim::Data::make(std::vector<uint8_t>{'h', 'i'})},
        {"strings in place of VIPs", prim::Data::make(*wrongKind)},
        {"not data at all", prim::String::make("state")},
    };
    for (const auto& c : cases) {
        defaults->setObjectForKey(c.stored, kMFQuillstarLastKnownStateKey);
        auto m = model();
        // Gives the list something to lose; without it, an empty list would not show that the
        // failed restore cleared it.
        m->setVIPs({shown("kept", 1)});
        m->restoreState();
        EXPECT_TRUE(m->VIPs().empty()) << c.name;
    }
    // With nothing stored the list is left as it is.
    defaults->removeObjectForKey(kMFQuillstarLastKnownStateKey);
    auto m = model();
    // The same start as in the cases above, but with the key removed the VIP has to survive.
    m->setVIPs({shown("kept", 1)});
    m->restoreState();
    EXPECT_EQ(m->VIPs().size(), 1u);
}

TEST_F(QuillstarStateTest, WithoutTheApplicationAFetchEndsWithoutItsCompletionAndCanBeAskedAgain) {
    std::promise<void> failureArrives;
    // The failure of the first fetch is held back until the promise is set, so the model is
    // certain to be updating in the lines between.
    auto m = model(failureArrives.get_future().share());
    int completions = 0;
    m->fetchVIPsWithCompletion([&](bool, const MFMailVIPList&) { ++completions; });
    // A second request while the first is under way does nothing.
    EXPECT_TRUE(m->updating());
    m->fetchVIPsWithCompletion([&](bool, const MFMailVIPList&) { ++completions; });
    // This has to come before the run loop is driven: until it is set the failure cannot reach the
    // model, and the wait below would run into its 30 seconds.
    failureArrives.set_value();
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !m->hasPendingWork(); }, 30s));
    // The connection's failure clears the flag, but no reply came.
    EXPECT_TRUE(m->firstLoad());
    // The future is ready by now, so this fetch's failure passes straight through. It too ends
    // without a completion, which leaves the count at 0 after three requests.
    m->fetchVIPsWithCompletion([&](bool, const MFMailVIPList&) { ++completions; });
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !m->hasPendingWork(); }, 30s));
    EXPECT_EQ(completions, 0);
}

// A phone is class 0 at either width, 359 or 700, while on a pad the class changes between 555 and
// 556. The margin and the items per row are then derived from the class alone.
TEST(QuillstarGeometryTest, ScreenClassesMarginsAndItemsPerRow) {
    struct Case {
        double width;
        tv::TVUserInterfaceIdiom idiom;
        int64_t screenClass;
        double margin;
        int64_t perRow;
    } cases[] = {
        {359, tv::TVUserInterfaceIdiom::Phone, 0, 5, 4},
        {700, tv::TVUserInterfaceIdiom::Phone, 0, 5, 4},
        {555, tv::TVUserInterfaceIdiom::Pad, 1, 7, 5},
        {556, tv::TVUserInterfaceIdiom::Pad, 2, 9, 6},
        {1000, tv::TVUserInterfaceIdiom::Pad, 2, 9, 6},
    };
    for (const auto& c : cases) {
        const int64_t screenClass = MFQuillstarScreenClass(c.width, c.idiom);
        EXPECT_EQ(screenClass, c.screenClass) << c.width;
        EXPECT_EQ(MFQuillstarMarginForScreenClass(screenClass), c.margin) << c.width;
        EXPECT_EQ(MFQuillstarItemsPerRowForScreenClass(screenClass), c.perRow) << c.width;
    }
    // Both arguments matter: 736 gives 90 on a phone but 76 on a pad, and a phone at 667 gives 76
    // as well.
    EXPECT_EQ(MFQuillstarItemWidth(tv::TVUserInterfaceIdiom::Phone, 736), 90);
    EXPECT_EQ(MFQuillstarItemWidth(tv::TVUserInterfaceIdiom::Phone, 414), 90);
    EXPECT_EQ(MFQuillstarItemWidth(tv::TVUserInterfaceIdiom::Phone, 667), 76);
    EXPECT_EQ(MFQuillstarItemWidth(tv::TVUserInterfaceIdiom::Pad, 736), 76);
    // Four items of 76 across a 359-point panel inside margins of 5.
    EXPECT_DOUBLE_EQ(MFQuillstarInteritemSpacing(359, 5, 76, 4), (359.0 - 10 - 304) / 3);
}

// Compact shows at most one row and expanded at most two, neither more than there are VIPs. With
// 11 VIPs and 5 per row that is 5 and 10. Expanded is offered only when the VIPs overflow one row,
// so 4 of 4 stays compact and 5 of 4 does not.
TEST(QuillstarGeometryTest, ItemsAndLargestModeByCountAndMode) {
    struct Case {
        size_t vips;
        int64_t perRow;
        int64_t compact, expanded;
        TPWidgetDisplayMode largest;
    } cases[] = {
        {0, 4, 0, 0, TPWidgetDisplayMode::Compact},
        {3, 4, 3, 3, TPWidgetDisplayMode::Compact},
        {4, 4, 4, 4, TPWidgetDisplayMode::Compact},
        {5, 4, 4, 5, TPWidgetDisplayMode::Expanded},
        {8, 4, 4, 8, TPWidgetDisplayMode::Expanded},
        {11, 4, 4, 8, TPWidgetDisplayMode::Expanded},
        {11, 5, 5, 10, TPWidgetDisplayMode::Expanded},
        {13, 6, 6, 12, TPWidgetDisplayMode::Expanded},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MFQuillstarNumberOfItems(c.vips, c.perRow, TPWidgetDisplayMode::Compact), c.compact) << c.vips;
        EXPECT_EQ(MFQuillstarNumberOfItems(c.vips, c.perRow, TPWidgetDisplayMode::Expanded), c.expanded) << c.vips;
        EXPECT_EQ(MFQuillstarLargestDisplayMode(c.vips, c.perRow), c.largest) << c.vips;
    }
}

TEST(QuillstarBadgeTest, CountsShowOrHideTheBadgeAndSizeIt) {
    // Scale and idiom belong to the shared main screen and the badge's font depends on the scale,
    // so they are set before a cell is made.
    tv::TVScreen::mainScreen().setScale(2);
    tv::TVScreen::mainScreen().setIdiom(tv::TVUserInterfaceIdiom::Phone);
    struct Case {
        uint64_t count;
        bool hidden;
        std::string text;
    } cases[] = {{0, true, "0"}, {7, false, "7"}, {42, false, "42"}, {12345, false, "12345"}};
    for (const auto& c : cases) {
        auto cell = MFQuillstarAvatarCell::make(MFQuillstarAvatarCell::reuseIdentifier());
        cell->setUnreadCount(c.count);
        // At zero the badge is hidden, but its label still holds "0".
        EXPECT_EQ(cell->badgeView()->isHidden(), c.hidden) << c.count;
        EXPECT_EQ(cell->badgeView()->labelView()->text(), c.text) << c.count;
        const auto size = cell->badgeView()->intrinsicContentSize();
        EXPECT_EQ(size.height, 24) << c.count;
        // The huge bounds let the label report its natural width. Up to 16 points of text the
        // badge stays 24 wide; a label of 20 would make it 28.
        const double label = cell->badgeView()->labelView()->sizeThatFits({1e6, 1e6}).width;
        EXPECT_EQ(size.width, std::max(24.0, label + 8)) << c.count;
    }
    // A long count widens the badge beyond its circle.
    auto wide = BadgeView::make();
    wide->setCount(12345);
    EXPECT_GT(wide->intrinsicContentSize().width, 24);
    // Below scale 2 the count is bold 15; at 2 or more, 16 points.
    EXPECT_EQ(BadgeView::badgeFont().pointSize, 16);
    // The font is asked for again after the change, so it has to follow the present scale, not one
    // remembered from the first call.
    tv::TVScreen::mainScreen().setScale(1);
    EXPECT_EQ(BadgeView::badgeFont().pointSize, 15);
    EXPECT_TRUE(BadgeView::badgeFont().bold);
    // Puts the shared screen back, so that scale 1 does not carry over into later tests.
    tv::TVScreen::mainScreen().setScale(2);
}

// Runs the real view controller in a window with an extension context, over a model from the base
// fixture. A test calls `show` first, since `mode` and `items` use the widget and context made
// there.
class QuillstarGridTest : public QuillstarStateTest {
protected:
    void SetUp() override {
        // Other tests alter the same screen object, so all three of its properties are set anew
        // for each test.
        auto& screen = tv::TVScreen::mainScreen();
        screen.setBounds(tv::TVRect(0, 0, 375, 667));
        screen.setScale(2);
        screen.setIdiom(tv::TVUserInterfaceIdiom::Phone);
    }
    // VIP i has the id "vi" and i unread messages: VIP 0 has no badge, VIP 2 shows a 2, and a URL
    // tells which item was tapped.
    void show(size_t vips) {
        m = model();
        MFMailVIPList list;
        for (size_t i = 0; i < vips; ++i) list.push_back(shown("v" + std::to_string(i), i, "VIP " + std::to_string(i)));
        m->setVIPs(list);
        // The controller gets a plain pointer and does not own the model, so `m` has to outlive
        // it.
        widget = MFQuillstarViewController::initWithNibNameBundle(m.get());
        // The two sizes are the most the widget may take in compact and in expanded mode; `mode`
        // reads them back from the context.
        context = std::make_shared<todaypanel::TPExtensionContext>(tv::TVSize{359, 110}, tv::TVSize{359, 440});
        // The qualified name calls the base class's version directly, bypassing any override in
        // the widget's own controller.
        widget->todaypanel::TPWidgetViewController::beginRequestWithExtensionContext(context);
        window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 359, 110));
        window->setRootViewController(widget);
        window->makeKeyAndVisible();
        // Comes last because it needs the widget, the context and the window.
        mode(TPWidgetDisplayMode::Compact);
    }
    // The parameter `m` hides the model member of the same name inside this method.
    void mode(TPWidgetDisplayMode m) {
        widget->widgetActiveDisplayModeDidChangeWithMaximumSize(m, context->widgetMaximumSizeForDisplayMode(m));
        // Lays out at once, so item counts and sizes can be read without running the run loop.
        window->layoutIfNeeded();
    }
    int64_t items() { return widget->avatarCollectionView()->numberOfItemsInSection(0); }
    void TearDown() override {
        // Detaches the controller before the members go. The window is null if the test never
        // called `show`.
        if (window) window->setRootViewController(nullptr);
    }
    // Declared first and therefore destroyed last, after the window, the context and the
    // controller that was given a pointer to it.
    std::unique_ptr<MFQuillstarModel> m;
    std::shared_ptr<MFQuillstarViewController> widget;
    todaypanel::TPExtensionContextRef context;
    std::shared_ptr<tv::TVWindow> window;
};

TEST_F(QuillstarGridTest, EightVIPsOnAPhoneShowFourCompactAndEightExpanded) {
    show(8);
    EXPECT_EQ(items(), 4);
    EXPECT_EQ(context->widgetLargestAvailableDisplayMode(), TPWidgetDisplayMode::Expanded);
    EXPECT_EQ(widget->margin(), 5);
    EXPECT_EQ(widget->itemWidth(), 76);
    // One row: the item's height is the compact height less the margins,
    // plus the section's insets.
    EXPECT_DOUBLE_EQ(widget->preferredContentSize().height, 110);
    mode(TPWidgetDisplayMode::Expanded);
    EXPECT_EQ(items(), 8);
    // Eight items at four per row make two rows, each 110 less 10, or 100 points high, so the
    // content has to exceed 200.
    EXPECT_GT(widget->preferredContentSize().height, 200);
    // A tap opens that VIP's messages.
    widget->avatarCollectionView()->userSelectItemAtIndexPath(tv::TVIndexPath::indexPathForItemInSection(5, 0));
    EXPECT_EQ(context->openedURLs(), (std::vector<std::string>{"x-corvex-mail-vip-messages://v5"}));
}

TEST_F(QuillstarGridTest, ItemsAreTwiceAsWideAndTallerWithLargeText) {
    show(2);
    const auto path = tv::TVIndexPath::indexPathForItemInSection(0, 0);
    auto regular = widget->collectionViewSizeForItemAtIndexPath(*widget->avatarCollectionView(), path);
    ASSERT_TRUE(regular);
    EXPECT_EQ(regular->width, 76);
    EXPECT_EQ(regular->height, 110 - 2 * 5);
    // The text size category is a global setting, so the old one is kept to be put back.
    const auto before = tv::TVFont::preferredContentSizeCategory();
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::AccessibilityLarge);
    auto large = widget->collectionViewSizeForItemAtIndexPath(*widget->avatarCollectionView(), path);
    // Both heights depend on the category and have to be read while the large one is set.
    const double height = MFQuillstarAvatarCell::largeTextCellHeight();
    const double line = tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Caption1).lineHeight();
    // Restored before the next assertion, because a failing ASSERT leaves the test at once and
    // would leave large text on for later tests.
    tv::TVFont::setPreferredContentSizeCategory(before);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->width, 2 * 76);
    EXPECT_DOUBLE_EQ(large->height, height);
    // Two caption lines plus fixed parts of 64 and 12: a line height of 40 would give 156.
    EXPECT_DOUBLE_EQ(height, 2 * line + 64 + 12);
}

TEST_F(QuillstarGridTest, FourVIPsOfferOnlyTheCompactMode) {
    show(4);
    // Four VIPs fill the single row exactly, so a second row would have nothing to show.
    EXPECT_EQ(items(), 4);
    EXPECT_EQ(context->widgetLargestAvailableDisplayMode(), TPWidgetDisplayMode::Compact);
}

TEST_F(QuillstarGridTest, NoVIPsShowTheButtonToTheSettings) {
    show(0);
    // Called directly, as no reply arrives in this test that could lead to it.
    widget->_showContentUnavailableViewIfNeeded();
    ASSERT_TRUE(widget->contentUnavailableView());
    EXPECT_FALSE(widget->contentUnavailableView()->isHidden());
    widget->contentUnavailableView()->addVIPsButton()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    EXPECT_EQ(context->openedURLs(), (std::vector<std::string>{"x-corvex-mail-vip-settings://"}));
    // Once there are VIPs it goes away.
    m->setVIPs({shown("a", 1)});
    widget->_showContentUnavailableViewIfNeeded();
    EXPECT_TRUE(widget->contentUnavailableView()->isHidden());
}

TEST_F(QuillstarGridTest, ACellShowsTheNameAndTheBadge) {
    show(3);
    // The cast gives null for a missing cell or one of another class, and the assertion below
    // stops the test before it is used.
    auto cell = std::dynamic_pointer_cast<MFQuillstarAvatarCell>(
        widget->avatarCollectionView()->cellForItemAtIndexPath(tv::TVIndexPath::indexPathForItemInSection(2, 0)));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->label()->text(), "VIP 2");
    EXPECT_EQ(cell->unreadCount(), 2u);
    EXPECT_FALSE(cell->badgeView()->isHidden());
    auto none = std::dynamic_pointer_cast<MFQuillstarAvatarCell>(
        widget->avatarCollectionView()->cellForItemAtIndexPath(tv::TVIndexPath::indexPathForItemInSection(0, 0)));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->badgeView()->isHidden());
    // Highlighting dims the avatar's picture, as a circle.
    cell->setHighlighted(true);
    ASSERT_TRUE(cell->dimmingView());
    EXPECT_DOUBLE_EQ(cell->dimmingView()->alpha(), 0.65);
    EXPECT_DOUBLE_EQ(cell->dimmingView()->cornerRadius(), cell->dimmingView()->frame().height() / 2);
    // The dimming view remains after the highlight ends and merely becomes transparent.
    cell->setHighlighted(false);
    EXPECT_DOUBLE_EQ(cell->dimmingView()->alpha(), 0);
}

} // namespace
} // namespace tessel::quillstar
