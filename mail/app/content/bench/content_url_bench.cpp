// The content URL's answer for a 200 KB HTML message (the message parsed,
// its parts made into one page, the answer handed to the client) beside
// the same page made the plain way with GMime (parse, the alternative shown
// decoded to UTF-8, onto the page), in the same run.
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <string>
#include <vector>

#include "mail/app/content/mf_message_content_url_protocol.h"

using namespace tessel;

namespace {

// The loop tests the length before it adds a row, so the HTML passes 200 * 1024 = 204800 bytes by
// less than one row, plus the closing tags. The plain part comes first and the HTML part second,
// the order in which the baseline's backward search finds the HTML at once.
std::vector<uint8_t> largeHTMLMessage() {
    std::string html = "<html><body>";
    int n = 0;
    while (html.size() < 200 * 1024)
        html += "<p class=\"row\">Row " + std::to_string(n++) +
                ": the quarterly figures, the <b>offsite</b> plans and a <a href=\"https://example.com/\">link</a>.</p>\r\n";
    // The last line break puts the closing "--b--" at the start of a line, where a MIME parser
    // looks for it. It counts as part of the delimiter, so the decoded page ends at "</html>".
    html += "</body></html>\r\n";
    std::string m =
        "From: Ana Lima <ana@example.com>\r\nTo: tester@example.com\r\nSubject: Big newsletter\r\n"
        "Message-ID: <big@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nPlain version.\r\n"
        "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "--b--\r\n";
    return {m.begin(), m.end()};
}

// Built on the first call and kept, so the benchmarks read identical bytes and later calls cost
// nothing.
const std::vector<uint8_t>& message() {
    static const auto m = largeHTMLMessage();
    return m;
}

void BM_ContentURLAnswer(benchmark::State& state) {
    // The context is made and loaded once, ahead of the timed loop. An iteration covers a new
    // client and protocol, from startLoading until the answer has arrived.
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
    // Throughput counts message bytes read, not page bytes made. The baseline divides by the same
    // size, so the rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message().size()));
    state.SetLabel("vs BM_GMimePlainPage; goal <= 3x");
}
// Wall time is what counts here: the answer is waited for while other threads work, and the CPU
// time of this thread would leave that out.
BENCHMARK(BM_ContentURLAnswer)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The page alone, without the URL-loading system's hand-overs between threads.
void BM_MessagePage(benchmark::State& state) {
    auto context = std::make_shared<compose::MFMessageLoadingContext>(mail::MFMailMessage::messageWithRFC822Data(message()));
    context->load(true);
    for (auto _ : state) {
        // Fetching the event stays inside the loop, so its cost is measured together with making
        // the page.
        auto [event, error] = compose::detail::currentEvent(context);
        auto page = quillon::MFMessageContentURLProtocol::pageDataForLoadEvent(event, error);
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message().size()));
    state.SetLabel("vs BM_GMimePlainPage; goal <= 3x");
}
BENCHMARK(BM_MessagePage)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Baseline: the same page the plain way with GMime. Reading the message
// alone would leave out what ours also does for the page: pick the
// alternative shown, decode it (transfer encoding, character set to UTF-8),
// check it is UTF-8 and put it on the page.
void appendShownParts(GMimeObject* object, std::vector<uint8_t>& page) {
    // Walks the MIME tree depth first and appends to one shared page, so parts land in message
    // order. For the benchmark's message the root is multipart/alternative with n = 2: i = 1 is
    // text/html, gets appended, and the plain part at i = 0 is not visited.
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int n = g_mime_multipart_get_count(multipart);
        GMimeContentType* type = g_mime_object_get_content_type(object);
        // Alternatives run from plainest to richest, hence the search from the end. Only direct
        // text children qualify. This branch must return by itself, or the loop below would append
        // the other alternatives too.
        if (g_mime_content_type_is_type(type, "multipart", "alternative")) {
            // The last alternative that is text shows.
            for (int i = n - 1; i >= 0; --i) {
                GMimeObject* sub = g_mime_multipart_get_part(multipart, i);
                if (g_mime_content_type_is_type(g_mime_object_get_content_type(sub), "text", "*")) {
                    appendShownParts(sub, page);
                    return;
                }
            }
            return;
        }
        for (int i = 0; i < n; ++i) appendShownParts(g_mime_multipart_get_part(multipart, i), page);
        return;
    }
    // A text/plain part ends here and adds nothing, even when it was the alternative picked above.
    if (!GMIME_IS_TEXT_PART(object) ||
        !g_mime_content_type_is_type(g_mime_object_get_content_type(object), "text", "html"))
        return;
    // The content is borrowed from the part, so it is not unreferenced here.
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    if (!content) return;
    GByteArray* bytes = g_byte_array_new();
    GMimeStream* out = g_mime_stream_mem_new_with_byte_array(bytes);
    // The byte array has to outlive the stream: it is read after `out` is released, and a stream
    // that owned it would have freed it by then.
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(out), FALSE);
    GMimeStream* target = out;
    const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
    // UTF-8 content, as in the benchmark's message, skips the filter. With no charset given, the
    // bytes go through unchanged and the check below decides.
    if (charset && g_ascii_strcasecmp(charset, "utf-8") != 0) {
        target = g_mime_stream_filter_new(out);
        GMimeFilter* filter = g_mime_filter_charset_new(charset, "UTF-8");
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(target), filter);
        // The filter stream holds its own reference, so this one can go at once.
        g_object_unref(filter);
    }
    g_mime_data_wrapper_write_to_stream(content, target);
    // The charset filter may hold back the end of its input; the flush pushes it into `bytes`
    // before the streams go.
    g_mime_stream_flush(target);
    // Without a filter `target` and `out` are the same object, which must be released only once.
    if (target != out) g_object_unref(target);
    g_object_unref(out);
    // A part that fails the check is left out whole. A NUL byte within the length fails it too.
    if (g_utf8_validate(reinterpret_cast<const char*>(bytes->data), bytes->len, nullptr))
        page.insert(page.end(), bytes->data, bytes->data + bytes->len);
    g_byte_array_unref(bytes);
}

std::vector<uint8_t> plainPage() {
    std::vector<uint8_t> page;
    // The memory stream copies the buffer, so that copy is part of the baseline's time.
    GMimeStream* stream =
        g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(message().data()), message().size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* m = g_mime_parser_construct_message(parser, nullptr);
    if (m) {
        // The root part belongs to the message. Its text has been copied into `page` by the time
        // the message is released.
        appendShownParts(g_mime_message_get_mime_part(m), page);
        g_object_unref(m);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return page;
}

void BM_GMimePlainPage(benchmark::State& state) {
    // GMime must be initialised before plainPage() runs. The benchmark library may enter this
    // function several times to settle the iteration count, so this and the comparison below can
    // repeat, but outside the timed loop.
    g_mime_init();
    // The same bytes as our page, or the two do not compare.
    {
        auto context = std::make_shared<compose::MFMessageLoadingContext>(mail::MFMailMessage::messageWithRFC822Data(message()));
        context->load(true);
        auto [event, error] = compose::detail::currentEvent(context);
        auto ours = quillon::MFMessageContentURLProtocol::pageDataForLoadEvent(event, error);
        // The null test comes first because `ours` is dereferenced next. A mismatch leaves before
        // the loop, so no baseline time is reported.
        if (!ours || *ours != plainPage()) return state.SkipWithError("the plain page differs from ours");
    }
    size_t bytes = 0;
    for (auto _ : state) {
        auto page = plainPage();
        bytes = page.size();
        benchmark::DoNotOptimize(page);
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message().size()));
}
BENCHMARK(BM_GMimePlainPage)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

