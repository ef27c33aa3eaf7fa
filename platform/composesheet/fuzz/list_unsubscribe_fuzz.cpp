// List-Unsubscribe values as any message may write them: the reader turns
// any bytes into one mailto URL or nothing, and the message written from an
// offer has one-line header fields and goes only to the URL's recipients.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/composesheet/mf_list_unsubscribe.h"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view value(reinterpret_cast<const char*>(data), size);
    auto url = compose::MFListUnsubscribeMailtoURL(value);
    if (url && url->compare(0, 7, "mailto:") != 0 && url->compare(0, 7, "MAILTO:") != 0) {
        std::string lower = url->substr(0, 7);
        for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (lower != "mailto:") std::abort();
    }
    compose::MFListUnsubscribeHeaders headers;
    headers.listUnsubscribe = std::string(value);
    headers.fromName = std::string(value.substr(0, 64));
    headers.recipient = "me@example.com";
    auto offer = compose::MFListUnsubscribeSuggestion::suggestionFromHeaders(headers);
    if (!offer) return 0;
    if (!url) std::abort();
    if (offer->unsubscribeRecipients().empty() ||
        offer->unsubscribeRecipients().size() > compose::kMFListUnsubscribeMaxRecipients)
        std::abort();
    const auto delivery = compose::MFListUnsubscribeMessageGenerator::deliveryForSuggestion(*offer);
    const std::string text(delivery.message.begin(), delivery.message.end());
    const auto end = text.find("\r\n\r\n");
    if (end == std::string::npos) std::abort();
    // Every header line is one of ours, with no bare CR or LF inside it.
    const std::string head = text.substr(0, end + 2);
    size_t lines = 0;
    for (size_t at = 0; at < head.size();) {
        const auto eol = head.find("\r\n", at);
        const std::string line = head.substr(at, eol - at);
        if (line.find_first_of("\r\n") != std::string::npos) std::abort();
        static const char* const kNames[] = {"From: ", "To: ", "Subject: ", "Date: ", "Message-ID: ", "MIME-Version: ",
                                             "Content-Type: ", "Content-Transfer-Encoding: "};
        bool known = false;
        for (auto name : kNames) known = known || line.rfind(name, 0) == 0;
        if (!known) std::abort();
        ++lines;
        at = eol + 2;
    }
    if (lines != 8) std::abort();
    (void)compose::MFListUnsubscribeMessageGenerator::senderForSuggestion(*offer);
    return 0;
}
