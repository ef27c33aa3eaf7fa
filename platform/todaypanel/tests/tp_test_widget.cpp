// A widget for the host's tests. It offers the expanded mode, prefers a
// content height of 600, shows the mode and maximum height it was last
// given in a label, opens "x-test://tapped" from its button shown (and
// "x-test://hidden" from one that is not) and
// "x-test://gone" once off screen. Started as "tp_test_widget_busy" it
// waits for data that never comes.
#include <cstring>
#include <memory>
#include <string>

#include "platform/todaypanel/tp_widget.h"
#include "platform/touchviews/tv_controls.h"

namespace {

using namespace tessel;

class TestWidget final : public todaypanel::TPWidgetViewController {
public:
    explicit TestWidget(bool busy) : busy_(busy) {}
    void viewDidLoad() override {
        label_ = std::make_shared<tv::TVLabel>(tv::TVRect(0, 0, 300, 30));
        view()->addSubview(label_);
        // A button not shown, ahead of the one that is: the host taps only what shows.
        auto hidden = std::make_shared<tv::TVButton>(tv::TVRect(0, 40, 100, 30));
        hidden->setHidden(true);
        hidden->addTargetActionForControlEvents(
            [this](tv::TVControl&, const tv::TVEvent*) { extensionContext()->openURLCompletionHandler("x-test://hidden", nullptr); },
            tv::TVControlEventTouchUpInside);
        view()->addSubview(hidden);
        auto button = std::make_shared<tv::TVButton>(tv::TVRect(0, 40, 100, 30));
        button->setTitleForState("Open", 0);
        button->addTargetActionForControlEvents(
            [this](tv::TVControl&, const tv::TVEvent*) { extensionContext()->openURLCompletionHandler("x-test://tapped", nullptr); },
            tv::TVControlEventTouchUpInside);
        view()->addSubview(button);
        setPreferredContentSize({300, 600});
    }
    void beginRequestWithExtensionContext(const todaypanel::TPExtensionContextRef& context) override {
        TPWidgetViewController::beginRequestWithExtensionContext(context);
        context->setWidgetLargestAvailableDisplayMode(todaypanel::TPWidgetDisplayMode::Expanded);
    }
    void widgetActiveDisplayModeDidChangeWithMaximumSize(todaypanel::TPWidgetDisplayMode mode,
                                                         tv::TVSize maximumSize) override {
        if (label_)
            label_->setText("mode " + std::to_string(int64_t(mode)) + " at most " +
                            std::to_string(int64_t(maximumSize.height)));
    }
    bool widgetHasPendingWork() const override { return busy_; }
    void viewDidDisappear(bool animated) override {
        TPWidgetViewController::viewDidDisappear(animated);
        extensionContext()->openURLCompletionHandler("x-test://gone", nullptr);
    }

private:
    bool busy_;
    std::shared_ptr<tv::TVLabel> label_;
};

} // namespace

int main(int argc, char** argv) {
    const bool busy = argc > 0 && std::strstr(argv[0], "_busy") != nullptr;
    return todaypanel::TPWidgetExtensionMain(argc, argv, [busy] { return std::make_shared<TestWidget>(busy); });
}
