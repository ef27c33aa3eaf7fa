// Samples: cutting the hub's buffer into channels, reading values of the
// four formats, deltas of two samples and their descriptions.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <mutex>
#include <vector>

#include "wifi/driverapi/ioreport/internal.h"
#include "wifi/driverapi/ioreport/ioreport.h"

namespace tessel::ioreport {

using prim::Number;

namespace {

// An element is 64 bytes: provider id at 0, channel id at 8, channel type at 16, timestamp at 24,
// then four 64-bit value slots from 32 on. These offsets must stay in step with IOReportElement,
// as the code here reads the bytes directly and not through the struct.
constexpr size_t kValueOffset = 32;
constexpr size_t kTimestampOffset = 24;

// Assembled byte by byte, lowest byte first, so the pointer needs no alignment and the result does
// not depend on the machine's byte order. Going down from byte 7 leaves byte 0 in the low bits.
uint64_t rd64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The counterpart of rd64: what it writes, rd64 reads back.
void wr64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Slot `slot` (0 to 3) of one element. Element 1, slot 2 is at 1 * 64 + 32 + 8 * 2 = byte 112.
// There is no bounds check here: callers compare the index with the element count first.
uint64_t value(const uint8_t* elements, size_t element, int slot) {
    return rd64(elements + element * kIOReportElementSize + kValueOffset + 8 * slot);
}

// Elements of a state or histogram channel whose type's element count
// matches the data.
const uint8_t* countedElements(const Ref<Dictionary>& channel, uint8_t format, uint32_t* count) {
    uint32_t n = 0;
    const uint8_t* e = getRawElements(channel, &n, format);
    uint64_t type = 0;
    // A nonzero answer from getChannelType is a failure, and `type` is read after that test.
    // Requiring the counts to be equal lets callers use either one as the bound of their loops.
    // `*count` is left untouched on failure.
    if (!e || getChannelType(channel, &type) || IOReportChannelTypeElementCount(type) != n) return nullptr;
    *count = n;
    return e;
}

// Slots of a histogram element: 0 hits, 1 smallest value, 2 largest value, 3 sum. The sign test
// comes before the cast, since a negative index would turn into a huge unsigned one.
int64_t bucketValue(const Ref<Dictionary>& channel, int index, int slot) {
    uint32_t n = 0;
    const uint8_t* e = countedElements(channel, kIOReportFormatHistogram, &n);
    if (!e || index < 0 || uint32_t(index) >= n) return kIOReportNoValueSigned;
    return int64_t(value(e, size_t(index), slot));
}

// Slots of a state element: 0 the state's id, 1 transitions into it, 2 residency.
int64_t stateValue(const Ref<Dictionary>& channel, int index, int slot) {
    uint32_t n = 0;
    const uint8_t* e = countedElements(channel, kIOReportFormatState, &n);
    if (!e || index < 0 || uint32_t(index) >= n) return kIOReportNoValueSigned;
    return int64_t(value(e, size_t(index), slot));
}

} // namespace

// The pointer is borrowed from the channel's data: setting new elements on the channel, or
// dropping it, may end its life, so read what is needed before either. `count` may be null, and is
// written on success alone.
const uint8_t* getRawElements(const Ref<Dictionary>& channel, uint32_t* count, uint8_t format) {
    uint64_t type = 0;
    if (!channel || getChannelType(channel, &type) || uint8_t(type) != format) return nullptr;
    const Data* data = detail::peek<Data>(channel->lookup(*detail::rawElementsKey()));
    if (!data) return nullptr;
    // Whole elements are counted and a partial one at the end is ignored: 130 bytes give 2.
    if (count) *count = uint32_t(data->size() / kIOReportElementSize);
    return data->begin();
}

// Gives the destination its own copy of the source's elements. With the clear flag the four value
// slots of each become kIOReportNoValue, while ids, type and timestamp stay. The source is not
// changed, and the two arguments may be records that share other entries.
Return cloneElements(const Ref<Dictionary>& destination, const Ref<Dictionary>& source, uint32_t flags) {
    if (!destination || !source) return kIOReturnError;
    auto data = source->getData(kKeyRawElements);
    if (!data) return kIOReturnError;
    std::vector<uint8_t> bytes = data->vector();
    if (flags & kCloneElementsClearValues) {
        for (size_t off = 0; off + kIOReportElementSize <= bytes.size(); off += kIOReportElementSize)
            for (int s = 0; s < 4; ++s) wr64(&bytes[off + kValueOffset + 8 * s], kIOReportNoValue);
    }
    destination->set(detail::rawElementsKey(), Data::make(bytes));
    return kIOReturnSuccess;
}

// ---- Samples kept as values -----------------------------------------------------------

// A sample's levels as the subscribed set has them, with the set's channels
// themselves in its lists, and beside them each channel's elements, in the
// order a walk of the levels meets the channels. The dictionary callers
// know is made from them on the first request: in the skeleton itself when
// no delta shares it, else in a copy of its levels.
class detail::SampleValues final : public prim::Object {
public:
    static prim::TypeID staticTypeID() {
        static const prim::TypeID id = prim::registerType("IOReportSampleValues");
        return id;
    }
    prim::TypeID typeID() const override { return staticTypeID(); }

    // Where one channel's elements lie in `bytes`. An offset is kept and not a pointer, because
    // `bytes` may move when it grows. `channel` is a bare pointer, good for as long as the
    // skeleton's lists still hold that channel.
    struct Kept {
        const Dictionary* channel; // held by the skeleton's lists
        size_t offset, size;
    };
    Ref<Dictionary> skeleton;
    std::vector<Kept> kept;
    std::vector<uint8_t> bytes;

