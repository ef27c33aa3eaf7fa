// The content URL protocol: URLs of loading contexts, the page a message
// becomes (table over fixture messages of every body form and the malformed
// ones), the error and empty pages, cancellation, inline parts by content
// ID, and the attachments store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "mail/app/content/mf_content_id_url_protocol.h"
#include "mail/app/content/mf_message_content_attachments.h"
#include "mail/app/content/mf_message_content_url_protocol.h"
#include "mail/app/content/mf_message_content_view_error.h"
#include "mail/app/content/mf_tap_preventing_recognizer.h"
#include "mail/app/model/mail_error_values.h"
#include "platform/foundation/gnd_user_defaults.h"

namespace tessel::quillon {
namespace {

using compose::MFMessageLoadingContext;
using compose::MFMessageLoadingContextRef;

// A file that cannot be opened gives an empty vector and no error, which is why the page test
// checks that its fixture exists before reading it. Binary mode keeps the line ends of the message
// as they are on disk.
std::vector<uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::fstream::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The context is made but not loaded. Tests that care about timing call load themselves, and those
// that only need a context to own a URL pass no data at all.
MFMessageLoadingContextRef contextWithData(std::vector<uint8_t> data) {
    return std::make_shared<MFMessageLoadingContext>(mail::MFMailMessage::messageWithRFC822Data(std::move(data)));
}

// Here the load is already asked for, so a page request for this context gets its answer without
// further help from the test.
MFMessageLoadingContextRef contextWithFile(const std::filesystem::path& p) {
    auto ctx = contextWithData(readFile(p));
    ctx->load(true);
    return ctx;
}

// Keeps the protocol instance alive beside the client that collects its answer. Dropping the
// instance early would end the load without an answer, as ADestroyedProtocolAnswersNobody shows.
// The protocol stays null when no class takes the request, so callers check it first.
struct Load {
    std::shared_ptr<gnd::GndURLCollectingClient> client = std::make_shared<gnd::GndURLCollectingClient>();
    std::shared_ptr<gnd::GndURLProtocol> protocol;
};

// Loads `url` as the URL-loading system does: the class that answers, one
// instance, started.
Load load(const gnd::GndURLRef& url, const gnd::GndURLRef& mainDocument = nullptr) {
    Load l;
    gnd::GndURLRequest request{url, mainDocument};
    auto cls = gnd::GndURLProtocol::protocolClassForRequest(request);
    // No class wants this URL. The result then has a client but no protocol, which
    // AURLDiesWithItsContext uses as its sign that a URL was left alone.
    if (!cls) return l;
    l.protocol = cls->make(request, nullptr, l.client);
    l.protocol->startLoading();
    return l;
}

std::string pageFor(const MFMessageLoadingContextRef& ctx) {
    auto l = load(MFMessageContentURLProtocol::URLForLoadingContext(ctx));
    EXPECT_TRUE(l.protocol);
    // The ASSERT macros cannot be used in a function that returns a value, so the null case is
    // left by hand after the EXPECT has recorded it.
    if (!l.protocol) return {};
    EXPECT_TRUE(l.client->waitForAnswer(10));
    auto a = l.client->answer();
    EXPECT_FALSE(a.error) << (a.error ? a.error->description() : "");
    return l.client->text();
}

// The content ID goes into the attachment's first argument, into the MIME part and onto the
// attachment itself, so all three agree. The three body bytes are arbitrary: the tests using this
// helper look at type, name and ID, not at the contents.
mail::MFAttachmentRef attachment(std::string cid, std::string type, std::string name = "f") {
    mail::MFMimePart part;
    part.contentType = type;
    part.filename = name;
    part.contentID = cid;
    part.body = {1, 2, 3};
    auto a = std::make_shared<mail::MFAttachment>("cid:" + cid, "1", part);
    a->setContentID(cid);
    return a;
}

TEST(ContentURLRegistry, URLsAreOnePerContextAndFindTheirContext) {
    auto a = contextWithData({});
    auto b = contextWithData({});
    auto ua = MFMessageContentURLProtocol::URLForLoadingContext(a);
    ASSERT_TRUE(ua);
    EXPECT_EQ(ua->scheme(), "x-corvex-msg-load-wk2");
    // The URL has no "//" part. What follows the scheme is plain path, and that path is the
    // context's number, which the comparison below reads with stoull.
    EXPECT_FALSE(ua->hasAuthority());
    EXPECT_EQ(ua, MFMessageContentURLProtocol::URLForLoadingContext(a));
    auto ub = MFMessageContentURLProtocol::URLForLoadingContext(b);
    EXPECT_NE(ua->absoluteString(), ub->absoluteString());
    // The counter only grows: the later context has the higher number.
    EXPECT_LT(std::stoull(ua->path()), std::stoull(ub->path()));
    EXPECT_EQ(MFMessageContentURLProtocol::loadingContextForURL(ua), a);

    // The number alone identifies the context: the scheme's case does not matter and a query is
    // ignored. Digits added at the end make another number, so 7 would become 71234567, which
    // belongs to no context here. An empty path and the right number under another scheme are
    // refused too.
    struct Case {
        std::string url;
        bool found;
    } cases[] = {
        {ua->absoluteString(), true},
        {"X-CORVEX-MSG-LOAD-WK2:" + ua->path(), true},
        {ua->absoluteString() + "?message-id=%3Cm%40x%3E&subject=Hi_there&pid=4242", true},
        {ua->absoluteString() + "1234567", false},
        {"x-corvex-msg-load-wk2:", false},
        {"https:" + ua->path(), false},
    };
    for (const auto& c : cases) {
        auto url = gnd::GndURL::URLWithString(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(MFMessageContentURLProtocol::canInitWithRequest({url, nullptr}), c.found) << c.url;
    }
    // A request without a URL must be turned down, not followed into a null pointer.
    EXPECT_FALSE(MFMessageContentURLProtocol::canInitWithRequest({}));
}

TEST(ContentURLRegistry, AURLDiesWithItsContext) {
    // A registry of the test's own makes the counts exact: contexts registered in the shared one
    // by other tests do not show up here.
    auto registry = std::make_shared<MFMessageContentURLProtocolRegistry>();
    MFMessageContentURLProtocol::setRegistry(registry);
    gnd::GndURLRef url;
    {
        auto ctx = contextWithData({});
        url = MFMessageContentURLProtocol::URLForLoadingContext(ctx);
        EXPECT_EQ(registry->count(), 1u);
        EXPECT_TRUE(MFMessageContentURLProtocol::canInitWithRequest({url, nullptr}));
    }
    // The URL object is still held, but the context went out of scope with the block above. The
    // registry must not have kept it alive, and its entry has to be gone as well, so the count is
    // back at 0.
    EXPECT_FALSE(MFMessageContentURLProtocol::canInitWithRequest({url, nullptr}));
    EXPECT_EQ(registry->count(), 0u);
    EXPECT_FALSE(load(url).protocol) << "a URL no context owns is left to the loading system";
    // Passing null puts the shared registry back. The setting outlives the test, so without this
    // later tests would go on using the private registry.
    MFMessageContentURLProtocol::setRegistry(nullptr);
    EXPECT_EQ(MFMessageContentURLProtocol::registry(), MFMessageContentURLProtocolRegistry::sharedRegistry());
}

TEST(ContentURLRegistry, ContextsMadeOnManyThreadsGetDistinctURLs) {
    std::vector<MFMessageLoadingContextRef> contexts(64);
    // All contexts exist before the first thread starts and stay alive in the vector to the end.
    // The threads therefore compete in handing out URLs and nothing else, and no number is freed
    // in between.
    for (auto& c : contexts) c = contextWithData({});
    std::vector<std::string> urls(contexts.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread steps by 4 from its own start, so thread 1 takes 1, 5, 9 and so on, 16
            // contexts each. No two threads write the same element of urls, which is why the
            // vector needs no lock.
            for (size_t i = t; i < contexts.size(); i += 4)
                urls[i] = MFMessageContentURLProtocol::URLForLoadingContext(contexts[i])->absoluteString();
        });
    for (auto& t : threads) t.join();
    // std::unique compares neighbours only, so equal URLs have to be brought together by sorting
    // first.
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(std::unique(urls.begin(), urls.end()), urls.end());
}

// Every fixture message as a page: what must be there and what must not.
struct PageCase {
    // A leading "content/" selects the fixtures of this directory; any other path is taken
    // relative to the general mail fixtures.
    std::string file;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

// gtest finds this by argument-dependent lookup when it prints a parameter. It keeps the output to
// the file name and leaves out the lists of strings.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.file; }

class MessagePages : public ::testing::TestWithParam<PageCase> {};

TEST_P(MessagePages, RendersTheBodyAsOnePage) {
    const auto& c = GetParam();
    // rfind with position 0 is a test for a prefix, and 8 is the length of "content/":
    // "content/3-latin1.eml" becomes "3-latin1.eml" under the content fixtures.
    std::filesystem::path p = c.file.rfind("content/", 0) == 0
                                  ? std::filesystem::path(QUILLON_CONTENT_FIXTURES_DIR) / c.file.substr(8)
                                  : std::filesystem::path(QUILLON_FIXTURES_DIR) / c.file;
    ASSERT_TRUE(std::filesystem::exists(p)) << p;
    auto page = pageFor(contextWithFile(p));
    // The whole page is added to a failure, since a missing string alone would not show what was
    // rendered in its place.
    for (const auto& s : c.present) EXPECT_NE(page.find(s), std::string::npos) << c.file << " lacks " << s << "\n" << page;
    for (const auto& s : c.absent) EXPECT_EQ(page.find(s), std::string::npos) << c.file << " has " << s << "\n" << page;
}

// The strings pin one decision per message: the rich alternative replaces the plain one, Latin-1
// text arrives as UTF-8, levels of quoting become nested blockquotes, and angle brackets in plain
// text are escaped. A case that expects just "<" asks for no more than some markup, delivered
// without an error.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, MessagePages,
    ::testing::Values(
        PageCase{"content/1-alternative.eml", {"<b>rich</b> alternative"}, {"The plain alternative"}},
        PageCase{"content/2-related.eml", {"<img src=\"cid:logo@example.com\">", "Our logo"}, {"iVBOR", "<attachment"}},
        PageCase{"content/3-latin1.eml", {"Caf\xC3\xA9 cr\xC3\xA8me at na\xC3\xAFve"}, {"=E9"}},
        PageCase{"content/4-quoted.eml",
                 {"Sounds good to me.", "<blockquote type=\"cite\">Shall we meet at &lt;noon&gt;?<br>",
                  "<blockquote type=\"cite\">Is Friday fine?<br></blockquote>Let me know.<br></blockquote>"},
                 {"&gt;&gt;", "<noon>"}},
        PageCase{"content/5-mixed-nested.eml",
                 {"Chart \xE2\x80\x9Cquoted\xE2\x80\x9D below", "cid:chart@example.com", "<attachment id=",
                  "title=\"notes.pdf\"", "type=\"application/pdf\""},
                 {"Plain of the nested message"}},
        PageCase{"content/6-html-script.eml", {"Visible text"}, {}},
        PageCase{"content/7-empty-body.eml", {"<i><font color=#888>This message has no content.</font></i>"}, {}},
        PageCase{"INBOX/1-lunch.eml", {"<html><body>"}, {"<html dir=auto><body><i>"}},
        PageCase{"INBOX/4-newsletter+S.eml", {"<"}, {"<font color=#888>"}},
        PageCase{"INBOX/11-photos.eml", {"<img src=\"cid:", "alt=\"pier.png\""}, {}},
        PageCase{"INBOX/12-invoice+F.eml", {"title=\"invoice-2023-117.pdf\""}, {}},
        PageCase{"Conversation/1-offsite-plan+S.eml", {"type=\"text/calendar\""}, {}},
        PageCase{"Malformed/1-type-without-subtype.eml", {"<html><body>"}, {}},
        PageCase{"Malformed/2-body-without-blank-line.eml", {"<"}, {}},
        PageCase{"Malformed/3-no-header-section.eml", {"<"}, {}},
        PageCase{"Malformed/4-null-sender.eml", {"<html><body>"}, {}},
        PageCase{"Malformed/5-boundary-padding.eml", {"<html><body>"}, {}},
        PageCase{"Malformed/6-no-date.eml", {"<html><body>"}, {}},
        PageCase{"Malformed/7-reused-boundary.eml", {"<"}, {}},
        PageCase{"Malformed/8-commented-address.eml", {"<html><body>"}, {}}),
    [](const auto& info) {
        // Test names may hold letters, digits and underscores, so everything else is replaced:
        // "content/1-alternative.eml" becomes "content_1_alternative_eml". The cast matters
        // because isalnum is undefined for negative char values. File names that differ only in
        // punctuation would collide.
        std::string n = info.param.file;
        for (auto& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(ContentURLAnswer, TheResponseIsUncachedUTF8HTMLOfTheDataLength) {
    auto ctx = contextWithFile(std::filesystem::path(QUILLON_CONTENT_FIXTURES_DIR) / "3-latin1.eml");
    auto url = MFMessageContentURLProtocol::URLForLoadingContext(ctx);
    auto l = load(url);
    ASSERT_TRUE(l.client->waitForAnswer(10));
    auto a = l.client->answer();
    ASSERT_TRUE(a.hasResponse);
    EXPECT_EQ(a.response.MIMEType, "text/html");
    EXPECT_EQ(a.response.textEncodingName, "utf-8");
    // The length counts the bytes of the encoded page, not its characters. This fixture shows the
    // difference, as each accented letter takes two bytes in UTF-8.
    EXPECT_EQ(a.response.expectedContentLength, static_cast<int64_t>(a.data.size()));
    EXPECT_EQ(a.response.URL, url);
    EXPECT_EQ(a.policy, gnd::GndURLCacheStoragePolicy::NotAllowed);
    // Counting the calls catches a second finish or a late error, which a look at the collected
    // data would not reveal.
    EXPECT_EQ(a.calls, 3) << "response, data, finished; nothing more";
    // Stopping after the answer changes nothing.
    l.protocol->stopLoading();
    EXPECT_EQ(l.client->answer().calls, 3);
    EXPECT_FALSE(l.client->answer().error);
}

TEST(ContentURLAnswer, WaitsForTheContextsLoadAndIsNotCached) {
    auto data = readFile(std::filesystem::path(QUILLON_CONTENT_FIXTURES_DIR) / "4-quoted.eml");
    auto ctx = contextWithData(data);
    auto l = load(MFMessageContentURLProtocol::URLForLoadingContext(ctx));
    ASSERT_TRUE(l.protocol);
    // The load has started, but the context has not been told to load yet. The request must wait
    // for it and not answer with an empty or error page; the short wait is the time allowed for
    // such an early answer to turn up.
    EXPECT_FALSE(l.client->waitForAnswer(0.2)) << "nothing before the context has loaded";
    ctx->load(true);
    ASSERT_TRUE(l.client->waitForAnswer(10));
    EXPECT_NE(l.client->text().find("Sounds good"), std::string::npos);
    // A second load asks the context again.
    EXPECT_NE(pageFor(ctx).find("Sounds good"), std::string::npos);
}

TEST(ContentURLAnswer, StoppingBeforeTheLoadAnswersCancelledWithTheURL) {
    auto ctx = contextWithData(readFile(std::filesystem::path(QUILLON_CONTENT_FIXTURES_DIR) / "4-quoted.eml"));
    auto url = MFMessageContentURLProtocol::URLForLoadingContext(ctx);
    auto l = load(url);
    // The context is not loaded yet, so the request is still open when it is stopped. That is the
    // difference from stopping after the answer, which adds no error.
    l.protocol->stopLoading();
    ASSERT_TRUE(l.client->waitForAnswer(10));
    auto a = l.client->answer();
    ASSERT_TRUE(a.error);
    EXPECT_TRUE(a.error->is(gnd::GndURLErrorDomain, -999));
    EXPECT_EQ(a.error->userInfo()->getString(gnd::GndURLErrorFailingURLStringErrorKey).value_or(""),
              url->absoluteString());
    ctx->load(true); // the cancelled observer hears nothing
    std::this_thread::yield();
    // The one call is the cancellation error. If the observer were still attached, the load above
    // would add a response, data and a finish to it.
    EXPECT_EQ(l.client->answer().calls, 1);
}

TEST(ContentURLAnswer, AMessageWithoutItsBodyGetsTheUnavailablePage) {
    // Known to the library but not downloaded: no bytes to show.
    auto ctx = std::make_shared<MFMessageLoadingContext>(std::make_shared<mail::MFMailMessage>());
    auto page = pageFor(ctx);
    // pageFor also expects no error from the protocol, so the failed load has to arrive as an
    // ordinary page that the reader can see. The comparison is with the whole page, so nothing
    // else may be in it.
    EXPECT_EQ(page, "<html dir=auto><body><i><font color=#888>This message has not been downloaded from the "
                    "server.</font></i></body></html>");
}

TEST(ContentURLAnswer, ADestroyedProtocolAnswersNobody) {
    auto ctx = contextWithData(readFile(std::filesystem::path(QUILLON_CONTENT_FIXTURES_DIR) / "4-quoted.eml"));
    auto l = load(MFMessageContentURLProtocol::URLForLoadingContext(ctx));
    // Drops the instance while its request is still waiting. The client is held separately and
    // survives, so it can be asked afterwards whether anything reached it when the context loaded.
    l.protocol.reset();
    ctx->load(true);
    EXPECT_FALSE(l.client->waitForAnswer(0.3));
    EXPECT_EQ(l.client->answer().calls, 0);
}

// The page of hand-made events: the three kinds of content part, other
// errors, undecodable documents.
TEST(ContentURLPage, EventsToPages) {
    auto ctx = contextWithData({});
    compose::MFMessageLoadingContextEvent event;
    event.context = ctx;
    event.attachmentManager = std::make_shared<mail::MFAttachmentManager>();
    // The lambda holds the event by reference, so each later change to event.content is seen by
    // the next call. The text "(none)" keeps a missing result apart from a page that is merely
    // empty.
    auto pageOf = [&](const prim::Ref<prim::Error>& error = nullptr) {
        auto data = MFMessageContentURLProtocol::pageDataForLoadEvent(event, error);
        return data ? std::string(data->begin(), data->end()) : std::string("(none)");
    };
    const std::string noBody = "<html dir=auto><body><i><font color=#888>This message has no content.</font></i></body></html>";

    // The parts are joined in order with nothing between them. The image attachment becomes an img
    // tag with its content ID as source and its file name as alt text, the string goes in as
    // markup without escaping, and the null attachment adds nothing.
    event.content = std::vector<mail::MFMessageContentPart>{
        mail::MFWebMessageDocument{"text/html", "utf-8", {'<', 'p', '>', 'A', '<', '/', 'p', '>'}},
        mail::MFMessageTextAttachment{attachment("img1@x", "image/png", "a.png")},
        std::string("<hr>"),
        mail::MFMessageTextAttachment{nullptr},
    };
    EXPECT_EQ(pageOf(), "<p>A</p><img src=\"cid:img1@x\" alt=\"a.png\"><hr>");

    // A document whose bytes are not in its declared charset is detected.
    event.content = std::vector<mail::MFMessageContentPart>{mail::MFWebMessageDocument{"text/html", "utf-8", {'C', 'a', 'f', 0xE9}}};
    // A lone byte E9 at the end is not valid UTF-8. Read as Latin-1 it is an accented e, which
    // comes out as the two bytes C3 A9.
    EXPECT_EQ(pageOf(), "Caf\xC3\xA9");
    // An unknown charset name is detected too.
    event.content = std::vector<mail::MFMessageContentPart>{mail::MFWebMessageDocument{"text/html", "x-unknown", {'o', 'k'}}};
    EXPECT_EQ(pageOf(), "ok");
    // Empty documents and no parts add nothing.
    event.content = std::vector<mail::MFMessageContentPart>{mail::MFWebMessageDocument{"text/html", "utf-8", {}}};
    // A document is present but has no bytes, so it counts as no content and the placeholder page
    // appears instead of a blank one.
    EXPECT_EQ(pageOf(), noBody);

    // With the content gone, the error alone decides the page in the cases below.
    event.content.reset();
    // Domain and code both count: codes 0 and 1 of the loading context give the not-downloaded
    // page, code 2 does not. MIME errors show their description with markup escaped, or the
    // no-content page if it is empty. For other domains the secure-mail flag must be present and
    // true. Whatever matches none of these, no error included, gives the no-content page.
    struct ErrorCase {
        prim::Ref<prim::Error> error;
        std::string page;
    } cases[] = {
        {prim::makeError(compose::MFMessageLoadingContextErrorDomain, 0, "x"),
         "<html dir=auto><body><i><font color=#888>This message has not been downloaded from the server.</font></i></body></html>"},
        {prim::makeError(compose::MFMessageLoadingContextErrorDomain, 1, "x"),
         "<html dir=auto><body><i><font color=#888>This message has not been downloaded from the server.</font></i></body></html>"},
        {prim::makeError(compose::MFMIMEErrorDomain, 2000000, "Body <damaged> & lost"),
         "<html dir=auto><body><i><font color=#888>Body &lt;damaged&gt; &amp; lost</font></i></body></html>"},
        {prim::makeError(compose::MFMIMEErrorDomain, 2000000, ""), noBody},
        // A secure-mail error of any domain shows its description.
        {prim::makeError("SecureMailDomain", 7, "Signer <unknown>", prim::dict({{kMFSMIMEErrorKey, true}})),
         "<html dir=auto><body><i><font color=#888>Signer &lt;unknown&gt;</font></i></body></html>"},
        {prim::makeError("SecureMailDomain", 7, "Signer <unknown>", prim::dict({{kMFSMIMEErrorKey, false}})), noBody},
        {prim::makeError(compose::MFMessageLoadingContextErrorDomain, 2, "x"), noBody},
        {prim::makeError("OtherDomain", 0, "x"), noBody},
        {nullptr, noBody},
    };
    for (const auto& c : cases) EXPECT_EQ(pageOf(c.error), c.page) << (c.error ? c.error->description() : "none");
}

TEST(ContentURLPage, ShowAttachmentMarkupShowsTheMarkupItself) {
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    // The default belongs to the whole process and is read while the page is made, so it is set
    // before that call and removed right after it. Left in place, it would change the pages of
    // later tests.
    defaults.setBoolForKey(true, "ShowAttachmentMarkup");
    compose::MFMessageLoadingContextEvent event;
    event.attachmentManager = std::make_shared<mail::MFAttachmentManager>();
    event.content = std::vector<mail::MFMessageContentPart>{
        mail::MFMessageTextAttachment{attachment("doc@x", "application/pdf", "d.pdf")}};
    auto data = *MFMessageContentURLProtocol::pageDataForLoadEvent(event, nullptr);
    std::string page(data.begin(), data.end());
    defaults.removeObjectForKey("ShowAttachmentMarkup");
    EXPECT_NE(page.find("<attachment id=\"doc@x\""), std::string::npos);
    // The page holds the attachment tag twice: once as live markup, as the line above checks, and
    // once escaped so that it can be read as text.
    EXPECT_NE(page.find("&lt;attachment id=&quot;doc@x&quot;"), std::string::npos) << page;
}

TEST(ContentURLPage, NoDataAnswersResourceUnavailable) {
    auto url = gnd::GndURL::URLWithString("x-corvex-msg-load-wk2:7");
    // A missing value is different from empty data: it gives an error and no response. The error
    // carries the URL as a string, so whoever receives it can tell which load failed.
    auto r = MFMessageContentURLProtocol::cachedResponseWithData(url, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error()->is(gnd::GndURLErrorDomain, -1008));
    EXPECT_EQ(r.error()->userInfo()->getString(gnd::GndURLErrorFailingURLStringErrorKey).value_or(""),
              "x-corvex-msg-load-wk2:7");
}

TEST(ContentIDURLs, InlinePartsComeFromThePagesOwnMessageOnly) {
    auto related = contextWithFile(std::filesystem::path(QUILLON_CONTENT_FIXTURES_DIR) / "2-related.eml");
    auto other = contextWithFile(std::filesystem::path(QUILLON_CONTENT_FIXTURES_DIR) / "4-quoted.eml");
    MFContentIDURLProtocol::protocolClass();
    auto page = MFMessageContentURLProtocol::URLForLoadingContext(related);
    auto otherPage = MFMessageContentURLProtocol::URLForLoadingContext(other);
    auto cid = gnd::GndURL::URLWithString("cid:logo@example.com");

    // Two things choose the part: the main document's URL finds the message and the content ID
    // finds the part within it. The cid URL alone does not say which message is meant.
    auto l = load(cid, page);
    ASSERT_TRUE(l.protocol);
    ASSERT_TRUE(l.client->waitForAnswer(10));
    auto a = l.client->answer();
    ASSERT_FALSE(a.error);
    EXPECT_EQ(a.response.MIMEType, "image/png");
    // Must stop the test when it fails, since the next line reads into the data. A PNG file starts
    // with one byte that is not text, followed by the letters PNG, hence the range from 1 to 4.
    ASSERT_GE(a.data.size(), 8u);
    EXPECT_EQ(std::string(a.data.begin() + 1, a.data.begin() + 4), "PNG");

    // An ID the message does not have is still accepted by the protocol and answered with an
    // error, unlike the requests further down, which it does not take at all.
    auto missing = load(gnd::GndURL::URLWithString("cid:nothing@example.com"), page);
    ASSERT_TRUE(missing.client->waitForAnswer(10));
    EXPECT_TRUE(missing.client->answer().error->is(gnd::GndURLErrorDomain, -1008));
    // The same content ID under another message's page must fail although the first message has
    // that part. Otherwise one message could show the inline parts of another.
    auto elsewhere = load(cid, otherPage);
    ASSERT_TRUE(elsewhere.client->waitForAnswer(10));
    EXPECT_TRUE(elsewhere.client->answer().error->is(gnd::GndURLErrorDomain, -1008));
    // Without a page of ours, or with an empty ID, nobody answers.
    EXPECT_FALSE(MFContentIDURLProtocol::canInitWithRequest({cid, nullptr}));
    EXPECT_FALSE(MFContentIDURLProtocol::canInitWithRequest({cid, gnd::GndURL::URLWithString("https://example.com/")}));
    EXPECT_FALSE(MFContentIDURLProtocol::canInitWithRequest({gnd::GndURL::URLWithString("cid:"), page}));
    // The scheme matches in any case, and the ID is percent-decoded before its angle brackets are
    // taken off: "%3Ca%40b%3E" becomes "<a@b>" and then "a@b".
    EXPECT_EQ(MFContentIDURLProtocol::contentIDForURL(*gnd::GndURL::URLWithString("CID:%3Ca%40b%3E")), "a@b");
}


TEST(MessageContentAttachments, ContentIDsElementIDsAndOrder) {
    MFMessageContentAttachments store;
    // Lookups in an empty store, and with no ID at all, give null and do not fail.
    EXPECT_FALSE(store.attachmentForContentID(std::nullopt));
    EXPECT_FALSE(store.attachmentForElementID("e1"));
    auto first = attachment("c1", "image/png");
    auto second = attachment("c1", "application/pdf");
    auto pdf = attachment("c2", "application/pdf");
    store.registerAttachmentContentID(first, "c1");
    store.registerAttachmentContentID(pdf, "c2");
    store.registerAttachmentContentID(second, "c1");
    EXPECT_EQ(store.attachmentForContentID("c1"), second) << "with the default comparator the last registered";
    // The list has one entry per content ID, not one per registration. c1 keeps the place of its
    // first registration while its attachment is now the second one, so pdf comes after it
    // although it was registered before second.
    EXPECT_EQ(store.attachments(), (std::vector<mail::MFAttachmentRef>{second, pdf}));
    // c1 did have an image, but the later PDF took its place, and the image list goes by the
    // attachment that is found for each ID.
    EXPECT_TRUE(store.imageAttachments().empty());
    EXPECT_TRUE(store.parcelinkAttachments().empty());

    store.associateElementIDContentID("e1", "unknown"); // logged and ignored
    EXPECT_FALSE(store.attachmentForElementID("e1"));
    store.associateElementIDContentID("e1", "c1");
    EXPECT_EQ(store.attachmentForElementID("e1"), second);
    // Linking an element to a content ID also reorders the list, so the attachments follow the
    // order in which elements were linked. The refused link to "unknown" above changes nothing.
    EXPECT_EQ(store.attachments(), (std::vector<mail::MFAttachmentRef>{pdf, second})) << "c1 moved to the end";

    // A comparator ranking images last keeps the image as the one found.
    store.removeAllAttachments();
    // Clearing has to drop the element links too, or e1 would still lead to an attachment the
    // store no longer lists.
    EXPECT_TRUE(store.attachments().empty());
    EXPECT_FALSE(store.attachmentForElementID("e1"));
    store.setAttachmentComparator(
        [](const mail::MFAttachment& a, const mail::MFAttachment& b) {
            // The result is positive when the first argument ranks later: image against PDF gives
            // 1 - 0 = 1. The attachment ranked last is the one found, so the image wins although
            // the PDF is registered after it.
            return int(a.isDisplayableImage()) - int(b.isDisplayableImage());
        },
        "images-last");
    store.registerAttachmentContentID(first, "c1");
    store.registerAttachmentContentID(second, "c1");
    EXPECT_EQ(store.attachmentForContentID("c1"), first);
    EXPECT_EQ(store.imageAttachments(), (std::vector<mail::MFAttachmentRef>{first}));
    EXPECT_EQ(store.attachmentComparatorTag(), "images-last");
}

// The two questions have opposite answers for each recognizer. Against a tap of the same count the
// guard prevents and cannot be prevented; against a tap left at its default count, or a long
// press, it gives way, so those gestures keep working.
TEST(TapPreventingRecognizer, TakesOnlyTapsOfItsOwnCount) {
    MFTapPreventingRecognizer guard;
    guard.setNumberOfTapsRequired(2);
    tv::TVTapGestureRecognizer doubleTap, singleTap;
    doubleTap.setNumberOfTapsRequired(2);
    tv::TVLongPressGestureRecognizer press;
    EXPECT_TRUE(guard.canPreventGestureRecognizer(doubleTap));
    EXPECT_FALSE(guard.canBePreventedByGestureRecognizer(doubleTap));
    EXPECT_FALSE(guard.canPreventGestureRecognizer(singleTap));
    EXPECT_TRUE(guard.canBePreventedByGestureRecognizer(singleTap));
    EXPECT_FALSE(guard.canPreventGestureRecognizer(press));
    EXPECT_TRUE(guard.canBePreventedByGestureRecognizer(press));
}

} // namespace
} // namespace tessel::quillon
