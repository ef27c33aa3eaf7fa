/*
 * Hosts WebKitGTK web views in a program driven by its own run loop, with GTK drawing into
 * off-screen windows. The GLib pump runs GLib's default main context from that run loop, and the
 * page loads, signals, time-outs and asynchronous results here arrive through it. Requests for
 * registered custom schemes go from WebKit to a URL protocol class, and a client object gathers
 * the answer and hands it back on the main context. Each web view owns its widget, window and
 * content manager, and turns WebKit signals into calls of the handlers set on it. GTK has to be
 * initialized before a view is created.
 */
#include "platform/webkit/webkit.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "platform/log/log.h"

namespace tessel::webkit {

namespace {

const log::Logger& webkitLog() {
    static const log::Logger logger("com.corvex.webkit", "WebKit");
    return logger;
}

// Set by initialize() and kept true after the first success, while a failure leaves it false so
// that a later call tries again.
bool gInitialized = false;

// ---------------------------------------------------------------------------
// GLib's default main context, iterated from a run loop: each pass runs
// GLib's own cycle (prepare, query, poll without waiting, check, dispatch)
// until nothing is ready, then hands the context's descriptors and next
// timeout to the run loop so that it wakes when GLib has work.
class GLibPump {
public:
    // The 24-hour timer is a placeholder that arm() moves to GLib's real deadline. The observer
    // iterates just before the loop sleeps, to catch sources added during the pass, and just after
    // it wakes. The closing iterate() sets up the descriptors already present. The callbacks
    // capture this object's address, so a pump must outlive its timer, observer and descriptor
    // sources.
    explicit GLibPump(runloop::RunLoop& loop) : loop_(loop), context_(g_main_context_default()) {
        timer_ = runloop::Timer::create(runloop::Clock::now() + std::chrono::hours(24), std::chrono::hours(24),
                                        [this](runloop::Timer&) { iterate(); });
        loop_.addTimer(timer_, runloop::kCommonModes);
        observer_ = runloop::Observer::create(runloop::kBeforeWaiting | runloop::kAfterWaiting, true,
                                              [this](runloop::Activity) { iterate(); });
        loop_.addObserver(observer_, runloop::kCommonModes);
        iterate();
    }

    // Must run on the run loop's thread. It may be entered from the timer, the observer or a
    // descriptor source; it does not matter which, since GLib is asked afresh what is ready.
    void iterate() {
        if (iterating_) return; // a GLib callback ran the run loop
        iterating_ = true;
        // Acquiring fails while another thread owns the context. Nothing is dispatched then, and
        // the timer and descriptor sources stay as the last successful pass armed them.
        if (g_main_context_acquire(context_)) {
            gint priority = 0, timeout = -1;
            // The limit keeps a source that is ready again and again from starving the rest of the
            // run loop. After 64 dispatching passes the loop ends with a timeout of 0, so the
            // timer brings the pump back at once.
            for (int pass = 0; pass < 64; ++pass) {
                g_main_context_prepare(context_, &priority);
                int n;
                // The query returns how many descriptors GLib has, even when the array is too
                // short. With 16 slots and 20 descriptors it returns 20, the array grows to 20 and
                // the second query fills it.
                while ((n = g_main_context_query(context_, priority, &timeout, fds_.data(), static_cast<gint>(fds_.size()))) >
                       static_cast<int>(fds_.size()))
                    fds_.resize(static_cast<size_t>(n));
                nfds_ = n;
                std::vector<pollfd> p(static_cast<size_t>(n));
                // GLib defines its G_IO flags with the values of the system's POLL flags, so
                // events and revents can be copied across without translation.
                for (int i = 0; i < n; ++i) p[i] = {fds_[i].fd, static_cast<short>(fds_[i].events), 0};
                // A zero wait only collects what is ready now. Blocking here would hold up the run
                // loop, whose own sleep does the waiting.
                if (n > 0) ::poll(p.data(), static_cast<nfds_t>(n), 0);
                for (int i = 0; i < n; ++i) fds_[i].revents = static_cast<gushort>(p[i].revents);
                // Nothing is ready, so the timeout from this pass's query is the one to arm.
                if (!g_main_context_check(context_, priority, fds_.data(), n)) break;
                g_main_context_dispatch(context_);
                // Something was dispatched and may have made more work. The next pass's query
                // replaces this value; it survives only when the pass limit is reached.
                timeout = 0;
            }
            g_main_context_release(context_);
            arm(timeout);
        }
        iterating_ = false;
    }

private:
    // Brings the run loop's descriptor sources in line with the last query, then sets the timer.
    // Sources no longer wanted are removed, kept ones get new events where these changed, and new
    // ones are added last.
    void arm(gint timeout) {
        std::map<int, uint32_t> wanted;
        for (int i = 0; i < nfds_; ++i) {
            uint32_t ev = 0;
            // Hang-up and error count as readable, since the run loop's events used here are just
            // readable and writable. The wake-up leads to iterate(), whose own poll finds the
            // exact condition.
            if (fds_[i].events & (G_IO_IN | G_IO_PRI | G_IO_HUP | G_IO_ERR)) ev |= uint32_t(runloop::FdEvent::Readable);
            if (fds_[i].events & G_IO_OUT) ev |= uint32_t(runloop::FdEvent::Writable);
            // GLib can list one descriptor several times. If one entry wants reading and another
            // writing, they merge into a single source that watches for both.
            if (ev) wanted[fds_[i].fd] |= ev;
        }
        for (auto it = sources_.begin(); it != sources_.end();) {
            auto w = wanted.find(it->first);
            if (w == wanted.end()) {
                loop_.removeFdSource(it->second, runloop::kCommonModes);
                it->second->invalidate();
                it = sources_.erase(it);
            } else {
                if (events_[it->first] != w->second) it->second->setEvents(w->second);
                events_[it->first] = w->second;
                ++it;
            }
        }
        for (const auto& [fd, ev] : wanted) {
            if (sources_.count(fd)) continue;
            auto s = runloop::FdSource::create(fd, ev, [this](uint32_t) { iterate(); });
            loop_.addFdSource(s, runloop::kCommonModes);
            sources_[fd] = s;
            events_[fd] = ev;
        }
        // A negative timeout means that GLib has no deadline, so the timer is put a day away. A
        // timeout of 250 fires it 250 milliseconds from now, and 0 as soon as the loop gets to it.
        auto when = timeout < 0 ? runloop::Clock::now() + std::chrono::hours(24)
                                : runloop::Clock::now() + std::chrono::milliseconds(timeout);
        timer_->setNextFireTime(when);
    }