    // Must be called in the order a walk of the skeleton meets the channels, since the build
    // matches records by position. A first channel of two elements gets offset 0 and size 128; the
    // next starts at 128.
    void keep(const Dictionary* channel, const uint8_t* elements, size_t size) {
        kept.push_back({channel, bytes.size(), size});
        bytes.insert(bytes.end(), elements, elements + size);
    }
    // Pairs with the release store in dictionary(): whoever sees true here also sees the finished
    // dictionary. A false answer may be out of date at once, which is why whileKept looks again
    // under the locks.
    bool built() const { return built_.load(std::memory_order_acquire); }

    const Ref<Dictionary>& dictionary() const {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (!built_.load(std::memory_order_relaxed)) {
            size_t next = 0;
            dictionary_ = shared_ ? copyLevels(*skeleton, next) : fillLevels(next);
            // Every kept record must have been used, otherwise levels and records do not belong
            // together and the answer is null. A null result is kept like a good one: built_ is
            // set either way, so the build is not tried again.
            if (next != kept.size()) dictionary_ = nullptr;
            built_.store(true, std::memory_order_release);
        }
        return dictionary_;
    }

    // What `step` answers, run while neither sample can be made a
    // dictionary; false when one has been.
    template <class Step>
    static bool whileKept(const SampleValues& older, const SampleValues& newer, const Step& step) {
        // Both samples stay locked while `step` runs, so no other thread can fill a skeleton that
        // is being read. std::lock takes the two without deadlock even when another thread asks
        // for the same pair in reverse order.
        std::unique_lock<std::mutex> a(older.mutex_, std::defer_lock), b(newer.mutex_, std::defer_lock);
        // A delta of a sample against itself has one mutex, and locking it twice from one thread
        // is undefined.
        if (&older == &newer) a.lock();
        else std::lock(a, b);
        // Looked at again under the locks: another thread may have built a dictionary since the
        // caller's pending(). Relaxed reads are enough, as built_ is set under the same mutexes.
        if (older.built_.load(std::memory_order_relaxed) || newer.built_.load(std::memory_order_relaxed)) return false;
        return step();
    }
    // A delta holds this skeleton too (under whileKept's lock).
    void shareSkeleton() const { shared_ = true; }

private:
    // The copy shares the channel's other values, legend included, and differs in its elements.
    // The subscribed set's own record is left without this sample's data.
    Ref<Dictionary> copyOf(const Kept& k) const {
        auto copy = detail::shallowCopy(*k.channel);
        copy->set(detail::rawElementsKey(), Data::make(bytes.data() + k.offset, k.size));
        return copy;
    }
    // Lists of channels are the skeleton's only arrays, and they meet the
    // channels in the order the cut kept them.
    Ref<Dictionary> copyLevels(const Dictionary& level, size_t& next) const {
        auto out = Dictionary::make(level.size());
        for (const auto& e : level) {
            if (const auto* sub = detail::peek<Dictionary>(e.value.get())) {
                auto copy = copyLevels(*sub, next);
                if (!copy) return nullptr;
                out->set(e.key, std::move(copy));
            } else if (const auto* list = detail::peek<Array>(e.value.get())) {
                auto channels = Array::make(list->size());
                for (const auto& item : list->items()) {
                    // Compared by identity: a list holding anything but the expected channel would
                    // give one channel another's elements, so the whole build is given up.
                    if (next >= kept.size() || kept[next].channel != item.get()) return nullptr;
                    channels->append(copyOf(kept[next++]));
                }
                out->set(e.key, std::move(channels));
            } else {
                // Other values are shared with the skeleton, not copied.
                out->set(e.key, e.value);
            }
        }
        return out;
    }
    // The skeleton made the dictionary: each channel in its list replaced
    // by its copy.
    Ref<Dictionary> fillLevels(size_t& next) const {
        // A std::function because the lambda calls itself by name. Arrays change in place and the
        // dictionaries' own entries do not, so the loop over a level stays valid while its lists
        // are filled.
        const std::function<bool(const Dictionary&)> fill = [&](const Dictionary& level) {
            for (const auto& e : level) {
                if (const auto* sub = detail::peek<Dictionary>(e.value.get())) {
                    if (!fill(*sub)) return false;
                } else if (const auto* list = detail::peek<Array>(e.value.get())) {
                    auto* writable = const_cast<Array*>(list);
                    for (size_t i = 0; i < list->size(); ++i) {
                        if (next >= kept.size() || kept[next].channel != list->items()[i].get()) return false;
                        // The list still holds the channel while its copy is made.
                        writable->set(i, copyOf(kept[next++]));
                    }
                }
            }
            return true;
        };
        return fill(*skeleton) ? skeleton : nullptr;
    }

