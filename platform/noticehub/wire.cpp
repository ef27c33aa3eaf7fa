#include "platform/noticehub/wire.h"

#include <cmath>

namespace tessel::noticehub {

const char* hubSocketName() { return "noticehubd.sock"; }
const char* hubLockName() { return "noticehubd.lock"; }

const char* statusText(int32_t status) {
    switch (status) {
    case kNHOK: return "ok";
    case kNHUnavailable: return "no hub answers";
    case kNHNotAllowed: return "not allowed";
    case kNHUnknownBulletin: return "unknown notification";
    case kNHUnknownAction: return "unknown action";
    case kNHProviderUnavailable: return "provider not registered";
    case kNHInvalidRequest: return "invalid request";
    }
    return "unknown status";
}

NHSectionInfo defaultSectionInfoForType(int64_t type, std::string sectionID) {
    NHSectionInfo info;
    info.sectionID = std::move(sectionID);
    info.sectionType = type;
    return info;
}

NHSubsectionInfo defaultSubsectionInfo(std::string subsectionID) {
    NHSubsectionInfo info;
    info.subsectionID = std::move(subsectionID);
    return info;
}

bool NHBulletinRequest::operator==(const NHBulletinRequest& o) const {
    const bool sameContext = (!context && !o.context) || (context && o.context && context->isEqual(*o.context));
    return sameContext && recordID == o.recordID && publisherBulletinID == o.publisherBulletinID &&
           dismissalID == o.dismissalID && sectionID == o.sectionID && sectionSubtype == o.sectionSubtype &&
           subsectionIDs == o.subsectionIDs && categoryID == o.categoryID &&
           alertSuppressionContexts == o.alertSuppressionContexts && showsUnreadIndicator == o.showsUnreadIndicator &&
           usesExternalSync == o.usesExternalSync && accessoryIcon == o.accessoryIcon && title == o.title &&
           subtitle == o.subtitle && date == o.date && message == o.message && loading == o.loading &&
           defaultAction == o.defaultAction && modalAlertContent == o.modalAlertContent &&
           supplementaryActionsByLayout == o.supplementaryActionsByLayout && peopleIDs == o.peopleIDs &&
           threadID == o.threadID && summaryArgument == o.summaryArgument && sound == o.sound;
}

} // namespace tessel::noticehub

namespace tessel::noticehub::wire {

namespace {

using hopwire::Array;
using hopwire::Dictionary;
using hopwire::Object;
using hopwire::Ref;

// Reads typed fields of one dictionary; any field of the wrong type makes
// the whole value fail. Absent fields keep their defaults.
struct Reader {
    const Dictionary& d;
    bool ok = true;

    Ref<Object> value(const char* key) const { return d.get(key); }
    bool absent(const Ref<Object>& v) const { return !v || prim::cast<hopwire::Null>(v); }

