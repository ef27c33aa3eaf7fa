#include "mail/app/model/mf_vip_senders_library.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mail_protected_data_monitor.h"
#include "mail/app/model/mf_programming_error.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/composesheet/mf_closest_person.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/mailengine/support/mf_address_idna.h"
#include "platform/mailengine/support/mf_email_set.h"
#include "platform/primlib/plist.h"

namespace tessel::quillon {

namespace {

const log::Logger& vipLog() {
    static const log::Logger logger("com.corvex.mail", "MFVIPSendersLibrary");
    return logger;
}

constexpr const char* kToAddKey = "to-add";

// The library keeps addresses lower-cased; only ASCII letters change case.
std::string lowerASCII(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return c < 0x80 ? std::tolower(c) : c; });
    return s;
}
constexpr const char* kToRemoveKey = "to-remove";

std::mutex gDefaultMutex;
std::shared_ptr<MFVIPSendersLibrary> gDefault;

std::set<std::string> stringsOf(const prim::Ref<prim::Array>& array) {
    std::set<std::string> out;
    if (!array) return out;
    for (const auto& item : *array)
        if (auto s = prim::cast<prim::String>(item); s && !s->value().empty()) out.insert(s->value());
    return out;
}

prim::Ref<prim::Array> arrayOf(const std::set<std::string>& strings) {
    auto array = prim::Array::make();
    for (const auto& s : strings) array->append(s);
    return array;
}

// Forwards the message library's middleware calls while the VIP library
// lives; the message library keeps its middleware for ever, and must not
// keep the VIP library (which holds the message library) alive with it.
class VIPMiddlewareForwarder final : public mail::MFMailMessageLibraryMiddleware {
public:
    explicit VIPMiddlewareForwarder(std::weak_ptr<MFVIPSendersLibrary> target) : target_(std::move(target)) {}
    void libraryWillAddMessage(mail::MFMailMessageLibrary& library, const mail::MFMailMessage& message) override {
        if (auto t = target_.lock()) t->libraryWillAddMessage(library, message);
    }
    void libraryDidAddMessages(mail::MFMailMessageLibrary& library,
                               const std::vector<mail::MFLibraryMessageRef>& messages) override {
        if (auto t = target_.lock()) t->libraryDidAddMessages(library, messages);
    }

private:
    std::weak_ptr<MFVIPSendersLibrary> target_;
};

} // namespace

std::shared_ptr<MFVIPSendersLibrary> MFVIPSendersLibrary::defaultInstance() {
    std::lock_guard lock(gDefaultMutex);
    if (!gDefault) gDefault = initWithLibrary(defaultMessageLibrary());
    return gDefault;
}

mail::MFMailMessageLibraryRef MFVIPSendersLibrary::defaultMessageLibrary() {
    return mail::MFMailMessageLibrary::defaultInstance();
}

std::shared_ptr<MFVIPSendersLibrary> MFVIPSendersLibrary::initWithLibrary(mail::MFMailMessageLibraryRef library,
                                                                        std::optional<uint64_t> protectedDataAvailability) {
    auto self = create(std::move(library));
    self->startWithProtectedDataAvailability(
        protectedDataAvailability ? *protectedDataAvailability
                                  : MailProtectedDataMonitor::sharedMonitor().protectedDataAvailability());
    return self;
}

namespace {

MFVIPRef vipOf(const mail::EMVIP& record) {
    return std::make_shared<MFVIP>(record.identifier(), record.name(),
                                   std::vector<std::string>(record.emailAddresses().begin(), record.emailAddresses().end()));
}

std::vector<mail::EMVIPRef> recordsIn(const prim::Ref<prim::Dictionary>& info, const char* key) {
    std::vector<mail::EMVIPRef> records;
    if (auto list = info ? info->getArray(key) : nullptr)
        for (const auto& v : *list)
            if (auto record = mail::EMVIP::fromDictionary(v.get())) records.push_back(std::move(record));
    return records;
}

} // namespace

