// The pairing dialogue of the classic security manager: the controller's
// pairing requests reach the security entity when they belong to the
// device being served and the device may pair; otherwise they are refused
// here with the matching negative reply. The entity answers through the
// replies below.
#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/security/zb_secmgr_internal.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr ZB_MODULE_ID kModule = ZB_MODULE_SECMGR;
constexpr uint8_t kNoInputNoOutput = 3, kKeyboardOnly = 2, kDisplayYesNo = 1;
constexpr uint8_t kReasonBusy = 0x14;          // other end terminated: busy with another device, wrong state
constexpr uint8_t kReasonNotAllowed = 0x18;    // pairing not allowed
// The controller family (BCM_4345) that carries on with a remote device's
// pairing when its IO capability response is ignored.
constexpr uint32_t kChipsetIgnoresRefusedPairing = 3;

ZB_SECMGR_CHIPSET_QUERY g_chipsetQuery = nullptr;

#define SM_LOG(...) ZB_LOG_TEXT(ZB_LOG_ERROR, kModule, __VA_ARGS__)
#define SM_LOG_STATUS(status, ...) ZB_LOG(ZB_LOG_ERROR, kModule, (status), __VA_ARGS__)

ZB_SECMGR_STATE& sm() { return ZB_SECMGR_State(); }

bool replyAddressOk(const uint8_t* address) {
    if (address != nullptr) return true;
    ZB_SoftAssert();
    SM_LOG("ZB_STATUS_INVALID_PARAMETERS");
    return false;
}

// The live ACL link of an address and its security record (either may be null).
ZB_HCI_CONNECTION* aclOf(const uint8_t* address, ZB_STATUS* status = nullptr) {
    ZB_HCI_CONNECTION* acl = nullptr;
    ZB_STATUS s = ZB_DEVMGR_GetAclHandleFromAddr(address, &acl);
    if (status != nullptr) *status = s;
    return s == ZB_OK ? acl : nullptr;
}

bool autoRejecting(ZB_HCI_CONNECTION* acl) {
    ZB_SECMGR_SECURITY_RECORD* record = acl != nullptr ? ZB_SECMGR_FindRecord(acl) : nullptr;
    return record != nullptr && record->autoReject;
}

void logCompletion(ZB_STATUS status, const uint8_t*) {
    if (status != ZB_OK) SM_LOG("status %!", unsigned(status));
}
void ioCapsReplyCmdCb(ZB_STATUS status, const uint8_t*) {
    if (status != ZB_OK) SM_LOG("ioCapsReplyCmdCb %!", unsigned(status));
}
void linkKeyRequestReplyCb(ZB_STATUS status, const uint8_t*) {
    if (status != ZB_OK) SM_LOG("linkKeyRequestReplyCb %!", unsigned(status));
}
void pinCodeRequestReplyCb(ZB_STATUS status, const uint8_t* address) {
    if (status != ZB_OK) SM_LOG("pinCodeRequestReplyCb %:, %!", address, unsigned(status));
}

void refuseIoCapabilityRequest(const uint8_t* address, uint8_t reason) {
    SM_LOG("rejecting %: ioCaps request, secmgrState: %s, %!", address, ZB_SECMGR_StateName(sm().state),
           unsigned(700 + reason));
    SM_LOG("%:", address);
    ZB_SECMGR_IoCapabilityReply(reason, address, 0, 0);
}

void startContext(const uint8_t* address, ZB_HCI_CONNECTION* acl) {
    ZB_SECMGR_CONTEXT& c = sm().context;
    c = {};
    std::memcpy(c.address, address, 6);
    c.acl = acl;
    c.substate = SSE_NOT_ENFORCING;
}

} // namespace

// ---- Replies ------------------------------------------------------------------------------

