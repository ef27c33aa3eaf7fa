#include "platform/postdesk/postdesk_protocols.h"

#include "platform/primlib/plist.h"
#include "platform/primlib/texts.h"

namespace tessel::postdesk {

hopwire::InterfacePtr debugGathererProtocolInterface() {
    auto i = std::make_shared<hopwire::Interface>();
    i->addMethod(PDDDebugGathererGatherSelector, {{&gnd::GndNumberClass()}},
                 std::vector<gnd::GndClassList>{
                     {&gnd::GndDictionaryClass(), &gnd::GndNumberClass(), &gnd::GndStringClass(), &gnd::GndDataClass()},
                     {&gnd::GndErrorClass()}});
    return i;
}

hopwire::InterfacePtr userEventAgentProtocolInterface() {
    const std::vector<gnd::GndClassList> answer{{&gnd::GndNumberClass()}, {&gnd::GndErrorClass()}};
    auto i = std::make_shared<hopwire::Interface>();
    i->addMethod(PDDUserEventAgentFetchWithTypeSelector, {{&gnd::GndNumberClass()}}, answer);
    i->addMethod(PDDUserEventAgentResetPushStateSelector, {}, answer);
    i->addMethod(PDDUserEventAgentDownloadMessageBodiesSelector, {}, answer);
    return i;
}

hopwire::InterfacePtr vipServicesProtocolInterface() {
    const gnd::GndClassList vipClasses{&gnd::GndDictionaryClass(), &gnd::GndArrayClass(), &gnd::GndStringClass(),
                                       &gnd::GndNumberClass(), &gnd::GndDateClass()};
    const gnd::GndClassList errorClasses{&gnd::GndErrorClass()};
    auto i = std::make_shared<hopwire::Interface>();
    i->addMethod(PDDVIPOrderedVIPsSelector, {}, std::vector<gnd::GndClassList>{vipClasses, errorClasses});
    i->addMethod(PDDVIPAllVIPSendersSelector, {}, std::vector<gnd::GndClassList>{vipClasses, errorClasses});
    i->addMethod(PDDVIPSaveVIPSenderSelector, {vipClasses}, std::vector<gnd::GndClassList>{vipClasses, errorClasses});
    i->addMethod(PDDVIPDeleteVIPSenderSelector, {{&gnd::GndStringClass()}}, std::vector<gnd::GndClassList>{errorClasses});
    return i;
}

hopwire::InterfacePtr storageProtocolInterface() {
    auto i = std::make_shared<hopwire::Interface>();
    const std::vector<gnd::GndClassList> answer{{&gnd::GndNumberClass()}, {&gnd::GndErrorClass()}};
    i->addMethod(PDDStorageReclaimSpaceSelector, {{&gnd::GndDateClass()}, {&gnd::GndNumberClass()}, {&gnd::GndNumberClass()}},
                 answer);
    i->addMethod(PDDStorageReclaimableSpaceSelector, {}, answer);
    return i;
}

hopwire::InterfacePtr indexFeedProtocolInterface() {
    auto i = std::make_shared<hopwire::Interface>();
    i->addMethod(PDDIndexFeedReindexAllSelector, {}, std::vector<gnd::GndClassList>{});
    i->addMethod(PDDIndexFeedReindexIdentifiersSelector, {{&gnd::GndArrayClass(), &gnd::GndStringClass()}},
                 std::vector<gnd::GndClassList>{});
    return i;
}

hopwire::InterfacePtr messageSnapshotProtocolInterface() {
    auto i = std::make_shared<hopwire::Interface>();
    const std::vector<gnd::GndClassList> reply{{&gnd::GndDataClass()}, {&gnd::GndErrorClass()}};
    i->addMethod(PDDMessageSnapshotFromLibraryIDSelector, {{&gnd::GndStringClass()}, {&gnd::GndDataClass()}}, reply);
    i->addMethod(PDDMessageSnapshotFromMessageURLSelector,
                 {{&gnd::GndURLClass(), &gnd::GndStringClass()}, {&gnd::GndDataClass()}}, reply);
    return i;
}

hopwire::InterfacePtr searchProtocolInterface() {
    auto i = std::make_shared<hopwire::Interface>();
    i->addMethod(PDDSearchFindSelector,
                 {{&gnd::GndArrayClass(), &gnd::GndStringClass()},
                  {&gnd::GndDictionaryClass(), &gnd::GndArrayClass(), &gnd::GndStringClass(), &gnd::GndDateClass(),
                   &gnd::GndURLClass()},
                  {&gnd::GndNumberClass()}});
    return i;
}

hopwire::InterfacePtr searchResultsProtocolInterface() {
    auto i = std::make_shared<hopwire::Interface>();
    i->addMethod(PDDSearchFoundResultsSelector,
                 {{&gnd::GndArrayClass(), &gnd::GndDictionaryClass(), &gnd::GndStringClass(), &gnd::GndNumberClass(),
                   &gnd::GndDateClass(), &gnd::GndDataClass(), &gnd::GndURLClass()},
                  {&gnd::GndErrorClass()}});
    return i;
}

namespace {

// False when the key holds something other than an array of texts.
bool readTexts(const prim::Dictionary& d, const char* key, std::vector<std::string>* out) {
    auto value = d.get(key);
    if (!value) return true;
    auto a = prim::cast<prim::Array>(value);
    if (!a) return false;
    for (size_t i = 0; i < a->size(); ++i) {
        auto s = prim::cast<prim::String>(a->at(i));
        if (!s) return false;
        out->push_back(s->value());
    }
    return true;
}

} // namespace

std::vector<uint8_t> PDEmailModel::archive() const {
    auto d = prim::Dictionary::make();
    d->set("sender", prim::String::make(sender));
    d->set("to", prim::stringArray(to));
    d->set("cc", prim::stringArray(cc));
    d->set("bcc", prim::stringArray(bcc));
    d->set("subject", prim::String::make(subject));
    d->set("type", prim::Number::fromInt(type));
    d->set("body", prim::String::make(body));
    if (!reference.empty()) d->set("reference", prim::String::make(reference));
    d->set("excludeSignature", prim::Boolean::get(excludeSignature));
    auto bytes = prim::writePlist(*d, prim::PlistFormat::Binary);
    return bytes ? std::move(*bytes) : std::vector<uint8_t>{};
}

std::optional<PDEmailModel> PDEmailModel::fromArchive(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    auto value = prim::readPlist(bytes);
    if (!value) return std::nullopt;
    auto d = prim::cast<prim::Dictionary>(*value);
    if (!d) return std::nullopt;
    PDEmailModel m;
    auto text = [&](const char* key, std::string* out) {
        auto v = d->get(key);
        if (!v) return true;
        auto s = prim::cast<prim::String>(v);
        if (!s) return false;
        *out = s->value();
        return true;
    };
    if (!text("sender", &m.sender) || m.sender.empty()) return std::nullopt;
    if (!text("subject", &m.subject) || !text("body", &m.body) || !text("reference", &m.reference)) return std::nullopt;
    if (!readTexts(*d, "to", &m.to) || !readTexts(*d, "cc", &m.cc) || !readTexts(*d, "bcc", &m.bcc)) return std::nullopt;
    m.type = d->getInt("type").value_or(New);
    m.excludeSignature = d->getBool("excludeSignature").value_or(false);
    return m;
}

bool PDCanSendMail(const PDEmailModel& email) {
    return !email.sender.empty() && !(email.to.empty() && email.cc.empty() && email.bcc.empty());
}

} // namespace tessel::postdesk
