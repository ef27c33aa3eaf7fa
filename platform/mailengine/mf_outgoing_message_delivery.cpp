#include "platform/mailengine/mf_outgoing_message_delivery.h"

#include "platform/mailengine/mf_activity_monitor.h"

#include <arpa/inet.h>
#include <poll.h>
#include <libetpan/libetpan.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/mailengine/mf_network_controller.h"

// libetpan sends any command line and reads the reply through these two; they
// are exported but left out of its headers.
extern "C" {
int mailsmtp_send_command(mailsmtp* session, char* command);
int mailsmtp_read_response(mailsmtp* session);
}

namespace tessel::mail {
namespace {

const log::Logger& deliveryLog() {
    static const log::Logger logger("com.corvex.mail", "Delivery");
    return logger;
}

std::mutex& transportMutex() {
    static auto* m = new std::mutex();
    return *m;
}
MFOutgoingMessageDelivery::Transport& testTransport() {
    static auto* t = new MFOutgoingMessageDelivery::Transport();
    return *t;
}

prim::Ref<prim::Error> deliveryError(int64_t status, std::string text) {
    return prim::makeError(kMFDeliveryErrorDomain, status, std::move(text));
}

bool startsWithNoCase(std::string_view line, std::string_view prefix) {
    return line.size() >= prefix.size() && strncasecmp(line.data(), prefix.data(), prefix.size()) == 0;
}

void addMailboxes(mailimf_mailbox_list* list, std::vector<std::string>& out) {
    if (!list || !list->mb_list) return;
    for (clistiter* it = clist_begin(list->mb_list); it; it = clist_next(it)) {
        auto* mb = static_cast<mailimf_mailbox*>(clist_content(it));
        if (mb && mb->mb_addr_spec) out.emplace_back(mb->mb_addr_spec);
    }
}

void addAddresses(mailimf_address_list* list, std::vector<std::string>& out) {
    if (!list || !list->ad_list) return;
    for (clistiter* it = clist_begin(list->ad_list); it; it = clist_next(it)) {
        auto* ad = static_cast<mailimf_address*>(clist_content(it));
        if (!ad) continue;
        if (ad->ad_type == MAILIMF_ADDRESS_MAILBOX && ad->ad_data.ad_mailbox && ad->ad_data.ad_mailbox->mb_addr_spec)
            out.emplace_back(ad->ad_data.ad_mailbox->mb_addr_spec);
        else if (ad->ad_type == MAILIMF_ADDRESS_GROUP && ad->ad_data.ad_group)
            addMailboxes(ad->ad_data.ad_group->grp_mb_list, out);
    }
}

// An address goes into a command line: nothing that would end the line or
// the angle brackets around it.
bool safeAddress(const std::string& address) {
    if (address.empty() || address.size() > 320) return false;
    return std::none_of(address.begin(), address.end(),
                        [](char c) { return c == '\r' || c == '\n' || c == '<' || c == '>' || c == '\0'; });
}

struct SessionDeleter {
    void operator()(mailsmtp* s) const { mailsmtp_free(s); }
};

struct TlsCheck {
    std::string host;
    std::string trustedCertificateFile;
};

// libetpan makes the TLS context; the server's certificate must chain to a
// trusted root and name the host (or address) we connected to.
void configureTls(struct mailstream_ssl_context* context, void* data) {
    auto* check = static_cast<TlsCheck*>(data);
    auto* ctx = static_cast<SSL_CTX*>(mailstream_ssl_get_openssl_ssl_ctx(context));
    if (!ctx) return;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(ctx);
    if (!check->trustedCertificateFile.empty())
        SSL_CTX_load_verify_locations(ctx, check->trustedCertificateFile.c_str(), nullptr);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    in_addr a4;
    in6_addr a6;
    if (::inet_pton(AF_INET, check->host.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, check->host.c_str(), &a6) == 1) {
        X509_VERIFY_PARAM_set1_ip_asc(param, check->host.c_str());
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, check->host.c_str(), 0);
    }
}

// libetpan's TLS does not check the server: its certificate chain is
// checked here once the handshake is done, before anything is sent.
bool peerIsTrusted(mailstream* stream, const TlsCheck& check) {
    carray* chain = stream ? mailstream_get_certificate_chain(stream) : nullptr;
    if (!chain || carray_count(chain) == 0) {
        if (chain) carray_free(chain);
        return false;
    }
    std::vector<X509*> certificates;
    for (unsigned i = 0; i < carray_count(chain); ++i) {
        auto* der = static_cast<MMAPString*>(carray_get(chain, i));
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der->str);
        if (X509* x = d2i_X509(nullptr, &p, long(der->len))) certificates.push_back(x);
        mmap_string_free(der);
    }
    carray_free(chain);
    bool trusted = false;
    X509_STORE* store = X509_STORE_new();
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    if (store && untrusted && ctx && !certificates.empty()) {
        X509_STORE_set_default_paths(store);
        if (!check.trustedCertificateFile.empty())
            X509_STORE_load_locations(store, check.trustedCertificateFile.c_str(), nullptr);
        for (size_t i = 1; i < certificates.size(); ++i) sk_X509_push(untrusted, certificates[i]);
        if (X509_STORE_CTX_init(ctx, store, certificates[0], untrusted) == 1) {
            X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
            in_addr a4;
            in6_addr a6;
            if (::inet_pton(AF_INET, check.host.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, check.host.c_str(), &a6) == 1) {
                X509_VERIFY_PARAM_set1_ip_asc(param, check.host.c_str());
            } else {
                X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
                X509_VERIFY_PARAM_set1_host(param, check.host.c_str(), 0);
            }
            trusted = X509_verify_cert(ctx) == 1;
        }
    }
    if (ctx) X509_STORE_CTX_free(ctx);
    if (untrusted) sk_X509_free(untrusted);
    if (store) X509_STORE_free(store);
    for (X509* x : certificates) X509_free(x);
    return trusted;
}

