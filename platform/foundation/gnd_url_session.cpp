/*
 * Runs HTTP and HTTPS loads with libcurl, one blocking transfer per task on the session's
 * concurrent work queue. A session makes tasks, resume() queues run(), and run() borrows an idle
 * handle or makes one, sets its options, performs the transfer and gives the handle back or closes
 * it. During the transfer libcurl calls the static functions of Load, which count and collect
 * bytes, check headers, feed an upload's body and notice cancellation. Data and download results
 * reach a completion on the delegate queue; an upload's delegate is called straight from the work
 * thread.
 */
#include "platform/foundation/gnd_url_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/base/paths.h"

namespace tessel::gnd {
namespace {

// The static makes the first caller initialise libcurl while other threads wait, and keeps the
// result: after a failure, sessionWithConfiguration returns null for the rest of the process.
bool globalInit() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

// Rounds up so that a tiny positive limit does not become 0: 0.0002 s gives 1 ms, 1.5 s gives 1500
// ms. The cap of 1e9 ms keeps the result within a 32-bit long.
long milliseconds(double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds)) return 0; // 0: no limit
    return long(std::min(std::ceil(seconds * 1000), 1e9));
}

// Codes not listed become GndURLErrorUnknown, too many redirects among them. So does a write
// error, which is what libcurl reports when writeBody or writeHeader stops a load; those set
// Load::failure, which run() prefers to this mapping.
int64_t urlErrorCode(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return GndURLErrorTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST: return GndURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT: return GndURLErrorCannotConnectToHost;
    case CURLE_PEER_FAILED_VERIFICATION: return GndURLErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE: return GndURLErrorSecureConnectionFailed;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return GndURLErrorUnsupportedURL;
    case CURLE_ABORTED_BY_CALLBACK: return GndURLErrorCancelled;
    case CURLE_FILESIZE_EXCEEDED: return GndURLErrorDataLengthExceedsMaximum;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: return GndURLErrorNetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING: return GndURLErrorBadServerResponse;
    default: return GndURLErrorUnknown;
    }
}

// Where the library was built to find the system's certificates, read
// once from a handle of its own.
struct SystemTrust {
    std::optional<std::string> file;
    std::optional<std::string> path;
};

// A pooled handle cannot be asked for these defaults, because run() overwrites both options on it.
// The strings belong to the handle, so they are copied before it is cleaned up.
const SystemTrust& systemTrust() {
    static const SystemTrust trust = [] {
        SystemTrust t;
        if (CURL* c = curl_easy_init()) {
            char* file = nullptr;
            char* path = nullptr;
            if (curl_easy_getinfo(c, CURLINFO_CAINFO, &file) == CURLE_OK && file) t.file = file;
            if (curl_easy_getinfo(c, CURLINFO_CAPATH, &path) == CURLE_OK && path) t.path = path;
            curl_easy_cleanup(c);
        }
        return t;
    }();
    return trust;
}

// A response's head: at most this many bytes and header lines.
constexpr size_t kMaxHeadBytes = 64 * 1024;
// Both limits hold per header set, since writeHeader starts counting again at each status line.
constexpr size_t kMaxHeaders = 100;

std::string lowerCase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

} // namespace

// The session's idle handles keep its connections (and, with them, what
// a server set) for the next task; at most the per-host limit are kept.
struct GndURLSession::State {
    // Guards idle, running and invalidated. Handles are cleaned and tasks cancelled outside it.
    mutable std::mutex lock;
    std::vector<CURL*> idle;
    // Filled by run() just before its transfer and emptied just after, so a task still waiting in
    // the work queue is not here. The references are weak because each task already holds its
    // session strongly.
    std::map<GndURLSessionTask*, std::weak_ptr<GndURLSessionTask>> running;
    bool invalidated = false;
    // No transfer can be using a handle here: a running task holds the session, and a borrowed
    // handle is not in idle.
    ~State() {
        for (CURL* c : idle) curl_easy_cleanup(c);
    }
};

// What one load gathers while libcurl runs it.
struct GndURLSessionTask::Load {
    explicit Load(GndURLSessionTask& t) : task(t) {}

