/*
 * Removes the mail application's data in four steps: its notifications, its accounts' use for
 * mail, the contents of the mail directory and the BangleMail data. An accepted connection gets a
 * service object of its own, and a removal request on it starts the steps in that order, each
 * giving a future. The request then waits for all four and replies once, with null or with the
 * first error in step order. A failing step does not stop the others. The service has to be owned
 * by a shared pointer, because the notification step takes a weak reference to it.
 */
#include "mail/extensions/quillsweep/quillsweep_service.h"

#include <mutex>
#include <vector>

#include "platform/accounts/accounts.h"
#include "platform/appremoval/appremoval.h"
#include "platform/banglemail/bangle_sync_provider.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/hopwire/interface.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_mail_directory.h"

namespace tessel::quillon {

namespace fs = std::filesystem;

namespace {

const log::Logger& logger() {
    static const log::Logger l("com.corvex.quillon", "Quillsweep");
    return l;
}

// For steps that finish within their own call: the future returned is already complete.
QuillsweepService::Step succeeded(prim::Ref<prim::Value> value) {
    return QuillsweepService::Step::ready(prim::Result<prim::Ref<prim::Value>>(std::move(value)));
}

} // namespace

QuillsweepService::Step QuillsweepService::_removeMailDataProvider() {
    prim::Promise<prim::Ref<prim::Value>> promise;
    noticeHubQueue_ = dispatch::Queue::create("com.corvex.Quillsweep.bulletindataprovider");
    noticeHubConnection_ = noticehub::NHDataProviderConnection::create(kQuillonBulletinDataProviderService, noticeHubQueue_);
    // It stands in for the mail application at the hub while its
    // notifications go: it has none.
    auto provider = std::make_shared<noticehub::NHEmptyDataProvider>(kQuillonNotificationSection);
    auto proxy = noticeHubConnection_->addDataProvider(provider);
    // Weak, so that the hub's handlers do not keep the service alive. If it has gone by the second
    // answer, the connection is not invalidated here, but the promise is still fulfilled.
    std::weak_ptr<QuillsweepService> weak = shared_from_this();
    // The hub answers cleared-info questions in turn with everything sent
    // before: the first answer means the registration (whose list of
    // notifications is empty) is done, the second that the invalidation is.
    proxy->updateClearedInfoWithHandler([weak, proxy, provider, promise](const prim::Ref<prim::Dictionary>& stored) {
        logger().info("Completed adding data provider");
        proxy->invalidateBulletins();
        proxy->updateClearedInfoWithHandler([weak, provider, promise](const prim::Ref<prim::Dictionary>& kept) {
            if (auto self = weak.lock()) {
                auto connection = self->noticeHubConnection_;
                // The block holds its own reference to the connection and runs later on the hub's
                // queue, so the invalidation does not happen inside this handler.
                self->noticeHubQueue_->async([connection] { connection->invalidate(); });
            }
            promise.succeed(prim::Ref<prim::Value>(prim::String::make(kQuillonBulletinDataProviderService)));
            logger().info("Finished connection teardown");
            return kept;
        });
        // The dictionary goes back as it came; the question is asked for its timing, not to change
        // anything.
        return stored;
    });
    return promise.future();
}

QuillsweepService::Step QuillsweepService::_disableMailAccounts() {
    logger().info("Will disable mail accounts");
    auto store = accounts::ACAccountStore::defaultStore();
    auto ids = store->accountIdentifiersEnabledForDataclass(accounts::kAccountDataclassMail);
    logger().info("Found %lu account identifiers", static_cast<unsigned long>(ids.size()));
    std::vector<Step> saves;
    for (const auto& id : ids) {
        auto account = store->accountWithIdentifier(id);
        // An identifier that yields no account is passed over and does not fail the step.
        if (!account) continue;
        if (!account->parentAccountIdentifier().empty()) {
            logger().info("Skipping child account: %@", id);
            continue;
        }
        logger().info("Disabling %@", id);
        account->setEnabledForDataclass(false, accounts::kAccountDataclassMail);
        prim::Promise<prim::Ref<prim::Value>> promise;
        // The future is taken before the save starts, so the completion may come at any moment.
        saves.push_back(promise.future());
        store->saveAccount(*account, [promise, id](bool success, prim::Ref<prim::Error> error) {
            logger().error("Save account completed: %d %@", success ? 1 : 0, error ? error->message() : "(null)");
            if (success) promise.succeed(prim::Ref<prim::Value>(prim::String::make(id)));
            else promise.fail(error);
        });
    }
    // The combination: every account's identifier, or the first failure.
    prim::Promise<prim::Ref<prim::Value>> combined;
    // The waiting is done on another queue, so this method returns at once and the next step can
    // start meanwhile.
    dispatch::Queue::global()->async([saves, combined] {
        auto results = prim::Array::make();
        // Goes by account order, not by time: if the first and third saves fail, the first one's
        // error is reported. With no accounts to save, the result is an empty array, which counts
        // as success.
        for (const auto& f : saves) {
            const auto& r = f.result();
            if (!r) {
                combined.fail(r.error());
                return;
            }
            results->append(*r);
        }
        combined.succeed(prim::Ref<prim::Value>(results));
    });
    return combined.future();
}

QuillsweepService::Step QuillsweepService::_removeContentsOfDirectory(const fs::path& path) {
    logger().info("Will remove %@", path.string());
    std::error_code ec;
    std::vector<fs::path> entries;
    // The entries are collected before any is deleted, so the iterator does not walk a directory
    // that is changing. An error while listing ends the step with nothing removed.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    if (ec) {
        logger().error("Error getting contents of container directory: %@", ec.message());
        return Step::ready(prim::makeError("NSCocoaErrorDomain", ec.value(), ec.message()));
    }
    std::error_code last;
    for (const auto& entry : entries) {
        std::error_code removed;
        // Takes a whole subtree and carries on after a failure, so one stubborn entry does not
        // keep the rest. If several fail, the last error is the one returned. The directory itself
        // stays.
        fs::remove_all(entry, removed);
        // An entry that went meanwhile is gone all the same.
        if (removed && removed != std::errc::no_such_file_or_directory) last = removed;
    }
    if (last) {
        logger().error("Error getting contents of container directory: %@", last.message());
        return Step::ready(prim::makeError("NSCocoaErrorDomain", last.value(), last.message()));
    }
    logger().info("Finished removal of directory");
    return succeeded(prim::String::make(path.string()));
}

