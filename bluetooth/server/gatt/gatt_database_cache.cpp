/*
 * Keeps one remote device's attribute tree and answers discovery queries from it. The services in
 * services_ own their includes and characteristics, a characteristic owns its value and
 * descriptors, and handleIndex_ maps handles to raw pointers into that tree. A find method answers
 * when the flag or UUID list for its level says an earlier discovery covered the question; the add
 * methods store copies first and then set those marks. An attribute must leave the index before it
 * is destroyed, so removal goes through unindex, removeCharacteristic and removeService. The
 * recursive lock lets a public method call another one while holding it.
 */
#include "bluetooth/server/gatt/gatt_database_cache.h"

#include <algorithm>

#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/stack/hci/hci.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.GATT");

using Lock = std::lock_guard<std::recursive_mutex>;

bool matches(const UuidValue* wanted, const UuidValue& uuid) { return wanted == nullptr || wanted->isSameUuid(uuid); }

// What is left after these four types are values and descriptors, the two kinds copyDescriptorAt
// hands out.
bool isDeclaration(const GattAttribute& a) {
    return a.isType(kGattPrimaryService) || a.isType(kGattSecondaryService) || a.isType(kGattIncludedService) ||
           a.isType(kGattCharacteristic);
}

bool listed(const std::vector<UuidValue>& list, const UuidValue& uuid) {
    return std::any_of(list.begin(), list.end(), [&](const UuidValue& u) { return u.isSameUuid(uuid); });
}

// What the cache stores of a discovered service or characteristic: the
// declaration alone; what lies below it is learned by later discoveries.
std::unique_ptr<GattServiceDecl> bareCopy(const GattServiceDecl& s) {
    // The clone brings children and completeness marks along. Both are cleared together, because a
    // mark left set over an emptied list would make the find methods answer with nothing instead
    // of asking the device.
    auto copy = s.cloneService();
    copy->includes.clear();
    copy->characteristics.clear();
    copy->includesDiscovered = false;
    copy->allCharacteristicsDiscovered = false;
    copy->discoveredCharacteristicUuids.clear();
    return copy;
}
std::unique_ptr<GattCharacteristicDecl> bareCopy(const GattCharacteristicDecl& c) {
    auto copy = std::make_unique<GattCharacteristicDecl>(c);
    // The value handle, value UUID and properties stay in the copy; addCharacteristic compares
    // them later to notice a changed characteristic.
    copy->valueAttribute.reset();
    copy->descriptors.clear();
    copy->descriptorsDiscovered = false;
    return copy;
}

// Whether the HCI trace is on for one answer. It is asked before the cache
// lock is taken, as the stack callbacks take the stack lock and then the
// cache's; while the trace is on the stack lock stays held until the answer
// is done, so the trace cannot stop under its records.
struct AnswerTrace {
    AnswerTrace() : active(HciTrace_IsActive()) {
        if (!active) stack.unlock();
    }
    // Members are built in declaration order, so the stack lock is taken before the trace state is
    // read into active. Swapping the two would read the state without the lock.
    StackLockGuard stack;
    const bool active;
};

} // namespace

GattDatabaseCache::~GattDatabaseCache() = default;

// Builds a packed record: a leading 3, then connection handle, attribute handle and type with the
// low byte first, the UUID length at byte 7 and the UUID from byte 8. An attribute handle of
// 0x0012 gives bytes 3 and 4 the values 0x12 and 0x00.
void GattDatabaseCache::traceAnswer(const GattAttribute& attribute, uint16_t type, const UuidValue& uuid) {
    uint8_t record[250] = {};
    record[0] = 3;
    record[1] = uint8_t(hciHandle_);
    record[2] = uint8_t(hciHandle_ >> 8);
    record[3] = uint8_t(attribute.handle());
    record[4] = uint8_t(attribute.handle() >> 8);
    record[5] = uint8_t(type);
    record[6] = uint8_t(type >> 8);
    // The UUID is written before its length is known; the count returned fills byte 7 and sets the
    // logged size, so a 2-byte UUID makes a record of 10 bytes.
    const size_t n = uuid.toStackUuid(record + 8);
    record[7] = uint8_t(n);
    HciTrace_LogCachedAttribute(record, n + 8);
}

// ---- Queries

