#include "platform/foundation/gnd_url_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "platform/base/paths.h"

namespace tessel::gnd {
namespace {

bool globalInit() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

long milliseconds(double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds)) return 0; // 0: no limit
    return long(std::min(std::ceil(seconds * 1000), 1e9));
}

int64_t urlErrorCode(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return GndURLErrorTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST: return GndURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT: return GndURLErrorCannotConnectToHost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: return GndURLErrorSecureConnectionFailed;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return GndURLErrorUnsupportedURL;
    case CURLE_ABORTED_BY_CALLBACK: return GndURLErrorCancelled;
    default: return GndURLErrorUnknown;
    }
}

struct Transfer {
    std::vector<uint8_t> body;
    std::map<std::string, std::string> headers;
    const bool* cancelled = nullptr;
    std::mutex* lock = nullptr;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->body.insert(t->body.end(), data, data + size * count);
    return size * count;
}

size_t writeHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string line(data, size * count);
    // A new status line (a redirect or 100 Continue) starts a new header set.
    if (line.rfind("HTTP/", 0) == 0) t->headers.clear();
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        std::string value = line.substr(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t\r\n");
        t->headers[name] = first == std::string::npos ? "" : value.substr(first, last - first + 1);
    }
    return size * count;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    std::lock_guard guard(*t->lock);
    return *t->cancelled ? 1 : 0;
}

} // namespace