    // A plain reference is enough: the Load lives on the stack of the task's own run().
    GndURLSessionTask& task;
    std::shared_ptr<GndInputStream> stream; // uploads
    std::vector<uint8_t> body;              // data tasks
    std::map<std::string, std::string> headers;
    size_t headBytes = 0;
    size_t headerCount = 0;
    bool heard = false; // the final response reached the delegate
    int64_t failure = 0; // a code the load set itself, before libcurl's
    CURL* curl = nullptr;

    // Returning a count other than n makes libcurl end the transfer. Only data tasks keep their
    // bytes; for the other kinds they are counted in received_ and dropped.
    static size_t writeBody(char* data, size_t size, size_t count, void* user) {
        auto* l = static_cast<Load*>(user);
        const size_t n = size * count;
        l->task.received_ += int64_t(n);
        if (l->task.kind_ != Kind::Data) return n;
        // Catches a body whose length was not announced, which CURLOPT_MAXFILESIZE_LARGE cannot
        // refuse beforehand. With a limit of 1000 and 900 bytes kept, a piece of 100 is taken and
        // one of 101 ends the load.
        if (l->body.size() + n > l->task.session_->configuration_.maximumBodyKept) {
            l->failure = GndURLErrorDataLengthExceedsMaximum;
            return 0;
        }
        l->body.insert(l->body.end(), data, data + n);
        return n;
    }

    // Returning 0, the stream's end, tells libcurl that the body is complete. A read error must
    // therefore abort instead, or the server would take a cut-off body for a whole one.
    static size_t readBody(char* buffer, size_t size, size_t count, void* user) {
        auto* l = static_cast<Load*>(user);
        if (l->task.isCancelled()) return CURL_READFUNC_ABORT;
        const size_t room = size * count;
        const ssize_t n = l->stream->read(reinterpret_cast<uint8_t*>(buffer), room);
        if (n < 0 || size_t(n) > room) {
            l->failure = GndURLErrorRequestBodyStreamExhausted;
            return CURL_READFUNC_ABORT;
        }
        l->task.sent_ += n;
        return size_t(n);
    }

    // libcurl calls this once per header line, line end included, and for the headers of each
    // response in a redirect chain. After the last of them, headers holds the final response's set
    // alone.
    static size_t writeHeader(char* data, size_t size, size_t count, void* user) {
        auto* l = static_cast<Load*>(user);
        const size_t n = size * count;
        std::string line(data, n);
        // A new status line (a redirect or 100 Continue) starts a new header set.
        if (line.rfind("HTTP/", 0) == 0) {
            l->headers.clear();
            l->headBytes = 0;
            l->headerCount = 0;
        }
        l->headBytes += n;
        if (l->headBytes > kMaxHeadBytes) {
            l->failure = GndURLErrorBadServerResponse;
            return 0;
        }
        // A blank line ends the set. Returning 0 here is how a delegate's refusal stops the
        // transfer.
        if (line == "\r\n" || line == "\n") return l->headEnded() ? n : 0;
        const auto colon = line.find(':');
        if (colon == std::string::npos || line.rfind("HTTP/", 0) == 0) return n;
        if (++l->headerCount > kMaxHeaders) {
            l->failure = GndURLErrorBadServerResponse;
            return 0;
        }
        std::string value = line.substr(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t\r\n");
        // Names are stored in lower case, so lookups in allHeaderFields must use it too.
        // "Content-Length: 42" with its line end is stored as "content-length" with the value
        // "42".
        const std::string name = lowerCase(line.substr(0, colon));
        value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
        // The library reads a length's leading digits: anything else in it,
        // or two lengths that differ, leave the body's end in doubt.
        if (name == "content-length") {
            const auto known = l->headers.find(name);
            // A repeated length passes if it is the same text: "42" twice is accepted, while "42"
            // then "43", or a single "42, 42", fails the load.
            if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string::npos ||
                (known != l->headers.end() && known->second != value)) {
                l->failure = GndURLErrorBadServerResponse;
                return 0;
            }
        }
        // Except for a differing length, a repeated header replaces the earlier one, so the last
        // line of a name wins.
        l->headers[name] = std::move(value);
        return n;
    }

