// HCI packet types, opcodes, event codes and error codes of the Bluetooth
// Core Specification (Vol 4, Part E) that the simulated controller uses.
#pragma once

#include <cstdint>

namespace tessel::btc::hci {

// H4 packet indicators, also the packet types between core and front-ends.
inline constexpr uint8_t kCommand = 0x01;
inline constexpr uint8_t kAcl = 0x02;
inline constexpr uint8_t kSco = 0x03;
inline constexpr uint8_t kEvent = 0x04;

constexpr uint16_t op(uint16_t ogf, uint16_t ocf) { return static_cast<uint16_t>((ogf << 10) | ocf); }
constexpr uint8_t ogfOf(uint16_t opcode) { return static_cast<uint8_t>(opcode >> 10); }

// Command groups (OGF).
namespace ogf {
inline constexpr uint8_t kLinkControl = 0x01;
inline constexpr uint8_t kLinkPolicy = 0x02;
inline constexpr uint8_t kControllerBaseband = 0x03;
inline constexpr uint8_t kInformational = 0x04;
inline constexpr uint8_t kStatus = 0x05;
inline constexpr uint8_t kTesting = 0x06;
inline constexpr uint8_t kLeController = 0x08;
inline constexpr uint8_t kVendor = 0x3F;
} // namespace ogf

namespace opcode {
// Link control (OGF 0x01)
inline constexpr uint16_t kInquiry = 0x0401;
inline constexpr uint16_t kInquiryCancel = 0x0402;
inline constexpr uint16_t kCreateConnection = 0x0405;
inline constexpr uint16_t kDisconnect = 0x0406;
inline constexpr uint16_t kAddScoConnection = 0x0407;
inline constexpr uint16_t kCreateConnectionCancel = 0x0408;
inline constexpr uint16_t kAcceptConnectionRequest = 0x0409;
inline constexpr uint16_t kRejectConnectionRequest = 0x040A;
inline constexpr uint16_t kLinkKeyRequestReply = 0x040B;
inline constexpr uint16_t kLinkKeyRequestNegativeReply = 0x040C;
inline constexpr uint16_t kPinCodeRequestReply = 0x040D;
inline constexpr uint16_t kPinCodeRequestNegativeReply = 0x040E;
inline constexpr uint16_t kChangeConnectionPacketType = 0x040F;
inline constexpr uint16_t kAuthenticationRequested = 0x0411;
inline constexpr uint16_t kSetConnectionEncryption = 0x0413;
inline constexpr uint16_t kRemoteNameRequest = 0x0419;
inline constexpr uint16_t kRemoteNameRequestCancel = 0x041A;
inline constexpr uint16_t kReadRemoteSupportedFeatures = 0x041B;
inline constexpr uint16_t kReadRemoteExtendedFeatures = 0x041C;
inline constexpr uint16_t kReadRemoteVersionInformation = 0x041D;
inline constexpr uint16_t kReadClockOffset = 0x041F;
inline constexpr uint16_t kSetupSynchronousConnection = 0x0428;
inline constexpr uint16_t kAcceptSynchronousConnectionRequest = 0x0429;
inline constexpr uint16_t kRejectSynchronousConnectionRequest = 0x042A;
inline constexpr uint16_t kIoCapabilityRequestReply = 0x042B;
inline constexpr uint16_t kUserConfirmationRequestReply = 0x042C;
inline constexpr uint16_t kUserConfirmationRequestNegativeReply = 0x042D;
inline constexpr uint16_t kUserPasskeyRequestReply = 0x042E;
inline constexpr uint16_t kUserPasskeyRequestNegativeReply = 0x042F;
inline constexpr uint16_t kRemoteOobDataRequestReply = 0x0430;
inline constexpr uint16_t kRemoteOobDataRequestNegativeReply = 0x0433;
inline constexpr uint16_t kIoCapabilityRequestNegativeReply = 0x0434;
// Link policy (OGF 0x02)
inline constexpr uint16_t kHoldMode = 0x0801;
inline constexpr uint16_t kSniffMode = 0x0803;
inline constexpr uint16_t kExitSniffMode = 0x0804;
inline constexpr uint16_t kQosSetup = 0x0807;
inline constexpr uint16_t kRoleDiscovery = 0x0809;
inline constexpr uint16_t kSwitchRole = 0x080B;
inline constexpr uint16_t kReadLinkPolicySettings = 0x080C;
inline constexpr uint16_t kWriteLinkPolicySettings = 0x080D;
inline constexpr uint16_t kReadDefaultLinkPolicySettings = 0x080E;
inline constexpr uint16_t kWriteDefaultLinkPolicySettings = 0x080F;
inline constexpr uint16_t kFlowSpecification = 0x0810;
inline constexpr uint16_t kSniffSubrating = 0x0811;
// Controller and baseband (OGF 0x03)
inline constexpr uint16_t kSetEventMask = 0x0C01;
inline constexpr uint16_t kReset = 0x0C03;
inline constexpr uint16_t kSetEventFilter = 0x0C05;
inline constexpr uint16_t kFlush = 0x0C08;
inline constexpr uint16_t kCreateNewUnitKey = 0x0C0B;
inline constexpr uint16_t kReadStoredLinkKey = 0x0C0D;
inline constexpr uint16_t kWriteStoredLinkKey = 0x0C11;
inline constexpr uint16_t kDeleteStoredLinkKey = 0x0C12;
inline constexpr uint16_t kReadPinType = 0x0C09;
inline constexpr uint16_t kWritePinType = 0x0C0A;
inline constexpr uint16_t kWriteLocalName = 0x0C13;
inline constexpr uint16_t kReadLocalName = 0x0C14;
inline constexpr uint16_t kReadConnectionAcceptTimeout = 0x0C15;
inline constexpr uint16_t kWriteConnectionAcceptTimeout = 0x0C16;
inline constexpr uint16_t kReadPageTimeout = 0x0C17;
inline constexpr uint16_t kWritePageTimeout = 0x0C18;
inline constexpr uint16_t kReadScanEnable = 0x0C19;
inline constexpr uint16_t kWriteScanEnable = 0x0C1A;
inline constexpr uint16_t kReadPageScanActivity = 0x0C1B;
inline constexpr uint16_t kWritePageScanActivity = 0x0C1C;
inline constexpr uint16_t kReadInquiryScanActivity = 0x0C1D;
inline constexpr uint16_t kWriteInquiryScanActivity = 0x0C1E;
inline constexpr uint16_t kReadAuthenticationEnable = 0x0C1F;
inline constexpr uint16_t kWriteAuthenticationEnable = 0x0C20;
inline constexpr uint16_t kReadEncryptionMode = 0x0C21;
inline constexpr uint16_t kWriteEncryptionMode = 0x0C22;
inline constexpr uint16_t kReadClassOfDevice = 0x0C23;
inline constexpr uint16_t kWriteClassOfDevice = 0x0C24;
inline constexpr uint16_t kReadVoiceSetting = 0x0C25;
inline constexpr uint16_t kWriteVoiceSetting = 0x0C26;
inline constexpr uint16_t kReadAutomaticFlushTimeout = 0x0C27;
inline constexpr uint16_t kWriteAutomaticFlushTimeout = 0x0C28;
inline constexpr uint16_t kReadNumBroadcastRetransmissions = 0x0C29;
inline constexpr uint16_t kWriteNumBroadcastRetransmissions = 0x0C2A;
inline constexpr uint16_t kReadHoldModeActivity = 0x0C2B;
inline constexpr uint16_t kWriteHoldModeActivity = 0x0C2C;
inline constexpr uint16_t kReadTransmitPowerLevel = 0x0C2D;
inline constexpr uint16_t kReadSynchronousFlowControlEnable = 0x0C2E;
inline constexpr uint16_t kWriteSynchronousFlowControlEnable = 0x0C2F;
inline constexpr uint16_t kSetControllerToHostFlowControl = 0x0C31;
inline constexpr uint16_t kHostBufferSize = 0x0C33;
inline constexpr uint16_t kHostNumberOfCompletedPackets = 0x0C35;
inline constexpr uint16_t kReadLinkSupervisionTimeout = 0x0C36;
inline constexpr uint16_t kWriteLinkSupervisionTimeout = 0x0C37;
inline constexpr uint16_t kReadNumberOfSupportedIac = 0x0C38;
inline constexpr uint16_t kReadCurrentIacLap = 0x0C39;
inline constexpr uint16_t kWriteCurrentIacLap = 0x0C3A;
inline constexpr uint16_t kReadPageScanPeriodMode = 0x0C3B;
inline constexpr uint16_t kWritePageScanPeriodMode = 0x0C3C;
inline constexpr uint16_t kReadPageScanMode = 0x0C3D;
inline constexpr uint16_t kWritePageScanMode = 0x0C3E;
inline constexpr uint16_t kSetAfhHostChannelClassification = 0x0C3F;
inline constexpr uint16_t kReadInquiryScanType = 0x0C42;
inline constexpr uint16_t kWriteInquiryScanType = 0x0C43;
inline constexpr uint16_t kReadInquiryMode = 0x0C44;
inline constexpr uint16_t kWriteInquiryMode = 0x0C45;
inline constexpr uint16_t kReadPageScanType = 0x0C46;
inline constexpr uint16_t kWritePageScanType = 0x0C47;
inline constexpr uint16_t kReadAfhChannelAssessmentMode = 0x0C48;
inline constexpr uint16_t kWriteAfhChannelAssessmentMode = 0x0C49;
inline constexpr uint16_t kReadExtendedInquiryResponse = 0x0C51;
inline constexpr uint16_t kWriteExtendedInquiryResponse = 0x0C52;
inline constexpr uint16_t kRefreshEncryptionKey = 0x0C53;
inline constexpr uint16_t kReadSimplePairingMode = 0x0C55;
inline constexpr uint16_t kWriteSimplePairingMode = 0x0C56;
inline constexpr uint16_t kReadLocalOobData = 0x0C57;
inline constexpr uint16_t kReadInquiryResponseTransmitPowerLevel = 0x0C58;
inline constexpr uint16_t kWriteInquiryTransmitPowerLevel = 0x0C59;
inline constexpr uint16_t kReadDefaultErroneousDataReporting = 0x0C5A;
inline constexpr uint16_t kWriteDefaultErroneousDataReporting = 0x0C5B;
inline constexpr uint16_t kSendKeypressNotification = 0x0C60;
inline constexpr uint16_t kEnhancedFlush = 0x0C5F;
inline constexpr uint16_t kSetEventMaskPage2 = 0x0C63;
inline constexpr uint16_t kReadFlowControlMode = 0x0C66;
inline constexpr uint16_t kWriteFlowControlMode = 0x0C67;
inline constexpr uint16_t kReadEnhancedTransmitPowerLevel = 0x0C68;
inline constexpr uint16_t kReadLeHostSupport = 0x0C6C;
inline constexpr uint16_t kWriteLeHostSupport = 0x0C6D;
inline constexpr uint16_t kReadSecureConnectionsHostSupport = 0x0C79;
inline constexpr uint16_t kWriteSecureConnectionsHostSupport = 0x0C7A;
inline constexpr uint16_t kReadAuthenticatedPayloadTimeout = 0x0C7B;
inline constexpr uint16_t kWriteAuthenticatedPayloadTimeout = 0x0C7C;
// Informational (OGF 0x04)
inline constexpr uint16_t kReadLocalVersionInformation = 0x1001;
inline constexpr uint16_t kReadLocalSupportedCommands = 0x1002;
inline constexpr uint16_t kReadLocalSupportedFeatures = 0x1003;
inline constexpr uint16_t kReadLocalExtendedFeatures = 0x1004;
inline constexpr uint16_t kReadBufferSize = 0x1005;
inline constexpr uint16_t kReadCountryCode = 0x1007;
inline constexpr uint16_t kReadBdAddr = 0x1009;
// Status (OGF 0x05)
inline constexpr uint16_t kReadFailedContactCounter = 0x1401;
inline constexpr uint16_t kResetFailedContactCounter = 0x1402;
inline constexpr uint16_t kReadLinkQuality = 0x1403;
inline constexpr uint16_t kReadRssi = 0x1405;
inline constexpr uint16_t kReadAfhChannelMap = 0x1406;
inline constexpr uint16_t kReadClock = 0x1407;
inline constexpr uint16_t kReadEncryptionKeySize = 0x1408;
// Testing (OGF 0x06)
inline constexpr uint16_t kReadLoopbackMode = 0x1801;
inline constexpr uint16_t kWriteLoopbackMode = 0x1802;
inline constexpr uint16_t kEnableDeviceUnderTestMode = 0x1803;
inline constexpr uint16_t kWriteSimplePairingDebugMode = 0x1804;
// LE controller (OGF 0x08)
inline constexpr uint16_t kLeSetEventMask = 0x2001;
inline constexpr uint16_t kLeReadBufferSize = 0x2002;
inline constexpr uint16_t kLeReadLocalSupportedFeatures = 0x2003;
inline constexpr uint16_t kLeSetRandomAddress = 0x2005;
inline constexpr uint16_t kLeSetAdvertisingParameters = 0x2006;
inline constexpr uint16_t kLeReadAdvertisingChannelTxPower = 0x2007;
inline constexpr uint16_t kLeSetAdvertisingData = 0x2008;
inline constexpr uint16_t kLeSetScanResponseData = 0x2009;
inline constexpr uint16_t kLeSetAdvertisingEnable = 0x200A;
inline constexpr uint16_t kLeSetScanParameters = 0x200B;
inline constexpr uint16_t kLeSetScanEnable = 0x200C;
inline constexpr uint16_t kLeCreateConnection = 0x200D;
inline constexpr uint16_t kLeCreateConnectionCancel = 0x200E;
inline constexpr uint16_t kLeReadWhiteListSize = 0x200F;
inline constexpr uint16_t kLeClearWhiteList = 0x2010;
inline constexpr uint16_t kLeAddDeviceToWhiteList = 0x2011;
inline constexpr uint16_t kLeRemoveDeviceFromWhiteList = 0x2012;
inline constexpr uint16_t kLeConnectionUpdate = 0x2013;
inline constexpr uint16_t kLeSetHostChannelClassification = 0x2014;
inline constexpr uint16_t kLeReadChannelMap = 0x2015;
inline constexpr uint16_t kLeReadRemoteFeatures = 0x2016;
inline constexpr uint16_t kLeEncrypt = 0x2017;
inline constexpr uint16_t kLeRand = 0x2018;
inline constexpr uint16_t kLeStartEncryption = 0x2019;
inline constexpr uint16_t kLeLongTermKeyRequestReply = 0x201A;
inline constexpr uint16_t kLeLongTermKeyRequestNegativeReply = 0x201B;
inline constexpr uint16_t kLeReadSupportedStates = 0x201C;
inline constexpr uint16_t kLeReceiverTest = 0x201D;
inline constexpr uint16_t kLeTransmitterTest = 0x201E;
inline constexpr uint16_t kLeTestEnd = 0x201F;
inline constexpr uint16_t kLeSetDataLength = 0x2022;
inline constexpr uint16_t kLeReadSuggestedDefaultDataLength = 0x2023;
inline constexpr uint16_t kLeWriteSuggestedDefaultDataLength = 0x2024;
inline constexpr uint16_t kLeAddDeviceToResolvingList = 0x2027;
inline constexpr uint16_t kLeRemoveDeviceFromResolvingList = 0x2028;
inline constexpr uint16_t kLeClearResolvingList = 0x2029;
inline constexpr uint16_t kLeReadResolvingListSize = 0x202A;
inline constexpr uint16_t kLeSetAddressResolutionEnable = 0x202D;
inline constexpr uint16_t kLeReadMaximumDataLength = 0x202F;
inline constexpr uint16_t kLeReadPhy = 0x2030;
inline constexpr uint16_t kLeSetDefaultPhy = 0x2031;
inline constexpr uint16_t kLeSetPhy = 0x2032;
inline constexpr uint16_t kLeEnhancedReceiverTest = 0x2033;
inline constexpr uint16_t kLeEnhancedTransmitterTest = 0x2034;
} // namespace opcode

namespace event {
inline constexpr uint8_t kInquiryComplete = 0x01;
inline constexpr uint8_t kInquiryResult = 0x02;
inline constexpr uint8_t kConnectionComplete = 0x03;
inline constexpr uint8_t kConnectionRequest = 0x04;
inline constexpr uint8_t kDisconnectionComplete = 0x05;
inline constexpr uint8_t kAuthenticationComplete = 0x06;
inline constexpr uint8_t kRemoteNameRequestComplete = 0x07;
inline constexpr uint8_t kEncryptionChange = 0x08;
inline constexpr uint8_t kReadRemoteSupportedFeaturesComplete = 0x0B;
inline constexpr uint8_t kReadRemoteVersionInformationComplete = 0x0C;
inline constexpr uint8_t kQosSetupComplete = 0x0D;
inline constexpr uint8_t kCommandComplete = 0x0E;
inline constexpr uint8_t kCommandStatus = 0x0F;
inline constexpr uint8_t kHardwareError = 0x10;
inline constexpr uint8_t kRoleChange = 0x12;
inline constexpr uint8_t kNumberOfCompletedPackets = 0x13;
inline constexpr uint8_t kModeChange = 0x14;
inline constexpr uint8_t kPinCodeRequest = 0x16;
inline constexpr uint8_t kLinkKeyRequest = 0x17;
inline constexpr uint8_t kLinkKeyNotification = 0x18;
inline constexpr uint8_t kReadClockOffsetComplete = 0x1C;
inline constexpr uint8_t kConnectionPacketTypeChanged = 0x1D;
inline constexpr uint8_t kFlowSpecificationComplete = 0x21;
inline constexpr uint8_t kInquiryResultWithRssi = 0x22;
inline constexpr uint8_t kReadRemoteExtendedFeaturesComplete = 0x23;
inline constexpr uint8_t kSynchronousConnectionComplete = 0x2C;
inline constexpr uint8_t kSynchronousConnectionChanged = 0x2D;
inline constexpr uint8_t kExtendedInquiryResult = 0x2F;
inline constexpr uint8_t kEncryptionKeyRefreshComplete = 0x30;
inline constexpr uint8_t kIoCapabilityRequest = 0x31;
inline constexpr uint8_t kIoCapabilityResponse = 0x32;
inline constexpr uint8_t kUserConfirmationRequest = 0x33;
inline constexpr uint8_t kUserPasskeyRequest = 0x34;
inline constexpr uint8_t kRemoteOobDataRequest = 0x35;
inline constexpr uint8_t kSimplePairingComplete = 0x36;
inline constexpr uint8_t kUserPasskeyNotification = 0x3B;
inline constexpr uint8_t kEnhancedFlushComplete = 0x39;
inline constexpr uint8_t kLeMeta = 0x3E;
} // namespace event

namespace le_event {
inline constexpr uint8_t kConnectionComplete = 0x01;
inline constexpr uint8_t kAdvertisingReport = 0x02;
inline constexpr uint8_t kConnectionUpdateComplete = 0x03;
inline constexpr uint8_t kReadRemoteFeaturesComplete = 0x04;
inline constexpr uint8_t kLongTermKeyRequest = 0x05;
inline constexpr uint8_t kDataLengthChange = 0x07;
inline constexpr uint8_t kEnhancedConnectionComplete = 0x0A;
inline constexpr uint8_t kPhyUpdateComplete = 0x0C;
} // namespace le_event

namespace status {
inline constexpr uint8_t kSuccess = 0x00;
inline constexpr uint8_t kUnknownCommand = 0x01;
inline constexpr uint8_t kUnknownConnectionId = 0x02;
inline constexpr uint8_t kHardwareFailure = 0x03;
inline constexpr uint8_t kPageTimeout = 0x04;
inline constexpr uint8_t kAuthenticationFailure = 0x05;
inline constexpr uint8_t kPinOrKeyMissing = 0x06;
inline constexpr uint8_t kMemoryCapacityExceeded = 0x07;
inline constexpr uint8_t kConnectionTimeout = 0x08;
inline constexpr uint8_t kConnectionAlreadyExists = 0x0B;
inline constexpr uint8_t kCommandDisallowed = 0x0C;
inline constexpr uint8_t kRejectedLimitedResources = 0x0D;
inline constexpr uint8_t kRejectedSecurity = 0x0E;
inline constexpr uint8_t kRejectedBadAddress = 0x0F;
inline constexpr uint8_t kConnectionAcceptTimeout = 0x10;
inline constexpr uint8_t kUnsupportedFeature = 0x11;
inline constexpr uint8_t kInvalidParameters = 0x12;
inline constexpr uint8_t kRemoteUserTerminated = 0x13;
inline constexpr uint8_t kLocalHostTerminated = 0x16;
inline constexpr uint8_t kUnsupportedRemoteFeature = 0x1A;
inline constexpr uint8_t kDirectedAdvertisingTimeout = 0x3C;
inline constexpr uint8_t kMicFailure = 0x3D;
inline constexpr uint8_t kConnectionFailedToEstablish = 0x3E;
} // namespace status

} // namespace tessel::btc::hci
