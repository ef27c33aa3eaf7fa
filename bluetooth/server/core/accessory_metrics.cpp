// Accessory statistics and audio link statistics metrics of MetricsReporter.
#include "bluetooth/server/core/accessory_metrics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "bluetooth/server/core/metrics_reporter.h"
#include "bluetooth_metrics.pb.h"

namespace kelp {

namespace {

namespace pb = qrm::metrics;
using google::protobuf::FieldDescriptor;

// A field of a raw-record message, from its name: <u|s><bits>[x<count>]_at_<offset>.
struct RawField {
    bool isSigned = false;
    unsigned width = 0; // bytes
    size_t count = 1;
    size_t offset = 0;
};

bool parseNumber(const std::string& text, size_t* pos, size_t* out) {
    size_t start = *pos;
    size_t value = 0;
    while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9') {
        value = value * 10 + static_cast<size_t>(text[*pos] - '0');
        if (value > 1 << 20) return false;
        ++*pos;
    }
    *out = value;
    return *pos > start;
}

bool parseRawField(const std::string& name, RawField* field) {
    if (name.empty() || (name[0] != 'u' && name[0] != 's')) return false;
    field->isSigned = name[0] == 's';
    size_t pos = 1;
    size_t bits = 0;
    if (!parseNumber(name, &pos, &bits) || (bits != 8 && bits != 16 && bits != 32)) return false;
    field->width = static_cast<unsigned>(bits / 8);
    field->count = 1;
    if (pos < name.size() && name[pos] == 'x') {
        ++pos;
        if (!parseNumber(name, &pos, &field->count) || field->count == 0) return false;
    }
    if (name.compare(pos, 4, "_at_") != 0) return false;
    pos += 4;
    if (!parseNumber(name, &pos, &field->offset)) return false;
    return pos == name.size();
}

// Little-endian, unaligned; signed values sign-extended to 32 bits.
uint32_t readValue(const uint8_t* p, const RawField& f) {
    uint32_t v = 0;
    for (unsigned i = 0; i < f.width; ++i) v |= uint32_t(p[i]) << (8 * i);
    if (f.isSigned && f.width < 4) {
        uint32_t sign = 1u << (8 * f.width - 1);
        if (v & sign) v |= ~((sign << 1) - 1);
    }
    return v;
}

// Fields from this number on are never read from the record.
constexpr int kFirstUnreadField = 100;

uint32_t clampToU32(double v) {
    if (!(v > 0)) return 0; // also NaN
    if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

uint64_t clampToU64(double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}

uint32_t roundedPercent(uint32_t part, uint64_t whole) {
    if (part == 0 || whole == 0) return 0;
    return clampToU32(std::round(static_cast<float>(part) * 100.0f / static_cast<float>(whole)));
}

uint32_t roundedUp(uint64_t numerator, uint32_t divisor) {
    return clampToU32(std::ceil(static_cast<float>(numerator) / static_cast<float>(divisor)));
}

uint32_t truncatedPercent(double numerator, double divisor) { return clampToU32(numerator / divisor * 100.0); }

// The words both audio link records begin with.
struct CommonWords {
    int32_t s0, s2, s4;
    uint32_t c, s7, e, f, l, m, t13, t14;
};

CommonWords commonWords(const uint32_t* w) {
    return CommonWords{static_cast<int32_t>(w[0]), static_cast<int32_t>(w[2]), static_cast<int32_t>(w[4]),
                       w[6], w[7], w[9], w[10], w[11], w[12], w[13], w[14]};
}

template <typename M>
void setDeviceBlock(M* m, const MetricsReporter::DeviceInfo& info) {
    m->set_vendor_id_source(info.vendorIdSource);
    m->set_vendor_id(info.vendorId);
    m->set_product_id(info.productId);
    m->set_version(info.version);
    m->set_car_kit_name(CarDeviceNameFilter(info.name));
}

template <typename M>
void setAverages(M* m, const CommonWords& w) {
    if (w.c == 0) return;
    // 64-bit so that no count makes the division overflow.
    m->set_average_s0(static_cast<int32_t>(int64_t(w.s0) / int64_t(w.c)));
    m->set_average_s2(static_cast<int32_t>(int64_t(w.s2) / int64_t(w.c)));
    m->set_average_s4(static_cast<int32_t>(int64_t(w.s4) / int64_t(w.c)));
    m->set_average_s7(w.s7 / w.c);
}

template <typename M>
void setDiversity(M* m, const CommonWords& w) {
    uint64_t events = uint64_t(w.e) + w.f;
    m->set_e_percent(roundedPercent(w.e, events));
    m->set_f_percent(roundedPercent(w.f, events));
    m->set_m_per_l(w.l == 0 ? 0 : roundedUp(w.m, w.l));
    if (w.m != 0) {
        m->set_events_per_m(roundedUp(events, w.m));
        m->set_t14_per_m(roundedUp(w.t14, w.m));
        m->set_t13_per_m(roundedUp(w.t13, w.m));
    } else {
        m->set_events_per_m(static_cast<uint32_t>(events));
        m->set_t14_per_m(w.t14);
        m->set_t13_per_m(w.t13);
    }
}

double wordsToDouble(const uint32_t* w) {
    uint64_t bits;
    std::memcpy(&bits, w, sizeof bits);
    return std::bit_cast<double>(bits);
}

} // namespace

size_t AccessoryRawRecordSize(uint32_t kind) {
    switch (kind) {
    case kAccessoryMetricsLinkInfo: return kAccessoryLinkInfoRecordSize;
    case kAccessoryMetricsDailyUsage: return kAccessoryDailyUsageRecordSize;
    case kAccessoryMetricsEvent: return kAccessoryEventRecordSize;
    case kAccessoryMetricsCrashLogging: return kAccessoryCrashLoggingRecordSize;
    case kAccessoryMetricsCaseCharging: return kAccessoryCaseChargingRecordSize;
    default: return 0;
    }
}

bool DecodeAccessoryRawRecord(uint32_t kind, const uint8_t* data, size_t length,
                              google::protobuf::Message* message) {
    size_t size = AccessoryRawRecordSize(kind);
    if (size == 0 || data == nullptr || length < size || message == nullptr) return false;
    const google::protobuf::Descriptor* descriptor = message->GetDescriptor();
    const google::protobuf::Reflection* reflection = message->GetReflection();
    // Check every field first, so that a bad schema leaves the message untouched.
    std::vector<std::pair<const FieldDescriptor*, RawField>> fields;
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const FieldDescriptor* fd = descriptor->field(i);
        if (fd->number() == 1 || fd->number() >= kFirstUnreadField) continue;
        RawField rf;
        if (!parseRawField(fd->name(), &rf) || rf.count * rf.width > size || rf.offset > size - rf.count * rf.width)
            return false;
        if (fd->is_repeated() != (rf.count > 1 || fd->name().find('x') != std::string::npos)) return false;
        bool cppSigned = fd->cpp_type() == FieldDescriptor::CPPTYPE_INT32;
        if (!cppSigned && fd->cpp_type() != FieldDescriptor::CPPTYPE_UINT32) return false;
        if (cppSigned != rf.isSigned) return false;
        fields.emplace_back(fd, rf);
    }
    std::sort(fields.begin(), fields.end(),
              [](const auto& a, const auto& b) { return a.first->number() < b.first->number(); });
    for (const auto& [fd, rf] : fields) {
        for (size_t n = 0; n < rf.count; ++n) {
            uint32_t v = readValue(data + rf.offset + n * rf.width, rf);
            if (fd->is_repeated()) {
                if (rf.isSigned) reflection->AddInt32(message, fd, static_cast<int32_t>(v));
                else reflection->AddUInt32(message, fd, v);
            } else {
                if (rf.isSigned) reflection->SetInt32(message, fd, static_cast<int32_t>(v));
                else reflection->SetUInt32(message, fd, v);
            }
        }
    }
    return true;
}

