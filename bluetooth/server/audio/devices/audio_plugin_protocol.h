// The messages between the daemon and the media server's audio plug-in:
// message ids, argument keys and the property keys of audio devices.
#pragma once

#include <cstdint>

namespace kelp::audio {

// Message ids ("kBTAudioMsgId"; "kBTAudioMsgMethod" for the check-in).
enum AudioMsgId : int64_t {
    // The numbers travel in the messages as they stand, so existing ones must keep their values; 1
    // and 13 have no name here.
    kMsgPublishDevice = 2,
    // Queued by setProperty when a stored value changes; setting the same value again queues
    // nothing.
    kMsgPropertyChanged = 3,
    // sendMsg acts on this id itself: it takes the UID out of the device map before sending. From
    // then on forwardEvent finds no device for that UID until it is published again.
    kMsgCloseDevice = 4,
    kMsgIgnored = 5,
    kMsgStartIO = 6,
    kMsgOutputDataAvailable = 7,
    // The regions are unmapped under the device lock, which the ring reads and writes also take,
    // so none of them is cut off halfway.
    kMsgStopIO = 8,
    // Goes towards the plug-in, from AudioDevice::sendStreamReady().
    kMsgStreamReady = 9,
    kMsgSelectCodec = 10,
    kMsgSetContentType = 11,
    kMsgScoRouteRequest = 12,
    kMsgPluginHello = 14,
    kMsgSpeedChangeComplete = 15,
};

// Device type codes: four letters, the first in the most significant byte.
inline constexpr uint32_t kDeviceTypeA2DP = 0x7461636C; // "tacl"
// Read byte by byte: 0x74 't', 0x73 's', 0x63 'c', 0x6F 'o'. The letters end the device UID, so
// one address can have both a "-tacl" and a "-tsco" device without the two sharing a map entry.
inline constexpr uint32_t kDeviceTypeHFP = 0x7473636F;  // "tsco"
inline constexpr uint32_t kDeviceTypeLEA = 0x746C6561;  // "tlea"

// Must be the same name the plug-in connects to. Only the shared manager is given it here; another
// manager listens on whatever its Options say.
inline constexpr const char* kServiceName = "com.corvex.KelpSoundHost.hopwire";
inline constexpr const char* kMediaServerProcess = "soundhostd";

// Envelope.
inline constexpr const char* kMsgId = "kBTAudioMsgId";
// sendMsg puts the UID in each message it builds, and it is the key of the device map, so the text
// must match exactly for a device to be found.
inline constexpr const char* kMsgDeviceUid = "kBTAudioMsgDeviceUid";
// Left out altogether when sendMsg is given no arguments, so a receiver has to cope with its
// absence.
inline constexpr const char* kMsgArgs = "kBTAudioMsgArgs";
// A check-in is recognised by this key; code that looks only at kMsgId reads no id from it.
inline constexpr const char* kMsgMethod = "kBTAudioMsgMethod";
inline constexpr const char* kMsgProcess = "kBTAudioMsgProcess";

// Arguments.
inline constexpr const char* kArgDeviceType = "kBTAudioMsgArgDeviceType";
// Filled with a snapshot taken when the device is published; later changes follow as
// kMsgPropertyChanged.
inline constexpr const char* kArgDeviceProperties = "kBTAudioMsgArgDeviceProperties";
// Directions are seen from the media server: the daemon reads this region through readOutput() and
// writes the input one through writeInput(). Either may be missing, as attachSharedMemory() takes
// null for it.
inline constexpr const char* kArgSharedMemoryOutput = "kBTAudioMsgArgDeviceSharedMemoryOutput";
inline constexpr const char* kArgSharedMemoryInput = "kBTAudioMsgArgDeviceSharedMemoryInput";

// Keys of every device.
inline constexpr const char* kPropDeviceAddress = "kBTAudioMsgPropertyDeviceAddress";
inline constexpr const char* kPropDeviceUID = "kBTAudioMsgPropertyDeviceUID";
inline constexpr const char* kPropName = "kBTAudioMsgPropertyName";
inline constexpr const char* kPropNexusUuid = "kBTAudioMsgPropertyNexusUuid";
inline constexpr const char* kPropDuctwayKey = "kBTAudioMsgPropertyDuctwayKey";
inline constexpr const char* kPropVolumeIsAbsolute = "kBTAudioMsgPropertyVolumeIsAbsolute";
// A float. Until it has been stored, getVolumeScalar() answers false, which keeps "not known"
// apart from a volume of 0.
inline constexpr const char* kPropVolumeScalar = "kBTAudioMsgPropertyVolumeScalar";
inline constexpr const char* kPropLatency = "kBTAudioMsgPropertyLatency";
inline constexpr const char* kPropIsCorvexAudioDevice = "kBTAudioMsgPropertyIsCorvexAudioDevice";
inline constexpr const char* kPropInEarDetection = "kBTAudioMsgPropertyInEarDetection";
inline constexpr const char* kPropInEarEnabled = "kBTAudioMsgPropertyInEarEnabled";
// An integer like the secondary one, not a Boolean as the detection and enabled keys are.
inline constexpr const char* kPropInEarStatusPrimary = "kBTAudioMsgPropertyInEarStatusPrimary";
inline constexpr const char* kPropInEarStatusSecondary = "kBTAudioMsgPropertyInEarStatusSecondary";
inline constexpr const char* kPropPrimaryBudSide = "kBTAudioMsgPropertyPrimaryBudSide";
inline constexpr const char* kPropFixedMicRole = "kBTAudioMsgPropertyFixedMicRole";
inline constexpr const char* kPropRemoteStreamState = "kBTAudioMsgPropertyRemoteStreamState";
// setListenMode() compares with the last mode it set, which starts at -1. Modes 1, 1, 2 in a row
// therefore send two updates, not three.
inline constexpr const char* kPropListenMode = "kBTAudioMsgPropertyListenMode";
inline constexpr const char* kPropListenModeSupported = "kBTAudioMsgPropertyListenModeSupported";
inline constexpr const char* kPropDOAPSupported = "kBTAudioMsgPropertyDOAPSupported";
// Exactly 16 bytes: setDOAPUuid() takes an array of that size, so another length does not compile.
inline constexpr const char* kPropDOAPUuid = "kBTAudioMsgPropertyDOAPUuid";
inline constexpr const char* kPropFarhearSupported = "kBTAudioMsgPropertyFarhearSupported";
inline constexpr const char* kPropSupportedCodecs = "kBTAudioMsgPropertySupportedCodecs";
// Set from a 64-bit integer, where latency and direction are 32-bit.
inline constexpr const char* kPropMaxPacketSize = "kBTAudioMsgPropertyMaxPacketSize";
inline constexpr const char* kPropIsStereo = "kBTAudioMsgPropertyIsStereo";
inline constexpr const char* kPropDirection = "kBTAudioMsgPropertyDirection";
inline constexpr const char* kPropSupportsAudioMixing = "kBTAudioMsgPropertySupportsAudioMixing";
// The two debug keys start with "kBTAudioDebug", so a test for the "kBTAudioMsgProperty" prefix
// misses them.
inline constexpr const char* kDebugEnableAudioCaptures = "kBTAudioDebugEnableAudioCaptures";
inline constexpr const char* kDebugEnableAudioLogging = "kBTAudioDebugEnableAudioLogging";
// From the plug-in only.
inline constexpr const char* kPropOwnershipStateChanged = "kBTAudioMsgPropertyOwnershipStateChanged";
// Address and state belong together: AudioAccessoryControl::setConnectionOwnership() needs both.
inline constexpr const char* kPropOwnershipStateAddr = "kBTAudioMsgPropertyOwnershipStateAddr";
inline constexpr const char* kPropOwnershipState = "kBTAudioMsgPropertyOwnershipState";

// Hands-free devices.
inline constexpr const char* kPropScoIsEnabled = "kBTAudioMsgPropertyScoIsEnabled";
inline constexpr const char* kPropECNRIsEnabled = "kBTAudioMsgPropertyECNRIsEnabled";
inline constexpr const char* kPropNRLevel = "kBTAudioMsgPropertyNRLevel";
inline constexpr const char* kPropCategory = "kBTAudioMsgPropertyCategory";
inline constexpr const char* kPropEQSettingID = "kBTAudioMsgPropertyEQSettingID";
inline constexpr const char* kPropNBSSupport = "kBTAudioMsgPropertyNBSSupport";
inline constexpr const char* kPropWBSSupport = "kBTAudioMsgPropertyWBSSupport";
inline constexpr const char* kPropUWBSSupport = "kBTAudioMsgPropertyUWBSSupport";
inline constexpr const char* kPropAllowSCOForTBT = "kBTAudioMsgPropertyAllowSCOForTBT";
inline constexpr const char* kPropDSPOffload = "kBTAudioMsgPropertyDSPOffload";
// The hands-free SCO route request's argument.
inline constexpr const char* kPropScoDataSource = "kBTAudioMsgPropertyScoDataSource";
inline constexpr const char* kPropScoRouteReason = "kBTAudioMsgPropertyScoRouteReason";
inline constexpr const char* kPropScoSampleRate = "kBTAudioMsgPropertyScoSampleRate";

// A2DP devices.
inline constexpr const char* kPropCodec = "kBTAudioMsgPropertyCodec";
// Separate from kPropScoSampleRate, which belongs to the SCO route request.
inline constexpr const char* kPropSampleRate = "kBTAudioMsgPropertySampleRate";
inline constexpr const char* kPropBitpool = "kBTAudioMsgPropertyBitpool";
inline constexpr const char* kPropFrameCount = "kBTAudioMsgPropertyFrameCount";
inline constexpr const char* kPropFrameLen = "kBTAudioMsgPropertyFrameLen";
inline constexpr const char* kPropRtpInterval = "kBTAudioMsgPropertyRtpInterval";
inline constexpr const char* kPropDynamicLatencySupported = "kBTAudioMsgPropertyDynamicLatencySupported";
inline constexpr const char* kPropLowLatencyModeEnabled = "kBTAudioMsgPropertyLowLatencyModeEnabled";
// In microseconds, while kPropLatencyChangeMsec is in milliseconds: 20 ms is 20000 here and 20
// there.
inline constexpr const char* kPropDynamicLatencyDelayMicroSec = "kBTAudioMsgPropertyDynamicLatencyDelayMicroSec";
inline constexpr const char* kPropSamplingSpeed = "kBTAudioMsgPropertySamplingSpeed";
inline constexpr const char* kPropLinkAdaptEncoderBitrate = "kBTAudioMsgPropertyLinkAdaptEncoderBitrate";
inline constexpr const char* kPropDynamicClock = "kBTAudioMsgPropertyDynamicClock";
inline constexpr const char* kPropSamplingSpeedParams = "kBTAudioMsgPropertySamplingSpeedParams";
inline constexpr const char* kPropSamplingIntervalMultiplier = "kBTAudioMsgPropertySamplingIntervalMultiplier";
inline constexpr const char* kPropLatencyChangeMsec = "kBTAudioMsgPropertyLatencyChangeMsec";
inline constexpr const char* kPropGameOn = "kBTAudioMsgPropertyGameOn";
inline constexpr const char* kPropScreenspeakOn = "kBTAudioMsgPropertyScreenspeakOn";
// The text is longer than the constant's name suggests, so search for the full string when
// following this key in a log.
inline constexpr const char* kPropAggregationOn = "kBTAudioMsgPropertyDynamicLatencyAudioAndInputAggregationOn";

} // namespace kelp::audio