// Every read and write of the session waits at most its time-out, also in
// the data phase (libetpan applies the session's time-out to the connection
// attempt only). Called again once TLS has replaced the stream.
void boundWaits(mailsmtp* session) {
    if (session && session->stream) mailstream_low_set_timeout(mailstream_get_low(session->stream), session->smtp_timeout);
}

// The server's last reply on one line: "550 5.1.1 <x>: no such user".
std::string lastReply(const mailsmtp* session) {
    std::string text = session->response ? session->response : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return std::to_string(session->response_code) + (text.empty() ? "" : " " + text);
}

// Why a step got no reply at all: the server closed the connection, or
// stayed silent for the whole time-out.
std::string noReply(mailsmtp* session) {
    mailstream_low* low = session->stream ? mailstream_get_low(session->stream) : nullptr;
    pollfd p{low ? mailstream_low_get_fd(low) : -1, POLLIN, 0};
    const bool closed = p.fd < 0 || ::poll(&p, 1, 0) != 0;
    if (closed) return "the connection to the server was lost";
    return "no reply from the server within the time-out of " + std::to_string(session->smtp_timeout) + " s";
}

struct Progress {
    std::weak_ptr<MFDeliveryDelegate> delegate;
    std::atomic<uint64_t> sent{0};
};

void progressCallback(size_t current, size_t maximum, void* context) {
    auto* p = static_cast<Progress*>(context);
    p->sent = current;
    if (auto d = p->delegate.lock(); d && maximum > 0) d->setPercentDone(100.0 * double(current) / double(maximum));
}

} // namespace

std::string MFDeliveryStatusName(int64_t status) {
    switch (status) {
    case kMFDeliveryStatusDelivered: return "Delivered";
    case kMFDeliveryStatusTransientFailure: return "TransientFailure";
    case kMFDeliveryStatusIncomplete: return "Incomplete";
    case kMFDeliveryStatusQueuedInOutbox: return "QueuedInOutbox";
    case kMFDeliveryStatusPermanentFailure: return "PermanentFailure";
    case kMFDeliveryStatusLinkStateChanged: return "LinkStateChanged";
    default: return "Failed(" + std::to_string(status) + ")";
    }
}

std::string MFDeliveryResult::description() const {
    char buf[160];
    std::snprintf(buf, sizeof buf, "status: %s, duration: %.2fs, bytesSent: %llu, wifi: %s",
                  MFDeliveryStatusName(status).c_str(), duration, static_cast<unsigned long long>(bytesSent),
                  isWifi ? "YES" : "NO");
    return buf;
}