void ZB_SECMGR_IoCapabilityReply(uint8_t reason, const uint8_t* address, uint8_t ioCapability, uint8_t oobDataPresent) {
    if (!replyAddressOk(address) || !ZB_SECMGR_ReadyOrLog()) return;
    ZB_SECMGR_STATE& s = sm();
    if (s.state < SEC_ST_IDLE || s.state > SEC_ST_ENFORCING) {
        SM_LOG("secmgrState %s (%d), %!", ZB_SECMGR_StateName(s.state), int(s.state), unsigned(ZB_STATUS_INTERNAL_ERROR));
        ZB_SoftAssert();
        return;
    }
    if (reason != 0) {
        ZB_STATUS status = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_IO_CAP_REQ_NEG_REPLY, ZB_HCI_CB(ioCapsReplyCmdCb), address,
                                              uint32_t(reason));
        if (status != ZB_OK) SM_LOG("ZB_HCICMD_IOCapabilityRequestNegativeReply %!", unsigned(status));
        return;
    }
    uint8_t authReqs = 0x00;
    ZB_SECMGR_CONTEXT& c = s.context;
    if (s.state == SEC_ST_REMOTE_SSP) {
        const uint8_t remote = c.remoteIoCapability;
        const bool mitm = !(ioCapability == kNoInputNoOutput || remote == kNoInputNoOutput) &&
                          (ioCapability == kKeyboardOnly || remote == kKeyboardOnly || ioCapability == kDisplayYesNo ||
                           remote == kDisplayYesNo);
        authReqs = mitm ? uint8_t(c.remoteAuthReqs | 0x01) : uint8_t(c.remoteAuthReqs & ~0x01);
        c.mitmRequired = mitm ? 1 : 0;
    } else if (s.state == SEC_ST_ENFORCING) {
        authReqs = 0x04; // general bonding
    }
    if (!s.bondable) authReqs = 0x00;
    if (s.db != nullptr && s.db->securityMode() >= 3) {
        authReqs |= 0x01;
        c.mitmRequired = 1;
    }
    ZB_STATUS status = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_IO_CAP_REQ_REPLY, ZB_HCI_CB(ioCapsReplyCmdCb), address,
                                          uint32_t(ioCapability), uint32_t(oobDataPresent), uint32_t(authReqs));
    if (status != ZB_OK) SM_LOG("%!", unsigned(status));
}

void ZB_SECMGR_UserConfirmationReply(uint8_t accept, const uint8_t* address) {
    if (!replyAddressOk(address) || !ZB_SECMGR_ReadyOrLog()) return;
    ZB_STATUS status = ZB_HCI_SendCommand(accept ? ZB_HCI_CMD_ID_USER_CONFIRM_REQ_REPLY
                                                 : ZB_HCI_CMD_ID_USER_CONFIRM_REQ_NEG_REPLY,
                                          ZB_HCI_CB(logCompletion), address);
    if (status != ZB_OK) SM_LOG("status %!", unsigned(status));
}

void ZB_SECMGR_PasskeyReply(uint8_t accept, const uint8_t* address, uint32_t passkey) {
    if (!replyAddressOk(address) || !ZB_SECMGR_ReadyOrLog()) return;
    if (accept) {
        ZB_STATUS status = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_USER_PASSKEY_REQ_REPLY, ZB_HCI_CB(logCompletion), address,
                                              passkey);
        if (status != ZB_OK) SM_LOG("ZB_HCICMD_UserPasskeyRequestReply %!", unsigned(status));
        return;
    }
    ZB_STATUS status = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_USER_PASSKEY_REQ_NEG_REPLY, ZB_HCI_CB(logCompletion), address);
    if (status != ZB_OK) SM_LOG("ZB_HCICMD_UserPasskeyRequestNegativeReply %!", unsigned(status));
}

void ZB_SECMGR_OobDataReply(uint8_t accept, const uint8_t* address, const uint8_t* hashC, const uint8_t* randomizerR) {
    if (address == nullptr) {
        ZB_SoftAssert();
        SM_LOG("ZB_STATUS_INVALID_PARAMETERS pAddr %:", address);
        return;
    }
    if (!ZB_SECMGR_ReadyOrLog()) return;
    if (accept) {
        if (hashC == nullptr || randomizerR == nullptr) {
            ZB_SoftAssert();
            SM_LOG("oob data %!", unsigned(ZB_STATUS_INVALID_PARAMETERS));
            return;
        }
        ZB_STATUS status = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_REMOTE_OOB_DATA_REQ_REPLY, ZB_HCI_CB(logCompletion), address,
                                              hashC, randomizerR);
        if (status != ZB_OK) SM_LOG("ZB_HCICMD_RemoteOOBDataRequestReply %!", unsigned(status));
        return;
    }
    ZB_STATUS status = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_REMOTE_OOB_DATA_REQ_NEG_REPLY, ZB_HCI_CB(logCompletion), address);
    if (status != ZB_OK) SM_LOG("ZB_HCICMD_RemoteOOBDataRequestNegativeReply %!", unsigned(status));
}

