/*
 * Connects a mail page's scripts and loads with the application. The controller hooks the page's
 * signals: user messages fill the load delegate's named dictionaries, requests are decided from
 * those dictionaries, and a new window object gets the native functions and the dictionaries'
 * script objects. Values cross between application, storage and script contexts as JSON text, so
 * no stored value is tied to one context. Page events return through native functions to the load
 * delegate, which turns them into one-way messages. Script objects hold only weak links or a
 * shared alive flag, since they can outlive the C++ objects, and invalidating the controller ends
 * both signals and messages.
 */
#include "mail/plugins/quillgloss/mf_mail_web_process_plugin.h"

#include <webkitdom/webkitdom.h>

#include <cstdio>

namespace quillgloss {

namespace {

// The web process's error output, which WebKit passes on to the application's.
void logError(const std::string& line) { fprintf(stderr, "%s\n", line.c_str()); }

// A script context of the bundle's own, for JSON work.
JSCContext* jsonContext() {
    // Made on first use and never released. Because it is separate from every page's context, a
    // parse error here leaves no exception in a page.
    static JSCContext* context = jsc_context_new();
    return context;
}

// Takes ownership of a GLib string: the text is copied, then freed. Null gives an empty string,
// and g_free accepts null.
std::string takeString(gchar* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

// The result is always some JSON text: a null pointer and undefined both become "null", as does a
// value with no JSON form, such as a function.
std::string jsonOfValue(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value)) return "null";
    gchar* json = jsc_value_to_json(value, 0);
    return json ? takeString(json) : "null";
}

// The script's own string conversion, so the number 5 gives "5". Undefined, null and an absent
// argument all give the empty string, and callers cannot tell these apart.
std::string stringOfValue(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return "";
    return takeString(jsc_value_to_string(value));
}

// Each string is quoted and escaped before it is joined, and the comma goes before every element
// but the first: a and b give ["a","b"], no strings give [].
std::string jsonOfStrings(const std::vector<std::string>& strings) {
    std::string out = "[";
    for (size_t i = 0; i < strings.size(); ++i) out += (i ? "," : "") + jsonOfString(strings[i]);
    return out + "]";
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// The own properties of a script object, each value as JSON.
Entries entriesOfObject(JSCValue* object) {
    Entries entries;
    gchar** names = jsc_value_object_enumerate_properties(object);
    // The name list ends with a null entry, and the list itself can be null when the object has no
    // properties, so both are tested.
    for (gchar** n = names; n && *n; ++n) {
        JSCValue* value = jsc_value_object_get_property(object, *n);
        entries.emplace_back(*n, jsonOfValue(value));
        // The property read hands over a reference, which has to be dropped once the JSON text is
        // taken.
        g_object_unref(value);
    }
    g_strfreev(names);
    return entries;
}

// The body of a dictionary message: {"name": text, "dictionary": object}.
bool parseDictionaryMessage(const std::string& json, std::string& name, Entries& entries) {
    JSCValue* body = jsc_value_new_from_json(jsonContext(), json.c_str());
    // Malformed JSON leaves an exception on the shared context. Clearing it keeps the failure from
    // showing up in a later, unrelated use of that context.
    jsc_context_clear_exception(jsonContext());
    bool ok = false;
    if (body && jsc_value_is_object(body)) {
        JSCValue* n = jsc_value_object_get_property(body, "name");
        JSCValue* d = jsc_value_object_get_property(body, "dictionary");
        // An array also counts as an object in script, so it is ruled out separately. With
        // {"name":"x","dictionary":[1]} the result is false, and the caller's name and entries
        // stay untouched.
        if (jsc_value_is_string(n) && jsc_value_is_object(d) && !jsc_value_is_array(d)) {
            name = stringOfValue(n);
            entries = entriesOfObject(d);
            ok = true;
        }
        g_object_unref(n);
        g_object_unref(d);
    }
    if (body) g_object_unref(body);
    return ok;
}

// A function made by evaluating `source` in `context`, called with `argument`.
void callFactory(JSCContext* context, const char* source, JSCValue* argument, JSCValue** result = nullptr) {
    // The sources are parenthesised function expressions, so evaluating one yields the function
    // itself without running its body. The body runs in the call that follows, with the native
    // function as its one argument; G_TYPE_NONE ends the argument list.
    JSCValue* factory = jsc_context_evaluate(context, source, -1);
    JSCValue* made = factory && jsc_value_is_function(factory)
                         ? jsc_value_function_call(factory, JSC_TYPE_VALUE, argument, G_TYPE_NONE)
                         : nullptr;
    // One check covers both a failed evaluation and a throw during the call. The exception belongs
    // to the context and is cleared, not unreferenced.
    if (JSCException* e = jsc_context_get_exception(context)) {
        logError(std::string("MailWebProcess: page set-up failed: ") + jsc_exception_get_message(e));
        jsc_context_clear_exception(context);
    }
    // A caller that asks for the result receives the reference and must release it. The pointer
    // can be null, when the source gave no function.
    if (result) *result = made;
    else if (made) g_object_unref(made);
    if (factory) g_object_unref(factory);
}

// Scripts may pass fewer arguments than expected, so an index past the end gives null. The pointer
// is borrowed from the array and must not be unreferenced.
JSCValue* argumentAt(GPtrArray* args, guint i) { return i < args->len ? static_cast<JSCValue*>(args->pdata[i]) : nullptr; }

// ---- Range.prototype.text ----------------------------------------------------------------------

// The plain text of a script range as the engine extracts it.
JSCValue* rangeText(GPtrArray* args, gpointer) {
    JSCContext* context = jsc_context_get_current();
    JSCValue* range = argumentAt(args, 0);
    std::string text;
    if (range && jsc_value_is_object(range)) {
        // The script range is rebuilt as a DOM range from its four boundary properties, because
        // the text extraction works on a DOM range. Each property read returns a reference that is
        // released at the end of this block.
        JSCValue* sc = jsc_value_object_get_property(range, "startContainer");
        JSCValue* so = jsc_value_object_get_property(range, "startOffset");
        JSCValue* ec = jsc_value_object_get_property(range, "endContainer");
        JSCValue* eo = jsc_value_object_get_property(range, "endOffset");
        WebKitDOMNode* start = jsc_value_is_object(sc) ? webkit_dom_node_for_js_value(sc) : nullptr;
        WebKitDOMNode* end = jsc_value_is_object(ec) ? webkit_dom_node_for_js_value(ec) : nullptr;
        if (start && end) {
            // A document node has no owner document, so when the range starts in the document
            // itself that node is used directly.
            WebKitDOMDocument* document =
                WEBKIT_DOM_IS_DOCUMENT(start) ? WEBKIT_DOM_DOCUMENT(start) : webkit_dom_node_get_owner_document(start);
            WebKitDOMRange* handle = document ? webkit_dom_document_create_range(document) : nullptr;
            if (handle) {
                // GError must be null before each call that may set it, hence the check after
                // every step. A boundary the DOM refuses, such as an offset past the node's end,
                // leaves the text empty.
                GError* error = nullptr;
                webkit_dom_range_set_start(handle, start, jsc_value_to_int32(so), &error);
                if (!error) webkit_dom_range_set_end(handle, end, jsc_value_to_int32(eo), &error);
                if (!error) text = takeString(webkit_dom_range_get_text(handle));
                if (error) g_error_free(error);
                g_object_unref(handle);
            }
        }
        // Runs whether or not a range could be built, so no path keeps the property references.
        for (JSCValue* v : {sc, so, ec, eo}) g_object_unref(v);
    }
    // The script gets a string in every case; anything that is not a usable range gives "".
    return jsc_value_new_string(context, text.c_str());
}

// A native function is not told its receiver, so the script method passes `this` as an ordinary
// argument. The property is not enumerable and therefore stays out of for-in loops over a range.
const char* kRangeTextInstaller = R"JS((function (native) {
    Object.defineProperty(Range.prototype, "text", {
        value: function () { return native(this); }, configurable: true, writable: true });
}))JS";