    runloop::RunLoop& loop_;
    // Borrowed: g_main_context_default() hands out no reference, so none is dropped.
    GMainContext* context_;
    // A buffer reused between passes. Its size is its capacity; just the first nfds_ entries
    // belong to the last query.
    std::vector<GPollFD> fds_ = std::vector<GPollFD>(16);
    int nfds_ = 0;
    std::map<int, runloop::FdSourcePtr> sources_;
    // The events each source was last given, so that setEvents() is called just on a change. An
    // entry can outlast its source and is overwritten when the descriptor comes back.
    std::map<int, uint32_t> events_;
    runloop::TimerPtr timer_;
    runloop::ObserverPtr observer_;
    bool iterating_ = false;
};

// Guards the map of pumps, which holds at most one pump for each run loop.
std::mutex gPumpLock;
std::map<runloop::RunLoop*, GLibPump*>& pumps() {
    // Allocated and not destroyed, so the map stays usable while other static objects are torn
    // down at exit.
    static auto* m = new std::map<runloop::RunLoop*, GLibPump*>;
    return *m;
}

// Runs `fn` on the main context's thread.
void onMainContext(std::function<void()> fn) {
    // The function moves to the heap because it may run after this call has returned. GLib runs it
    // at once if the calling thread already owns the default context, and queues it otherwise, so
    // callers must be ready for both and hold no lock that the function takes.
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// GLib keeps the pointer and not a copy of the text, so the domain string has to last as long as
// the process.
GQuark urlErrorQuark() { return g_quark_from_static_string(gnd::GndURLErrorDomain); }

// Carries one scheme request of a page to a URL protocol and its answer
// back to WebKit on the main context.
class SchemeClient : public gnd::GndURLProtocolClient {
public:
    // The answer comes after WebKit's callback has returned, so the request is referenced here and
    // released in the destructor.
    explicit SchemeClient(WebKitURISchemeRequest* request) : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    ~SchemeClient() override { g_object_unref(request_); }

    void didReceiveResponse(gnd::GndURLProtocol&, const gnd::GndURLResponse& response, gnd::GndURLCacheStoragePolicy) override {
        // Just the type and the encoding are kept for the answer. The lock is there because
        // protocol callbacks may come from a thread other than the main one.
        std::lock_guard lock(mu_);
        mimeType_ = response.MIMEType;
        encoding_ = response.textEncodingName;
    }
    void didLoadData(gnd::GndURLProtocol&, const std::vector<uint8_t>& data) override {
        std::lock_guard lock(mu_);
        // The body is gathered whole and reaches WebKit in one piece at the end, so a large
        // resource is held in memory until then.
        data_.insert(data_.end(), data.begin(), data.end());
    }
    void didFinishLoading(gnd::GndURLProtocol&) override { complete(nullptr); }
    void didFailWithError(gnd::GndURLProtocol&, const prim::Ref<prim::Error>& error) override {
        // A null error means success to complete(), so a failure that brings no error is given a
        // general one.
        complete(error ? error : gnd::GndURLError(gnd::GndURLErrorResourceUnavailable, nullptr));
    }

    // The protocol is kept until it answers.
    void keep(std::shared_ptr<gnd::GndURLProtocol> protocol, std::shared_ptr<SchemeClient> self) {
        // The client now holds itself, a deliberate cycle that finishOnMain() breaks. This must
        // come before armTimeout(), which copies self_, and before startLoading(), since
        // complete() drops an answer that arrives while self_ is empty.
        std::lock_guard lock(mu_);
        protocol_ = std::move(protocol);
        self_ = std::move(self);
    }

    // Fails the request with -1001 unless the protocol answers within
    // `seconds` (on the main context).
    void armTimeout(double seconds, gnd::GndURLRef url) {
        // A weak pointer, so that a pending timer does not keep an answered client alive. The
        // timer is not cancelled by an answer: it then finds the client gone, or done_ set, and
        // does nothing.
        auto* weak = new std::weak_ptr<SchemeClient>(self_);
        auto* failingURL = new gnd::GndURLRef(std::move(url));
        struct Timeout {
            std::weak_ptr<SchemeClient>* client;
            gnd::GndURLRef* url;
        };
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(std::max(0.0, seconds) * 1000),
            +[](gpointer data) -> gboolean {
                auto* t = static_cast<Timeout*>(data);
                if (auto self = t->client->lock()) self->timedOut(*t->url);
                return G_SOURCE_REMOVE;
            },
            new Timeout{weak, failingURL},
            +[](gpointer data) {
                auto* t = static_cast<Timeout*>(data);
                delete t->client;
                delete t->url;
                delete t;
            });
    }

private:
    void timedOut(const gnd::GndURLRef& url) {
        std::shared_ptr<gnd::GndURLProtocol> protocol;
        {
            // The protocol is copied out and stopped without the lock. stopLoading() may call back
            // into this client, whose callbacks take the same non-recursive mutex.
            std::lock_guard lock(mu_);
            if (done_) return;
            protocol = protocol_;
        }
        if (protocol) protocol->stopLoading();
        // If the protocol has answered since the check above, done_ is already set and this call
        // changes nothing.
        complete(gnd::GndURLError(gnd::GndURLErrorTimedOut, url));
    }

    // The first caller settles the request, be it the protocol's end, its failure or the time-out.
    // Later calls return at done_, because WebKit accepts one answer for each request.
    void complete(prim::Ref<prim::Error> error) {
        std::shared_ptr<SchemeClient> self;
        {
            std::lock_guard lock(mu_);
            if (done_) return;
            done_ = true;
            self = self_;
        }
        if (!self) return;
        // The lambda's copy of the shared pointer keeps the client alive until the main context
        // has run it, even though finishOnMain() clears self_.
        onMainContext([self, error] { self->finishOnMain(error); });
    }

    // Runs on the main context, where WebKit's objects have to be used. It takes the gathered
    // answer out under the lock and then talks to WebKit without holding it.
    void finishOnMain(const prim::Ref<prim::Error>& error) {
        std::vector<uint8_t> data;
        std::string mime, encoding;
        {
            std::lock_guard lock(mu_);
            data.swap(data_);
            mime = mimeType_;
            encoding = encoding_;
            // Dropping both references breaks the cycle made by keep(). The caller's own copy
            // still holds this object until the function returns.
            protocol_.reset();
            self_.reset();
        }
        if (error) {
            GError* e = g_error_new_literal(urlErrorQuark(), static_cast<gint>(error->code()), error->message().c_str());
            webkit_uri_scheme_request_finish_error(request_, e);
            g_error_free(e);
            return;
        }
        const gsize size = data.size();
        // The bytes are copied, so the local vector may go away while WebKit is still reading the
        // stream.
        GBytes* bytes = g_bytes_new(data.data(), size);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        if (!mime.empty()) {
            // A type of text/html with encoding utf-8 becomes "text/html; charset=utf-8". Without
            // a type none is set, and the encoding is then left out too.
            auto type = encoding.empty() ? mime : mime + "; charset=" + encoding;
            webkit_uri_scheme_response_set_content_type(response, type.c_str());
        }
        // Each successful answer is reported with status 200, whatever the protocol's response
        // held.
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        webkit_uri_scheme_request_finish_with_response(request_, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    std::mutex mu_;
    WebKitURISchemeRequest* request_;
    std::string mimeType_, encoding_;
    std::vector<uint8_t> data_;
    bool done_ = false;
    std::shared_ptr<gnd::GndURLProtocol> protocol_;
    // Set by keep() and cleared by finishOnMain(); in between, the client needs no outside owner.
    std::shared_ptr<SchemeClient> self_;
};

// `data`: the scheme's time-out (std::optional<double>).
void answerSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
    // Owned by the scheme's registration, which serves many requests, so it is read here and not
    // freed.
    const auto& timeout = *static_cast<const std::optional<double>*>(data);
    gnd::GndURLRequest r;
    r.URL = gnd::GndURL::URLWithString(webkit_uri_scheme_request_get_uri(request));
    if (timeout) r.timeoutInterval = *timeout;
    // The page's current address becomes the main document, so a protocol can tell which page
    // asked. It stays unset when the request has no view or the view has no address yet.
    if (auto* view = webkit_uri_scheme_request_get_web_view(request))
        if (const char* page = webkit_web_view_get_uri(view)) r.mainDocumentURL = gnd::GndURL::URLWithString(page);
    // An address that cannot be parsed is treated like one no protocol handles, and fails as
    // unsupported.
    auto cls = r.URL ? gnd::GndURLProtocol::protocolClassForRequest(r) : nullptr;
    if (!cls) {
        GError* e = g_error_new_literal(urlErrorQuark(), static_cast<gint>(gnd::GndURLErrorUnsupportedURL), "unsupported URL");
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return;
    }
    auto client = std::make_shared<SchemeClient>(request);
    auto protocol = cls->make(r, nullptr, client);
    // The order matters: keep() gives the client its owner, the time-out takes a weak pointer from
    // that, and loading starts last because a protocol may answer from within startLoading().
    client->keep(protocol, client);
    if (timeout) client->armTimeout(*timeout, r.URL);
    protocol->startLoading();
}

// Gives JSON text in every case: a missing value, or one for which the engine yields no text,
// becomes "null". The engine's string is the caller's to free.
std::string jsonOf(JSCValue* value) {
    if (!value) return "null";
    char* json = jsc_value_to_json(value, 0);
    std::string out = json ? json : "null";
    g_free(json);
    return out;
}

} // namespace

// Can be called repeatedly. A missing or empty DISPLAY returns false quietly, as on a machine
// without a screen, while a display that cannot be opened is logged.
bool initialize() {
    if (gInitialized) return true;
    const char* display = getenv("DISPLAY");
    if (!display || !*display) return false;
    // Unlike gtk_init(), this variant reports a failure instead of ending the process.
    gInitialized = gtk_init_check(nullptr, nullptr);
    if (!gInitialized) webkitLog().error("no display at %{public}s", std::string(display));
    return gInitialized;
}

bool isInitialized() { return gInitialized; }

// Attaching the same loop again does nothing. A second pump would iterate the same context twice
// and watch the same descriptors twice.
void attachGLibToRunLoop(runloop::RunLoop& loop) {
    std::lock_guard lock(gPumpLock);
    if (pumps().count(&loop)) return;
    pumps()[&loop] = new GLibPump(loop); // lives as long as the loop's thread
}

// The processors this process may run on (its affinity), else those online.
unsigned activeProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // A process confined to 4 of 16 processors gets 4. The call can fail where the kernel's mask
    // is larger than the fixed-size set, and the online count is used then.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // At least 1, so that callers can divide by the result or size a thread pool with it.
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

// ---------------------------------------------------------------------------

std::shared_ptr<WebContext> WebContext::create(const WebContextConfiguration& configuration) {
    auto c = std::shared_ptr<WebContext>(new WebContext);
    c->configuration_ = configuration;
    auto* ctx = webkit_web_context_new();
    c->context_ = ctx;
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The directory and the start-up data are handed to web processes as they launch, so they are
    // set before any view can use the context. The context takes over the new floating variant.
    if (configuration.injectedBundleDirectory) {
        webkit_web_context_set_web_extensions_directory(ctx, configuration.injectedBundleDirectory->c_str());
        webkit_web_context_set_web_extensions_initialization_user_data(
            ctx, g_variant_new_string(configuration.injectedBundleInitializationData.c_str()));
    }
    return c;
}

WebContext::~WebContext() {
    if (context_) g_object_unref(static_cast<WebKitWebContext*>(context_));
}

// The first registration of a scheme wins: registering it again returns early and leaves the
// earlier time-out in force.
void WebContext::registerSchemeForCustomProtocol(const std::string& scheme, std::optional<double> timeoutInterval) {
    if (isSchemeRegistered(scheme)) return;
    schemes_.push_back(scheme);
    auto* ctx = static_cast<WebKitWebContext*>(context_);
    // The time-out is copied to the heap because requests come long after this call. WebKit passes
    // it to answerSchemeRequest() each time and frees it through the last argument.
    webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), answerSchemeRequest,
                                           new std::optional<double>(timeoutInterval),
                                           [](gpointer p) { delete static_cast<std::optional<double>*>(p); });
    // Pages of one scheme may show resources of the others (cid: images).
    // Not "local": a local page could show the user's files.
    auto* security = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

bool WebContext::isSchemeRegistered(const std::string& scheme) const {
    // URL schemes ignore case, so after "Foo" has been registered, "foo" counts as registered too.
    for (const auto& s : schemes_)
        if (gnd::GndEqualsIgnoringASCIICase(s, scheme)) return true;
    return false;
}

// ---------------------------------------------------------------------------

struct WebView::Signals {
    // The data is a plain pointer that holds no reference. It stays valid because the destructor
    // disconnects these signals before the view goes away.
    static WebView* self(gpointer data) { return static_cast<WebView*>(data); }