std::optional<MFSMTPReply> MFParseSMTPReply(std::string_view bytes) {
    MFSMTPReply reply;
    bool last = false;
    while (!bytes.empty()) {
        if (last) return std::nullopt; // bytes after the final line
        size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() < 3 || line.size() > 1000) return std::nullopt;
        int code = 0;
        for (size_t i = 0; i < 3; ++i) {
            if (line[i] < '0' || line[i] > '9') return std::nullopt;
            code = code * 10 + (line[i] - '0');
        }
        if (code < 200 || code > 599) return std::nullopt;
        if (reply.code != 0 && reply.code != code) return std::nullopt;
        reply.code = code;
        if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return std::nullopt;
        last = line.size() == 3 || line[3] == ' ';
        std::string_view text = line.size() > 4 ? line.substr(4) : std::string_view();
        if (!reply.text.empty()) reply.text += '\n';
        reply.text.append(text);
    }
    if (!last) return std::nullopt;
    // "5.1.1 text": class digit, then two dot-separated numbers.
    std::string_view t = reply.text;
    size_t sp = t.find(' ');
    std::string_view first = t.substr(0, sp);
    if (first.size() >= 5 && (first[0] == '2' || first[0] == '4' || first[0] == '5') && first[1] == '.' &&
        first[0] == char('0' + reply.code / 100)) {
        size_t dot = first.find('.', 2);
        auto digits = [](std::string_view s) {
            return !s.empty() && s.size() <= 3 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        if (dot != std::string_view::npos && digits(first.substr(2, dot - 2)) && digits(first.substr(dot + 1)))
            reply.enhancedCode = std::string(first);
    }
    return reply;
}

int64_t MFDeliveryStatusForSMTPReplyCode(int code) {
    if (code >= 200 && code < 400) return kMFDeliveryStatusDelivered;
    if (code >= 500 && code < 600) return kMFDeliveryStatusPermanentFailure;
    return kMFDeliveryStatusTransientFailure;
}

std::optional<MFOutgoingEnvelope> MFOutgoingEnvelopeForMessageData(const std::vector<uint8_t>& rfc822) {
    std::string_view all(reinterpret_cast<const char*>(rfc822.data()), rfc822.size());
    // The header block ends at the first empty line.
    size_t headerEnd = std::string_view::npos;
    size_t bodyStart = all.size();
    for (size_t pos = 0; pos < all.size();) {
        size_t nl = all.find('\n', pos);
        if (nl == std::string_view::npos) break;
        std::string_view line = all.substr(pos, nl - pos);
        if (line.empty() || line == "\r") {
            headerEnd = pos;
            bodyStart = nl + 1;
            break;
        }
        pos = nl + 1;
    }
    std::string_view header = all.substr(0, headerEnd == std::string_view::npos ? all.size() : headerEnd);

    MFOutgoingEnvelope envelope;
    std::vector<std::string> from;
    {
        size_t index = 0;
        mailimf_fields* fields = nullptr;
        if (mailimf_fields_parse(header.data(), header.size(), &index, &fields) != MAILIMF_NO_ERROR || !fields)
            return std::nullopt;
        for (clistiter* it = clist_begin(fields->fld_list); it; it = clist_next(it)) {
            auto* f = static_cast<mailimf_field*>(clist_content(it));
            switch (f->fld_type) {
            case MAILIMF_FIELD_FROM:
                if (f->fld_data.fld_from) addMailboxes(f->fld_data.fld_from->frm_mb_list, from);
                break;
            case MAILIMF_FIELD_TO:
                if (f->fld_data.fld_to) addAddresses(f->fld_data.fld_to->to_addr_list, envelope.recipients);
                break;
            case MAILIMF_FIELD_CC:
                if (f->fld_data.fld_cc) addAddresses(f->fld_data.fld_cc->cc_addr_list, envelope.recipients);
                break;
            case MAILIMF_FIELD_BCC:
                if (f->fld_data.fld_bcc) addAddresses(f->fld_data.fld_bcc->bcc_addr_list, envelope.recipients);
                break;
            default: break;
            }
        }
        mailimf_fields_free(fields);
    }
    std::set<std::string> seen;
    std::vector<std::string> unique;
    for (auto& r : envelope.recipients) {
        if (!safeAddress(r)) return std::nullopt;
        std::string key = r;
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        if (seen.insert(key).second) unique.push_back(r);
    }
    envelope.recipients = std::move(unique);
    if (envelope.recipients.empty()) return std::nullopt;
    if (!from.empty()) {
        if (!safeAddress(from.front())) return std::nullopt;
        envelope.from = from.front();
    }

    // The header block again, without Bcc fields (and their folded lines).
    std::string out;
    out.reserve(rfc822.size());
    bool dropping = false;
    for (size_t pos = 0; pos < header.size();) {
        size_t nl = header.find('\n', pos);
        size_t next = nl == std::string_view::npos ? header.size() : nl + 1;
        std::string_view line = header.substr(pos, next - pos);
        bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        if (!continuation) dropping = startsWithNoCase(line, "bcc:");
        if (!dropping) out.append(line);
        pos = next;
    }
    out.append(all.substr(headerEnd == std::string_view::npos ? all.size() : headerEnd));
    (void)bodyStart;
    envelope.data.assign(out.begin(), out.end());
    return envelope;
}