// ---- The page's reports --------------------------------------------------------------------------

// Frame and resource loads, and copies, as the page's events tell them.
const char* kPageReportsInstaller = R"JS((function (native) {
    var urlOf = function (element) {
        return String(element.currentSrc || element.src || element.href || "");
    };
    document.addEventListener("DOMContentLoaded", function () { native("document", String(location.href)); });
    window.addEventListener("load", function (event) {
        var target = event.target;
        if (target === document || target === window) native("frame", String(location.href));
        else if (target && target.getAttribute) native("resource", urlOf(target));
    }, true);
    window.addEventListener("error", function (event) {
        var target = event.target;
        if (target && target !== window && target.getAttribute) native("failed", urlOf(target));
    }, true);
    document.addEventListener("copy", function () {
        var selection = window.getSelection();
        if (!selection || !selection.rangeCount) return;
        var found = typeof window.attachmentsInRange === "function"
            ? window.attachmentsInRange(selection.getRangeAt(0)) : null;
        var ids = [], images = {};
        for (var id in found || {}) {
            var element = found[id][0], rect = found[id][1];
            ids.push(id);
            element.style.webkitAppearance = "borderless-attachment";
            var previewed = String(element.nodeName).toLowerCase();
            element.style.webkitAppearance = "";
            images[id] = {
                isInlineImage: previewed === "img",
                center: { x: Math.fround(rect.x + rect.width * 0.5), y: Math.fround(rect.y + rect.height * 0.5) },
                // Where Quillon takes the element's picture from the view: an
                // extension cannot render a node.
                rect: { x: rect.x, y: rect.y, width: rect.width, height: rect.height }
            };
        }
        native("copied", JSON.stringify(ids), JSON.stringify(images));
    }, true);
}))JS";