int GattDatabaseCache::findPrimaryServices(const UuidValue* uuid, GattResults& out) {
    // Declared before the cache lock, so it is also destroyed after it: the cache lock is released
    // first and the stack lock, if still held, last.
    const AnswerTrace trace;
    Lock lock(mu_);
    // A complete list answers any UUID; otherwise the same UUID must have been discovered before.
    // An earlier search that found nothing counts too, and gives kAnswered with no results.
    if (!allPrimaryServicesDiscovered_ && (uuid == nullptr || !listed(servicesDiscoveredByUuid_, *uuid)))
        return kCannotAnswer;
    for (const auto& s : services_) {
        if (!matches(uuid, s->uuid)) continue;
        out.push_back(s->clone());
        // Secondary services made from includes are answered here too, with
        // their own type.
        if (trace.active)
            traceAnswer(*s, s->isType(kGattSecondaryService) ? kGattSecondaryService : kGattPrimaryService, s->uuid);
    }
    kLog.debug("Cached service hit!");
    return kAnswered;
}

int GattDatabaseCache::findIncludedServices(uint16_t start, uint16_t end, GattResults& out) {
    Lock lock(mu_);
    for (const auto& s : services_) {
        // The range must be exactly that of one cached service. With a service at 0x0010 to
        // 0x0018, a query for 0x0010 to 0x0017 cannot be answered, nor can one that spans two
        // services.
        if (s->handle() != start || s->groupEnd() != end) continue;
        if (!s->includesDiscovered) return kCannotAnswer;
        for (const auto& i : s->includes) out.push_back(i->clone());
        kLog.debug("Cached service hit!");
        return kAnswered;
    }
    return kCannotAnswer;
}

int GattDatabaseCache::findCharacteristics(const UuidValue* uuid, uint16_t start, uint16_t end, GattResults& out) {
    const AnswerTrace trace;
    Lock lock(mu_);
    auto s = std::find_if(services_.begin(), services_.end(),
                          [&](const auto& x) { return x->handle() == start && x->groupEnd() == end; });
    if (s == services_.end()) return kCannotAnswer;
    const GattServiceDecl& service = **s;
    // The same rule as for services, kept per service: either its characteristics were discovered
    // without a filter, or this very UUID was asked for in a range that contained the service.
    if (!service.allCharacteristicsDiscovered &&
        (uuid == nullptr || !listed(service.discoveredCharacteristicUuids, *uuid)))
        return kCannotAnswer;
    kLog.debug("Cached characteristics hit!");
    for (const auto& c : service.characteristics) {
        if (!matches(uuid, c->valueUuid)) continue;
        out.push_back(c->clone());
        if (trace.active) traceAnswer(*c, kGattCharacteristic, c->valueUuid);
    }
    kLog.debug("Cached service hit!");
    return kAnswered;
}

int GattDatabaseCache::findDescriptors(uint16_t start, uint16_t, GattResults& out) {
    Lock lock(mu_);
    // A declaration is followed by its value and then by the descriptors, so the declaration sits
    // two below the first descriptor: start 0x0014 leads to 0x0012. The cast gives null both for
    // an unknown handle and for an attribute of another kind.
    auto* c = dynamic_cast<GattCharacteristicDecl*>(attributeAt(uint16_t(start - 2)));
    if (c == nullptr || !c->descriptorsDiscovered) return kCannotAnswer;
    for (const auto& d : c->descriptors) out.push_back(d->clone());
    kLog.debug("Cached descriptors hit!");
    return kAnswered;
}

void GattDatabaseCache::copyServices(GattResults& out) {
    Lock lock(mu_);
    // Hands out what is cached, complete or not, and secondary services as well;
    // findPrimaryServices is the one that refuses while the list is partial.
    for (const auto& s : services_) out.push_back(s->clone());
}

bool GattDatabaseCache::hasAnyService(const std::vector<UuidValue>& uuids) {
    Lock lock(mu_);
    return std::any_of(services_.begin(), services_.end(), [&](const auto& s) { return listed(uuids, s->uuid); });
}

GattAttribute* GattDatabaseCache::attributeAt(uint16_t handle) {
    // Called by methods that already hold the lock, which works because the mutex is recursive.
    // The lock ends with this call, so it does not protect the pointer returned.
    Lock lock(mu_);
    auto it = handleIndex_.find(handle);
    return it != handleIndex_.end() ? it->second : nullptr;
}

