#include "platform/mailengine/mf_oauth_redirect.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <map>
#include <optional>

#include "platform/log/log.h"

namespace tessel::mail {
namespace {

const log::Logger& oauthLog() {
    static const log::Logger kLog("com.corvex.mail", "OAuth");
    return kLog;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding of one query value ('+' is a space); none for a broken
// escape or an encoded NUL.
std::optional<std::string> decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (hi < 0 || lo < 0) return std::nullopt;
            char decoded = static_cast<char>(hi * 16 + lo);
            if (decoded == '\0') return std::nullopt;
            out += decoded;
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The query's parameters; none when one is unreadable or named twice (a
// second state or code must not pick which sign-in is continued).
std::optional<std::map<std::string, std::string>> queryParameters(std::string_view url) {
    size_t question = url.find('?');
    if (question == std::string_view::npos) return std::map<std::string, std::string>{};
    std::string_view query = url.substr(question + 1);
    if (size_t hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
    std::map<std::string, std::string> parameters;
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (item.empty()) continue;
        size_t eq = item.find('=');
        auto name = decode(item.substr(0, eq));
        auto value = decode(eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1));
        if (!name || !value) return std::nullopt;
        if (!parameters.emplace(*name, *value).second) return std::nullopt;
    }
    return parameters;
}

bool sameState(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

PSOAuthAccountRedirectURLController& PSOAuthAccountRedirectURLController::sharedInstance() {
    // Never destroyed: a redirect may arrive while the process exits.
    static auto* controller = new PSOAuthAccountRedirectURLController();
    return *controller;
}

void PSOAuthAccountRedirectURLController::addPendingAuthorization(std::string state, std::string accountIdentifier,
                                                                  Continuation continuation) {
    if (state.empty() || !continuation) return;
    std::lock_guard guard(mutex_);
    std::erase_if(pending_, [&](const Pending& p) { return p.accountIdentifier == accountIdentifier; });
    pending_.push_back({std::move(state), std::move(accountIdentifier), std::move(continuation)});
}

void PSOAuthAccountRedirectURLController::removePendingAuthorizationsForAccount(std::string_view accountIdentifier) {
    std::lock_guard guard(mutex_);
    std::erase_if(pending_, [&](const Pending& p) { return p.accountIdentifier == accountIdentifier; });
}

bool PSOAuthAccountRedirectURLController::hasPendingAuthorizationForAccount(std::string_view accountIdentifier) const {
    std::lock_guard guard(mutex_);
    for (const auto& p : pending_)
        if (p.accountIdentifier == accountIdentifier) return true;
    return false;
}

bool PSOAuthAccountRedirectURLController::handleOAuthRedirectURL(std::string_view url) {
    if (url.size() > kMFMaximumOAuthRedirectURLLength || url.find('\0') != std::string_view::npos) return false;
    auto parameters = queryParameters(url);
    if (!parameters) {
        oauthLog().error("OAuth redirect with an unreadable query");
        return false;
    }
    auto state = parameters->find("state");
    auto code = parameters->find("code");
    auto error = parameters->find("error");
    if (state == parameters->end() || (code == parameters->end()) == (error == parameters->end())) return false;
    // An empty code or error says nothing: the sign-in waits on.
    if ((code != parameters->end() && code->second.empty()) || (error != parameters->end() && error->second.empty()))
        return false;
    Pending found;
    {
        std::lock_guard guard(mutex_);
        auto it = std::find_if(pending_.begin(), pending_.end(),
                               [&](const Pending& p) { return sameState(p.state, state->second); });
        if (it == pending_.end()) {
            oauthLog().error("OAuth redirect for no sign-in that is waiting");
            return false;
        }
        found = std::move(*it);
        pending_.erase(it);
    }
    MFOAuthRedirect redirect;
    redirect.accountIdentifier = found.accountIdentifier;
    if (code != parameters->end()) redirect.code = code->second;
    else redirect.error = error->second;
    oauthLog().info("OAuth sign-in of account %{public}s continued (%{public}s)", found.accountIdentifier,
                    redirect.error.empty() ? "authorized" : "refused");
    found.continuation(redirect);
    return true;
}

} // namespace tessel::mail