// Data of the page's report function, one per installed function and freed by the engine with it.
// The delegate pointer may be followed only while the shared flag is true.
struct PageReports {
    MFMailWebProcessLoadDelegate* delegate;
    std::shared_ptr<bool> alive;
};

JSCValue* pageReport(GPtrArray* args, gpointer data) {
    auto* reports = static_cast<PageReports*>(data);
    JSCContext* context = jsc_context_get_current();
    // Has to come before any use of the delegate: the page can still fire events after the
    // delegate has been destroyed, and the flag is then all that remains valid.
    if (!*reports->alive) return jsc_value_new_undefined(context);
    const std::string what = stringOfValue(argumentAt(args, 0));
    const std::string a = stringOfValue(argumentAt(args, 1));
    auto& d = *reports->delegate;
    // The first argument names the event and the second is its URL, except for "copied", whose two
    // further arguments are already JSON texts. An unknown name does nothing.
    if (what == "document") d.didFinishDocumentLoadForFrame(a);
    else if (what == "frame") d.didFinishLoadForFrame(a);
    else if (what == "resource") d.didFinishLoadForResource(a);
    else if (what == "failed") d.didFailLoadForResource(a, "the resource did not load");
    else if (what == "copied") d.didCopySelection(a, stringOfValue(argumentAt(args, 2)));
    return jsc_value_new_undefined(context);
}

// ---- The dictionaries' script objects -------------------------------------------------------------

const char* kWrapperFactory = R"JS((function (native) {
    var method = function (f) { return { value: f, enumerable: true }; };
    var wrapper = {};
    Object.defineProperties(wrapper, {
        getValue: method(function (key) { return native("get", key); }),
        setValue: method(function (value, key) { native("set", key, value); }),
        removeValueForKey: method(function (key) { native("remove", key); }),
        name: { get: function () { return native("name"); }, set: function (v) { native("setName", v); }, enumerable: true },
        dictionary: { get: function () { return native("dictionary"); }, enumerable: true },
        onChangeCallback: { get: function () { return native("callback"); },
                            set: function (f) { native("setCallback", null, f); }, enumerable: true }
    });
    return wrapper;
}))JS";

