// Script messages as a page posts them: "<handler name>\n<JSON body>".
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail/app/content/mf_script_message_router.h"
#include "mail/app/content/fuzz/channel_message_input.h"

namespace {

using namespace tessel::quillon;

// What the router hands on must be what the parser promises.
class CheckingReceiver final : public MFScriptMessageReceiver {
public:
    // An empty element ID or a NaN or infinity in the tapped rectangle ends the run. Negative or
    // very large finite numbers pass, as only finiteness is required.
    void attachmentNodeWasTapped(const MFAttachmentNodeTap& tap) override {
        if (tap.elementID.empty() || !std::isfinite(tap.rect.x) || !std::isfinite(tap.rect.y) ||
            !std::isfinite(tap.rect.width) || !std::isfinite(tap.rect.height))
            std::abort();
    }
    void finishedParsingParcelinkNodes(const std::vector<MFParcelinkNodeEntry>&) override {}
    void expandQuoteButtonTapped(const MFExpandQuoteOffsets& offsets) override {
        if (!std::isfinite(offsets.preOffsetTop) || !std::isfinite(offsets.currentOffsetTop)) std::abort();
    }
    void finishedReformattingMessage(bool) override {}
    // An empty list passes, but one image lacking its source, element ID or content ID is enough
    // to abort.
    void foundImageCIDAttachments(const std::vector<MFImageCIDAttachment>& images) override {
        for (const auto& image : images)
            if (image.src.empty() || image.elementID.empty() || image.contentID.empty()) std::abort();
    }
    void textSelected(const std::string&) override {}
};

} // namespace

// libFuzzer calls this once before the first input, so logging is already quiet when messages
// start to flow.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tessel::quillon::fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [name, json] = tessel::quillon::fuzzing::nameAndBody(data, size);
    // Receiver and router are made anew for each input, so neither carries state from one input to
    // the next.
    CheckingReceiver receiver;
    MFScriptMessageRouter router(receiver);
    // The input's own name goes first, which also tries names outside the handler list used below.
    router.routeMessage(name, json);
    // Every handler reads the same body, so one input covers them all.
    for (std::string_view handler : kMFScriptMessageHandlerNames) router.routeMessage(handler, json);
    return 0;
}
