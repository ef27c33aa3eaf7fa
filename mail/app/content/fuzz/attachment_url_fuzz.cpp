// "cid:" URLs of a page come from the message's own HTML: any bytes name a
// content ID or none; only a page of a living content URL is answered, and
// a missing part answers -1008.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/app/content/mf_content_id_url_protocol.h"
#include "mail/app/content/mf_message_content_url_protocol.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using tessel::testing::fuzzCheck;

namespace {
// One HTML part and one image whose Content-ID is a@b, so "cid:a@b" is the one reference that
// resolves.
const char kMessage[] =
    "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\nContent-Type: text/html\r\n\r\n"
    "<img src=\"cid:a@b\">\r\n--r\r\nContent-Type: image/png\r\nContent-ID: <a@b>\r\n\r\nPNG\r\n--r--\r\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Made on the first input and never deleted, so the page URL below keeps naming a living
    // context for later inputs. The "- 1" drops the string's terminating NUL from the message.
    static auto* context = [] {
        auto* c = new compose::MFMessageLoadingContextRef(std::make_shared<compose::MFMessageLoadingContext>(
            mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(kMessage, kMessage + sizeof kMessage - 1))));
        (*c)->load(true);
        return c;
    }();
    static auto page = quillon::MFMessageContentURLProtocol::URLForLoadingContext(*context);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto url = gnd::GndURL::URLWithString(text);
    if (!url) return 0;
    auto cid = quillon::MFContentIDURLProtocol::contentIDForURL(*url);
    const bool accepted = quillon::MFContentIDURLProtocol::canInitWithRequest({url, page});
    // With a living page, acceptance depends on the content ID alone: "cid:x" must be accepted
    // although no part has that ID, and a URL that yields no ID must be refused.
    fuzzCheck(accepted == !cid.empty());
    // Here the input serves as its own page, so it may be accepted only if it also names a living
    // context.
    fuzzCheck(!quillon::MFContentIDURLProtocol::canInitWithRequest({url, url}) ||
              quillon::MFMessageContentURLProtocol::loadingContextForURL(url) != nullptr);
    if (!accepted) return 0;
    auto client = std::make_shared<gnd::GndURLCollectingClient>();
    auto protocol = std::make_shared<quillon::MFContentIDURLProtocol>(gnd::GndURLRequest{url, page}, client);
    protocol->startLoading();
    // A load that never answers fails the run after the wait instead of passing unnoticed.
    fuzzCheck(client->waitForAnswer(10));
    auto answer = client->answer();
    // The match is exact: a@b must bring the PNG part without an error, while an accepted ID such
    // as x must end in the resource-unavailable error.
    if (cid == "a@b")
        fuzzCheck(!answer.error && answer.response.MIMEType == "image/png");
    else
        fuzzCheck(answer.error && answer.error->code() == gnd::GndURLErrorResourceUnavailable);
    return 0;
}
