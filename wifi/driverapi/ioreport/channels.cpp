// Channel records, aggregates, legends of drivers, walks and filters.
#include <unistd.h>

#include <cstdio>

#include "wifi/driverapi/ioreport/ioreport.h"
#include "wifi/driverapi/ioreport/internal.h"

namespace tessel::ioreport {

namespace deviceports = tessel::deviceports;
using prim::Number;

Ref<Error> createPlbErr(Return code, const char* message) {
    return prim::makeError(kIOReportErrorDomain, int64_t(int32_t(code)), message ? message : kIOReportNullReason);
}

void detail::storeError(Ref<Error>* error, Return code, const char* message) {
    if (error) *error = createPlbErr(code, message);
}

bool detail::readU64(const prim::Value* v, uint64_t* out) {
    const auto* n = peek<Number>(v);
    if (!n || !n->isInteger()) return false;
    *out = n->kind() == Number::Kind::UInt ? n->uint64Value() : uint64_t(n->int64Value());
    return true;
}

const Ref<String>& detail::driverIDKey() {
    using namespace prim::literals;
    static_assert(std::string_view(kKeyDriverID) == "DriverID");
    return "DriverID"_key;
}

const Ref<String>& detail::legendKey() {
    using namespace prim::literals;
    static_assert(std::string_view(kKeyLegendChannel) == "LegendChannel");
    return "LegendChannel"_key;
}

const Ref<String>& detail::rawElementsKey() {
    using namespace prim::literals;
    static_assert(std::string_view(kKeyRawElements) == "RawElements");
    return "RawElements"_key;
}

namespace {

using namespace prim::literals;

// The keys of every level of every sample and delta, and the other keys of
// a channel record, are made once (as "QueryOpts"_key): a level copied with
// them needs no new key strings, one read with them finds its keys by
// identity, and a channel's copies share them without counting references.
static_assert(std::string_view(kKeyQueryOpts) == "QueryOpts");
static_assert(std::string_view(kKeyChannels) == "IOReportChannels");
static_assert(std::string_view(kKeyDrivers) == "IOReportDrivers");
static_assert(std::string_view(kKeyChannelGroups) == "IOReportChannelGroups");
static_assert(std::string_view(kKeyDriverName) == "DriverName");
static_assert(std::string_view(kKeyGroupName) == "IOReportGroupName");
static_assert(std::string_view(kKeySubGroupName) == "IOReportSubGroupName");
static_assert(std::string_view(kKeyChannelInfo) == "IOReportChannelInfo");

} // namespace

Ref<Dictionary> detail::shallowCopy(const Dictionary& d) {
    // Room for one more: a copy of a channel most often gets its elements.
    return d.copy(1);
}

Ref<Dictionary> IOReportCreateAggregate(uint32_t options) {
    auto agg = Dictionary::make();
    agg->set("QueryOpts"_key, Number::fromUInt(options));
    return agg;
}

uint32_t _getAggregateOpts(const Ref<Dictionary>& aggregate) {
    uint64_t v = 0;
    if (!aggregate || !detail::readU64(aggregate->get(*"QueryOpts"_key), &v)) return 0;
    return uint32_t(v);
}

// ---- Adding channels -------------------------------------------------------------

namespace {

// The sub-aggregate `name` under `key` of `level`, made when absent; null
// when something in the way is not a dictionary.
Ref<Dictionary> descend(const Ref<Dictionary>& level, const char* key, const std::string& name) {
    Ref<Dictionary> map;
    if (auto v = level->get(key)) {
        map = prim::cast<Dictionary>(v);
        if (!map) return nullptr;
    } else {
        map = Dictionary::make();
        level->set(key, map);
    }
    if (auto v = map->get(name)) return prim::cast<Dictionary>(v);
    auto sub = Dictionary::make();
    map->set(name, sub);
    return sub;
}

Return addChannel(const Ref<Dictionary>& aggregate, const Ref<Dictionary>& channel, uint32_t options,
                  Ref<Error>* error) {
    if (!aggregate || !channel) {
        detail::storeError(error, kIOReturnBadArgument, "_addChannel() failed");
        return kIOReturnBadArgument;
    }
    auto fail = [&] {
        detail::storeError(error, kIOReturnError, "_addChannel() failed");
        return kIOReturnError;
    };
    Ref<Dictionary> level = aggregate;
    if (options & kIOReportFileByDriver) {
        auto name = channel->get<String>(kKeyDriverName);
        if (!name) return fail();
        level = descend(level, kKeyDrivers, name->value());
        if (!level) return fail();
    }
    if (options & kIOReportFileByGroup) {
        if (auto group = channel->get<String>(kKeyGroupName)) {
            level = descend(level, kKeyChannelGroups, group->value());
            if (!level) return fail();
            if (auto sub = channel->get<String>(kKeySubGroupName)) {
                level = descend(level, kKeyChannelGroups, sub->value());
                if (!level) return fail();
            }
        }
    }
    Ref<Array> channels;
    if (auto v = level->get(kKeyChannels)) {
        channels = prim::cast<Array>(v);
        if (!channels) return fail();
    } else {
        channels = Array::make();
        level->set(kKeyChannels, channels);
    }
    channels->append(channel);
    return kIOReturnSuccess;
}

} // namespace

Return detail::addChannel(const Ref<Dictionary>& aggregate, const Ref<Dictionary>& channel, uint32_t options,
                          Ref<Error>* error) {
    return ioreport::addChannel(aggregate, channel, options, error);
}

namespace {

Ref<Array> makeLegendEntry(uint64_t channelID, uint64_t type, const Ref<String>& name, Ref<Error>* error) {
    auto legend = Array::make();
    if (!legend) {
        detail::storeError(error, kIOReturnNoMemory, "couldn't create channel legend");
        return nullptr;
    }
    legend->append(Number::fromUInt(channelID));
    legend->append(Number::fromUInt(type));
    if (name) legend->append(name);
    return legend;
}

Ref<Dictionary> makeChannel(uint64_t driverID, const Ref<String>& driverName, const Ref<Array>& legend,
                            const Ref<String>& group, const Ref<String>& subgroup, const Ref<Dictionary>& info,
                            Ref<Error>* error) {
    uint64_t id = 0, type = 0;
    if (!legend || legend->size() < 2 || !detail::readU64(legend->at(0), &id) ||
        !detail::readU64(legend->at(1), &type)) {
        detail::storeError(error, kIOReturnError, "couldn't create channel");
        return nullptr;
    }
    auto ch = Dictionary::make();
    ch->set(detail::driverIDKey(), Number::fromUInt(driverID));
    if (driverName) ch->set("DriverName"_key, driverName);
    ch->set(detail::legendKey(), legend);
    if (group) ch->set("IOReportGroupName"_key, group);
    if (subgroup) ch->set("IOReportSubGroupName"_key, subgroup);
    if (info) ch->set("IOReportChannelInfo"_key, info);
    return ch;
}

} // namespace

// Files the legend's channels; a malformed group entry ends the reading
// (successfully) with what was read before it.
Return detail::addLegendChannels(const Ref<Dictionary>& aggregate, uint64_t driverID, const Ref<String>& driverName,
                                 const Ref<Array>& groups, uint32_t options, Ref<Error>* error) {
    for (const auto& g : groups->items()) {
        auto entry = prim::cast<Dictionary>(g);
        if (!entry) break;
        auto channels = entry->getArray(kKeyChannels);
        if (!channels) break;
        auto group = entry->get<String>(kKeyGroupName);
        auto subgroup = entry->get<String>(kKeySubGroupName);
        if (subgroup && !group) break;
        auto info = entry->getDict(kKeyChannelInfo);
        for (const auto& c : channels->items()) {
            auto legend = prim::cast<Array>(c);
            if (!legend) break;
            auto ch = makeChannel(driverID, driverName, legend, group, subgroup, info, nullptr);
            if (!ch || ioreport::addChannel(aggregate, ch, options, nullptr) != kIOReturnSuccess) {
                detail::storeError(error, kIOReturnError, "couldn't create channel");
                return kIOReturnError;
            }
        }
    }
    return kIOReturnSuccess;
}

namespace {

Ref<Dictionary> makeChannelForService(const deviceports::Entry& driver, const Ref<Array>& legend,
                                      const Ref<String>& group, const Ref<String>& subgroup,
                                      const Ref<Dictionary>& info, Ref<Error>* error) {
    if (!driver.valid()) {
        detail::storeError(error, kIOReturnBadArgument, "error extracting driver info");
        return nullptr;
    }
    return makeChannel(driver.registryId(), IOReportCopyDriverName(driver), legend, group, subgroup, info, error);
}

} // namespace

Ref<Dictionary> IOReportCopyChannelsForDriver(const deviceports::Entry& driver, uint32_t options,
                                              Ref<Error>* error) {
    if (!driver.valid()) {
        detail::storeError(error, kIOReturnBadArgument, "invalid driver");
        return nullptr;
    }
    auto agg = IOReportCreateAggregate(options);
    if (!agg) {
        detail::storeError(error, kIOReturnNoMemory, "could not allocate collection");
        return nullptr;
    }
    if (!driver.property(kKeyLegendPublic)) return agg;
    auto legend = driver.property(kKeyLegend);
    if (!legend) {
        detail::storeError(error, kIOReturnNotFound, "no legend");
        return nullptr;
    }
    auto groups = prim::cast<Array>(legend);
    if (!groups) {
        detail::storeError(error, kIOReturnInternalError, "bad legend");
        return nullptr;
    }
    if (detail::addLegendChannels(agg, driver.registryId(), IOReportCopyDriverName(driver), groups, options, error) !=
        kIOReturnSuccess)
        return nullptr;
    return agg;
}

namespace {

// The aggregate a copy over several drivers fills.
Ref<Dictionary> resultAggregate(uint32_t options, Ref<Error>* error) {
    auto result = IOReportCreateAggregate(options);
    if (!result) detail::storeError(error, kIOReturnNoMemory, "couldn't make dict");
    return result;
}

// The drivers that match, one at a time. Entries are snapshots of the
// registry, so the set cannot change under the walk and it never aborts.
Return applyToMatchingServices(const deviceports::Matching& matching,
                               const std::function<Return(const deviceports::Entry&)>& step) {
    for (const auto& service : deviceports::matchingServices(matching)) {
        if (Return r = step(service)) return r;
    }
    return kIOReturnSuccess;
}

} // namespace

Ref<Dictionary> IOReportCopyChannelsForDrivers(const deviceports::Matching* matching, uint32_t options,
                                               Ref<Error>* error) {
    if (!matching) {
        detail::storeError(error, kIOReturnBadArgument, "no matching dict");
        return nullptr;
    }
    auto result = resultAggregate(options, error);
    if (!result) return nullptr;
    Return r = applyToMatchingServices(*matching, [&](const deviceports::Entry& driver) -> Return {
        Ref<Error> driverError;
        auto channels = IOReportCopyChannelsForDriver(driver, 0, &driverError);
        if (!channels) {
            // One driver's failure fails the whole copy, as a general error.
            detail::storeError(error, kIOReturnError, driverError ? driverError->message().c_str() : nullptr);
            return kIOReturnError;
        }
        return IOReportMergeChannels(result, channels, error) ? kIOReturnError : kIOReturnSuccess;
    });
    if (r != kIOReturnSuccess) return nullptr;
    return result;
}

Ref<Dictionary> IOReportCopyAllChannels(uint32_t options, Ref<Error>* error) {
    auto matching = deviceports::Matching::byProperty(kKeyLegendPublic, true);
    auto result = resultAggregate(options, error);
    if (!result) return nullptr;
    Return r = applyToMatchingServices(matching, [&](const deviceports::Entry& driver) -> Return {
        Ref<Error> driverError;
        auto channels = IOReportCopyChannelsForDriver(driver, options, &driverError);
        if (!channels) {
            if (driverError) {
                auto name = IOReportCopyDriverName(driver);
                iorErrLog(options, name ? name->value().c_str() : nullptr, driverError);
            }
            return kIOReturnSuccess;
        }
        return IOReportMergeChannels(result, channels, error) ? kIOReturnError : kIOReturnSuccess;
    });
    if (r != kIOReturnSuccess) return nullptr;
    return result;
}

Ref<Dictionary> IOReportCopyChannelsWithID(const deviceports::Matching* matching, uint64_t channelID,
                                           Ref<Error>* error) {
    if (!matching) return nullptr;
    auto result = resultAggregate(0, error);
    if (!result) return nullptr;
    Return r = applyToMatchingServices(*matching, [&](const deviceports::Entry& driver) -> Return {
        auto legend = makeLegendEntry(channelID, 0, nullptr, error);
        if (!legend) return kIOReturnNoMemory;
        auto ch = makeChannelForService(driver, legend, nullptr, nullptr, nullptr, error);
        if (!ch) return kIOReturnError;
        return addChannel(result, ch, 0, error);
    });
    if (r != kIOReturnSuccess) return nullptr;
    return result;
}

Return IOReportAddChannelDescription(const Ref<Dictionary>& aggregate, uint64_t driverID,
                                     const Ref<String>& driverName, uint64_t channelID, uint64_t channelType,
                                     const Ref<String>& channelName, const Ref<String>& group,
                                     const Ref<String>& subgroup, const Ref<Dictionary>& channelInfo,
                                     Ref<Error>* error) {
    auto legend = makeLegendEntry(channelID, channelType, channelName, error);
    if (!legend) return kIOReturnNoMemory;
    auto ch = makeChannel(driverID, driverName, legend, group, subgroup, channelInfo, error);
    if (!ch) return kIOReturnError;
    return addChannel(aggregate, ch, _getAggregateOpts(aggregate), error);
}

int IOReportMergeChannels(const Ref<Dictionary>& destination, const Ref<Dictionary>& source, Ref<Error>* error) {
    if (!destination || !source || destination == source) {
        detail::storeError(error, kIOReturnBadArgument, "bad argument");
        return kIOReportWalkFailed;
    }
    const uint32_t options = _getAggregateOpts(destination);
    return IOReportIterate(source, [&](const Ref<Dictionary>& ch) {
        return addChannel(destination, ch, options, error) == kIOReturnSuccess ? kIOReportIterOk
                                                                               : kIOReportIterFailed;
    });
}

// ---- Walks ---------------------------------------------------------------------------

namespace {

// Same channel: driver id, channel id and channel type all equal. -1 when
// either type cannot be read.
int sameChannel(const Ref<Dictionary>& a, const Ref<Dictionary>& b) {
    // Copies of one subscribed channel share its legend and driver id: the
    // same channel, when its type can be read.
    const prim::Value* legend = a->lookup(*detail::legendKey());
    if (legend && legend == b->lookup(*detail::legendKey()) &&
        a->lookup(*detail::driverIDKey()) == b->lookup(*detail::driverIDKey()))
        return detail::readLegend(legend).hasType ? 1 : -1;
    const auto la = detail::readLegend(legend), lb = detail::readLegend(*b);
    if (!la.hasType || !lb.hasType) return -1;
    return la.type == lb.type && IOReportChannelGetDriverID(a) == IOReportChannelGetDriverID(b) &&
           la.channelID == lb.channelID;
}

// The dictionary at `i` of a list of channels (null when it is none), held
// for one step of a walk: with a reference taken, or, for the library's own
// walks, whose blocks leave the lists alone, borrowed from the list, so that
// a sample pays no counting per channel for it.
class HeldChannel {
public:
    HeldChannel() = default;
    HeldChannel(const Array& list, size_t i, bool borrow) : borrowed_(borrow) {
        const auto items = list.items();
        auto* held = const_cast<Dictionary*>(i < items.size() ? detail::peek<Dictionary>(items[i].get()) : nullptr);
        ref_ = borrow ? Ref<Dictionary>::adopt(held) : Ref<Dictionary>::retain(held);
    }
    HeldChannel(HeldChannel&& o) noexcept : ref_(std::move(o.ref_)), borrowed_(o.borrowed_) {}
    HeldChannel& operator=(HeldChannel&& o) noexcept {
        drop();
        ref_ = std::move(o.ref_);
        borrowed_ = o.borrowed_;
        return *this;
    }
    ~HeldChannel() { drop(); }