    // A committed load arms the first-paint report, and the end of the load delivers it, so it
    // comes at most once for each commit and before the load-finished handler.
    static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* v = self(data);
        if (event == WEBKIT_LOAD_COMMITTED) v->awaitingFirstPaint_ = true;
        if (event == WEBKIT_LOAD_FINISHED) {
            ++v->finishedLoads_;
            // The first-paint handler may destroy the view. This copy of the shared flag outlives
            // it and tells whether the members may still be touched.
            auto alive = v->alive_;
            if (v->awaitingFirstPaint_ && v->firstPaint_) {
                v->awaitingFirstPaint_ = false;
                v->firstPaint_();
            }
            if (*alive && v->loadFinished_) v->loadFinished_();
        }
    }

    // Returning FALSE lets WebKit go on with its own handling of the error. WebKit follows a
    // failure with a finished event, so the load-finished handler runs for failed loads as well.
    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
        auto* v = self(data);
        if (v->loadFailed_) v->loadFailed_(uri ? uri : "", error ? error->message : "");
        return FALSE;
    }

    static void terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* v = self(data);
        // Any reason other than a crash or the memory limit is reported as ended by the API; the
        // log keeps WebKit's own number.
        auto r = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? WebProcessTerminationReason::Crashed
                 : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? WebProcessTerminationReason::ExceededMemoryLimit
                                                                      : WebProcessTerminationReason::TerminatedByAPI;
        webkitLog().error("#WebViewLoading web process of %{public}s ended (%d)", v->URL(), static_cast<int>(reason));
        if (v->terminated_) v->terminated_(r);
    }

    // TRUE tells WebKit that the decision was made here, and FALSE leaves it to the default, which
    // lets the navigation go on. New windows and responses are left to the default at once.
    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
        auto* v = self(data);
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        auto* request = webkit_navigation_action_get_request(action);
        const std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
        const bool userGesture = webkit_navigation_action_is_user_gesture(action);
        // The load methods store the address they are about to open, and it is compared here as
        // exact text. It is used up by the first match, so a later unrequested navigation to the
        // same address no longer counts as ours.
        const bool ours = v->expectedNavigation_ && *v->expectedNavigation_ == uri;
        if (ours) v->expectedNavigation_.reset();
        // WebKitGTK has no switch for <meta http-equiv=refresh>: a navigation
        // nobody asked for (no load of ours, no user action, no link) is one.
        if (!v->configuration_.allowsMetaRefresh && !ours && !userGesture &&
            webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER) {
            webkitLog().info("#WebViewLoading refused a navigation nobody asked for: %{public}s", uri);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // Our own loads are put to the policy as well. Without a policy, whatever passed the
        // refresh check is allowed.
        if (!v->navigationPolicy_) return FALSE;
        if (!v->navigationPolicy_(uri, userGesture)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }

    static void responsiveChanged(WebKitWebView* view, GParamSpec*, gpointer data) {
        // The property's signal comes on both changes; just the turn to unresponsive is reported,
        // not the recovery.
        auto* v = self(data);
        if (!webkit_web_view_get_is_web_process_responsive(view) && v->unresponsive_) v->unresponsive_();
    }

    static gboolean userMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
        auto* v = self(data);
        if (!v->pageMessageHandler_) return FALSE;
        GVariant* params = webkit_user_message_get_parameters(message);
        // The page side is expected to send its JSON as one string. Parameters that are missing or
        // of another type reach the handler as "null".
        std::string json = params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING) ? g_variant_get_string(params, nullptr) : "null";
        v->pageMessageHandler_(webkit_user_message_get_name(message), json);
        return TRUE;
    }
};

