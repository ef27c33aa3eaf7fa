/*
 * Follows a message posted by a web page's script through its stages. JSON text becomes a value
 * within depth and length limits, the value becomes a typed body or a problem text, and the router
 * turns that into a receiver call or a log line. The early tests feed the JSON reader and the body
 * parsers directly, and the router tests then run the whole chain with a recording receiver and a
 * mark in the log file. The last test covers the scripts on the sending side, which must be the
 * resource files joined in a fixed order and built once per process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mail/app/content/mf_script_message_json.h"
#include "mail/app/content/mf_script_message_parser.h"
#include "mail/app/content/mf_script_message_router.h"
#include "mail/app/content/mf_user_script_library.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

// The build passes this directory in as a macro. The corpus and the script resources are read from
// the source tree at run time, so these tests need that tree to be present.
const std::filesystem::path kContentDir = QUILLON_CONTENT_SOURCE_DIR;

TEST(ScriptMessageJSON, ReadsWhatTheWebViewHandsOn) {
    struct Case {
        const char* json;
        prim::Ref<prim::Value> value;
    } cases[] = {
        {R"("text")", prim::str("text")},
        {"true", prim::boolean(true)},
        {"null", prim::null()},
        {"-12", prim::num(-12)},
        {"2.5", prim::num(2.5)},
        {"18446744073709551615", prim::Number::fromUInt(18446744073709551615u)},
        {R"({"b": [1, "x", {"c": null}], "a": false})",
         prim::dict({{"b", prim::array({1, "x", prim::dict({{"c", nullptr}})})}, {"a", false}})},
        {R"({"k": 1, "k": 2})", prim::dict({{"k", 2}})},
        {R"("\u00e9\ud83d\ude00")", prim::str("\xc3\xa9\xf0\x9f\x98\x80")},
        {"  [ ]  ", prim::Array::make()},
    };
    for (const Case& c : cases) {
        auto value = MFScriptMessageJSON::parse(c.json);
        ASSERT_TRUE(value.ok()) << c.json << ": " << value.error()->message();
        // The type is compared as well as the value, so a result that counts as equal but has
        // another type still fails the case.
        EXPECT_EQ((*value)->typeID(), c.value->typeID()) << c.json;
        EXPECT_TRUE((*value)->isEqual(*c.value)) << c.json << " gave " << (*value)->description();
    }
    // Objects keep their keys in the page's order.
    auto ordered = MFScriptMessageJSON::parse(R"({"z": 1, "a": 2, "m": 3})");
    ASSERT_TRUE(ordered.ok());
    std::vector<std::string> keys;
    // The keys are collected by walking the dictionary, since an equality check alone need not
    // notice a changed order.
    for (const auto& [key, value] : *prim::cast<prim::Dictionary>(*ordered)) keys.push_back(key->description());
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
}

// Malformed text, excess depth and excess length have their own codes in one error domain. The
// byte cases are strings that are not UTF-8: \xff\xfe can never occur in it, and \xc3 begins a
// two-byte character that is then cut off by the quote.
TEST(ScriptMessageJSON, RefusesWhatIsNotOneBoundedJSONValue) {
    // This text has exactly kMaximumDepth nested arrays and must still be accepted. The bracket
    // pair added for tooDeep makes one level more, so the two texts sit on either side of the
    // limit.
    std::string deepest(MFScriptMessageJSON::kMaximumDepth, '[');
    deepest += std::string(MFScriptMessageJSON::kMaximumDepth, ']');
    std::string tooDeep = "[" + deepest + "]";
    struct Case {
        std::string json;
        int64_t code;
    } cases[] = {
        {"", MFScriptMessageJSON::kMalformed},
        {"{", MFScriptMessageJSON::kMalformed},
        {"[1,]", MFScriptMessageJSON::kMalformed},
        {"true false", MFScriptMessageJSON::kMalformed},
        {"NaN", MFScriptMessageJSON::kMalformed},
        {"{'a': 1}", MFScriptMessageJSON::kMalformed},
        {"\"\xff\xfe\"", MFScriptMessageJSON::kMalformed},
        {"\"\xc3\"", MFScriptMessageJSON::kMalformed},
        {"/* c */ 1", MFScriptMessageJSON::kMalformed},
        {tooDeep, MFScriptMessageJSON::kTooDeep},
        {"{\"a\":" + tooDeep + "}", MFScriptMessageJSON::kTooDeep},
    };
    for (const Case& c : cases) {
        auto value = MFScriptMessageJSON::parse(c.json);
        ASSERT_FALSE(value.ok()) << c.json;
        // The domain is the same for every refusal here, and only the code tells the reasons
        // apart.
        EXPECT_EQ(value.error()->domain(), MFScriptMessageJSON::kErrorDomain);
        EXPECT_EQ(value.error()->code(), c.code) << c.json;
    }
    // Without this check a reader that refused one level too early would still pass the cases
    // above.
    EXPECT_TRUE(MFScriptMessageJSON::parse(deepest).ok());

    // A 1 followed by spaces is valid JSON at any length, so one byte over the limit can be
    // refused only for its size. Filling the text with brackets instead could have tripped the
    // depth limit first.
    std::string large(MFScriptMessageJSON::kMaximumLength + 1, ' ');
    large.front() = '1';
    auto tooLarge = MFScriptMessageJSON::parse(large);
    ASSERT_FALSE(tooLarge.ok());
    EXPECT_EQ(tooLarge.error()->code(), MFScriptMessageJSON::kTooLarge);
}

