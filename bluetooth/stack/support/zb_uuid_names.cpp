#include "bluetooth/stack/support/zb_uuid_names.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

struct Uuid16Name {
    uint16_t value;
    const char* name;
};

// Assigned numbers of protocols and service classes, ascending.
constexpr Uuid16Name kUuid16Names[] = {
    {0x0000, "NULL"},
    {0x0001, "SDP"},
    {0x0002, "UDP"},
    {0x0003, "RFCOMM"},
    {0x0004, "TCP"},
    {0x0005, "TCS_BIN"},
    {0x0006, "TCS_AT"},
    {0x0008, "OBEX"},
    {0x0009, "IP"},
    {0x000A, "FTP"},
    {0x000C, "HTTP"},
    {0x000E, "WSP"},
    {0x000F, "BNEP"},
    {0x0010, "UPNP"},
    {0x0011, "HIDP"},
    {0x0012, "HardcopyControlChannel"},
    {0x0014, "HardcopyDataChannel"},
    {0x0016, "HardcopyNotification"},
    {0x0017, "AVCTP"},
    {0x0019, "AVDTP"},
    {0x0100, "L2CAP"},
    {0x1000, "ServiceDiscoveryServerServiceClassID"},
    {0x1001, "BrowseGroupDescriptorServiceClassID"},
    {0x1002, "PublicBrowseGroup"},
    {0x1101, "SerialPort"},
    {0x1102, "LANAccessUsingPPP"},
    {0x1103, "DialupNetworking"},
    {0x1104, "IrMCSync"},
    {0x1105, "OBEXObjectPush"},
    {0x1106, "OBEXFileTransfer"},
    {0x1107, "IrMCSyncCommand"},
    {0x1108, "Headset"},
    {0x1109, "CordlessTelephony"},
    {0x110A, "AudioSource"},
    {0x110B, "AudioSink"},
    {0x110C, "AV_RemoteControlTarget"},
    {0x110D, "AdvancedAudioDistribution"},
    {0x110E, "AV_RemoteControl"},
    {0x110F, "AV_RemoteControlController"},
    {0x1110, "Intercom"},
    {0x1111, "Fax"},
    {0x1112, "HeadsetAudioGateway"},
    {0x1113, "WAP"},
    {0x1114, "WAP_CLIENT"},
    {0x1115, "PANU"},
    {0x1116, "NAP"},
    {0x1117, "GN"},
    {0x1118, "DirectPrinting"},
    {0x1119, "ReferencePrinting"},
    {0x111A, "Imaging"},
    {0x111B, "ImagingResponder"},
    {0x111C, "ImagingAutomaticArchive"},
    {0x111D, "ImagingReferencedObjects"},
    {0x111E, "Handsfree"},
    {0x111F, "HandsfreeAudioGateway"},
    {0x1120, "DirectPrintingReferenceObjectsService"},
    {0x1121, "ReflectedUI"},
    {0x1122, "BasicPrinting"},
    {0x1123, "PrintingStatus"},
    {0x1124, "HumanInterfaceDeviceService"},
    {0x1125, "HardcopyCableReplacement"},
    {0x1126, "HCR_Print"},
    {0x1127, "HCR_Scan"},
    {0x1128, "Common_ISDN_Access"},
    {0x1129, "VideoConferencingGW"},
    {0x112A, "UID_MT"},
    {0x112B, "UID_TA"},
    {0x112C, "Audio_Video"},
    {0x112D, "SIM_Access"},
    {0x112E, "PhonebookAccessClient"},
    {0x112F, "PhonebookAccessServer"},
    {0x1130, "PhonebookAccess"},
    {0x1131, "Headset_HS"},
    {0x1132, "Message_Access_Server"},
    {0x1133, "ZB_UUID_Message_Notification_Server"},
    {0x1134, "ZB_UUID_Message_Access_Profile"},
    {0x1200, "PnPInformation"},
    {0x1201, "GenericNetworking"},
    {0x1202, "GenericFileTransfer"},
    {0x1203, "GenericAudio"},
    {0x1204, "GenericTelephony"},
    {0x1205, "UPNP_Service"},
    {0x1206, "UPNP_IP_Service"},
    {0x1300, "ESDP_UPNP_IP_PAN"},
    {0x1301, "ESDP_UPNP_IP_LAP"},
    {0x1302, "ESDP_UPNP_IP_L2CAP"},
    {0x1303, "VideoSource"},
    {0x1304, "VideoSink"},
    {0x1305, "VideoDistribution"},
    {0x1400, "Health_Device_Profile"},
    {0x1401, "Health_Device_Profile_Source"},
    {0x1402, "Health_Device_Profile_Sink"},
};

struct Uuid128Name {
    uint32_t leading;
    uint8_t tail[12];
    const char* name;
};

