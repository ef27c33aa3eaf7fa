// Shared by the tests of the shell's service: the root's entitlement
// policy, and a client of the service with its answers.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include "diagmode/shell/gnt_service_protocols.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/hopwire/interface.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "platform/testing/testing.h"

namespace gantry::test {

namespace ts = tessel;

// Writes the root's policy: each program with its entitlements.
inline bool writeEntitlementPolicy(
    const std::vector<std::pair<std::filesystem::path, ts::prim::Ref<ts::prim::Dictionary>>>& programs) {
    // The policy lives under the test root, so the machine's own files are not touched.
    const std::filesystem::path security = ts::testing::testRoot() / "System/Library/Security";
    std::filesystem::create_directories(security);
    auto policy = ts::prim::Dictionary::make();
    // canonical() resolves links, so "/proc/self/exe" is stored as the executable's real path; it
    // throws if the path does not exist. A program with null entitlements is still listed, with an
    // empty dictionary.
    for (const auto& [program, entitlements] : programs)
        policy->set(std::filesystem::canonical(program).string(),
                    ts::prim::dict({{"Entitlements", entitlements ? entitlements : ts::prim::Dictionary::make()}}));
    bool ok = ts::prim::writePlistFile(security / "entitlements.plist", *policy, ts::prim::PlistFormat::XML).ok();
    // Has to come after the write, since a reload before it would read the earlier policy.
    ts::security::reloadPolicy();
    return ok;
}

// The answer of one call: the reply arguments or the error.
struct CallAnswer {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    ts::hopwire::Arguments reply;
    ts::prim::Ref<ts::prim::Error> error;

    // Returns false if nothing arrives in time. The predicate also covers an answer that came
    // before the wait began. After true, reply and error are filled in, because they are set under
    // the same lock as done.
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, timeout, [this] { return done; });
    }
    bool isDone() {
        std::lock_guard lock(mu);
        return done;
    }
    // Empty when the call failed or the reply is not a number, so a test can tell a missing answer
    // from an answer of 0.
    std::optional<uint64_t> unsignedReply() {
        std::lock_guard lock(mu);
        if (reply.empty() || !ts::prim::cast<ts::prim::Number>(reply[0])) return std::nullopt;
        return GNTSAlertResponseFromValue(reply[0]);
    }
    // Strict about the type: a reply holding the number 1 gives an empty result, not true.
    std::optional<bool> boolReply() {
        std::lock_guard lock(mu);
        if (reply.empty()) return std::nullopt;
        if (auto b = ts::prim::cast<ts::prim::Boolean>(reply[0])) return b->value();
        return std::nullopt;
    }
};

// A client of "com.corvex.Gantry.services" in this process (so with this
// executable's entitlements).
class ServiceClient {
public:
    // The connection gets a queue of its own, so a test can block in CallAnswer::wait() without
    // holding up the answer. The remote interface is set before resume() so that it is in place
    // for the first call.
    explicit ServiceClient(ts::hopwire::InterfacePtr remote = GNTSClientRemoteInterface()) {
        auto c = ts::hopwire::Connection::createForService(ts::gantryservices::kGantryRemoteServerMachName,
                                                           ts::dispatch::Queue::create("gantry.test.client"));
        connection_ = ts::hopwire::InterfaceConnection::make(c);
        connection_->setRemoteInterface(std::move(remote));
        connection_->resume();
    }
    ~ServiceClient() { connection_->invalidate(); }

    std::shared_ptr<CallAnswer> call(const std::string& selector, const ts::hopwire::Arguments& args,
                                     bool withReply = true) {
        // Shared with the blocks below, so a late reply or error still has a place to go if the
        // caller has dropped the answer.
        auto answer = std::make_shared<CallAnswer>();
        auto finish = [answer](ts::hopwire::Arguments reply, ts::prim::Ref<ts::prim::Error> error) {
            std::lock_guard lock(answer->mu);
            answer->done = true;
            answer->reply = std::move(reply);
            answer->error = std::move(error);
            answer->cv.notify_all();
        };
        ts::hopwire::ReplyBlock reply;
        // Without a reply block only an error can complete the answer. Waiting on such a call
        // after it succeeded would run into the time-out.
        if (withReply) reply = [finish](ts::hopwire::Arguments r) { finish(std::move(r), nullptr); };
        connection_->invoke(selector, args, reply, [finish](ts::prim::Ref<ts::prim::Error> e) { finish({}, e); });
        return answer;
    }

    const ts::hopwire::InterfaceConnectionPtr& connection() const { return connection_; }

private:
    ts::hopwire::InterfaceConnectionPtr connection_;
};

} // namespace gantry::test
