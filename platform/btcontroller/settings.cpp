/*
 * Keeps the controller's settings as raw bytes, least significant byte first for numbers, in a map
 * keyed by the opcode that reads each one. A table pairs write and read opcodes with a size, so a
 * command can be matched by either. reset() fills in the defaults, write() replaces a value and
 * keeps the host feature bits in step, and the typed getters decode the stored bytes. deviceInfo()
 * gathers the feature pages, identity, class and name into one description.
 */
#include "platform/btcontroller/settings.h"

#include "platform/btcontroller/core_version.h"
#include "platform/btcontroller/hci.h"

namespace tessel::btc {

namespace op = hci::opcode;

namespace {

// Each row gives write opcode, read opcode and value size in bytes. The read opcode is the storage
// key; a new row starts as zeros unless reset() sets something else.
constexpr SettingDef kSettings[] = {
    {op::kWriteLocalName, op::kReadLocalName, 248},
    {op::kWritePinType, op::kReadPinType, 1},
    {op::kWriteConnectionAcceptTimeout, op::kReadConnectionAcceptTimeout, 2},
    {op::kWritePageTimeout, op::kReadPageTimeout, 2},
    {op::kWriteScanEnable, op::kReadScanEnable, 1},
    {op::kWritePageScanActivity, op::kReadPageScanActivity, 4},
    {op::kWriteInquiryScanActivity, op::kReadInquiryScanActivity, 4},
    {op::kWriteAuthenticationEnable, op::kReadAuthenticationEnable, 1},
    {op::kWriteEncryptionMode, op::kReadEncryptionMode, 1},
    {op::kWriteClassOfDevice, op::kReadClassOfDevice, 3},
    {op::kWriteVoiceSetting, op::kReadVoiceSetting, 2},
    {op::kWriteNumBroadcastRetransmissions, op::kReadNumBroadcastRetransmissions, 1},
    {op::kWriteHoldModeActivity, op::kReadHoldModeActivity, 1},
    {op::kWriteSynchronousFlowControlEnable, op::kReadSynchronousFlowControlEnable, 1},
    {op::kWritePageScanPeriodMode, op::kReadPageScanPeriodMode, 1},
    {op::kWritePageScanMode, op::kReadPageScanMode, 1},
    {op::kWriteInquiryScanType, op::kReadInquiryScanType, 1},
    {op::kWriteInquiryMode, op::kReadInquiryMode, 1},
    {op::kWritePageScanType, op::kReadPageScanType, 1},
    {op::kWriteAfhChannelAssessmentMode, op::kReadAfhChannelAssessmentMode, 1},
    {op::kWriteExtendedInquiryResponse, op::kReadExtendedInquiryResponse, 241},
    {op::kWriteSimplePairingMode, op::kReadSimplePairingMode, 1},
    {op::kWriteInquiryTransmitPowerLevel, op::kReadInquiryResponseTransmitPowerLevel, 1},
    {op::kWriteDefaultErroneousDataReporting, op::kReadDefaultErroneousDataReporting, 1},
    {op::kWriteFlowControlMode, op::kReadFlowControlMode, 1},
    {op::kWriteLeHostSupport, op::kReadLeHostSupport, 2},
    {op::kWriteSecureConnectionsHostSupport, op::kReadSecureConnectionsHostSupport, 1},
    {op::kWriteDefaultLinkPolicySettings, op::kReadDefaultLinkPolicySettings, 2},
    {op::kWriteLoopbackMode, op::kReadLoopbackMode, 1},
    {op::kLeWriteSuggestedDefaultDataLength, op::kLeReadSuggestedDefaultDataLength, 4},
};

} // namespace

// Returns a pointer into the static table, so it stays valid for good; nullptr means the opcode
// writes none of these settings.
const SettingDef* LocalSettings::byWrite(uint16_t opcode) {
    for (auto& s : kSettings)
        if (s.write == opcode) return &s;
    return nullptr;
}

const SettingDef* LocalSettings::byRead(uint16_t opcode) {
    for (auto& s : kSettings)
        if (s.read == opcode) return &s;
    return nullptr;
}

// Each table setting is first zeroed at its full size and then some are overridden, so the getters
// that index fixed bytes find them present. Whatever the host wrote before is dropped.
void LocalSettings::reset() {
    values_.clear();
    for (auto& s : kSettings) values_[s.read] = Bytes(s.size, 0);
    Writer name;
    name.text(cfg_.name, 248);
    values_[op::kReadLocalName] = name.take();
    // Low byte first: 0x1F40 is 8000 slots, and 8000 * 0.625 ms = 5000 ms. The page timeout below
    // is 0x2000, 8192 slots.
    values_[op::kReadConnectionAcceptTimeout] = {0x40, 0x1F}; // 5 s
    values_[op::kReadPageTimeout] = {0x00, 0x20};             // 5.12 s
    values_[op::kReadPageScanActivity] = {0x00, 0x08, 0x12, 0x00};
    values_[op::kReadInquiryScanActivity] = {0x00, 0x10, 0x12, 0x00};
    values_[op::kReadClassOfDevice] = {uint8_t(cfg_.classOfDevice), uint8_t(cfg_.classOfDevice >> 8),
                                       uint8_t(cfg_.classOfDevice >> 16)};
    values_[op::kReadVoiceSetting] = {0x60, 0x00};
    values_[op::kReadNumBroadcastRetransmissions] = {0x01};
    values_[op::kReadAfhChannelAssessmentMode] = {0x01};
    // No channel marked bad: all 79 (bit 79 is reserved).
    values_[op::kSetAfhHostChannelClassification] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    values_[op::kReadDefaultLinkPolicySettings] = {0x0F, 0x00};
    values_[op::kLeReadSuggestedDefaultDataLength] = {0x1B, 0x00, 0x48, 0x01};
    // Cleared along with the settings it mirrors, which have just gone back to zero.
    hostFeatures_ = {};
    iacLaps = {kGiac};
}

// Needs a value of at least two bytes: {0x00, 0x20} gives 0x2000.
uint16_t LocalSettings::get16(uint16_t readOp) {
    auto& v = get(readOp);
    return static_cast<uint16_t>(v[0] | (v[1] << 8));
}

// The value is stored at the length given, without comparing it with def.size, so the caller must
// pass a value of that size; the getters rely on it.
void LocalSettings::write(const SettingDef& def, std::span<const uint8_t> value) {
    values_[def.read].assign(value.begin(), value.end());
    // The host-supported features (page 1) follow what the host enabled.
    if (def.write == op::kWriteSimplePairingMode) {
        // Only this setting's bit is cleared and set again, so the others survive: 0x0A becomes
        // 0x0B when pairing mode is turned on, and 0x0A again when it is turned off.
        hostFeatures_[0] = (hostFeatures_[0] & ~0x01) | (get(op::kReadSimplePairingMode)[0] ? 0x01 : 0);
    } else if (def.write == op::kWriteLeHostSupport) {
        auto& v = get(op::kReadLeHostSupport);
        // Two bytes drive two bits: {1, 0} sets 0x02 and clears 0x04.
        hostFeatures_[0] = (hostFeatures_[0] & ~0x06) | (v[0] ? 0x02 : 0) | (v[1] ? 0x04 : 0);
    } else if (def.write == op::kWriteSecureConnectionsHostSupport) {
        hostFeatures_[0] = (hostFeatures_[0] & ~0x08) | (get(op::kReadSecureConnectionsHostSupport)[0] ? 0x08 : 0);
    }
}

uint8_t LocalSettings::scanEnable() { return get(op::kReadScanEnable)[0]; }

uint32_t LocalSettings::classOfDevice() {
    auto& v = get(op::kReadClassOfDevice);
    return v[0] | (v[1] << 8) | (uint32_t(v[2]) << 16);
}

// Ends at the first zero byte, or at the end of the value when a name fills it completely.
std::string LocalSettings::localName() {
    auto& v = get(op::kReadLocalName);
    size_t n = 0;
    while (n < v.size() && v[n]) ++n;
    return std::string(v.begin(), v.begin() + n);
}

bool LocalSettings::sspEnabled() { return get(op::kReadSimplePairingMode)[0] != 0; }

// Both in slots of 0.625 ms.
uint64_t LocalSettings::pageTimeoutMs() { return uint64_t(get16(op::kReadPageTimeout)) * 625 / 1000; }
// Integer division rounds down, so a value of 1 slot comes out as 0 ms.
uint64_t LocalSettings::connectionAcceptTimeoutMs() {
    return uint64_t(get16(op::kReadConnectionAcceptTimeout)) * 625 / 1000;
}

std::array<uint8_t, 8> LocalSettings::featurePage0() const {
    // LMP features, Core Specification Vol 2, Part C, 3.3.
    std::array<uint8_t, 8> f{0xFF, 0xFE, 0x8D, 0xFE, 0x9B, 0xFF, 0x7B, 0x87};
    // Bits 5 and 6 of byte 4 are clear in the base value, so they only need setting: 0x9B becomes
    // 0xDB with LE, and 0xFB when BR/EDR is off as well.
    if (!cfg_.bredr) f[4] |= 0x20; // BR/EDR Not Supported
    if (cfg_.le) f[4] |= 0x40;     // LE Supported (Controller)
    if (!cfg_.le) f[6] &= ~0x02;   // no simultaneous LE and BR/EDR
    // Applied last, so the version's adjustment sees the bits the configuration has just changed.
    return featuresOfVersion(cfg_.coreVersion, f);
}

std::array<uint8_t, 8> LocalSettings::featurePage2() const {
    std::array<uint8_t, 8> f{};
    if (maxFeaturePage(cfg_.coreVersion) >= 2) f[1] = 0x03; // bits 8 and 9
    return f;
}

std::array<uint8_t, 8> LocalSettings::leFeatures() const {
    std::array<uint8_t, 8> f{0x3D, 0x00, 0, 0, 0, 0, 0, 0};
    if (cfg_.le2mPhy) f[1] |= 0x01;
    // With both options in force the first two bytes are 0x7D and 0x01.
    if (cfg_.coreVersion >= core_version::k4_2) f[0] |= 0x40; // LL privacy
    return f;
}

DeviceInfo LocalSettings::deviceInfo() {
    DeviceInfo d;
    d.lmpVersion = cfg_.lmpVersion;
    d.manufacturer = cfg_.manufacturer;
    d.lmpSubversion = cfg_.lmpSubversion;
    d.maxPage = maxFeaturePage(cfg_.coreVersion);
    d.featurePages[0] = featurePage0();
    // A copy, so the PIN pairing mask that follows alters only what peers are told: 0x0B goes out
    // as 0x02, while hostFeatures_ keeps what the host enabled.
    d.featurePages[1] = hostFeatures_;
    // Pairing by PIN: peers see a host without Simple Pairing or Secure Connections.
    if (cfg_.legacyPairing) d.featurePages[1][0] &= uint8_t(~0x09);
    d.featurePages[2] = featurePage2();
    d.leFeatures = leFeatures();
    d.classOfDevice = classOfDevice();
    d.name = localName();
    return d;
}

} // namespace tessel::btc
