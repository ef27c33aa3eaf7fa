// Version data and accessory sessions: the version file, one accessory
// framework endpoint per accessory session, session data both ways (from
// the accessory at once, to it one packet per write completion), and the
// charging case's firmware of the first earphone generation.
//
// Locks: the connections lock, then a connection's queue lock, then the
// stack lock around each send.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "bluetooth/server/accessory/glvm_client.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/stack/accessory/accessory.h"
#include "platform/log/log.h"
#include "platform/peripheralhub/peripheralhub.h"
#include "platform/primlib/plist_check.h"

namespace kelp {
namespace {

namespace hub = tessel::peripheralhub;
namespace prim = tessel::prim;

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.GLVM");

constexpr uint8_t kVersionInfoType = 1;
constexpr size_t kMaxTextLength = 255;
constexpr const char* kUnchangedMarketingVersion = "1.0.0";
constexpr const char* kCaseName = "Earlings Case";
constexpr const char* kCaseManufacturer = "Corvex Inc";
constexpr const char* kCaseModel = "CZ701";
constexpr const char* kLoggingSection = "AccessoryLogging";

std::string versionText(const std::array<uint8_t, 3>& v) {
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
}

bool isZero(const std::array<uint8_t, 3>& v) { return v[0] == 0 && v[1] == 0 && v[2] == 0; }

std::string addressText(GLVMConnection* c) { return BDAddrToString(c->address().data()); }

// The slot of the endpoint; kGlvmEaSessionCount when none.
size_t sessionOfEndpoint(GLVMConnection* c, const std::string& endpoint) {
    for (size_t i = 0; i < kGlvmEaSessionCount; ++i)
        if (c->sessions[i] && !c->sessions[i]->endpoint.empty() && c->sessions[i]->endpoint == endpoint) return i;
    return kGlvmEaSessionCount;
}

void writeVersionFile(GLVMConnection* c, const GLVMEaSession& s) {
    const std::string path = DebugSettings::logDirectory() + "/" + kGlvmVersionInfoFile;
    std::error_code ec;
    std::filesystem::create_directories(DebugSettings::logDirectory(), ec);
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        kLog.error("versionInfoEvent: Could not open %s (errno %d))", path, errno);
        return;
    }
    std::fprintf(f, "App Version Info Collected from Accessory Device\n\n");
    std::fprintf(f, "New Features Enabled: 1\n");
    std::fprintf(f, "Device Bluetooth Address: %s\n", addressText(c).c_str());
    std::fprintf(f, "Device Product ID: %d\n\n", c->productId);
    for (size_t i = 0; i < kGlvmEaTextCount; ++i) {
        const std::string& text = s.texts[i];
        if (i == GLVMEaSession::kFirmwareActive && text.size() >= 20) {
            const std::string shortForm =
                text.substr(3, 3) + "." + text.substr(6, 3) + "." + text.substr(9, 3) + "~" + text.substr(19);
            std::fprintf(f, "%s: %s (%s)\n", kGlvmEaTextLabels[i], shortForm.c_str(), text.c_str());
        } else {
            std::fprintf(f, "%s: %s\n", kGlvmEaTextLabels[i], text.c_str());
        }
    }
    std::fclose(f);
}

} // namespace

const char* const kGlvmEaTextLabels[kGlvmEaTextCount] = {
    "Name",
    "Model Identifier",
    "Manufacturer",
    "Serial Number (Right Bud)",
    "Firmware Version (Active)",
    "Firmware Version (Pending)",
    "Hardware Version",
    "EA Protocol Name",
    "Serial Number (Left Bud)",
    "Serial Number (Case)",
    "Marketing Version",
};

std::string GlvmProductCodename(int32_t productId) {
    switch (productId) {
    case 0x2002: return "Z7";
    case 0x200A: return "Z10";
    case 0x200B: return "Z11";
    case 0x200E: return "Z14";
    case 0x200F: return "Z15";
    default: return "Unknown";
    }
}

std::string GlvmBuildString(uint32_t build) {
    char text[32];
    std::snprintf(text, sizeof text, "%d%c%d", int((build >> 20) & 0xF), char('A' + ((build >> 16) & 0xF)),
                  int((build >> 4) & 0xFFF));
    return text;
}