void MFVIPSendersLibrary::attachVIPManager(std::shared_ptr<mail::EMVIPManager> manager) {
    if (!manager) {
        vipLog().error("#Warning no VIP manager: the VIP list stays empty");
        return;
    }
    {
        std::lock_guard lock(mu_);
        vipManager_ = manager;
        vips_.clear();
        for (const auto& record : manager->allVIPs()) vips_.push_back(vipOf(*record));
    }
    std::weak_ptr<MFVIPSendersLibrary> weak = weak_from_this();
    gnd::GndNotificationCenter::defaultCenter().addObserver(
        this, mail::EMVIPsDidChangeNotification, manager.get(), [weak](const gnd::GndNotification& n) {
            auto self = weak.lock();
            if (!self) return;
            std::vector<MFVIPRef> updated;
            for (const auto& record : recordsIn(n.userInfo, mail::EMVIPsUpdatedKey)) updated.push_back(vipOf(*record));
            std::vector<std::string> removed;
            for (const auto& record : recordsIn(n.userInfo, mail::EMVIPsRemovedKey)) removed.push_back(record->identifier());
            self->_vipsDidChange(updated, removed);
        });
}

std::shared_ptr<mail::EMVIPManager> MFVIPSendersLibrary::vipManager() const {
    std::lock_guard lock(mu_);
    return vipManager_;
}

void MFVIPSendersLibrary::saveVIP(const MFVIPRef& vip) {
    auto manager = vipManager();
    if (!vip || !manager) return;
    vipLog().info("#PostDesk saveVIP: %@", vip->name());
    manager->saveVIPs({mail::EMVIP::initWithIdentifierNameEmailAddresses(
        vip->identifier(), vip->name(), {vip->emailAddresses().begin(), vip->emailAddresses().end()})});
}

void MFVIPSendersLibrary::deleteVIPWithIdentifier(const std::string& identifier) {
    auto manager = vipManager();
    if (!manager) return;
    vipLog().info("#PostDesk deleteVIPWithIdentifier: %@", identifier);
    manager->removeVIPsWithIdentifiers({identifier});
}

std::vector<MFVIPRef> MFVIPSendersLibrary::allVIPSenders() const {
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    std::vector<MFVIPRef> sorted;
    for (const auto& vip : allVIPs()) {
        auto key = lower(vip->name());
        auto it = std::lower_bound(sorted.begin(), sorted.end(), key,
                                   [&](const MFVIPRef& v, const std::string& k) { return lower(v->name()) < k; });
        if (it != sorted.end() && lower((*it)->name()) == key) continue;
        sorted.insert(it, vip);
    }
    return sorted;
}

mail::MFMessageCriterionRef MFVIPSendersLibrary::_criterionForEmailAddresses(const std::set<std::string>& addresses) {
    std::vector<mail::MFMessageCriterionRef> senders;
    for (const auto& written : addresses) {
        // The sender field holds the bare address: a display name or comment
        // written with it would match nothing.
        const auto address = mail::mf_uncommentedAddress(written).value_or(std::string());
        // A malformed address matches nothing rather than everything.
        if (address.empty() || address.find('@') == std::string::npos) continue;
        auto decoded = mail::MFCopyIDNADecodedEmailAddress(address);
        senders.push_back(std::make_shared<mail::MFMessageCriterion>(
            mail::kMFCriterionTypeFrom, mail::kMFCriterionQualifierIsEqualTo, decoded ? *decoded : address));
    }
    if (senders.empty()) return nullptr;
    return mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(senders));
}

mail::MFMessageCriterionRef MFVIPSendersLibrary::allVIPEmailAddressesCriterion() const {
    return _criterionForEmailAddresses(allVIPEmailAddresses());
}

MFVIPRef MFVIPSendersLibrary::vipForEmailAddressesAndDisplayNames(const std::set<std::string>& addresses,
                                                                  const std::vector<std::string>& displayNames) const {
    MFVIPRef best;
    size_t bestCount = 0;
    for (const auto& vip : allVIPs()) {
        size_t shared = 0;
        for (const auto& a : vip->emailAddresses()) shared += addresses.count(a);
        if (shared > bestCount) {
            best = vip;
            bestCount = shared;
        } else if (shared != 0 && shared == bestCount &&
                   std::find(displayNames.begin(), displayNames.end(), vip->name()) != displayNames.end()) {
            best = vip;
        }
    }
    return best;
}