// Serves every member of the script wrapper through one function: argument 0 is the operation, 1
// the key or new name, 2 the value or callback.
JSCValue* wrapperCall(GPtrArray* args, gpointer data) {
    // Locking holds the wrapper for the whole call, even if a change callback leads to its last
    // other reference being dropped. Once the wrapper is gone, each operation gives undefined.
    auto wrapper = static_cast<std::weak_ptr<MFMailWebProcessDictionaryWrapper>*>(data)->lock();
    JSCContext* context = jsc_context_get_current();
    if (!wrapper) return jsc_value_new_undefined(context);
    const std::string op = stringOfValue(argumentAt(args, 0));
    JSCValue* arg = argumentAt(args, 1);
    if (op == "get") {
        auto json = wrapper->objectForKey(stringOfValue(arg));
        // A key that is not stored reads as undefined, while a key stored as "null" reads as null,
        // so a script can tell the two apart.
        if (!json) return jsc_value_new_undefined(context);
        JSCValue* value = jsc_value_new_from_json(context, json->c_str());
        return value ? value : jsc_value_new_null(context);
    }
    if (op == "set") {
        JSCValue* value = argumentAt(args, 2);
        // Undefined and functions also end up as "null". Setting a key to null here keeps the key;
        // only the remove operation takes it out.
        wrapper->setObjectForKey(value && !jsc_value_is_null(value) ? jsonOfValue(value) : "null", stringOfValue(arg));
    } else if (op == "remove") {
        wrapper->removeObjectForKey(stringOfValue(arg));
    } else if (op == "name") {
        return jsc_value_new_string(context, wrapper->name().c_str());
    } else if (op == "setName") {
        wrapper->setName(stringOfValue(arg));
    } else if (op == "dictionary") {
        // Keys are quoted but values are inserted as they are, being JSON already: a stored as 1
        // and b as true give {"a":1,"b":true}. Each read builds a new object, so a script that
        // changes it does not change the storage.
        std::string json = "{";
        for (const auto& [k, v] : wrapper->dictionary()) json += (json.size() > 1 ? "," : "") + jsonOfString(k) + ":" + v;
        JSCValue* value = jsc_value_new_from_json(context, (json + "}").c_str());
        return value ? value : jsc_value_new_null(context);
    } else if (op == "callback") {
        // The engine takes over the returned reference, so an extra one is added and the wrapper
        // keeps its own.
        return wrapper->onChangeCallback() ? JSC_VALUE(g_object_ref(wrapper->onChangeCallback())) : jsc_value_new_null(context);
    } else if (op == "setCallback") {
        JSCValue* f = argumentAt(args, 2);
        // Anything but a function clears the callback, so assigning null or undefined from script
        // switches notifications off.
        wrapper->setOnChangeCallback(f && jsc_value_is_function(f) ? f : nullptr);
    }
    return jsc_value_new_undefined(context);
}

} // namespace

// Goes through a script string so that the engine does the quoting and escaping: say "hi" becomes
// "say \"hi\"" with its outer quotes included.
std::string jsonOfString(const std::string& s) {
    JSCValue* value = jsc_value_new_string(jsonContext(), s.c_str());
    std::string out = jsonOfValue(value);
    g_object_unref(value);
    return out;
}

// ---- MFMailWebProcessDictionaryWrapper ------------------------------------------------------------

MFMailWebProcessDictionaryWrapper::~MFMailWebProcessDictionaryWrapper() {
    if (onChangeCallback_) g_object_unref(onChangeCallback_);
}

// No value means the key is absent; a stored null comes back as the text "null". The request
// decision relies on this difference.
std::optional<std::string> MFMailWebProcessDictionaryWrapper::objectForKey(const std::string& key) const {
    auto it = storage_.find(key);
    if (it == storage_.end()) return std::nullopt;
    return it->second;
}

void MFMailWebProcessDictionaryWrapper::setObjectForKey(const std::string& json, const std::string& key) {
    storage_[key] = json.empty() ? "null" : json;
    // The storage is changed before the callback runs, so a callback that reads the key back sees
    // the new value.
    callChangeCallback({key});
}

void MFMailWebProcessDictionaryWrapper::removeObjectForKey(const std::string& key) {
    // Erasing an absent key is harmless, and the callback is told of the key all the same.
    storage_.erase(key);
    callChangeCallback({key});
}

void MFMailWebProcessDictionaryWrapper::setDictionary(const Entries& entries) {
    // Keys that disappear are not reported. If a and b were stored and the entries hold b and c,
    // the storage ends with b and c and the callback gets ["b","c"]. Empty entries clear
    // everything and the callback gets [].
    storage_.clear();
    std::vector<std::string> keys;
    for (const auto& [k, v] : entries) {
        storage_[k] = v;
        keys.push_back(k);
    }
    callChangeCallback(keys);
}

