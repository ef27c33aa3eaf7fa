// The suggestion banner: its texts, icon stack and accessory for the calls
// to action shown, its taps, its constraints and display metrics; the icon
// stack on its own; its pictures.
#include <gtest/gtest.h>

#include "mail/app/content/message_call_to_action_error.h"
#include "mail/app/content/message_call_to_action_formatter.h"
#include "mail/app/content/message_call_to_action_list_unsubscribe.h"
#include "mail/app/content/message_suggestion_banner_view.h"
#include "mail/app/content/message_suggestion_session.h"
#include "mail/app/content/message_suggestion_utilities.h"
#include "mail/app/content/tests/call_to_action_fixture.h"
#include "mail/app/content/tests/golden_pictures.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/timezone/timezone.h"

namespace tessel::quillon {
namespace {

using namespace cta_testing;

constexpr int64_t kPiDay = 1773480600; // 2026-03-14 09:30:00 UTC

// The phone flag sets both the idiom and the horizontal size class. The text size in these traits
// stays at Large, so tests of large text rely on setTextSize and not on the metrics.
MFMessageDisplayMetricsRef metrics(bool phone, tv::TVEdgeInsets margins) {
    tv::TVTraitCollection t;
    t.userInterfaceIdiom = phone ? tv::TVUserInterfaceIdiom::Phone : tv::TVUserInterfaceIdiom::Pad;
    t.horizontalSizeClass = phone ? tv::TVUserInterfaceSizeClass::Compact : tv::TVUserInterfaceSizeClass::Regular;
    t.preferredContentSizeCategory = tv::TVContentSizeCategory::Large;
    return MFMessageDisplayMetrics::displayMetricsWithTraitCollectionLayoutMargins(t, margins);
}

// The application's layout direction, as the shell answers it.
struct DirectionServices final : MailAppServices {
    // Tests flip this on the object already registered as the shared services, so the next layout
    // or icon made sees the new direction without registering again.
    bool rightToLeft = false;
    bool isProtectedDataAvailable() override { return true; }
    void emptyTrashForAccount(const mail::MailAccountRef&) override {}
    void displayErrorForAccountMode(const prim::Ref<prim::Error>&, const mail::MailAccountRef&,
                                    ErrorDisplayMode) override {}
    std::shared_ptr<MailFetchBookkeeping> fetchBookkeeping() override { return nullptr; }
    bool prefersRightToLeftInterfaceLayout() override { return rightToLeft; }
};

// Stands in for the session that normally supplies the list. A test that changes the list must
// call reloadData on the banner to have it read again.
struct FixedSource : MessageSuggestionDataSource {
    std::vector<MessageCallToActionRef> list;
    std::vector<MessageCallToActionRef> callsToAction() const override { return list; }
};

// Confirmations and lists both add their anchor view to sources, so its last element belongs to
// the latest of these taps, whichever kind it was. Ignoring an action has no anchor and adds
// nothing there.
struct TapRecorder : MFSuggestionHandlingDelegate {
    std::vector<MessageCallToActionRef> confirmations, ignores;
    std::vector<std::vector<MessageCallToActionRef>> lists;
    std::vector<std::shared_ptr<tv::TVView>> sources;
    void showConfirmationForActionPresentationSource(const MessageCallToActionRef& a,
                                                     const std::shared_ptr<tv::TVView>& s) override {
        confirmations.push_back(a);
        sources.push_back(s);
    }
    void ignoreAction(const MessageCallToActionRef& a) override { ignores.push_back(a); }
    void displayMultipleCallsToActionPresentationSource(const std::vector<MessageCallToActionRef>& l,
                                                        const std::shared_ptr<tv::TVView>& s) override {
        lists.push_back(l);
        sources.push_back(s);
    }
    void didConfirmAction(const MessageCallToActionRef&) override {}
    void didIgnoreAction(const MessageCallToActionRef&) override {}
};

// A view that places popovers itself.
struct SourceView : tv::TVView, MFPopoverPresentationSource {
    // Nothing has to happen here: the banner's choice of anchor depends on the view having this
    // interface.
    void mf_setAsSourceForPopoverPresentationController(tv::TVPopoverPresentationController&) override {}
};

// Most of what the banner reads is process-wide: text size, time zone, stored events, geocoder and
// application services. The fixture sets these before each test and puts back those that would
// disturb later ones.
class SuggestionBannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setTextSize(false);
        // Event times are turned into text in the default zone, so a fixed one keeps the texts and
        // the pictures the same on every machine.
        ASSERT_TRUE(timezone::setDefaultTimeZoneName(std::string("UTC")));
        // Stored events outlive a test, so what an earlier one saved is removed before this one
        // starts.
        calendar::CalEventStore::removeAllEvents();
        hintminer::HMEvent::setGeocoderForTesting(nullptr);
        setLetterAidFeatures({5});
        MailAppServices::setShared(services);
    }
    void TearDown() override {
        MailAppServices::setShared(nullptr);
        // A test may have installed a geocoder that captures its local variables by reference.
        // Those are gone by now, so it must not stay installed.
        hintminer::HMEvent::setGeocoderForTesting(nullptr);
        timezone::setDefaultTimeZoneName(std::nullopt);
        setTextSize(false);
    }
    static void setTextSize(bool large) {
        // The accessibility setting goes with the size the user picked, so
        // it is in place when the size change is announced.
        compose::MFSetAccessibilityLargeTextEnabled(large);
        tv::TVFont::setPreferredContentSizeCategory(large ? tv::TVContentSizeCategory::AccessibilityLarge
                                                          : tv::TVContentSizeCategory::Large);
    }
    // Builds a banner and brings it to the state the checks need. The source, delegate and metrics
    // are in place before reloadData, and the layout pass comes last because frames mean nothing
    // before it. All banners of a test share one source, so a second call also changes the list an
    // earlier banner would read on its next reload.
    MessageSuggestionBannerViewRef show(std::vector<MessageCallToActionRef> list, bool phone = true) {
        source->list = std::move(list);
        auto banner = MessageSuggestionBannerView::initWithFrame({0, 0, 375, 100});
        banner->setDataSource(source);
        banner->setSuggestionHandlingDelegate(taps);
        // The wide case differs in idiom and size class as well as in its side margins, 40 against
        // 16. The top and bottom margins are 12 in both.
        banner->setDisplayMetrics(metrics(phone, phone ? tv::TVEdgeInsets{12, 16, 12, 16} : tv::TVEdgeInsets{12, 40, 12, 40}));
        banner->reloadData();
        banner->layoutIfNeeded();
        return banner;
    }
    static MessageCallToActionRef contact(const std::string& name, std::vector<hintminer::HMPhone> phones = {}) {
        return MessageCallToActionRealtimeContact::callToActionForRealtimeContact(
            foundContact(1, name, {"ann@example.com"}, std::move(phones)));
    }
    // The state decides how the event is shown. In the cases below 1 is an event on offer, 3 a
    // cancelled one and 4 one already in the calendar. A cancelled event also needs the identifier
    // of a stored event.
    static MessageCallToActionRef event(int64_t state, const std::string& title, int64_t start = kPiDay,
                                        std::string identifier = {}) {
        return MessageCallToActionRealtimeEvent::callToActionForRealtimeEvent(
            foundEvent(state, title, start, std::nullopt, std::move(identifier)));
    }
    static MessageCallToActionRef unsubscribe() {
        return MessageCallToActionListUnsubscribe::callToActionForListUnsubscribeSuggestion(unsubscribeOffer());
    }
    static tv::TVImagePtr icon(const MessageSuggestionTitleControlRef& control) { return control->iconImage(); }
    // A calendar event the cancelled suggestions name.
    static void storeEvent(const std::string& uid, const std::string& summary) {
        // The uid has to match the identifier given to the suggestion, since that is what ties the
        // two together. The start is the default one of the event helper, so both describe the
        // same time.
        calendar::CalEvent stored;
        stored.uid = uid;
        stored.summary = summary;
        stored.start = kPiDay;
        calendar::CalEventStore::saveEvent(stored);
    }
    // The icon's name includes the screen scale. At a scale of 2 the calendar's is
    // AppIcon/com.corvex.calpad@2x, so the expected names follow the screen the tests run with.
    static std::string iconName(const std::string& bundle) {
        return "AppIcon/" + bundle + "@" + std::to_string(int(tv::TVScreen::mainScreen().scale())) + "x";
    }