std::unique_ptr<GattAttribute> GattDatabaseCache::copyDescriptorAt(uint16_t handle) {
    Lock lock(mu_);
    GattAttribute* a = attributeAt(handle);
    if (a == nullptr || isDeclaration(*a)) return nullptr;
    // Cloned while the lock is held, so the caller's object does not depend on the cached one
    // surviving a later change.
    return a->clone();
}

GattAttribute* GattDatabaseCache::findCharacteristic(const UuidValue& service, const UuidValue& characteristic) {
    Lock lock(mu_);
    for (const auto& s : services_) {
        // Several services may share a UUID. If the first one lacks the characteristic, the search
        // moves on to the next instead of giving up.
        if (!s->uuid.isSameUuid(service)) continue;
        if (characteristic.empty()) return s.get();
        for (const auto& c : s->characteristics)
            if (c->valueUuid.isSameUuid(characteristic)) return c.get();
    }
    return nullptr;
}

uint16_t GattDatabaseCache::characteristicEndHandle(uint16_t handle) {
    Lock lock(mu_);
    GattServiceDecl* s = parentOf(handle);
    if (s == nullptr) {
        kLog.error("Unable to find parent service for characteristic handle 0x%04x!", unsigned(handle));
        return 0;
    }
    // Starts at the end of the service and shrinks to just below the nearest later declaration,
    // whatever order the list is in. For 0x0012 in a service ending at 0x0020 with others at
    // 0x0018 and 0x0015, the end goes from 0x0020 to 0x0017 to 0x0014.
    uint16_t end = s->groupEnd();
    for (const auto& c : s->characteristics)
        if (c->handle() > handle && c->handle() <= end) end = uint16_t(c->handle() - 1);
    return end;
}

UuidValue GattDatabaseCache::serviceUuidForHandle(uint16_t handle) {
    Lock lock(mu_);
    // Unlike parentOf, this counts the service's own declaration handle as part of the service. An
    // empty UUID means that no cached service covers the handle.
    for (const auto& s : services_)
        if (s->handle() <= handle && handle <= s->groupEnd()) return s->uuid;
    return {};
}

// ---- Adding

GattServiceDecl* GattDatabaseCache::parentOf(uint16_t handle) {
    // The service's own handle is excluded, as a service is not its own parent. No lock is taken
    // here; the callers hold it.
    for (const auto& s : services_)
        if (s->handle() < handle && handle <= s->groupEnd()) return s.get();
    return nullptr;
}

// A handle that held something else before this add is left unindexed:
// two attributes claim it, and neither can be trusted to answer lookups.
void GattDatabaseCache::placeIndex(uint16_t h, bool wasIndexed, bool replacedSameKind, GattAttribute* copy) {
    // wasIndexed has to be sampled before the old attribute is removed, since removal clears its
    // index entry. A free handle, or one whose old holder of the same kind was just replaced, gets
    // the new copy. In the other cases the entry goes, though a new copy stays in the tree and is
    // still returned by the find methods.
    if (copy != nullptr && (!wasIndexed || replacedSameKind))
        handleIndex_[h] = copy;
    else if (wasIndexed)
        handleIndex_.erase(h);
}

void GattDatabaseCache::unindex(uint16_t handle, const GattAttribute* attribute) {
    auto it = handleIndex_.find(handle);
    // The pointer is compared so that an attribute removes just its own entry; the handle may have
    // been given to another attribute since.
    if (it != handleIndex_.end() && it->second == attribute) handleIndex_.erase(it);
}

void GattDatabaseCache::addPrimaryServices(const UuidValue* uuid, const GattResults& results) {
    Lock lock(mu_);
    for (const auto& r : results)
        if (auto* s = dynamic_cast<const GattServiceDecl*>(r.get()); s != nullptr && s->isType(kGattPrimaryService))
            addService(*s);
    // Recorded even when the results are empty, so that a repeated search is answered from here.
    // Once the full list is known, single UUIDs need no record.
    if (uuid != nullptr && !allPrimaryServicesDiscovered_)
        servicesDiscoveredByUuid_.push_back(*uuid);
    else
        allPrimaryServicesDiscovered_ = true;
}

