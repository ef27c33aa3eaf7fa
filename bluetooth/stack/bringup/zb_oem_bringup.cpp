// Default OEM bring-up: one chain of controller writes, each step started
// from the previous step's completion on the stack thread, ending in the
// caller's completion with the first failure or 0.
#include "bluetooth/stack/bringup/zb_oem_bringup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "bluetooth/stack/accessory/accessory.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/support.h"
#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"

namespace {

namespace dp = tessel::deviceports;

ZB_OemConfigCompletion configCompletion = nullptr;
char localNameCache[10] = {};
uint8_t localAddress[6] = {};
char defaultPin[5] = "0000";

// The bring-up layer's own copy of the static settings.
ZB_DEVMGR_STATIC_SETTINGS staticSettings = {0x1FA0, 0x3200, 0x0800, 0x0012, 0x0800, 0x0012, 0x0060, 0,
                                            0,      0,      0,      0x00,   0x02,   0x00,   0x01};

void oemError(const char* step, ZB_STATUS status) { ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_OEM, status, "%s", step); }

void endChain(ZB_STATUS status) {
    ZB_OemConfigCompletion done = configCompletion;
    configCompletion = nullptr;
    if (done) done(status);
}

uint8_t controllerVersion() {
    const ZB_HCI_CONTROLLER_INFO* info = ZB_HCI_GetControllerInfo();
    return info ? info->lmpVersion : 0;
}

// ---- Default security handlers --------------------------------------------------------------
// The OEM entity pairs with anyone: it answers with no input or output (so
// pairing is just works), accepts every confirmation, the default PIN and
// keeps keys in the link-key files.

void pairingStarted(const uint8_t*) {}
void pairingComplete(const uint8_t*, ZB_STATUS) {}
void ioCapabilityResponse(const uint8_t*, uint8_t, uint8_t, uint8_t) {}
void ioCapabilityRequest(const uint8_t* address) { ZB_SECMGR_IoCapabilityReply(0, address, 3, 0); }
bool readLinkKey(const uint8_t* address, ZB_LINK_KEY_RECORD* out) {
    ZB_LinkKeyRecord stored;
    if (!ZB_LinkKeyStorage_ReadKey(address, &stored)) return false;
    std::memcpy(out->address, stored.address, 6);
    std::memcpy(out->linkKey, stored.key, ZB_LINK_KEY_SIZE);
    out->keyType = stored.keyType;
    std::memset(&stored, 0, sizeof stored);
    return true;
}
ZB_STATUS writeLinkKey(const uint8_t* address, const uint8_t* key, uint32_t keyType, uint8_t) {
    return ZB_LinkKeyStorage_WriteKey(address, key, keyType) ? ZB_OK : ZB_FAIL;
}
void pinCodeHandler(const uint8_t* address) {
    ZB_SECMGR_PinCode(1, address, reinterpret_cast<const uint8_t*>(defaultPin), uint8_t(std::strlen(defaultPin)));
}
void securityManagerUserConfirmRequest(const uint8_t* address, uint32_t, uint8_t) {
    ZB_Printf("NEW SECURITY MODEL : securityManagerUserConfirmRequest\n");
    ZB_SECMGR_UserConfirmationReply(1, address);
}
void securityManagerPassKeyRequest(const uint8_t* address) {
    ZB_Printf("NEW SECURITY MODEL : securityManagerPassKeyRequest\n");
    ZB_SECMGR_PasskeyReply(1, address, 0);
}
void keyPressNotification(const uint8_t*, uint8_t) {
    ZB_Printf("NEW SECURITY MODEL : securityManagerKeyPressNotification\n");
}
void passKeyNotification(const uint8_t*, uint32_t) {
    ZB_Printf("NEW SECURITY MODEL : securityManagerPassKeyNotification\n");
}
void securityManagerOOBRequest(const uint8_t* address) {
    ZB_Printf("NEW SECURITY MODEL : securityManagerOOBRequest\n");
    ZB_SECMGR_OobDataReply(0, address, nullptr, nullptr);
}
void disconnectEvent(const uint8_t*) { ZB_Printf("NEW SECURITY MODEL : securityManagerDisconnectEvent\n"); }
void encryptRefresh(ZB_STATUS, const uint8_t*) { ZB_Printf("NEW SECURITY MODEL : securityManagerEncryptRefresh\n"); }
void encryptChange(ZB_STATUS, const uint8_t*, uint8_t) {
    ZB_Printf("NEW SECURITY MODEL : securityManagerEncryptChange\n");
}

const ZB_SECMGR_ESE& defaultHandlers() {
    static const ZB_SECMGR_ESE handlers = {
        pairingStarted, pairingComplete, ioCapabilityResponse, ioCapabilityRequest, readLinkKey,
        writeLinkKey, pinCodeHandler, securityManagerUserConfirmRequest, securityManagerPassKeyRequest,
        keyPressNotification, passKeyNotification, securityManagerOOBRequest, disconnectEvent, encryptRefresh,
        encryptChange,
    };
    return handlers;
}

