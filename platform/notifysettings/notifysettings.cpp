#include "platform/notifysettings/notifysettings.h"

#include <algorithm>

#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"

namespace tessel::notifysettings {

namespace {

// One property list of the mobile user, one key per section. A section
// written before section-level settings existed is an array of its
// subsections; one written whole is a dictionary holding that array.
constexpr const char* kDomain = "com.corvex.notificationsettings";
constexpr const char* kUser = "mobile";
constexpr const char* kSubsectionsKey = "subsections";

prim::Ref<prim::Error> storeError(const std::string& why) { return prim::Error::make("com.corvex.notificationsettings", 1, why); }

prim::Result<prefs::DomainPtr> domain() { return prefs::Domain::open(kDomain, kUser); }

class PrefsSectionWatch final : public SectionWatch {
public:
    PrefsSectionWatch(prefs::DomainPtr domain, prefs::ObserverToken token) : domain_(std::move(domain)), token_(token) {}
    ~PrefsSectionWatch() override { domain_->removeObserver(token_); }

private:
    prefs::DomainPtr domain_;
    prefs::ObserverToken token_;
};

std::vector<Subsection> readSubsections(const prim::Ref<prim::Array>& list) {
    std::vector<Subsection> out;
    if (!list) return out;
    for (size_t i = 0; i < list->size(); ++i) {
        auto entry = list->get<prim::Dictionary>(i);
        if (!entry) continue;
        auto id = entry->getString("subsectionID");
        if (!id || id->empty()) continue;
        Subsection s;
        s.subsectionID = *id;
        s.alertType = entry->getInt("alertType").value_or(kAlertTypeNone);
        s.showsInNotificationCenter = entry->getBool("showsInNotificationCenter").value_or(false);
        s.showsOnLockScreen = entry->getBool("showsOnLockScreen").value_or(false);
        s.pushSettings = entry->getInt("pushSettings").value_or(0);
        s.contentPreviewSetting = entry->getInt("contentPreviewSetting").value_or(0);
        s.subsectionPriority = entry->getInt("subsectionPriority").value_or(0);
        s.suppressedSettings = entry->getInt("suppressedSettings").value_or(0);
        out.push_back(std::move(s));
    }
    return out;
}

prim::Ref<prim::Array> writeSubsections(const std::vector<Subsection>& subsections) {
    auto list = prim::Array::make();
    for (const auto& s : subsections) {
        auto entry = prim::Dictionary::make();
        entry->set("subsectionID", s.subsectionID);
        entry->set("alertType", s.alertType);
        entry->set("showsInNotificationCenter", s.showsInNotificationCenter);
        entry->set("showsOnLockScreen", s.showsOnLockScreen);
        entry->set("pushSettings", s.pushSettings);
        entry->set("contentPreviewSetting", s.contentPreviewSetting);
        entry->set("subsectionPriority", s.subsectionPriority);
        entry->set("suppressedSettings", s.suppressedSettings);
        list->append(entry);
    }
    return list;
}

std::optional<SectionInfo> readSection(prefs::Domain& d, const std::string& sectionID) {
    SectionInfo info;
    info.sectionID = sectionID;
    if (auto list = d.getArray(sectionID)) {
        info.subsections = readSubsections(list);
        return info;
    }
    auto dict = d.getDictionary(sectionID);
    if (!dict) return std::nullopt;
    info.sectionType = dict->getInt("sectionType").value_or(0);
    info.version = dict->getInt("version").value_or(0);
    info.suppressedSettings = dict->getInt("suppressedSettings").value_or(0);
    info.pushSettings = dict->getInt("pushSettings").value_or(0);
    info.alertType = dict->getInt("alertType").value_or(kAlertTypeNone);
    info.showsInNotificationCenter = dict->getBool("showsInNotificationCenter").value_or(false);
    info.showsOnLockScreen = dict->getBool("showsOnLockScreen").value_or(false);
    info.contentPreviewSetting = dict->getInt("contentPreviewSetting").value_or(0);
    info.subsections = readSubsections(dict->getArray(kSubsectionsKey));
    return info;
}

prim::Result<void> writeSection(prefs::Domain& d, const SectionInfo& info) {
    auto dict = prim::Dictionary::make();
    dict->set("sectionType", info.sectionType);
    dict->set("version", info.version);
    dict->set("suppressedSettings", info.suppressedSettings);
    dict->set("pushSettings", info.pushSettings);
    dict->set("alertType", info.alertType);
    dict->set("showsInNotificationCenter", info.showsInNotificationCenter);
    dict->set("showsOnLockScreen", info.showsOnLockScreen);
    dict->set("contentPreviewSetting", info.contentPreviewSetting);
    dict->set(kSubsectionsKey, writeSubsections(info.subsections));
    auto set = d.setValue(info.sectionID, dict);
    if (!set) return set;
    return d.synchronize();
}

} // namespace

std::vector<Subsection> copySubsections(const std::string& sectionID) {
    auto info = copySectionInfo(sectionID);
    return info ? info->subsections : std::vector<Subsection>{};
}

prim::Result<void> setSubsections(const std::string& sectionID, const std::vector<Subsection>& subsections) {
    if (sectionID.empty()) return storeError("no section");
    auto d = domain();
    if (!d) return d.error();
    (void)(*d)->synchronize();
    // Section-level settings stay as they are.
    if ((*d)->getDictionary(sectionID)) {
        auto info = readSection(**d, sectionID);
        info->subsections = subsections;
        return writeSection(**d, *info);
    }
    auto set = (*d)->setValue(sectionID, writeSubsections(subsections));
    if (!set) return set;
    return (*d)->synchronize();
}

std::optional<SectionInfo> copySectionInfo(const std::string& sectionID) {
    auto d = domain();
    if (!d || sectionID.empty()) return std::nullopt;
    // Another process may have written since this one last read.
    (void)(*d)->synchronize();
    return readSection(**d, sectionID);
}

prim::Result<void> setSectionInfo(const SectionInfo& info) {
    if (info.sectionID.empty()) return storeError("no section");
    auto d = domain();
    if (!d) return d.error();
    return writeSection(**d, info);
}

std::vector<std::string> copySectionIDs() {
    std::vector<std::string> out;
    auto d = domain();
    if (!d) return out;
    (void)(*d)->synchronize();
    for (const auto& key : (*d)->copyKeyList())
        if ((*d)->getArray(key) || (*d)->getDictionary(key)) out.push_back(key);
    return out;
}

std::unique_ptr<SectionWatch> watchSection(const std::string& sectionID, dispatch::QueuePtr queue, std::function<void()> changed) {
    if (!changed) return nullptr;
    return watchAllSections(std::move(queue), [sectionID, changed](const std::string& id) {
        if (id == sectionID) changed();
    });
}

std::unique_ptr<SectionWatch> watchAllSections(dispatch::QueuePtr queue, std::function<void(const std::string& sectionID)> changed) {
    auto d = domain();
    if (!d || !queue || !changed) return nullptr;
    auto token = (*d)->addObserver(std::move(queue), [changed](const std::vector<std::string>& keys) {
        for (const auto& key : keys) changed(key);
    });
    if (!token) return nullptr;
    return std::make_unique<PrefsSectionWatch>(*d, token);
}

} // namespace tessel::notifysettings
