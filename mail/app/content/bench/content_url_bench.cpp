// The content URL's answer for a 200 KB HTML message (the message parsed,
// its parts made into one page, the answer handed to the client) beside
// GMime's plain parse of the same bytes, in the same run.
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <string>
#include <vector>

#include "mail/app/content/mf_message_content_url_protocol.h"

using namespace tessel;

namespace {

std::vector<uint8_t> largeHTMLMessage() {
    std::string html = "<html><body>";
    int n = 0;
    while (html.size() < 200 * 1024)
        html += "<p class=\"row\">Row " + std::to_string(n++) +
                ": the quarterly figures, the <b>offsite</b> plans and a <a href=\"https://example.com/\">link</a>.</p>\r\n";
    html += "</body></html>\r\n";
    std::string m =
        "From: Ana Lima <ana@example.com>\r\nTo: tester@example.com\r\nSubject: Big newsletter\r\n"
        "Message-ID: <big@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nPlain version.\r\n"
        "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "--b--\r\n";
    return {m.begin(), m.end()};
}

const std::vector<uint8_t>& message() {
    static const auto m = largeHTMLMessage();
    return m;
}

void BM_ContentURLAnswer(benchmark::State& state) {
    auto context = std::make_shared<compose::MFMessageLoadingContext>(mail::MFMailMessage::messageWithRFC822Data(message()));
    context->load(true);
    auto url = quillon::MFMessageContentURLProtocol::URLForLoadingContext(context);
    size_t bytes = 0;
    for (auto _ : state) {
        auto client = std::make_shared<gnd::GndURLCollectingClient>();
        auto protocol = quillon::MFMessageContentURLProtocol::make({url, nullptr}, nullptr, client);
        protocol->startLoading();
        if (!client->waitForAnswer(30)) state.SkipWithError("no answer");
        bytes = client->answer().data.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message().size()));
    state.SetLabel("vs BM_GMimeParse; goal <= 3x");
}
BENCHMARK(BM_ContentURLAnswer)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The page alone, without the URL-loading system's hand-overs between threads.
void BM_MessagePage(benchmark::State& state) {
    auto context = std::make_shared<compose::MFMessageLoadingContext>(mail::MFMailMessage::messageWithRFC822Data(message()));
    context->load(true);
    for (auto _ : state) {
        auto [event, error] = compose::detail::currentEvent(context);
        auto page = quillon::MFMessageContentURLProtocol::pageDataForLoadEvent(event, error);
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message().size()));
    state.SetLabel("vs BM_GMimeParse; goal <= 3x");
}
BENCHMARK(BM_MessagePage)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Baseline: GMime reads the same message, nothing more.
void BM_GMimeParse(benchmark::State& state) {
    g_mime_init();
    for (auto _ : state) {
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(message().data()),
                                                                message().size());
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        GMimeMessage* m = g_mime_parser_construct_message(parser, nullptr);
        benchmark::DoNotOptimize(m);
        if (m) g_object_unref(m);
        g_object_unref(parser);
        g_object_unref(stream);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message().size()));
}
BENCHMARK(BM_GMimeParse)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

