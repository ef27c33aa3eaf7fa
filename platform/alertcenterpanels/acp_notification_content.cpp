/*
 * Hosts a notification content extension without a user interface: it reads a request, plays its
 * steps on the extension's view controller and records what the panel shows after each one. Each
 * step changes the same controller and view, so a step starts from what the earlier ones left. The
 * step's action comes first, then the wait for loading, the sizing and the layout, and only then
 * the texts, tree and picture are taken. The same code turns notifications into dictionaries and
 * decodes them, and the host uses that decoding for its notification steps.
 */
#include "platform/alertcenterpanels/acp_notification_content.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_trait_collection.h"

namespace tessel::acp {

namespace {

inline constexpr const char* kACPErrorDomain = "ACPNotificationErrorDomain";

// Every decoding failure has code 1, so only the message tells one from another.
prim::Ref<prim::Error> badNotification(std::string why) { return prim::makeError(kACPErrorDomain, 1, std::move(why)); }

// A text field: missing is empty, another kind is an error.
bool readText(const prim::Dictionary& d, const char* key, std::string* out) {
    auto value = d.get(key);
    // A missing key leaves *out untouched, so it is empty only because callers pass fields of a
    // fresh notification.
    if (!value) return true;
    auto text = prim::cast<prim::String>(value);
    if (!text) return false;
    *out = text->value();
    return true;
}

void collectTexts(const tv::TVView& view, const prim::Ref<prim::Array>& texts) {
    // A hidden view hides its whole subtree, so visible labels below it are left out as well.
    // Texts come out depth first, a view's own before those of its subviews.
    if (view.isHidden()) return;
    if (auto label = dynamic_cast<const tv::TVLabel*>(&view); label && !label->text().empty())
        texts->append(prim::String::make(label->text()));
    for (const auto& sub : view.subviews()) collectTexts(*sub, texts);
}

// A positive, finite size of at most 10,000 points from two numbers.
std::optional<tv::TVSize> sizeOf(const prim::Dictionary& d, const char* widthKey, const char* heightKey) {
    auto w = d.getDouble(widthKey), h = d.getDouble(heightKey);
    // The finite check is needed beside the range checks: NaN compares false with everything and
    // would pass both of them.
    if (!w || !h || !std::isfinite(*w) || !std::isfinite(*h) || *w <= 0 || *h <= 0 || *w > 10000 || *h > 10000)
        return std::nullopt;
    return tv::TVSize{*w, *h};
}

} // namespace

prim::Ref<prim::Dictionary> ACPNotificationDictionary(const ACPNotification& n) {
    return prim::dict({{"identifier", n.request.identifier},
                       {"date", n.date},
                       {"content", prim::dict({{"title", n.request.content.title},
                                               {"body", n.request.content.body},
                                               {"categoryIdentifier", n.request.content.categoryIdentifier},
                                               {"userInfo", n.request.content.userInfo ? n.request.content.userInfo
                                                                                        : prim::Dictionary::make()}})}});
}

prim::Result<ACPNotification> ACPNotificationFromValue(const prim::Ref<prim::Value>& value) {
    auto d = prim::cast<prim::Dictionary>(value);
    if (!d) return badNotification("a notification is a dictionary");
    ACPNotification n;
    // readText accepts a missing identifier and leaves it empty, so the second test is what
    // refuses both a missing and an empty one.
    if (!readText(*d, "identifier", &n.request.identifier) || n.request.identifier.empty())
        return badNotification("a notification's request has an identifier");
    if (auto date = d->get("date")) {
        auto number = prim::cast<prim::Number>(date);
        if (!number || !std::isfinite(number->doubleValue())) return badNotification("a notification's date is a number");
        n.date = number->doubleValue();
    }
    // Set before the early return for a missing content, so that userInfo is not null on that path
    // either.
    n.request.content.userInfo = prim::Dictionary::make();
    auto contentValue = d->get("content");
    if (!contentValue) return n;
    auto content = prim::cast<prim::Dictionary>(contentValue);
    if (!content) return badNotification("a notification's content is a dictionary");
    if (!readText(*content, "title", &n.request.content.title) || !readText(*content, "body", &n.request.content.body) ||
        !readText(*content, "categoryIdentifier", &n.request.content.categoryIdentifier))
        return badNotification("a notification's texts are strings");
    if (auto info = content->get("userInfo")) {
        auto userInfo = prim::cast<prim::Dictionary>(info);
        if (!userInfo) return badNotification("a notification's user information is a dictionary");
        n.request.content.userInfo = userInfo;
    }
    return n;
}

int ACPNotificationContentExtensionMain(int argc, char** argv, const ACPPrincipalClassMaker& principalClass) {
    if (argc != 3 || !principalClass) {
        std::fprintf(stderr, "usage: %s <request.plist> <output directory>\n", argc > 0 ? argv[0] : "extension");
        return 64;
    }
    runloop::RunLoop::setMainThread();
    auto& loop = runloop::RunLoop::main();
    auto read = prim::readPlistFile(argv[1]);
    auto request = read ? prim::cast<prim::Dictionary>(read.value()) : nullptr;
    auto screen = request ? sizeOf(*request, "screenWidth", "screenHeight") : std::nullopt;
    auto steps = request ? request->getArray("steps") : nullptr;
    if (!screen || !steps) {
        std::fprintf(stderr, "%s: the request does not read\n", argv[1]);
        return 65;
    }
    // The limit is in seconds: a missing one is 90, -5 becomes 0 and 7200 becomes 3600.
    const double limit = std::clamp(request->getDouble("stepTimeLimit").value_or(90), 0.0, 3600.0);
    const std::filesystem::path output = argv[2];
    // A failure here does not end the run by itself; if the record cannot be written at the end,
    // the exit status is 74.
    std::error_code ec;
    std::filesystem::create_directories(output, ec);

    // The screen has its size before the principal class is made, so a controller that reads the
    // screen while building its view finds the requested one.
    tv::TVScreen::mainScreen().setBounds({0, 0, screen->width, screen->height});
    auto controller = principalClass();
    auto view = controller->view();
    view->setFrame({0, 0, screen->width, screen->height});

    auto record = prim::Array::make();
    // A step that cannot be taken only sets "error" and still goes through the wait, layout and
    // capture below. The record therefore has one entry per step, and entry n goes with
    // step-n.png, counted from 0.
    for (size_t i = 0; i < steps->size(); ++i) {
        auto step = steps->get<prim::Dictionary>(i);
        auto entry = prim::Dictionary::make();
        if (!step) {
            entry->set("error", "a step is a dictionary");
        } else if (step->contains("notification")) {
            auto notification = ACPNotificationFromValue(step->get("notification"));
            // A notification that does not decode never reaches the controller, which keeps what
            // it was showing.
            if (notification) controller->didReceiveNotification(*notification);
            else entry->set("error", notification.error()->message());
        } else if (auto size = sizeOf(*step, "rotateToWidth", "rotateToHeight")) {
            // The panel turns with the screen; its height follows the content.
            tv::TVScreen::mainScreen().setBounds({0, 0, size->width, size->height});
            tv::TVViewControllerTransitionCoordinator coordinator(true);
            // The controller hears of the new size while the view still has its old frame. The
            // frame changes before finish(), so the transition ends with the view at its new size.
            controller->viewWillTransitionToSizeWithTransitionCoordinator(*size, coordinator);
            view->setFrame({0, 0, size->width, size->height});
            coordinator.finish();
        } else {
            // A rotation whose size sizeOf refuses also ends here, for example one with a width of
            // 0 or 20000.
            entry->set("error", "a step is a notification or a rotation");
        }
        // A limit of 90 gives 90,000 milliseconds. Running out of time is not an error: the step
        // is captured as it stands, and "loading" is then recorded as true if the content is still
        // awaited.
        loop.runUntil([&] { return !controller->isLoadingContent(); },
                      std::chrono::milliseconds(static_cast<int64_t>(limit * 1000)));
        // Asked after the wait, since content that has just loaded may change it. Only the height
        // is applied: a 390 by 844 view that prefers a height of 200 becomes 390 by 200. A height
        // of 0 or less keeps the frame.
        const auto preferred = controller->preferredContentSize();
        if (preferred.height > 0) {
            auto frame = view->frame();
            view->setFrame({frame.origin.x, frame.origin.y, frame.size.width, preferred.height});
        }
        // Layout comes after the last frame change and before the capture, so the tree and the
        // picture show the final size.
        view->layoutIfNeeded();
        entry->set("preferredWidth", preferred.width);
        entry->set("preferredHeight", preferred.height);
        entry->set("loading", controller->isLoadingContent());
        auto texts = prim::Array::make();
        collectTexts(*view, texts);
        entry->set("texts", texts);
        entry->set("tree", tv::TVViewTreeDump(*view));
        const std::string png = "step-" + std::to_string(i) + ".png";
        std::ofstream(output / png, std::ofstream::binary | std::ofstream::trunc) << tv::TVViewTreePNG(*view, 2);
        entry->set("png", png);
        record->append(entry);
    }
    // The record is written once, after the last step, so a run that stops earlier leaves pictures
    // but no new result.plist.
    if (!prim::writePlistFile(output / "result.plist", *prim::dict({{"steps", record}}), prim::PlistFormat::XML)) {
        std::fprintf(stderr, "%s: the record cannot be written\n", output.c_str());
        return 74;
    }
    return 0;
}

} // namespace tessel::acp