void MFMailWebProcessDictionaryWrapper::setValuesForKeysWithDictionary(const Entries& entries) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : entries) {
        // Here "null" deletes, whereas replacing the whole dictionary stores it. With a at 1, the
        // entries a null and b 2 leave only b, and the callback gets ["a","b"], the removed key
        // included.
        if (v == "null") storage_.erase(k);
        else storage_[k] = v;
        keys.push_back(k);
    }
    callChangeCallback(keys);
}

void MFMailWebProcessDictionaryWrapper::setOnChangeCallback(JSCValue* callback) {
    // The new reference is taken before the old one is dropped: if the same function is set again,
    // the reverse order could free it in between. Null just releases the old callback.
    if (callback) g_object_ref(callback);
    if (onChangeCallback_) g_object_unref(onChangeCallback_);
    onChangeCallback_ = callback;
}

void MFMailWebProcessDictionaryWrapper::callChangeCallback(const std::vector<std::string>& keys) {
    if (!onChangeCallback_) return;
    JSCValue* callback = JSC_VALUE(g_object_ref(onChangeCallback_)); // the callback may replace itself
    // The key array is made in the callback's own context, as that is where the call runs; the
    // JSON text carries the keys over from the C++ side.
    JSCContext* context = jsc_value_get_context(callback);
    JSCValue* array = jsc_value_new_from_json(context, jsonOfStrings(keys).c_str());
    JSCValue* result = jsc_value_function_call(callback, JSC_TYPE_VALUE, array, G_TYPE_NONE);
    // A throwing callback is logged and its exception cleared, so the storage change stands and
    // later calls in this context start without a pending exception.
    if (JSCException* e = jsc_context_get_exception(context)) {
        logError(std::string("MailWebProcess: change callback of ") + name_ + " threw: " + jsc_exception_get_message(e));
        jsc_context_clear_exception(context);
    }
    if (result) g_object_unref(result);
    g_object_unref(array);
    g_object_unref(callback);
}

JSCValue* MFMailWebProcessDictionaryWrapper::scriptObjectInContext(JSCContext* context) {
    // The script function gets a heap-allocated weak pointer, deleted by the destroy notifier when
    // the engine drops the function. A strong one would let a page's script object keep the
    // wrapper alive. The wrapper must already be owned by a shared_ptr for weak_from_this to yield
    // a usable link.
    auto* weak = new std::weak_ptr<MFMailWebProcessDictionaryWrapper>(weak_from_this());
    JSCValue* native = jsc_value_new_function_variadic(
        context, nullptr, G_CALLBACK(wrapperCall), weak,
        [](gpointer p) { delete static_cast<std::weak_ptr<MFMailWebProcessDictionaryWrapper>*>(p); }, JSC_TYPE_VALUE);
    JSCValue* object = nullptr;
    callFactory(context, kWrapperFactory, native, &object);
    // The script object's closures keep the native function alive from here on, so the local
    // reference can go. The returned object's reference belongs to the caller.
    g_object_unref(native);
    return object;
}

// ---- MFMailWebProcessLoadDelegate ------------------------------------------------------------------

void MFMailWebProcessLoadDelegate::sendToMailDelegate(const std::string& call, const std::string& json) {
    // Events may still arrive after invalidation; they are then dropped here, so callers need no
    // check of their own.
    if (!page_) return;
    // Both the variant and the message start with floating references, which the calls they are
    // passed to take over, so nothing is released here.
    auto* message = webkit_user_message_new(("MFMailWebProcessDelegate." + call).c_str(), g_variant_new_string(json.c_str()));
    // One-way: nothing waits for an answer.
    webkit_web_page_send_message_to_view(page_, message, nullptr, nullptr, nullptr);
}

// Null for a name that has not been registered; callers test for it.
MFMailWebProcessDictionaryWrapperRef MFMailWebProcessLoadDelegate::wrapperNamed(const std::string& name) const {
    auto it = dictionaryWrappers_.find(name);
    return it == dictionaryWrappers_.end() ? nullptr : it->second;
}

