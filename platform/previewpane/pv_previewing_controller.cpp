/*
 * Runs one preview from request to record: it reads the request, makes the extension's controller,
 * has it prepare the item, then writes the picture and, last, the record. The screen gets its size
 * before the controller is made, so the controller's own set-up already finds the requested
 * bounds. The completion handler reports into local variables, which are copied into the record
 * after the preparation returns, so the record holds the calls made until then.
 */
#include "platform/previewpane/pv_previewing_controller.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_geometry.h"

namespace tessel::tv {

namespace {

// Takes sides above 0 up to and including 10000; a missing, infinite or NaN side is refused.
bool usableSide(std::optional<double> side) { return side && std::isfinite(*side) && *side > 0 && *side <= 10000; }

// %g keeps six significant digits: 390 stays "390", 1234.5678 becomes "1234.57".
std::string rectText(const TVRect& r) {
    char text[160];
    std::snprintf(text, sizeof text, "{{%g, %g}, {%g, %g}}", r.origin.x, r.origin.y, r.size.width, r.size.height);
    return text;
}

} // namespace

int PVPreviewExtensionMain(int argc, char** argv, const PVPrincipalClassMaker& principalClass) {
    if (argc != 3 || !principalClass) {
        std::fprintf(stderr, "usage: %s <request.plist> <output directory>\n", argc > 0 ? argv[0] : "extension");
        return 64;
    }
    runloop::RunLoop::setMainThread();
    (void)runloop::RunLoop::main();
    auto read = prim::readPlistFile(argv[1]);
    auto request = read ? prim::cast<prim::Dictionary>(read.value()) : nullptr;
    const auto width = request ? request->getDouble("screenWidth") : std::nullopt;
    const auto height = request ? request->getDouble("screenHeight") : std::nullopt;
    const auto identifier = request ? request->getString("identifier") : std::nullopt;
    // An unreadable file, or one that holds no dictionary, has left all three values empty, so
    // this one test covers those too. Past it the request is not null, which reading the query
    // string relies on.
    if (!usableSide(width) || !usableSide(height) || !identifier) {
        std::fprintf(stderr, "%s: the request does not read\n", argv[1]);
        return 65;
    }
    const std::filesystem::path output = argv[2];
    std::error_code ec;
    std::filesystem::create_directories(output, ec);

    TVScreen::mainScreen().setBounds({0, 0, *width, *height});
    auto controller = principalClass();
    auto view = controller->view();
    view->setFrame({0, 0, *width, *height});

    int completed = 0;
    prim::Ref<prim::Error> error;
    const auto started = std::chrono::steady_clock::now();
    controller->preparePreviewOfSearchableItemWithIdentifierQueryStringCompletionHandler(
        *identifier, request->getString("queryString").value_or(""), [&](prim::Ref<prim::Error> e) {
            ++completed;
            // The last call wins: a second call with no error clears the first one's, while the
            // count still shows two.
            error = e;
        });
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

    auto record = prim::dict({{"completed", completed}, {"milliseconds", static_cast<int64_t>(took.count())}});
    if (error) {
        record->set("errorDomain", error->domain());
        record->set("errorCode", error->code());
        record->set("errorDescription", error->message());
    }
    auto subviews = prim::Array::make();
    auto frames = prim::Array::make();
    // The frames are taken before the layout below, as the preparation left them; the same index
    // in both arrays means the same subview.
    for (const auto& sub : view->subviews()) {
        subviews->append(prim::String::make(sub->className()));
        frames->append(prim::String::make(rectText(sub->frame())));
    }
    record->set("subviews", subviews);
    record->set("subviewFrames", frames);
    view->layoutIfNeeded();
    std::ofstream(output / "preview.png", std::ofstream::binary | std::ofstream::trunc) << TVViewTreePNG(*view, 2);
    record->set("png", "preview.png");
    if (!prim::writePlistFile(output / "result.plist", *record, prim::PlistFormat::XML)) {
        std::fprintf(stderr, "%s: the record cannot be written\n", output.c_str());
        return 74;
    }
    return 0;
}

} // namespace tessel::tv