void MetricsReporter::submitAccessoryEvent(const AccessoryMetricsRecord& record) {
    auto productId = [&](const DeviceInfo& info) { return info.accessory ? uint32_t(info.productId) : 0u; };
    switch (record.kind) {
    case kAccessoryMetricsCrash: {
        DeviceInfo info = deviceInfo(record.device);
        auto m = std::make_unique<pb::BluetoothGLVMCrash>();
        m->set_accessory_product_id(productId(info));
        m->set_address(MetricsAddressBytes(info.address));
        m->set_name(info.name);
        submit(MetricId(0x2C), std::move(m));
        return;
    }
    case kAccessoryMetricsStatistics: {
        auto m = std::make_unique<pb::BluetoothGLVMStatistics>();
        m->set_p(std::string(reinterpret_cast<const char*>(record.p.data()), record.p.size()));
        m->set_q(std::string(reinterpret_cast<const char*>(record.q.data()), record.q.size()));
        m->set_value1(record.value1);
        m->set_value2(record.value2);
        m->set_accessory_product_id(productId(deviceInfo(record.device)));
        submit(MetricId(0x2D), std::move(m));
        return;
    }
    case kAccessoryMetricsEarState: {
        auto m = std::make_unique<pb::BluetoothGLVMEarState>();
        m->set_value1(record.value1);
        m->set_value2(record.value2);
        m->set_accessory_product_id(productId(deviceInfo(record.device)));
        submit(MetricId(0x2E), std::move(m));
        return;
    }
    case kAccessoryMetricsBattery: {
        auto m = std::make_unique<pb::BluetoothGLVMBattery>();
        m->set_value1(record.value1);
        submit(MetricId(0x2F), std::move(m));
        return;
    }
    case kAccessoryMetricsDoubleTap: {
        auto m = std::make_unique<pb::BluetoothGLVMDoubleTapSetting>();
        m->set_value1(record.value1);
        m->set_value2(record.value2);
        m->set_accessory_product_id(productId(deviceInfo(record.device)));
        submit(MetricId(0x38), std::move(m));
        return;
    }
    default:
        break;
    }

    std::unique_ptr<google::protobuf::Message> m;
    uint32_t number = 0;
    switch (record.kind) {
    case kAccessoryMetricsLinkInfo: m = std::make_unique<pb::BluetoothGLVMLinkInfo>(); number = 0x39; break;
    case kAccessoryMetricsDailyUsage: m = std::make_unique<pb::BluetoothAccessoryDailyUsage>(); number = 0x3D; break;
    case kAccessoryMetricsEvent: m = std::make_unique<pb::BluetoothAccessoryEvent>(); number = 0x3E; break;
    case kAccessoryMetricsCrashLogging: m = std::make_unique<pb::BluetoothAccessoryCrashLogging>(); number = 0x3F; break;
    case kAccessoryMetricsCaseCharging: m = std::make_unique<pb::BluetoothAccessoryCaseCharging>(); number = 0x40; break;
    default: return; // unknown kind
    }
    // A record shorter than its layout is dropped, never read past its end.
    if (!DecodeAccessoryRawRecord(record.kind, record.raw, record.rawLength, m.get())) return;
    submit(MetricId(number), std::move(m));
}