// ---- The delivery object ----

std::shared_ptr<MFOutgoingMessageDelivery> MFOutgoingMessageDelivery::newWithMessage(MFMailMessageRef message) {
    return std::shared_ptr<MFOutgoingMessageDelivery>(new MFOutgoingMessageDelivery(std::move(message)));
}

std::shared_ptr<MFPlaceholderMailDelivery> MFPlaceholderMailDelivery::newWithMessage(MFMailMessageRef message) {
    return std::shared_ptr<MFPlaceholderMailDelivery>(new MFPlaceholderMailDelivery(std::move(message)));
}

std::shared_ptr<MFParcelinkMailDelivery> MFParcelinkMailDelivery::newWithMessage(MFMailMessageRef message) {
    return std::shared_ptr<MFParcelinkMailDelivery>(new MFParcelinkMailDelivery(std::move(message)));
}

int64_t MFParcelinkMailDelivery::linkState() const { return linkState_; }
void MFParcelinkMailDelivery::setLinkState(int64_t state) { linkState_ = state; }

void MFOutgoingMessageDelivery::setAccount(std::shared_ptr<DeliveryAccount> account) {
    std::lock_guard lock(mutex_);
    account_ = std::move(account);
}

std::shared_ptr<DeliveryAccount> MFOutgoingMessageDelivery::account() const {
    std::lock_guard lock(mutex_);
    return account_;
}

void MFOutgoingMessageDelivery::setArchiveAccount(MailAccountRef account) {
    std::lock_guard lock(mutex_);
    archiveAccount_ = std::move(account);
}

MailAccountRef MFOutgoingMessageDelivery::archiveAccount() const {
    std::lock_guard lock(mutex_);
    return archiveAccount_;
}