    void string(const char* key, std::string& out) {
        auto v = value(key);
        if (absent(v)) return;
        if (auto s = prim::cast<hopwire::String>(v)) out = s->value();
        else ok = false;
    }
    void optionalString(const char* key, std::optional<std::string>& out) {
        auto v = value(key);
        if (absent(v)) return;
        if (auto s = prim::cast<hopwire::String>(v)) out = s->value();
        else ok = false;
    }
    void integer(const char* key, int64_t& out) {
        auto v = value(key);
        if (absent(v)) return;
        if (auto i = prim::cast<hopwire::Int64>(v)) out = i->value();
        else ok = false;
    }
    void boolean(const char* key, bool& out) {
        auto v = value(key);
        if (absent(v)) return;
        if (auto b = prim::cast<hopwire::Bool>(v)) out = b->value();
        else ok = false;
    }
    void real(const char* key, double& out) {
        auto v = value(key);
        if (absent(v)) return;
        if (auto r = prim::cast<hopwire::Double>(v); r && std::isfinite(r->value())) out = r->value();
        else ok = false;
    }
    void date(const char* key, Clock::time_point& out) {
        std::optional<Clock::time_point> t;
        optionalDate(key, t);
        if (t) out = *t;
    }
    void optionalDate(const char* key, std::optional<Clock::time_point>& out) {
        auto v = value(key);
        if (absent(v)) return;
        // Far beyond any notification's date: refused before it could overflow.
        auto dt = prim::cast<hopwire::Date>(v);
        if (dt && std::isfinite(dt->value()) && std::fabs(dt->value()) < 1e12) out = timeFromWire(dt->value());
        else ok = false;
    }
    template <class T, class F>
    void list(const char* key, std::vector<T>& out, F&& each) {
        auto v = value(key);
        if (absent(v)) return;
        auto a = prim::cast<Array>(v);
        if (!a || a->count() > kMaxBulletins * 4) {
            ok = false;
            return;
        }
        for (const auto& item : *a) {
            auto one = each(item);
            if (!one) {
                ok = false;
                return;
            }
            out.push_back(std::move(*one));
        }
    }
    void strings(const char* key, std::vector<std::string>& out) {
        list(key, out, [](const Ref<Object>& item) -> std::optional<std::string> {
            if (auto s = prim::cast<hopwire::String>(item)) return s->value();
            return std::nullopt;
        });
    }
    Ref<Dictionary> dictionary(const char* key) {
        auto v = value(key);
        if (absent(v)) return nullptr;
        auto dd = prim::cast<Dictionary>(v);
        if (!dd) ok = false;
        return dd;
    }
};

Ref<Array> stringArray(const auto& strings) {
    auto a = Array::make();
    for (const auto& s : strings) a->append(s);
    return a;
}

Ref<Dictionary> encodeColor(const NHColor& c) {
    return hopwire::dict({{"red", c.red}, {"green", c.green}, {"blue", c.blue}, {"alpha", c.alpha}});
}

std::optional<NHColor> decodeColor(const Ref<Dictionary>& d) {
    Reader r{*d};
    NHColor c;
    r.real("red", c.red);
    r.real("green", c.green);
    r.real("blue", c.blue);
    r.real("alpha", c.alpha);
    if (!r.ok) return std::nullopt;
    return c;
}

Ref<Dictionary> encodeAction(const NHAction& a) {
    auto d = hopwire::dict({{"identifier", a.identifier},
                            {"authenticationRequired", a.authenticationRequired},
                            {"activationMode", a.activationMode},
                            {"launchURL", a.launchURL}});
    if (a.appearance) {
        auto ap = hopwire::dict({{"title", a.appearance->title}, {"style", a.appearance->style}});
        if (a.appearance->titleColor) ap->set("titleColor", encodeColor(*a.appearance->titleColor));
        if (a.appearance->fillColor) ap->set("fillColor", encodeColor(*a.appearance->fillColor));
        d->set("appearance", ap);
    }
    return d;
}

std::optional<NHAction> decodeAction(const Ref<Object>& value) {
    auto d = prim::cast<Dictionary>(value);
    if (!d) return std::nullopt;
    Reader r{*d};
    NHAction a;
    r.string("identifier", a.identifier);
    r.boolean("authenticationRequired", a.authenticationRequired);
    r.integer("activationMode", a.activationMode);
    r.string("launchURL", a.launchURL);
    if (auto ap = r.dictionary("appearance")) {
        Reader ar{*ap};
        NHAppearance appearance;
        ar.string("title", appearance.title);
        ar.integer("style", appearance.style);
        for (auto [key, slot] : {std::pair{"titleColor", &appearance.titleColor}, std::pair{"fillColor", &appearance.fillColor}})
            if (auto c = ar.dictionary(key)) {
                *slot = decodeColor(c);
                if (!*slot) ar.ok = false;
            }
        if (!ar.ok) return std::nullopt;
        a.appearance = std::move(appearance);
    }
    if (!r.ok) return std::nullopt;
    return a;
}

template <class T, class F>
Ref<Array> encodeEach(const std::vector<T>& values, F&& encode) {
    auto a = Array::make();
    for (const auto& v : values) a->append(encode(v));
    return a;
}

// A list is taken whole: one entry that is not well formed refuses it.
template <class T, class F>
std::optional<std::vector<T>> decodeEach(const Ref<Object>& value, F&& decode) {
    auto a = prim::cast<Array>(value);
    if (!a || a->count() > kMaxBulletins) return std::nullopt;
    std::vector<T> out;
    for (const auto& item : *a) {
        auto one = decode(item);
        if (!one) return std::nullopt;
        out.push_back(std::move(*one));
    }
    return out;
}

Ref<Array> encodeActions(const std::vector<NHAction>& actions) { return encodeEach(actions, encodeAction); }

} // namespace

Clock::time_point timeFromWire(double s) { return prim::Date::make(s)->timePoint(); }
double timeToWire(Clock::time_point t) { return prim::Date::fromTimePoint(t)->secondsSinceReferenceDate(); }

hopwire::Ref<hopwire::Dictionary> encodeBulletin(const NHBulletinRequest& b) {
    auto d = hopwire::dict({{"recordID", b.recordID},
                            {"publisherBulletinID", b.publisherBulletinID},
                            {"dismissalID", b.dismissalID},
                            {"sectionID", b.sectionID},
                            {"sectionSubtype", b.sectionSubtype},
                            {"subsectionIDs", stringArray(b.subsectionIDs)},
                            {"categoryID", b.categoryID},
                            {"alertSuppressionContexts", stringArray(b.alertSuppressionContexts)},
                            {"showsUnreadIndicator", b.showsUnreadIndicator},
                            {"usesExternalSync", b.usesExternalSync},
                            {"title", b.title},
                            {"subtitle", b.subtitle},
                            {"loading", b.loading},
                            {"peopleIDs", stringArray(b.peopleIDs)},
                            {"threadID", b.threadID},
                            {"summaryArgument", b.summaryArgument}});
    d->setDate("date", timeToWire(b.date));
    d->set("context", hopwire::fromPrim(b.context ? b.context : prim::Dictionary::make()));
    if (b.message) d->set("message", *b.message);
    if (b.accessoryIcon) {
        auto images = Dictionary::make();
        for (const auto& [category, image] : b.accessoryIcon->imagesByTextSizeCategory) images->set(category, image.name);
        d->set("accessoryIcon", images);
    }
    if (b.defaultAction) d->set("defaultAction", encodeAction(*b.defaultAction));
    if (b.modalAlertContent)
        d->set("modalAlertContent", hopwire::dict({{"title", b.modalAlertContent->title},
                                                   {"subtitle", b.modalAlertContent->subtitle},
                                                   {"message", b.modalAlertContent->message}}));
    auto layouts = Array::make();
    for (const auto& [layout, actions] : b.supplementaryActionsByLayout)
        layouts->append(hopwire::dict({{"layout", layout}, {"actions", encodeActions(actions)}}));
    d->set("supplementaryActions", layouts);
    if (b.sound)
        d->set("sound", hopwire::dict({{"type", b.sound->toneAlertConfiguration.type},
                                       {"topic", b.sound->toneAlertConfiguration.topic}}));
    return d;
}

std::optional<NHBulletinRequest> decodeBulletin(const hopwire::Ref<hopwire::Object>& value) {
    auto d = prim::cast<Dictionary>(value);
    if (!d) return std::nullopt;
    Reader r{*d};
    NHBulletinRequest b;
    r.string("recordID", b.recordID);
    r.string("publisherBulletinID", b.publisherBulletinID);
    r.string("dismissalID", b.dismissalID);
    r.string("sectionID", b.sectionID);
    r.integer("sectionSubtype", b.sectionSubtype);
    r.strings("subsectionIDs", b.subsectionIDs);
    r.string("categoryID", b.categoryID);
    std::vector<std::string> contexts;
    r.strings("alertSuppressionContexts", contexts);
    b.alertSuppressionContexts.insert(contexts.begin(), contexts.end());
    r.boolean("showsUnreadIndicator", b.showsUnreadIndicator);
    r.boolean("usesExternalSync", b.usesExternalSync);
    r.string("title", b.title);
    r.string("subtitle", b.subtitle);
    r.date("date", b.date);
    r.optionalString("message", b.message);
    r.boolean("loading", b.loading);
    r.strings("peopleIDs", b.peopleIDs);
    r.string("threadID", b.threadID);
    r.string("summaryArgument", b.summaryArgument);
    if (auto context = r.dictionary("context")) b.context = prim::cast<prim::Dictionary>(hopwire::toPrim(context));
    if (!b.context) r.ok = false;
    if (auto icon = r.dictionary("accessoryIcon")) {
        NHAccessoryIcon accessory;
        for (const auto& [category, image] : *icon) {
            auto name = prim::cast<hopwire::String>(image);
            if (!name) return std::nullopt;
            accessory.imagesByTextSizeCategory[category] = NHImage{name->value()};
        }
        b.accessoryIcon = std::move(accessory);
    }
    if (auto v = r.value("defaultAction"); !r.absent(v)) {
        b.defaultAction = decodeAction(v);
        if (!b.defaultAction) return std::nullopt;
    }
    if (auto content = r.dictionary("modalAlertContent")) {
        Reader cr{*content};
        NHContent c;
        cr.string("title", c.title);
        cr.string("subtitle", c.subtitle);
        cr.string("message", c.message);
        if (!cr.ok) return std::nullopt;
        b.modalAlertContent = std::move(c);
    }
    std::vector<std::pair<int64_t, std::vector<NHAction>>> layouts;
    r.list("supplementaryActions", layouts, [](const Ref<Object>& item) -> std::optional<std::pair<int64_t, std::vector<NHAction>>> {
        auto ld = prim::cast<Dictionary>(item);
        if (!ld) return std::nullopt;
        Reader lr{*ld};
        std::pair<int64_t, std::vector<NHAction>> entry;
        lr.integer("layout", entry.first);
        lr.list("actions", entry.second, [](const Ref<Object>& a) { return decodeAction(a); });
        if (!lr.ok) return std::nullopt;
        return entry;
    });
    for (auto& [layout, actions] : layouts) b.supplementaryActionsByLayout[layout] = std::move(actions);
    if (auto sound = r.dictionary("sound")) {
        Reader sr{*sound};
        NHSound s;
        sr.integer("type", s.toneAlertConfiguration.type);
        sr.string("topic", s.toneAlertConfiguration.topic);
        if (!sr.ok) return std::nullopt;
        b.sound = std::move(s);
    }
    // A notification is known by its record identifier: one without is not one.
    if (!r.ok || b.recordID.empty()) return std::nullopt;
    return b;
}

hopwire::Ref<hopwire::Array> encodeBulletins(const std::vector<NHBulletinRequest>& requests) {
    return encodeEach(requests, encodeBulletin);
}

std::optional<std::vector<NHBulletinRequest>> decodeBulletins(const hopwire::Ref<hopwire::Object>& value) {
    return decodeEach<NHBulletinRequest>(value, decodeBulletin);
}

hopwire::Ref<hopwire::Dictionary> encodeActionResponse(const NHActionResponse& response) {
    return hopwire::dict({{"actionType", response.actionType},
                          {"actionID", response.actionID},
                          {"bulletinRecordID", response.bulletinRecordID},
                          {"sectionID", response.sectionID},
                          {"context", hopwire::fromPrim(response.context ? response.context : prim::Dictionary::make())}});
}

std::optional<NHActionResponse> decodeActionResponse(const hopwire::Ref<hopwire::Object>& value) {
    auto d = prim::cast<Dictionary>(value);
    if (!d) return std::nullopt;
    Reader r{*d};
    NHActionResponse response;
    r.integer("actionType", response.actionType);
    r.string("actionID", response.actionID);
    r.string("bulletinRecordID", response.bulletinRecordID);
    r.string("sectionID", response.sectionID);
    if (auto context = r.dictionary("context")) response.context = prim::cast<prim::Dictionary>(hopwire::toPrim(context));
    if (!r.ok || !response.context) return std::nullopt;
    return response;
}

namespace {

Ref<Dictionary> encodeSubtype(const NHSubtypeParameters& p) {
    return hopwire::dict({{"unlockActionLabel", p.unlockActionLabel},
                          {"fullUnlockActionLabel", p.fullUnlockActionLabel},
                          {"preservesUnlockActionCase", p.preservesUnlockActionCase},
                          {"missedBannerDescriptionFormat", p.missedBannerDescriptionFormat},
                          {"hiddenPreviewsBodyPlaceholder", p.hiddenPreviewsBodyPlaceholder},
                          {"privacySettings", p.privacySettings},
                          {"summaryFormat", p.summaryFormat}});
}

std::optional<NHSubtypeParameters> decodeSubtype(const Ref<Object>& value) {
    auto d = prim::cast<Dictionary>(value);
    if (!d) return std::nullopt;
    Reader r{*d};
    NHSubtypeParameters p;
    r.string("unlockActionLabel", p.unlockActionLabel);
    r.string("fullUnlockActionLabel", p.fullUnlockActionLabel);
    r.boolean("preservesUnlockActionCase", p.preservesUnlockActionCase);
    r.string("missedBannerDescriptionFormat", p.missedBannerDescriptionFormat);
    r.string("hiddenPreviewsBodyPlaceholder", p.hiddenPreviewsBodyPlaceholder);
    r.integer("privacySettings", p.privacySettings);
    r.string("summaryFormat", p.summaryFormat);
    if (!r.ok) return std::nullopt;
    return p;
}

} // namespace

hopwire::Ref<hopwire::Dictionary> encodeSectionParameters(const NHSectionParameters& p) {
    auto subtypes = Array::make();
    for (const auto& [subtype, parameters] : p.subtypeParameters) {
        auto entry = encodeSubtype(parameters);
        entry->set("subtype", subtype);
        subtypes->append(entry);
    }
    return hopwire::dict({{"messageNumberOfLines", p.messageNumberOfLines},
                          {"defaultSubtypeParameters", encodeSubtype(p.defaultSubtypeParameters)},
                          {"subtypeParameters", subtypes}});
}

std::optional<NHSectionParameters> decodeSectionParameters(const hopwire::Ref<hopwire::Object>& value) {
    auto d = prim::cast<Dictionary>(value);
    if (!d) return std::nullopt;
    Reader r{*d};
    NHSectionParameters p;
    r.integer("messageNumberOfLines", p.messageNumberOfLines);
    if (auto v = r.value("defaultSubtypeParameters"); !r.absent(v)) {
        auto def = decodeSubtype(v);
        if (!def) return std::nullopt;
        p.defaultSubtypeParameters = std::move(*def);
    }
    std::vector<std::pair<int64_t, NHSubtypeParameters>> subtypes;
    r.list("subtypeParameters", subtypes, [](const Ref<Object>& item) -> std::optional<std::pair<int64_t, NHSubtypeParameters>> {
        auto parameters = decodeSubtype(item);
        auto d = prim::cast<Dictionary>(item);
        if (!parameters || !d) return std::nullopt;
        Reader sr{*d};
        int64_t subtype = 0;
        sr.integer("subtype", subtype);
        if (!sr.ok) return std::nullopt;
        return std::pair{subtype, std::move(*parameters)};
    });
    for (auto& [subtype, parameters] : subtypes) p.subtypeParameters[subtype] = std::move(parameters);
    if (!r.ok) return std::nullopt;
    return p;
}

hopwire::Ref<hopwire::Dictionary> encodeSubsectionInfo(const NHSubsectionInfo& s) {
    return hopwire::dict({{"subsectionID", s.subsectionID},
                          {"alertType", s.alertType},
                          {"showsInNotificationCenter", s.showsInNotificationCenter},
                          {"showsOnLockScreen", s.showsOnLockScreen},
                          {"pushSettings", s.pushSettings},
                          {"contentPreviewSetting", s.contentPreviewSetting},
                          {"subsectionPriority", s.subsectionPriority},
                          {"suppressedSettings", s.suppressedSettings}});
}

std::optional<NHSubsectionInfo> decodeSubsectionInfo(const hopwire::Ref<hopwire::Object>& value) {
    auto d = prim::cast<Dictionary>(value);
    if (!d) return std::nullopt;
    Reader r{*d};
    NHSubsectionInfo s;
    r.string("subsectionID", s.subsectionID);
    r.integer("alertType", s.alertType);
    r.boolean("showsInNotificationCenter", s.showsInNotificationCenter);
    r.boolean("showsOnLockScreen", s.showsOnLockScreen);
    r.integer("pushSettings", s.pushSettings);
    r.integer("contentPreviewSetting", s.contentPreviewSetting);
    r.integer("subsectionPriority", s.subsectionPriority);
    r.integer("suppressedSettings", s.suppressedSettings);
    if (!r.ok || s.subsectionID.empty()) return std::nullopt;
    return s;
}

hopwire::Ref<hopwire::Array> encodeSubsectionInfos(const std::vector<NHSubsectionInfo>& infos) {
    return encodeEach(infos, encodeSubsectionInfo);
}

std::optional<std::vector<NHSubsectionInfo>> decodeSubsectionInfos(const hopwire::Ref<hopwire::Object>& value) {
    return decodeEach<NHSubsectionInfo>(value, decodeSubsectionInfo);
}

hopwire::Ref<hopwire::Dictionary> encodeSectionInfo(const NHSectionInfo& info) {
    return hopwire::dict({{"sectionID", info.sectionID},
                          {"sectionType", info.sectionType},
                          {"version", info.version},
                          {"suppressedSettings", info.suppressedSettings},
                          {"pushSettings", info.pushSettings},
                          {"alertType", info.alertType},
                          {"showsInNotificationCenter", info.showsInNotificationCenter},
                          {"showsOnLockScreen", info.showsOnLockScreen},
                          {"contentPreviewSetting", info.contentPreviewSetting},
                          {"subsections", encodeSubsectionInfos(info.subsections)}});
}

std::optional<NHSectionInfo> decodeSectionInfo(const hopwire::Ref<hopwire::Object>& value) {
    auto d = prim::cast<Dictionary>(value);
    if (!d) return std::nullopt;
    Reader r{*d};
    NHSectionInfo info;
    r.string("sectionID", info.sectionID);
    r.integer("sectionType", info.sectionType);
    r.integer("version", info.version);
    r.integer("suppressedSettings", info.suppressedSettings);
    r.integer("pushSettings", info.pushSettings);
    r.integer("alertType", info.alertType);
    r.boolean("showsInNotificationCenter", info.showsInNotificationCenter);
    r.boolean("showsOnLockScreen", info.showsOnLockScreen);
    r.integer("contentPreviewSetting", info.contentPreviewSetting);
    if (auto v = r.value("subsections"); !r.absent(v)) {
        auto subsections = decodeSubsectionInfos(v);
        if (!subsections) return std::nullopt;
        info.subsections = std::move(*subsections);
    }
    if (!r.ok) return std::nullopt;
    return info;
}

hopwire::Ref<hopwire::Dictionary> encodeRequestParameters(const NHBulletinRequestParameters& p) {
    auto d = hopwire::dict({{"maximumCount", p.maximumCount},
                            {"publisherDestination", p.publisherDestination},
                            {"enabledSectionIDs", stringArray(p.enabledSectionIDs)}});
    if (p.sinceDate) d->setDate("sinceDate", timeToWire(*p.sinceDate));
    return d;
}

std::optional<NHBulletinRequestParameters> decodeRequestParameters(const hopwire::Ref<hopwire::Object>& value) {
    auto d = prim::cast<Dictionary>(value);
    if (!d) return std::nullopt;
    Reader r{*d};
    NHBulletinRequestParameters p;
    r.optionalDate("sinceDate", p.sinceDate);
    if (auto v = r.value("maximumCount"); !r.absent(v)) {
        if (auto u = prim::cast<hopwire::UInt64>(v)) p.maximumCount = u->value();
        else r.ok = false;
    }
    r.integer("publisherDestination", p.publisherDestination);
    std::vector<std::string> ids;
    r.strings("enabledSectionIDs", ids);
    p.enabledSectionIDs.insert(ids.begin(), ids.end());
    if (!r.ok) return std::nullopt;
    return p;
}

hopwire::Ref<hopwire::Array> encodeSortDescriptors(const std::vector<NHSortDescriptor>& descriptors) {
    auto a = Array::make();
    for (const auto& s : descriptors) a->append(hopwire::dict({{"key", s.key}, {"ascending", s.ascending}}));
    return a;
}

std::optional<std::vector<NHSortDescriptor>> decodeSortDescriptors(const hopwire::Ref<hopwire::Object>& value) {
    auto a = prim::cast<Array>(value);
    if (!a || a->count() > 16) return std::nullopt;
    std::vector<NHSortDescriptor> out;
    for (const auto& item : *a) {
        auto d = prim::cast<Dictionary>(item);
        if (!d) return std::nullopt;
        Reader r{*d};
        NHSortDescriptor s;
        r.string("key", s.key);
        r.boolean("ascending", s.ascending);
        if (!r.ok) return std::nullopt;
        out.push_back(std::move(s));
    }
    return out;
}

hopwire::Ref<hopwire::Object> encodeClearedInfo(const prim::Ref<prim::Dictionary>& info) {
    if (!info) return hopwire::Null::get();
    auto encoded = hopwire::fromPrim(info);
    return encoded ? encoded : hopwire::Null::get();
}

prim::Ref<prim::Dictionary> decodeClearedInfo(const hopwire::Ref<hopwire::Object>& value) {
    if (!prim::cast<Dictionary>(value)) return nullptr;
    return prim::cast<prim::Dictionary>(hopwire::toPrim(value));
}

} // namespace tessel::noticehub::wire