// Known 128-bit UUIDs: leading part, then the 12 bytes in network order.
constexpr Uuid128Name kUuid128Names[] = {
    {0x00000001, {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x02, 0xEE, 0x00, 0x00, 0x02}, "SyncMLServer"},
    {0x00000002, {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x02, 0xEE, 0x00, 0x00, 0x02}, "SyncMLClient"},
    {0x00000000, {0xDE, 0xCA, 0xCA, 0xFE, 0xDE, 0xCA, 0xCA, 0xFE, 0xDE, 0xCA, 0xCA, 0xFE}, "D2D"},
    {0x00000000, {0xDE, 0xCA, 0xFA, 0xDE, 0xDE, 0xCA, 0xDE, 0xAF, 0xDE, 0xCA, 0xCA, 0xFE}, "WQlinkGateWay"},
    {0x00000000, {0xDE, 0xCA, 0xFA, 0xDE, 0xDE, 0xCA, 0xDE, 0xAF, 0xDE, 0xCA, 0xCA, 0xFF}, "WQlinkSink"},
    {0xC327ED08, {0x1D, 0x19, 0x41, 0x5F, 0x86, 0xF2, 0x22, 0xA2, 0x10, 0x6A, 0x0A, 0x77}, "WQlinkGateWay_v2"},
    {0xC327ED08, {0x1D, 0x19, 0x41, 0x5F, 0x86, 0xF2, 0x22, 0xA2, 0x10, 0x6A, 0x0A, 0x78}, "WQlinkSink_v2"},
    {0x74EC2172, {0x0B, 0xAD, 0x4D, 0x01, 0x8F, 0x77, 0x99, 0x7B, 0x2B, 0xE0, 0x72, 0x2A}, "GlvServer"},
    {0x4B7C6F4B, {0x07, 0xF4, 0x49, 0xDE, 0xB0, 0xB9, 0xAB, 0x43, 0x04, 0x72, 0x8F, 0x29}, "GlvService"},
    {0x3619F31F, {0x57, 0x2E, 0x4B, 0x36, 0xA2, 0xBF, 0xB2, 0x40, 0x9B, 0x1A, 0xA6, 0xF4}, "GlvClient"},
    {0x1E0DE104, {0x00, 0xB1, 0x43, 0x2A, 0xB7, 0x64, 0xDD, 0xBA, 0x98, 0x3A, 0xF9, 0x41}, "Brindle"},
    {0x484388EC, {0xCD, 0x41, 0x40, 0xA2, 0x97, 0x27, 0x57, 0x5D, 0x50, 0xBF, 0x1F, 0xD3}, "Dashlink"},
    {0x66248D2D, {0xE1, 0x4D, 0x45, 0x1C, 0x88, 0xBC, 0x73, 0x01, 0xAB, 0xEA, 0x29, 0x1A}, "DashlinkGateway"},
};

// Tail of the Bluetooth base UUID 00000000-0000-1000-8000-00805F9B34FB.
constexpr uint8_t kBaseTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

} // namespace


bool ZB_UUID128_IsBased(const ZB_UUID128* uuid) {
    return uuid && std::memcmp(uuid->tail, kBaseTail, sizeof(kBaseTail)) == 0;
}

const char* ZB_UUID128_Name(const ZB_UUID128* uuid) {
    if (!uuid) return "invalid";
    for (const Uuid128Name& known : kUuid128Names) {
        if (uuid->leading == known.leading && std::memcmp(uuid->tail, known.tail, sizeof(known.tail)) == 0)
            return known.name;
    }
    if (ZB_UUID128_IsBased(uuid)) return ZB_UUID16_Name(uuid->leading);
    return "unknown";
}

const char* ZB_UUID16_Name(uint32_t value) {
    // A 32-bit leading part above 0xFFFF has no 16-bit name.
    if (value <= 0xFFFF) {
        const Uuid16Name* end = std::end(kUuid16Names);
        const Uuid16Name* it = std::lower_bound(std::begin(kUuid16Names), end, value,
                                                [](const Uuid16Name& e, uint32_t v) { return e.value < v; });
        if (it != end && it->value == value) return it->name;
    }
    return ZB_Hex16Text(value);
}

const char* ZB_Hex16Text(uint32_t value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    static char text[7];
    text[0] = '0';
    text[1] = 'x';
    for (int i = 0; i < 4; ++i) text[2 + i] = kHex[(value >> (12 - 4 * i)) & 0xF];
    text[6] = '\0';
    return text;
}

const char* ZB_EncryptionModeName(uint32_t mode) {
    switch (mode) {
    case 0: return "Encryption off";
    case 1: return "Encryption E0 enabled";
    case 2: return "Encryption AES_CCM enabled";
    default: return "unknown";
    }
}

const char* ZB_LinkTypeName(uint32_t type) {
    switch (type) {
    case 0: return "SCO";
    case 1: return "ACL";
    case 2: return "eSCO";
    case 240: return "ACLHDR";
    default: return "unknown";
    }
}

const char* ZB_LinkModeName(uint32_t mode) {
    switch (mode) {
    case 0: return "active";
    case 1: return "hold";
    case 2: return "sniff";
    default: return "unknown";
    }
}

const char* ZB_RoleName(uint32_t role) {
    switch (role) {
    case 0: return "MASTER";
    case 1: return "SLAVE "; // as wide as "MASTER", so dump columns line up
    default: return "unknown";
    }
}

void UuidBytesFromObject(uint8_t bytes[16], const tessel::prim::UUID* uuid) {
    if (!uuid) {
        std::memset(bytes, 0, 16);
        return;
    }
    const auto& b = uuid->bytes();
    std::memcpy(bytes, b.data(), 16);
}

void UuidBytesFromObject(uint8_t bytes[16], const tessel::prim::Ref<tessel::prim::UUID>& uuid) {
    UuidBytesFromObject(bytes, uuid.get());
}

tessel::prim::Ref<tessel::prim::UUID> UuidObjectFromBytes(const uint8_t bytes[16]) {
    tessel::prim::UUID::Bytes b{};
    std::memcpy(b.data(), bytes, 16);
    bool allZero = std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; });
    if (allZero) return {};
    return tessel::prim::UUID::make(b);
}