void ZB_SECMGR_PinCode(uint8_t accept, const uint8_t* address, const uint8_t* pin, uint8_t length) {
    if (address == nullptr || (accept && (pin == nullptr || length == 0 || length > 16))) {
        ZB_SoftAssert();
        SM_LOG("ZB_STATUS_INVALID_PARAMETERS");
        return;
    }
    if (!ZB_SECMGR_ReadyOrLog()) return;
    if (sm().state == SEC_ST_REMOTE_PINCODE) ZB_SECMGR_EnterIdle();
    ZB_STATUS status;
    if (accept) {
        uint8_t padded[16] = {};
        std::memcpy(padded, pin, length);
        status = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_PIN_CODE_REQ_REPLY, ZB_HCI_CB(pinCodeRequestReplyCb), address,
                                    uint32_t(length), padded);
    } else {
        status = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_PIN_CODE_REQ_NEG_REPLY, ZB_HCI_CB(pinCodeRequestReplyCb), address);
    }
    if (status != ZB_OK) SM_LOG("ZB_SECMGR_PinCode %!", unsigned(status));
}

// ---- Events -------------------------------------------------------------------------------

void ZB_SECMGR_IoCapabilityRequestEvent(const uint8_t* address) {
    if (!ZB_SECMGR_ReadyOrLog() || address == nullptr) return;
    ZB_SECMGR_STATE& s = sm();
    switch (s.state) {
    case SEC_ST_IDLE: return; // neither answered nor passed on
    case SEC_ST_ENFORCING:
        if (!ZB_SECMGR_IsContextAddress(address)) return refuseIoCapabilityRequest(address, kReasonBusy);
        s.context.sspInProgress = 1;
        s.ese->pairingStarted(address);
        s.ese->ioCapabilityRequest(address);
        return;
    case SEC_ST_REMOTE_SSP:
        if (!ZB_SECMGR_IsContextAddress(address)) return refuseIoCapabilityRequest(address, kReasonBusy);
        if (!s.bondable && s.context.remoteAuthReqs >= 0x02 && s.context.remoteAuthReqs <= 0x05) {
            SM_LOG("Non-bondable mode, rejecting IO caps request from %:", address);
            return refuseIoCapabilityRequest(address, kReasonNotAllowed);
        }
        s.ese->ioCapabilityRequest(address);
        return;
    case SEC_ST_REMOTE_PINCODE: return refuseIoCapabilityRequest(address, kReasonBusy);
    default:
        SM_LOG("secmgrState %s (%d)", ZB_SECMGR_StateName(s.state), int(s.state));
        ZB_SoftAssert();
        return refuseIoCapabilityRequest(address, kReasonBusy);
    }
}

void ZB_SECMGR_IoCapabilityResponseEvent(const uint8_t* address, uint8_t ioCapability, uint8_t oobDataPresent,
                                         uint8_t authRequirements) {
    if (!ZB_SECMGR_ReadyOrLog() || address == nullptr) return;
    ZB_SECMGR_STATE& s = sm();
    bool ignore = false;
    if (s.state == SEC_ST_IDLE) {
        ZB_STATUS status = ZB_OK;
        ZB_HCI_CONNECTION* acl = aclOf(address, &status);
        if (acl == nullptr) {
            SM_LOG("IoCapsResponse, internal inconsistency for %:, %!", address, unsigned(status));
            ignore = true;
        } else {
            s.state = SEC_ST_REMOTE_SSP;
            if (!acl->acl.remoteSsp) acl->acl.remoteSsp = 1;
            startContext(address, acl);
            s.context.sspInProgress = 1;
            s.context.mitmRequired = authRequirements & 0x01;
            s.context.sspCapable = ZB_SECMGR_SspCapable(acl);
            s.context.remoteAuthReqs = authRequirements;
            s.context.remoteIoCapability = ioCapability;
            s.ese->pairingStarted(address);
            s.ese->ioCapabilityResponse(address, ioCapability, oobDataPresent, authRequirements);
            return;
        }
    } else if (s.state == SEC_ST_ENFORCING && ZB_SECMGR_IsContextAddress(address)) {
        if (authRequirements & 0x01) s.context.mitmRequired = 1;
        s.ese->ioCapabilityResponse(address, ioCapability, oobDataPresent, authRequirements);
        return;
    } else if (s.state >= SEC_ST_IDLE && s.state <= SEC_ST_ENFORCING) {
        ignore = true;
    } else {
        SM_LOG("secmgrState %s (%d)", ZB_SECMGR_StateName(s.state), int(s.state));
        ZB_SoftAssert();
        ignore = true;
    }
    if (!ignore) return;
    SM_LOG("Ignoring IoCapsResponse event from %:, %!", address, unsigned(ZB_SECMGR_BUSY));
    // That controller goes on with a pairing nobody answers for: the
    // device is cut off rather than left in it.
    if (g_chipsetQuery != nullptr && g_chipsetQuery() == kChipsetIgnoresRefusedPairing) {
        SM_LOG("Unexpected IoCapsResponse event. Forcing disconnect from %: due to security vulnerability %!",
               address, unsigned(ZB_DEVMGR_REASON_USER_TERMINATED));
        (void)ForceDisconnect(address, ZB_DEVMGR_REASON_USER_TERMINATED);
    }
}