    // GoogleTest makes a new fixture object for each test, so the direction, the list and the
    // recorded taps start fresh every time.
    std::shared_ptr<DirectionServices> services = std::make_shared<DirectionServices>();
    std::shared_ptr<FixedSource> source = std::make_shared<FixedSource>();
    std::shared_ptr<TapRecorder> taps = std::make_shared<TapRecorder>();
};

// ---- What it shows ---------------------------------------------------------------

TEST_F(SuggestionBannerTest, TheFormattersTextsTheIconStackAndTheAccessoryOfTheListShown) {
    // Saved before the table is built, so the event is there when the cancelled suggestions that
    // name it are made and shown.
    storeEvent("cancelled-1", "Board meeting");
    // The accessory is 0 for none, 1 for the dismiss button and 2 for the disclosure chevron. A
    // single action can be dismissed unless it is already completed, and several get the chevron.
    // Two events share one calendar icon, so a list of three actions may show two icons.
    struct Case {
        const char* name;
        std::vector<MessageCallToActionRef> list;
        std::vector<std::string> icons; // none, one, or the two stacked
        int64_t accessory;
        bool struck;
    } cases[] = {
        {"one contact", {contact("Ann Lee", {{"4155550100", ""}})}, {iconName("com.corvex.PeopleBook")}, 1, false},
        {"one unsubscribe offer: no bundle identifier, no icon", {unsubscribe()}, {}, 1, false},
        {"two events then a contact", {event(1, "Lunch"), event(1, "Dinner"), contact("Ann Lee")},
         {iconName("com.corvex.calpad"), iconName("com.corvex.PeopleBook")}, 2, false},
        {"a contact and an unsubscribe offer: the mail icon in a mixed display", {contact("Ann Lee"), unsubscribe()},
         {iconName("com.corvex.PeopleBook"), iconName("com.corvex.quillon")}, 2, false},
        {"a completed event (already in the calendar)", {event(4, "Standup")}, {iconName("com.corvex.calpad")}, 0, false},
        {"a cancelled event", {event(3, "Board meeting", kPiDay, "cancelled-1")}, {iconName("com.corvex.calpad")}, 1, true},
        {"a cancelled event and another", {event(3, "Board meeting", kPiDay, "cancelled-1"), event(1, "Lunch")},
         {iconName("com.corvex.calpad")}, 2, false},
        {"an empty list", {}, {}, 2, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto banner = show(c.list);
        const auto& control = banner->titleControl();
        if (c.list.empty()) {
            // An empty list is the mixed formatter's.
            EXPECT_EQ(control->actionText(), MFLocalizedString("CALL_TO_ACTION_VIEW"));
            EXPECT_FALSE(icon(control));
            continue;
        }
        // The expected texts are taken from the formatter instead of being written out. This test
        // is about the banner passing them on unchanged, with an absent text shown as an empty
        // one.
        auto formatter = MessageCallToActionFormatter::formatterWithCallsToAction(c.list);
        ASSERT_TRUE(formatter);
        EXPECT_EQ(control->titleText(), formatter->title().value_or(""));
        EXPECT_EQ(control->subtitleText(), formatter->subtitle().value_or(""));
        EXPECT_EQ(control->actionText(), formatter->actionTitle().value_or(""));
        // Only a cancelled event shown alone is struck through. Together with another event its
        // subtitle speaks for the whole list and stays plain.
        EXPECT_EQ(banner->subtitleIsStruckThrough(), c.struck);
        // From here on this local name hides the fixture's helper of the same name, which the
        // empty case above still uses.
        const auto icon = control->iconImage();
        if (c.icons.empty()) {
            EXPECT_FALSE(icon);
        } else if (c.icons.size() == 1) {
            ASSERT_TRUE(icon);
            EXPECT_EQ(icon->name(), c.icons[0]);
        } else {
            ASSERT_TRUE(icon);
            // A stacked icon is a composed image whose parts keep their drawing order, so the
            // names are read from the parts and not from the image itself.
            ASSERT_EQ(icon->parts().size(), 2u);
            EXPECT_EQ(icon->parts()[0].image->name(), c.icons[0]);
            EXPECT_EQ(icon->parts()[1].image->name(), c.icons[1]);
        }
        const auto& accessory = banner->accessoryView();
        EXPECT_EQ(bool(accessory), c.accessory != 0);
        if (c.accessory == 1) {
            EXPECT_EQ(accessory->currentImage()->name(), "message-banner-cancel");
            EXPECT_EQ(accessory->tintColor(), (tv::TVColor{167.0 / 255, 167.0 / 255, 171.0 / 255, 1}));
        } else if (c.accessory == 2) {
            EXPECT_EQ(accessory->currentImage()->name(), "TVTableNext");
            EXPECT_EQ(accessory->tintColor(), tv::TVColor::colorWithWhiteAlpha(0.8, 1));
        }
        // The button must be a direct child of the banner, because the later layout checks compare
        // its frame with the banner's own bounds.
        if (accessory) EXPECT_EQ(accessory->superview().get(), banner.get());
    }

    // A list of errors alone has no formatter: no texts, no accessory.
    auto error = std::shared_ptr<MessageCallToAction>(MessageCallToActionError::callToActionWithTitleForError(
        "Broken", prim::Error::make("test", 1, "broken")));
    // This differs from the empty list, which still shows the action text of the mixed formatter.
    auto banner = show({error});
    EXPECT_EQ(banner->titleControl()->titleText(), "");
    EXPECT_EQ(banner->titleControl()->actionText(), "");
    EXPECT_FALSE(banner->accessoryView());
}

// Which button is needed depends on the list, so a reload discards the old one. The title control
// stays the same for the banner's life, and its constraints must not pile up with each reload.
TEST_F(SuggestionBannerTest, EveryReloadRebuildsTheAccessoryTheTitleControlConstraintsAreMadeOnce) {
    auto ann = contact("Ann Lee");
    auto banner = show({ann});
    // Copied, not bound by reference. The copy keeps the old button alive after the reload, so it
    // can be told apart from the new one and asked for its superview.
    const auto first = banner->accessoryView();
    const auto constraints = banner->titleControlConstraints();
    ASSERT_TRUE(first && constraints);
    // The right edge is left out because it depends on the accessory: the title ends at the button
    // when there is one and at the banner's edge when there is none.
    EXPECT_EQ(constraints->edges, uint32_t(MFRectEdgeTop | MFRectEdgeLeft | MFRectEdgeBottom));
    EXPECT_TRUE(constraints->useLayoutMarginsGuide) << "a phone prefers a flush separator";

    source->list = {ann, event(1, "Lunch")};
    banner->reloadData();
    banner->layoutIfNeeded();
    ASSERT_TRUE(banner->accessoryView());
    EXPECT_NE(banner->accessoryView(), first);
    EXPECT_FALSE(first->superview()) << "the old accessory left the banner";
    // If the constraints were added again on each reload, the count would have grown by now.
    EXPECT_EQ(banner->titleControlConstraints()->constraints.size(), constraints->constraints.size());

    // Geocoding of found events with a place starts at the update.
    int geocoded = 0;
    // This geocoder counts requests and never answers them, so the check covers the start of
    // geocoding and not its result. It captures the local counter by reference, and TearDown
    // removes it.
    hintminer::HMEvent::setGeocoderForTesting([&](std::shared_ptr<const hintminer::HMEvent>, auto) { ++geocoded; });
    auto placed = foundEvent(1, "Lunch at the pier", kPiDay);
    // The suggestion hands out its event as const, so the cast is needed to give it a place. This
    // is done before the event reaches the banner, which looks at the place when it updates.
    std::const_pointer_cast<hintminer::HMEvent>(placed->event())->location = "Pier 39";
    // One event has a place and the other has none, so exactly one request is expected.
    source->list = {MessageCallToActionRealtimeEvent::callToActionForRealtimeEvent(placed), event(1, "No place")};
    banner->reloadData();
    EXPECT_EQ(geocoded, 1);
}

// The horizontal place follows the metrics and the vertical place follows the text size, so each
// is checked through its own constraint identifier and then through the resulting frames.
TEST_F(SuggestionBannerTest, TheAccessorysPlaceFollowsTheMetricsAndTheTextSize) {
    struct Case {
        const char* name;
        bool phone, large;
        const char* horizontal;
        const char* vertical;
    } cases[] = {
        {"phone: centred on the trailing accessory guide", true, false,
         "MessageSuggestionBannerView.accessory.centerX-trailingAccessoryGuide", "MessageSuggestionBannerView.accessory.centerY"},
        {"wide margins: at the trailing edge", false, false, "MessageSuggestionBannerView.accessory.trailing",
         "MessageSuggestionBannerView.accessory.centerY"},
        {"large text: on the title's first line", true, true,
         "MessageSuggestionBannerView.accessory.centerX-trailingAccessoryGuide",
         "MessageSuggestionBannerView.accessory.centerY-titleFirstBaseline"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The size is set before the banner is made, so its first layout already uses it. A change
        // under an existing banner is tried after the loop.
        setTextSize(c.large);
        auto banner = show({contact("Ann Lee")}, c.phone);
        const auto& accessory = banner->accessoryView();
        ASSERT_TRUE(accessory);
        // This constraint exists only without an accessory. Both at once would fix the title's end
        // in two places.
        EXPECT_FALSE(banner->titleControlLeadingConstraint());
        EXPECT_TRUE(banner->constraintWithIdentifier(c.horizontal));
        ASSERT_TRUE(banner->accessoryViewVerticalConstraint());
        EXPECT_EQ(banner->accessoryViewVerticalConstraint()->identifier, c.vertical);
        const auto a = accessory->frame();
        // The button is 32 points wider than its content needs, which enlarges the area that takes
        // a tap. Content of 20 points would give a frame of 52.
        EXPECT_DOUBLE_EQ(a.width(), accessory->sizeThatFits({0, 0}).width + 32);
        EXPECT_DOUBLE_EQ(banner->titleControl()->frame().maxX(), a.minX()) << "the title ends at the accessory";
        if (c.phone) {
            const auto guide = banner->trailingAccessoryViewLayoutGuide();
            EXPECT_NEAR(a.midX(), guide.midX(), 1e-9);
        } else {
            EXPECT_DOUBLE_EQ(a.maxX(), banner->bounds().maxX());
        }
        const auto& title = banner->titleControl()->titleLabel();
        // The baseline in banner coordinates is the control's top, plus the label's top within the
        // control, plus the font's ascender.
        const double baseline = banner->titleControl()->frame().minY() + title->frame().minY() + title->font().ascender();
        // With large text the title can wrap, so the button is centred on the capitals of its
        // first line and not on the whole banner. With a baseline at 40 and a cap height of 12 its
        // middle would lie at 34.
        if (c.large)
            EXPECT_NEAR(a.midY(), baseline - MessageSuggestionTitleControl::titleFont().capHeight() / 2, 1e-9);
        else
            EXPECT_NEAR(a.midY(), banner->bounds().midY(), 1e-9);
    }

    // A text size change places the accessory again.
    setTextSize(false);
    // This banner exists before the size changes, so it has to react to the announcement. Only the
    // layout pass after each change puts the new constraint in place.
    auto banner = show({contact("Ann Lee")});
    setTextSize(true);
    banner->layoutIfNeeded();
    EXPECT_EQ(banner->accessoryViewVerticalConstraint()->identifier,
              "MessageSuggestionBannerView.accessory.centerY-titleFirstBaseline");
    setTextSize(false);
    banner->layoutIfNeeded();
    EXPECT_EQ(banner->accessoryViewVerticalConstraint()->identifier, "MessageSuggestionBannerView.accessory.centerY");

    // Without an accessory the title reaches the trailing edge.
    auto plain = show({event(4, "Standup")});
    // A completed event has no accessory, so this constraint appears and ties the title to the
    // trailing edge.
    ASSERT_TRUE(plain->titleControlLeadingConstraint());
    EXPECT_EQ(plain->titleControlLeadingConstraint()->identifier, "MessageSuggestionBannerView.titleControl.trailing");
    EXPECT_DOUBLE_EQ(plain->titleControl()->frame().maxX(), plain->bounds().maxX());
}

TEST_F(SuggestionBannerTest, MetricsGiveTheVerticalMarginsAndTheSeparatorIsAlwaysFlush) {
    auto banner = show({contact("Ann Lee")});
    // The metrics were given side margins of 16, yet the banner reports 0 there: it takes over the
    // top and bottom values and drops the sides.
    EXPECT_EQ(banner->layoutMargins(), (tv::TVEdgeInsets{12, 0, 12, 0}));
    // Both setters are called with false and must have no effect, so code that treats the banner
    // like any other header view cannot inset its separator.
    banner->setSeparatorDrawsFlushWithLeadingEdge(false);
    banner->setSeparatorDrawsFlushWithTrailingEdge(false);
    EXPECT_TRUE(banner->separatorDrawsFlushWithLeadingEdge());
    EXPECT_TRUE(banner->separatorDrawsFlushWithTrailingEdge());
    EXPECT_EQ(banner->backgroundColor(), TVColorQuillon::mailLightGrayColor());
}

// ---- Taps ---------------------------------------------------------------------------

TEST_F(SuggestionBannerTest, OneCallToActionIsConfirmedSeveralOpenTheListDismissIgnoresTheFirst) {
    auto ann = contact("Ann Lee");
    auto banner = show({ann});
    // The control event is sent directly, without a touch, and its handler has run by the time the
    // call returns.
    banner->titleControl()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    ASSERT_EQ(taps->confirmations, std::vector<MessageCallToActionRef>{ann});
    EXPECT_TRUE(taps->lists.empty());
    // The sender anchors the popover when it places popovers itself (the
    // title control does), otherwise the banner does.
    EXPECT_EQ(taps->sources.back(), std::shared_ptr<tv::TVView>(banner->titleControl()));
    // Calling the handler with chosen senders shows the rule by itself: a view with the popover
    // interface is the anchor, and a plain view is replaced by the banner.
    auto anchor = std::make_shared<SourceView>();
    banner->_actionControlTapped(anchor);
    EXPECT_EQ(taps->sources.back(), anchor);
    banner->_actionControlTapped(std::make_shared<tv::TVView>());
    EXPECT_EQ(taps->sources.back(), banner);

    // With a single action the accessory is the dismiss button, so the action goes to ignoreAction
    // and no confirmation is asked for.
    banner->accessoryView()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    EXPECT_EQ(taps->ignores, std::vector<MessageCallToActionRef>{ann});

    auto lunch = event(1, "Lunch");
    auto several = show({lunch, ann});
    // Emptied so that the check at the end proves that neither tap on the longer list asked for a
    // confirmation.
    taps->confirmations.clear();
    several->titleControl()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    ASSERT_EQ(taps->lists.size(), 1u);
    // The delegate gets the banner's complete list, in the banner's order, and not just the
    // actions whose icons are visible.
    EXPECT_EQ(taps->lists[0], several->callsToAction());
    // The disclosure button is a tap on the title control.
    several->accessoryView()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    ASSERT_EQ(taps->lists.size(), 2u);
    EXPECT_EQ(taps->sources.back(), std::shared_ptr<tv::TVView>(several->titleControl()));
    EXPECT_TRUE(taps->confirmations.empty());
}

// ---- The icon stack ----------------------------------------------------------------

TEST_F(SuggestionBannerTest, IconStackTakesAtMostTwoApplicationsInOrderMirroredRightToLeft) {
    using U = MessageSuggestionUtilities;
    const auto calendarIcon = iconName("com.corvex.calpad"), contactsIcon = iconName("com.corvex.PeopleBook");
    // The flag says whether the display is mixed. An unsubscribe offer has no application icon of
    // its own, so it gives no image when the flag is false and the mail icon when it is true.
    EXPECT_FALSE(U::iconStackImageForCallsToActionMixedDisplay({}, true));
    EXPECT_FALSE(U::iconStackImageForCallsToActionMixedDisplay({unsubscribe()}, false));
    auto mail = U::iconStackImageForCallsToActionMixedDisplay({unsubscribe()}, true);
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->name(), iconName("com.corvex.quillon"));

    // Two events and a contact: calendar, then contacts; the canvas is the
    // first icon's size plus 12 by 10.
    auto stack = U::iconStackImageForCallsToActionMixedDisplay(
        {event(1, "a"), event(1, "b"), contact("Ann Lee"), unsubscribe()}, true);
    ASSERT_TRUE(stack);
    // Both icons are 20 by 20 and the second is shifted by 12 and 10, so a canvas of 32 by 30 just
    // holds the two.
    EXPECT_EQ(stack->size(), (tv::TVSize{20 + 12, 20 + 10}));
    // Four actions belong to three applications here. The second event adds nothing new, and the
    // unsubscribe offer comes after two icons are already taken.
    ASSERT_EQ(stack->parts().size(), 2u) << "at most two icons";
    EXPECT_EQ(stack->parts()[0].image->name(), calendarIcon);
    EXPECT_EQ(stack->parts()[0].rect, (tv::TVRect{0, 0, 20, 20}));
    EXPECT_EQ(stack->parts()[1].image->name(), contactsIcon);
    EXPECT_EQ(stack->parts()[1].rect, (tv::TVRect{12, 10, 20, 20}));

    // The list below starts with the contact, so this part also shows that the order of the list
    // decides the order of the icons and not a fixed ranking.
    services->rightToLeft = true;
    auto mirrored = U::iconStackImageForCallsToActionMixedDisplay({contact("Ann Lee"), event(1, "a")}, true);
    ASSERT_TRUE(mirrored);
    EXPECT_EQ(mirrored->parts()[0].image->name(), contactsIcon);
    // Mirroring reflects the horizontal position within the 32 point canvas: an icon 20 wide at 0
    // moves to 32 - 20 - 0 = 12, and the one at 12 moves to 0. The vertical positions stay as they
    // were.
    EXPECT_EQ(mirrored->parts()[0].rect, (tv::TVRect{12, 0, 20, 20}));
    EXPECT_EQ(mirrored->parts()[1].rect, (tv::TVRect{0, 10, 20, 20}));

    // The disclosure chevron turns too.
    auto banner = show({contact("Ann Lee"), event(1, "a")});
    ASSERT_TRUE(banner->accessoryView());
    EXPECT_TRUE(banner->accessoryView()->currentImage()->isFlippedHorizontally());
    // The banner above was made with the flag set. A new one is made after the change, so its
    // chevron is chosen for the new direction.
    services->rightToLeft = false;
    auto leftToRight = show({contact("Ann Lee"), event(1, "a")});
    EXPECT_FALSE(leftToRight->accessoryView()->currentImage()->isFlippedHorizontally());
    // The images of two separate banners are compared, so the chevron must come from one shared
    // image and not be made anew for each banner.
    EXPECT_EQ(leftToRight->accessoryView()->currentImage(), show({event(1, "b"), event(1, "c")})->accessoryView()->currentImage())
        << "one chevron for every banner";
}

// ---- Pictures -------------------------------------------------------------------------

TEST_F(SuggestionBannerTest, Pictures) {
    // The picture of the cancelled event needs this stored event, as its suggestion refers to it
    // by identifier.
    storeEvent("cancelled-2", "Quarterly review");
    // The mixed case has its second event 86400 seconds, one day, after the first, so the list
    // spans two days. The cancelled case uses the wide metrics, which covers the other place of
    // the accessory.
    struct Case {
        const char* golden;
        std::vector<MessageCallToActionRef> list;
        bool phone;
    } cases[] = {
        {"suggestion-banner-contact", {contact("Ann Lee", {{"4155550100", "mobile"}})}, true},
        {"suggestion-banner-mixed", {event(1, "Lunch"), event(1, "Dinner", kPiDay + 86400), contact("Ann Lee"), unsubscribe()}, true},
        {"suggestion-banner-cancelled-event", {event(3, "Quarterly review", kPiDay, "cancelled-2")}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.golden);
        // The header stack gives the banner the height its content asks.
        auto banner = show(c.list, c.phone);
        // The banner was first laid out at a height of 100. Its own height is known once it has
        // its content and width, so the frame is set from that and laid out again before the
        // picture is compared.
        banner->setFrame({0, 0, 375, banner->intrinsicContentSize().height});
        banner->layoutIfNeeded();
        golden::expectMatchesGolden(*banner, c.golden);
    }
}

} // namespace
} // namespace tessel::quillon