    mutable std::mutex mutex_;
    mutable Ref<Dictionary> dictionary_;
    mutable std::atomic<bool> built_{false};
    // A delta holds the skeleton too: it is copied, never filled.
    mutable bool shared_ = false;
};

// A sample has either values_ or built_. The values are stored as a plain prim::Object because the
// header knows SampleValues by declaration alone; values() casts back, which is sound as this
// constructor is where values_ gets its object.
IOReportSample::IOReportSample(Ref<detail::SampleValues> values) : values_(std::move(values)) {}

const detail::SampleValues* IOReportSample::values() const {
    return static_cast<const detail::SampleValues*>(values_.get());
}

const Ref<Dictionary>& IOReportSample::dictionary() const { return values_ ? values()->dictionary() : built_; }

const detail::SampleValues* IOReportSample::pending() const {
    return values_ && !values()->built() ? values() : nullptr;
}

// ---- Cutting samples ---------------------------------------------------------------

IOReportSample IOReportCreateSamplesRaw(const Ref<Dictionary>& channels, const Ref<Data>& data, Ref<Error>* error) {
    // Null data becomes a null base and size 0, which cutSamples refuses with
    // kIOReturnBadArgument. The bytes are copied into the sample, so `data` need not outlive the
    // call.
    return detail::cutSamples(channels, data ? data->begin() : nullptr, data ? data->size() : 0, error);
}

namespace {

// The runs of the buffer, in order, up to a short or malformed tail, and
// each channel's first run found by its ids.
class Runs {
public:
    // Both members refer to the thread's storage. Clearing keeps the capacity of earlier cuts, so
    // a buffer of similar size needs no new allocation.
    Runs(const uint8_t* base, size_t usable) : runs_(storage().runs), slots_(storage().slots) {
        runs_.clear();
        for (size_t off = 0; off + kIOReportElementSize <= usable;) {
            const uint64_t type = rd64(base + off + 16);
            const size_t count = IOReportChannelTypeElementCount(type);
            if (count == 0) {
                endsMalformed_ = true;
                break;
            }
            // A run reaching past the end stops the walk without marking it malformed. With 192
            // usable bytes and a first run of 2 elements, a second claiming 2 needs 128 bytes
            // where 64 are left: its channel counts as missing, not as a failure of the cut.
            if (count * kIOReportElementSize > usable - off) break;
            runs_.push_back({rd64(base + off), rd64(base + off + 8), type, base + off, count});
            off += count * kIOReportElementSize;
        }
        // A table of at least twice as many places as runs, each holding
        // the number (+ 1) of the first run of some ids: filled in buffer
        // order, a later run of the same ids finds its place taken.
        size_t places = 16;
        while (places < 2 * runs_.size()) places *= 2;
        // The number of places is a power of two, so `& mask_` wraps an index round the table. 9
        // runs need at least 18 places and get 32.
        mask_ = places - 1;
        slots_.assign(places, 0);
        // Places hold k + 1 so that 0 can mean empty. The inner loop ends at an empty place or at
        // a run with the same ids; in the second case the earlier run is kept.
        for (uint32_t k = 0; k < runs_.size(); ++k) {
            size_t i = home(runs_[k].driverID, runs_[k].channelID);
            for (; slots_[i] != 0; i = (i + 1) & mask_)
                if (sameIDs(runs_[slots_[i] - 1], runs_[k])) break;
            if (slots_[i] == 0) slots_[i] = k + 1;
        }
    }
    // A copy would refer to the same thread storage, and the next cut would change both.
    Runs(const Runs&) = delete;
    Runs& operator=(const Runs&) = delete;

    // `bytes` points into the buffer being cut, which may be a mapping, so a run must not be kept
    // beyond the cut.
    struct Run {
        uint64_t driverID, channelID, type;
        const uint8_t* bytes;
        size_t count;
    };