void MFVIPSendersLibrary::startWithProtectedDataAvailability(uint64_t availability) {
    attachVIPManager(mail::EMVIPManager::initWithSyncEnabled(true));

    // The pending sets are touched here before any other work can reach them.
    try {
        _loadPendingChanges();
    } catch (const std::exception& e) {
        vipLog().error("cannot apply the pending VIP changes: %@", e.what());
    }

    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    if (!defaults.boolForKey(kSetInitialVIPFlagsKey)) {
        // Once: messages of VIPs that existed before get their mark.
        addPendingChanges(allVIPEmailAddresses(), {});
        defaults.setBoolForKey(true, kSetInitialVIPFlagsKey);
    }

    auto lib = library();
    if (lib) lib->addMiddleware(std::make_shared<VIPMiddlewareForwarder>(weak_from_this()));

    if (availability == 0) _performTasksAfterProtectedDataBecomesAvailable();

    bool pending;
    {
        std::lock_guard lock(mu_);
        pending = !pendingAdds_.empty() || !pendingRemoves_.empty();
    }
    if (pending) _libraryDidFinishReconciliation();

    std::weak_ptr<MFVIPSendersLibrary> weak = weak_from_this();
    gnd::GndNotificationCenter::defaultCenter().addObserver(
        this, mail::MailMessageLibraryDidFinishReconciliation, lib.get(), [weak](const gnd::GndNotification&) {
            if (auto self = weak.lock()) self->_libraryDidFinishReconciliation();
        });
}

void MFVIPSendersLibrary::resetDefaultInstanceForTesting() {
    std::lock_guard lock(gDefaultMutex);
    gDefault.reset();
}

std::shared_ptr<MFVIPSendersLibrary> MFVIPSendersLibrary::create(mail::MFMailMessageLibraryRef library) {
    return std::shared_ptr<MFVIPSendersLibrary>(new MFVIPSendersLibrary(std::move(library)));
}

MFVIPSendersLibrary::MFVIPSendersLibrary(mail::MFMailMessageLibraryRef library)
    : library_(std::move(library)),
      pendingQueue_(dispatch::Queue::create("com.corvex.quillon.vipsenders.pendingaddresses")),
      cardfileQueue_(dispatch::Queue::create("com.corvex.quillon.vipcardfile")),
      queue_(dispatch::Queue::create("com.corvex.quillon.vipsenders", dispatch::QueueKind::Concurrent)) {}

MFVIPSendersLibrary::~MFVIPSendersLibrary() {
    // Observers first, so nothing reaches a half-torn-down library; the
    // middleware forwarder stops on its own once this object is gone.
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
    cardfile::CrdCardfileUnregisterCallbacks(cardfile_, this);
}

mail::MFMailMessageLibraryRef MFVIPSendersLibrary::library() const {
    {
        std::lock_guard lock(mu_);
        if (library_) return library_;
    }
    return mail::MFMailMessageLibrary::defaultInstance();
}

MFVIPRef MFVIPSendersLibrary::vipWithIdentifier(const std::string& identifier) const {
    std::lock_guard lock(mu_);
    for (const auto& vip : vips_)
        if (vip->identifier() == identifier) return vip;
    return nullptr;
}

std::set<std::string> MFVIPSendersLibrary::allVIPEmailAddresses() const {
    std::lock_guard lock(mu_);
    std::set<std::string> addresses;
    for (const auto& vip : vips_)
        for (const auto& address : vip->emailAddresses())
            if (!address.empty()) addresses.insert(address);
    return addresses;
}

std::vector<MFVIPRef> MFVIPSendersLibrary::allVIPs() const {
    std::lock_guard lock(mu_);
    return vips_;
}