void MetricsReporter::submitA2dpLinkInfo(const A2dpLinkStatsRecord& r) {
    const uint32_t* w = r.words;
    CommonWords cw = commonWords(w);
    auto m = std::make_unique<pb::BluetoothA2DPAudioLinkInfo>();
    m->set_active((w[41] & 0xFF) != 0);
    m->set_word40(w[40]);
    for (const auto& entry : r.entries) m->add_entry_third(entry[2]);
    for (const auto& entry : r.entries) m->add_entry_first(entry[0]);
    for (uint32_t v : r.values) m->add_values(v);
    m->set_values_trailer(r.valuesTrailer);
    if (r.device != nullptr) setDeviceBlock(m.get(), deviceInfo(r.device));
    setAverages(m.get(), cw);
    m->set_v1(w[1]);
    m->set_v3(w[3]);
    m->set_v5(w[5]);
    m->set_v8(w[8]);
    m->set_after_lists_64(r.afterLists64);
    m->set_after_lists_32(r.afterLists32);
    m->set_word42(w[42]);
    if (sources_.supportsDiversity && sources_.supportsDiversity()) setDiversity(m.get(), cw);
    if (w[27] != 0) m->set_ratio_26_27(truncatedPercent(w[26], w[27]));
    m->set_double_32(clampToU64(wordsToDouble(&w[32])));
    m->set_double_34(clampToU64(wordsToDouble(&w[34])));
    submit(MetricId(0x2B), std::move(m));
}

void MetricsReporter::submitHfpLinkInfo(const HfpLinkStatsRecord& r) {
    const uint32_t* w = r.words;
    CommonWords cw = commonWords(w);
    auto m = std::make_unique<pb::BluetoothHFPAudioLinkInfo>();
    m->set_active((w[34] & 0xFF) != 0);
    m->set_byte34_1((w[34] >> 8) & 0xFF);
    m->add_word35(w[35]);
    if (r.device != nullptr) setDeviceBlock(m.get(), deviceInfo(r.device));
    setAverages(m.get(), cw);
    m->set_v1(std::bit_cast<float>(w[1]));
    m->set_v3(std::bit_cast<float>(w[3]));
    m->set_v5(std::bit_cast<float>(w[5]));
    m->set_v8(std::bit_cast<float>(w[8]));
    const double f26 = w[26];
    const double g = w[27];
    if (w[26] != 0) {
        m->set_ratio_24_26(truncatedPercent(w[24], f26));
        m->set_ratio_28_26(truncatedPercent(w[28], f26));
        m->set_ratio_30_26(truncatedPercent(w[30], f26));
        m->set_ratio_32_26(truncatedPercent(w[32], f26));
    }
    if (w[27] != 0) {
        m->set_ratio_29_27(truncatedPercent(w[29], g));
        m->set_ratio_31_27(truncatedPercent(w[31], g));
    }
    if (w[26] != 0 && w[27] != 0) {
        m->set_ratio_32_33(truncatedPercent(double(w[32]) + double(w[33]), f26 + g));
    }
    if (sources_.supportsDiversity && sources_.supportsDiversity()) setDiversity(m.get(), cw);
    submit(MetricId(0x32), std::move(m));
}

} // namespace kelp
