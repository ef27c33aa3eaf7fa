/*
 * Keeps the widget's list of VIPs, filled from the PostDesk service or from an archive in the user
 * defaults. A fetch goes out through the remote proxy; its reply is checked where it arrives, then
 * reduced, compared with the old list and handed to the completion on the main queue.
 * preserveState and restoreState carry the list through a keyed archive whose decoder turns down
 * entries of the wrong shape. Atomic flags shared with the callbacks stop overlapping fetches and
 * outlive the model. Once a reply has come, restoring does nothing.
 */
#include "mail/extensions/quillstar/mf_quillstar_model.h"

#include <string_view>
#include <unordered_map>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/foundation/gnd_url.h"
#include "platform/log/log.h"
#include "platform/postdesk/postdesk.h"
#include "platform/postdesk/postdesk_protocols.h"
#include "platform/primlib/texts.h"

namespace tessel::quillstar {

namespace {

constexpr const char* kNameKey = "name";
constexpr const char* kAddressesKey = "addresses";
constexpr const char* kUnreadCountKey = "unreadCount";
constexpr const char* kURLKey = "url";

const log::Logger& logger() { return MFQuillstarLogger(); }

// A missing list or a single element that is not a string gives nullopt, never a partial list. An
// empty list gives an empty vector.
std::optional<std::vector<std::string>> textsOf(const prim::Ref<prim::Array>& list) {
    if (!list) return std::nullopt;
    std::vector<std::string> out;
    for (size_t i = 0; i < list->size(); ++i) {
        auto s = prim::cast<prim::String>(list->at(i));
        if (!s) return std::nullopt;
        out.push_back(s->value());
    }
    return out;
}

// One class for each kind of value encodeWithCoder writes. A field of a new type needs its class
// added here, or secure decoding will not let it through.
gnd::GndClassList memberClasses() {
    return {&gnd::GndStringClass(), &gnd::GndArrayClass(), &gnd::GndNumberClass(), &gnd::GndURLClass()};
}

// Name, addresses and URL may be absent, but one present with the wrong type gives null instead of
// being dropped. The count is required and may not be negative, which keeps the cast to uint64_t
// exact.
prim::Ref<prim::Value> representationWithCoder(const prim::Dictionary& coder) {
    std::optional<std::string> name = coder.getString(kNameKey);
    if (coder.get(kNameKey) && !name) return nullptr;
    std::optional<std::vector<std::string>> addresses;
    if (auto value = coder.get(kAddressesKey)) {
        addresses = textsOf(prim::cast<prim::Array>(value));
        if (!addresses) return nullptr;
    }
    auto count = prim::cast<prim::Number>(coder.get(kUnreadCountKey));
    if (!count || !count->isInteger() || count->int64Value() < 0) return nullptr;
    std::optional<std::string> url;
    if (auto value = coder.get(kURLKey)) {
        auto u = prim::cast<gnd::GndURLValue>(value);
        if (!u) return nullptr;
        url = u->text();
    }
    return MFMailVIPRepresentation::make(std::move(name), std::move(addresses), uint64_t(count->int64Value()),
                                         std::move(url));
}

// The archive's root: the list under the defaults key itself.
gnd::GndClassList stateClasses() {
    return {&gnd::GndDictionaryClass(), &gnd::GndArrayClass(), &MFMailVIPRepresentation::codingClassOfRepresentation()};
}

} // namespace

const log::Logger& MFQuillstarLogger() {
    static const log::Logger l("com.corvex.mail", "general");
    return l;
}

prim::TypeID MFMailVIPRepresentation::staticTypeID() {
    static const prim::TypeID id = prim::registerType("MFMailVIPRepresentation");
    return id;
}

// stateClasses hands out a pointer to this object, so it is a static with one address for the
// whole process.
const gnd::GndCodingClass& MFMailVIPRepresentation::codingClassOfRepresentation() {
    static const gnd::GndCodingClass c{"MFMailVIPRepresentation", &representationWithCoder, &memberClasses};
    return c;
}

prim::Ref<MFMailVIPRepresentation> MFMailVIPRepresentation::make(std::optional<std::string> name,
                                                                 std::optional<std::vector<std::string>> addresses,
                                                                 uint64_t unreadCount, std::optional<std::string> url) {
    auto r = prim::Ref<MFMailVIPRepresentation>::adopt(new MFMailVIPRepresentation());
    r->name_ = std::move(name);
    r->addresses_ = std::move(addresses);
    r->unreadCount_ = unreadCount;
    r->url_ = std::move(url);
    return r;
}

void MFMailVIPRepresentation::encodeWithCoder(prim::Dictionary& coder) const {
    if (name_) coder.set(kNameKey, prim::String::make(*name_));
    if (addresses_) {
        coder.set(kAddressesKey, prim::stringArray(*addresses_));
    }
    // The archive holds signed integers: a count beyond them is stored as
    // the largest one rather than failing the whole list.
    coder.set(kUnreadCountKey, prim::Number::fromInt(int64_t(std::min<uint64_t>(unreadCount_, INT64_MAX))));
    if (url_) coder.set(kURLKey, gnd::GndURLValue::make(*url_));
}

std::string MFMailVIPRepresentation::description() const {
    return "<MFMailVIPRepresentation name=" + name_.value_or("(null)") + " unread=" + std::to_string(unreadCount_) +
           " url=" + url_.value_or("(null)") + ">";
}

// The type is compared first because the static_cast is valid only for a representation. Two VIPs
// without a URL are equal.
bool MFMailVIPRepresentation::isEqual(const prim::Object& other) const {
    return other.typeID() == staticTypeID() && static_cast<const MFMailVIPRepresentation&>(other).url_ == url_;
}

// Uses the URL alone to agree with isEqual: equal VIPs must hash alike, so those without a URL
// share 0.
size_t MFMailVIPRepresentation::hash() const { return url_ ? std::hash<std::string>()(*url_) : 0; }

prim::Ref<prim::Value> MFMailVIPRepresentation::deepCopy() const { return make(name_, addresses_, unreadCount_, url_); }

// Null entries are left out, so the archive may hold fewer VIPs than the list. Failed archiving
// gives an empty vector.
std::vector<uint8_t> MFQuillstarArchivedState(const MFMailVIPList& vips) {
    auto list = prim::Array::make();
    for (const auto& v : vips)
        if (v) list->append(v);
    auto root = prim::Dictionary::make();
    root->set(kMFQuillstarLastKnownStateKey, list);
    auto bytes = gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(*root);
    return bytes ? std::move(*bytes) : std::vector<uint8_t>{};
}

// One bad element turns down the whole list. An archived empty list decodes to an empty vector,
// which is not the same as nullopt.
std::optional<MFMailVIPList> MFQuillstarUnarchivedState(std::span<const uint8_t> bytes) {
    auto decoded = gnd::GndKeyedUnarchiver::unarchivedObjectOfClasses(stateClasses(), bytes);
    if (!decoded) return std::nullopt;
    auto root = prim::cast<prim::Dictionary>(*decoded);
    auto list = root ? prim::cast<prim::Array>(root->get(kMFQuillstarLastKnownStateKey)) : nullptr;
    if (!list) return std::nullopt;
    MFMailVIPList out;
    for (size_t i = 0; i < list->size(); ++i) {
        auto v = prim::cast<MFMailVIPRepresentation>(list->at(i));
        if (!v) return std::nullopt;
        out.push_back(v);
    }
    return out;
}

// state_ and factory_ must be set before makeRemoteProxy runs, as it uses both. The factory is
// kept because a fetch after a broken connection calls it again.
MFQuillstarModel::MFQuillstarModel(std::shared_ptr<gnd::GndUserDefaults> defaults, ProxyFactory factory)
    : state_(std::make_shared<Flags>()),
      defaults_(defaults ? std::move(defaults) : std::make_shared<gnd::GndUserDefaults>(kMFQuillstarDefaultsDomain)),
      factory_(std::move(factory)) {
    makeRemoteProxy();
}

void MFQuillstarModel::makeRemoteProxy() {
    // The error handler holds the flags weakly and the model not at all, so it can run after the
    // model is gone.
    std::weak_ptr<Flags> flags = state_;
    postdesk::PDRemoteProxy::ErrorHandler handler = [flags](prim::Ref<prim::Error> error) {
        logger().error("#VIPWidget ** Quillstar failed to connect to PostDesk: %{public}@",
                       error ? error->description() : std::string("(null)"));
        if (auto f = flags.lock()) {
            f->proxyEnded = true;
            // The next request may fetch again.
            f->updating = false;
        }
    };
    // Cleared before the proxy is made: cleared afterwards, it would wipe out a failure reported
    // while the proxy was being made.
    state_->proxyEnded = false;
    if (factory_) {
        remoteProxy_ = factory_(std::move(handler));
    } else {
        remoteProxy_ = postdesk::PDHopwireService::remoteProxyForHopwireInterface(
            postdesk::GndHopwireInterface::interfaceWithProtocol(postdesk::PDDVIPServicesProtocol,
                                                                 postdesk::vipServicesProtocolInterface()),
            std::move(handler));
    }
}

MFQuillstarModel::~MFQuillstarModel() {
    // Lowered before the proxy is invalidated, so a reply still waiting on the main queue leaves
    // without touching self.
    state_->alive = false;
    if (remoteProxy_) remoteProxy_->invalidate();
}

void MFQuillstarModel::fetchVIPsWithCompletion(FetchCompletion completion) {
    bool expected = false;
    // Test and set are one atomic step, so of two overlapping requests only one goes on.
    if (!state_->updating.compare_exchange_strong(expected, true)) return;
    // A failed connection never answers again: a request after it gets a
    // new one, or the widget could not fetch until it is started anew.
    if (state_->proxyEnded) {
        remoteProxy_->invalidate();
        makeRemoteProxy();
    }
    logger().error("#VIPWidget Start fetching VIPs");
    // The flags stay valid without the model, but self is a bare pointer. It may be used only in
    // the main-queue block, after alive has been checked.
    std::shared_ptr<Flags> flags = state_;
    MFQuillstarModel* self = this;
    remoteProxy_->invoke(
        postdesk::PDDVIPOrderedVIPsSelector, {}, [flags, self, completion](hopwire::Arguments reply) {
            // The list comes first in the reply and the error second. The size checks send a short
            // reply to the failure branch instead of reading past its end.
            auto errorValue = reply.size() > 1 ? prim::cast<gnd::GndErrorValue>(reply[1]) : nullptr;
            auto list = reply.empty() ? nullptr : prim::cast<prim::Array>(reply[0]);
            if (errorValue || !list) {
                // A reply without a list is as much a failure as one with an
                // error: the list shown stays.
                std::string why = errorValue && errorValue->error() ? errorValue->error()->description()
                                                                    : std::string("the reply carries no list");
                logger().error("#VIPWidget There was an Hopwire error when fetching VIPs: %{public}@", why);
                flags->updating = false;
                flags->firstLoad = false;
                return;
            }
            // Raised before updating is cleared, so hasPendingWork has no moment where it reads
            // false with a reply still to apply.
            ++flags->queuedReplies;
            flags->updating = false;
            flags->firstLoad = false;
            dispatch::Queue::main()->async([flags, self, completion, list] {
                --flags->queuedReplies;
                if (!flags->alive) return;
                bool changed = false;
                self->vips_ = _reduceFetchedVIPOldVIPsChanged(list, self->vips_, &changed);
                logger().error("#VIPWidget Finish Fetching VIPs");
                if (completion) completion(changed, self->vips_);
            });
        });
}

MFMailVIPList MFQuillstarModel::_reduceFetchedVIPOldVIPsChanged(const prim::Ref<prim::Array>& fetched,
                                                                const MFMailVIPList& oldVIPs, bool* changed) {
    // The lists differ when their lengths do, when a VIP's URL has no old match or when its unread
    // count has moved. Old A(2), B(0) against fetched A(2), C(0) have equal lengths, but C finds
    // no match. Order is not compared.
    MFMailVIPList out;
    const size_t fetchedCount = fetched ? fetched->size() : 0;
    bool differs = fetchedCount != oldVIPs.size();
    // The first old VIP of each URL (the one an equality search finds), so
    // a list is compared in one pass rather than one search per VIP.
    // Keyed by views of the old VIPs' own URLs, which outlive the map.
    std::unordered_map<std::string_view, const MFMailVIPRepresentation*> oldByURL;
    const MFMailVIPRepresentation* oldWithoutURL = nullptr;
    oldByURL.reserve(oldVIPs.size());
    for (const auto& o : oldVIPs) {
        if (!o) continue;
        if (o->url())
            oldByURL.try_emplace(std::string_view(*o->url()), o.get());
        else if (!oldWithoutURL)
            oldWithoutURL = o.get();
    }
    for (size_t i = 0; i < fetchedCount; ++i) {
        auto record = prim::cast<prim::Dictionary>(fetched->at(i));
        // Records that are no dictionary, or have no usable addresses, are skipped, so the result
        // can be shorter than the fetched list.
        if (!record) continue;
        auto addresses = textsOf(record->getArray(postdesk::kVIPEmailAddressesKey));
        if (!addresses || addresses->empty()) continue;
        uint64_t unread = 0;
        // Tested before the cast, which would turn -1 into a huge count. A missing count is 0 as
        // well.
        if (auto n = prim::cast<prim::Number>(record->get(postdesk::kVIPUnreadCountKey)))
            unread = n->int64Value() > 0 ? uint64_t(n->int64Value()) : 0;
        std::optional<std::string> url;
        if (auto text = record->getString(postdesk::kVIPURLKey))
            if (auto parsed = gnd::GndURL::URLWithString(*text)) url = parsed->absoluteString();
        auto vip = MFMailVIPRepresentation::make(record->getString(postdesk::kVIPDisplayNameKey), std::move(addresses),
                                                 unread, std::move(url));
        // A VIP without a URL is compared with the first old one that has none, in keeping with
        // isEqual.
        const MFMailVIPRepresentation* same = oldWithoutURL;
        if (vip->url()) {
            auto it = oldByURL.find(std::string_view(*vip->url()));
            same = it != oldByURL.end() ? it->second : nullptr;
        }
        if (!same || same->unreadCount() != vip->unreadCount()) differs = true;
        out.push_back(vip);
    }
    if (changed) *changed = differs;
    return out;
}

void MFQuillstarModel::preserveState() {
    // One key serves twice: for the entry in the defaults and for the list inside the archive's
    // root.
    auto bytes = MFQuillstarArchivedState(vips_);
    defaults_->setObjectForKey(prim::Data::make(bytes), kMFQuillstarLastKnownStateKey);
}

void MFQuillstarModel::restoreState() {
    // After a reply the list in memory is the newer one and must not be overwritten. With nothing
    // stored it stays as it is; stored data that does not decode empties it.
    if (!state_->firstLoad) return;
    auto stored = defaults_->objectForKey(kMFQuillstarLastKnownStateKey);
    if (!stored) return;
    auto data = prim::cast<prim::Data>(stored);
    std::optional<MFMailVIPList> list;
    if (data) list = MFQuillstarUnarchivedState(std::span<const uint8_t>(data->bytes().data(), data->bytes().size()));
    vips_ = list ? std::move(*list) : MFMailVIPList{};
}

MFQuillstarModel& MFQuillstarSharedModel() {
    // Allocated once and never deleted, so its destructor does not run at process exit.
    static MFQuillstarModel* model = new MFQuillstarModel();
    return *model;
}

} // namespace tessel::quillstar