void GlvmReadVersionTexts(const uint8_t* data, size_t length, GLVMEaSession* session, std::string* build) {
    build->clear();
    if (length < 2) return;
    const uint8_t index = data[0];
    session->matchAction = data[1];
    // The texts, each ended by a zero byte or by the end of the message.
    size_t p = 2;
    for (size_t i = 0; i < kGlvmEaTextCount; ++i) {
        if (p >= length) {
            kLog.notice("versionInfoEvent: Reached end of strings in version info, count %d, %d >= %d", int(i),
                        int(p), int(length));
            continue;
        }
        const char* start = reinterpret_cast<const char*>(data + p);
        const size_t n = strnlen(start, length - p);
        std::string text(start, n);
        if (i == GLVMEaSession::kMarketingVersion && text != kUnchangedMarketingVersion) {
            text = GlvmBuildString(uint32_t(std::strtoul(text.c_str(), nullptr, 10)));
            kLog.notice("versionInfoEvent: Received build string %s", text);
            *build = text;
            session->texts[i] = text;
            break;
        }
        if (text == "0") {
            text.clear();
            p += 2;
        } else {
            p += n + 1;
        }
        if (text.size() > kMaxTextLength) text.resize(kMaxTextLength);
        session->texts[i] = text;
    }
    for (size_t i = 0; i < kGlvmEaTextCount; ++i) {
        if (!prim::detail::isValidUtf8(session->texts[i])) {
            kLog.notice("versionInfoEvent: Received invalid UTF-8 (index %d string #%d)", index, int(i));
            session->texts[i].clear();
        }
    }
}

// ---- Version data

GLVMConnection* GLVMClient::connectionForSessionEvent(const BdAddr& address, const char* event) {
    Device* device = DeviceManager::instance()->getDevice(address, false);
    if (!device) {
        kLog.error("%s: Null device", event);
        return nullptr;
    }
    GLVMConnection* c = connectionOf(device);
    if (!c) kLog.error("%s: No GLVM connection for \"%{private}s\"", event, device->getName());
    return c;
}

GLVMConnection* GLVMClient::connectionOfSessionConnection(const std::string& id) {
    for (auto& candidate : connections_)
        if (!candidate->sessionConnection.empty() && candidate->sessionConnection == id) return candidate.get();
    return nullptr;
}

void GLVMClient::versionInfoEvent(const BdAddr& address, uint8_t type, const std::vector<uint8_t>& data) {
    MutexGuard guard(connectionsLock_);
    GLVMConnection* c = connectionForSessionEvent(address, "versionInfoEvent");
    if (!c) return;
    if (type != kVersionInfoType) {
        kLog.error("versionInfoEvent: Version %d unsupported", type);
        return;
    }
    const size_t length = data.size();
    if (length < kGlvmVersionInfoMinLength) {
        kLog.error("versionInfoEvent: Message too short (len %d)", int(length));
        return;
    }
    const uint8_t index = data[0];
    if (index >= kGlvmEaSessionCount) {
        kLog.error("versionInfoEvent: Disallowed session index %d", index);
        return;
    }

    auto session = std::make_unique<GLVMEaSession>();
    std::string build;
    GlvmReadVersionTexts(data.data(), length, session.get(), &build);
    if (!build.empty()) {
        DebugSettings::instance()->setString(kLoggingSection, "BuildVersionString", build);
        DebugSettings::instance()->setString(kLoggingSection, "DeviceCodename", GlvmProductCodename(c->productId));
    }

    writeVersionFile(c, *session);

    if (c->sessions[index]) {
        kLog.notice("versionInfoEvent: Overwriting already existing version info (index = %d); destroying old "
                    "PeripheralHub connection %@",
                    index, c->sessionConnection);
        c->sessions[index].reset();
        if (!c->sessionConnection.empty()) {
            if (!hub::acc_transportClient_destroyConnection(c->sessionConnection))
                kLog.error("versionInfoEvent: Error destroying connection");
            c->sessionConnection.clear();
        } else {
            kLog.error("versionInfoEvent: No PeripheralHub connection");
        }
        // Every other session goes with the connection and is published
        // again below.
        for (auto& s : c->sessions)
            if (s) s->endpoint.clear();
    }

    kLog.notice("versionInfoEvent: Received version info from device \"%{private}s\" for EA session (index %d)",
                c->sentName, index);
    c->sessions[index] = std::move(session);
    publishAccRemoteFirmware(c);
}

