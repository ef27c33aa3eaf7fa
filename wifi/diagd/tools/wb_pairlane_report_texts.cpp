#include "wifi/diagd/tools/wb_pairlane_report_texts.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "wifi/diagd/status/wifi_interface.h"
#include "wifi/diagd/tools/wb_text_format.h"

namespace tessel::brisance {
namespace {

template <class... Args>
std::string format(const char* pattern, Args... args) {
    return WBTextFormat(pattern, args...);
}

// Little-endian fields of one record; a field that does not lie wholly
// inside the record's bytes reads 0.
class Fields {
public:
    explicit Fields(WBDriverRecord bytes) : bytes_(bytes) {}
    uint64_t le(size_t offset, size_t width) const {
        if (offset > bytes_.size() || bytes_.size() - offset < width) return 0;
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(bytes_[offset + i]) << (8 * i);
        return v;
    }
    unsigned u8(size_t offset) const { return static_cast<unsigned>(le(offset, 1)); }
    unsigned u16(size_t offset) const { return static_cast<unsigned>(le(offset, 2)); }
    unsigned u32(size_t offset) const { return static_cast<unsigned>(le(offset, 4)); }
    int i32(size_t offset) const { return static_cast<int>(static_cast<int32_t>(le(offset, 4))); }
    unsigned long long u64(size_t offset) const { return le(offset, 8); }
    unsigned word(size_t n) const { return u32(4 * n); }
    int signedWord(size_t n) const { return i32(4 * n); }
    std::array<unsigned, 6> address(size_t offset) const {
        std::array<unsigned, 6> a{};
        for (size_t i = 0; i < a.size(); ++i) a[i] = u8(offset + i);
        return a;
    }

private:
    WBDriverRecord bytes_;
};

const char* enabledText(unsigned v, const char* on, const char* off) { return v != 0 ? on : off; }

std::string addressText(const char* pattern, const std::array<unsigned, 6>& a) {
    return format(pattern, a[0], a[1], a[2], a[3], a[4], a[5]);
}

WBDriverRecord bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A record read from the interface, as its bytes; none without one.
template <class Record>
std::string recordBytes(WBPairlaneInterface* pairlane, Record (WBPairlaneInterface::*getter)()) {
    static_assert(std::is_trivially_copyable_v<Record>);
    if (pairlane == nullptr) return {};
    const Record record = (pairlane->*getter)();
    std::string out(sizeof(Record), '\0');
    std::memcpy(out.data(), &record, sizeof(Record));
    return out;
}

// Statistics record layout.
constexpr size_t kStateHistoryOffset = 352;
constexpr size_t kStateCount = 29;
constexpr size_t kStateEntrySize = 16;
constexpr size_t kServiceRecordsOffset = 816;
constexpr size_t kServiceRecordSize = 392;
constexpr size_t kServiceEntryOffset = 8;
constexpr size_t kServiceEntrySize = 48;
constexpr size_t kServiceEntries = 8;
constexpr size_t kServiceKeySize = 32;
enum ServiceRecord : size_t { kAddAdvertise = 0, kAddBrowse = 1, kDeleteAdvertise = 2, kDeleteBrowse = 3 };

size_t serviceRecord(ServiceRecord which) { return kServiceRecordsOffset + kServiceRecordSize * which; }
size_t serviceEntry(ServiceRecord which, size_t entry) {
    return serviceRecord(which) + kServiceEntryOffset + kServiceEntrySize * entry;
}

std::string serviceKey(const Fields& f, size_t offset) {
    std::array<uint8_t, kServiceKeySize> key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(f.u8(offset + i));
    return WBDescriptionForPairlaneServiceKey(key.data(), key.size(), key.size());
}

std::string statusLine(const char* label, const std::string& value) {
    return format("%-22s= %s\n", label, value.c_str());
}

const std::string kRule(70, '-');

} // namespace

std::string WBDescriptionForPairlaneSyncEnabled(WBDriverRecord record) {
    return format("pairlane is %s\n", enabledText(Fields(record).word(2), "enabled", "disabled"));
}

std::string WBDescriptionForPairlaneOpMode(WBDriverRecord record) {
    const unsigned mode = Fields(record).word(1);
    const char* name = mode == 0 ? "AUTO" : mode == 1 ? "MANUAL" : mode == 2 ? "SUSPENDED" : "UNKNOWN";
    return format("pairlane mode = %s\n", name);
}

std::string WBDescriptionForPairlanePeerTrafficRegistration(WBDriverRecord record) {
    const Fields f(record);
    if (f.u32(168) == 0) return "no peer traffic registration active\n";
    const unsigned hint = f.u32(172);
    const auto a = f.address(4);
    return format("traffic registration found for peer (hint=%x%s) %02x:%02x:%02x:%02x:%02x:%02x \n", hint,
                  hint != 0 ? " FAVOR INFRA HINT" : " NO HINT", a[0], a[1], a[2], a[3], a[4], a[5]);
}

std::string WBDescriptionForPairlaneMasterChannel(WBDriverRecord record) {
    return format("pairlane master channel = %u\n", Fields(record).word(1));
}

std::string WBDescriptionForPairlaneSecondaryMasterChannel(WBDriverRecord record) {
    return format("pairlane secondary master channel = %u\n", Fields(record).word(1));
}

std::string WBDescriptionForPairlaneSyncChannelSequence(WBDriverRecord record) {
    constexpr size_t kEntries = 32, kFirstEntry = 12, kEntrySize = 12;
    const Fields f(record);
    const unsigned length = f.u8(5);
    std::string out = format(
        "pairlane channel sequence: strategy %u, step count %u, encoding %u, length=%u, duplicate=%u, fill=%u\n",
        f.u32(396), f.u8(7), f.u8(6), length, f.u8(8), f.u8(9));
    for (size_t i = 0; i < length && i < kEntries; ++i) {
        const size_t entry = kFirstEntry + kEntrySize * i;
        const unsigned channel = f.u32(entry + 4);
        const unsigned flags = f.u32(entry + 8);
        out += format("%u", channel);
        if (channel != 0) {
            if (flags & 0x400) out += "++";
            else if (flags & 0x4) out += (flags & 0x200) ? "+" : "-";
        }
        out += ' ';
    }
    out += '\n';
    return out;
}

std::string WBDescriptionForPairlaneElectionParameters(WBDriverRecord record) {
    const Fields f(record);
    std::string out = "pairlane election params:\n";
    out += format("  electionID            %u\n", f.u16(18));
    out += format("  self metric           0x%x\n", f.u32(32));
    out += format("  flags                 0x%x\n", f.u8(16));
    out += format("  top master metric     0x%x\n", f.u32(28));
    out += format("  distance from top     %u\n", f.u8(20));
    out += addressText("  top master            %02X:%02X:%02X:%02X:%02X:%02X\n", f.address(22));
    return out;
}

std::string WBDescriptionForPairlaneElectionMetric(WBDriverRecord record) {
    return format("pairlane election metric = %u\n", Fields(record).word(1));
}

std::string WBDescriptionForPairlaneRSSIThresholds(WBDriverRecord record) {
    const Fields f(record);
    std::string out = "pairlane election rssi thresholds:\n";
    out += format("  close     %d\n", f.signedWord(2));
    out += format("  mid       %d\n", f.signedWord(1));
    out += format("  edge      %d\n", f.signedWord(4));
    out += format("  closeSync %d\n", f.signedWord(3));
    return out;
}

std::string WBDescriptionForPairlaneSocialTimeSlots(WBDriverRecord record) {
    return format("pairlane social time slots: %s\n", enabledText(Fields(record).u8(4), "enabled", "disabled"));
}

std::string WBDescriptionForPairlaneEncryptionType(WBDriverRecord record) {
    return format("pairlane encryption is %s\n", enabledText(Fields(record).word(1), "ENABLED", "DISABLED"));
}

std::string WBDescriptionForPairlaneStrategy(WBDriverRecord record) {
    const Fields f(record);
    const unsigned long long ns = f.u64(16);
    return format("pairlane strategy: %u sched %s [%llu.%03llu]\n", f.word(1),
                  WBDescriptionForPairlaneScheduleState(f.word(2)).c_str(), ns / 1000000000ULL,
                  (ns % 1000000000ULL) / 1000000ULL);
}

std::string WBDescriptionForPairlanePresenceMode(WBDriverRecord record) {
    return format("pairlane presence mode = %u\n", Fields(record).word(1));
}

std::string WBDescriptionForPairlaneGuardTime(WBDriverRecord record) {
    return format("pairlane guard time = %u\n", Fields(record).word(1));
}

std::string WBDescriptionForPairlaneAvailabilityWindowAPAlignment(WBDriverRecord record) {
    const Fields f(record);
    return format("pairlane availability window ap beacon alignment: %s offset %d (ms)\n",
                  enabledText(f.word(1), "ENABLED", "DISABLED"), f.signedWord(2));
}

std::string WBDescriptionForPairlaneElectionAlgorithmEnabled(WBDriverRecord record) {
    return format("pairlane aw continous election %s\n", enabledText(Fields(record).word(1), "ENABLED", "DISABLED"));
}

std::string WBDescriptionForPairlaneSyncState(WBDriverRecord record) {
    const Fields f(record);
    switch (f.word(1)) {
    case 1: return addressText("pairlane state: master [%02X:%02X:%02X:%02X:%02X:%02X]\n", f.address(8));
    case 2: return addressText("pairlane state: slave [%02X:%02X:%02X:%02X:%02X:%02X]\n", f.address(8));
    case 3:
        return addressText("pairlane state: non-election master [%02X:%02X:%02X:%02X:%02X:%02X]\n", f.address(8));
    default: return "pairlane state: stop\n";
    }
}

std::string WBDescriptionForPairlaneAFTXMode(WBDriverRecord record) {
    return format("pairlane af tx mode = %u\n", Fields(record).word(1));
}

std::string WBDescriptionForPairlaneExtensionParameters(WBDriverRecord record) {
    const Fields f(record);
    return format("pairlane ext params: min=%u, maxUni=%u, maxMulti=%u, maxAction=%u\n", f.word(4), f.word(2),
                  f.word(1), f.word(3));
}

std::string WBDescriptionForPairlaneSyncParameters(WBDriverRecord record) {
    const Fields f(record);
    return format("pairlane sync params: aw_period=%d, aw_length=%d, extension_length=%d, sync_frame_period=%d, "
                  "as non election master %d\n",
                  f.signedWord(2), f.signedWord(1), f.signedWord(3), f.signedWord(4), f.signedWord(5));
}

std::string WBDescriptionForPairlaneServiceKey(const uint8_t* bytes, size_t length, size_t width) {
    std::string out;
    for (size_t i = 0; bytes != nullptr && i < length && bytes[i] != 0; ++i) {
        const uint8_t b = bytes[i];
        out += (b >= 32 && b <= 126) ? static_cast<char>(b) : '.';
    }
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

std::string WBDescriptionForPairlaneStatistics(WBDriverRecord statistics, WBDriverRecord syncEnabled) {
    std::string out = kRule + "\n" + "Pairlane Statistics\n" + kRule + "\n";
    if (Fields(syncEnabled).word(2) == 0) return out + "Pairlane is DISABLED\n";

    const Fields f(statistics);
    const unsigned flags = f.u32(4);
    const auto yesNo = [&](unsigned bit) { return std::string(flags & bit ? "Yes" : "No"); };
    out += statusLine("Rx Bytes", format("%d", f.i32(8)));
    out += statusLine("Tx Bytes", format("%d", f.i32(12)));
    out += statusLine("Self Infra Channel", format("%d", static_cast<int>(f.u8(20))));
    out += statusLine("Peer Infra Channel", format("%d", static_cast<int>(f.u8(21))));
    out += statusLine("# of Peers Discovered", format("%d", static_cast<int>(f.u8(22))));
    out += statusLine("# of Cached Peers", format("%d", static_cast<int>(f.u8(23))));
    out += statusLine("Flags", format("%x", flags));
    out += statusLine("Country Code", flags & 0x1 ? "XZ" : "non-XZ");
    out += statusLine("Is Hearthbox", yesNo(0x10));
    out += statusLine("Supports Solo", yesNo(0x8));
    out += statusLine("Was Beamcasting", yesNo(0x20));
    out += statusLine("Was Infra-Beamcasting", yesNo(0x40));

    out += "\nCached Peer's Infra on: \n";
    static constexpr std::pair<const char*, size_t> kCached[] = {
        {"2.4G", 24}, {"5G", 25}, {"DFS", 26}, {"Not-Associated", 27}, {"Same Infra", 29}, {"Different Infra", 28}};
    for (const auto& [label, offset] : kCached) out += format("%21s = %d\n", label, static_cast<int>(f.u8(offset)));

    out += "Pairlane State History:\n";
    out += "                           State           Count      Duration(msecs)\n";
    for (size_t state = 0; state < kStateCount; ++state) {
        const size_t entry = kStateHistoryOffset + kStateEntrySize * state;
        out += format("%32s %15d %20llu\n",
                      WBDescriptionForPairlaneScheduleState(static_cast<uint32_t>(state)).c_str(), f.i32(entry),
                      f.u64(entry + 8));
    }

    const auto counterA = [&](ServiceRecord r) { return f.i32(serviceRecord(r)); };
    const auto counterB = [&](ServiceRecord r) { return f.i32(serviceRecord(r) + 4); };
    out += "\n";
    out += format("No-Service Idle Time  = %llu\n", f.u64(32));
    out += format("Services Browsed      = +%d -%d (+%d, -%d)\n", counterB(kAddBrowse), counterB(kDeleteBrowse),
                  counterA(kAddBrowse), counterA(kDeleteBrowse));
    out += format("Services Advertised   = +%d -%d (+%d, -%d)\n", counterB(kAddAdvertise), counterB(kDeleteAdvertise),
                  counterA(kAddAdvertise), counterA(kDeleteAdvertise));

    out += "\n\nAdd Service History:\n";
    out += "      #            Browse                                     |         Advertise\n";
    out += "             Id              Key                              |   Id              Key\n";
    for (size_t i = 0; i < kServiceEntries; ++i) {
        const size_t browse = serviceEntry(kAddBrowse, i), advertise = serviceEntry(kAddAdvertise, i);
        out += format("      %d -   %3d, ", static_cast<int>(i + 1), f.i32(browse + 32));
        out += serviceKey(f, browse);
        out += format("                %3d, ", f.i32(advertise + 32));
        out += serviceKey(f, advertise);
        out += "\n";
    }

    out += "\n\nDelete Service History:\n";
    out += "      #                     Browse                            |               Advertise\n";
    out += "             Id         Age             Key                   |   Id         Age              Key\n";
    for (size_t i = 0; i < kServiceEntries; ++i) {
        const size_t browse = serviceEntry(kDeleteBrowse, i), advertise = serviceEntry(kDeleteAdvertise, i);
        out += format("     %d -    %3d, %10llu, ", static_cast<int>(i + 1), f.i32(browse + 32), f.u64(browse + 40));
        out += serviceKey(f, browse);
        out += format("    %3d, %10llu, ", f.i32(advertise + 32), f.u64(advertise + 40));
        out += serviceKey(f, advertise);
        out += "\n";
    }
    out += "\n";
    return out;
}

WBPairlaneReportRecords WBPairlaneReportRecordsFromInterface(WBPairlaneInterface* p) {
    using I = WBPairlaneInterface;
    WBPairlaneReportRecords r;
    r.syncEnabled = recordBytes(p, &I::pairlaneSyncEnabled);
    r.opMode = recordBytes(p, &I::pairlaneOpMode);
    r.peerTrafficRegistration = recordBytes(p, &I::pairlanePeerTrafficRegistration);
    r.masterChannel = recordBytes(p, &I::pairlaneMasterChannel);
    r.secondaryMasterChannel = recordBytes(p, &I::pairlaneSecondaryMasterChannel);
    r.syncChannelSequence = recordBytes(p, &I::pairlaneSyncChannelSequence);
    r.electionParameters = recordBytes(p, &I::pairlaneElectionParameters);
    r.electionMetric = recordBytes(p, &I::pairlaneElectionMetric);
    r.rssiThresholds = recordBytes(p, &I::pairlaneRSSIThresholds);
    r.socialTimeSlots = recordBytes(p, &I::pairlaneSocialTimeSlots);
    r.encryptionType = recordBytes(p, &I::pairlaneEncryptionType);
    r.strategy = recordBytes(p, &I::pairlaneStrategy);
    r.presenceMode = recordBytes(p, &I::pairlanePresenceMode);
    r.guardTime = recordBytes(p, &I::pairlaneGuardTime);
    r.availabilityWindowAPAlignment = recordBytes(p, &I::pairlaneAvailabilityWindowAPAlignment);
    r.electionAlgorithmEnabled = recordBytes(p, &I::pairlaneElectionAlgorithmEnabled);
    r.syncState = recordBytes(p, &I::pairlaneSyncState);
    r.aftxMode = recordBytes(p, &I::pairlaneAFTXMode);
    r.extensionParameters = recordBytes(p, &I::pairlaneExtensionStateMachineParameters);
    r.syncParameters = recordBytes(p, &I::pairlaneSyncParameters);
    r.statistics = recordBytes(p, &I::pairlaneStatistics);
    return r;
}

std::string WBPairlaneReport(const WBPairlaneReportRecords& r, int64_t flingDiscoverableMode) {
    std::string out = "Fling Discoverable Mode: " + WBDescriptionForFlingDiscoverableMode(flingDiscoverableMode) + "\n\n";
    out += WBDescriptionForPairlaneSyncEnabled(bytesOf(r.syncEnabled));
    out += WBDescriptionForPairlaneOpMode(bytesOf(r.opMode));
    out += WBDescriptionForPairlanePeerTrafficRegistration(bytesOf(r.peerTrafficRegistration));
    out += WBDescriptionForPairlaneMasterChannel(bytesOf(r.masterChannel));
    out += WBDescriptionForPairlaneSecondaryMasterChannel(bytesOf(r.secondaryMasterChannel));
    out += WBDescriptionForPairlaneSyncChannelSequence(bytesOf(r.syncChannelSequence));
    out += WBDescriptionForPairlaneElectionParameters(bytesOf(r.electionParameters));
    out += WBDescriptionForPairlaneElectionMetric(bytesOf(r.electionMetric));
    out += WBDescriptionForPairlaneRSSIThresholds(bytesOf(r.rssiThresholds));
    out += WBDescriptionForPairlaneSocialTimeSlots(bytesOf(r.socialTimeSlots));
    out += WBDescriptionForPairlaneEncryptionType(bytesOf(r.encryptionType));
    out += WBDescriptionForPairlaneStrategy(bytesOf(r.strategy));
    out += WBDescriptionForPairlanePresenceMode(bytesOf(r.presenceMode));
    out += WBDescriptionForPairlaneGuardTime(bytesOf(r.guardTime));
    out += WBDescriptionForPairlaneAvailabilityWindowAPAlignment(bytesOf(r.availabilityWindowAPAlignment));
    out += WBDescriptionForPairlaneElectionAlgorithmEnabled(bytesOf(r.electionAlgorithmEnabled));
    out += WBDescriptionForPairlaneSyncState(bytesOf(r.syncState));
    out += WBDescriptionForPairlaneAFTXMode(bytesOf(r.aftxMode));
    out += WBDescriptionForPairlaneExtensionParameters(bytesOf(r.extensionParameters));
    out += WBDescriptionForPairlaneSyncParameters(bytesOf(r.syncParameters));
    out += "\n\n";
    out += WBDescriptionForPairlaneStatistics(bytesOf(r.statistics), bytesOf(r.syncEnabled));
    return out;
}

std::string WBLogPairlaneInfo(WBPairlaneInterface* pairlane, const WBPairlaneStatus* status) {
    const int64_t mode = status != nullptr ? status->flingDiscoverableMode().value_or(0) : 0;
    return WBPairlaneReport(WBPairlaneReportRecordsFromInterface(pairlane), mode);
}

// The interface forms: read the one record, format its bytes.
#define BRISANCE_PAIRLANE_FROM_INTERFACE(Name, Getter)                                   \
    std::string Name(WBPairlaneInterface* pairlane) {                                      \
        return Name(bytesOf(recordBytes(pairlane, &WBPairlaneInterface::Getter)));         \
    }
BRISANCE_PAIRLANE_FROM_INTERFACE(WBDescriptionForPairlaneSyncEnabled, pairlaneSyncEnabled)
BRISANCE_PAIRLANE_FROM_INTERFACE(WBDescriptionForPairlaneOpMode, pairlaneOpMode)
BRISANCE_PAIRLANE_FROM_INTERFACE(WBDescriptionForPairlanePeerTrafficRegistration, pairlanePeerTrafficRegistration)
BRISANCE_PAIRLANE_FROM_INTERFACE(WBDescriptionForPairlaneMasterChannel, pairlaneMasterChannel)
BRISANCE_PAIRLANE_FROM_INTERFACE(WBDescriptionForPairlaneSecondaryMasterChannel, pairlaneSecondaryMasterChannel)
BRISANCE_PAIRLANE_FROM_INTERFACE(WBDescriptionForPairlaneSyncChannelSequence, pairlaneSyncChannelSequence)
BRISANCE_PAIRLANE_FROM_INTERFACE(WBDescriptionForPairlaneElectionParameters, pairlaneElectionParameters)
BRISANCE_PAIRLANE_FROM_INTERFACE(WBDescriptionForPairlaneElectionMetric, pairlaneElectionMetric)
BRISANCE_PAIRLANE_FROM_INTERFACE(WBDescriptionForPairlaneRSSIThresholds, pairlaneRSSIThresholds)
BRISANCE_PAIRLANE_FROM_INTERFACE(WBDescriptionForPairlaneSocialTimeSlots, pairlaneSocialTimeSlots)
BRISANCE_PAIRLANE_FROM_INTERFACE(WBDescriptionForPairlaneEncryptionType, pairlaneEncryptionType)
BRISANCE_PAIRLANE_FROM_INTERFACE(WBDescriptionForPairlaneStrategy, pairlaneStrategy)
BRISANCE_PAIRLANE_FROM_INTERFACE(WBDescriptionForPairlanePresenceMode, pairlanePresenceMode)
BRISANCE_PAIRLANE_FROM_INTERFACE(WBDescriptionForPairlaneGuardTime, pairlaneGuardTime)
BRISANCE_PAIRLANE_FROM_INTERFACE(WBDescriptionForPairlaneAvailabilityWindowAPAlignment,
                                 pairlaneAvailabilityWindowAPAlignment)
BRISANCE_PAIRLANE_FROM_INTERFACE(WBDescriptionForPairlaneElectionAlgorithmEnabled, pairlaneElectionAlgorithmEnabled)
BRISANCE_PAIRLANE_FROM_INTERFACE(WBDescriptionForPairlaneSyncState, pairlaneSyncState)
BRISANCE_PAIRLANE_FROM_INTERFACE(WBDescriptionForPairlaneAFTXMode, pairlaneAFTXMode)
BRISANCE_PAIRLANE_FROM_INTERFACE(WBDescriptionForPairlaneExtensionParameters, pairlaneExtensionStateMachineParameters)
BRISANCE_PAIRLANE_FROM_INTERFACE(WBDescriptionForPairlaneSyncParameters, pairlaneSyncParameters)
#undef BRISANCE_PAIRLANE_FROM_INTERFACE

std::string WBDescriptionForPairlaneStatistics(WBPairlaneInterface* pairlane) {
    return WBDescriptionForPairlaneStatistics(
        bytesOf(recordBytes(pairlane, &WBPairlaneInterface::pairlaneStatistics)),
        bytesOf(recordBytes(pairlane, &WBPairlaneInterface::pairlaneSyncEnabled)));
}

} // namespace tessel::brisance