void ZB_SECMGR_SetChipsetQuery(ZB_SECMGR_CHIPSET_QUERY query) { g_chipsetQuery = query; }

void ZB_SECMGR_UserConfirmationRequestEvent(const uint8_t* address, uint32_t numericValue) {
    if (!ZB_SECMGR_ReadyOrLog() || address == nullptr) return;
    ZB_SECMGR_STATE& s = sm();
    if (s.state < SEC_ST_LOCAL_BONDING || !ZB_SECMGR_IsContextAddress(address)) {
        SM_LOG("Not actively pairing or enforcing %:", address);
        return ZB_SECMGR_UserConfirmationReply(0, address);
    }
    ZB_STATUS status = ZB_OK;
    ZB_HCI_CONNECTION* acl = aclOf(address, &status);
    if (acl == nullptr) {
        SM_LOG("No longer connected %!", unsigned(status));
        return;
    }
    if (autoRejecting(acl)) return ZB_SECMGR_UserConfirmationReply(0, address);
    s.ese->userConfirmationRequest(address, numericValue, s.context.mitmRequired);
}

namespace {

// Passkey and out-of-band requests need only a live link (no state check);
// false when there is none, or when the device is auto-rejected and the
// refusal has gone out.
bool passOnToEntity(const uint8_t* address, void (*refuse)(const uint8_t*)) {
    if (!ZB_SECMGR_ReadyOrLog() || address == nullptr) return false;
    ZB_HCI_CONNECTION* acl = aclOf(address);
    if (acl == nullptr) {
        SM_LOG_STATUS(ZB_STATUS_NOT_CONNECTED, "Invalid connection");
        return false;
    }
    if (!autoRejecting(acl)) return true;
    refuse(address);
    return false;
}
void refusePasskey(const uint8_t* address) { ZB_SECMGR_PasskeyReply(0, address, 0); }
void refuseOob(const uint8_t* address) { ZB_SECMGR_OobDataReply(0, address, nullptr, nullptr); }

} // namespace

void ZB_SECMGR_UserPasskeyRequestEvent(const uint8_t* address) {
    if (passOnToEntity(address, refusePasskey)) sm().ese->passkeyRequest(address);
}

void ZB_SECMGR_UserPasskeyNotificationEvent(const uint8_t* address, uint32_t passkey) {
    if (passOnToEntity(address, refusePasskey)) sm().ese->passkeyNotification(address, passkey);
}

void ZB_SECMGR_RemoteOobDataRequestEvent(const uint8_t* address) {
    if (passOnToEntity(address, refuseOob)) sm().ese->remoteOobDataRequest(address);
}

void ZB_SECMGR_KeypressNotificationEvent(const uint8_t* address, uint8_t notificationType) {
    if (!ZB_SECMGR_ReadyOrLog() || address == nullptr) return;
    sm().ese->keypressNotification(address, notificationType);
}

void ZB_SECMGR_SimplePairingCompleteEvent(ZB_STATUS status, const uint8_t* address) {
    if (!ZB_SECMGR_ReadyOrLog() || address == nullptr) return;
    ZB_SECMGR_STATE& s = sm();
    if (ZB_SECMGR_IsBusy() && ZB_SECMGR_IsContextAddress(address) && s.context.sspInProgress) {
        s.context.sspInProgress = 0;
        if (s.state == SEC_ST_REMOTE_SSP) ZB_SECMGR_EnterIdle();
    } else {
        SM_LOG("SimplePairingComplete %:, %!", address, unsigned(ZB_SECMGR_ORPHAN_EVENT));
    }
    s.ese->pairingComplete(address, status);
}