    // The search ends because at least half of the places are empty. The pointer returned is into
    // the thread's list and is good until the next Runs is made on this thread.
    const Run* find(uint64_t driverID, uint64_t channelID) const {
        for (size_t i = home(driverID, channelID); slots_[i] != 0; i = (i + 1) & mask_) {
            const Run& r = runs_[slots_[i] - 1];
            if (r.driverID == driverID && r.channelID == channelID) return &r;
        }
        return nullptr;
    }
    // A run of no elements stopped the walk: a channel not found before it
    // fails the cut, as its data cannot be told apart from what follows.
    bool endsMalformed() const { return endsMalformed_; }
    size_t count() const { return runs_.size(); }

private:
    static bool sameIDs(const Run& a, const Run& b) { return a.driverID == b.driverID && a.channelID == b.channelID; }
    size_t home(uint64_t driverID, uint64_t channelID) const {
        // Ids are often alike in their low bits: mixed, the high bits pick.
        const uint64_t h = (driverID * 0x9E3779B97F4A7C15ull) ^ channelID;
        return size_t((h * 0xBF58476D1CE4E5B9ull) >> 32) & mask_;
    }
    // One list and table per thread, kept from one cut to the next: a list
    // of a few hundred runs is a request that makes the C library first
    // gather up every small block freed since, on every sample. A cut never
    // starts another on its thread while it runs.
    struct Storage {
        std::vector<Run> runs;
        std::vector<uint32_t> slots;
    };
    static Storage& storage() {
        static thread_local Storage kept;
        return kept;
    }
    std::vector<Run>& runs_;
    std::vector<uint32_t>& slots_;
    size_t mask_ = 0;
    bool endsMalformed_ = false;
};

} // namespace

// The buffer is walked once; each channel then looks its run up. The
// sample keeps the runs' bytes, not a record per channel.
IOReportSample detail::cutSamples(const Ref<Dictionary>& channels, const uint8_t* base, size_t size,
                                  Ref<Error>* error) {
    if (!channels || !base || size < kIOReportElementSize) {
        detail::storeError(error, kIOReturnBadArgument, "couldn't create samples");
        return nullptr;
    }
    // Rounded down to whole elements: 200 bytes give 192.
    const size_t usable = size / kIOReportElementSize * kIOReportElementSize;
    const Runs runs(base, usable);
    bool missing = false;
    auto values = prim::make<detail::SampleValues>();
    values->bytes.reserve(usable);
    values->kept.reserve(runs.count());
    // Result 0 keeps the channel in the skeleton, kIOReportIterSkipped leaves it out, and
    // kIOReportIterFailed has bit 0 set and gives up the whole walk's result. A record is kept
    // exactly when its channel stays, which holds `kept` and the skeleton in step.
    const auto take = [&](const Ref<Dictionary>&, const Ref<Dictionary>& channel, const Ref<Dictionary>&) {
        const uint64_t driverID = IOReportChannelGetDriverID(channel);
        const auto legend = detail::readLegend(*channel);
        if (const auto* run = runs.find(driverID, legend.channelID)) {
            // The skeleton holds the set's own channels, so the type learned from the buffer is
            // written into the caller's set and is there for later cuts. A type whose format is
            // already known is not replaced.
            if (!legend.hasType || uint8_t(legend.type) == kIOReportFormatUnknown) setChannelType(channel, run->type);
            values->keep(channel.get(), run->bytes, run->count * kIOReportElementSize);
            return kIOReportIterOk;
        }
        if (runs.endsMalformed()) return kIOReportIterFailed;
        missing = true;
        return kIOReportIterSkipped;
    };
    detail::walkAggregate(channels, nullptr, detail::WalkMode::Skeleton, take, &values->skeleton, true);
    if (!values->skeleton) {
        // Picks the code for a walk that left no skeleton. `missing` is set only when the buffer
        // did not end malformed, so a malformed end always reports kIOReturnError, and channels
        // merely absent report kIOReturnNotFound.
        detail::storeError(error, missing ? kIOReturnNotFound : kIOReturnError, "couldn't create samples");
        return nullptr;
    }
    return IOReportSample(std::move(values));
}

// ---- Values -------------------------------------------------------------------------

int64_t IOReportSimpleGetIntegerValue(const Ref<Dictionary>& channel, uint64_t* unit) {
    uint32_t n = 0;
    const uint8_t* e = getRawElements(channel, &n, kIOReportFormatSimple);
    // A simple channel has exactly one element. `unit` is written only when the elements pass this
    // test.
    if (!e || n != 1) return kIOReportNoValueSigned;
    if (unit) *unit = IOReportChannelGetUnit(channel);
    return int64_t(value(e, 0, 0));
}

int64_t IOReportArrayGetValueAtIndex(const Ref<Dictionary>& channel, int index) {
    uint32_t n = 0;
    const uint8_t* e = getRawElements(channel, &n, kIOReportFormatSimpleArray);
    // The product is taken in 64 bits so that it cannot wrap. Each element holds four values:
    // index 6 of a 2-element channel (8 values) is element 1, slot 2.
    if (!e || index < 0 || uint64_t(index) >= uint64_t(n) * 4) return kIOReportNoValueSigned;
    return int64_t(value(e, size_t(index) / 4, index % 4));
}

// Comes from the type alone, without looking at the elements, so a channel may have a count while
// its bucket getters answer no value. -1 means not a histogram or no readable type.
int IOReportHistogramGetBucketCount(const Ref<Dictionary>& channel) {
    uint64_t type = 0;
    if (getChannelType(channel, &type) || uint8_t(type) != kIOReportFormatHistogram) return -1;
    return IOReportChannelTypeElementCount(type);
}

int64_t IOReportHistogramGetBucketHits(const Ref<Dictionary>& ch, int i) { return bucketValue(ch, i, 0); }
int64_t IOReportHistogramGetBucketMinValue(const Ref<Dictionary>& ch, int i) { return bucketValue(ch, i, 1); }
int64_t IOReportHistogramGetBucketMaxValue(const Ref<Dictionary>& ch, int i) { return bucketValue(ch, i, 2); }
int64_t IOReportHistogramGetBucketSum(const Ref<Dictionary>& ch, int i) { return bucketValue(ch, i, 3); }

// Scans up from bucket 0 and takes the smallest value of the first bucket with hits: hits of 0, 0,
// 5 answer from bucket 2. This relies on the buckets being in rising order. If a bucket on the way
// has no hit count, the answer is no value. For another format the count is -1 and the loop does
// not run.
int64_t IOReportHistogramGetMinValue(const Ref<Dictionary>& channel) {
    const int n = IOReportHistogramGetBucketCount(channel);
    for (int i = 0; i < n; ++i) {
        int64_t hits = IOReportHistogramGetBucketHits(channel, i);
        if (hits == kIOReportNoValueSigned) return kIOReportNoValueSigned;
        if (hits != 0) return IOReportHistogramGetBucketMinValue(channel, i);
    }
    return kIOReportNoValueSigned;
}

int64_t IOReportHistogramGetMaxValue(const Ref<Dictionary>& channel) {
    // The same search from the top bucket down, answering with the largest value of the first
    // bucket with hits.
    for (int i = IOReportHistogramGetBucketCount(channel) - 1; i >= 0; --i) {
        int64_t hits = IOReportHistogramGetBucketHits(channel, i);
        if (hits == kIOReportNoValueSigned) return kIOReportNoValueSigned;
        if (hits != 0) return IOReportHistogramGetBucketMaxValue(channel, i);
    }
    return kIOReportNoValueSigned;
}

namespace {

// The buckets' upper bounds from the channel's segment records, cached.
Ref<Array> processedConfig(const Ref<Dictionary>& channel) {
    // The cache lives in the channel's own record, so asking for bounds can change the channel.
    // Failures are not cached and are worked out again on the next call.
    if (auto cached = channel->getArray(kKeyProcessedConfig)) return cached;
    const int buckets = IOReportHistogramGetBucketCount(channel);
    auto config = getChannelConfig(channel);
    if (buckets < 0 || !config || config->size() < 16) return nullptr;
    auto bounds = Array::make();
    uint64_t last = 0;
    const uint8_t* p = config->begin();
    // Each 16-byte record gives `count` bounds: base width at byte 0, the exponential flag at 4,
    // the count at 12. Width 10 with count 3 gives 10, 20, 30 when linear and 10, 100, 1000 when
    // exponential. Bounds are reckoned from zero in every record, not from the end of the record
    // before.
    for (size_t off = 0; off + 16 <= config->size(); off += 16) {
        uint32_t baseWidth, exponential;
        int32_t count;
        std::memcpy(&baseWidth, p + off, 4);
        std::memcpy(&exponential, p + off + 4, 4);
        std::memcpy(&count, p + off + 12, 4);
        for (int32_t k = 1; k <= count; ++k) {
            uint64_t bound = 0;
            if (exponential) {
                bound = 1;
                for (int32_t i = 0; i < k; ++i)
                    if (__builtin_mul_overflow(bound, uint64_t(baseWidth), &bound)) return nullptr;
            } else if (__builtin_mul_overflow(uint64_t(baseWidth), uint64_t(k), &bound)) {
                return nullptr;
            }
            // Bounds must rise strictly across records: after 10, 20, 30 a record starting at 30
            // fails the lot, and so does a zero width, as `last` starts at 0. More bounds than
            // buckets fail too; fewer are accepted, and the buckets beyond them have no bounds.
            if (bound <= last || bounds->size() >= size_t(buckets)) return nullptr;
            bounds->append(Number::fromUInt(bound));
            last = bound;
        }
    }
    channel->set(kKeyProcessedConfig, bounds);
    return bounds;
}

} // namespace

Return IOReportHistogramGetBucketBounds(const Ref<Dictionary>& channel, int index, int64_t* lower, int64_t* upper) {
    if (!channel) return kIOReturnError;
    auto bounds = processedConfig(channel);
    if (!bounds || index < 0 || size_t(index) >= bounds->size()) return kIOReturnError;
    uint64_t hi = 0, lo = 0;
    detail::readU64(bounds->at(size_t(index)), &hi);
    // A bucket starts where the one before ends, and bucket 0 starts at 0. With bounds 10, 20, 30,
    // index 1 gives 10 and 20.
    if (index > 0) detail::readU64(bounds->at(size_t(index) - 1), &lo);
    if (lower) *lower = int64_t(lo);
    if (upper) *upper = int64_t(hi);
    return kIOReturnSuccess;
}

int IOReportStateGetCount(const Ref<Dictionary>& channel) {
    uint64_t type = 0;
    if (getChannelType(channel, &type) || uint8_t(type) != kIOReportFormatState) return -1;
    return IOReportChannelTypeElementCount(type);
}

int64_t IOReportStateGetIDForIndex(const Ref<Dictionary>& ch, int i) { return stateValue(ch, i, 0); }
int64_t IOReportStateGetInTransitions(const Ref<Dictionary>& ch, int i) { return stateValue(ch, i, 1); }
int64_t IOReportStateGetResidency(const Ref<Dictionary>& ch, int i) { return stateValue(ch, i, 2); }

int IOReportStateGetIndexForID(const Ref<Dictionary>& channel, int64_t id) {
    uint32_t n = 0;
    const uint8_t* e = countedElements(channel, kIOReportFormatState, &n);
    if (!e) return -1;
    // Searched from the end, so of states with the same id the last wins: ids 7, 9, 7 answer 2 for
    // 7.
    for (int i = int(n) - 1; i >= 0; --i)
        if (int64_t(value(e, size_t(i), 0)) == id) return i;
    return -1;
}

Ref<String> IOReportStateGetNameForIndex(const Ref<Dictionary>& channel, int index) {
    if (!channel) return nullptr;
    // Names are made for all states at once and stored in the channel, so later calls skip the
    // elements. One state without a printable id fails the whole list, and nothing is stored then.
    auto names = channel->getArray(kKeyStateNames);
    if (!names) {
        uint32_t n = 0;
        const uint8_t* e = countedElements(channel, kIOReportFormatState, &n);
        if (!e) return nullptr;
        names = Array::make(n);
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t id = value(e, i, 0);
            auto name = id == kIOReportNoValue ? nullptr : _copyPrintableIDString(id);
            if (!name) return nullptr;
            names->append(name);
        }
        channel->set(kKeyStateNames, names);
    }
    // Tested before the cast to size_t, which would make a negative index a huge one.
    if (index < 0) return nullptr;
    return names->get<String>(size_t(index));
}

