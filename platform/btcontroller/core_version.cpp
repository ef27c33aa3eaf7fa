#include "platform/btcontroller/core_version.h"

#include "platform/btcontroller/hci.h"

namespace tessel::btc {

namespace op = hci::opcode;
namespace cv = core_version;

namespace {

struct Introduced {
    uint16_t opcode;
    uint8_t version;
};

// The commands this controller implements that came after 1.1.
constexpr Introduced kIntroduced[] = {
    // 1.2: synchronous links, AFH, inquiry and page scan types, the bitmap
    // and the extended features.
    {op::kCreateConnectionCancel, cv::k1_2},
    {op::kRemoteNameRequestCancel, cv::k1_2},
    {op::kReadRemoteExtendedFeatures, cv::k1_2},
    {op::kSetupSynchronousConnection, cv::k1_2},
    {op::kAcceptSynchronousConnectionRequest, cv::k1_2},
    {op::kRejectSynchronousConnectionRequest, cv::k1_2},
    {op::kReadDefaultLinkPolicySettings, cv::k1_2},
    {op::kWriteDefaultLinkPolicySettings, cv::k1_2},
    {op::kFlowSpecification, cv::k1_2},
    {op::kSetAfhHostChannelClassification, cv::k1_2},
    {op::kReadInquiryScanType, cv::k1_2},
    {op::kWriteInquiryScanType, cv::k1_2},
    {op::kReadInquiryMode, cv::k1_2},
    {op::kWriteInquiryMode, cv::k1_2},
    {op::kReadPageScanType, cv::k1_2},
    {op::kWritePageScanType, cv::k1_2},
    {op::kReadAfhChannelAssessmentMode, cv::k1_2},
    {op::kWriteAfhChannelAssessmentMode, cv::k1_2},
    {op::kReadLocalSupportedCommands, cv::k1_2},
    {op::kReadLocalExtendedFeatures, cv::k1_2},
    {op::kReadAfhChannelMap, cv::k1_2},
    {op::kReadClock, cv::k1_2},
    // 2.1: Secure Simple Pairing, extended inquiry response, sniff
    // subrating, erroneous data reporting.
    {op::kIoCapabilityRequestReply, cv::k2_1},
    {op::kIoCapabilityRequestNegativeReply, cv::k2_1},
    {op::kUserConfirmationRequestReply, cv::k2_1},
    {op::kUserConfirmationRequestNegativeReply, cv::k2_1},
    {op::kUserPasskeyRequestReply, cv::k2_1},
    {op::kUserPasskeyRequestNegativeReply, cv::k2_1},
    {op::kRemoteOobDataRequestReply, cv::k2_1},
    {op::kRemoteOobDataRequestNegativeReply, cv::k2_1},
    {op::kSniffSubrating, cv::k2_1},
    {op::kReadExtendedInquiryResponse, cv::k2_1},
    {op::kWriteExtendedInquiryResponse, cv::k2_1},
    {op::kRefreshEncryptionKey, cv::k2_1},
    {op::kReadSimplePairingMode, cv::k2_1},
    {op::kWriteSimplePairingMode, cv::k2_1},
    {op::kReadLocalOobData, cv::k2_1},
    {op::kReadInquiryResponseTransmitPowerLevel, cv::k2_1},
    {op::kWriteInquiryTransmitPowerLevel, cv::k2_1},
    {op::kReadDefaultErroneousDataReporting, cv::k2_1},
    {op::kWriteDefaultErroneousDataReporting, cv::k2_1},
    {op::kEnhancedFlush, cv::k2_1},
    {op::kSendKeypressNotification, cv::k2_1},
    {op::kWriteSimplePairingDebugMode, cv::k2_1},
    // 3.0.
    {op::kSetEventMaskPage2, cv::k3_0},
    {op::kReadFlowControlMode, cv::k3_0},
    {op::kWriteFlowControlMode, cv::k3_0},
    {op::kReadEnhancedTransmitPowerLevel, cv::k3_0},
    {op::kReadEncryptionKeySize, cv::k3_0},
    // 4.0: LE (the whole LE group counts as 4.0 unless listed later).
    {op::kReadLeHostSupport, cv::k4_0},
    {op::kWriteLeHostSupport, cv::k4_0},
    // 4.1: Secure Connections.
    {op::kReadSecureConnectionsHostSupport, cv::k4_1},
    {op::kWriteSecureConnectionsHostSupport, cv::k4_1},
    {op::kReadAuthenticatedPayloadTimeout, cv::k4_1},
    {op::kWriteAuthenticatedPayloadTimeout, cv::k4_1},
    // 4.2: LE data length extension and LL privacy.
    {op::kLeAddDeviceToResolvingList, cv::k4_2},
    {op::kLeRemoveDeviceFromResolvingList, cv::k4_2},
    {op::kLeClearResolvingList, cv::k4_2},
    {op::kLeReadResolvingListSize, cv::k4_2},
    {op::kLeSetAddressResolutionEnable, cv::k4_2},
    {op::kLeSetDataLength, cv::k4_2},
    {op::kLeReadSuggestedDefaultDataLength, cv::k4_2},
    {op::kLeWriteSuggestedDefaultDataLength, cv::k4_2},
    {op::kLeReadMaximumDataLength, cv::k4_2},
    // 5.0: LE PHYs.
    {op::kLeReadPhy, cv::k5_0},
    {op::kLeSetDefaultPhy, cv::k5_0},
    {op::kLeSetPhy, cv::k5_0},
    {op::kLeEnhancedReceiverTest, cv::k5_0},
    {op::kLeEnhancedTransmitterTest, cv::k5_0},
};

} // namespace

std::optional<uint8_t> parseCoreVersion(std::string_view text) {
    static constexpr std::string_view kNames[] = {"1.1", "1.2", "2.0", "2.1", "3.0", "4.0", "4.1", "4.2", "5.0"};
    for (uint8_t i = 0; i < std::size(kNames); ++i)
        if (text == kNames[i]) return uint8_t(cv::k1_1 + i);
    return std::nullopt;
}

uint8_t commandVersion(uint16_t opcode) {
    for (const Introduced& c : kIntroduced)
        if (c.opcode == opcode) return c.version;
    if (hci::ogfOf(opcode) == hci::ogf::kLeController) return cv::k4_0;
    return cv::k1_1;
}

uint8_t maxFeaturePage(uint8_t version) {
    if (version >= cv::k4_1) return 2;
    if (version >= cv::k2_1) return 1;
    return 0;
}

std::array<uint8_t, 8> featuresOfVersion(uint8_t version, std::array<uint8_t, 8> f) {
    if (version < cv::k2_1) {
        f[5] &= uint8_t(~0x06); // sniff subrating, pause encryption
        f[6] &= uint8_t(~0x79); // EIR, Simple Pairing, encapsulated PDU, erroneous data, non-flushable
        f[7] &= uint8_t(~0x03); // supervision timeout changed event, inquiry TX power
    }
    if (version < cv::k3_0) f[7] &= uint8_t(~0x04); // enhanced power control
    if (version < cv::k4_0) f[4] &= uint8_t(~0x60); // LE Supported (Controller), BR/EDR Not Supported
    if (version < cv::k4_0) f[6] &= uint8_t(~0x02); // simultaneous LE and BR/EDR
    if (version < cv::k1_2) f[7] &= uint8_t(~0x80); // extended features
    return f;
}

} // namespace tessel::btc