void ZB_SECMGR_PinCodeRequestEvent(const uint8_t* address) {
    if (!ZB_SECMGR_ReadyOrLog() || address == nullptr) return;
    ZB_SECMGR_STATE& s = sm();
    if (!s.bondable) {
        SM_LOG("Non-bondable mode, rejecting pin code request from %:, %!", address, unsigned(ZB_SECMGR_NOT_BONDABLE));
        return ZB_SECMGR_PinCode(0, address, nullptr, 0);
    }
    ZB_STATUS status = ZB_OK;
    ZB_HCI_CONNECTION* acl = aclOf(address, &status);
    if (acl == nullptr) {
        SM_LOG("ZB_DEVMGR_GetAclHandleFromAddr %!", unsigned(status));
        return ZB_SECMGR_PinCode(0, address, nullptr, 0);
    }
    switch (s.state) {
    case SEC_ST_IDLE:
        s.state = SEC_ST_REMOTE_PINCODE;
        startContext(address, acl);
        break;
    case SEC_ST_ENFORCING:
        if (!ZB_SECMGR_IsContextAddress(address)) return ZB_SECMGR_PinCode(0, address, nullptr, 0);
        break;
    case SEC_ST_REMOTE_SSP:
    case SEC_ST_REMOTE_PINCODE: return ZB_SECMGR_PinCode(0, address, nullptr, 0);
    default:
        SM_LOG("secmgrState %s (%d), %!", ZB_SECMGR_StateName(s.state), int(s.state), unsigned(ZB_STATUS_INTERNAL_ERROR));
        ZB_SoftAssert();
        return ZB_SECMGR_PinCode(0, address, nullptr, 0);
    }
    if (autoRejecting(acl)) return ZB_SECMGR_PinCode(0, address, nullptr, 0);
    s.ese->pinCodeRequest(address);
}

void ZB_SECMGR_LinkKeyRequestEvent(const uint8_t* address) {
    if (!ZB_SECMGR_ReadyOrLog() || address == nullptr) return;
    ZB_SECMGR_STATE& s = sm();
    ZB_LINK_KEY_RECORD key;
    bool give = ZB_SECMGR_LookupLinkKey(address, &key);
    // While an enforcement authenticates, a key too weak for its level is
    // withheld so that the controller pairs afresh.
    if (give && s.state == SEC_ST_ENFORCING && s.context.substate == SSE_AUTHENTICATING)
        give = ZB_SECMGR_KeyTypeIsSufficient(s.context.sspCapable, s.context.level, key.keyType);
    if (give) {
        ZB_STATUS status = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LINK_KEY_REQ_REPLY, ZB_HCI_CB(linkKeyRequestReplyCb), address,
                                              key.linkKey);
        if (status != ZB_OK) SM_LOG("ZB_HCICMD_LinkKeyRequestReply %!", unsigned(status));
    } else {
        ZB_STATUS status = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LINK_KEY_REQ_NEG_REPLY, ZB_HCI_CB(linkKeyRequestReplyCb),
                                              address);
        if (status != ZB_OK) SM_LOG("ZB_HCICMD_LinkKeyRequestNegativeReply %!", unsigned(status));
    }
    std::memset(&key, 0, sizeof key);
}

void ZB_SECMGR_LinkKeyNotificationEvent(const uint8_t* address, const uint8_t* key, uint8_t keyType) {
    if (!ZB_SECMGR_ReadyOrLog() || address == nullptr || key == nullptr) return;
    ZB_SECMGR_STATE& s = sm();
    s.ese->linkKeyNotification(address, key, keyType, s.bondable);
    ZB_HCI_CONNECTION* acl = aclOf(address);
    ZB_SECMGR_SECURITY_RECORD* record = acl != nullptr ? ZB_SECMGR_FindRecord(acl) : nullptr;
    if (record != nullptr && record->state != ZB_SECMGR_LINK_ENCRYPTED) record->state = ZB_SECMGR_LINK_AUTHENTICATED;
}