    const Ref<Dictionary>& get() const { return ref_; }
    explicit operator bool() const { return bool(ref_); }

private:
    void drop() {
        if (borrowed_) (void)ref_.detach();
        ref_.reset();
    }
    Ref<Dictionary> ref_;
    bool borrowed_ = false;
};

struct Walk {
    detail::WalkMode mode;
    const detail::WalkBlock& block;
    bool borrows;
    bool compares() const { return mode == detail::WalkMode::Compare || mode == detail::WalkMode::CompareBare; }
    bool copies() const {
        return mode == detail::WalkMode::Clone || mode == detail::WalkMode::Skeleton || compares();
    }
    bool copiesChannels() const { return copies() && mode != detail::WalkMode::Skeleton; }

    int level(const Ref<Dictionary>& agg, const Ref<Dictionary>& second, const Ref<Dictionary>& out);
    int subAggregates(const Ref<Dictionary>& agg, const Ref<String>& key, const Ref<Dictionary>& second,
                      const Ref<Dictionary>& out);
};

int Walk::level(const Ref<Dictionary>& agg, const Ref<Dictionary>& second, const Ref<Dictionary>& out) {
    using detail::WalkMode;
    if (!agg) return kIOReportWalkFailed;
    if (compares() && !second) return kIOReportWalkFailed;
    int result = 0;
    Ref<Array> channels, others;
    if (auto v = agg->get(*"IOReportChannels"_key)) {
        channels = prim::cast<Array>(v);
        if (!channels) return kIOReportWalkFailed;
        if (compares()) {
            others = prim::cast<Array>(second->get(*"IOReportChannels"_key));
            if (!others) return kIOReportWalkFailed;
        }
    }
    if (channels) {
        Ref<Array> kept;
        if (copies()) kept = Array::make(channels->size());
        size_t searchStart = 0;
        bool searched = false;
        for (size_t i = 0; i < channels->size();) {
            const HeldChannel held(*channels, i, borrows);
            const Ref<Dictionary>& ch = held.get();
            if (!ch) {
                result |= kIOReportWalkFailed;
                break;
            }
            Ref<Dictionary> copy;
            if (copiesChannels() && mode != WalkMode::CompareBare) copy = detail::shallowCopy(ch);
            int r = 0;
            if (compares()) {
                HeldChannel counterpart;
                if (i < others->size()) {
                    HeldChannel o(*others, i, borrows);
                    int same = o ? sameChannel(o.get(), ch) : 0;
                    if (same < 0) {
                        result |= kIOReportWalkFailed;
                        break;
                    }
                    if (same) counterpart = std::move(o);
                    if (!counterpart) {
                        // The first search starts after this channel; later
                        // ones after the last counterpart a search found.
                        if (!searched) searchStart = i + 1;
                        searched = true;
                        size_t j = searchStart;
                        for (; j < others->size(); ++j) {
                            HeldChannel c(*others, j, borrows);
                            int s = c ? sameChannel(c.get(), ch) : 0;
                            if (s < 0) {
                                result |= kIOReportWalkFailed;
                                break;
                            }
                            if (s) {
                                counterpart = std::move(c);
                                searchStart = j + 1;
                                break;
                            }
                        }
                        if (result & kIOReportIterFailed) break;
                    }
                } else {
                    uint64_t t;
                    if (getChannelType(ch, &t)) {
                        result |= kIOReportWalkFailed;
                        break;
                    }
                }
                if (counterpart) {
                    if (mode == WalkMode::Compare &&
                        cloneElements(copy, counterpart.get(), kCloneElementsClearValues) != kIOReturnSuccess) {
                        result |= kIOReportWalkFailed;
                        break;
                    }
                    r = block(counterpart.get(), ch, copy);
                }
            } else {
                r = block(nullptr, ch, copy);
            }
            if (mode == WalkMode::Prune && r == kIOReportIterSkipped) {
                channels->removeAt(i);
                result |= r;
                continue;
            }
            if (copies() && r == 0)
                kept->append(!copiesChannels() ? ch : copy ? std::move(copy) : detail::shallowCopy(ch));
            result |= r;
            if (r & kIOReportIterFailed) break;
            ++i;
        }
        if (copies() && !(result & kIOReportIterFailed)) out->set("IOReportChannels"_key, std::move(kept));
        if (mode == WalkMode::Prune && channels->empty()) agg->remove(*"IOReportChannels"_key);
    }
    if (!(result & kIOReportIterFailed)) result |= subAggregates(agg, "IOReportDrivers"_key, second, out);
    if (!(result & kIOReportIterFailed)) result |= subAggregates(agg, "IOReportChannelGroups"_key, second, out);
    return result;
}

int Walk::subAggregates(const Ref<Dictionary>& agg, const Ref<String>& key, const Ref<Dictionary>& second,
                        const Ref<Dictionary>& out) {
    auto v = agg->get(*key);
    if (!v) return 0;
    auto map = prim::cast<Dictionary>(v);
    if (!map) return kIOReportWalkFailed;
    Ref<Dictionary> secondMap;
    if (compares()) {
        secondMap = prim::cast<Dictionary>(second->get(*key));
        if (!secondMap) return kIOReportWalkFailed;
    }
    Ref<Dictionary> outMap;
    if (copies()) {
        outMap = Dictionary::make();
        out->set(key, outMap);
    }
    int result = kIOReportWalkFailed;
    for (const auto& e : *map) {
        auto name = prim::cast<String>(e.key);
        auto sub = prim::cast<Dictionary>(e.value);
        if (!name || !sub) continue;
        Ref<Dictionary> secondSub = secondMap ? prim::cast<Dictionary>(secondMap->get(*name)) : nullptr;
        Ref<Dictionary> outSub = copies() ? Dictionary::make() : nullptr;
        result = level(sub, secondSub, outSub);
        if (copies() && !(result & kIOReportIterFailed)) outMap->set(name, std::move(outSub));
        if (result & kIOReportIterFailed) break;
    }
    if (mode == detail::WalkMode::Prune) {
        std::vector<Ref<prim::Value>> empty;
        for (const auto& e : *map) {
            auto sub = prim::cast<Dictionary>(e.value);
            if (sub && sub->empty()) empty.push_back(e.key);
        }
        for (const auto& k : empty) map->remove(*k);
        if (map->empty()) agg->remove(*key);
    }
    return result;
}

} // namespace

int detail::walkAggregate(const Ref<Dictionary>& aggregate, const Ref<Dictionary>& second, WalkMode mode,
                          const WalkBlock& block, Ref<Dictionary>* out, bool ownBlock) {
    if (!aggregate) return kIOReportWalkFailed;
    if ((mode == WalkMode::Compare || mode == WalkMode::CompareBare) && !second) return kIOReportWalkFailed;
    Walk walk{mode, block, ownBlock};
    Ref<Dictionary> fresh;
    if (walk.copies()) fresh = IOReportCreateAggregate(_getAggregateOpts(aggregate));
    int result = walk.level(aggregate, second, fresh);
    if (out) *out = (result & kIOReportIterFailed) ? nullptr : fresh;
    return result;
}

int IOReportIterate(const Ref<Dictionary>& aggregate, const IOReportIterateBlock& block) {
    return detail::walkAggregate(aggregate, nullptr, detail::WalkMode::Visit,
                                 [&](const Ref<Dictionary>&, const Ref<Dictionary>& ch, const Ref<Dictionary>&) {
                                     return block(ch);
                                 },
                                 nullptr);
}

int IOReportPrune(const Ref<Dictionary>& aggregate, const IOReportIterateBlock& block) {
    return detail::walkAggregate(aggregate, nullptr, detail::WalkMode::Prune,
                                 [&](const Ref<Dictionary>&, const Ref<Dictionary>& ch, const Ref<Dictionary>&) {
                                     return block(ch);
                                 },
                                 nullptr);
}

int IOReportGetChannelCount(const Ref<Dictionary>& aggregate) {
    int count = 0;
    int r = IOReportIterate(aggregate, [&](const Ref<Dictionary>&) {
        ++count;
        return kIOReportIterOk;
    });
    return (r & kIOReportIterFailed) ? -1 : count;
}

Ref<Dictionary> cloneAggregate(const Ref<Dictionary>& aggregate, const IOReportCloneBlock& block) {
    Ref<Dictionary> out;
    detail::walkAggregate(aggregate, nullptr, detail::WalkMode::Clone,
                          [&](const Ref<Dictionary>&, const Ref<Dictionary>& ch, const Ref<Dictionary>& copy) {
                              return block(ch, copy);
                          },
                          &out);
    return out;
}

Ref<Dictionary> compareAggregates(const Ref<Dictionary>& aggregate, const Ref<Dictionary>& other,
                                  const IOReportCompareBlock& block) {
    Ref<Dictionary> out;
    int r = detail::walkAggregate(aggregate, other, detail::WalkMode::Compare, block, &out);
    return r == 0 ? out : nullptr;
}

// ---- Filters --------------------------------------------------------------------------

namespace {

Ref<Dictionary> copyAllPruned(uint32_t options, Ref<Error>* error, const IOReportIterateBlock& keep) {
    auto all = IOReportCopyAllChannels(options, error);
    if (!all) return nullptr;
    if (IOReportPrune(all, keep) & kIOReportIterFailed) {
        detail::storeError(error, kIOReturnError, "channel pruning failed");
        return nullptr;
    }
    return all;
}

int keepWhen(bool keep) { return keep ? kIOReportIterOk : kIOReportIterSkipped; }

} // namespace

Ref<Dictionary> IOReportCopyChannelsInCategories(uint16_t categories, uint32_t options, Ref<Error>* error) {
    return copyAllPruned(options, error, [&](const Ref<Dictionary>& ch) {
        return keepWhen((IOReportChannelGetCategories(ch) & categories) != 0);
    });
}

Ref<Dictionary> IOReportCopyChannelsOfFormat(uint8_t format, uint32_t options, Ref<Error>* error) {
    return copyAllPruned(options, error,
                         [&](const Ref<Dictionary>& ch) { return keepWhen(IOReportChannelGetFormat(ch) == format); });
}

Ref<Dictionary> IOReportCopyChannelsWithUnit(uint64_t unit, uint32_t options, Ref<Error>* error) {
    return copyAllPruned(options, error,
                         [&](const Ref<Dictionary>& ch) { return keepWhen(IOReportChannelGetUnit(ch) == unit); });
}

int IOReportSelectChannelsInGroup(const Ref<Dictionary>& aggregate, const char* group, const char* subgroup,
                                  Ref<Error>* error) {
    if (!group && !subgroup) {
        detail::storeError(error, kIOReturnBadArgument, "no group or subgroup!");
        return 1;
    }
    int r = IOReportPrune(aggregate, [&](const Ref<Dictionary>& ch) {
        if (group) {
            auto g = IOReportChannelGetGroup(ch);
            if (!g || g->value() != group) return kIOReportIterSkipped;
        }
        if (subgroup) {
            auto s = IOReportChannelGetSubGroup(ch);
            if (!s || s->value() != subgroup) return kIOReportIterSkipped;
        }
        return kIOReportIterOk;
    });
    if (r & kIOReportIterFailed) {
        detail::storeError(error, kIOReturnError, "channel pruning failed");
        return 1;
    }
    return r;
}

Ref<Dictionary> IOReportCopyChannelsInGroup(const char* group, const char* subgroup, uint32_t options,
                                            Ref<Error>* error) {
    auto all = IOReportCopyAllChannels(options, error);
    if (!all) return nullptr;
    if (IOReportSelectChannelsInGroup(all, group, subgroup, error) & kIOReportIterFailed) return nullptr;
    return all;
}

// ---- Channel accessors ------------------------------------------------------------------

detail::Legend detail::readLegend(const prim::Value* value) {
    Legend out;
    const auto* legend = peek<Array>(value);
    if (!legend) return out;
    const auto items = legend->items();
    uint64_t v = 0;
    if (items.size() > 0 && readU64(items[0].get(), &v)) out.channelID = v;
    if (items.size() > 1 && readU64(items[1].get(), &v)) {
        out.type = v;
        out.hasType = true;
    }
    return out;
}

detail::Legend detail::readLegend(const Dictionary& channel) { return readLegend(channel.lookup(*legendKey())); }

Return getChannelType(const Ref<Dictionary>& channel, uint64_t* type) {
    if (!channel) return kIOReturnError;
    const auto legend = detail::readLegend(*channel);
    if (!legend.hasType) return kIOReturnError;
    if (type) *type = legend.type;
    return kIOReturnSuccess;
}

Return setChannelType(const Ref<Dictionary>& channel, uint64_t type) {
    if (!channel) return kIOReturnError;
    auto legend = channel->getArray(kKeyLegendChannel);
    if (!legend || legend->size() < 2) return kIOReturnError;
    legend->set(1, Number::fromUInt(type));
    return kIOReturnSuccess;
}

Ref<String> IOReportChannelGetGroup(const Ref<Dictionary>& channel) {
    return channel ? channel->get<String>(kKeyGroupName) : nullptr;
}

Ref<String> IOReportChannelGetSubGroup(const Ref<Dictionary>& channel) {
    return channel ? channel->get<String>(kKeySubGroupName) : nullptr;
}

Ref<String> IOReportChannelGetChannelName(const Ref<Dictionary>& channel) {
    if (!channel) return nullptr;
    if (auto cached = channel->get<String>(kKeyChannelName)) return cached;
    Ref<String> name;
    if (auto legend = channel->getArray(kKeyLegendChannel)) name = legend->get<String>(2);
    if (!name) {
        uint64_t id = IOReportChannelGetChannelID(channel);
        if (id != kIOReportNoValue) name = _copyPrintableIDString(id);
    }
    if (name) channel->set(kKeyChannelName, name);
    return name;
}

uint64_t IOReportChannelGetDriverID(const Ref<Dictionary>& channel) {
    uint64_t id = 0;
    if (!channel || !detail::readU64(channel->lookup(*detail::driverIDKey()), &id)) return kIOReportNoValue;
    return id;
}

Ref<String> IOReportChannelGetDriverName(const Ref<Dictionary>& channel) {
    return channel ? channel->get<String>(kKeyDriverName) : nullptr;
}

uint64_t IOReportChannelGetChannelID(const Ref<Dictionary>& channel) {
    return channel ? detail::readLegend(*channel).channelID : kIOReportNoValue;
}

uint8_t IOReportChannelGetFormat(const Ref<Dictionary>& channel) {
    uint64_t t = 0;
    return getChannelType(channel, &t) ? 0 : uint8_t(t);
}

uint16_t IOReportChannelGetCategories(const Ref<Dictionary>& channel) {
    uint64_t t = 0;
    return getChannelType(channel, &t) ? 0xffff : uint16_t(t >> 16);
}

uint64_t IOReportChannelGetUnit(const Ref<Dictionary>& channel) {
    if (!channel) return kIOReportNoValue;
    auto info = channel->getDict(kKeyChannelInfo);
    uint64_t unit = 0;
    if (!info || !detail::readU64(info->get(kKeyChannelUnit), &unit)) return kIOReportNoValue;
    return unit;
}

Ref<String> IOReportChannelGetUnitLabel(const Ref<Dictionary>& channel) {
    if (!channel) return nullptr;
    if (auto cached = channel->get<String>(kKeyUnitLabel)) return cached;
    auto label = copyUnitLabel(IOReportChannelGetUnit(channel));
    if (label) channel->set(kKeyUnitLabel, label);
    return label;
}

Ref<Data> getChannelConfig(const Ref<Dictionary>& channel) {
    if (!channel) return nullptr;
    auto info = channel->getDict(kKeyChannelInfo);
    return info ? info->getData(kKeyChannelConfig) : nullptr;
}

Ref<String> IOReportChannelCopyDescription(const Ref<Dictionary>& channel, const void*, const char* prefix) {
    uint64_t type = 0;
    if (!channel || getChannelType(channel, &type)) return nullptr;
    auto text = [](const Ref<String>& s) { return s ? s->value() : std::string("(none)"); };
    std::string out = detail::format(
        "%s%s %s < %#llx (%s) | G/g %s/%s | cat %#04x | format %#04x | elts %u >\n", prefix ? prefix : "",
        text(IOReportChannelGetDriverName(channel)).c_str(), text(IOReportChannelGetChannelName(channel)).c_str(),
        (unsigned long long)IOReportChannelGetChannelID(channel), text(IOReportChannelGetUnitLabel(channel)).c_str(),
        text(IOReportChannelGetGroup(channel)).c_str(), text(IOReportChannelGetSubGroup(channel)).c_str(),
        unsigned(uint16_t(type >> 16)), unsigned(uint8_t(type)), unsigned(IOReportChannelTypeElementCount(type)));
    return String::make(std::move(out));
}

// ---- Utilities ---------------------------------------------------------------------------

Ref<Dictionary> IOReportCreateUnitInfo(uint64_t unit) {
    auto info = Dictionary::make();
    info->set(kKeyChannelUnit, Number::fromUInt(unit));
    return info;
}

Ref<String> IOReportCopyDriverName(const deviceports::Entry& entry) {
    if (!entry.valid()) return nullptr;
    std::string name = entry.name();
    if (name.empty()) return nullptr;
    return String::make(detail::format("%s <id %#llx>", name.c_str(), (unsigned long long)entry.registryId()));
}

Ref<String> IOReportCopyCurrentProcessName() {
    return String::make(detail::format("%s <pid %d>", program_invocation_short_name, int(getpid())));
}

Ref<String> _copyPrintableIDString(uint64_t id) {
    std::string out;
    for (int shift = 56; shift >= 0; shift -= 8) {
        unsigned char c = uint8_t(id >> shift);
        if (c == 0) continue;
        if (c < 0x20 || c > 0x7e) return nullptr;
        out.push_back(char(c));
    }
    if (out.empty()) return nullptr;
    return String::make(std::move(out));
}

Return IOReportWriteStringUTF8(int fd, const Ref<String>& string) {
    if (!string) return kIOReturnBadArgument;
    // Our strings hold UTF-8 already: no conversion buffer is needed.
    const std::string& text = string->value();
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) return kIOReturnIOError;
    if (size_t(n) != text.size()) return kIOReturnUnderrun;
    return kIOReturnSuccess;
}

void iorErrLog(uint32_t options, const char* function, const Ref<Error>& error) {
    if (!(options & kIOReportPrintDriverErrors)) return;
    const char* fn = function ? function : "<unknown> function";
    if (!error)
        std::fprintf(stderr, "%s: %s\n", fn, "<unknown> error");
    else if (!error->message().empty())
        std::fprintf(stderr, "%s: %s\n", fn, error->message().c_str());
    else
        std::fprintf(stderr, "%s: %s\n", fn, error->description().c_str());
}

} // namespace tessel::ioreport