// ---- Session publication

void GLVMClient::publishAccRemoteFirmware(GLVMConnection* c) {
    MutexGuard guard(connectionsLock_);
    if (!c) {
        kLog.error("publishAccRemoteFirmware: No GLVM connection");
        return;
    }
    if (c->productId < kGlvmProductSessionsFrom) return;
    if (c->sessionConnection.empty()) {
        c->sessionConnection = hub::acc_transportClient_createConnection(hub::kTransportTypeBluetooth, addressText(c));
        if (c->sessionConnection.empty()) {
            kLog.error("publishAccRemoteFirmware: Failed to create PeripheralHub connection for \"%{private}s\"",
                       c->sentName);
            return;
        }
    }
    for (size_t i = 0; i < kGlvmEaSessionCount; ++i) {
        GLVMEaSession* s = c->sessions[i].get();
        if (!s || !s->endpoint.empty()) continue;
        const std::string endpoint = hub::acc_transportClient_createEndpoint(
            c->sessionConnection, hub::kTransportTypeBluetooth, hub::kProtocolExternalAccessory,
            s->texts[GLVMEaSession::kProtocolName],
            [](const std::string& connection, const std::string& ep, const std::vector<uint8_t>& data) {
                GLVMClient::instance()->eaSessionDataFromFramework(connection, ep, data);
            },
            0);
        if (endpoint.empty()) {
            kLog.error("publishAccRemoteFirmware: Failed to create PeripheralHub endpoint for \"%{private}s\" "
                       "(index %d)",
                       c->sentName, int(i));
            return;
        }
        hub::acc_transportClient_setEndpointPropertyDidChangeHandler(
            [](const std::string& ep, prim::Ref<prim::Value> value, const std::string& connection) {
                auto flag = prim::cast<prim::Boolean>(value);
                GLVMClient::instance()->eaSessionPropertyChanged(ep, !(flag && !flag->value()), connection);
            },
            hub::kPlbACCProperties_Endpoint_EA_SessionOpen);
        s->endpoint = endpoint;
        const auto& t = s->texts;
        auto info = prim::Dictionary::make();
        info->set(hub::kPlbACCInfo_Name, t[GLVMEaSession::kName]);
        info->set(hub::kPlbACCInfo_Manufacturer, t[GLVMEaSession::kManufacturer]);
        info->set(hub::kPlbACCInfo_Model, t[GLVMEaSession::kModel]);
        info->set(hub::kPlbACCInfo_SerialNumber, t[GLVMEaSession::kSerialRight]);
        info->set(hub::kPlbACCInfo_HardwareVersion, t[GLVMEaSession::kHardware]);
        const std::string& marketing = t[GLVMEaSession::kMarketingVersion];
        info->set(hub::kPlbACCInfo_FirmwareVersionActive,
                  marketing != kUnchangedMarketingVersion && !marketing.empty() ? marketing
                                                                               : t[GLVMEaSession::kFirmwareActive]);
        info->set(hub::kPlbACCInfo_FirmwareVersionPending, !t[GLVMEaSession::kFirmwarePending].empty()
                                                               ? t[GLVMEaSession::kFirmwarePending]
                                                               : t[GLVMEaSession::kFirmwareActive]);
        hub::acc_transportClient_setAccessoryInfo(endpoint, info);
        hub::acc_transportClient_setPropertyForEndpointWithUUID(hub::kPlbACCProperties_Endpoint_EA_MatchAction,
                                                                uint8_t(s->matchAction), endpoint);
        kLog.notice("publishAccRemoteFirmware: Created endpoint for \"%{private}s\" (index %d), connection %@, "
                    "endpoint %@",
                    c->sentName, int(i), c->sessionConnection, endpoint);
    }
    if (hub::acc_transportClient_publishConnection(c->sessionConnection))
        kLog.notice("publishAccRemoteFirmware: Published connection for \"%{private}s\", connection %@", c->sentName,
                    c->sessionConnection);
    else
        kLog.error("publishAccRemoteFirmware: Failed to publish connection for \"%{private}s\", connection %@",
                   c->sentName, c->sessionConnection);
}