double IOReportStateGetDutyCycle(const Ref<Dictionary>& channel, int index) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    uint32_t n = 0;
    const uint8_t* e = countedElements(channel, kIOReportFormatState, &n);
    if (!e || index < 0 || uint32_t(index) >= n) return nan;
    // The share of this state's residency in the sum over all states: residencies 30 and 10 give
    // 0.75 for index 0. One missing residency makes every share unknown, and a zero sum would
    // divide by zero, so both answer NaN.
    double sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t r = value(e, i, 2);
        if (r == kIOReportNoValue) return nan;
        sum += double(int64_t(r));
    }
    if (sum == 0) return nan;
    return double(int64_t(value(e, size_t(index), 2))) / sum;
}

int IOReportStateGetCurrent(const Ref<Dictionary>& channel) {
    uint32_t n = 0;
    const uint8_t* e = countedElements(channel, kIOReportFormatState, &n);
    if (!e) return -1;
    int best = -1;
    int64_t bestTime = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const int64_t t = int64_t(rd64(e + i * kIOReportElementSize + kTimestampOffset));
        // The state with the latest timestamp is the current one. Strictly greater, so the lower
        // index wins a tie: 5, 9, 9 answers 1. When no timestamp is above zero the answer is -1.
        if (t > bestTime) {
            bestTime = t;
            best = int(i);
        }
    }
    return best;
}

