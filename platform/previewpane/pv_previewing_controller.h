// PreviewPane's previewing extensions: the protocol a preview extension's
// view controller adopts to preview a searchable item, and the host that
// runs such an extension's program.
//
//   Quillglance <request.plist> <output directory>
//
// The request: { "screenWidth": 390, "screenHeight": 844,
//                "identifier": "12", "queryString": "lunch" }.
// The host sizes the controller's view to the screen, asks it on the main
// thread to prepare the preview, draws what its view shows as
// "preview.png" and writes "result.plist" in the output directory:
//   { "completed": times the completion handler ran, "errorDomain",
//     "errorCode", "errorDescription" (when it ran with an error),
//     "milliseconds": how long the preparation took,
//     "subviews": [class names of the view's subviews],
//     "subviewFrames": ["{{x, y}, {w, h}}" of each], "png": file name }
// Exit status 0; 64 for a usage error, 65 for a request that does not
// read, 74 when the record could not be written.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/primlib/error.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::tv {

class PVPreviewingController : public TVViewController {
public:
    using CompletionHandler = std::function<void(prim::Ref<prim::Error>)>;
    // Prepares the preview of the item, then calls the handler (null error:
    // the view shows the preview).
    virtual void preparePreviewOfSearchableItemWithIdentifierQueryStringCompletionHandler(
        const std::string& identifier, const std::string& queryString, CompletionHandler completionHandler) = 0;
};

using PVPrincipalClassMaker = std::function<std::shared_ptr<PVPreviewingController>()>;

int PVPreviewExtensionMain(int argc, char** argv, const PVPrincipalClassMaker& principalClass);

} // namespace tessel::tv