void GattDatabaseCache::addService(const GattServiceDecl& service) {
    const uint16_t h = service.handle();
    const bool wasIndexed = handleIndex_.count(h) != 0;
    bool replaced = false;
    for (size_t i = 0; i < services_.size(); ++i) {
        GattServiceDecl& old = *services_[i];
        if (old.handle() != h) continue;
        // An unchanged service keeps its cached children and completeness marks. Replacing it here
        // would throw them away on a repeated discovery.
        if (old.groupEnd() == service.groupEnd() && old.uuid == service.uuid) return;
        kLog.error("Service changed while cached (was: \"%{public}s\", now: \"%{public}s\") - removing it",
                   old.toString(), service.toString());
        // This destroys the object behind old, so the log line has to come first, and the loop
        // must end because the vector has shifted.
        removeService(i);
        replaced = true;
        break;
    }
    services_.push_back(bareCopy(service));
    // The index may point at the new element because services are held by unique_ptr: growth of
    // the vector moves the owners, not the attributes.
    placeIndex(h, wasIndexed, replaced, services_.back().get());
}

void GattDatabaseCache::addIncludedServices(const GattResults& results, uint16_t start, uint16_t end) {
    Lock lock(mu_);
    for (const auto& r : results) {
        auto* include = dynamic_cast<const GattIncludeDecl*>(r.get());
        if (include == nullptr) continue;
        addInclude(*include);
        // Compared by start handle alone, so a service already cached there, primary or secondary,
        // is left as it is.
        const bool known = std::any_of(services_.begin(), services_.end(),
                                       [&](const auto& s) { return s->handle() == include->startHandle; });
        if (known) continue;
        kLog.debug("Adding New Service Declaration For An Recently Discovered Included Service");
        GattServiceDecl secondary(false);
        secondary.setHandle(include->startHandle);
        secondary.setGroupEnd(include->endHandle);
        secondary.uuid = include->uuid;
        addService(secondary);
    }
    // Set for services lying wholly inside the range, also when nothing was found: having no
    // includes is an answer worth keeping.
    for (const auto& s : services_)
        if (s->handle() >= start && s->groupEnd() <= end) s->includesDiscovered = true;
}

void GattDatabaseCache::addInclude(const GattIncludeDecl& include) {
    const uint16_t h = include.handle();
    const bool wasIndexed = handleIndex_.count(h) != 0;
    GattServiceDecl* p = parentOf(h);
    if (p == nullptr) {
        kLog.error("Unable to find parent service for included service \"%{public}s\"!", include.toString());
        // Nothing is stored without a parent, and whatever held the handle before loses its index
        // entry.
        placeIndex(h, wasIndexed, false, nullptr);
        return;
    }
    kLog.debug("Found service \"%{public}s\" for included service \"%{public}s\"", p->toString(), include.toString());
    bool replaced = false;
    for (auto it = p->includes.begin(); it != p->includes.end(); ++it) {
        GattIncludeDecl& old = **it;
        if (old.handle() != h) continue;
        if (old.startHandle == include.startHandle && old.endHandle == include.endHandle && old.uuid == include.uuid)
            return;
        kLog.error("Included service changed while cached (was: \"%{public}s\", now: \"%{public}s\") - removing it",
                   old.toString(), include.toString());
        // The index holds a raw pointer to this include, so the entry must go before erase frees
        // the object.
        unindex(h, &old);
        p->includes.erase(it);
        replaced = true;
        break;
    }
    auto copy = std::make_unique<GattIncludeDecl>(include);
    // The stored include names its service by handles and UUID; the link in the caller's object is
    // not carried over.
    copy->includedService = nullptr;
    p->includes.push_back(std::move(copy));
    placeIndex(h, wasIndexed, replaced, p->includes.back().get());
}

void GattDatabaseCache::addCharacteristics(const UuidValue* uuid, const GattResults& results, uint16_t start,
                                           uint16_t end) {
    Lock lock(mu_);
    for (const auto& r : results)
        if (auto* c = dynamic_cast<const GattCharacteristicDecl*>(r.get())) addCharacteristic(*c);
    for (const auto& s : services_) {
        // A service that reaches beyond the discovered range gets no mark, since part of it was
        // not looked at.
        if (s->handle() < start || s->groupEnd() > end) continue;
        if (uuid != nullptr)
            s->discoveredCharacteristicUuids.push_back(*uuid);
        else
            s->allCharacteristicsDiscovered = true;
    }
}