// ---- Deltas ---------------------------------------------------------------------------

namespace {

bool absent(uint64_t v) { return v == kIOReportNoValue; }

// One side of a delta: a channel's legend and its elements (null: none).
struct Side {
    const prim::Value* legend;
    const uint8_t* elements;
    size_t size;
};

Side sideOf(const Dictionary& channel) {
    const Data* data = detail::peek<Data>(channel.lookup(*detail::rawElementsKey()));
    return {channel.lookup(*detail::legendKey()), data ? data->begin() : nullptr, data ? data->size() : 0};
}

// `out` gets the elements b - a, per format, for the delta record r (a
// shallow copy of b, or of a) the caller makes or has. Each channel's type
// and elements are read once; `out` is the caller's, reused from one
// channel to the next. Without elements in a there is nothing to take the
// difference from: the walk fails, no error given.
Return computeSampleDelta(const Side& a, const Side* b, bool rIsCopyOfB, std::vector<uint8_t>& out,
                          Ref<Error>* error) {
    if (!a.elements) return kIOReturnError;
    // Copies of one subscribed channel share its legend: read once.
    const prim::Value* aLegendValue = a.legend;
    const prim::Value* bLegendValue = b ? b->legend : nullptr;
    const auto aLegend = detail::readLegend(aLegendValue);
    // The same legend object on both sides is parsed once; comparing pointers is enough to know.
    const auto bLegend = bLegendValue == aLegendValue ? aLegend : detail::readLegend(bLegendValue);
    const uint64_t ta = aLegend.type, tb = bLegend.type;
    // An unreadable type counts as unknown format, and a delta with an unknown format on either
    // side is refused.
    const uint8_t fa = aLegend.hasType ? uint8_t(ta) : kIOReportFormatUnknown;
    const uint8_t fb = bLegend.hasType ? uint8_t(tb) : kIOReportFormatUnknown;
    if (fa == kIOReportFormatUnknown || fb == kIOReportFormatUnknown) {
        detail::storeError(error, kIOReturnBadArgument, nullptr);
        return kIOReturnBadArgument;
    }
    if (fa != fb) {
        detail::storeError(error, kIOReturnBadArgument, "mismatched formats");
        return kIOReturnBadArgument;
    }
    // r's elements are a's with their values cleared.
    const uint32_t na = uint32_t(a.size / kIOReportElementSize), nr = na;
    const uint32_t nb = b->elements ? uint32_t(b->size / kIOReportElementSize) : 0;
    const uint8_t* ea = a.elements;
    const uint8_t* eb = b->elements;
    // A shallow copy shares its channel's legend, and so its type.
    const uint32_t rcount = IOReportChannelTypeElementCount(rIsCopyOfB ? tb : ta);
    out.clear();
    // The address is worked out at each call, as `out` is empty at this point and the assign calls
    // below may move its storage.
    auto slot = [&](size_t element, int s) { return &out[element * kIOReportElementSize + kValueOffset + 8 * s]; };
    auto failed = [&] {
        detail::storeError(error, 1, nullptr);
        return Return(1);
    };

    switch (fa) {
    case kIOReportFormatSimple: {
        if (!ea || !eb || nr != 1 || na < 1 || nb < 1) {
            detail::storeError(error, kIOReturnError, nullptr);
            return kIOReturnError;
        }
        const uint64_t va = value(ea, 0, 0), vb = value(eb, 0, 0);
        if (absent(va) || absent(vb)) {
            detail::storeError(error, kIOReturnError, nullptr);
            return kIOReturnError;
        }
        // A simple delta keeps the ids, type and timestamp of the older element, unlike the other
        // formats, which start from the newer ones. Slots 1 to 3 end up without a value.
        out.assign(ea, ea + a.size);
        for (size_t off = 0; off + kIOReportElementSize <= out.size(); off += kIOReportElementSize)
            for (int s = 0; s < 4; ++s) wr64(&out[off + kValueOffset + 8 * s], kIOReportNoValue);
        // Unsigned, so a counter that wrapped between the samples still gives the right step: from
        // 2^64 - 2 to 3 is 5.
        wr64(slot(0, 0), vb - va);
        break;
    }
    case kIOReportFormatState: {
        if (!ea || !eb || nr != rcount || nb != rcount || na < rcount) return failed();
        out.assign(eb, eb + size_t(nb) * kIOReportElementSize);
        for (uint32_t i = 0; i < rcount; ++i) {
            // These hide the outer ta and tb, which hold channel types; here they are transition
            // counts. Transitions 4 then 6 with residency 100 then 160 give 2 and 60. The state's
            // id and the timestamp stay the newer sample's.
            const uint64_t ta = value(ea, i, 1), tb = value(eb, i, 1);
            const uint64_t ra = value(ea, i, 2), rb = value(eb, i, 2);
            if (absent(ta) || absent(tb) || absent(ra) || absent(rb)) return failed();
            wr64(slot(i, 1), tb - ta);
            wr64(slot(i, 2), rb - ra);
        }
        break;
    }
    case kIOReportFormatHistogram: {
        if (!ea || !eb || nr != rcount || nb != rcount || na < rcount) return failed();
        // Smallest and largest values cannot be subtracted, so slots 1 and 2 stay as the newer
        // sample has them and may stem from before the older one.
        out.assign(eb, eb + size_t(nb) * kIOReportElementSize);
        for (uint32_t i = 0; i < rcount; ++i) {
            const uint64_t ha = value(ea, i, 0), hb = value(eb, i, 0);
            if (absent(ha) || absent(hb)) return failed();
            wr64(slot(i, 0), hb - ha);
            // No new hits means no sum for the interval. This is settled before the sums are read,
            // so a bucket without hits may lack one.
            if (ha == hb) {
                wr64(slot(i, 3), kIOReportNoValue);
                continue;
            }
            const uint64_t sb = value(eb, i, 3);
            if (absent(sb)) return failed();
            uint64_t sum = sb;
            // The older sum counts only if the older bucket had hits; without them it may hold no
            // value. Hits 2 then 5 with sums 20 then 65 give 3 hits and a sum of 45.
            if (ha != 0) {
                const uint64_t sa = value(ea, i, 3);
                if (absent(sa)) return failed();
                sum -= sa;
            }
            wr64(slot(i, 3), sum);
        }
        break;
    }
    case kIOReportFormatSimpleArray: {
        if (!ea || !eb || nr != nb || na != nb) return failed();
        out.assign(eb, eb + size_t(nb) * kIOReportElementSize);
        for (uint32_t e = 0; e < nb; ++e)
            for (int s = 0; s < 4; ++s) {
                const uint64_t va = value(ea, e, s), vb = value(eb, e, s);
                // A slot missing on one side takes the other side's value as it is, and one
                // missing on both stays without a value. Unlike the other formats, a gap does not
                // fail the channel.
                wr64(slot(e, s), absent(va) ? vb : absent(vb) ? va : vb - va);
            }
        break;
    }
    default:
        detail::storeError(error, kIOReturnUnsupportedMode, "unknown report format");
        return kIOReturnUnsupportedMode;
    }
    return kIOReturnSuccess;
}

} // namespace