    // The blank line after a header set: an upload's final response goes
    // to the delegate, which may stop the load.
    bool headEnded() {
        // heard lets the delegate hear of one response at most. Data and download tasks get theirs
        // from run() once the transfer has ended.
        if (task.kind_ != Kind::Upload || heard) return true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) return true; // an interim response: the real one follows
        heard = true;
        auto delegate = task.session_->delegate_.lock();
        // The delegate is called inside the transfer, on the work thread, so the upload stands
        // still until it returns. A delegate that is gone counts as a refusal, and both end as a
        // cancelled load.
        if (!delegate || !delegate->didReceiveResponse(*task.session_, task, response(status))) {
            failure = GndURLErrorCancelled;
            return false;
        }
        return true;
    }

    // A nonzero result makes libcurl stop with CURLE_ABORTED_BY_CALLBACK. This is how cancel()
    // reaches a transfer that is connecting or receiving.
    static int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Load*>(user)->task.isCancelled() ? 1 : 0;
    }

    // Reads the content type and final URL out of the handle, so it must run while this load still
    // owns it. After redirects the URL is the last one reached, not the one requested.
    GndHTTPURLResponse response(long status) const {
        GndHTTPURLResponse r;
        r.statusCode = status;
        char* contentType = nullptr;
        char* effective = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType);
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
        r.response.URL = effective ? GndURL::URLWithString(effective) : task.request_.URL;
        if (contentType) {
            std::string type = contentType;
            // Drops the parameters: "text/html; charset=utf-8" becomes "text/html". With no
            // semicolon, find gives npos and the whole text is kept.
            r.response.MIMEType = type.substr(0, type.find(';'));
        }
        r.response.expectedContentLength = int64_t(task.received_.load());
        r.allHeaderFields = headers;
        return r;
    }
};

GndURLSessionConfiguration GndURLSessionConfiguration::ephemeralSessionConfiguration() {
    GndURLSessionConfiguration c;
    c.ephemeral = true;
    return c;
}

GndURLSession::GndURLSession(const GndURLSessionConfiguration& configuration)
    : configuration_(configuration), state_(std::make_unique<State>()) {}

GndURLSession::~GndURLSession() = default;

// Returns null if libcurl could not be initialised or either queue could not be made. A session
// made here has no delegate and so makes no upload tasks.
std::shared_ptr<GndURLSession> GndURLSession::sessionWithConfiguration(const GndURLSessionConfiguration& configuration) {
    if (!globalInit()) return nullptr;
    std::shared_ptr<GndURLSession> session(new GndURLSession(configuration));
    session->delegateQueue_ = dispatch::Queue::create("com.corvex.foundation.urlsession.delegate");
    session->workQueue_ =
        dispatch::Queue::create("com.corvex.foundation.urlsession.work", dispatch::QueueKind::Concurrent);
    if (!session->delegateQueue_ || !session->workQueue_) return nullptr;
    return session;
}

std::shared_ptr<GndURLSession> GndURLSession::sessionWithConfiguration(const GndURLSessionConfiguration& configuration,
                                                                       std::weak_ptr<GndURLSessionDelegate> delegate) {
    auto session = sessionWithConfiguration(configuration);
    if (!session) return nullptr;
    // Remembered apart from the weak reference, which looks the same when no delegate was given as
    // when the delegate has gone.
    session->hasDelegate_ = true;
    session->delegate_ = std::move(delegate);
    return session;
}

// Returns null once the session is invalidated, and the task factories pass that on to their
// callers. The task keeps the session alive, so a caller may drop its own reference while loads
// are going on.
GndURLSessionTaskRef GndURLSession::makeTask(const GndURLRequest& request, GndURLSessionTask::Kind kind) {
    {
        std::lock_guard guard(state_->lock);
        if (state_->invalidated) return nullptr;
    }
    return GndURLSessionTaskRef(new GndURLSessionTask(shared_from_this(), request, kind));
}

GndURLSessionTaskRef GndURLSession::dataTaskWithRequestCompletionHandler(const GndURLRequest& request,
                                                                         GndURLSessionDataCompletion completion) {
    auto task = makeTask(request, GndURLSessionTask::Kind::Data);
    if (task) task->dataCompletion_ = std::move(completion);
    return task;
}