void GattDatabaseCache::addCharacteristic(const GattCharacteristicDecl& characteristic) {
    const uint16_t h = characteristic.handle();
    const bool wasIndexed = handleIndex_.count(h) != 0;
    GattServiceDecl* p = parentOf(h);
    if (p == nullptr) {
        kLog.error("Unable to find parent service for characteristic \"%{public}s\"!", characteristic.toString());
        placeIndex(h, wasIndexed, false, nullptr);
        return;
    }
    kLog.debug("Found service \"%{public}s\" for characteristic \"%{public}s\"", p->toString(),
               characteristic.toString());
    bool replaced = false;
    for (size_t i = 0; i < p->characteristics.size(); ++i) {
        GattCharacteristicDecl& old = *p->characteristics[i];
        if (old.handle() != h) continue;
        // A difference in properties alone also counts as a change. The replacement starts bare,
        // so its value and descriptors have to be learned again.
        if (old.valueHandle == characteristic.valueHandle && old.valueUuid == characteristic.valueUuid &&
            old.properties == characteristic.properties)
            return;
        kLog.error("Characteristic changed while cached (was: \"%{public}s\", now: \"%{public}s\") - removing it",
                   old.toString(), characteristic.toString());
        removeCharacteristic(*p, i);
        replaced = true;
        break;
    }
    p->characteristics.push_back(bareCopy(characteristic));
    placeIndex(h, wasIndexed, replaced, p->characteristics.back().get());
}

void GattDatabaseCache::addValue(const GattAttribute& value, bool logMissingParent) {
    Lock lock(mu_);
    const uint16_t h = value.handle();
    GattServiceDecl* p = parentOf(h);
    if (p == nullptr) {
        kLog.error("Unable to find parent service for value \"%{public}s\"!", value.toString());
        return;
    }
    kLog.debug("Found service \"%{public}s\" for value \"%{public}s\"", p->toString(), value.toString());
    for (const auto& c : p->characteristics) {
        // The value is expected directly after its declaration: a value at 0x0013 belongs to the
        // characteristic declared at 0x0012.
        if (c->handle() != uint16_t(h - 1)) continue;
        if (c->valueAttribute) unindex(h, c->valueAttribute.get());
        c->valueAttribute = value.clone();
        // Written straight into the index, replacing any entry there, without the conflict rule of
        // placeIndex.
        handleIndex_[h] = c->valueAttribute.get();
        return;
    }
    if (logMissingParent)
        kLog.error("Dropping value \"%{public}s\" as we couldn't find a parent characteristic", value.toString());
}

void GattDatabaseCache::addDescriptors(const GattResults& results, uint16_t start, uint16_t) {
    Lock lock(mu_);
    for (const auto& r : results)
        if (auto* d = dynamic_cast<const GattDescriptor*>(r.get())) addDescriptor(*d);
    // Set even when no descriptor was found, so a characteristic without descriptors is not asked
    // about again. The step back by two is the one findDescriptors makes.
    if (auto* c = dynamic_cast<GattCharacteristicDecl*>(attributeAt(uint16_t(start - 2))))
        c->descriptorsDiscovered = true;
}

void GattDatabaseCache::updateDescriptor(const GattAttribute& descriptor) {
    Lock lock(mu_);
    if (auto* d = dynamic_cast<const GattDescriptor*>(&descriptor)) addDescriptor(*d);
}