// Builds the settings and the content manager first, since both are given to the widget at
// construction, then the off-screen window and the signals. No load is started here.
std::shared_ptr<WebView> WebView::create(const WebViewConfiguration& configuration, Size size) {
    auto v = std::shared_ptr<WebView>(new WebView);
    v->configuration_ = configuration;
    v->size_ = size;
    auto* settings = webkit_settings_new();
    g_object_set(settings, "enable-javascript", TRUE, "enable-javascript-markup",
                 configuration.allowsJavaScriptMarkup ? TRUE : FALSE, "enable-developer-extras", FALSE,
                 "enable-page-cache", FALSE, "enable-back-forward-navigation-gestures", FALSE,
                 "javascript-can-open-windows-automatically", FALSE, nullptr);
    // Both families are set, so text without a font and text asking for the generic sans-serif
    // look the same.
    if (!configuration.defaultFontFamily.empty()) {
        webkit_settings_set_default_font_family(settings, configuration.defaultFontFamily.c_str());
        webkit_settings_set_sans_serif_font_family(settings, configuration.defaultFontFamily.c_str());
    }
    auto* ucm = webkit_user_content_manager_new();
    v->contentManager_ = ucm;
    WebKitWebView* view;
    // A related view shares the web process and the context of the other one, so the configured
    // process pool plays no part in this branch.
    if (configuration.relatedView && configuration.relatedView->view_) {
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", configuration.relatedView->view_,
                                            "settings", settings, "user-content-manager", ucm, nullptr));
    } else {
        auto* ctx = configuration.processPool ? static_cast<WebKitWebContext*>(configuration.processPool->native())
                                              : webkit_web_context_get_default();
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings,
                                            "user-content-manager", ucm, nullptr));
    }
    g_object_unref(settings);
    // A new widget has a floating reference. Sinking it gives this object a reference of its own
    // beside the container's, which the destructor drops.
    v->view_ = g_object_ref_sink(view);
    // An off-screen window gives the page a real size to lay out and paint in without showing
    // anything on the display.
    auto* window = gtk_offscreen_window_new();
    v->window_ = window;
    gtk_window_set_default_size(GTK_WINDOW(window), size.width, size.height);
    gtk_widget_set_size_request(GTK_WIDGET(view), size.width, size.height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    g_signal_connect(view, "load-changed", G_CALLBACK(Signals::loadChanged), v.get());
    g_signal_connect(view, "load-failed", G_CALLBACK(Signals::loadFailed), v.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(Signals::terminated), v.get());
    g_signal_connect(view, "decide-policy", G_CALLBACK(Signals::decidePolicy), v.get());
    g_signal_connect(view, "user-message-received", G_CALLBACK(Signals::userMessage), v.get());
    g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(Signals::responsiveChanged), v.get());
    connectElementSignals_(*v);
    // In place before the caller can start the first load, so that page gets them too.
    for (const auto& s : configuration.userScripts) v->addUserScript(s);
    return v;
}