// Parses a literal for the parser tests. A failure is recorded with EXPECT because ASSERT cannot
// be used in a function that returns a value, so the caller goes on with a null reference.
prim::Ref<prim::Value> body(const char* json) {
    auto value = MFScriptMessageJSON::parse(json);
    EXPECT_TRUE(value.ok()) << json;
    return value.ok() ? *value : nullptr;
}

// A tap is produced only when the identifier is a non-empty string and all four rectangle members
// are numbers. Numeric text such as "1" for x is refused here, unlike in the quote offsets. An
// empty identifier gets the same problem text as a missing one.
TEST(ScriptMessageParser, AttachmentTapsNeedAnElementAndAWholeRectangle) {
    struct Case {
        const char* json;
        std::optional<MFAttachmentNodeTap> tap;
        const char* problem;
    } cases[] = {
        {R"({"element_id":"att1","rect":{"x":10,"y":20.5,"width":100,"height":40}})",
         MFAttachmentNodeTap{"att1", {10, 20.5, 100, 40}}, ""},
        {R"({"rect":{"x":1,"y":1,"width":1,"height":1}})", std::nullopt, "\"element_id\" is missing or not a string"},
        {R"({"element_id":"","rect":{"x":1,"y":1,"width":1,"height":1}})", std::nullopt,
         "\"element_id\" is missing or not a string"},
        {R"({"element_id":7,"rect":{"x":1,"y":1,"width":1,"height":1}})", std::nullopt,
         "\"element_id\" is missing or not a string"},
        {R"({"element_id":"a"})", std::nullopt, "\"rect\" is missing or not a dictionary"},
        {R"({"element_id":"a","rect":[1,2,3,4]})", std::nullopt, "\"rect\" is missing or not a dictionary"},
        {R"({"element_id":"a","rect":{"x":1,"y":1,"width":1}})", std::nullopt, "\"rect\" has no number \"height\""},
        {R"({"element_id":"a","rect":{"x":"1","y":1,"width":1,"height":1}})", std::nullopt,
         "\"rect\" has no number \"x\""},
        {R"({"element_id":"a","rect":{"x":null,"y":1,"width":1,"height":1}})", std::nullopt,
         "\"rect\" has no number \"x\""},
        {R"(["att1"])", std::nullopt, "the body is not a dictionary"},
    };
    for (const Case& c : cases) {
        auto parse = MFScriptMessageParser::attachmentNodeTap(body(c.json));
        // Both halves of the result are compared: a parsed tap goes with an empty problem, and a
        // refusal leaves no value and says why.
        EXPECT_EQ(parse.value, c.tap) << c.json;
        EXPECT_EQ(parse.problem, c.problem) << c.json;
    }
}