void MFOutgoingMessageDelivery::setDelegate(std::weak_ptr<MFDeliveryDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void MFOutgoingMessageDelivery::setIsUserRequested(bool requested) {
    std::lock_guard lock(mutex_);
    userRequested_ = requested;
}

bool MFOutgoingMessageDelivery::isUserRequested() const {
    std::lock_guard lock(mutex_);
    return userRequested_;
}

std::multimap<std::string, std::string> MFOutgoingMessageDelivery::originalHeaders() const {
    if (!message_) return {};
    if (auto* h = message_->headersIfAvailable()) return *h;
    auto copy = MFMailMessage::messageWithRFC822Data(message_->messageData());
    if (copy)
        if (auto* h = copy->headersIfAvailable()) return *h;
    return {};
}

void MFOutgoingMessageDelivery::setTransportForTesting(Transport transport) {
    std::lock_guard lock(transportMutex());
    testTransport() = std::move(transport);
}

MFDeliveryResult MFOutgoingMessageDelivery::deliverSynchronouslyWithCompletion(
    const std::function<void(int64_t status)>& completion) {
    const auto start = std::chrono::steady_clock::now();
    Transport transport;
    {
        std::lock_guard lock(transportMutex());
        transport = testTransport();
    }
    MFDeliveryResult result;
    {
        MFNetworkActivityScope networkUse;
        result = transport ? transport(*this) : deliverToServer();
    }
    if (result.duration <= 0)
        result.duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.isWifi = MFNetworkController::sharedInstance().isFatPipe();
    if (completion) completion(result.status);
    if (auto d = [&] {
            std::lock_guard lock(mutex_);
            return delegate_.lock();
        }())
        d->notifyUserDeliverySucceeded(result.status == kMFDeliveryStatusDelivered);
    return result;
}

namespace {

// EHLO, with the server's extensions read here: libetpan's own reader of
// the reply never returns when the AUTH line holds a tab. The flags are the
// ones libetpan's session carries, from the keywords of RFC 5321 and the
// mechanisms of RFC 4954's AUTH line (and its older "AUTH=" form); words are
// split at any white space. A refusal that means "no EHLO here" gives
// MAILSMTP_ERROR_NOT_IMPLEMENTED, so that the caller says HELO instead.
int ehlo(mailsmtp* session) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::snprintf(host, sizeof host, "localhost");
    std::string command = std::string("EHLO ") + host + "\r\n";
    if (mailsmtp_send_command(session, command.data()) != MAILSMTP_NO_ERROR) return MAILSMTP_ERROR_STREAM;
    const int code = mailsmtp_read_response(session);
    session->response_code = code;
    switch (code) {
    case 250: break;
    case 0: return MAILSMTP_ERROR_STREAM;
    case 421: return MAILSMTP_ERROR_SERVICE_NOT_AVAILABLE;
    case 500:
    case 501:
    case 502:
    case 504:
    case 550: return MAILSMTP_ERROR_NOT_IMPLEMENTED;
    default: return MAILSMTP_ERROR_UNEXPECTED_CODE;
    }
    struct Name {
        const char* name;
        int flag;
    };
    static constexpr Name kExtensions[] = {
        {"EXPN", MAILSMTP_ESMTP_EXPN},         {"8BITMIME", MAILSMTP_ESMTP_8BITMIME},
        {"SIZE", MAILSMTP_ESMTP_SIZE},         {"ETRN", MAILSMTP_ESMTP_ETRN},
        {"STARTTLS", MAILSMTP_ESMTP_STARTTLS}, {"DSN", MAILSMTP_ESMTP_DSN},
        {"PIPELINING", MAILSMTP_ESMTP_PIPELINING}, {"CLIENTID", MAILSMTP_ESMTP_CLIENTID},
    };
    static constexpr Name kMechanisms[] = {
        {"CRAM-MD5", MAILSMTP_AUTH_CRAM_MD5}, {"PLAIN", MAILSMTP_AUTH_PLAIN},   {"LOGIN", MAILSMTP_AUTH_LOGIN},
        {"DIGEST-MD5", MAILSMTP_AUTH_DIGEST_MD5}, {"GSSAPI", MAILSMTP_AUTH_GSSAPI}, {"SRP", MAILSMTP_AUTH_SRP},
        {"NTLM", MAILSMTP_AUTH_NTLM},         {"KERBEROS_V4", MAILSMTP_AUTH_KERBEROS_V4},
    };
    auto flagOf = [](const auto& names, const std::string& word) {
        for (const auto& n : names)
            if (::strcasecmp(n.name, word.c_str()) == 0) return n.flag;
        return 0;
    };
    int esmtp = MAILSMTP_ESMTP, auth = MAILSMTP_AUTH_CHECKED;
    size_t maxSize = 0;
    // The reply's lines without their codes; the first names the server.
    std::istringstream lines(session->response ? session->response : "");
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::vector<std::string> words{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
        if (words.empty()) continue;
        if (words.front().size() > 5 && ::strncasecmp(words.front().c_str(), "AUTH=", 5) == 0) {
            words.front().erase(0, 5);
            words.insert(words.begin(), "AUTH");
        }
        if (::strcasecmp(words.front().c_str(), "AUTH") == 0) {
            for (size_t i = 1; i < words.size(); ++i) auth |= flagOf(kMechanisms, words[i]);
            continue;
        }
        const int flag = flagOf(kExtensions, words.front());
        esmtp |= flag;
        if (flag == MAILSMTP_ESMTP_SIZE && words.size() > 1 &&
            std::all_of(words[1].begin(), words[1].end(), [](unsigned char c) { return std::isdigit(c); }))
            maxSize = size_t(std::strtoull(words[1].c_str(), nullptr, 10));
    }
    session->esmtp = esmtp;
    session->auth = auth;
    session->smtp_max_msg_size = maxSize;
    return MAILSMTP_NO_ERROR;
}

// Why connecting to an outgoing server failed.
enum class ConnectFailure { None, Connect, NoStartTLS, TLS, Untrusted };

// Connects `session` as the account's settings ask: implicit TLS on port
// 465, STARTTLS on any other port when the account uses TLS, plain TCP
// otherwise; the server's certificate must be trusted before anything else
// is sent. `detail` gets the text of a failure.
ConnectFailure connectSession(mailsmtp* session, const std::string& host, uint16_t port, bool usesSSL, TlsCheck& check,
                              std::string* detail) {
    const bool implicitTls = port == 465 && usesSSL;
    int rc = implicitTls ? mailsmtp_ssl_connect_with_callback(session, host.c_str(), port, configureTls, &check)
                         : mailsmtp_socket_connect(session, host.c_str(), port);
    if (rc != MAILSMTP_NO_ERROR) {
        *detail = "cannot connect to " + host + ": " + mailsmtp_strerror(rc);
        return ConnectFailure::Connect;
    }
    boundWaits(session);
    auto untrusted = [&] {
        *detail = "the certificate of " + host + " is not trusted";
        deliveryLog().error("%{public}s", *detail);
        return ConnectFailure::Untrusted;
    };
    if (implicitTls && !peerIsTrusted(session->stream, check)) return untrusted();
    if (!implicitTls && usesSSL) {
        if (ehlo(session) != MAILSMTP_NO_ERROR || !(session->esmtp & MAILSMTP_ESMTP_STARTTLS)) {
            *detail = "the server offers no STARTTLS";
            return ConnectFailure::NoStartTLS;
        }
        if (mailsmtp_socket_starttls_with_callback(session, configureTls, &check) != MAILSMTP_NO_ERROR) {
            *detail = "TLS with the server failed";
            return ConnectFailure::TLS;
        }
        if (!peerIsTrusted(session->stream, check)) return untrusted();
    }
    return ConnectFailure::None;
}

} // namespace