uint32_t securityMode() { return 2; }
// Service discovery (and the two UUIDs beside it) needs no security.
uint32_t securityLevel(ZB_SECMGR_SERVICE_UUID service, const uint8_t*) {
    if (service.length != 2) return ZB_SEC_LEVEL_2;
    const uint32_t uuid = uint32_t(service.value[0]) << 8 | service.value[1];
    return uuid >= 0x1000 && uuid <= 0x1002 ? ZB_SEC_LEVEL_0 : ZB_SEC_LEVEL_2;
}
const ZB_SECMGR_SECURITY_DB defaultDatabase = {securityMode, securityLevel};

// ---- Chain steps --------------------------------------------------------------------------------

void stepSecurity() {
    ZB_STATUS status = ZB_SECMGR_RegisterESE(&defaultHandlers());
    if (status != ZB_OK) {
        ZB_Printf("ZB_SECMGR_RegisterESE failed %!\n", status);
        endChain(status);
        return;
    }
    status = ZB_SECMGR_RegisterSecurityDB(&defaultDatabase);
    if (status != ZB_OK) {
        ZB_Printf("ZB_SECMGR_RegisterSecurityDB failed %!\n", status);
        endChain(status);
        return;
    }
    ZB_SECMGR_SetConfigFlag(1);
    // The default entity keeps the keys it is given: it bonds.
    ZB_SECMGR_SetBondable(1);
    endChain(ZB_OK);
}

void writeEirCb(ZB_STATUS status) {
    if (status != ZB_OK) {
        oemError("writeEirCb", status);
        endChain(status);
        return;
    }
    stepSecurity();
}

void stepEir() {
    if (controllerVersion() < 4) {
        stepSecurity();
        return;
    }
    static uint8_t eir[240];
    std::memset(eir, 0, sizeof eir);
    eir[0] = 7;
    eir[1] = 0x08;
    std::memcpy(eir + 2, "CORVEX", 6);
    ZB_STATUS status = ZB_HCI_WriteEIR(writeEirCb, 1, eir);
    if (status != ZB_OK) {
        oemError("ZB_HCI_WriteEIR", status);
        endChain(status);
    }
}

void writeNameCb(ZB_STATUS status) {
    if (status != ZB_OK) {
        oemError("writeNameCb", status);
        endChain(status);
        return;
    }
    stepEir();
}

void readNameCb(ZB_STATUS status, const char* name) {
    if (status != ZB_OK) {
        oemError("readNameCb", status);
        endChain(status);
        return;
    }
    if (name && name[0] != '\0') {
        ZB_Printf("Local device name is: %s\n", name);
        std::snprintf(localNameCache, sizeof localNameCache, "%s", name);
        stepEir();
        return;
    }
    ZB_Printf("Device has no name\n");
    const std::string composed = ZB_OEM_DefaultDeviceName(localAddress[5]);
    std::snprintf(localNameCache, sizeof localNameCache, "%s", composed.c_str());
    ZB_Printf("Writing device name as %s\n", composed.c_str());
    status = ZB_HCI_WriteLocalName(writeNameCb, composed.c_str());
    if (status != ZB_OK) {
        oemError("ZB_HCI_ChangeLocalName", status);
        endChain(status);
    }
}

void stepReadName() {
    ZB_STATUS status = ZB_HCI_ReadLocalName(readNameCb);
    if (status != ZB_OK) {
        oemError("ZB_HCI_ReadLocalName", status);
        endChain(status);
    }
}

void writeStaticSettingsCb(ZB_STATUS status, const ZB_DEVMGR_STATIC_SETTINGS*) {
    if (status >= 701 && status <= 769) {
        ZB_Printf("writeStaticSettingsCb: ignoring HCI error %!\n", status);
        status = ZB_OK;
    }
    if (status != ZB_OK) {
        endChain(status);
        return;
    }
    stepReadName();
}

void stepStaticSettings() {
    if (staticSettings.inquiryMode > 1 && controllerVersion() <= 3) staticSettings.inquiryMode = 1;
    ZB_STATUS status = ZB_DEVMGR_WriteStaticSettings(writeStaticSettingsCb, &staticSettings);
    if (status != ZB_OK) {
        oemError("ZB_DEVMGR_WriteStaticSettings", status);
        endChain(status);
    }
}

bool directoryFor(const std::string& file, std::string* dir) {
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return false;
    *dir = file.substr(0, slash);
    return true;
}

} // namespace

ZB_STATUS ZB_OEM_DefaultBringUp(ZB_OemConfigCompletion completion) {
    ZB_STATUS status = ZB_LinkKeyStorage_Init();
    if (status == ZB_OK) status = ZB_DEVMGR_GetCachedLocalBdAddr(localAddress);
    if (status != ZB_OK) {
        ZB_Printf("ZB_DEVMGR_GetCachedLocalBdAddr failed %!\n", status);
        return status;
    }
    ZB_Printf("Local device address is: %:\n", localAddress);
    configCompletion = completion;
    stepStaticSettings();
    return ZB_OK;
}

const char* ZB_OEM_LocalNameCache(void) { return localNameCache; }