bool MFMailWebProcessLoadDelegate::receiveProxyMessage(const std::string& name, const std::string& json) {
    const std::string prefix = "MFMailWebProcessProxy.";
    // Only a match at position 0 counts. "MFMailWebProcessProxy.setMessageContentScheme" leaves
    // the call "setMessageContentScheme"; any other prefix is left unhandled.
    if (name.rfind(prefix, 0) != 0) return false;
    const auto call = name.substr(prefix.size());
    if (call == "setMessageContentScheme") {
        // This call's body is a bare JSON string, not a name with a dictionary, so it is parsed
        // apart from the table below.
        JSCValue* v = jsc_value_new_from_json(jsonContext(), json.c_str());
        jsc_context_clear_exception(jsonContext());
        const bool ok = v && jsc_value_is_string(v);
        if (ok) setMessageContentScheme(stringOfValue(v));
        if (v) g_object_unref(v);
        return ok;
    }
    using Call = void (MFMailWebProcessLoadDelegate::*)(const Entries&, const std::string&);
    // The dictionary calls share one signature and one body form, so a new one of that kind needs
    // only a row here.
    static const std::pair<const char*, Call> calls[] = {
        {"registerDictionaryName", &MFMailWebProcessLoadDelegate::registerDictionary},
        {"setDictionaryForWebViewDictionaryWithName", &MFMailWebProcessLoadDelegate::setDictionaryForWebViewDictionaryWithName},
        {"setValuesForKeysWithDictionaryForWebViewDictionaryWithName",
         &MFMailWebProcessLoadDelegate::setValuesForKeysWithDictionaryForWebViewDictionaryWithName},
    };
    for (const auto& [n, fn] : calls) {
        if (call != n) continue;
        std::string dictionaryName;
        Entries entries;
        // The body is checked before the member is called, so a malformed message changes no
        // dictionary. A well-formed one returns true even if it names a dictionary that was never
        // registered.
        if (!parseDictionaryMessage(json, dictionaryName, entries)) {
            logError("MailWebProcess: a " + call + " message without a name and a dictionary");
            return false;
        }
        (this->*fn)(entries, dictionaryName);
        return true;
    }
    return false;
}

void MFMailWebProcessLoadDelegate::registerDictionary(const Entries& entries, const std::string& name) {
    if (dictionaryWrappers_.count(name)) return; // the first content stays
    auto wrapper = std::make_shared<MFMailWebProcessDictionaryWrapper>(name);
    // Filled before it is published, so scripts never see the dictionary empty on its way in. No
    // callback can be set yet, so none runs.
    wrapper->setDictionary(entries);
    dictionaryWrappers_[name] = wrapper;
    // Without this reset the synchronisation returns early and a dictionary registered after the
    // page's set-up would not appear in it. If there is no context yet, publishing waits for the
    // next window object.
    didSynchronize_ = false;
    synchronizeGlobalObjectContext();
}

void MFMailWebProcessLoadDelegate::setDictionaryForWebViewDictionaryWithName(const Entries& entries,
                                                                            const std::string& name) {
    // An update for an unregistered name is ignored; only registration creates a dictionary.
    if (auto w = wrapperNamed(name)) w->setDictionary(entries);
}

void MFMailWebProcessLoadDelegate::setValuesForKeysWithDictionaryForWebViewDictionaryWithName(const Entries& entries,
                                                                                              const std::string& name) {
    if (auto w = wrapperNamed(name)) w->setValuesForKeysWithDictionary(entries);
}