prim::Result<void> MFCheckSMTPLogin(const MFSMTPLoginCheck& server) {
    auto fail = [](int64_t code, std::string text) {
        return prim::makeError(kMFAccountErrorDomain, code, std::move(text));
    };
    if (server.host.empty() || server.port == 0) return fail(kMFAccountErrorInvalid, "no outgoing server");
    std::unique_ptr<mailsmtp, SessionDeleter> session(mailsmtp_new(0, nullptr));
    if (!session) return fail(kMFAccountErrorConnectionFailed, "no SMTP session");
    mailsmtp_set_timeout(session.get(), server.timeoutSeconds > 0 ? server.timeoutSeconds : kMFSMTPTimeoutSeconds);
    TlsCheck check{server.host, server.trustedCertificateFile};
    std::string detail;
    if (connectSession(session.get(), server.host, server.port, server.usesSSL, check, &detail) != ConnectFailure::None)
        return fail(kMFAccountErrorConnectionFailed, detail);
    int rc = ehlo(session.get());
    if (rc == MAILSMTP_ERROR_NOT_IMPLEMENTED) rc = mailsmtp_helo(session.get());
    if (rc != MAILSMTP_NO_ERROR) return fail(kMFAccountErrorProtocol, "the server refused EHLO");
    if (!server.user.empty()) {
        if (!(session->auth & (MAILSMTP_AUTH_PLAIN | MAILSMTP_AUTH_LOGIN)))
            return fail(kMFAccountErrorAuthenticationFailed, "the server offers no login");
        // The password goes to the server only; it is never logged.
        const char* mechanism = (session->auth & MAILSMTP_AUTH_PLAIN) ? "PLAIN" : "LOGIN";
        rc = mailesmtp_auth_sasl(session.get(), mechanism, server.host.c_str(), nullptr, nullptr, server.user.c_str(),
                                 server.user.c_str(), server.password.c_str(), nullptr);
        if (rc != MAILSMTP_NO_ERROR) return fail(kMFAccountErrorAuthenticationFailed, "the server refused the login");
    }
    (void)mailsmtp_quit(session.get());
    return {};
}

