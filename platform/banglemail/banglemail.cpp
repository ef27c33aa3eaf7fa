#include "platform/banglemail/banglemail.h"

#include <atomic>

#include "platform/log/log.h"
#include "platform/prefs/prefs.h"

namespace tessel::banglemail {

namespace {
std::atomic<bool>& frameworkAvailable() {
    static std::atomic<bool> a{true};
    return a;
}
std::atomic<bool>& failureLogged() {
    static std::atomic<bool> a{false};
    return a;
}
} // namespace

bool BGMKFramework::load() {
    if (frameworkAvailable().load()) return true;
    // Said once: the binding is tried once, and every later caller stays inert.
    if (!failureLogged().exchange(true)) {
        static const log::Logger logger("com.corvex.banglemail", "SoftLinking");
        logger.error("### Failed to Soft Linked: %{public}s", std::string(kBGMKFrameworkPath) + "/BangleMailKitServer");
    }
    return false;
}

void BGMKFramework::setAvailableForTesting(bool available) {
    frameworkAvailable() = available;
    failureLogged() = false;
}

std::string BGMKMessage::generateNotificationIdWithFolderIdRemoteId(const std::string& folderId,
                                                                    const std::string& remoteId) {
    return folderId + ":" + remoteId;
}

namespace {
constexpr const char* kRegistryDomain = "com.corvex.banglemail.registry";
constexpr const char* kSystemVersionKey = "pairedDeviceSystemVersion";
} // namespace

uint64_t pairedDeviceSystemVersion() {
    auto domain = prefs::Domain::open(kRegistryDomain);
    if (!domain) return 0;
    auto v = (*domain)->getInt(kSystemVersionKey);
    return v && *v > 0 ? static_cast<uint64_t>(*v) : 0;
}

bool setPairedDeviceSystemVersion(uint64_t version) {
    auto domain = prefs::Domain::open(kRegistryDomain);
    if (!domain) return false;
    if (!(*domain)->setValue(kSystemVersionKey, prim::Number::fromUInt(version))) return false;
    return static_cast<bool>((*domain)->synchronize());
}

bool deviceSupportsBangleCompanion() {
    auto domain = prefs::Domain::open(kRegistryDomain);
    return !domain || (*domain)->getBool("supportsCompanion").value_or(true);
}

std::string BGMKAccountIdForLocalId(const std::string& localId) { return localId; }

} // namespace tessel::banglemail

namespace tessel::banglemail {

namespace {
prim::Ref<prim::Value> identityWithCoder(const prim::Dictionary& coder) { return BGMKAccountIdentity::initWithCoder(coder); }
gnd::GndClassList identityMembers() { return {&gnd::GndStringClass()}; }
std::string stringOf(const prim::Dictionary& coder, const char* key) {
    auto s = prim::cast<prim::String>(coder.get(key));
    return s ? s->value() : std::string();
}
} // namespace

prim::TypeID BGMKAccountIdentity::staticTypeID() {
    static const prim::TypeID id = prim::registerType("BGMKAccountIdentity");
    return id;
}

prim::Ref<BGMKAccountIdentity> BGMKAccountIdentity::make(std::string l, std::string e, std::string n) {
    return prim::Ref<BGMKAccountIdentity>::adopt(new BGMKAccountIdentity(std::move(l), std::move(e), std::move(n)));
}

const gnd::GndCodingClass& BGMKAccountIdentity::secureCodingClass() {
    static const gnd::GndCodingClass c{"BGMKAccountIdentity", &identityWithCoder, &identityMembers};
    return c;
}

void BGMKAccountIdentity::encodeWithCoder(prim::Dictionary& coder) const {
    coder.set("accountLocalId", prim::String::make(localId_));
    coder.set("emailAddress", prim::String::make(email_));
    coder.set("displayName", prim::String::make(name_));
}

prim::Ref<prim::Value> BGMKAccountIdentity::initWithCoder(const prim::Dictionary& coder) {
    auto localId = stringOf(coder, "accountLocalId");
    if (localId.empty()) return nullptr;
    return make(std::move(localId), stringOf(coder, "emailAddress"), stringOf(coder, "displayName"));
}

bool BGMKAccountIdentity::isEqual(const prim::Object& other) const {
    auto o = dynamic_cast<const BGMKAccountIdentity*>(&other);
    return o && o->localId_ == localId_ && o->email_ == email_ && o->name_ == name_;
}

size_t BGMKAccountIdentity::hash() const { return std::hash<std::string>{}(localId_); }

std::string BGMKAccountIdentity::description() const { return "[BGMKAccountIdentity " + localId_ + "]"; }

prim::Ref<prim::Value> BGMKAccountIdentity::deepCopy() const { return make(localId_, email_, name_); }

} // namespace tessel::banglemail