void GLVMClient::unPublishAccRemoteFirmware(GLVMConnection* c) {
    MutexGuard guard(connectionsLock_);
    if (!c) {
        kLog.error("unPublishAccRemoteFirmware: No GLVM connection");
        return;
    }
    if (c->productId < kGlvmProductSessionsFrom || c->sessionConnection.empty()) return;
    kLog.notice("unPublishAccRemoteFirmware: Un-Publishing connection %@ and all endpoints for \"%{private}s\"",
                c->sessionConnection, c->sentName);
    if (!hub::acc_transportClient_destroyConnection(c->sessionConnection))
        kLog.error("unPublishAccRemoteFirmware: Error destroying connection");
    for (auto& s : c->sessions) s.reset();
    c->sessionConnection.clear();
}

// ---- The framework's handlers

void GLVMClient::eaSessionDataFromFramework(const std::string& sessionConnection, const std::string& endpoint,
                                            const std::vector<uint8_t>& data) {
    MutexGuard guard(connectionsLock_);
    GLVMConnection* c = connectionOfSessionConnection(sessionConnection);
    if (!c) {
        kLog.error("publishAccRemoteFirmware data: No GLVM connection for connection %@; dropping data",
                   sessionConnection);
        return;
    }
    const size_t index = sessionOfEndpoint(c, endpoint);
    if (index == kGlvmEaSessionCount) {
        kLog.error("publishAccRemoteFirmware data: Endpoint %@ not found", endpoint);
        return;
    }
    if (!c->sessions[index]->open) {
        kLog.error("publishAccRemoteFirmware data: EA session currently closed for endpoint %@ index %d", endpoint,
                   int(index));
        return;
    }
    addEASessionData(c, uint8_t(index), data.data(), data.size());
}

void GLVMClient::eaSessionPropertyChanged(const std::string& endpoint, bool open,
                                          const std::string& sessionConnection) {
    MutexGuard guard(connectionsLock_);
    GLVMConnection* c = connectionOfSessionConnection(sessionConnection);
    if (!c) {
        kLog.error("publishAccRemoteFirmware property: No GLVM connection for connection %@", sessionConnection);
        return;
    }
    const size_t index = sessionOfEndpoint(c, endpoint);
    if (index == kGlvmEaSessionCount) {
        kLog.error("publishAccRemoteFirmware property: Endpoint %@ not found", endpoint);
        return;
    }
    kLog.notice("publishAccRemoteFirmware property: Switching EA session for \"%{private}s\" endpoint %@ index %d: "
                "enable = %d",
                c->sentName, endpoint, int(index), open ? 1 : 0);
    c->sessions[index]->open = open;
    ZB_STATUS status;
    {
        StackLockGuard stack;
        status = GLVM_CLIENT_SendEASessionControl(c->address().data(), uint8_t(index), open ? 1 : 0);
    }
    if (status != ZB_OK)
        kLog.error("publishAccRemoteFirmware property: Error sending EA session switch for endpoint %@ index %d: %d",
                   endpoint, int(index), status);
}

// ---- Session data

void GLVMClient::eaSessionDataEvent(const BdAddr& address, uint8_t session, const std::vector<uint8_t>& data) {
    MutexGuard guard(connectionsLock_);
    GLVMConnection* c = connectionForSessionEvent(address, "eaSessionDataEvent");
    if (!c) return;
    Device* device = c->device();
    GLVMEaSession* s = session < kGlvmEaSessionCount ? c->sessions[session].get() : nullptr;
    if (s && s->open && !s->endpoint.empty()) {
        if (!hub::acc_transportClient_processIncomingData(data, s->endpoint))
            kLog.error("eaSessionDataEvent: Failed to process data from device \"%{private}s\"", device->getName());
        return;
    }
    kLog.error("eaSessionDataEvent: Received data from device \"%{private}s\" without open EA session; dropping data",
               device->getName());
}