MFDeliveryResult MFOutgoingMessageDelivery::deliverToServer() {
    auto deliveryAccount = account();
    if (!deliveryAccount || deliveryAccount->hostname().empty()) {
        MFDeliveryResult r;
        r.status = kMFDeliveryStatusPermanentFailure;
        r.error = deliveryError(r.status, "no outgoing server");
        return r;
    }
    std::unique_ptr<mailsmtp, SessionDeleter> session(mailsmtp_new(0, nullptr));
    if (!session) return MFDeliveryResult{};
    mailsmtp_set_timeout(session.get(), kMFSMTPTimeoutSeconds);
    const std::string host = deliveryAccount->hostname();
    TlsCheck check{host, deliveryAccount->trustedCertificateFile()};
    std::string detail;
    if (connectSession(session.get(), host, deliveryAccount->portNumber(), deliveryAccount->usesSSL(), check, &detail) !=
        ConnectFailure::None) {
        MFDeliveryResult r;
        r.error = deliveryError(r.status, detail);
        return r;
    }
    std::string password = deliveryAccount->password().value_or(std::string());
    return transact(session.get(), true, password);
}

MFDeliveryResult MFOutgoingMessageDelivery::deliverOverConnectedSocket(int fd, int timeoutSeconds) {
    std::unique_ptr<mailsmtp, SessionDeleter> session(mailsmtp_new(0, nullptr));
    mailstream* stream = mailstream_socket_open(fd);
    if (!session || !stream) {
        if (stream) mailstream_close(stream);
        return MFDeliveryResult{};
    }
    mailsmtp_set_timeout(session.get(), timeoutSeconds > 0 ? timeoutSeconds : kMFSMTPTimeoutSeconds);
    mailstream_low_set_timeout(mailstream_get_low(stream), session->smtp_timeout);
    if (mailsmtp_connect(session.get(), stream) != MAILSMTP_NO_ERROR) {
        MFDeliveryResult r;
        r.status = MFDeliveryStatusForSMTPReplyCode(session->response_code);
        if (r.status == kMFDeliveryStatusDelivered) r.status = kMFDeliveryStatusTransientFailure;
        r.error = deliveryError(r.status, "the server did not greet: " +
                                              (session->response_code ? lastReply(session.get()) : std::string("no reply")));
        deliveryLog().error("%{public}s", r.error->message());
        return r;
    }
    auto a = account();
    std::string password = a ? a->password().value_or(std::string()) : std::string();
    return transact(session.get(), false, password);
}

