// The web view dictionary's updates to the bundle (whole contents, changed
// keys, removed keys as null), the factory's rules that need no display,
// and the bundle's delegate messages.
#include <gtest/gtest.h>

#include "mail/app/content/mf_mail_web_process_proxy.h"
#include "mail/app/content/mf_web_view_dictionary.h"
#include "mail/app/content/mf_wk_web_view_factory.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/touchviews/tv_pasteboard.h"

namespace tessel::quillon {
namespace {

// Checks what crosses between the app and its web content, with recorders in place of a real web
// process. One recorder takes the proxy's place and turns each call into a line of text with the
// dictionary as JSON, so an exchange can be compared as one ordered list. A second does the same
// for delegate calls dispatched from a message name and a JSON body. The copy case also passes
// through the general pasteboard, which is shared state and is therefore emptied before each body
// and at the end.
class RecordingProxy : public MFMailWebProcessProxy {
public:
    // Kept in call order and compared as a whole, so an extra, missing or swapped message fails
    // the case.
    std::vector<std::string> calls;
    void setMessageContentScheme(const std::string& scheme) override { calls.push_back("scheme " + scheme); }
    // The dictionary becomes text during the call, so later changes to the same object cannot
    // alter what was recorded.
    void registerDictionaryName(const prim::Ref<prim::Dictionary>& d, const std::string& name) override {
        calls.push_back("register " + name + " " + MFJSONStringForValue(d));
    }
    void setDictionaryForWebViewDictionaryWithName(const prim::Ref<prim::Dictionary>& d, const std::string& name) override {
        calls.push_back("all " + name + " " + MFJSONStringForValue(d));
    }
    // The word "some" marks an update of single keys, against "all" for the whole contents; the
    // cases rely on this difference.
    void setValuesForKeysWithDictionaryForWebViewDictionaryWithName(const prim::Ref<prim::Dictionary>& d,
                                                                    const std::string& name) override {
        calls.push_back("some " + name + " " + MFJSONStringForValue(d));
    }
};

TEST(WebViewDictionary, ChangesBeforeRegistrationGoWithItThenAFullUpdateThenOnlyChangedKeys) {
    MFWebViewDictionary d;
    // Set before there is a proxy, so nothing is sent yet. The value travels inside the
    // registration message as {"a":"x"}.
    d.setObjectForKey(prim::String::make("x"), "a");
    EXPECT_TRUE(d.requiresResynchronization());
    auto proxy = std::make_shared<RecordingProxy>();
    d.registerWithProxyJavascriptName(proxy, "externalConstants");
    // The first change after registration sends everything, so "a" goes along although only
    // showRemoteImages changed. The next change, to "n", sends that key alone.
    d.setObjectForKey(prim::Boolean::get(false), "showRemoteImages");
    d.setObjectForKey(prim::Number::fromInt(3), "n");
    d.removeObjectForKey("a");
    // Both keys go in one message. "never" was not in the dictionary, yet it is still sent as
    // null.
    d.removeObjectsForKeys({"n", "never"});
    auto values = prim::Dictionary::make();
    values->set("b", prim::String::make("y"));
    // A null value among the new ones removes its key. With "a" and "n" already gone and
    // showRemoteImages removed here, only "b" remains, hence the count of 1 below.
    values->set("showRemoteImages", prim::Null::get());
    d.setValuesForKeysWithDictionary(*values);
    EXPECT_EQ(proxy->calls, (std::vector<std::string>{
                                "scheme x-corvex-msg-load-wk2",
                                "register externalConstants {\"a\":\"x\"}",
                                "all externalConstants {\"a\":\"x\",\"showRemoteImages\":false}",
                                "some externalConstants {\"n\":3}",
                                "some externalConstants {\"a\":null}",
                                "some externalConstants {\"n\":null,\"never\":null}",
                                "some externalConstants {\"b\":\"y\",\"showRemoteImages\":null}",
                            }));
    EXPECT_EQ(d.count(), 1u);
    EXPECT_EQ(d.allKeys(), std::vector<std::string>{"b"});
}

// Whole updates do not bring back the state after registration: a single-key change that follows
// one is again sent as that key only.
TEST(WebViewDictionary, ReplacingOrEmptyingSendsTheWholeContents) {
    MFWebViewDictionary d;
    auto proxy = std::make_shared<RecordingProxy>();
    d.registerWithProxyJavascriptName(proxy, "c");
    d.setObjectForKey(prim::String::make("1"), "k"); // the first update after creation is whole
    auto contents = prim::Dictionary::make();
    contents->set("z", prim::Number::fromInt(9));
    // Replaces instead of merging: "k" is gone from the contents sent, which are just {"z":9}.
    d.setDictionary(*contents);
    d.setObjectForKey(prim::String::make("2"), "k");
    // Emptying is sent as a whole, empty dictionary and not as a null for each of "z" and "k".
    d.removeAllObjects();
    d.setObjectForKey(prim::String::make("3"), "k");
    EXPECT_EQ(proxy->calls, (std::vector<std::string>{"scheme x-corvex-msg-load-wk2", "register c {}",
                                                      "all c {\"k\":\"1\"}", "all c {\"z\":9}",
                                                      "some c {\"k\":\"2\"}", "all c {}", "some c {\"k\":\"3\"}"}));
}

TEST(WebViewDictionary, ReadsAnswerFromTheStorage) {
    // One is built with a number and the other without. They compare equal further down, so that
    // argument plays no part in equality or hash.
    MFWebViewDictionary d(16), e;
    d.setObjectForKey(prim::String::make("v"), "a");
    d.setObjectForKey(prim::String::make("v"), "b");
    d.setObjectForKey(prim::Number::fromInt(1), "c");
    EXPECT_EQ(d["a"]->description(), prim::String::make("v")->description());
    EXPECT_FALSE(d.objectForKey("none"));
    auto keys = d.allKeysForObject(prim::String::make("v"));
    // Sorted first because the order of the keys found is not part of what is checked.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
    auto marker = prim::String::make("-");
    // The answer has one entry for each key asked, in the order asked. "x" is absent, so the
    // marker stands at index 1.
    auto objects = d.objectsForKeysNotFoundMarker({"c", "x"}, marker);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[1], marker);
    int seen = 0;
    // The callback sets stop on its second call. Three entries are stored, so a count of 2 shows
    // that the enumeration ended early.
    d.enumerateKeysAndObjects([&](const std::string&, const prim::Ref<prim::Value>&, bool& stop) { stop = ++seen == 2; });
    EXPECT_EQ(seen, 2);
    EXPECT_FALSE(d.isEqualToDictionary(e));
    EXPECT_TRUE(d.isEqualToDictionary(d));
    // The same three entries are made by separate calls, so equality has to come from the
    // contents. Equal dictionaries must also have equal hashes.
    e.setObjectForKey(prim::String::make("v"), "a");
    e.setObjectForKey(prim::String::make("v"), "b");
    e.setObjectForKey(prim::Number::fromInt(1), "c");
    EXPECT_TRUE(d.isEqualToDictionary(e));
    EXPECT_EQ(d.hash(), e.hash());
    auto proxy = std::make_shared<RecordingProxy>();
    d.registerWithProxyJavascriptName(proxy, "externalConstants");
    const auto text = d.description();
    // The address after the prefix differs from run to run, so only the text around it is checked.
    // Searching backwards from position 0 matches nowhere but at the start.
    EXPECT_EQ(text.rfind("<MFWebViewDictionary: 0x", 0), 0u) << text;
    EXPECT_NE(text.find("> jsName='externalConstants' => "), std::string::npos) << text;
    EXPECT_NE(text.back(), '\n');
}

TEST(WebViewFactory, ProcessCountIsTheProcessorsButAtLeastTwo) {
    // One processor is raised to the floor of 2, and two sit exactly on it. Six and fifteen pass
    // through unchanged, so no upper limit applies up to 15.
    struct Case {
        unsigned processors, maximum;
    } cases[] = {{1, 2}, {2, 2}, {6, 6}, {15, 15}};
    for (const auto& c : cases)
        EXPECT_EQ(MFWKWebViewFactory::maximumProcessCountForProcessorCount(c.processors), c.maximum) << c.processors;
}

TEST(WebViewFactory, WithoutADisplayItMakesNoViewsAndPreallocatesOnce) {
    // The expectations hold only while WebKit is not initialized; another case in the same process
    // may have brought it up.
    if (webkit::isInitialized()) GTEST_SKIP() << "a display is up";
    MFWKWebViewFactory factory;
    EXPECT_FALSE(factory.preallocatedWebViewCount());
    EXPECT_FALSE(factory.webView());
    factory.preallocateWebViews();
    EXPECT_EQ(factory.preallocatedWebViewCount(), 0u);
    // The warning comes between the two preallocations because its effect lasts: the second call
    // must change nothing.
    factory._didReceiveMemoryWarning();
    EXPECT_FALSE(factory.preallocatedWebViewCount());
    factory.preallocateWebViews();
    EXPECT_FALSE(factory.preallocatedWebViewCount()) << "never again after a memory warning";
}

class RecordingDelegate : public MFMailWebProcessDelegate {
public:
    // Each override adds its own word, with the URL where there is one, so a message sent to the
    // wrong method shows up in the text.
    std::vector<std::string> calls;
    void webProcessDidFailLoadingResourceWithURL(const std::string& u) override { calls.push_back("fail " + u); }
    void webProcessDidFinishDocumentLoadForURL(const std::string& u) override { calls.push_back("document " + u); }
    void webProcessDidFinishLoadForURL(const std::string& u) override { calls.push_back("load " + u); }
    void webProcessDidBlockLoadingResourceWithURL(const std::string& u) override { calls.push_back("block " + u); }
    void webProcessDidCreateBrowserContextControllerLoadDelegate() override { calls.push_back("page"); }
    void webProcessDidWriteToPasteboard() override { calls.push_back("copy"); }
};

TEST(WebProcessDelegateMessages, NamesAndBodies) {
    struct Case {
        std::string name, json;
        bool ok;
        std::string call;
    } cases[] = {
        {"MFMailWebProcessDelegate.webProcessDidFinishLoadForURL", "\"x-corvex-msg-load-wk2:3\"", true, "load x-corvex-msg-load-wk2:3"},
        {"MFMailWebProcessDelegate.webProcessDidFinishDocumentLoadForURL", "\"a\\\"b\\u00e9\"", true, "document a\"b\xC3\xA9"},
        {"MFMailWebProcessDelegate.webProcessDidFailLoadingResourceWithURL", "\"cid:x\"", true, "fail cid:x"},
        {"MFMailWebProcessDelegate.webProcessDidBlockLoadingResourceWithURL", "\"https://t.example/p.gif\"", true,
         "block https://t.example/p.gif"},
        {"MFMailWebProcessDelegate.webProcessDidCreateBrowserContextControllerLoadDelegate", "null", true, "page"},
        {"MFMailWebProcessDelegate.webProcessDidWriteToPasteboard", "null", true, "copy"},
        {"MFMailWebProcessDelegate.webProcessDidFinishLoadForURL", "3", false, ""},
        {"MFMailWebProcessDelegate.webProcessDidFinishLoadForURL", "\"unterminated\\\"", false, ""},
        {"MFMailWebProcessDelegate.webProcessDidFinishLoadForURL", "\"\\ud800\"", false, ""},
        {"MFMailWebProcessDelegate.noSuchCall", "null", false, ""},
        {"Other.webProcessDidWriteToPasteboard", "null", false, ""},
    };
    for (const auto& c : cases) {
        // A new recorder for each message, so a call from an earlier row cannot satisfy this one.
        RecordingDelegate d;
        EXPECT_EQ(MFDispatchWebProcessDelegateMessage(d, c.name, c.json), c.ok) << c.name << " " << c.json;
        // A refused message must also leave the delegate untouched, not just return false.
        EXPECT_EQ(d.calls, c.ok ? std::vector<std::string>{c.call} : std::vector<std::string>{}) << c.name;
    }
}

// The bundle's pasteboard data of a copy reaches the general pasteboard as
// the two keyed archives before the delegate hears of the copy; a body of
// the wrong form writes nothing, and the delegate still hears of it.
TEST(WebProcessDelegateMessages, ACopysPasteboardDataBecomesTheTwoArchives) {
    // The same two identifiers serve as keys in the JSON body and as types on the pasteboard.
    const std::string ids = MFMailTypeIdentifiersAttachmentIDs, images = MFMailTypeIdentifiersAttachmentImages;
    // The extra "size" is there to be dropped, 10.1 to show the narrowing to a float, and -3.5 to
    // have a negative coordinate parsed.
    const std::string good = "{\"" + ids + "\":[\"a@x\",\"b@x\"],\"" + images +
                             "\":{\"a@x\":{\"isInlineImage\":true,\"center\":{\"x\":10.1,\"y\":20},\"size\":{}},"
                             "\"b@x\":{\"isInlineImage\":false,\"center\":{\"x\":0,\"y\":-3.5}}}}";
    // Bodies that each fail in one way: an array at the top, no images entry, an ID that is a
    // number, 1 where a boolean belongs, a center without y, an x given as a string, and text that
    // is not JSON.
    const std::string bad[] = {
        "[]",
        "{\"" + ids + "\":[]}",
        "{\"" + ids + "\":[1],\"" + images + "\":{}}",
        "{\"" + ids + "\":[],\"" + images + "\":{\"a\":{\"isInlineImage\":1,\"center\":{\"x\":0,\"y\":0}}}}",
        "{\"" + ids + "\":[],\"" + images + "\":{\"a\":{\"isInlineImage\":true,\"center\":{\"x\":0}}}}",
        "{\"" + ids + "\":[],\"" + images + "\":{\"a\":{\"isInlineImage\":true,\"center\":{\"x\":\"0\",\"y\":0}}}}",
        "not json",
    };
    auto pasteboard = tv::TVPasteboard::generalPasteboard();
    for (const auto& body : bad) {
        // Emptied for each body, so the count of zero below speaks for this body alone.
        pasteboard->setItems({});
        RecordingDelegate d;
        // True even for a malformed body: the result says that the message was recognized, not
        // that its data was usable.
        EXPECT_TRUE(MFDispatchWebProcessDelegateMessage(d, "MFMailWebProcessDelegate.webProcessDidWriteToPasteboard", body));
        EXPECT_EQ(d.calls, std::vector<std::string>{"copy"}) << body;
        EXPECT_EQ(pasteboard->numberOfItems(), 0u) << body;
    }

    pasteboard->setItems({});
    RecordingDelegate d;
    EXPECT_TRUE(MFDispatchWebProcessDelegateMessage(d, "MFMailWebProcessDelegate.webProcessDidWriteToPasteboard", good));
    EXPECT_EQ(d.calls, std::vector<std::string>{"copy"});
    auto items = pasteboard->items();
    // Both types lie in one item, so the IDs and the image records are pasted together.
    ASSERT_EQ(items.size(), 1u);
    auto idData = prim::cast<prim::Data>(items[0]->get(ids));
    auto imageData = prim::cast<prim::Data>(items[0]->get(images));
    ASSERT_TRUE(idData && imageData);
    // The bytes are a keyed archive, so they are decoded with the expected type. The list must
    // come back in the order of the body, "a@x" before "b@x".
    auto idList = gnd::GndKeyedUnarchiver::unarchivedObject(prim::Array::staticTypeID(), {idData->begin(), idData->size()});
    ASSERT_TRUE(idList);
    auto list = prim::cast<prim::Array>(*idList);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(prim::cast<prim::String>(list->at(0))->value(), "a@x");
    EXPECT_EQ(prim::cast<prim::String>(list->at(1))->value(), "b@x");
    auto records = gnd::GndKeyedUnarchiver::unarchivedObject(prim::Dictionary::staticTypeID(),
                                                             {imageData->begin(), imageData->size()});
    ASSERT_TRUE(records);
    auto byID = prim::cast<prim::Dictionary>(*records);
    ASSERT_EQ(byID->size(), 2u);
    auto a = prim::cast<prim::Dictionary>(byID->get("a@x"));
    ASSERT_TRUE(a);
    EXPECT_TRUE(prim::cast<prim::Boolean>(a->get("isInlineImage"))->value());
    // 10.1 has no exact binary form. Through a 32-bit float it becomes about 10.1000004, so a
    // comparison with the double 10.1 would fail, while 20 comes through exactly.
    auto center = prim::cast<prim::Dictionary>(a->get("center"));
    // Each coordinate as a 32-bit float; nothing but the record's two fields.
    EXPECT_EQ(prim::cast<prim::Number>(center->get("x"))->doubleValue(), static_cast<double>(10.1f));
    EXPECT_EQ(prim::cast<prim::Number>(center->get("y"))->doubleValue(), 20.0);
    EXPECT_FALSE(a->get("size"));
    EXPECT_FALSE(prim::cast<prim::Boolean>(prim::cast<prim::Dictionary>(byID->get("b@x"))->get("isInlineImage"))->value());
    // The pasteboard outlives this case, so it is left empty for whatever runs next.
    pasteboard->setItems({});
}

TEST(WebProcessProxyJSON, ValuesAsTheBundleReadsThem) {
    auto d = prim::Dictionary::make();
    d->set("s", prim::String::make("q\"\n\x01"));
    d->set("f", prim::Number::fromDouble(0.5));
    auto a = prim::Array::make();
    a->append(prim::Boolean::get(true));
    // Data has no JSON form of its own and is written as a base64 string. Four bytes make one full
    // group of three and one byte left over, hence the == at the end.
    a->append(prim::Data::make("abcd", 4));
    d->set("a", a);
    // Keys appear in the order they were set (s, f, a), not sorted, so the expected text depends
    // on the order of the calls above.
    EXPECT_EQ(MFJSONStringForValue(d), "{\"s\":\"q\\\"\\n\\u0001\",\"f\":0.5,\"a\":[true,\"YWJjZA==\"]}");
    // A null reference is written as the JSON word null, so a caller may pass a missing value.
    EXPECT_EQ(MFJSONStringForValue(nullptr), "null");
}

} // namespace
} // namespace tessel::quillon