void GLVMClient::addEASessionData(GLVMConnection* c, uint8_t session, const uint8_t* data, size_t length) {
    bool wasEmpty;
    size_t queued;
    {
        MutexGuard queue(c->queueLock);
        wasEmpty = c->packetQueue.empty();
        for (size_t offset = 0; offset < length; offset += kGlvmEaPacketMax) {
            const size_t n = std::min(kGlvmEaPacketMax, length - offset);
            c->packetQueue.push_back({session, std::vector<uint8_t>(data + offset, data + offset + n)});
        }
        queued = c->packetQueue.size();
    }
    if (!wasEmpty) return; // the write completions keep the queue moving
    kLog.debug("addEASessionData: Queueing %d bytes for \"%{private}s\" (index %d), queue size now %lu", int(length),
               c->sentName, session, queued);
    sendEASessionPacket(c);
}

void GLVMClient::sendEASessionPacket(GLVMConnection* c) {
    MutexGuard queue(c->queueLock);
    while (!c->packetQueue.empty()) {
        GLVMEaPacket packet = std::move(c->packetQueue.front());
        c->packetQueue.pop_front();
        GLVMEaSession* s = packet.session < kGlvmEaSessionCount ? c->sessions[packet.session].get() : nullptr;
        if (!s || !s->open) {
            kLog.error("sendEASessionPacket: No existing open EASession");
            continue;
        }
        ZB_STATUS status;
        {
            StackLockGuard stack;
            status = GLVM_CLIENT_SendEASessionData(c->address().data(), packet.session,
                                                   uint16_t(packet.bytes.size()), packet.bytes.data());
        }
        if (status != ZB_OK) {
            kLog.error("sendEASessionPacket: error %d", status);
            continue;
        }
        if (packet.bytes.size() > 2)
            kLog.debug("sendEASessionPacket: 1st 3 bytes of successfully sent packet: %02X %02X %02X; %lu remaining",
                       packet.bytes[0], packet.bytes[1], packet.bytes[2], c->packetQueue.size());
        return;
    }
    kLog.debug("sendEASessionPacket: No more packets to send");
}

void GLVMClient::sendEvent(const BdAddr& address, uint16_t opcode, uint16_t value) {
    // Only a data packet's completion moves the queue, not a session switch.
    if (opcode != GLVM_MSG_EA_SESSION_DOWNLOAD || (value & 0x8000) != 0) return;
    MutexGuard guard(connectionsLock_);
    GLVMConnection* c = findConnectionByAddress(address.data());
    if (!c) {
        kLog.error("sendEvent: No GLVM connection");
        return;
    }
    sendEASessionPacket(c);
}

// ---- The charging case's firmware (first generation)

void GLVMClient::publishZ7RemoteFirmware(GLVMConnection* c) {
    MutexGuard guard(connectionsLock_);
    if (!c) {
        kLog.error("publishZ7RemoteFirmware: No GLVM connection");
        return;
    }
    if (c->productId != kGlvmProductFirstGeneration) return;
    kLog.notice("publishZ7RemoteFirmware: Publishing F/W version for \"%{private}s\"", c->sentName);
    if (isZero(c->versions[kGlvmVersionCaseFirmware])) {
        kLog.notice("publishZ7RemoteFirmware: No case version info available for \"%{private}s\"", c->sentName);
        return;
    }
    // A second publication replaces the first.
    if (!c->caseConnection.empty()) {
        (void)hub::acc_transportClient_destroyConnection(c->caseConnection);
        c->caseConnection.clear();
        c->caseEndpoint.clear();
    }
    const std::string connection =
        hub::acc_transportClient_createConnection(hub::kTransportTypeBluetooth, addressText(c));
    if (connection.empty()) {
        kLog.error("publishZ7RemoteFirmware: Failed to create PeripheralHub connection for \"%{private}s\"",
                   c->sentName);
        return;
    }
    const std::string endpoint = hub::acc_transportClient_createEndpoint(
        connection, hub::kTransportTypeBluetooth, hub::kProtocolAccessoryFirmware, std::string(), nullptr, 0);
    if (endpoint.empty()) {
        kLog.error("publishZ7RemoteFirmware: Failed to create PeripheralHub endpoint for \"%{private}s\"",
                   c->sentName);
        (void)hub::acc_transportClient_destroyConnection(connection);
        return;
    }
    kLog.notice("publishZ7RemoteFirmware: connection %@ endpoint %@", connection, endpoint);
    c->caseConnection = connection;
    c->caseEndpoint = endpoint;
    auto info = prim::Dictionary::make();
    info->set(hub::kPlbACCInfo_Name, kCaseName);
    info->set(hub::kPlbACCInfo_Manufacturer, kCaseManufacturer);
    info->set(hub::kPlbACCInfo_Model, kCaseModel);
    info->set(hub::kPlbACCInfo_SerialNumber, nullptr);
    info->set(hub::kPlbACCInfo_HardwareVersion, versionText(c->versions[kGlvmVersionCaseHardware]));
    info->set(hub::kPlbACCInfo_FirmwareVersionActive, versionText(c->versions[kGlvmVersionCaseFirmware]));
    info->set(hub::kPlbACCInfo_FirmwareVersionPending, nullptr);
    hub::acc_transportClient_setAccessoryInfo(endpoint, info);
    hub::acc_transportClient_setPropertyForConnectionWithUUID(hub::kPlbACCProperties_Connection_HideFromUI, nullptr,
                                                              connection);
    (void)hub::acc_transportClient_publishConnection(connection);
}