std::string ZB_OEM_DefaultDeviceName(uint8_t lastAddressByte) {
    char text[16];
    std::snprintf(text, sizeof text, "CORVEX %2x", lastAddressByte);
    return text;
}

bool ZB_OEM_SetDefaultPinCode(const char* pin) {
    if (!pin || std::strlen(pin) != 4) return false;
    for (int i = 0; i < 4; ++i)
        if (pin[i] < '0' || pin[i] > '9') return false;
    std::memcpy(defaultPin, pin, 5);
    return true;
}

const char* ZB_OEM_DefaultPinCode(void) { return defaultPin; }

// ---- Link-key files ------------------------------------------------------------------------------

bool ZB_LinkKeyStorage_FileName(const uint8_t address[6], std::string* out) {
    const char* home = std::getenv("HOME");
    if (!home) {
        std::fprintf(stderr, "GetFilenameFromAddress: $HOME not set\n");
        return false;
    }
    char name[512];
    int n = std::snprintf(name, sizeof name, "%s/Library/Preferences/Bluetooth/%02X-%02X-%02X-%02X-%02X-%02X.key",
                          home, address[0], address[1], address[2], address[3], address[4], address[5]);
    if (n < 0 || size_t(n) >= sizeof name) return false;
    // HOME names a directory of the system root, never of the host.
    const char* relative = name;
    while (*relative == '/') ++relative;
    *out = tessel::paths::resolve(relative).string();
    return true;
}

bool ZB_LinkKeyStorage_ReadKey(const uint8_t address[6], ZB_LinkKeyRecord* out) {
    std::string file;
    if (!out || !ZB_LinkKeyStorage_FileName(address, &file)) return false;
    ZB_Printf("link key request: retrieving stored key for %:\n", address);
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t bytes[ZB_LINK_KEY_SIZE + 4];
    ssize_t got = read(fd, bytes, sizeof bytes);
    close(fd);
    if (got < ssize_t(ZB_LINK_KEY_SIZE)) return false;
    std::memcpy(out->address, address, 6);
    std::memcpy(out->key, bytes, ZB_LINK_KEY_SIZE);
    out->keyType = 0;
    if (got == ssize_t(sizeof bytes)) std::memcpy(&out->keyType, bytes + ZB_LINK_KEY_SIZE, 4);
    return true;
}

bool ZB_LinkKeyStorage_WriteKey(const uint8_t address[6], const uint8_t* key, uint32_t keyType) {
    std::string file, dir;
    if (!ZB_LinkKeyStorage_FileName(address, &file) || !directoryFor(file, &dir)) return false;
    std::error_code ec;
    const bool made = std::filesystem::create_directories(dir, ec);
    if (ec) {
        ZB_Printf("ZB_LinkKeyStorage_WriteKey: could not create directory %s\n", dir.c_str());
        return false;
    }
    if (made) ZB_Printf("ZB_LinkKeyStorage_WriteKey: created directory %s\n", dir.c_str());
    // The directory lists whose keys we hold: its owner's only, like the
    // files in it, including one an earlier version left readable.
    if (chmod(dir.c_str(), 0700) != 0)
        ZB_Printf("ZB_LinkKeyStorage_WriteKey: could not restrict directory %s\n", dir.c_str());
    unlink(file.c_str());
    if (!key) return true;
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    uint8_t bytes[ZB_LINK_KEY_SIZE + 4];
    std::memcpy(bytes, key, ZB_LINK_KEY_SIZE);
    std::memcpy(bytes + ZB_LINK_KEY_SIZE, &keyType, 4);
    const bool ok = write(fd, bytes, sizeof bytes) == ssize_t(sizeof bytes);
    close(fd);
    if (ok) ZB_Printf("new link key created for %:\n", address);
    return ok;
}

// ---- Wi-Fi module vendor ------------------------------------------------------------------------------

std::string ZB_ParseWifiModuleVendor(const std::string& moduleInfo) {
    const size_t at = moduleInfo.find("s=");
    if (at == std::string::npos || at + 4 > moduleInfo.size()) return {};
    return moduleInfo.substr(at + 2, 2);
}

const char* ZB_GetWifiModuleVendor(void) {
    static std::once_flag once;
    static char vendor[3] = {};
    std::call_once(once, [] {
        for (;;) {
            dp::Entry service = dp::matchingService(dp::Matching::byName("CorvexBCMWLANCore"));
            if (!service) {
                ZB_Printf("No wifi service. Retrying...\n");
                ZB_SleepMs(500);
                continue;
            }
            std::optional<std::string> info = service.stringProperty("ModuleInfo");
            if (!info) {
                ZB_Printf("No ModuleInfo property. Retrying...\n");
                ZB_SleepMs(500);
                continue;
            }
            ZB_Printf("ModuleInfo \"%s\"\n", info->c_str());
            const std::string parsed = ZB_ParseWifiModuleVendor(*info);
            if (parsed.empty()) ZB_Printf("Failed to parse ModuleInfo property\n");
            std::snprintf(vendor, sizeof vendor, "%s", parsed.c_str());
            break;
        }
    });
    return vendor;
}
