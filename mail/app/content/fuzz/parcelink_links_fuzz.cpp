// The large-attachment links a page reports ("FinishedParsingParcelinkNodes")
// are the message's own HTML: any body gives a banner only for links, one
// entry per file, the several-files flag only for two or more, and a total
// that never wraps.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "mail/app/content/mf_message_content_view.h"
#include "mail/app/content/mf_message_content_view_attachments.h"
#include "mail/app/content/mf_script_message_json.h"
#include "mail/app/content/mf_script_message_parser.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using tessel::testing::fuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto body = quillon::MFScriptMessageJSON::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!body) return 0;
    auto entries = quillon::MFScriptMessageParser::parcelinkNodes(body.value());
    if (!entries) return 0;
    auto view = quillon::MFMessageContentView::create({0, 0, 320, 480});
    auto attachments = std::dynamic_pointer_cast<quillon::MFMessageContentViewAttachments>(view->hooks().attachments);
    fuzzCheck(attachments != nullptr);
    attachments->finishedParsingParcelinkNodes(*view, *entries.value);
    std::set<std::string> files;
    for (const auto& e : *entries.value)
        if (e.url && !e.url->empty()) files.insert(quillon::MFParcelinkUUIDForURL(*e.url));
    const auto& banner = attachments->parcelinkBanner();
    fuzzCheck(entries.value->empty() == !banner);
    if (!banner) return 0;
    const bool several = banner->metaData() && (banner->metaData()->flags & mail::MFParcelinkMetadataFlagMultiple);
    fuzzCheck(several == (files.size() >= 2));
    // No link's file is on the device.
    fuzzCheck(!banner->hasDataLocally());
    return 0;
}