// The flag is cleared first for callers further up the stack. Signals are disconnected next, so
// that tearing down the widgets cannot call into a half-destroyed object, and the references are
// dropped last.
WebView::~WebView() {
    *alive_ = false;
    auto* view = static_cast<WebKitWebView*>(view_);
    g_signal_handlers_disconnect_by_data(view, this);
    if (contentManager_) g_signal_handlers_disconnect_by_data(contentManager_, this);
    for (auto& [name, h] : handlers_) {
        webkit_user_content_manager_unregister_script_message_handler(
            static_cast<WebKitUserContentManager*>(contentManager_), name.c_str());
    }
    // This destroys the view inside the window too; the reference taken in create() keeps its
    // memory valid until the next line.
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(view);
    g_object_unref(static_cast<WebKitUserContentManager*>(contentManager_));
}

void WebView::setSize(Size size) {
    // Remembered because takeSnapshotPNGsOfRects() works out the picture's scale from it.
    size_ = size;
    gtk_widget_set_size_request(GTK_WIDGET(view_), size.width, size.height);
    // An off-screen window keeps its default size unless told otherwise.
    gtk_window_set_default_size(GTK_WINDOW(window_), size.width, size.height);
    gtk_window_resize(GTK_WINDOW(window_), size.width, size.height);
    gtk_widget_queue_resize(GTK_WIDGET(window_));
}