void MFVIPSendersLibrary::checkForCardfileChanges() {
    MF_MAIN_THREAD_ASSERT();
    bool open;
    {
        std::lock_guard lock(mu_);
        open = cardfile_ != nullptr;
    }
    if (!open) {
        std::string error;
        auto handle = cardfile::CrdCardfileCreateWithOptions(0, &error);
        if (handle) {
            // Both kinds of change come here on the main thread; the handle
            // calls back on its own queue.
            std::weak_ptr<MFVIPSendersLibrary> weak = weak_from_this();
            auto forward = [weak](const cardfile::CrdCardfileRef&, void*) {
                dispatch::Queue::main()->async([weak] {
                    if (auto self = weak.lock()) self->_handleCardfileNotification();
                });
            };
            cardfile::CrdCardfileRegisterChangeCallback(handle, forward, this);
            cardfile::CrdCardfileRegisterExternalChangeCallback(handle, forward, this);
            std::lock_guard lock(mu_);
            cardfile_ = std::move(handle);
        } else {
            vipLog().info("#PostDesk no address book: VIPs are not linked to people (%{public}s)", error);
        }
    }
    std::weak_ptr<MFVIPSendersLibrary> weak = weak_from_this();
    cardfileQueue_->async([weak] {
        if (auto self = weak.lock()) self->_checkForCardfileChangesNeedingRevert(false);
    });
}

cardfile::CrdCardfileRef MFVIPSendersLibrary::cardfile() const {
    std::lock_guard lock(mu_);
    return cardfile_;
}

void MFVIPSendersLibrary::_handleCardfileNotification() {
    MF_MAIN_THREAD_ASSERT();
    vipLog().info("#PostDesk got address book change notification");
    cardfileResetCount_.fetch_add(1);
    std::weak_ptr<MFVIPSendersLibrary> weak = weak_from_this();
    cardfileQueue_->asyncAfter(std::chrono::seconds(1), [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Only the step of the last notification of a burst checks.
        if (self->cardfileResetCount_.fetch_sub(1) == 1) self->_checkForCardfileChangesNeedingRevert(true);
    });
}

cardfile::CrdRecordRef MFVIPSendersLibrary::existingPersonForVIPUsingCardfile(const MFVIPRef& vip,
                                                                              const cardfile::CrdCardfileRef& handle) {
    if (!vip) return nullptr;
    std::lock_guard lock(crdPersonByVIPIdentifierLock_);
    if (auto it = crdPersonByVIPIdentifier_.find(vip->identifier()); it != crdPersonByVIPIdentifier_.end())
        return it->second;
    if (!handle) return nullptr;
    auto person = compose::MFCopyClosestMatchingExistingPersonUsingAddressesAndDisplayName(
        handle, {vip->emailAddresses().begin(), vip->emailAddresses().end()}, cardfile::kCrdPersonEmailProperty,
        vip->name());
    if (person) crdPersonByVIPIdentifier_[vip->identifier()] = person;
    return person;
}

MFVIPRef MFVIPSendersLibrary::_newVIPFromVIPByAddingEmailAddresses(const MFVIPRef& vip,
                                                                  const std::set<std::string>& addresses) {
    std::vector<std::string> all = vip->emailAddresses();
    for (const auto& a : addresses)
        if (std::find(all.begin(), all.end(), a) == all.end()) all.push_back(a);
    return std::make_shared<MFVIP>(vip->identifier(), vip->name(), std::move(all));
}

namespace {

bool containsAll(const std::vector<std::string>& of, const std::set<std::string>& these) {
    return std::all_of(these.begin(), these.end(),
                       [&](const std::string& a) { return std::find(of.begin(), of.end(), a) != of.end(); });
}

} // namespace