namespace {

// Levels alike entry by entry, in the same order, their lists holding the
// same channels: a walk comparing samples of the two pairs each channel
// with its own counterpart, and every level with its own.
bool sameShape(const Dictionary& a, const Dictionary& b) {
    if (&a == &b) return true;
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (!ia->key->isEqual(*ib->key)) return false;
        const prim::Value* va = ia->value.get();
        const prim::Value* vb = ib->value.get();
        if (va == vb) continue;
        if (const auto* da = detail::peek<Dictionary>(va)) {
            const auto* db = detail::peek<Dictionary>(vb);
            if (!db || !sameShape(*da, *db)) return false;
        } else if (const auto* la = detail::peek<Array>(va)) {
            const auto* lb = detail::peek<Array>(vb);
            if (!lb || la->size() != lb->size()) return false;
            const auto xa = la->items(), xb = lb->items();
            for (size_t i = 0; i < xa.size(); ++i)
                if (xa[i].get() != xb[i].get()) return false;
        } else if (!va || !vb || !va->isEqual(*vb)) {
            return false;
        }
    }
    return true;
}

// The delta of two samples still kept as values, when their levels are
// alike: what the walk over their dictionaries answers, channel by
// channel in its order, without making them.
IOReportSample valuesDelta(const detail::SampleValues& older, const detail::SampleValues& newer, Ref<Error>* error) {
    auto out = prim::make<detail::SampleValues>();
    // The delta shares the newer sample's levels. Both must then be marked as sharing: if either
    // filled the skeleton in place, the other's records would no longer match its lists. `out`
    // needs no lock here, as no other thread knows it yet.
    out->skeleton = newer.skeleton;
    out->shareSkeleton();
    out->kept.reserve(newer.kept.size());
    out->bytes.reserve(newer.bytes.size());
    std::vector<uint8_t> scratch;
    for (size_t i = 0; i < newer.kept.size(); ++i) {
        const auto& n = newer.kept[i];
        // Indexing both lists with i relies on the caller having checked that they are equally
        // long and that the shapes match, so that record i is the same channel in both. One legend
        // therefore serves both sides.
        const auto& o = older.kept[i];
        const prim::Value* legend = n.channel->lookup(*detail::legendKey());
        // A channel whose type cannot be read has no counterpart to take.
        if (!detail::readLegend(legend).hasType) return nullptr;
        const Side a{legend, older.bytes.data() + o.offset, o.size};
        const Side b{legend, newer.bytes.data() + n.offset, n.size};
        if (computeSampleDelta(a, &b, true, scratch, error) != kIOReturnSuccess) return nullptr;
        out->keep(n.channel, scratch.data(), scratch.size());
    }
    // Marked after every channel has succeeded: when the delta fails, the newer sample can still
    // turn its own skeleton into the dictionary without copying.
    newer.shareSkeleton();
    return IOReportSample(std::move(out));
}

} // namespace