// A request without a URL is ignored. The expected address is stored before the load starts, since
// decidePolicy() compares against it.
void WebView::loadRequest(const gnd::GndURLRequest& request) {
    if (!request.URL) return;
    expectedNavigation_ = request.URL->absoluteString();
    auto* r = webkit_uri_request_new(request.URL->absoluteString().c_str());
    webkit_web_view_load_request(static_cast<WebKitWebView*>(view_), r);
    g_object_unref(r);
}

void WebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
    // WebKit loads a page without a base under about:blank, so that is the address the policy
    // check will see.
    expectedNavigation_ = baseURL.empty() ? std::string("about:blank") : baseURL;
    webkit_web_view_load_html(static_cast<WebKitWebView*>(view_), html.c_str(), baseURL.empty() ? nullptr : baseURL.c_str());
}

void WebView::loadAlternateHTMLString(const std::string& html, const std::string& baseURL,
                                      const std::string& unreachableURL) {
    // The page appears under the unreachable address, so that is what the policy check sees; the
    // base serves to resolve relative links.
    expectedNavigation_ = unreachableURL;
    webkit_web_view_load_alternate_html(static_cast<WebKitWebView*>(view_), html.c_str(), unreachableURL.c_str(),
                                        baseURL.empty() ? nullptr : baseURL.c_str());
}

void WebView::reload() {
    // A reload navigates to the current address again and would otherwise look like a navigation
    // nobody asked for.
    expectedNavigation_ = URL();
    webkit_web_view_reload(static_cast<WebKitWebView*>(view_));
}
void WebView::stopLoading() { webkit_web_view_stop_loading(static_cast<WebKitWebView*>(view_)); }

std::string WebView::URL() const {
    const char* u = webkit_web_view_get_uri(static_cast<WebKitWebView*>(view_));
    return u ? u : "";
}

bool WebView::isLoading() const { return webkit_web_view_is_loading(static_cast<WebKitWebView*>(view_)); }