void MFVIPSendersLibrary::_checkForCardfileChangesNeedingRevert(bool needsRevert) {
    linkChecks_.fetch_add(1);
    auto handle = cardfile();
    if (needsRevert && handle) {
        cardfile::CrdCardfileRevert(handle);
        // A revert makes new person records: the cached ones are stale.
        std::lock_guard lock(crdPersonByVIPIdentifierLock_);
        crdPersonByVIPIdentifier_.clear();
    }
    if (!handle) return;

    // Person (by record identifier) to the first VIP found for it; a VIP
    // being widened in this check is kept in its widened form.
    std::map<cardfile::CrdRecordID, MFVIPRef> vipByPerson;
    std::map<std::string, MFVIPRef> toSave;
    std::vector<std::string> toRemove;
    for (const auto& vip : allVIPs()) {
        auto person = existingPersonForVIPUsingCardfile(vip, handle);
        if (!person) continue;
        auto it = vipByPerson.find(cardfile::CrdRecordGetRecordID(person));
        if (it != vipByPerson.end()) {
            auto earlier = it->second;
            vipLog().info("#PostDesk merging VIPs that mapped to the same Crd record (%@ -> %@)", vip->name(),
                          earlier->name());
            std::set<std::string> mine(vip->emailAddresses().begin(), vip->emailAddresses().end());
            if (!containsAll(earlier->emailAddresses(), mine)) {
                auto merged = _newVIPFromVIPByAddingEmailAddresses(earlier, mine);
                toSave[merged->identifier()] = merged;
                // Later VIPs of the same person merge into the merged form.
                for (auto& [id, v] : vipByPerson)
                    if (v == earlier) v = merged;
            }
            toRemove.push_back(vip->identifier());
            continue;
        }
        std::set<std::string> gathered;
        for (const auto& linked : cardfile::CrdPersonCopyArrayOfAllLinkedPeople(handle, person)) {
            vipByPerson[cardfile::CrdRecordGetRecordID(linked)] = vip;
            for (const auto& a : cardfile::CrdMultiValueCopyArrayOfAllValues(
                     cardfile::CrdRecordCopyValue(linked, cardfile::kCrdPersonEmailProperty)))
                gathered.insert(a);
        }
        if (!containsAll(vip->emailAddresses(), gathered)) {
            auto widened = _newVIPFromVIPByAddingEmailAddresses(vip, gathered);
            toSave[widened->identifier()] = widened;
            for (auto& [id, v] : vipByPerson)
                if (v == vip) v = widened;
        }
    }
    // A VIP merged away is not saved again.
    for (const auto& id : toRemove) toSave.erase(id);

    auto manager = vipManager();
    if (!manager) return;
    if (!toSave.empty()) {
        std::vector<mail::EMVIPRef> records;
        for (const auto& [id, vip] : toSave)
            records.push_back(mail::EMVIP::initWithIdentifierNameEmailAddresses(
                vip->identifier(), vip->name(), {vip->emailAddresses().begin(), vip->emailAddresses().end()}));
        manager->saveVIPs(records);
    }
    if (!toRemove.empty()) {
        std::string joined;
        for (const auto& id : toRemove) joined += (joined.empty() ? "" : ",") + id;
        vipLog().info("#PostDesk removing VIPs from cloud with identifiers {%@}", joined);
        manager->removeVIPsWithIdentifiers({toRemove.begin(), toRemove.end()});
    }
}

void MFVIPSendersLibrary::_vipsDidChange(const std::vector<MFVIPRef>& updated,
                                         const std::vector<std::string>& removedIdentifiers) {
    std::set<std::string> removedAddresses;
    {
        std::lock_guard lock(mu_);
        auto drop = [&](const std::string& identifier) {
            auto it = std::find_if(vips_.begin(), vips_.end(), [&](const MFVIPRef& v) { return v->identifier() == identifier; });
            if (it == vips_.end()) return;
            for (const auto& a : (*it)->emailAddresses()) removedAddresses.insert(a);
            vips_.erase(it);
        };
        for (const auto& identifier : removedIdentifiers) drop(identifier);
        std::lock_guard personLock(crdPersonByVIPIdentifierLock_);
        for (const auto& identifier : removedIdentifiers) crdPersonByVIPIdentifier_.erase(identifier);
        for (const auto& vip : updated) {
            if (!vip) continue;
            drop(vip->identifier());
            vips_.push_back(vip);
        }
    }
    auto added = allVIPEmailAddresses();
    // An address still used by another VIP keeps its mark.
    for (const auto& a : added) removedAddresses.erase(a);

    std::weak_ptr<MFVIPSendersLibrary> weak = weak_from_this();
    dispatch::Queue::global(dispatch::QoS::Background)->async([weak, added, removedAddresses] {
        auto self = weak.lock();
        if (!self) return;
        if (!self->applyMarks(removedAddresses, added)) {
            // Retried after the library's next reconciliation.
            self->addPendingChanges(added, removedAddresses);
            self->_savePendingChanges();
        }
        dispatch::Queue::main()->async([weak] {
            if (auto self = weak.lock())
                gnd::GndNotificationCenter::defaultCenter().postNotificationName(MFVIPSendersDidChangeNotification,
                                                                                 self.get());
        });
    });
}