bool MFMailWebProcessLoadDelegate::willSendRequest(WebKitURIRequest* request, bool redirected) {
    // A request is recorded under the URL it starts with. Redirect targets are not added, which
    // fits the page's events: they report the element's own URL, not the address it was redirected
    // to.
    const std::string url = webkit_uri_request_get_uri(request);
    // The resource starts before it is decided on, so that a refused one
    // fails with its URL, as any other failed load.
    if (!redirected) didInitiateLoadForResource(url);
    // Looked up for every request, so a changed setting takes effect with the next load. No
    // dictionary or no key means no value, which allows remote content; with "false" stored, an
    // https URL is blocked while a data URL is still sent.
    auto constants = wrapperNamed("externalConstants");
    const auto show = constants ? constants->objectForKey("showRemoteImages") : std::nullopt;
    switch (MFDecideRequest(url, show, messageContentScheme_)) {
    case MFRequestDecision::SendWithMailResourceTimeout:
        // A WebKitGTK request has no time-out, and one of a custom scheme no
        // headers to carry one: the application serves these parts itself
        // and gives their scheme the 300 s (MFWKWebViewFactory).
    case MFRequestDecision::Send:
        return true;
    case MFRequestDecision::Block:
        break;
    }
    // The refusal is reported at once under its own call. The load failure that the page's error
    // event reports afterwards is a separate message.
    sendToMailDelegate("webProcessDidBlockLoadingResourceWithURL", jsonOfString(url));
    return false;
}

void MFMailWebProcessLoadDelegate::didFailLoadForResource(const std::string& url, const std::string& error) {
    logError("MailWebProcess: failed to load resource. Error: " + error);
    auto it = resourceURLs_.find(url);
    // The URL is unknown here if its start was not recorded, or if a new document has cleared the
    // list since. The failure is still reported, but with null in place of the URL.
    const bool recorded = it != resourceURLs_.end();
    sendToMailDelegate("webProcessDidFailLoadingResourceWithURL", recorded ? jsonOfString(url) : "null");
    // Erasing through the iterator removes a single entry, so when the same URL was started twice
    // the other one stays recorded.
    if (recorded) resourceURLs_.erase(it);
}

// Sent on DOMContentLoaded, when the markup is parsed but images may still be loading; the report
// for the finished frame follows on the window's load event.
void MFMailWebProcessLoadDelegate::didFinishDocumentLoadForFrame(const std::string& url) {
    sendToMailDelegate("webProcessDidFinishDocumentLoadForURL", jsonOfString(url));
}

void MFMailWebProcessLoadDelegate::didFinishLoadForFrame(const std::string& url) {
    sendToMailDelegate("webProcessDidFinishLoadForURL", jsonOfString(url));
}

void MFMailWebProcessLoadDelegate::didCopySelection(const std::string& attachmentIDsJSON,
                                                   const std::string& attachmentImagesJSON) {
    // Both parts are JSON already and go in unquoted; only the two type names need quoting. An
    // empty part would break the body, so it is replaced by an empty array or object of the
    // matching kind.
    std::string body = "{" + jsonOfString(MFMailTypeIdentifiersAttachmentIDs) + ":" +
                       (attachmentIDsJSON.empty() ? "[]" : attachmentIDsJSON) + "," +
                       jsonOfString(MFMailTypeIdentifiersAttachmentImages) + ":" +
                       (attachmentImagesJSON.empty() ? "{}" : attachmentImagesJSON) + "}";
    sendToMailDelegate("webProcessDidWriteToPasteboard", body);
}

void MFMailWebProcessLoadDelegate::globalObjectIsAvailableForFrame(WebKitFrame* frame) {
    // A new document in some frame: the resources of the old ones no
    // longer count.
    didStartProvisionalLoad();
    // Must precede the synchronisation at the end: the new window object has none of the
    // dictionaries yet, and a flag left true would skip them.
    didSynchronize_ = false;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
    if (!context) return;
    // Only the most recent context is held, whichever frame it belongs to. A dictionary registered
    // later is published into that one.
    if (currentJSContext_) g_object_unref(currentJSContext_);
    currentJSContext_ = context; // the reference the engine gave
    JSCValue* text = jsc_value_new_function_variadic(context, nullptr, G_CALLBACK(rangeText), nullptr, nullptr, JSC_TYPE_VALUE);
    callFactory(context, kRangeTextInstaller, text);
    g_object_unref(text);
    // Each context gets its own record, which shares the delegate's alive flag. The engine deletes
    // the record when it drops the function, possibly long after the delegate is gone.
    auto* reports = new PageReports{this, alive_};
    JSCValue* report = jsc_value_new_function_variadic(
        context, nullptr, G_CALLBACK(pageReport), reports, [](gpointer p) { delete static_cast<PageReports*>(p); },
        JSC_TYPE_VALUE);
    callFactory(context, kPageReportsInstaller, report);
    g_object_unref(report);
    synchronizeGlobalObjectContext();
}