// One bad entry refuses the whole list, and the problem names it by its index from zero. In
// [{"class":"x"}, "y"] the first entry is fine, yet the answer is no list and a complaint about
// entry 1.
TEST(ScriptMessageParser, ListsOfLinksAndImagesAreTakenWholeOrNotAtAll) {
    auto links = MFScriptMessageParser::parcelinkNodes(body(
        R"([{"class":"x-corvex-parcelinkbanner","data-size":"99"},)"
        R"({"class":"x-corvex-parcelink","data-url":"https://f.example/?r=U1","data-filename":"a.mov","data-expiration":"2030-01-01","other":5}])"));
    ASSERT_TRUE(links);
    ASSERT_EQ(links.value->size(), 2u);
    // An attribute the page left out stays nullopt, which is different from an empty string. Sizes
    // are kept as the text they came in, here "99".
    EXPECT_EQ((*links.value)[0], (MFParcelinkNodeEntry{"x-corvex-parcelinkbanner", std::nullopt, "99", std::nullopt,
                                                       std::nullopt}));
    // The entry also carries an unknown key, "other", with a number in it. It is passed over
    // without spoiling the entry.
    EXPECT_EQ((*links.value)[1], (MFParcelinkNodeEntry{"x-corvex-parcelink", "https://f.example/?r=U1", std::nullopt,
                                                       "a.mov", "2030-01-01"}));
    // An empty array is a successful parse with an empty list, so the value can be dereferenced.
    EXPECT_TRUE(MFScriptMessageParser::parcelinkNodes(body("[]")).value->empty());

    auto images = MFScriptMessageParser::imageCIDAttachments(
        body(R"([{"src":"cid:p1@x","elementID":"p1@x","contentID":"p1@x"}])"));
    ASSERT_TRUE(images);
    EXPECT_EQ(*images.value, (std::vector<MFImageCIDAttachment>{{"cid:p1@x", "p1@x", "p1@x"}}));

    // The flag picks the parser, so both list kinds share one table. For links a member may be
    // absent but must be a string when present, so null is refused. For images every member must
    // be there, and an empty elementID counts as missing.
    struct Case {
        bool links;
        const char* json;
        const char* problem;
    } bad[] = {
        {true, R"({"class":"x"})", "the body is not an array"},
        {true, R"([{"class":"x"}, "y"])", "entry 1 is not a dictionary"},
        {true, R"([{"data-size":2048}])", "entry 0: \"data-size\" is not a string"},
        {true, R"([{"data-url":null}])", "entry 0: \"data-url\" is not a string"},
        {false, R"("cid:p1")", "the body is not an array"},
        {false, R"([{"src":"cid:p1","elementID":"p1"}])", "entry 0: \"contentID\" is missing or not a string"},
        {false, R"([{"src":"cid:p1","elementID":"","contentID":"p1"}])",
         "entry 0: \"elementID\" is missing or not a string"},
    };
    for (const Case& c : bad) {
        std::string problem = c.links ? MFScriptMessageParser::parcelinkNodes(body(c.json)).problem
                                      : MFScriptMessageParser::imageCIDAttachments(body(c.json)).problem;
        EXPECT_EQ(problem, c.problem) << c.json;
    }
}

// Each body goes through all three scalar parsers, which shows where they differ. The numbers 0
// and 1 pass as booleans but the text "true" does not. An empty string is a valid selection. Null
// is accepted by the log parser alone, as empty text.
TEST(ScriptMessageParser, ScalarBodies) {
    struct Case {
        const char* json;
        std::optional<bool> reformatted;
        std::optional<std::string> selected;
        std::optional<std::string> logged;
    } cases[] = {
        {"true", true, std::nullopt, std::nullopt},
        {"false", false, std::nullopt, std::nullopt},
        {"0", false, std::nullopt, std::nullopt},
        {"1", true, std::nullopt, std::nullopt},
        {R"("true")", std::nullopt, "true", "true"},
        {R"("")", std::nullopt, "", ""},
        {R"("<b>x</b>")", std::nullopt, "<b>x</b>", "<b>x</b>"},
        {"null", std::nullopt, std::nullopt, ""},
        {"{}", std::nullopt, std::nullopt, std::nullopt},
        {"[\"x\"]", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        auto value = body(c.json);
        EXPECT_EQ(MFScriptMessageParser::reformattingResult(value).value, c.reformatted) << c.json;
        EXPECT_EQ(MFScriptMessageParser::selectedHTML(value).value, c.selected) << c.json;
        EXPECT_EQ(MFScriptMessageParser::logText(value).value, c.logged) << c.json;
    }
}

// Either offset may come as a number or as text that is a number from end to end, so "140" gives
// 140 and "140px" gives nothing. "1e999" is well formed but too large for a double, and is refused
// rather than turned into infinity. Both offsets must be readable or neither is returned.
TEST(ScriptMessageParser, QuoteOffsetsAreNumbersOrTheirText) {
    struct Case {
        const char* json;
        std::optional<MFExpandQuoteOffsets> offsets;
    } cases[] = {
        {R"({"preOffsetTop":"140","currentOffsetTop":40})", MFExpandQuoteOffsets{140, 40}},
        {R"({"preOffsetTop":12.5,"currentOffsetTop":"3.25"})", MFExpandQuoteOffsets{12.5, 3.25}},
        {R"({"preOffsetTop":null,"currentOffsetTop":40})", std::nullopt},
        {R"({"preOffsetTop":"140px","currentOffsetTop":40})", std::nullopt},
        {R"({"preOffsetTop":"","currentOffsetTop":40})", std::nullopt},
        {R"({"preOffsetTop":"1e999","currentOffsetTop":40})", std::nullopt},
        {R"({"currentOffsetTop":40})", std::nullopt},
        {R"({"preOffsetTop":"140"})", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(MFScriptMessageParser::expandQuoteOffsets(body(c.json)).value, c.offsets) << c.json;
}

// Members the script left out become empty strings, so a report with just a name and a message is
// still useful. A member that is present with another type refuses the report, even if it is not
// the name.
TEST(ScriptMessageParser, ErrorReportsKeepWhatTheScriptCouldFill) {
    auto full = MFScriptMessageParser::errorReport(
        body(R"({"name":"TypeError","message":"bad","stack":"f@x:1","error":"{}"})"));
    EXPECT_EQ(full.value, (MFScriptErrorReport{"TypeError", "bad", "f@x:1", "{}"}));
    auto partial = MFScriptMessageParser::errorReport(body(R"({"name":"string","message":"just text"})"));
    EXPECT_EQ(partial.value, (MFScriptErrorReport{"string", "just text", "", ""}));
    EXPECT_EQ(MFScriptMessageParser::errorReport(body(R"({"name":1})")).problem, "\"name\" is not a string");
    EXPECT_EQ(MFScriptMessageParser::errorReport(body(R"({"stack":[]})")).problem, "\"stack\" is not a string");
    EXPECT_EQ(MFScriptMessageParser::errorReport(body(R"("oops")")).problem, "the body is not a dictionary");
}

// What the receiver was told, one line per call.
class RecordingReceiver final : public MFScriptMessageReceiver {
public:
    // Kept in call order and compared as a whole, so a repeated or an unexpected call fails a test
    // as surely as a missing one.
    std::vector<std::string> calls;
    void attachmentNodeWasTapped(const MFAttachmentNodeTap& tap) override {
        // The width is cut to an integer because std::to_string of a double would print 30 as
        // 30.000000. The offsets below are treated the same way.
        calls.push_back("tap " + tap.elementID + " " + std::to_string(int(tap.rect.width)));
    }
    void finishedParsingParcelinkNodes(const std::vector<MFParcelinkNodeEntry>& entries) override {
        calls.push_back("links " + std::to_string(entries.size()));
    }
    void expandQuoteButtonTapped(const MFExpandQuoteOffsets& offsets) override {
        calls.push_back("expand " + std::to_string(int(offsets.preOffsetTop)) + " " +
                        std::to_string(int(offsets.currentOffsetTop)));
    }
    void finishedReformattingMessage(bool reformatted) override {
        calls.push_back(reformatted ? "reformatted yes" : "reformatted no");
    }
    void foundImageCIDAttachments(const std::vector<MFImageCIDAttachment>& images) override {
        calls.push_back("images " + std::to_string(images.size()));
    }
    void textSelected(const std::string& html) override { calls.push_back("selected " + html); }
};

// The return value says whether the message was handled, not whether the receiver was called: log
// and error messages are routed while the receiver hears nothing. A quote tap is routed even when
// its body is null, not JSON or malformed, with both offsets 0 and a log line giving the reason.
// The other handlers refuse a bad body and make no call.
TEST(ScriptMessageRouter, EachHandlerReachesItsCallOrTheLog) {
    struct Case {
        const char* handler;
        const char* json;
        bool routed;
        const char* call;   // "" when the receiver hears nothing
        const char* logged; // a line the log must gain, "" for none asked
    } cases[] = {
        {"MCVLog", R"("[MDR]: Reformat is necessary. Goal: 320, actual: 640")", true, "",
         "#Warning [MCVLog] [MDR]: Reformat is necessary. Goal: 320, actual: 640"},
        {"MCVLog", R"("")", true, "", "#Warning [MCVLog] «empty»"},
        {"MCVLog", "null", true, "", "#Warning [MCVLog] «empty»"},
        {"MCVLog", "{}", false, "", "#Warning Ignoring script message MCVLog: the body is not a string"},
        {"MCVError", R"({"name":"TypeError","message":"secret text","stack":"boom@page:3","error":"{}"})", true, "",
         "[MCVError] Unhandled JS Exception: TypeError \"<private>\" - callstack: boom@page:3"},
        {"MCVError", R"({"name":{}})", false, "", "#Warning Ignoring script message MCVError: \"name\" is not a string"},
        {"AttachmentNodeWasTapped", R"({"element_id":"att1","rect":{"x":1,"y":2,"width":30,"height":4}})", true,
         "tap att1 30", ""},
        {"AttachmentNodeWasTapped", R"({"element_id":"att1"})", false, "",
         "#Warning Ignoring script message AttachmentNodeWasTapped: \"rect\" is missing or not a dictionary"},
        {"FinishedParsingParcelinkNodes", "[]", true, "links 0", ""},
        {"FinishedParsingParcelinkNodes", "{}", false, "",
         "#Warning Ignoring script message FinishedParsingParcelinkNodes: the body is not an array"},
        {"ExpandQuoteButtonTappedWithYOffset", R"({"preOffsetTop":"140","currentOffsetTop":40})", true, "expand 140 40",
         ""},
        {"ExpandQuoteButtonTappedWithYOffset", "null", true, "expand 0 0",
         "Got NULL value for SeeMoreButtonTappedWithYOffset"},
        {"ExpandQuoteButtonTappedWithYOffset", "not json", true, "expand 0 0",
         "Got NULL value for SeeMoreButtonTappedWithYOffset"},
        {"ExpandQuoteButtonTappedWithYOffset", R"({"preOffsetTop":"x","currentOffsetTop":40})", true, "expand 0 0",
         "Got a malformed value for SeeMoreButtonTappedWithYOffset: \"preOffsetTop\" is missing or not a number"},
        {"FinishedReformattingMessage", "false", true, "reformatted no", ""},
        {"FinishedReformattingMessage", R"("no")", false, "",
         "#Warning Ignoring script message FinishedReformattingMessage: the body is not a boolean"},
        {"FoundImageCIDAttachments", R"([{"src":"cid:a","elementID":"a","contentID":"a"}])", true, "images 1", ""},
        {"FoundImageCIDAttachments", R"([{"src":"cid:a"}])", false, "",
         "#Warning Ignoring script message FoundImageCIDAttachments: entry 0: \"elementID\" is missing or not a string"},
        {"TextSelected", R"("<span>123</span>")", true, "selected <span>123</span>", ""},
        {"TextSelected", "[1,", false, "", "#Warning Ignoring script message TextSelected: at byte"},
        {"Unknown", R"("x")", false, "", "#Warning Ignoring script message for unknown handler Unknown"},
    };
    for (const Case& c : cases) {
        // The receiver, the router and the log mark are new for each case, so calls and log lines
        // of earlier cases cannot satisfy this one.
        RecordingReceiver receiver;
        MFScriptMessageRouter router(receiver);
        testing::FileMark mark(log::logFilePath());
        EXPECT_EQ(router.routeMessage(c.handler, c.json), c.routed) << c.handler << " " << c.json;
        std::vector<std::string> expected;
        if (*c.call) expected.push_back(c.call);
        EXPECT_EQ(receiver.calls, expected) << c.handler << " " << c.json;
        // The expected text may be just part of a line. The broken TextSelected body, for
        // instance, is matched up to "at byte" and not to the position after it.
        if (*c.logged) EXPECT_TRUE(mark.has(c.logged)) << c.logged << "\nlogged:\n" << mark.text();
        // Nothing of a refused body reaches the log.
        if (!c.routed) EXPECT_FALSE(mark.has(c.json)) << c.json;
    }
}

// The corpus of the fuzz target is what the script posts in its Node tests:
// every message of it must be understood.
TEST(ScriptMessageRouter, EveryMessageTheScriptsPostIsUnderstood) {
    const auto corpus = kContentDir / "fuzz" / "corpus" / "script_message_fuzz";
    std::set<std::string> handlers;
    size_t count = 0;
    for (const auto& file : std::filesystem::directory_iterator(corpus)) {
        // Files that begin with "bad-" hold messages meant to be refused, so they have no place
        // among those that must be understood.
        if (file.path().filename().string().rfind("bad-", 0) == 0) continue;
        std::string text = testing::readFile(file.path());
        // A corpus file is the handler name, one newline and then the JSON body. Only the first
        // newline separates the two, so the body may contain more of them.
        size_t newline = text.find('\n');
        ASSERT_NE(newline, std::string::npos) << file.path();
        RecordingReceiver receiver;
        MFScriptMessageRouter router(receiver);
        EXPECT_TRUE(router.routeMessage(text.substr(0, newline), text.substr(newline + 1))) << file.path();
        handlers.insert(text.substr(0, newline));
        ++count;
    }
    // An empty or nearly empty corpus would make the loop pass without proving anything.
    EXPECT_GT(count, 20u);
    // Unknown handlers are refused by the router, so with every message above routed, equal counts
    // mean that each known handler has at least one sample. A new handler name therefore needs a
    // corpus file too.
    EXPECT_EQ(handlers.size(), kMFScriptMessageHandlerNames.size());
}

// The library's texts must equal the resource files byte for byte. The joined source has nothing
// between them, so the end of one file runs straight into the start of the next.
TEST(UserScriptLibrary, TheFourTextsJoinedInOrderOncePerProcess) {
    // The order matters: it is the order in which the texts run once joined.
    const char* files[] = {"attachment_elements.js", "document_reformatter.js", "parcelink_links.js",
                           "content_view.js"};
    std::vector<std::string_view> texts = MFUserScriptLibrary::userScriptTexts();
    ASSERT_EQ(texts.size(), 4u);
    std::string joined;
    for (size_t i = 0; i < 4; ++i) {
        std::string file = testing::readFile(kContentDir / "resources" / files[i]);
        ASSERT_FALSE(file.empty()) << files[i];
        EXPECT_EQ(texts[i], file) << files[i];
        joined += file;
    }
    // Each thread writes to its own slot, so the vector needs no lock, and the slots are read only
    // after all threads are joined.
    std::vector<const std::string*> seen(4);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while the threads run. The
    // threads may be the first to ask for the source, which puts its one-time construction under
    // contention.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = &MFUserScriptLibrary::userScriptSource(); });
    for (auto& t : threads) t.join();
    // Addresses are compared, not texts: two equal copies would pass a text comparison but would
    // mean the source was built more than once.
    for (const std::string* source : seen) EXPECT_EQ(source, &MFUserScriptLibrary::userScriptSource());
    EXPECT_EQ(MFUserScriptLibrary::userScriptSource(), joined);
    // The reformatter is defined before the text that makes the page's one.
    EXPECT_LT(joined.find("function MailDocumentReformatter("), joined.find("new MailDocumentReformatter()"));
    const auto& scripts = MFUserScriptLibrary::userScripts();
    // The four texts are handed over as one script, which keeps their order and their shared scope
    // out of the web view's hands.
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(&scripts, &MFUserScriptLibrary::userScripts());
    EXPECT_EQ(scripts[0].source, joined);
    // The script is not injected at document start and is not limited to the main frame.
    EXPECT_FALSE(scripts[0].injectAtDocumentStart);
    EXPECT_FALSE(scripts[0].mainFrameOnly);
}

} // namespace
} // namespace tessel::quillon