bool MFVIPSendersLibrary::applyMarks(const std::set<std::string>& removes, const std::set<std::string>& adds) {
    auto lib = library();
    if (!lib) return false;
    // The library keeps the marked senders as one set: the VIPs' addresses,
    // without those being unmarked, with those being marked.
    auto marked = allVIPEmailAddresses();
    for (const auto& a : removes) marked.erase(a);
    for (const auto& a : adds) marked.insert(a);
    // A sender whose domain is written in the other IDNA form is the same
    // sender: the library compares addresses as they are written.
    std::set<std::string> bothForms;
    for (const auto& a : marked) {
        bothForms.insert(a);
        for (auto other : {mail::MFCopyIDNAEncodedEmailAddress(a), mail::MFCopyIDNADecodedEmailAddress(a)})
            if (other) bothForms.insert(lowerASCII(*other));
    }
    lib->setVIPSenderAddresses(bothForms);
    return true;
}

void MFVIPSendersLibrary::_performTasksAfterProtectedDataBecomesAvailable() {
    if (gnd::GndUserDefaults::standardUserDefaults().boolForKey(kToCcMigrationCompletedKey)) return;
    {
        std::lock_guard lock(mu_);
        if (migrationStarted_) return;
        migrationStarted_ = true;
    }
    std::weak_ptr<MFVIPSendersLibrary> weak = weak_from_this();
    dispatch::Queue::global(dispatch::QoS::Background)->async([weak] {
        if (auto self = weak.lock()) self->runToCcMigration();
    });
}

void MFVIPSendersLibrary::runToCcMigration() {
    const auto started = std::chrono::steady_clock::now();
    // Every run says how long it took, finished or not.
    struct Elapsed {
        std::chrono::steady_clock::time_point started;
        ~Elapsed() {
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
            vipLog().info("to/cc migration took %f ms", took.count());
        }
    } elapsed{started};
    auto lib = library();
    if (!lib) {
        vipLog().info("failure during to/cc migration");
        std::lock_guard lock(mu_);
        migrationStarted_ = false;
        return;
    }
    // The to/cc-me marks come from the user's own addresses of every account.
    auto own = MFUserAccountsEmailAddresses();
    std::string joined;
    for (const auto& a : own) joined += (joined.empty() ? "" : ", ") + a;
    vipLog().info("starting to/cc migration, email addresses: %{private}s", joined);
    lib->setUserAddresses(own);
    {
        std::lock_guard lock(userAddressesMutex_);
        userAddressesLibrary_ = lib.get();
        userAddressesWritten_ = own;
    }
    vipLog().info("done with to/cc migration, setting ToCcMigrationCompleted default");
    gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(true, kToCcMigrationCompletedKey);
}

void MFVIPSendersLibrary::libraryWillAddMessage(mail::MFMailMessageLibrary& library, const mail::MFMailMessage&) {
    const auto own = MFUserAccountsEmailAddresses();
    std::lock_guard lock(userAddressesMutex_);
    if (userAddressesLibrary_ != &library) {
        userAddressesLibrary_ = &library;
        userAddressesWritten_.clear();
    }
    // Marks once given stay, as a message's bits would: only addresses the
    // library has not been given yet are added.
    std::set<std::string> fresh;
    for (const auto& a : own)
        if (!userAddressesWritten_.count(a)) fresh.insert(a);
    if (fresh.empty()) return;
    library.addUserAddresses(fresh);
    userAddressesWritten_.insert(fresh.begin(), fresh.end());
}