void WebView::addUserScript(const UserScript& script) {
    // The two null lists of allowed and blocked addresses let the script run on every page.
    auto* s = webkit_user_script_new(
        script.source.c_str(),
        script.mainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        script.injectAtDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(static_cast<WebKitUserContentManager*>(contentManager_), s);
    // The content manager holds its own reference, so the one from the constructor is dropped.
    webkit_user_script_unref(s);
}

void WebView::removeAllUserScripts() {
    webkit_user_content_manager_remove_all_scripts(static_cast<WebKitUserContentManager*>(contentManager_));
}

void WebView::addUserStyleSheet(const std::string& css) {
    // At user level the page's own rules win over this sheet unless a rule here is marked
    // important.
    auto* s = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER,
                                          nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(static_cast<WebKitUserContentManager*>(contentManager_), s);
    webkit_user_style_sheet_unref(s);
    // Counts the sheets added since the last removal.
    ++userStyleSheets_;
}

void WebView::removeAllUserStyleSheets() {
    webkit_user_content_manager_remove_all_style_sheets(static_cast<WebKitUserContentManager*>(contentManager_));
    userStyleSheets_ = 0;
}

double WebView::minimumFontSize() const {
    // The engine keeps whole pixels; a page pixel is a point here.
    auto* settings = webkit_web_view_get_settings(static_cast<WebKitWebView*>(view_));
    return settings ? static_cast<double>(webkit_settings_get_minimum_font_size(settings)) : 0;
}

void WebView::setMinimumFontSize(double points) {
    auto* settings = webkit_web_view_get_settings(static_cast<WebKitWebView*>(view_));
    // Halves round up: 11.5 gives 12 and 11.4 gives 11. Negative sizes become 0 before the cast,
    // since converting a negative number to an unsigned type is undefined.
    if (settings) webkit_settings_set_minimum_font_size(settings, static_cast<guint32>(std::max(0.0, std::round(points))));
}

// handlers_ owns the handler and the signal closure holds a weak pointer to it. The closure's data
// is not this object, so the destructor's disconnect does not remove it; a message arriving after
// the view is gone finds no handler.
void WebView::addScriptMessageHandler(const std::string& name, std::function<void(const std::string&)> handler) {
    auto* ucm = static_cast<WebKitUserContentManager*>(contentManager_);
    auto h = std::make_shared<std::function<void(const std::string&)>>(std::move(handler));
    handlers_.emplace_back(name, h);
    auto* heap = new std::weak_ptr<std::function<void(const std::string&)>>(h);
    // The part after the colons limits the signal to messages of this name, so several handlers
    // can share one content manager.
    std::string signal = "script-message-received::" + name;
    g_signal_connect_data(
        ucm, signal.c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
            auto fn = static_cast<std::weak_ptr<std::function<void(const std::string&)>>*>(data)->lock();
            // The handler gets JSON, so a page that posts the string hi delivers it with its
            // quotation marks.
            if (fn && *fn) (*fn)(jsonOf(webkit_javascript_result_get_js_value(result)));
        }),
        heap, [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<std::function<void(const std::string&)>>*>(data); },
        GConnectFlags(0));
    // Registered after the signal is connected, so no message can arrive before there is somebody
    // to receive it.
    webkit_user_content_manager_register_script_message_handler(ucm, name.c_str());
}

void WebView::evaluateJavaScript(const std::string& script,
                                 std::function<void(std::optional<std::string>, std::string)> completion) {
    // Kept on the heap until the result arrives. The callback does not check whether this WebView
    // still exists, so whatever the completion captures has to be valid by itself.
    auto* heap = new std::function<void(std::optional<std::string>, std::string)>(std::move(completion));
    webkit_web_view_evaluate_javascript(
        static_cast<WebKitWebView*>(view_), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes ownership back, so the completion is freed on both the error path and the
            // normal one.
            std::unique_ptr<std::function<void(std::optional<std::string>, std::string)>> fn(
                static_cast<std::function<void(std::optional<std::string>, std::string)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            // No value means that the evaluation failed, for example because the script threw. A
            // script that ends without a result still has a value and takes the path below.
            if (!value) {
                std::string text = error ? error->message : "evaluation failed";
                if (error) g_error_free(error);
                if (*fn) (*fn)(std::nullopt, text);
                return;
            }
            auto json = jsonOf(value);
            g_object_unref(value);
            if (*fn) (*fn)(json, {});
        },
        heap);
}

void WebView::sendMessageToPage(const std::string& name, const std::string& json) {
    // The JSON travels as a single string, the same form userMessage() expects in the other
    // direction. Message and variant start out floating and are taken over by the calls that
    // receive them.
    auto* message = webkit_user_message_new(name.c_str(), g_variant_new_string(json.c_str()));
    // One-way: nobody waits for an answer, and without a bundle it is dropped.
    webkit_web_view_send_message_to_page(static_cast<WebKitWebView*>(view_), message, nullptr, nullptr, nullptr);
}

void WebView::setPageMessageHandler(std::function<void(const std::string&, const std::string&)> handler) {
    pageMessageHandler_ = std::move(handler);
}

// The policy gets the address and whether the user caused the navigation, and returns true to
// allow it.
void WebView::setNavigationPolicy(std::function<bool(const std::string&, bool)> policy) { navigationPolicy_ = std::move(policy); }
void WebView::setLoadFinishedHandler(std::function<void()> handler) { loadFinished_ = std::move(handler); }
void WebView::setLoadFailedHandler(std::function<void(const std::string&, const std::string&)> handler) {
    loadFailed_ = std::move(handler);
}
void WebView::setWebProcessTerminatedHandler(std::function<void(WebProcessTerminationReason)> handler) {
    terminated_ = std::move(handler);
}
void WebView::setFirstPaintHandler(std::function<void()> handler) { firstPaint_ = std::move(handler); }
void WebView::setWebProcessUnresponsiveHandler(std::function<void()> handler) { unresponsive_ = std::move(handler); }

