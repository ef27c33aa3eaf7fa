// The OAuth redirect controller of account sign-in: an account whose
// sign-in went to the browser waits here under the opaque `state` it sent
// with the authorization request; the browser comes back to the mail
// application with a redirect URL under its bundle identifier as scheme,
// carrying that state and a code (or an error), and the application hands
// the URL here, which continues the one account waiting for it.
//
//   auto& c = PSOAuthAccountRedirectURLController::sharedInstance();
//   c.addPendingAuthorization(state, account->uniqueId(), [](const MFOAuthRedirect& r) { ... r.code ... });
//   bool ours = c.handleOAuthRedirectURL("com.corvex.quillon:/oauth?state=...&code=...");
//
// A redirect continues its authorization at most once, and only when its
// state is exactly that of one waiting; the code is a secret and is never
// logged.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::mail {

// What a redirect brought back: a code, or the server's error code.
struct MFOAuthRedirect {
    std::string accountIdentifier;
    std::string code;
    std::string error;
};

// Redirect URLs longer than this are not read.
inline constexpr size_t kMFMaximumOAuthRedirectURLLength = 16 * 1024;

class PSOAuthAccountRedirectURLController {
public:
    using Continuation = std::function<void(const MFOAuthRedirect&)>;

    static PSOAuthAccountRedirectURLController& sharedInstance();

    // An account's sign-in waits for the redirect carrying `state` (which
    // must not be empty). A second sign-in of the same account replaces the
    // first.
    void addPendingAuthorization(std::string state, std::string accountIdentifier, Continuation continuation);
    void removePendingAuthorizationsForAccount(std::string_view accountIdentifier);
    bool hasPendingAuthorizationForAccount(std::string_view accountIdentifier) const;

    // Whether the URL continued a waiting sign-in: its query names the state
    // of one (once, exactly) with a code or an error. The continuation runs
    // on the caller's thread, after the sign-in has stopped waiting.
    bool handleOAuthRedirectURL(std::string_view url);

private:
    struct Pending {
        std::string state;
        std::string accountIdentifier;
        Continuation continuation;
    };
    mutable std::mutex mutex_;
    std::vector<Pending> pending_;
};

} // namespace tessel::mail