void MFVIPSendersLibrary::_libraryDidFinishReconciliation() {
    _performTasksAfterProtectedDataBecomesAvailable();
    std::weak_ptr<MFVIPSendersLibrary> weak = weak_from_this();
    pendingQueue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::set<std::string> adds, removes;
        {
            std::lock_guard lock(self->mu_);
            adds = self->pendingAdds_;
            removes = self->pendingRemoves_;
        }
        if (adds.empty() && removes.empty()) return;
        if (!self->applyMarks(removes, {})) return;
        if (!self->applyMarks({}, adds)) return;
        {
            std::lock_guard lock(self->mu_);
            // Only what was applied; changes added meanwhile stay pending.
            for (const auto& a : adds) self->pendingAdds_.erase(a);
            for (const auto& a : removes) self->pendingRemoves_.erase(a);
        }
        bool empty;
        {
            std::lock_guard lock(self->mu_);
            empty = self->pendingAdds_.empty() && self->pendingRemoves_.empty();
        }
        if (empty) {
            std::error_code ec;
            std::filesystem::remove(_pendingVIPChangesPath(), ec);
        } else {
            self->_savePendingChanges();
        }
    });
}

std::filesystem::path MFVIPSendersLibrary::_pendingVIPChangesPath() { return mail::MFMailDirectory() / "PendingVIPChanges"; }

void MFVIPSendersLibrary::addPendingChanges(const std::set<std::string>& adds, const std::set<std::string>& removes) {
    std::lock_guard lock(mu_);
    for (const auto& a : adds) {
        pendingRemoves_.erase(a);
        pendingAdds_.insert(a);
    }
    for (const auto& a : removes) {
        pendingAdds_.erase(a);
        pendingRemoves_.insert(a);
    }
}

std::set<std::string> MFVIPSendersLibrary::pendingAdds() const {
    std::lock_guard lock(mu_);
    return pendingAdds_;
}

std::set<std::string> MFVIPSendersLibrary::pendingRemoves() const {
    std::lock_guard lock(mu_);
    return pendingRemoves_;
}

std::optional<MFPendingVIPChanges> MFReadPendingVIPChanges(std::span<const uint8_t> bytes) {
    auto read = prim::readPlist(bytes);
    if (!read.ok()) return std::nullopt;
    auto dict = prim::cast<prim::Dictionary>(*read);
    if (!dict) return std::nullopt;
    // Entries that are not address strings are skipped one by one.
    return MFPendingVIPChanges{stringsOf(dict->getArray(kToAddKey)), stringsOf(dict->getArray(kToRemoveKey))};
}

void MFVIPSendersLibrary::_loadPendingChanges() {
    auto path = _pendingVIPChangesPath();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(path, std::fstream::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    auto changes = MFReadPendingVIPChanges(bytes);
    if (!changes) {
        // Kept for a look rather than overwritten by the next save.
        auto aside = path;
        aside += ".corrupt";
        std::filesystem::rename(path, aside, ec);
        vipLog().error("#PostDesk the pending VIP changes file is damaged; set aside as %{public}s",
                       aside.filename().string());
        return;
    }
    addPendingChanges(changes->adds, changes->removes);
}

bool MFVIPSendersLibrary::_savePendingChanges() {
    auto dict = prim::Dictionary::make();
    {
        std::lock_guard lock(mu_);
        dict->set(kToAddKey, arrayOf(pendingAdds_));
        dict->set(kToRemoveKey, arrayOf(pendingRemoves_));
    }
    auto written = prim::writePlistFile(_pendingVIPChangesPath(), *dict, prim::PlistFormat::XML, 0600);
    if (!written.ok()) {
        vipLog().error("cannot save the pending VIP changes: %@", written.error()->description());
        return false;
    }
    return true;
}

} // namespace tessel::quillon