MFDeliveryResult MFOutgoingMessageDelivery::transact(void* opaque, bool ehloDone, const std::string& password) {
    auto* session = static_cast<mailsmtp*>(opaque);
    MFDeliveryResult result;
    // A failure: the status and text of the server's last reply (none: the
    // connection was lost or the server went silent, transient).
    auto fail = [&](const std::string& step) {
        const int code = session->response_code;
        result.status = code ? MFDeliveryStatusForSMTPReplyCode(code) : kMFDeliveryStatusTransientFailure;
        if (result.status == kMFDeliveryStatusDelivered) result.status = kMFDeliveryStatusTransientFailure;
        result.error = deliveryError(result.status, step + " failed: " + (code ? lastReply(session) : noReply(session)));
        deliveryLog().error("%{public}s", result.error->message());
        return result;
    };
    boundWaits(session);
    (void)ehloDone;
    int rc = ehlo(session);
    if (rc == MAILSMTP_ERROR_NOT_IMPLEMENTED) rc = mailsmtp_helo(session);
    if (rc != MAILSMTP_NO_ERROR) return fail("EHLO");

    auto envelope = MFOutgoingEnvelopeForMessageData(message_ ? message_->messageData() : std::vector<uint8_t>());
    if (!envelope) {
        result.status = kMFDeliveryStatusPermanentFailure;
        result.error = deliveryError(result.status, "the message has no recipients or headers that can be read");
        return result;
    }

    auto deliveryAccount = account();
    const std::string user = deliveryAccount ? deliveryAccount->username() : std::string();
    if (!user.empty() && !password.empty() && (session->auth & (MAILSMTP_AUTH_PLAIN | MAILSMTP_AUTH_LOGIN))) {
        // The password goes to the server only; it is never logged.
        const char* mechanism = (session->auth & MAILSMTP_AUTH_PLAIN) ? "PLAIN" : "LOGIN";
        rc = mailesmtp_auth_sasl(session, mechanism, deliveryAccount->hostname().c_str(), nullptr, nullptr,
                                 user.c_str(), user.c_str(), password.c_str(), nullptr);
        if (rc != MAILSMTP_NO_ERROR) return fail("AUTH");
    }

    // MAIL FROM, with BODY=8BITMIME when the server takes 8-bit bodies.
    std::string mail = "MAIL FROM:<" + envelope->from + ">";
    if (session->esmtp & MAILSMTP_ESMTP_8BITMIME) mail += " BODY=8BITMIME";
    mail += "\r\n";
    if (mailsmtp_send_command(session, mail.data()) != MAILSMTP_NO_ERROR) return fail("MAIL");
    int code = mailsmtp_read_response(session);
    session->response_code = code;
    if (code != 250) return fail("MAIL");

    // Every recipient is offered; refused ones fail the whole message, each
    // named with the server's reply, so that the user can mend them. Sending
    // to the others only would leave no way to retry just the refused ones.
    std::string refused;
    int64_t refusedStatus = kMFDeliveryStatusPermanentFailure;
    for (const auto& to : envelope->recipients) {
        rc = (session->esmtp ? mailesmtp_rcpt(session, to.c_str(), 0, nullptr) : mailsmtp_rcpt(session, to.c_str()));
        if (rc == MAILSMTP_NO_ERROR) continue;
        const int code = session->response_code;
        if (code < 400) return fail("RCPT"); // no reply: the connection is gone
        if (MFDeliveryStatusForSMTPReplyCode(code) != kMFDeliveryStatusPermanentFailure)
            refusedStatus = kMFDeliveryStatusTransientFailure;
        refused += (refused.empty() ? "" : "; ") + to + ": " + lastReply(session);
        deliveryLog().error("recipient %{private}s refused: %{public}s", to, lastReply(session));
    }
    if (!refused.empty()) {
        (void)mailsmtp_reset(session);
        (void)mailsmtp_quit(session);
        result.status = refusedStatus;
        result.error = deliveryError(result.status, "the server refused recipients: " + refused);
        return result;
    }
    if (mailsmtp_data(session) != MAILSMTP_NO_ERROR) return fail("DATA");

    Progress progress;
    {
        std::lock_guard lock(mutex_);
        progress.delegate = delegate_;
    }
    mailsmtp_set_progress_callback(session, progressCallback, &progress);
    // libetpan ends the data with CRLF "." CRLF itself: the message's own
    // last line break is that CRLF, or the server would see an extra line.
    size_t length = envelope->data.size();
    if (length >= 2 && envelope->data[length - 2] == '\r' && envelope->data[length - 1] == '\n') length -= 2;
    rc = mailsmtp_data_message(session, reinterpret_cast<const char*>(envelope->data.data()), length);
    mailsmtp_set_progress_callback(session, nullptr, nullptr);
    if (rc != MAILSMTP_NO_ERROR) return fail("message");
    result.bytesSent = envelope->data.size();
    result.status = kMFDeliveryStatusDelivered;
    mailsmtp_quit(session);
    return result;
}

// ---- Accounts ----

MailAccountRef MFAccountThatMessageIsFrom(const MFMailMessage& message, bool includingInactive) {
    auto sender = message.firstSender();
    if (!sender) return nullptr;
    std::string address = sender->address;
    std::transform(address.begin(), address.end(), address.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& account : MailAccount::mailAccounts()) {
        if (!includingInactive && !account->isActive()) continue;
        for (auto a : account->emailAddresses()) {
            std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return std::tolower(c); });
            if (a == address) return account;
        }
    }
    return nullptr;
}

std::shared_ptr<DeliveryAccount> MFDeliveryAccountForAccount(const MailAccount& account) {
    std::string id = account.valueForKey(MailAccountDeliveryAccountKey);
    if (!id.empty())
        if (auto named = DeliveryAccount::accountWithUniqueId(id)) return named;
    auto all = DeliveryAccount::deliveryAccounts();
    return all.empty() ? nullptr : all.front();
}

} // namespace tessel::mail
