// IOReport: the client side of the drivers' statistics reports.
//
// Drivers publish in their registry entries a legend of numbered channels
// (simple counters, state machines, histograms, arrays of values) filed by
// group and subgroup; the report hub "IOReportHub" fills a shared buffer of
// 64-byte elements with their current values. This library reads legends
// into channel sets ("aggregates"), walks, merges, prunes and filters them,
// subscribes to a set at the hub, cuts samples out of its buffer and reads
// values, deltas and descriptions out of them.
//
// Everything is a Primlib value: channels and aggregates are mutable
// dictionaries, reference counted. Create/Copy results are the caller's;
// Get results are borrowed. Getters that have no value answer
// kIOReportNoValue (0x8000000000000000). Samples and deltas are
// IOReportSamples: their dictionaries are built when first asked for.
//
//   Ref<Error> err;
//   auto set = IOReportCopyChannelsInGroup("Stats", nullptr, 0, &err);
//   Ref<Dictionary> subscribed;
//   auto sub = IOReportCreateSubscription(nullptr, set, &subscribed, 0, &err);
//   auto before = IOReportCreateSamples(sub, subscribed, &err);
//   ...
//   auto after = IOReportCreateSamples(sub, subscribed, &err);
//   auto delta = IOReportCreateSamplesDelta(before, after, &err);
//   IOReportIterate(delta, [](const Ref<Dictionary>& ch) { ...; return kIOReportIterOk; });
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/user_client.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::ioreport {

using prim::Array;
using prim::Data;
using prim::Dictionary;
using prim::Error;
using prim::Ref;
using prim::String;
using Return = uint32_t;

// ---- Values and codes -------------------------------------------------------
inline constexpr uint64_t kIOReportNoValue = 0x8000000000000000ull;
inline constexpr int64_t kIOReportNoValueSigned = INT64_MIN;

inline constexpr Return kIOReturnSuccess = 0;
inline constexpr Return kIOReturnError = 0xe00002bc;
inline constexpr Return kIOReturnNoMemory = 0xe00002bd;
inline constexpr Return kIOReturnBadArgument = 0xe00002c2;
inline constexpr Return kIOReturnInternalError = 0xe00002c9;
inline constexpr Return kIOReturnIOError = 0xe00002ca;
inline constexpr Return kIOReturnUnsupportedMode = 0xe00002e6;
inline constexpr Return kIOReturnUnderrun = 0xe00002e7;
inline constexpr Return kIOReturnAborted = 0xe00002eb;
inline constexpr Return kIOReturnNotFound = 0xe00002f0;

// Domain of the errors this library makes; the code is the 32-bit return
// code sign-extended, the message its failure reason.
inline constexpr const char* kIOReportErrorDomain = "MachErrorDomain";
inline constexpr const char* kIOReportNullReason = "createPlbErr() passed a NULL string!";

// Channel formats (byte 0 of the channel type).
inline constexpr uint8_t kIOReportFormatUnknown = 0;
inline constexpr uint8_t kIOReportFormatSimple = 1;
inline constexpr uint8_t kIOReportFormatState = 2;
inline constexpr uint8_t kIOReportFormatHistogram = 3;
inline constexpr uint8_t kIOReportFormatSimpleArray = 4;

// Aggregate options ("QueryOpts").
inline constexpr uint32_t kIOReportFileByDriver = 1u << 0;
inline constexpr uint32_t kIOReportFileByGroup = 1u << 1;
inline constexpr uint32_t kIOReportPrintDriverErrors = 1u << 31;

// Results of walk callbacks.
inline constexpr int kIOReportIterOk = 0;
inline constexpr int kIOReportIterFailed = 1;
inline constexpr int kIOReportIterSkipped = 16;
inline constexpr int kIOReportWalkFailed = 0x111;

// Units.
inline constexpr uint64_t kIOReportUnitNone = 0;
inline constexpr uint64_t kIOReportUnitSeconds = 0x0100000000000000ull;
inline constexpr uint64_t kIOReportUnitMilliseconds = 0x0100007c00000000ull;

inline constexpr size_t kIOReportElementSize = 64;

// ---- Keys -------------------------------------------------------------------
inline constexpr const char* kKeyDriverID = "DriverID";
inline constexpr const char* kKeyDriverName = "DriverName";
inline constexpr const char* kKeyLegendChannel = "LegendChannel";
inline constexpr const char* kKeyGroupName = "IOReportGroupName";
inline constexpr const char* kKeySubGroupName = "IOReportSubGroupName";
inline constexpr const char* kKeyChannelInfo = "IOReportChannelInfo";
inline constexpr const char* kKeyChannelUnit = "IOReportChannelUnit";
inline constexpr const char* kKeyChannelConfig = "IOReportChannelConfig";
inline constexpr const char* kKeyChannelName = "ChannelName";
inline constexpr const char* kKeyUnitLabel = "UnitLabel";
inline constexpr const char* kKeyRawElements = "RawElements";
inline constexpr const char* kKeyProcessedConfig = "ProcessedChannelConfig";
inline constexpr const char* kKeyStateNames = "StateNames";
inline constexpr const char* kKeyQueryOpts = "QueryOpts";
inline constexpr const char* kKeyChannels = "IOReportChannels";
inline constexpr const char* kKeyDrivers = "IOReportDrivers";
inline constexpr const char* kKeyChannelGroups = "IOReportChannelGroups";
inline constexpr const char* kKeyLegendPublic = "IOReportLegendPublic";
inline constexpr const char* kKeyLegend = "IOReportLegend";
inline constexpr const char* kHubClassName = "IOReportHub";

// Hub user-client methods.
inline constexpr uint32_t kIOReportUserClientOpen = 0;
inline constexpr uint32_t kIOReportUserClientConfigureInterests = 2;
inline constexpr uint32_t kIOReportUserClientUpdateKernelBuffer = 3;

using IOReportChannelRef = Ref<Dictionary>;
// Callback of walks: a channel in, a walk result out.
using IOReportIterateBlock = std::function<int(const Ref<Dictionary>& channel)>;

// ---- Channel sets and drivers ------------------------------------------------
Ref<Dictionary> IOReportCreateAggregate(uint32_t options);
Ref<Dictionary> IOReportCopyChannelsForDriver(const deviceports::Entry& driver, uint32_t options,
                                              Ref<Error>* error);
// `matching` null: fails ("no matching dict").
Ref<Dictionary> IOReportCopyChannelsForDrivers(const deviceports::Matching* matching, uint32_t options,
                                               Ref<Error>* error);
Ref<Dictionary> IOReportCopyAllChannels(uint32_t options, Ref<Error>* error);
Ref<Dictionary> IOReportCopyChannelsWithID(const deviceports::Matching* matching, uint64_t channelID,
                                           Ref<Error>* error);
Ref<Dictionary> IOReportCopyChannelsInCategories(uint16_t categories, uint32_t options, Ref<Error>* error);
Ref<Dictionary> IOReportCopyChannelsOfFormat(uint8_t format, uint32_t options, Ref<Error>* error);
Ref<Dictionary> IOReportCopyChannelsWithUnit(uint64_t unit, uint32_t options, Ref<Error>* error);
Ref<Dictionary> IOReportCopyChannelsInGroup(const char* group, const char* subgroup, uint32_t options,
                                            Ref<Error>* error);
int IOReportSelectChannelsInGroup(const Ref<Dictionary>& aggregate, const char* group, const char* subgroup,
                                  Ref<Error>* error);
int IOReportMergeChannels(const Ref<Dictionary>& destination, const Ref<Dictionary>& source, Ref<Error>* error);
Return IOReportAddChannelDescription(const Ref<Dictionary>& aggregate, uint64_t driverID,
                                     const Ref<String>& driverName, uint64_t channelID, uint64_t channelType,
                                     const Ref<String>& channelName, const Ref<String>& group,
                                     const Ref<String>& subgroup, const Ref<Dictionary>& channelInfo,
                                     Ref<Error>* error);
int IOReportGetChannelCount(const Ref<Dictionary>& aggregate);
int IOReportIterate(const Ref<Dictionary>& aggregate, const IOReportIterateBlock& block);
int IOReportPrune(const Ref<Dictionary>& aggregate, const IOReportIterateBlock& block);

// Clone walk: `block` gets each channel and its shallow copy; copies whose
// result is 0 make up the new aggregate, returned unless a result had bit 0.
using IOReportCloneBlock = std::function<int(const Ref<Dictionary>& channel, const Ref<Dictionary>& copy)>;
Ref<Dictionary> cloneAggregate(const Ref<Dictionary>& aggregate, const IOReportCloneBlock& block);
// Compare walk over `aggregate` against `other`: `block` gets the
// counterpart in `other`, the channel, and a copy of the channel with fresh
// (no-value) elements of the counterpart. Returned only when every result is 0.
using IOReportCompareBlock = std::function<int(const Ref<Dictionary>& counterpart, const Ref<Dictionary>& channel,
                                               const Ref<Dictionary>& copy)>;
Ref<Dictionary> compareAggregates(const Ref<Dictionary>& aggregate, const Ref<Dictionary>& other,
                                  const IOReportCompareBlock& block);

// ---- Channel accessors ----------------------------------------------------------
Ref<String> IOReportChannelGetGroup(const Ref<Dictionary>& channel);
Ref<String> IOReportChannelGetSubGroup(const Ref<Dictionary>& channel);
Ref<String> IOReportChannelGetChannelName(const Ref<Dictionary>& channel);
uint64_t IOReportChannelGetDriverID(const Ref<Dictionary>& channel);
Ref<String> IOReportChannelGetDriverName(const Ref<Dictionary>& channel);
uint64_t IOReportChannelGetChannelID(const Ref<Dictionary>& channel);
uint8_t IOReportChannelGetFormat(const Ref<Dictionary>& channel);
uint16_t IOReportChannelGetCategories(const Ref<Dictionary>& channel);
uint64_t IOReportChannelGetUnit(const Ref<Dictionary>& channel);
Ref<String> IOReportChannelGetUnitLabel(const Ref<Dictionary>& channel);
Ref<String> IOReportChannelCopyDescription(const Ref<Dictionary>& channel, const void* ignored, const char* prefix);
Return getChannelType(const Ref<Dictionary>& channel, uint64_t* type);
Return setChannelType(const Ref<Dictionary>& channel, uint64_t type);
Ref<Data> getChannelConfig(const Ref<Dictionary>& channel);

// ---- Utilities ------------------------------------------------------------------
Ref<Dictionary> IOReportCreateUnitInfo(uint64_t unit);
Ref<String> IOReportCopyDriverName(const deviceports::Entry& entry);
Ref<String> IOReportCopyCurrentProcessName();
double IOReportScaleValue(uint64_t value, uint64_t fromUnit, uint64_t toUnit);
Return IOReportWriteStringUTF8(int fd, const Ref<String>& string);
Ref<String> copyUnitLabel(uint64_t unit);
Return getFactorsFromScale(uint64_t scale, uint64_t* numerator, uint64_t* denominator);
Ref<Error> createPlbErr(Return code, const char* message);
void iorErrLog(uint32_t options, const char* function, const Ref<Error>& error);
uint32_t _getAggregateOpts(const Ref<Dictionary>& aggregate);
Ref<String> _copyPrintableIDString(uint64_t id);

// ---- Subscriptions and samples ------------------------------------------------------
// The hub connection of one subscription: released, it unmaps the buffer
// and closes the connection.
class IOReportSubscription final : public prim::Object {
public:
    static prim::TypeID staticTypeID() {
        // Registered once per process; function-local statics are thread-safe.
        static const prim::TypeID id = prim::registerType("IOReportSubscription");
        return id;
    }
    prim::TypeID typeID() const override { return staticTypeID(); }

    std::shared_ptr<deviceports::UserClient> connection;
    uint64_t memoryType = 0;
    deviceports::MemoryMapping mapping;

    IOReportSubscription() = default;
    ~IOReportSubscription() override {
        mapping = deviceports::MemoryMapping();
        if (connection && connection->isOpen()) connection->close();
    }
};
using IOReportSubscriptionRef = Ref<IOReportSubscription>;

namespace detail {
class SampleValues;
}

// A sample or a delta. Cut from the hub's buffer, it holds the channels of
// the subscribed set by reference and their elements side by side in one
// buffer; a delta of two such samples is taken from those buffers. The
// dictionary of channel records callers know is built the first time one
// asks for it (dictionary(), ->, or passed as a Ref<Dictionary>), kept,
// and shared by every copy of the sample from then on.
class IOReportSample {
public:
    IOReportSample() = default;
    IOReportSample(std::nullptr_t) {}
    IOReportSample(Ref<Dictionary> built) : built_(std::move(built)) {}
    explicit IOReportSample(Ref<detail::SampleValues> values);

    explicit operator bool() const { return built_ || values_; }
    const Ref<Dictionary>& dictionary() const;
    // By value: a reference bound to a sample made in the same expression
    // keeps what it is bound to.
    operator Ref<Dictionary>() const { return dictionary(); }
    Dictionary* operator->() const { return dictionary().get(); }
    Dictionary& operator*() const { return *dictionary(); }
    Dictionary* get() const { return dictionary().get(); }
    // The values not yet made a dictionary (null once one is asked for, or
    // for a sample given as a dictionary).
    const detail::SampleValues* pending() const;

private:
    Ref<Dictionary> built_;
    Ref<prim::Object> values_; // a detail::SampleValues
    const detail::SampleValues* values() const;
};

// `allocator` and `ignored` are accepted for the interface's sake.
IOReportSubscriptionRef IOReportCreateSubscription(const void* allocator, const Ref<Dictionary>& desired,
                                                   Ref<Dictionary>* subscribed, uint64_t ignored,
                                                   Ref<Error>* error);
Return updateKernelBuffer(const IOReportSubscriptionRef& subscription, Ref<Error>* error);
IOReportSample IOReportCreateSamples(const IOReportSubscriptionRef& subscription, const Ref<Dictionary>& subscribed,
                                     Ref<Error>* error);
IOReportSample IOReportCreateSamplesRaw(const Ref<Dictionary>& channels, const Ref<Data>& data, Ref<Error>* error);
IOReportSample IOReportCreateSamplesDelta(const IOReportSample& older, const IOReportSample& newer,
                                          Ref<Error>* error);
Ref<Dictionary> IOReportSampleCreateDelta(const Ref<Dictionary>& older, const Ref<Dictionary>& newer,
                                          Ref<Error>* error);
Ref<String> IOReportSampleCopyDescription(const Ref<Dictionary>& channel, const void* ignored, const char* prefix);

// Elements of `channel` when its format is `format`; *count = bytes / 64.
const uint8_t* getRawElements(const Ref<Dictionary>& channel, uint32_t* count, uint8_t format);
Return cloneElements(const Ref<Dictionary>& destination, const Ref<Dictionary>& source, uint32_t flags);
inline constexpr uint32_t kCloneElementsClearValues = 1u << 0;

int64_t IOReportSimpleGetIntegerValue(const Ref<Dictionary>& channel, uint64_t* unit);
int64_t IOReportArrayGetValueAtIndex(const Ref<Dictionary>& channel, int index);
int IOReportHistogramGetBucketCount(const Ref<Dictionary>& channel);
int64_t IOReportHistogramGetBucketHits(const Ref<Dictionary>& channel, int index);
int64_t IOReportHistogramGetBucketMinValue(const Ref<Dictionary>& channel, int index);
int64_t IOReportHistogramGetBucketMaxValue(const Ref<Dictionary>& channel, int index);
int64_t IOReportHistogramGetBucketSum(const Ref<Dictionary>& channel, int index);
int64_t IOReportHistogramGetMinValue(const Ref<Dictionary>& channel);
int64_t IOReportHistogramGetMaxValue(const Ref<Dictionary>& channel);
Return IOReportHistogramGetBucketBounds(const Ref<Dictionary>& channel, int index, int64_t* lower, int64_t* upper);
int IOReportStateGetCount(const Ref<Dictionary>& channel);
int64_t IOReportStateGetIDForIndex(const Ref<Dictionary>& channel, int index);
int64_t IOReportStateGetInTransitions(const Ref<Dictionary>& channel, int index);
int64_t IOReportStateGetResidency(const Ref<Dictionary>& channel, int index);
int IOReportStateGetIndexForID(const Ref<Dictionary>& channel, int64_t id);
Ref<String> IOReportStateGetNameForIndex(const Ref<Dictionary>& channel, int index);
double IOReportStateGetDutyCycle(const Ref<Dictionary>& channel, int index);
int IOReportStateGetCurrent(const Ref<Dictionary>& channel);

// ---- Element layout (for drivers and tests that build buffers) -----------------------
struct IOReportElement {
    uint64_t providerID;
    uint64_t channelID;
    uint64_t channelType;
    uint64_t timestamp;
    uint64_t values[4];
};
static_assert(sizeof(IOReportElement) == kIOReportElementSize);

// A channel type from its fields.
constexpr uint64_t IOReportMakeChannelType(uint8_t format, uint16_t categories, uint16_t elementCount) {
    return uint64_t(format) | (uint64_t(categories) << 16) | (uint64_t(elementCount) << 32);
}
constexpr uint16_t IOReportChannelTypeElementCount(uint64_t type) { return uint16_t(type >> 32); }

} // namespace tessel::ioreport
