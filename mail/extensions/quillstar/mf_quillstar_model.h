// The VIP widget's data: the VIPs as the widget shows them, fetched from the
// mail application's VIP service and kept in the widget's defaults so the
// next appearance shows the last list at once.
//
//   auto& model = MFQuillstarSharedModel();
//   model.restoreState();
//   model.fetchVIPsWithCompletion([](bool changed, const MFMailVIPList& vips) { ... });
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mail/extensions/common/pd_hopwire_service.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/primlib/values.h"

namespace tessel::quillstar {

// The widget's defaults domain and the key of the last list.
inline constexpr const char* kMFQuillstarDefaultsDomain = "com.corvex.quillon.Quillstar";
inline constexpr const char* kMFQuillstarLastKnownStateKey = "MFQuillstarModel.lastKnownState";

// One VIP as the widget shows it. Two are equal when their URLs are.
class MFMailVIPRepresentation final : public gnd::GndSecureCodingObject {
public:
    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }
    static const gnd::GndCodingClass& codingClassOfRepresentation();

    static prim::Ref<MFMailVIPRepresentation> make(std::optional<std::string> name,
                                                   std::optional<std::vector<std::string>> addresses,
                                                   uint64_t unreadCount, std::optional<std::string> url);

    const std::optional<std::string>& name() const { return name_; }
    const std::optional<std::vector<std::string>>& addresses() const { return addresses_; }
    uint64_t unreadCount() const { return unreadCount_; }
    const std::optional<std::string>& url() const { return url_; }

    const gnd::GndCodingClass& codingClass() const override { return codingClassOfRepresentation(); }
    void encodeWithCoder(prim::Dictionary& coder) const override;
    std::string description() const override;
    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override;
    prim::Ref<prim::Value> deepCopy() const override;

private:
    MFMailVIPRepresentation() = default;
    std::optional<std::string> name_;
    std::optional<std::vector<std::string>> addresses_;
    uint64_t unreadCount_ = 0;
    std::optional<std::string> url_;
};
using MFMailVIPRepresentationRef = prim::Ref<MFMailVIPRepresentation>;
using MFMailVIPList = std::vector<MFMailVIPRepresentationRef>;

// The stored form of a list and back; bytes that do not decode (or decode
// to anything but a list of representations) give none.
std::vector<uint8_t> MFQuillstarArchivedState(const MFMailVIPList& vips);
std::optional<MFMailVIPList> MFQuillstarUnarchivedState(std::span<const uint8_t> bytes);

class MFQuillstarModel {
public:
    using FetchCompletion = std::function<void(bool changed, const MFMailVIPList& vips)>;
    using ProxyFactory = std::function<postdesk::PDRemoteProxyRef(postdesk::PDRemoteProxy::ErrorHandler)>;

    // The proxy is made once, here; by default through the mail-services
    // client, for the application's VIP protocol.
    explicit MFQuillstarModel(std::shared_ptr<gnd::GndUserDefaults> defaults = nullptr, ProxyFactory factory = {});
    ~MFQuillstarModel();
    MFQuillstarModel(const MFQuillstarModel&) = delete;
    MFQuillstarModel& operator=(const MFQuillstarModel&) = delete;

    bool firstLoad() const { return state_->firstLoad.load(); }
    bool updating() const { return state_->updating.load(); }
    // A fetch under way, or its reply not yet applied on the main queue.
    bool hasPendingWork() const { return state_->updating.load() || state_->queuedReplies.load() > 0; }
    const MFMailVIPList& VIPs() const { return vips_; }
    void setVIPs(MFMailVIPList vips) { vips_ = std::move(vips); }

    // Main thread. Does nothing (and never calls the completion) while a
    // fetch is under way, and on an error reply or a broken connection.
    void fetchVIPsWithCompletion(FetchCompletion completion);
    void preserveState();
    void restoreState();

    // The fetched records as representations, in the fetched order, and
    // whether they differ from `oldVIPs`.
    static MFMailVIPList _reduceFetchedVIPOldVIPsChanged(const prim::Ref<prim::Array>& fetched,
                                                         const MFMailVIPList& oldVIPs, bool* changed);

private:
    // Flags the proxy's threads set; shared so that a reply arriving after
    // the model is gone touches nothing freed.
    struct Flags {
        std::atomic<bool> firstLoad{true};
        std::atomic<bool> updating{false};
        std::atomic<bool> alive{true};
        std::atomic<int> queuedReplies{0};
        // The connection failed: the proxy answers nothing any more.
        std::atomic<bool> proxyEnded{false};
    };
    void makeRemoteProxy();

    std::shared_ptr<Flags> state_;
    std::shared_ptr<gnd::GndUserDefaults> defaults_;
    ProxyFactory factory_;
    MFMailVIPList vips_;
    postdesk::PDRemoteProxyRef remoteProxy_;
};

// The process's one model, made on first use (main thread only).
MFQuillstarModel& MFQuillstarSharedModel();

// The widget's log: every line at error level, in the general mail log.
const log::Logger& MFQuillstarLogger();

} // namespace tessel::quillstar