void GattDatabaseCache::addDescriptor(const GattDescriptor& descriptor) {
    const uint16_t h = descriptor.handle();
    const bool wasIndexed = handleIndex_.count(h) != 0;
    GattServiceDecl* p = parentOf(h);
    if (p == nullptr) {
        kLog.error("Unable to find parent service for descriptor \"%{public}s\"!", descriptor.toString());
        placeIndex(h, wasIndexed, false, nullptr);
        return;
    }
    kLog.debug("Found service \"%{public}s\" for descriptor \"%{public}s\"", p->toString(), descriptor.toString());
    // A descriptor already known at this handle is replaced in place, whichever characteristic
    // holds it, and the search for an owner below is skipped.
    for (const auto& c : p->characteristics) {
        auto old = std::find_if(c->descriptors.begin(), c->descriptors.end(),
                                [&](const auto& d) { return d->handle() == h; });
        if (old == c->descriptors.end()) continue;
        if (!(*old)->type().isSameUuid(descriptor.type()))
            kLog.error("Replacing cached descriptor \"%{public}s\" with descriptor of different type \"%{public}s\"",
                       (*old)->toString(), descriptor.toString());
        unindex(h, old->get());
        c->descriptors.erase(old);
        c->descriptors.push_back(descriptor.cloneDescriptor());
        handleIndex_[h] = c->descriptors.back().get();
        return;
    }
    // The owning characteristic lies below: one unknown handle (its value,
    // never read) may sit between, two cannot.
    GattAttribute* copy = nullptr;
    // Walks down from the descriptor to the nearest characteristic, passing other known
    // attributes. With a declaration at 0x0012 and an unread value at 0x0013, a descriptor at
    // 0x0014 passes 0x0013 and is attached at 0x0012. A descriptor at 0x0015 with 0x0014 and
    // 0x0013 both unknown is dropped.
    for (uint16_t f = uint16_t(h - 1); f > p->handle(); --f) {
        if (GattAttribute* a = attributeAt(f)) {
            auto* c = dynamic_cast<GattCharacteristicDecl*>(a);
            if (c == nullptr) continue;
            c->descriptors.push_back(descriptor.cloneDescriptor());
            copy = c->descriptors.back().get();
            break;
        }
        if (f <= p->handle() + 1 || attributeAt(uint16_t(f - 1)) != nullptr) continue;
        kLog.error("Dropping descriptor \"%{public}s\" as we couldn't find a parent characteristic",
                   descriptor.toString());
        return;
    }
    // The copy is still null when the walk reached the service without meeting a characteristic;
    // an earlier entry for the handle is then erased.
    placeIndex(h, wasIndexed, false, copy);
}

// ---- Removing

void GattDatabaseCache::removeCharacteristic(GattServiceDecl& service, size_t index) {
    GattCharacteristicDecl& c = *service.characteristics[index];
    // addValue indexes the value at the declaration handle plus one, while valueHandle comes from
    // the declaration's content, and the two may differ. Both are tried; the pointer check in
    // unindex makes the extra call harmless.
    if (c.valueAttribute) unindex(c.valueHandle, c.valueAttribute.get());
    if (c.valueAttribute) unindex(c.valueAttribute->handle(), c.valueAttribute.get());
    for (const auto& d : c.descriptors) unindex(d->handle(), d.get());
    unindex(c.handle(), &c);
    service.characteristics.erase(service.characteristics.begin() + long(index));
}

void GattDatabaseCache::removeService(size_t index) {
    GattServiceDecl& s = *services_[index];
    // Children leave the index before the service itself is freed, since the index would otherwise
    // keep pointers into destroyed objects. Characteristics are taken from the back, which shifts
    // no others.
    for (const auto& i : s.includes) unindex(i->handle(), i.get());
    s.includes.clear();
    while (!s.characteristics.empty()) removeCharacteristic(s, s.characteristics.size() - 1);
    unindex(s.handle(), &s);
    services_.erase(services_.begin() + long(index));
}

void GattDatabaseCache::invalidate(uint16_t start, uint16_t end) {
    Lock lock(mu_);
    for (;;) {
        // The search starts over after each removal, because erasing invalidates the iterator.
        // Partial overlap is enough: for the range 0x0020 to 0x0030, a service at 0x0018 to 0x0022
        // is dropped whole.
        auto it = std::find_if(services_.begin(), services_.end(),
                               [&](const auto& s) { return s->groupEnd() >= start && s->handle() <= end; });
        if (it == services_.end()) break;
        kLog.debug("Invalidating service %{public}s", (*it)->toString());
        removeService(size_t(it - services_.begin()));
    }
    // Cleared even when no service was dropped, as the range may now hold services the cache has
    // not seen.
    servicesDiscoveredByUuid_.clear();
    allPrimaryServicesDiscovered_ = false;
}

void GattDatabaseCache::statedump(const std::string& prefix) {
    if (!kLog.enabled(tessel::log::Level::Debug)) return;
    Lock lock(mu_);
    // Lists the index and not the tree, in ascending handle order, so an attribute left unindexed
    // after a handle conflict does not show up.
    for (const auto& [handle, attribute] : handleIndex_)
        kLog.notice("statedump: %{public}s%{public}s", prefix, attribute->toString());
}

void GattDatabaseCache::setHciHandle(uint16_t handle) {
    Lock lock(mu_);
    hciHandle_ = handle;
}

} // namespace kelp
