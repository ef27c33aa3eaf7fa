/*
 * Runs a widget for one host request and records what it showed. The request, read from a property
 * list, sizes the screen, the context and the window; the widget is then given time to settle,
 * laid out once per requested display mode and described in a record dictionary. Taps come after
 * the modes, so they act on the layout the last mode left. URLs the widget opens gather in the
 * context and are copied into the record just before it is written.
 */
#include "platform/todaypanel/tp_widget.h"

#include <cstdio>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/todaypanel/tp_host.h"
#include "platform/touchviews/tv_collection_view.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/primlib/texts.h"

namespace tessel::todaypanel {

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitBadRequest = 65;
constexpr int kExitWriteFailed = 74;

// A hidden or fully transparent ancestor hides the view too, so the walk goes up to the root. Null
// counts as shown, because the loop body never runs; firstShown tests for it first.
bool shown(const std::shared_ptr<tv::TVView>& view) {
    for (auto v = view; v; v = v->superview())
        if (v->isHidden() || v->alpha() <= 0) return false;
    return true;
}

// Depth first in subview order, a parent before its children, so the first match met wins. A
// hidden subtree is cut off at its top.
template <class View>
std::shared_ptr<View> firstShown(const std::shared_ptr<tv::TVView>& root) {
    if (!root || !shown(root)) return nullptr;
    if (auto v = std::dynamic_pointer_cast<View>(root)) return v;
    for (const auto& sub : root->subviews())
        if (auto found = firstShown<View>(sub)) return found;
    return nullptr;
}

} // namespace

// The URL is only recorded, repeats included, and the completion hears success inside this call,
// before it returns.
void TPExtensionContext::openURLCompletionHandler(const std::string& url, std::function<void(bool)> completion) {
    opened_.push_back(url);
    if (completion) completion(true);
}

int TPWidgetExtensionMain(int argc, char** argv, const TPPrincipalClassMaker& principalClass) {
    if (argc != 3 || !principalClass) {
        std::fprintf(stderr, "usage: %s <request file> <record file>\n", argc > 0 ? argv[0] : "widget");
        return kExitUsage;
    }
    auto read = prim::readPlistFile(argv[1]);
    auto request = read ? TPRequestFromDictionary(prim::cast<prim::Dictionary>(*read)) : std::nullopt;
    if (!request) return kExitBadRequest;

    // Set before the principal class is made, so a widget that reads the screen while it is built
    // sees the request's values.
    auto& screen = tv::TVScreen::mainScreen();
    screen.setBounds(tv::TVRect(0, 0, request->screenWidth, request->screenHeight));
    screen.setScale(request->screenScale);
    screen.setIdiom(request->idiom);

    auto context = std::make_shared<TPExtensionContext>(tv::TVSize{request->width, request->compactHeight},
                                                        tv::TVSize{request->width, request->expandedHeight});
    auto widget = principalClass();
    if (!widget) return kExitBadRequest;
    auto window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, request->width, request->compactHeight));
    // The context goes in before the first display-mode call, where a widget may already use
    // extensionContext().
    widget->beginRequestWithExtensionContext(context);
    widget->widgetActiveDisplayModeDidChangeWithMaximumSize(TPWidgetDisplayMode::Compact,
                                                            context->widgetMaximumSizeForDisplayMode(TPWidgetDisplayMode::Compact));
    window->setRootViewController(widget);
    window->makeKeyAndVisible();

    auto record = prim::Dictionary::make();
    // Running out of time is no error: the modes are still laid out and the record says false
    // here.
    const bool settled = runloop::RunLoop::main().runUntil([&] { return !widget->widgetHasPendingWork(); },
                                                          request->settleLimit);
    record->set(kTPRecordSettled, prim::Boolean::get(settled));

    auto modes = prim::Array::make();
    for (auto mode : request->displayModes) {
        const tv::TVSize maximum = context->widgetMaximumSizeForDisplayMode(mode);
        widget->widgetActiveDisplayModeDidChangeWithMaximumSize(mode, maximum);
        // This pass runs at the window's previous height, so a widget that sets its preferred size
        // during layout has done so before the height is read. The second pass fits the content to
        // the new height.
        window->layoutIfNeeded();
        // The panel gives the widget the height it prefers, up to the mode's most.
        const double height = std::min(std::max(widget->preferredContentSize().height, 1.0), maximum.height);
        // With a maximum of 110, a preferred height of 0 gives 1, 80 gives 80 and 300 gives 110.
        window->setFrame(tv::TVRect(0, 0, request->width, height));
        window->layoutIfNeeded();
        auto shownMode = prim::Dictionary::make();
        shownMode->set(kTPRecordMode, prim::Number::fromInt(int64_t(mode)));
        shownMode->set(kTPRecordLargestMode, prim::Number::fromInt(int64_t(context->widgetLargestAvailableDisplayMode())));
        // The height as the widget states it, not the clamped one the window got.
        shownMode->set(kTPRecordPreferredHeight, prim::Number::fromDouble(widget->preferredContentSize().height));
        auto grid = firstShown<tv::TVCollectionView>(window);
        shownMode->set(kTPRecordItems, prim::Number::fromInt(grid ? grid->numberOfItemsInSection(0) : 0));
        shownMode->set(kTPRecordDump, prim::String::make(tv::TVViewTreeDump(*window)));
        if (!request->pictureName.empty()) {
            const std::string name = request->pictureName + "-" + std::to_string(int64_t(mode)) + ".png";
            // The key is set only once the file is written. A name "card" gives card-0.png for
            // compact and card-1.png for expanded.
            if (tv::TVWriteViewTreePNG(*window, name)) shownMode->set(kTPRecordPicture, prim::String::make(name));
        }
        modes->append(shownMode);
    }
    record->set(kTPRecordModes, modes);

    // A missing grid or an index outside section 0 skips the tap without failing the request.
    if (request->tapItem) {
        if (auto grid = firstShown<tv::TVCollectionView>(window);
            grid && *request->tapItem >= 0 && *request->tapItem < grid->numberOfItemsInSection(0))
            grid->userSelectItemAtIndexPath(tv::TVIndexPath::indexPathForItemInSection(*request->tapItem, 0));
    }
    if (request->tapButton)
        if (auto button = firstShown<tv::TVButton>(window)) button->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    // Let what the tap queued run.
    runloop::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(0));

    // The widget disappears before the URLs are collected, so one it opens on the way out is still
    // recorded.
    widget->beginAppearanceTransition(false, false);
    widget->endAppearanceTransition();

    record->set(kTPRecordOpenedURLs, prim::stringArray(context->openedURLs()));
    window->setRootViewController(nullptr);
    if (!prim::writePlistFile(argv[2], *record, prim::PlistFormat::Binary).ok()) return kExitWriteFailed;
    return 0;
}

} // namespace tessel::todaypanel
