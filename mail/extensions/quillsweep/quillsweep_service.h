// Quillsweep, run by the platform when the user deletes the mail
// application: it withdraws the application's notifications, turns mail
// off on every top-level account, empties the mail data directory and has
// the watch companion delete its mail data, and replies once all four have
// ended (no error only when all succeeded).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/hopwire.h"
#include "platform/noticehub/noticehub.h"
#include "platform/primlib/future.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

inline constexpr const char* kQuillsweepServiceName = "com.corvex.Quillsweep";
inline constexpr const char* kQuillonBulletinDataProviderService = "com.corvex.quillon.bulletindataprovider";
inline constexpr const char* kQuillonNotificationSection = "com.corvex.quillon";

class QuillsweepService : public std::enable_shared_from_this<QuillsweepService> {
public:
    using Step = prim::Future<prim::Ref<prim::Value>>;

    // Runs the four steps and waits for them; `reply` gets none, or the
    // first error of the steps in their order.
    void removeAppWithReply(const std::function<void(prim::Ref<prim::Error>)>& reply);

    Step _removeMailDataProvider();
    Step _disableMailAccounts();
    Step _removeContentsOfDirectory(const std::filesystem::path& path);
    Step _removeBangleMailDirectory();

    const std::shared_ptr<noticehub::NHDataProviderConnection>& noticeHubConnection() const { return noticeHubConnection_; }

private:
    std::shared_ptr<noticehub::NHDataProviderConnection> noticeHubConnection_;
    dispatch::QueuePtr noticeHubQueue_;
};

// The listener's side: a connection is accepted only from the platform's
// removal client (its kernel identity holds the removal client
// entitlement); it then carries the service protocol to a new service.
bool QuillsweepAcceptConnection(const hopwire::ConnectionPtr& connection);

} // namespace tessel::quillon