IOReportSample IOReportCreateSamplesDelta(const IOReportSample& olderSample, const IOReportSample& newerSample,
                                          Ref<Error>* error) {
    if (const auto *olderValues = olderSample.pending(), *newerValues = newerSample.pending();
        olderValues && newerValues) {
        IOReportSample delta;
        if (detail::SampleValues::whileKept(*olderValues, *newerValues, [&] {
                // False means the short way does not apply and the walk below takes over. True
                // ends the matter even if valuesDelta failed: the empty delta is returned with the
                // error it stored, and the walk is not tried.
                if (olderValues->kept.size() != newerValues->kept.size() ||
                    !sameShape(*olderValues->skeleton, *newerValues->skeleton))
                    return false;
                delta = valuesDelta(*olderValues, *newerValues, error);
                return true;
            }))
            return delta;
    }
    // From here both samples become dictionaries and stay so, which means later deltas with either
    // of them take this way too.
    const Ref<Dictionary>& older = olderSample.dictionary();
    const Ref<Dictionary>& newer = newerSample.dictionary();
    std::vector<uint8_t> scratch;
    Ref<Dictionary> out;
    // The newer sample is walked with the older as its counterpart, so the delta has the newer
    // one's channels and levels. The first channel that cannot be subtracted makes the result
    // nonzero and the delta empty.
    const int r = detail::walkAggregate(
        newer, older, detail::WalkMode::CompareBare,
        [&](const Ref<Dictionary>& counterpart, const Ref<Dictionary>& channel, Ref<Dictionary>& copy) {
            const Side a = sideOf(*counterpart), b = sideOf(*channel);
            if (computeSampleDelta(a, &b, true, scratch, error) != kIOReturnSuccess) return kIOReportIterFailed;
            copy = channel->copyReplacing(detail::rawElementsKey(), Data::make(scratch.data(), scratch.size()));
            return kIOReportIterOk;
        },
        &out, true);
    return r == 0 ? IOReportSample(out) : nullptr;
}

Ref<Dictionary> IOReportSampleCreateDelta(const Ref<Dictionary>& older, const Ref<Dictionary>& newer,
                                          Ref<Error>* error) {
    if (!older || !newer) {
        detail::storeError(error, kIOReturnBadArgument, nullptr);
        return nullptr;
    }
    // The record returned is a copy of the older channel, where the delta of whole samples copies
    // the newer. Hence the false passed below: the element count is taken from the older type.
    auto copy = detail::shallowCopy(older);
    // An older channel without elements stops here with an error stored; computeSampleDelta would
    // refuse it without storing one.
    if (cloneElements(copy, older, kCloneElementsClearValues) != kIOReturnSuccess) {
        detail::storeError(error, kIOReturnError, nullptr);
        return nullptr;
    }
    std::vector<uint8_t> out;
    const Side a = sideOf(*older), b = sideOf(*newer);
    if (computeSampleDelta(a, &b, false, out, error) != kIOReturnSuccess) return nullptr;
    copy->set(detail::rawElementsKey(), Data::make(out.data(), out.size()));
    return copy;
}

// ---- Descriptions -----------------------------------------------------------------------

Ref<String> IOReportSampleCopyDescription(const Ref<Dictionary>& channel, const void*, const char* prefix) {
    if (!channel) return nullptr;
    const uint8_t format = IOReportChannelGetFormat(channel);
    uint32_t n = 0;
    // The channel's own format is passed, so the format test inside passes and what remains to
    // fail is a missing type or missing elements.
    const uint8_t* e = getRawElements(channel, &n, format);
    if (!e || n == 0) return nullptr;
    if (!prefix) prefix = "";
    std::string name;
    if (auto s = IOReportChannelGetChannelName(channel)) name = s->value();
    // Without a name the channel id of the first element stands in, as hex cut to 9 characters:
    // 0x123456789abc prints as 0x1234567.
    if (name.empty()) name = detail::format("%#llx", (unsigned long long)rd64(e + 8)).substr(0, 9);
    auto label = IOReportChannelGetUnitLabel(channel);
    const std::string unitLabel = label ? label->value() : "(null)";
    std::string out;
    for (uint32_t i = 0; i < n; ++i) {
        switch (format) {
        case kIOReportFormatSimple:
            out += detail::format("%s%32s = { %12lld %s }\n", prefix, name.c_str(), (long long)value(e, i, 0),
                                  unitLabel.c_str());
            break;
        case kIOReportFormatState: {
            std::string state;
            if (auto s = IOReportStateGetNameForIndex(channel, int(i))) state = s->value();
            else state = detail::format("%#llx", (unsigned long long)value(e, i, 0)).substr(0, 19);
            // Residency is shown in seconds whatever the channel's unit, so the unit label is not
            // used for states.
            const double seconds =
                IOReportScaleValue(value(e, i, 2), IOReportChannelGetUnit(channel), kIOReportUnitSeconds);
            out += detail::format("%s%20s[%8s] = { # %-8llu %9.3e %s / %4.1f%% }\n", prefix, name.c_str(),
                                  state.c_str(), (unsigned long long)value(e, i, 1), seconds, "s",
                                  IOReportStateGetDutyCycle(channel, int(i)) * 100);
            break;
        }
        case kIOReportFormatHistogram: {
            int64_t lo = 0, hi = 0;
            const int64_t hits = IOReportHistogramGetBucketHits(channel, int(i));
            // A bucket without bounds or without a hit count drops the whole description, lines
            // already made included.
            if (IOReportHistogramGetBucketBounds(channel, int(i), &lo, &hi) || hits == kIOReportNoValueSigned)
                return nullptr;
            // With no hits the smallest, largest and sum slots say nothing useful, so the line
            // leaves them out.
            if (hits == 0)
                out += detail::format("%s%20s[%12lld - %12lld %s] = { <no hits>; # 0 }\n", prefix, name.c_str(),
                                      (long long)lo, (long long)hi, unitLabel.c_str());
            else
                out += detail::format("%s%20s[%12lld - %12lld %s] = { m %12lld; M %12lld; s %12lld; # %12llu }\n",
                                      prefix, name.c_str(), (long long)lo, (long long)hi, unitLabel.c_str(),
                                      (long long)value(e, i, 1), (long long)value(e, i, 2),
                                      (long long)value(e, i, 3), (unsigned long long)hits);
            break;
        }
        case kIOReportFormatSimpleArray: out += "arrays unsupported?"; break;
        default: return nullptr;
        }
    }
    return String::make(std::move(out));
}

} // namespace tessel::ioreport