// WebKit answers with its termination signal, so the terminated handler runs for this call too,
// with the reason TerminatedByAPI.
void WebView::killWebContentProcessAndResetState() {
    webkit_web_view_terminate_web_process(static_cast<WebKitWebView*>(view_));
}

// Captures the visible part of the view and writes it when the picture arrives. The completion
// gets true and an empty text, or false and the reason, which can come from WebKit or from cairo's
// writing of the file.
void WebView::takeSnapshotPNG(const std::filesystem::path& path, std::function<void(bool, std::string)> completion) {
    struct Job {
        std::filesystem::path path;
        std::function<void(bool, std::string)> completion;
    };
    auto* job = new Job{path, std::move(completion)};
    webkit_web_view_get_snapshot(
        static_cast<WebKitWebView*>(view_), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!surface) {
                std::string text = error ? error->message : "no snapshot";
                if (error) g_error_free(error);
                if (job->completion) job->completion(false, text);
                return;
            }
            auto status = cairo_surface_write_to_png(surface, job->path.c_str());
            cairo_surface_destroy(surface);
            if (job->completion)
                job->completion(status == CAIRO_STATUS_SUCCESS,
                                status == CAIRO_STATUS_SUCCESS ? std::string() : cairo_status_to_string(status));
        },
        job);
}

// The result has one entry for each rectangle, in the same order. An entry is empty when its
// rectangle lies outside the picture, and all are empty when the snapshot fails.
void WebView::takeSnapshotPNGsOfRects(const std::vector<SnapshotRect>& rects,
                                      std::function<void(std::vector<std::vector<uint8_t>>)> completion) {
    struct Job {
        std::vector<SnapshotRect> rects;
        std::function<void(std::vector<std::vector<uint8_t>>)> completion;
        Size points; // the view's size when asked
    };
    // The size is copied now because the view may be resized before the picture arrives, which
    // would give a wrong scale.
    auto* job = new Job{rects, std::move(completion), size_};
    webkit_web_view_get_snapshot(
        static_cast<WebKitWebView*>(view_), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            std::vector<std::vector<uint8_t>> pngs(job->rects.size());
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (error) g_error_free(error);
            if (surface) {
                const double width = cairo_image_surface_get_width(surface);
                const double height = cairo_image_surface_get_height(surface);
                // The rectangles are in points; a picture painted at a
                // scale above 1 (GDK_SCALE) has that many pixels a point.
                const double scaleX = job->points.width > 0 ? width / job->points.width : 1;
                const double scaleY = job->points.height > 0 ? height / job->points.height : 1;
                // Cut in pixels from here on: the parts are copied 1:1.
                cairo_surface_set_device_scale(surface, 1, 1);
                for (size_t i = 0; i < job->rects.size(); ++i) {
                    const auto& r = job->rects[i];
                    // The part of the rectangle inside the picture, in whole pixels.
                    const double x0 = std::clamp(std::floor(r.x * scaleX), 0.0, width);
                    const double y0 = std::clamp(std::floor(r.y * scaleY), 0.0, height);
                    const double x1 = std::clamp(std::ceil((r.x + r.width) * scaleX), 0.0, width);
                    const double y1 = std::clamp(std::ceil((r.y + r.height) * scaleY), 0.0, height);
                    // Written as a negation so that coordinates that are not numbers are skipped
                    // as well, since every comparison with them is false.
                    if (!(x1 > x0 && y1 > y0)) continue;
                    cairo_surface_t* part = cairo_surface_create_for_rectangle(surface, x0, y0, x1 - x0, y1 - y0);
                    // A sub-surface cannot be written as PNG itself: drawn into an image first.
                    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(x1 - x0),
                                                                        static_cast<int>(y1 - y0));
                    cairo_t* cr = cairo_create(image);
                    cairo_set_source_surface(cr, part, 0, 0);
                    cairo_paint(cr);
                    cairo_destroy(cr);
                    // Cairo delivers the PNG in pieces, which are appended to this rectangle's
                    // entry. The outer vector got its full size at the start, so the entry's
                    // address stays valid.
                    cairo_surface_write_to_png_stream(
                        image,
                        [](void* closure, const unsigned char* bytes, unsigned int length) -> cairo_status_t {
                            auto* out = static_cast<std::vector<uint8_t>*>(closure);
                            out->insert(out->end(), bytes, bytes + length);
                            return CAIRO_STATUS_SUCCESS;
                        },
                        &pngs[i]);
                    cairo_surface_destroy(image);
                    cairo_surface_destroy(part);
                }
                cairo_surface_destroy(surface);
            }
            // Called after a failed snapshot too, so the caller gets its answer either way.
            if (job->completion) job->completion(std::move(pngs));
        },
        job);
}

} // namespace tessel::webkit