GndURLSessionTaskRef GndURLSession::downloadTaskWithRequestCompletionHandler(const GndURLRequest& request,
                                                                             GndURLSessionDownloadCompletion completion) {
    auto task = makeTask(request, GndURLSessionTask::Kind::Download);
    if (task) task->downloadCompletion_ = std::move(completion);
    return task;
}

GndURLSessionTaskRef GndURLSession::uploadTaskWithStreamedRequest(const GndURLRequest& request) {
    if (!hasDelegate_) return nullptr;
    GndURLRequest upload = request;
    // GndURLRequest starts out as "GET", so that value is taken as not set. A "PUT" stays as it
    // is.
    if (upload.HTTPMethod.empty() || upload.HTTPMethod == "GET") upload.HTTPMethod = "POST";
    return makeTask(upload, GndURLSessionTask::Kind::Upload);
}

// The handles are swapped out first, so that closing connections does not hold up tasks waiting
// for the lock. Those borrowed by running tasks are not in idle and are left alone.
void GndURLSession::resetWithCompletionHandler(std::function<void()> completion) {
    std::vector<CURL*> idle;
    {
        std::lock_guard guard(state_->lock);
        idle.swap(state_->idle);
    }
    // Cleaning a handle closes its connections and drops its cookies.
    for (CURL* c : idle) curl_easy_cleanup(c);
    if (completion) delegateQueue_->async(std::move(completion));
}

// Returns without waiting for the cancelled tasks. Each one notices the flag in its own transfer,
// reports its end as usual and, as the session is now invalidated, closes its handle itself.
void GndURLSession::invalidateAndCancel() {
    std::vector<std::shared_ptr<GndURLSessionTask>> running;
    {
        std::lock_guard guard(state_->lock);
        state_->invalidated = true;
        // A task that is ending may be gone already: only the living are cancelled.
        for (const auto& entry : state_->running)
            if (auto task = entry.second.lock()) running.push_back(std::move(task));
    }
    for (const auto& task : running) task->cancel();
    resetWithCompletionHandler(nullptr);
}

// Only new tasks are refused. run() does not look at the flag until its transfer is over, so tasks
// already made can still load to their end and then close their handles instead of keeping them.
void GndURLSession::finishTasksAndInvalidate() {
    {
        std::lock_guard guard(state_->lock);
        state_->invalidated = true;
    }
    resetWithCompletionHandler(nullptr);
}

bool GndURLSession::isInvalidated() const {
    std::lock_guard guard(state_->lock);
    return state_->invalidated;
}

// Counts idle handles, not sockets; a handle lent to a running task is left out until it comes
// back.
size_t GndURLSession::openConnectionCount() const {
    std::lock_guard guard(state_->lock);
    return state_->idle.size();
}

GndURLSessionTask::GndURLSessionTask(std::shared_ptr<GndURLSession> session, GndURLRequest request, Kind kind)
    : session_(std::move(session)), request_(std::move(request)), kind_(kind) {}

// A second call does nothing, so a task loads at most once. The queued block holds the task, which
// lets the caller drop it after resume().
void GndURLSessionTask::resume() {
    std::call_once(resumed_, [this] {
        auto self = shared_from_this();
        session_->workQueue_->async([self] { self->run(); });
    });
}

// Only sets a flag, so it may be called from any thread and returns at once. run() reads it before
// starting, and progress() and readBody() during the transfer.
void GndURLSessionTask::cancel() { cancelled_ = true; }