QuillsweepService::Step QuillsweepService::_removeBangleMailDirectory() {
    logger().info("Will remove BangleMail directory");
    prim::Promise<prim::Ref<prim::Value>> promise;
    banglemail::BGMKSyncProvider::prepareForSystemAppDeletion([promise](prim::Ref<prim::Error> error) {
        if (error) {
            logger().error("Error deleting BangleMail %@", error->message());
            promise.fail(error);
        } else {
            logger().info("BangleMail remove success");
            // The text only marks success; a null value here would be counted as a failure by
            // `removeAppWithReply`.
            promise.succeed(prim::Ref<prim::Value>(prim::String::make("BGMKSyncProvider")));
        }
    });
    return promise.future();
}

void QuillsweepService::removeAppWithReply(const std::function<void(prim::Ref<prim::Error>)>& reply) {
    logger().info("removeAppWithReply called");
    // A braced list is evaluated from left to right, so the steps start in the order written.
    std::vector<Step> steps{_removeMailDataProvider(), _disableMailAccounts(),
                            _removeContentsOfDirectory(mail::MFMailDirectory()), _removeBangleMailDirectory()};
    auto joined = prim::Array::make();
    prim::Ref<prim::Error> error;
    for (const auto& step : steps) {
        // Blocks until this step is done. The loop goes on after an error, so the reply is not
        // sent while a step is still running.
        const auto& r = step.result();
        if (!r) {
            if (!error) error = r.error();
            continue;
        }
        // A null value is kept as a placeholder. Four steps of which one answered null give a
        // joined size of 4 and no error, and the placeholder alone turns the outcome into error 2
        // below.
        joined->append(*r ? *r : prim::Ref<prim::Value>(prim::Null::get()));
    }
    bool placeholder = false;
    for (size_t i = 0; i < joined->size(); ++i) placeholder |= bool(prim::cast<prim::Null>(joined->at(i)));
    if (!error && joined->size() == steps.size() && !placeholder) {
        logger().info("Joined future success: %@", joined->description());
        reply(nullptr);
        return;
    }
    if (!error) error = prim::makeError(appremoval::kAppRemovalErrorDomain, 2, "a step answered nothing");
    logger().error("Joined future error: %@, result: %@", error->message(), joined->description());
    reply(error);
}

bool QuillsweepAcceptConnection(const hopwire::ConnectionPtr& connection) {
    // Only the platform's removal client may have the mail data removed.
    auto entitled = prim::cast<hopwire::Bool>(connection->copyEntitlementValue(appremoval::kAppRemovalClientEntitlement));
    if (!entitled || !entitled->value()) {
        logger().error("refused a removal request from pid %d: not the removal client", int(connection->peerPid()));
        connection->cancel();
        return false;
    }
    // Each accepted connection lives until it ends.
    static std::mutex liveMutex;
    // Allocated once and never destroyed, so an invalidation handler that runs while the process
    // exits still finds the list.
    static auto* live = new std::vector<hopwire::InterfaceConnectionPtr>();
    auto object = hopwire::InterfaceConnection::make(connection);
    auto service = std::make_shared<QuillsweepService>();
    // The handler is stored in the object itself; a strong reference in it would keep the object
    // alive in a cycle.
    std::weak_ptr<hopwire::InterfaceConnection> weakObject = object;
    object->setInvalidationHandler([weakObject] {
        std::lock_guard lock(liveMutex);
        std::erase_if(*live, [&](const auto& o) { return o == weakObject.lock() || !o; });
    });
    {
        std::lock_guard lock(liveMutex);
        live->push_back(object);
    }
    object->setExportedInterface(appremoval::appRemovalServiceInterface());
    // The closure owns the service, which therefore lives as long as the exported object. Another
    // selector, or a call without a reply block, is ignored and removes nothing.
    object->setExportedObject([service](const std::string& selector, hopwire::Arguments, hopwire::ReplyBlock reply) {
        if (selector != appremoval::kRemoveAppSelector || !reply) return;
        // Capturing by reference works because `removeAppWithReply` calls back before it returns.
        // If it ever replied later, this closure would have to own the reply block.
        service->removeAppWithReply([&](prim::Ref<prim::Error> error) {
            reply({error ? prim::Ref<prim::Value>(gnd::GndErrorValue::make(error)) : nullptr});
        });
    });
    // Comes last, once the object is in the live list and has its handler, interface and exported
    // object.
    object->resume();
    return true;
}

} // namespace tessel::quillon
