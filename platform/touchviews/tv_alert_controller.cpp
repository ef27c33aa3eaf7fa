/*
 * Builds an alert or action sheet as an ordinary view tree and turns a button press into a
 * dismissal followed by the action's handler. Actions and text fields collect in the controller,
 * and loadView lays them out top to bottom in one card. Taps, presses by title and cancel all end
 * in pressAction, which decides whether the press counts. The handler runs from the dismissal's
 * completion, so it finds the alert gone and may present something else.
 */
#include "platform/touchviews/tv_alert_controller.h"

#include "platform/log/log.h"
#include "platform/touchviews/tv_graphics.h"

#include <algorithm>

namespace tessel::tv {

namespace {
const log::Logger kLog("com.corvex.touchviews", "alert");

// The alert's rounded card; a hairline runs over each button, parting it
// from the text and from the button above.
class AlertCard : public TVView {
public:
    using TVView::TVView;
    // Tops of the buttons in the card's own coordinates, filled by loadView; moving the card to
    // the screen's centre later does not change them.
    std::vector<double> separators;
    void drawContent(TVGraphics& graphics) const override {
        const TVColor hairline = TVColor::colorWithRedGreenBlueAlpha(60.0 / 255, 60.0 / 255, 67.0 / 255, 0.29);
        const TVRect b = bounds();
        // The line is 0.5 thick and centred on y + 0.25, so for a button at 68 it covers 68 to
        // 68.5, just inside the button's top edge.
        for (double y : separators) graphics.line({b.minX(), y + 0.25}, {b.maxX(), y + 0.25}, hairline, 0.5);
    }
};
} // namespace

std::shared_ptr<TVAlertAction> TVAlertAction::actionWithTitleStyleHandler(std::string title, TVAlertActionStyle style,
                                                                          Handler handler) {
    return std::make_shared<TVAlertAction>(std::move(title), style, std::move(handler));
}

std::shared_ptr<TVAlertController> TVAlertController::alertControllerWithTitleMessagePreferredStyle(
    std::string title, std::string message, TVAlertControllerStyle style) {
    return std::make_shared<TVAlertController>(std::move(title), std::move(message), style);
}

TVAlertController::TVAlertController(std::string title, std::string message, TVAlertControllerStyle style)
    : message_(std::move(message)), style_(style) {
    setTitle(std::move(title));
    // Goes with the translucent backdrop loadView gives the root view.
    setModalPresentationStyle(TVModalPresentationStyle::OverFullScreen);
}

// Refuses null and a second cancel action; other actions are kept in the order added, which is
// also the order of the buttons.
bool TVAlertController::addAction(const TVAlertActionPtr& action) {
    if (!action) return false;
    if (action->style() == TVAlertActionStyle::Cancel)
        for (auto& a : actions_)
            if (a->style() == TVAlertActionStyle::Cancel) {
                kLog.error("an alert can have only one cancel action; \"%{public}s\" not added", action->title());
                return false;
            }
    actions_.push_back(action);
    // The buttons are made in loadView, so a view that already exists is rebuilt to show the new
    // action.
    if (isViewLoaded()) loadView();
    return true;
}

void TVAlertController::addTextFieldWithConfigurationHandler(std::function<void(TVLabel&)> configure) {
    if (style_ != TVAlertControllerStyle::Alert) {
        kLog.error("text fields can only be added to an alert");
        return;
    }
    auto field = std::make_shared<TVLabel>();
    // The handler sets up the field before it is stored; for an action sheet it is not called at
    // all.
    if (configure) configure(*field);
    textFields_.push_back(field);
}

// The view is a plain card: title, message and one button per action, so
// that a dump or picture of the screen shows the alert.
void TVAlertController::loadView() {
    TVRect screen = TVScreen::mainScreen().bounds();
    auto root = viewIfLoaded() ? viewIfLoaded() : std::make_shared<TVView>(screen);
    // Loops over a copy, since removing a view changes the list of subviews being walked.
    for (auto& s : std::vector<TVViewPtr>(root->subviews())) s->removeFromSuperview();
    // y is the running top of the next item. With a title 20 high and a message 16 high it goes
    // 16, 44, 68; two buttons then sit at 68 and 112, and the card ends at 156.
    double width = 270, y = 16;
    auto card = std::make_shared<AlertCard>(TVRect{0, 0, width, 0});
    card->setBackgroundColor(TVColor::whiteColor());
    card->setCornerRadius(14);
    card->setClipsToBounds(true);
    auto addLabel = [&](const std::string& text, double size) {
        if (text.empty()) return;
        auto l = std::make_shared<TVLabel>();
        l->setText(text);
        l->setFont(TVFont::systemFontOfSize(size));
        l->setNumberOfLines(0);
        TVSize s = l->sizeThatFits({width - 32, 0});
        l->setFrame({16, y, width - 32, s.height});
        card->addSubview(l);
        y += s.height + 8;
    };
    addLabel(title(), 17);
    addLabel(message_, 13);
    for (auto& f : textFields_) {
        f->setFrame({16, y, width - 32, 24});
        card->addSubview(f);
        y += 32;
    }
    for (auto& a : actions_) {
        auto b = TVButton::buttonWithType(TVButtonType::System);
        b->setTitleForState(a->title(), TVControlStateNormal);
        b->setEnabled(a->isEnabled());
        b->setFrame({0, y, width, 44});
        if (y > 16) card->separators.push_back(y); // not over a first button with nothing above it
        // The controller owns the view, the view the button, and the button this closure; a strong
        // pointer here would close the circle and keep the alert alive forever.
        std::weak_ptr<TVAlertController> weak = std::static_pointer_cast<TVAlertController>(sharedController());
        std::weak_ptr<TVAlertAction> wa = a;
        b->addTargetActionForControlEvents(
            [weak, wa](TVControl&, const TVEvent*) {
                auto self = weak.lock();
                auto action = wa.lock();
                if (self && action) self->pressAction(action);
            },
            TVControlEventTouchUpInside);
        card->addSubview(b);
        y += 44;
    }
    // The height is known only now that all items are placed. On a 320 by 568 screen a card 156
    // high lands at x 25, y 206.
    card->setFrame({(screen.width() - width) / 2, (screen.height() - y) / 2, width, y});
    card->setAutoresizingMask(TVViewAutoresizingFlexibleLeftMargin | TVViewAutoresizingFlexibleRightMargin |
                              TVViewAutoresizingFlexibleTopMargin | TVViewAutoresizingFlexibleBottomMargin);
    root->setBackgroundColor(TVColor::blackColor().colorWithAlphaComponent(0.2));
    root->addSubview(card);
    // On a rebuild the root is already the controller's view and is kept, so its place on screen
    // is undisturbed.
    if (!viewIfLoaded()) setView(root);
}

bool TVAlertController::pressActionWithTitle(const std::string& title) {
    for (auto& a : actions_)
        if (a->title() == title && a->isEnabled()) return pressAction(a);
    return false;
}

bool TVAlertController::pressAction(const TVAlertActionPtr& action) {
    if (!action || !action->isEnabled() || !presentingViewController() || handled_) return false;
    if (isBeingPresented() || isBeingDismissed()) return false; // not on screen yet, or already going
    if (std::find(actions_.begin(), actions_.end(), action) == actions_.end()) return false;
    // One press per showing: a second tap while the dismissal runs must not
    // run a handler again.
    handled_ = true;
    // Holds the alert until the completion has run, as the dismissal may release its last other
    // owner.
    auto self = std::static_pointer_cast<TVAlertController>(sharedController());
    dismissViewControllerAnimatedCompletion(false, [self, action] {
        // Cleared before the handler runs, so a handler that presents this same alert again gets
        // one that can be pressed.
        self->handled_ = false;
        if (action->handler()) action->handler()(*action);
    });
    return true;
}

// Answers false, leaving the alert up, when there is no cancel action or when pressAction refuses
// it, for instance because it is disabled.
bool TVAlertController::cancel() {
    for (auto& a : actions_)
        if (a->style() == TVAlertActionStyle::Cancel) return pressAction(a);
    return false;
}

} // namespace tessel::tv