// Blocks its work thread for the whole transfer. Each way out goes through finish exactly once,
// which closes the stream and reports the result.
void GndURLSessionTask::run() {
    auto& state = *session_->state_;
    const auto& config = session_->configuration_;
    const auto& url = request_.URL;
    std::shared_ptr<GndInputStream> stream;
    // Captures stream by reference, so it also closes one that is opened further down. Moving the
    // completion out of the task frees whatever it captured once it has run. An upload's delegate
    // hears the end here, on the work thread, with a null error on success.
    auto finish = [&](std::optional<std::vector<uint8_t>> data, std::optional<GndHTTPURLResponse> response,
                      prim::Ref<prim::Error> error) {
        if (stream) stream->close();
        auto self = shared_from_this();
        if (kind_ == Kind::Upload) {
            if (auto delegate = session_->delegate_.lock()) delegate->didCompleteWithError(*session_, *this, error);
            return;
        }
        if (kind_ == Kind::Download) {
            if (auto completion = std::move(downloadCompletion_))
                session_->delegateQueue_->async([self, completion, response = std::move(response),
                                                 error = std::move(error)] { completion(response, error); });
            return;
        }
        if (auto completion = std::move(dataCompletion_))
            session_->delegateQueue_->async([self, completion, data = std::move(data), response = std::move(response),
                                             error = std::move(error)] { completion(data, response, error); });
    };
    if (isCancelled()) return finish(std::nullopt, std::nullopt, GndURLError(GndURLErrorCancelled, url));
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || !url->host() || url->host()->empty())
        return finish(std::nullopt, std::nullopt, GndURLError(GndURLErrorUnsupportedURL, url));
    if (kind_ == Kind::Upload) {
        auto delegate = session_->delegate_.lock();
        // Asked for only now, when the upload is about to start. A missing delegate and a null
        // stream both fail the task before any connection is made.
        stream = delegate ? delegate->needNewBodyStream(*session_, *this) : nullptr;
        if (!stream) return finish(std::nullopt, std::nullopt, GndURLError(GndURLErrorRequestBodyStreamExhausted, url));
        stream->open();
    }

    CURL* curl = nullptr;
    {
        std::lock_guard guard(state.lock);
        if (!state.idle.empty()) {
            // Popping under the lock gives the handle to this load alone, as a libcurl handle must
            // not be used by two threads at once.
            curl = state.idle.back();
            state.idle.pop_back();
        }
        state.running[this] = weak_from_this();
    }
    // A kept handle keeps its connections and cookies; every option below
    // is set again for this load, those of another kind of task included.
    // (Not curl_easy_reset: this libcurl drops the cookie list unfreed.)
    const bool fresh = !curl;
    if (fresh) curl = curl_easy_init();
    if (!curl) {
        std::lock_guard guard(state.lock);
        state.running.erase(this);
        return finish(std::nullopt, std::nullopt, GndURLError(GndURLErrorUnknown, url));
    }

    Load load(*this);
    load.curl = curl;
    load.stream = stream;
    // The shorter of the two limits wins: a request of 60 s in a session set to 30 s gets 30. A
    // request without a limit takes the session's.
    const double idle = std::min(request_.timeoutInterval > 0 ? request_.timeoutInterval : config.timeoutIntervalForRequest,
                                 config.timeoutIntervalForRequest > 0 ? config.timeoutIntervalForRequest : 60.0);
    // libcurl copies string options, so a temporary string will do here. The header list further
    // down is not copied and must outlive the transfer.
    curl_easy_setopt(curl, CURLOPT_URL, url->absoluteString().c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // HTTP/1.1 on both schemes: an upload's body goes with chunked coding.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // A streamed body cannot be sent twice: uploads answer the first response.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, kind_ == Kind::Upload ? 0L : 1L);
    // A longer chain of redirects fails the load with GndURLErrorUnknown, as urlErrorCode has no
    // entry for it.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 16L);
    // Keeps libcurl from using signals for its time-outs, which would not work with transfers on
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Cookies in memory, per handle; a reset handle keeps its cookie engine.
    if (fresh) curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(idle));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, milliseconds(config.timeoutIntervalForResource));
    // No progress for the request's time-out ends the load.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // This option takes whole seconds: 2.5 s becomes 3, while the connect time-out above stays at
    // 2500 ms.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, long(std::ceil(idle))));
    curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, long(std::max<int64_t>(1, config.HTTPMaximumConnectionsPerHost)));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Load::writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &load);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Load::writeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &load);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Load::progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &load);
    // libcurl calls the progress function only with this off; without it a cancelled data or
    // download load would run on to its end.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // A body announced beyond what is kept fails before it arrives.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, kind_ == Kind::Data ? curl_off_t(config.maximumBodyKept) : 0);

    // The peer's certificate and its name are always checked.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Sets the lowest version accepted: TLS 1.2 or later.
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    const auto rootTrusted = paths::resolve(GndTrustedCertificatesPath);
    std::error_code ec;
    const std::string rootTrustedPath = rootTrusted.string();
    const auto& system = systemTrust();
    // Three sources in order: a configured file stands alone, with the directory cleared; a file
    // at GndTrustedCertificatesPath is joined by the system's directory; otherwise the system's
    // own pair is used. Each branch sets both options, because a kept handle still has those of
    // its last load.
    if (!config.trustedCertificatesFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, config.trustedCertificatesFile.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    } else if (std::filesystem::is_regular_file(rootTrusted, ec)) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, rootTrustedPath.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, system.path ? system.path->c_str() : "/etc/ssl/certs");
    } else { // the system's store, as the library was built to find it
        curl_easy_setopt(curl, CURLOPT_CAINFO, system.file ? system.file->c_str() : nullptr);
        curl_easy_setopt(curl, CURLOPT_CAPATH, system.path ? system.path->c_str() : nullptr);
    }

    curl_slist* headers = nullptr;
    const bool reload = request_.cachePolicy == GndURLRequestCachePolicy::ReloadIgnoringLocalCacheData ||
                        config.requestCachePolicy == GndURLRequestCachePolicy::ReloadIgnoringLocalCacheData;
    if (reload) {
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
        headers = curl_slist_append(headers, "Pragma: no-cache");
    }
    const bool otherMethod = !request_.HTTPMethod.empty() && request_.HTTPMethod != (kind_ == Kind::Upload ? "POST" : "GET");
    // The null matters on a kept handle, which would otherwise send the method of an earlier load.
    // An upload with "PUT" still goes through the POST set-up below and changes only the method's
    // name.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, otherMethod ? request_.HTTPMethod.c_str() : nullptr);
    // Null puts libcurl's own reader back, so a handle that last served an upload no longer points
    // at that upload's Load.
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, kind_ == Kind::Upload ? Load::readBody : nullptr);
    curl_easy_setopt(curl, CURLOPT_READDATA, kind_ == Kind::Upload ? &load : nullptr);
    if (kind_ == Kind::Upload) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
        headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
        headers = curl_slist_append(headers, "Expect:"); // the body goes at once, without waiting for 100 Continue
    } else {
        // Also undoes the POST mode an earlier upload left on the handle.
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    const CURLcode code = curl_easy_perform(curl);
    // Detached before it is freed, so the kept handle does not point at a dead list.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    std::optional<GndHTTPURLResponse> response;
    // Built before the handle goes back to the pool, where another task could take it at once and
    // change what it reports.
    if (code == CURLE_OK && status > 0) response = load.response(status);
    {
        std::lock_guard guard(state.lock);
        state.running.erase(this);
        // The limit applies to handles kept, not to loads at the same time: with a limit of 4, a
        // fifth load running alongside still gets a handle, but it is closed at the end if four
        // are already idle.
        if (!state.invalidated && int64_t(state.idle.size()) < std::max<int64_t>(1, config.HTTPMaximumConnectionsPerHost)) {
            state.idle.push_back(curl);
            curl = nullptr;
        }
    }
    if (curl) curl_easy_cleanup(curl);
    if (code != CURLE_OK) {
        // The scheme was checked before: a protocol refused with no status
        // read is a reply that was not HTTP at all.
        const int64_t mapped =
            code == CURLE_UNSUPPORTED_PROTOCOL && status == 0 ? GndURLErrorBadServerResponse : urlErrorCode(code);
        // The load's own code comes first, since libcurl's says less: a body over the limit
        // arrives as a write error, which would map to GndURLErrorUnknown, but is reported as
        // GndURLErrorDataLengthExceedsMaximum. Next comes a cancel, whatever error it caused.
        const int64_t failure = load.failure ? load.failure : isCancelled() ? GndURLErrorCancelled : mapped;
        return finish(std::nullopt, std::nullopt, GndURLError(failure, url));
    }
    if (!response) return finish(std::nullopt, std::nullopt, GndURLError(GndURLErrorBadServerResponse, url));
    // An HTTP error status is not a failure here: a 404 arrives with its response and body and a
    // null error, so callers must check statusCode.
    finish(std::move(load.body), std::move(response), nullptr);
}

} // namespace tessel::gnd