// The session's idle handles keep its connections (and, with them, what
// a server set) for the next task; at most the per-host limit are kept.
struct GndURLSession::State {
    mutable std::mutex lock;
    std::vector<CURL*> idle;
    std::map<GndURLSessionDataTask*, std::weak_ptr<GndURLSessionDataTask>> running;
    bool invalidated = false;
    ~State() {
        for (CURL* c : idle) curl_easy_cleanup(c);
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

std::shared_ptr<GndURLSession> GndURLSession::sessionWithConfiguration(const GndURLSessionConfiguration& configuration) {
    if (!globalInit()) return nullptr;
    std::shared_ptr<GndURLSession> session(new GndURLSession(configuration));
    session->delegateQueue_ = dispatch::Queue::create("com.corvex.foundation.urlsession.delegate");
    session->workQueue_ =
        dispatch::Queue::create("com.corvex.foundation.urlsession.work", dispatch::QueueKind::Concurrent);
    if (!session->delegateQueue_ || !session->workQueue_) return nullptr;
    return session;
}

GndURLSessionDataTaskRef GndURLSession::dataTaskWithRequestCompletionHandler(const GndURLRequest& request,
                                                                             GndURLSessionDataCompletion completion) {
    {
        std::lock_guard guard(state_->lock);
        if (state_->invalidated) return nullptr;
    }
    return GndURLSessionDataTaskRef(new GndURLSessionDataTask(shared_from_this(), request, std::move(completion)));
}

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

void GndURLSession::invalidateAndCancel() {
    std::vector<std::shared_ptr<GndURLSessionDataTask>> running;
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

bool GndURLSession::isInvalidated() const {
    std::lock_guard guard(state_->lock);
    return state_->invalidated;
}

size_t GndURLSession::openConnectionCount() const {
    std::lock_guard guard(state_->lock);
    return state_->idle.size();
}

GndURLSessionDataTask::GndURLSessionDataTask(std::shared_ptr<GndURLSession> session, GndURLRequest request,
                                             GndURLSessionDataCompletion completion)
    : session_(std::move(session)), request_(std::move(request)), completion_(std::move(completion)) {}

void GndURLSessionDataTask::resume() {
    {
        std::lock_guard guard(lock_);
        if (resumed_) return;
        resumed_ = true;
    }
    auto self = shared_from_this();
    session_->workQueue_->async([self] { self->run(); });
}

void GndURLSessionDataTask::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
}

void GndURLSessionDataTask::run() {
    auto& state = *session_->state_;
    const auto& config = session_->configuration_;
    auto finish = [this](std::optional<std::vector<uint8_t>> data, std::optional<GndHTTPURLResponse> response,
                         prim::Ref<prim::Error> error) {
        auto completion = std::move(completion_);
        auto self = shared_from_this();
        if (completion)
            session_->delegateQueue_->async([self, completion, data = std::move(data),
                                             response = std::move(response), error = std::move(error)] {
                completion(data, response, error);
            });
    };
    {
        std::lock_guard guard(lock_);
        if (cancelled_) return finish(std::nullopt, std::nullopt, GndURLError(GndURLErrorCancelled, request_.URL));
    }
    const auto& url = request_.URL;
    if (!url || (url->scheme() != "http" && url->scheme() != "https"))
        return finish(std::nullopt, std::nullopt, GndURLError(GndURLErrorUnsupportedURL, url));

    CURL* curl = nullptr;
    {
        std::lock_guard guard(state.lock);
        if (!state.idle.empty()) {
            curl = state.idle.back();
            state.idle.pop_back();
        }
        state.running[this] = weak_from_this();
    }
    // A kept handle keeps its connections and cookies; every option below
    // is set again for this load.
    const bool fresh = !curl;
    if (fresh) curl = curl_easy_init();
    if (!curl) {
        std::lock_guard guard(state.lock);
        state.running.erase(this);
        return finish(std::nullopt, std::nullopt, GndURLError(GndURLErrorUnknown, url));
    }

    Transfer transfer;
    transfer.cancelled = &cancelled_;
    transfer.lock = &lock_;
    const double idle = std::min(request_.timeoutInterval > 0 ? request_.timeoutInterval : config.timeoutIntervalForRequest,
                                 config.timeoutIntervalForRequest > 0 ? config.timeoutIntervalForRequest : 60.0);
    curl_easy_setopt(curl, CURLOPT_URL, url->absoluteString().c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (fresh) curl_easy_setopt(curl, CURLOPT_COOKIEFILE, ""); // cookies in memory, per handle
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(idle));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, milliseconds(config.timeoutIntervalForResource));
    // No progress for the request's time-out ends the load.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, long(std::ceil(idle))));
    curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, long(std::max<int64_t>(1, config.HTTPMaximumConnectionsPerHost)));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, writeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    const auto trusted = paths::resolve(GndTrustedCertificatesPath);
    std::error_code ec;
    const std::string trustedPath = trusted.string();
    const bool extraTrust = std::filesystem::is_regular_file(trusted, ec);
    // Without the root's own file the library's defaults (the system's store) apply.
    curl_easy_setopt(curl, CURLOPT_CAINFO, extraTrust ? trustedPath.c_str() : nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, extraTrust ? "/etc/ssl/certs" : nullptr);
    curl_slist* headers = nullptr;
    const bool reload = request_.cachePolicy == GndURLRequestCachePolicy::ReloadIgnoringLocalCacheData ||
                        config.requestCachePolicy == GndURLRequestCachePolicy::ReloadIgnoringLocalCacheData;
    if (reload) {
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
        headers = curl_slist_append(headers, "Pragma: no-cache");
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    const CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    long status = 0;
    char* contentType = nullptr;
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType);
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    std::optional<GndHTTPURLResponse> response;
    if (code == CURLE_OK && status > 0) {
        GndHTTPURLResponse r;
        r.statusCode = status;
        r.response.URL = effective ? GndURL::URLWithString(effective) : url;
        if (contentType) {
            std::string type = contentType;
            r.response.MIMEType = type.substr(0, type.find(';'));
        }
        r.response.expectedContentLength = int64_t(transfer.body.size());
        r.allHeaderFields = std::move(transfer.headers);
        response = std::move(r);
    }
    {
        std::lock_guard guard(state.lock);
        state.running.erase(this);
        if (!state.invalidated && int64_t(state.idle.size()) < std::max<int64_t>(1, config.HTTPMaximumConnectionsPerHost)) {
            state.idle.push_back(curl);
            curl = nullptr;
        }
    }
    if (curl) curl_easy_cleanup(curl);
    if (code != CURLE_OK) return finish(std::nullopt, std::nullopt, GndURLError(urlErrorCode(code), url));
    finish(std::move(transfer.body), std::move(response), nullptr);
}

} // namespace tessel::gnd