void GLVMClient::unPublishZ7RemoteFirmware(GLVMConnection* c) {
    MutexGuard guard(connectionsLock_);
    if (!c) {
        kLog.error("unPublishZ7RemoteFirmware: No GLVM connection");
        return;
    }
    if (c->productId != kGlvmProductFirstGeneration) return;
    kLog.notice("unPublishZ7RemoteFirmware: Un-Publishing F/W version for \"%{private}s\" (connection %@ endpoint %@)",
                c->sentName, c->caseConnection, c->caseEndpoint);
    if (isZero(c->versions[kGlvmVersionCaseFirmware])) {
        kLog.notice("unPublishZ7RemoteFirmware: No case version info available for \"%{private}s\"", c->sentName);
        return;
    }
    if (c->caseConnection.empty()) return;
    if (!hub::acc_transportClient_destroyConnection(c->caseConnection))
        kLog.error("unPublishZ7RemoteFirmware: Error destroying connection");
    c->caseConnection.clear();
    c->caseEndpoint.clear();
}

// ---- The case firmware query of the client calls

namespace {

// Copies `text` into a buffer of `size` bytes, at most `limit` of them with
// the terminator.
void fill(char* buffer, size_t size, const std::string& text, size_t limit = SIZE_MAX) {
    std::snprintf(buffer, std::min(size, limit), "%s", text.c_str());
}

} // namespace

int32_t GLVMClient::getCaseFirmwareInfo(const BdAddr& address, char* firmware, size_t firmwareSize, char* name,
                                        size_t nameSize, char* name2, size_t name2Size, char* model,
                                        size_t modelSize, char* manufacturer, size_t manufacturerSize, char* extra1,
                                        size_t extra1Size, char* extra2, size_t extra2Size) {
    constexpr int32_t kTooSmall = 5, kNoConnection = 7;
    MutexGuard guard(connectionsLock_);
    GLVMConnection* c = findConnectionByAddress(address.data());
    if (!c) return kNoConnection;
    kLog.notice(" Returning F/W version for \"%{private}s\"", c->sentName);
    if (!firmware || firmwareSize <= 9) return kTooSmall;
    fill(firmware, firmwareSize, versionText(c->versions[kGlvmVersionCaseFirmware]), 10);
    // The first name buffer must hold an address text.
    if (!name || nameSize < 18) return kTooSmall;
    fill(name, nameSize, kCaseName);
    if (!name2 || name2Size <= 12) return kTooSmall;
    fill(name2, name2Size, kCaseName);
    if (!model || modelSize <= 5) return kTooSmall;
    fill(model, modelSize, kCaseModel);
    if (!manufacturer || manufacturerSize <= 9) return kTooSmall;
    fill(manufacturer, manufacturerSize, kCaseManufacturer);
    if (extra1 && extra1Size > 1) fill(extra1, extra1Size, " ");
    if (extra2 && extra2Size > 1) fill(extra2, extra2Size, " ");
    return 0;
}

} // namespace kelp