void MFMailWebProcessLoadDelegate::synchronizeGlobalObjectContext() {
    // Does nothing before the first window object or when everything is already published, so it
    // may be called after any change.
    if (!currentJSContext_ || didSynchronize_) return;
    for (const auto& [name, wrapper] : dictionaryWrappers_) {
        // Script objects are made anew for each context, but storage and change callback live in
        // the wrapper and so carry over from one document to the next. A wrapper whose script
        // object could not be made is skipped.
        if (JSCValue* object = wrapper->scriptObjectInContext(currentJSContext_)) {
            jsc_context_set_value(currentJSContext_, name.c_str(), object);
            g_object_unref(object);
        }
    }
    didSynchronize_ = true;
}

// ---- MFMailWebProcessPlugInPageController ---------------------------------------------------------

MFMailWebProcessPlugInPageController::MFMailWebProcessPlugInPageController(WebKitWebPage* page)
    : page_(page), loadDelegate_(std::make_unique<MFMailWebProcessLoadDelegate>(page)) {
    // The handlers get a raw pointer to this controller, so their ids are kept and must be
    // disconnected before it is destroyed.
    handlers_.push_back(g_signal_connect(
        page, "user-message-received",
        G_CALLBACK(+[](WebKitWebPage*, WebKitUserMessage* message, gpointer data) -> gboolean {
            auto* self = static_cast<MFMailWebProcessPlugInPageController*>(data);
            GVariant* params = webkit_user_message_get_parameters(message);
            // A message without a string parameter is treated as the body "null", which the
            // delegate then refuses as neither a string nor a dictionary message.
            const std::string json =
                params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING) ? g_variant_get_string(params, nullptr) : "null";
            // TRUE tells WebKit that the message was handled.
            return self->loadDelegate().receiveProxyMessage(webkit_user_message_get_name(message), json);
        }),
        this));
    handlers_.push_back(g_signal_connect(
        page, "send-request",
        G_CALLBACK(+[](WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse* redirect, gpointer data) -> gboolean {
            // TRUE stops the request.
            return !static_cast<MFMailWebProcessPlugInPageController*>(data)->loadDelegate().willSendRequest(
                request, redirect != nullptr);
        }),
        this));
    // This signal belongs to the script world, not the page, so its id is kept apart from the
    // page's handlers and disconnected from a different object.
    worldHandler_ = g_signal_connect(
        webkit_script_world_get_default(), "window-object-cleared",
        G_CALLBACK(+[](WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer data) {
            auto* self = static_cast<MFMailWebProcessPlugInPageController*>(data);
            // The default world is shared by all pages of the process, so each controller hears of
            // every page's windows and has to pick out its own.
            if (page == self->page_) self->loadDelegate().globalObjectIsAvailableForFrame(frame);
        }),
        this);
    // The last step of the set-up: Quillon answers with the content scheme
    // and its "externalConstants".
    loadDelegate_->sendToMailDelegate("webProcessDidCreateBrowserContextControllerLoadDelegate", "null");
}

void MFMailWebProcessPlugInPageController::invalidate() {
    // Makes a second call harmless: the destructor always calls this, even after an explicit
    // invalidation.
    if (!page_) return;
    // Called from the page's own tear-down too, when its handlers may be gone.
    for (gulong h : handlers_)
        if (g_signal_handler_is_connected(page_, h)) g_signal_handler_disconnect(page_, h);
    handlers_.clear();
    // The script world outlives the page, so a handler left on it would later be called with a
    // pointer to a destroyed controller.
    if (worldHandler_) g_signal_handler_disconnect(webkit_script_world_get_default(), worldHandler_);
    worldHandler_ = 0;
    // The delegate itself stays until the controller is destroyed; it only stops sending, so late
    // page events still find a live object. The page pointer is cleared last, as the
    // disconnections above need it.
    loadDelegate_->invalidate();
    page_ = nullptr;
}

// Signals are disconnected before the members go. The load delegate's own destructor then clears
// the alive flag for script functions that are still around.
MFMailWebProcessPlugInPageController::~MFMailWebProcessPlugInPageController() { invalidate(); }

} // namespace quillgloss
