// The gateway layer: registration, one device slot per unit with its AT
// parser, the service level connection set-up with its 60 s limit, and
// the command table that answers what the gateway knows and raises events
// for what the application must decide.
#include <cstring>

#include "bluetooth/stack/profiles/handsfree/zb_handsfree_internal.h"

namespace {

constexpr ZB_MODULE_ID kLog = ZB_MODULE_HANDSFREE_AG;
// The SLC limit in dispatcher ticks; the default is 60 s.
uint16_t gSlcTicks = ZB_HANDSFREE_AG_DEFAULT_SLC_TICKS;
constexpr uint8_t kNoAddress[6] = {};
// Table entries carried out during the SLC set-up: +BRSF, +BAC, +CHLD, +CIND, +CMER.
constexpr uint32_t kSetupMask = 0x2A6;

HfAgContext* gAg = nullptr;

bool slotInUse(const HfSlot& s) { return std::memcmp(s.address, kNoAddress, 6) != 0; }

// ---- Parameters ----

const char* nextParam(ZB_AT_Command* c) { return ZB_AT_GetNextParam(c, &c->cursor, nullptr); }

// A decimal number of at most nine digits; false for anything else.
bool decimal(const char* text, uint32_t* value) {
    if (text == nullptr || *text == '\0') return false;
    uint32_t v = 0;
    unsigned digits = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || ++digits > 9) return false;
        v = v * 10 + uint32_t(*p - '0');
    }
    *value = v;
    return true;
}

bool is(const char* text, const char* word) { return text != nullptr && std::strcmp(text, word) == 0; }

ZB_STATUS ok(uint16_t handle) {
    const ZB_STATUS s = ZB_HandsfreeAG_SendResultCode(handle, ZB_OK, 0);
    return s == ZB_OK ? ZB_STATUS_SEND_COMPLETE : s;
}

ZB_STATUS raise(HfSlot* slot, uint32_t event, uint32_t first = 0, uint32_t second = 0) {
    HfAg_RaiseEvent(event, slot->handle, first, second);
    return ZB_OK;
}

// ---- SLC completion ----

void slcCompleteNow(ZB_DispatchArg* arg) {
    const uint16_t handle = HfArg_Handle(arg);
    HfSlot* slot = HfAg_FindSlot(handle);
    if (slot == nullptr) {
        if (gAg != nullptr && gAg->callback != nullptr) {
            ZB_HANDSFREE_EVENT e{};
            e.event = ZB_HFAG_EVENT_CONNECTED;
            e.handle = handle;
            gAg->callback(&e);
        }
        return;
    }
    if (!slot->slcInProgress) return;
    if (slot->slcTimer != 0) ZB_Dispatch_CancelFunc(slot->slcTimer);
    slot->slcTimer = 0;
    slot->slcInProgress = 0;
    slot->slcStatus = ZB_OK;
    ZB_HANDSFREE_EVENT e{};
    e.event = ZB_HFAG_EVENT_CONNECTED;
    e.handle = handle;
    e.arg1.address = slot->address;
    e.arg2.status = ZB_OK;
    gAg->callback(&e);
}

void completeSlc(HfSlot* slot) {
    if (!slot->slcInProgress) return;
    const ZB_STATUS s = HfArg_Arm(slcCompleteNow, slot->handle, 0, nullptr);
    if (s != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, s, "Failed to register with dispatcher!\n");
}

bool threeWayBoth(const HfSlot* slot) {
    return (gAg->features & ZB_HFAG_FEATURE_THREE_WAY) != 0 && (slot->features & ZB_HF_FEATURE_THREE_WAY) != 0;
}

// After AT+CMER: the SLC is complete unless +CHLD is still to come.
void cmerCompletion(HfSlot* slot) {
    if (!threeWayBoth(slot)) completeSlc(slot);
}

void slcTimeout(ZB_DispatchArg* arg) {
    const uint16_t handle = HfArg_Handle(arg);
    HfSlot* slot = HfAg_FindSlot(handle);
    if (slot == nullptr) return;
    slot->slcStatus = ZB_HANDSFREE_AG_TIMEOUT;
    slot->slcTimer = 0;
    const ZB_STATUS s = ZB_HandsfreeAG_Disconnect(handle);
    if (s != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, s, "ZB_HandsfreeAG_Disconnect failed %!", unsigned(s));
}

// ---- Command handlers ----

using Handler = ZB_STATUS (*)(HfSlot* slot, ZB_AT_Command* c);

ZB_STATUS vendor(HfSlot* slot, ZB_AT_Command* c) { return gAg->vendorCallback(slot->handle, c); }

ZB_STATUS hAnswer(HfSlot* s, ZB_AT_Command*) { return raise(s, ZB_HFAG_EVENT_ANSWER); }

ZB_STATUS hBrsf(HfSlot* s, ZB_AT_Command* c) {
    uint32_t v = 0;
    if (!decimal(nextParam(c), &v)) return ZB_STATUS_PARSE_ERROR;
    s->features = uint16_t(v);
    uint16_t features = gAg->features;
    if ((s->features & ZB_HF_FEATURE_CODEC_NEGOTIATION) == 0) features &= uint16_t(~ZB_HFAG_FEATURE_CODEC_NEGOTIATION);
    const ZB_STATUS st = HfAg_SendFormatted(s->handle, HF_RESPONSE_BRSF, "\r\n+BRSF:%d\r\n", int(features));
    if (st != ZB_OK) return st;
    if (s->slcInProgress) return ok(s->handle);
    return ZB_OK;
}

ZB_STATUS hBac(HfSlot* s, ZB_AT_Command* c) {
    if (!HfAg_CodecNegotiation(s)) return ZB_AT_ERROR;
    s->codecMask = 0;
    while (const char* p = nextParam(c)) {
        if (is(p, "1")) s->codecMask |= ZB_HFAG_CODEC_CVSD;
        else if (is(p, "2")) s->codecMask |= ZB_HFAG_CODEC_MSBC;
        else if (is(p, "256")) s->codecMask |= ZB_HFAG_CODEC_THIRD;
    }
    const uint32_t common = HfAg_UpdateCommonCodecs(s);
    const bool setup = s->slcInProgress != 0;
    const uint16_t handle = s->handle;
    const ZB_STATUS st = ok(handle);
    if (!setup && HfAg_FindSlot(handle) != nullptr) HfAg_RaiseEvent(ZB_HFAG_EVENT_AVAILABLE_CODECS, handle, common, 0);
    return st;
}

ZB_STATUS hDial(HfSlot* s, ZB_AT_Command* c) {
    uint16_t length = 0;
    char* p = const_cast<char*>(ZB_AT_GetNextParam(c, &c->cursor, &length));
    if (p == nullptr || length == 0 || p[length - 1] != ';') return ZB_AT_ERROR;
    p[length - 1] = '\0';
    if (p[0] == '>') {
        uint32_t location = 0;
        if (!decimal(p + 1, &location) || location > 0xFFFF) return ZB_AT_ERROR;
        return raise(s, ZB_HFAG_EVENT_DIAL_MEMORY, location);
    }
    ZB_HANDSFREE_EVENT e{};
    e.event = ZB_HFAG_EVENT_DIAL;
    e.handle = s->handle;
    e.arg1.text = p;
    gAg->callback(&e);
    return ZB_OK;
}

ZB_STATUS hCcwa(HfSlot* s, ZB_AT_Command* c) {
    if ((gAg->features & ZB_HFAG_FEATURE_THREE_WAY) == 0) return ZB_AT_ERROR;
    const char* p = nextParam(c);
    if (!is(p, "0") && !is(p, "1")) return ZB_AT_ERROR;
    return raise(s, ZB_HFAG_EVENT_CALL_WAITING, p[0] == '1' ? 1 : 0);
}

ZB_STATUS hChld(HfSlot* s, ZB_AT_Command* c) {
    if (gAg->vendorFlag && gAg->vendorCallback != nullptr) {
        const uint16_t handle = s->handle;
        const uint32_t form = c->form;
        const ZB_STATUS st = vendor(s, c);
        HfSlot* again = HfAg_FindSlot(handle);
        if (form == ZB_AT_FORM_TEST && again != nullptr) completeSlc(again);
        return st;
    }
    if ((gAg->features & ZB_HFAG_FEATURE_THREE_WAY) == 0) return ZB_AT_ERROR;
    if (c->form == ZB_AT_FORM_TEST) {
        const uint8_t o = gAg->callHoldOptions;
        char list[64];
        std::snprintf(list, sizeof list, "\r\n+CHLD: (%s%s%s%s)\r\n", (o & 0x01) ? "0," : "",
                      (gAg->features & ZB_HFAG_FEATURE_ENHANCED_CONTROL) ? "1,1x,2,2x" : "1,2", (o & 0x08) ? ",3" : "",
                      (o & 0x10) ? ",4" : "");
        const uint16_t handle = s->handle;
        ZB_STATUS st = HfAg_SendFormatted(handle, HF_RESPONSE_CHLD, "%s", list);
        if (st != ZB_OK) return st;
        st = ok(handle);
        if (HfSlot* again = HfAg_FindSlot(handle)) completeSlc(again);
        return st;
    }
    if (c->form == ZB_AT_FORM_READ) return ZB_AT_ERROR;
    uint32_t v = 0;
    if (!decimal(nextParam(c), &v)) return ZB_AT_ERROR;
    if (v < 5 || (gAg->features & ZB_HFAG_FEATURE_ENHANCED_CONTROL) != 0) return raise(s, ZB_HFAG_EVENT_CALL_HOLD, v);
    return ZB_AT_ERROR;
}

ZB_STATUS hChup(HfSlot* s, ZB_AT_Command*) { return raise(s, ZB_HFAG_EVENT_HANG_UP); }

ZB_STATUS hCind(HfSlot* s, ZB_AT_Command* c) {
    if (gAg->vendorFlag && gAg->vendorCallback != nullptr) return vendor(s, c);
    const bool threeWay = (gAg->features & ZB_HFAG_FEATURE_THREE_WAY) != 0;
    ZB_STATUS st;
    if (c->form == ZB_AT_FORM_TEST) {
        const bool heldTwo = threeWay && (gAg->features & (ZB_HFAG_FEATURE_ENHANCED_STATUS | ZB_HFAG_FEATURE_ENHANCED_CONTROL));
        st = HfAg_SendFormatted(s->handle, HF_RESPONSE_CIND,
                                "\r\n+CIND: (\"service\",(0-1)),(\"call\",(0-1)),(\"callsetup\",(0-3)),(\"battchg\",(0-5)),"
                                "(\"signal\",(0-5)),(\"roam\",(0-1)),(\"callheld\",(0-%d))\r\n",
                                heldTwo ? 2 : 1);
    } else if (c->form == ZB_AT_FORM_READ) {
        const char service = gAg->service ? '1' : '0';
        const char call = gAg->call ? '1' : '0';
        const char roam = gAg->roam ? '1' : '0';
        if (threeWay)
            st = HfAg_SendFormatted(s->handle, HF_RESPONSE_CIND, "\r\n+CIND: %c,%c,%d,%d,%d,%c,%d\r\n", service, call,
                                    int(gAg->callSetup), int(gAg->battery), int(gAg->signal), roam, int(gAg->callHeld));
        else
            st = HfAg_SendFormatted(s->handle, HF_RESPONSE_CIND, "\r\n+CIND: %c,%c,%d,%d,%d,%c\r\n", service, call,
                                    int(gAg->callSetup), int(gAg->battery), int(gAg->signal), roam);
    } else {
        return ZB_AT_ERROR;
    }
    return st == ZB_OK ? ok(s->handle) : st;
}

// "1" sets and "0" clears a flag of the unit, answered OK.
ZB_STATUS setFlag(HfSlot* s, ZB_AT_Command* c, uint8_t* flag) {
    const char* p = nextParam(c);
    if (is(p, "1")) *flag = 1;
    else if (is(p, "0")) *flag = 0;
    else return ZB_AT_ERROR;
    return ok(s->handle);
}

ZB_STATUS hClip(HfSlot* s, ZB_AT_Command* c) { return setFlag(s, c, &s->clip); }

ZB_STATUS hCmer(HfSlot* s, ZB_AT_Command* c) {
    if (gAg->vendorFlag && gAg->vendorCallback != nullptr) {
        s->eventReporting = 2;
        const uint16_t handle = s->handle;
        const ZB_STATUS st = vendor(s, c);
        if (HfSlot* again = HfAg_FindSlot(handle)) cmerCompletion(again);
        return st;
    }
    const char* mode = nextParam(c);
    if (mode == nullptr || mode[0] != '3') return ZB_AT_ERROR;
    nextParam(c);
    nextParam(c);
    const char* ind = nextParam(c);
    if (is(ind, "0")) s->eventReporting = 0;
    else if (is(ind, "1")) s->eventReporting = 1;
    else return ZB_AT_ERROR;
    cmerCompletion(s);
    return ok(s->handle);
}

ZB_STATUS hBinp(HfSlot* s, ZB_AT_Command* c) {
    if (nextParam(c) == nullptr) return ZB_AT_ERROR;
    if ((gAg->features & ZB_HFAG_FEATURE_VOICE_TAG) == 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Input request not supported, rejecting %d", int(gAg->features));
        return ZB_AT_ERROR;
    }
    return raise(s, ZB_HFAG_EVENT_VOICE_TAG_NUMBER);
}

ZB_STATUS hBldn(HfSlot* s, ZB_AT_Command*) { return raise(s, ZB_HFAG_EVENT_REDIAL); }

ZB_STATUS hBvra(HfSlot* s, ZB_AT_Command* c) {
    if ((gAg->features & ZB_HFAG_FEATURE_VOICE_RECOGNITION) == 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Voice recognition not supported, rejecting");
        return ZB_AT_ERROR;
    }
    const char* p = nextParam(c);
    if (!is(p, "0") && !is(p, "1")) return ZB_AT_ERROR;
    return raise(s, ZB_HFAG_EVENT_VOICE_RECOGNITION, p[0] == '1' ? 1 : 0);
}

ZB_STATUS hNrec(HfSlot* s, ZB_AT_Command* c) {
    if ((gAg->features & ZB_HFAG_FEATURE_NREC) == 0) return ZB_AT_ERROR;
    if (!is(nextParam(c), "0")) return ZB_AT_ERROR;
    return raise(s, ZB_HFAG_EVENT_NREC_OFF);
}

ZB_STATUS hVts(HfSlot* s, ZB_AT_Command* c) {
    if (c->form == ZB_AT_FORM_TEST) return ok(s->handle);
    const char* p = nextParam(c);
    if (p == nullptr) return ZB_AT_ERROR;
    const char t = p[0];
    if (!((t >= '0' && t <= '9') || t == '#' || t == '*' || (t >= 'A' && t <= 'D'))) return ZB_AT_ERROR;
    return raise(s, ZB_HFAG_EVENT_DTMF, uint8_t(t));
}

ZB_STATUS gain(HfSlot* s, ZB_AT_Command* c, uint32_t event) {
    uint32_t v = 0;
    if (!decimal(nextParam(c), &v)) return ZB_AT_ERROR;
    return raise(s, event, uint8_t(v));
}
ZB_STATUS hVgm(HfSlot* s, ZB_AT_Command* c) { return gain(s, c, ZB_HFAG_EVENT_MICROPHONE_GAIN); }
ZB_STATUS hVgs(HfSlot* s, ZB_AT_Command* c) { return gain(s, c, ZB_HFAG_EVENT_SPEAKER_GAIN); }

ZB_STATUS hBtrh(HfSlot* s, ZB_AT_Command* c) {
    if (c->form == ZB_AT_FORM_READ) return raise(s, ZB_HFAG_EVENT_RESPONSE_HOLD_QUERY);
    if (c->form == ZB_AT_FORM_TEST) return ZB_AT_ERROR;
    uint32_t v = 0;
    if (!decimal(nextParam(c), &v)) return ZB_AT_ERROR;
    return raise(s, ZB_HFAG_EVENT_RESPONSE_HOLD, v);
}

ZB_STATUS hCnum(HfSlot* s, ZB_AT_Command* c) {
    if (c->form != ZB_AT_FORM_SET) return ZB_AT_ERROR;
    return raise(s, ZB_HFAG_EVENT_SUBSCRIBER_NUMBER);
}

ZB_STATUS hClcc(HfSlot* s, ZB_AT_Command*) {
    if ((gAg->features & ZB_HFAG_FEATURE_ENHANCED_STATUS) == 0) return ZB_AT_ERROR;
    return raise(s, ZB_HFAG_EVENT_LIST_CALLS);
}

ZB_STATUS hCops(HfSlot* s, ZB_AT_Command* c) {
    if (c->form == ZB_AT_FORM_READ) return raise(s, ZB_HFAG_EVENT_OPERATOR);
    if (c->form == ZB_AT_FORM_TEST) return ZB_AT_ERROR;
    if (!is(nextParam(c), "3") || !is(nextParam(c), "0")) return ZB_AT_ERROR;
    return ok(s->handle);
}

ZB_STATUS hCmee(HfSlot* s, ZB_AT_Command* c) {
    if ((gAg->features & ZB_HFAG_FEATURE_EXTENDED_ERRORS) == 0) return ZB_AT_ERROR;
    return setFlag(s, c, &s->cmee);
}

ZB_STATUS hCsq(HfSlot* s, ZB_AT_Command* c) {
    static const int kRssi[] = {0, 4, 8, 13, 19, 31};
    if (c->form != ZB_AT_FORM_SET) return ZB_AT_ERROR;
    const ZB_STATUS st =
        HfAg_SendFormatted(s->handle, HF_RESPONSE_TEXT, "\r\n+CSQ: %d,%d\r\n", kRssi[gAg->signal > 5 ? 5 : gAg->signal], 99);
    return st == ZB_OK ? ok(s->handle) : st;
}

ZB_STATUS hCpas(HfSlot* s, ZB_AT_Command* c) {
    if (c->form != ZB_AT_FORM_SET) return ZB_AT_ERROR;
    int v = 0;
    if (gAg->call) v = 4;
    else if (gAg->callSetup == 1) v = 3;
    else if (gAg->callSetup == 2 || gAg->callSetup == 3) v = 4;
    const ZB_STATUS st = HfAg_SendFormatted(s->handle, HF_RESPONSE_TEXT, "\r\n+CPAS: %d\r\n", v);
    return st == ZB_OK ? ok(s->handle) : st;
}

ZB_STATUS hCreg(HfSlot* s, ZB_AT_Command* c) {
    if (c->form != ZB_AT_FORM_READ) return ZB_AT_ERROR;
    const int v = !gAg->service ? 0 : (gAg->roam ? 5 : 1);
    const ZB_STATUS st = HfAg_SendFormatted(s->handle, HF_RESPONSE_TEXT, "\r\n+CREG: 1,%d\r\n", v);
    return st == ZB_OK ? ok(s->handle) : st;
}

ZB_STATUS hBcc(HfSlot* s, ZB_AT_Command*) {
    if (!HfAg_CodecNegotiation(s)) return ZB_AT_ERROR;
    raise(s, ZB_HFAG_EVENT_CODEC_CONNECTION, s->selectedCodec);
    return ZB_STATUS_SEND_COMPLETE; // the application answers
}

ZB_STATUS hBcs(HfSlot* s, ZB_AT_Command* c) { return HfAg_HandleBcs(s->handle, c); }

ZB_STATUS hBia(HfSlot* s, ZB_AT_Command* c) {
    unsigned position = 0;
    while (const char* p = nextParam(c)) {
        if (++position > 20) return ZB_HANDSFREE_PARAMS_EXCEEDED;
        if (is(p, "1")) HfAg_Activate(s, position, 1);
        else if (is(p, "0")) HfAg_Activate(s, position, 0);
    }
    return ok(s->handle);
}

ZB_STATUS hBind(HfSlot* s, ZB_AT_Command* c) {
    if ((gAg->features & ZB_HFAG_FEATURE_HF_INDICATORS) == 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Received unsupported AT+BIND command");
        return ZB_AT_ERROR;
    }
    if ((s->features & ZB_HF_FEATURE_HF_INDICATORS) == 0)
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Device doesn't support HF indicators. AT+BIND command is invalid");
    ZB_STATUS st = ZB_OK;
    if (c->form == ZB_AT_FORM_TEST) {
        st = HfAg_SendFormatted(s->handle, HF_RESPONSE_BIND, "\r\n+BIND:(1,2)\r\n");
    } else if (c->form == ZB_AT_FORM_READ) {
        st = HfAg_SendFormatted(s->handle, HF_RESPONSE_BIND, "\r\n+BIND:1,1\r\n");
        if (st == ZB_OK) st = HfAg_SendFormatted(s->handle, HF_RESPONSE_BIND, "\r\n+BIND:2,1\r\n");
    } else {
        unsigned count = 0;
        uint8_t safety = 0, battery = 0;
        while (const char* p = nextParam(c)) {
            if (++count > 2) return ZB_FAIL;
            if (is(p, "1")) safety = 1;
            else if (is(p, "2")) battery = 1;
            else return ZB_AT_ERROR;
        }
        s->hfIndicatorSafety = safety ? 1 : s->hfIndicatorSafety;
        s->hfIndicatorBattery = battery ? 1 : s->hfIndicatorBattery;
    }
    return st == ZB_OK ? ok(s->handle) : st;
}

ZB_STATUS hBiev(HfSlot* s, ZB_AT_Command* c) {
    if ((gAg->features & ZB_HFAG_FEATURE_HF_INDICATORS) == 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Received unsupported AT+BIEV command");
        return ZB_AT_ERROR;
    }
    if ((s->features & ZB_HF_FEATURE_HF_INDICATORS) == 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Device doesn't support HF indicators. AT+BIEV command is invalid");
        return ZB_AT_ERROR;
    }
    uint32_t number = 0, value = 0;
    if (!decimal(nextParam(c), &number) || (number != 1 && number != 2)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Invalid anum received");
        return ZB_AT_ERROR;
    }
    if (!decimal(nextParam(c), &value)) return ZB_AT_ERROR;
    if (number == 1 && value >= 2 && s->hfIndicatorSafety) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Invalid value received for enhanced safety HF indicator");
        return ZB_AT_ERROR;
    }
    if (number == 2 && value >= 101 && s->hfIndicatorBattery) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Invalid value received for battery level HF indicator");
        return ZB_AT_ERROR;
    }
    // The application answers.
    return raise(s, ZB_HFAG_EVENT_HF_INDICATOR, number, value);
}

struct Entry {
    const char* word;
    Handler handler;
};

const Entry kTable[30] = {
    {"A", hAnswer},     {"+BRSF", hBrsf}, {"+BAC", hBac},   {"D", hDial},     {"+CCWA", hCcwa},
    {"+CHLD", hChld},   {"+CHUP", hChup}, {"+CIND", hCind}, {"+CLIP", hClip}, {"+CMER", hCmer},
    {"+BINP", hBinp},   {"+BLDN", hBldn}, {"+BVRA", hBvra}, {"+NREC", hNrec}, {"+VTS", hVts},
    {"+VGM", hVgm},     {"+VGS", hVgs},   {"+BTRH", hBtrh}, {"+CNUM", hCnum}, {"+CLCC", hClcc},
    {"+COPS", hCops},   {"+CMEE", hCmee}, {"+CSQ", hCsq},   {"+CPAS", hCpas}, {"+CREG", hCreg},
    {"+BCC", hBcc},     {"+BCS", hBcs},   {"+BIA", hBia},   {"+BIND", hBind}, {"+BIEV", hBiev},
};

// What a handler's result asks for: nothing more (412), the automatic OK
// (0), or the status as a result code.
void finish(uint16_t handle, ZB_STATUS result) {
    if (result == ZB_STATUS_SEND_COMPLETE || HfAg_FindSlot(handle) == nullptr) return;
    if (result == ZB_OK) {
        if (!gAg->autoOk) return;
        const ZB_STATUS s = ZB_HandsfreeAG_SendResultCode(handle, ZB_OK, 0);
        if (s != ZB_OK) HfAg_ResponseFailed(handle, HF_RESPONSE_OK, s);
        return;
    }
    const ZB_STATUS s = ZB_HandsfreeAG_SendResultCode(handle, result, 0);
    if (s != ZB_OK) HfAg_ResponseFailed(handle, HF_RESPONSE_RESULT, s);
}

void releaseSlot(HfSlot* slot) {
    ZB_Free(slot->lineBuffer);
    *slot = HfSlot{};
    slot->handle = ZB_HANDSFREE_NO_HANDLE;
    if (gAg->count > 0) --gAg->count;
}

} // namespace

// Slots whose unit went while its line was being parsed are released once
// the parser returns (the line buffer is in use until then).
namespace {
HfSlot* gReceiving = nullptr;
bool gReleaseAfterReceive = false;
} // namespace

HfAgContext* HfAg_Context(void) { return gAg; }

uint16_t HfArg_Handle(const ZB_DispatchArg* arg) {
    uint16_t handle = ZB_HANDSFREE_NO_HANDLE;
    if (arg != nullptr && arg->data != nullptr && arg->size == int16_t(sizeof handle))
        std::memcpy(&handle, arg->data, sizeof handle);
    return handle;
}

void ZB_HandsfreeAG_SetSlcTimeout(uint16_t ticks) {
    // The dispatcher takes at most 0x7FFF ticks.
    gSlcTicks = ticks == 0 ? ZB_HANDSFREE_AG_DEFAULT_SLC_TICKS : uint16_t(ticks < 0x7FFF ? ticks : 0x7FFF);
}

ZB_STATUS HfArg_Arm(ZB_DispatchFunc function, uint16_t handle, uint16_t ticks, ZB_DispatchHandle* timer) {
    const ZB_DispatchArg arg = {int16_t(sizeof handle), &handle};
    const ZB_STATUS s = ticks == 0 ? ZB_Dispatch_RegisterFunc(function, &arg, timer)
                                   : ZB_Dispatch_RegisterTimedFunc(function, &arg, ticks, timer);
    if (s != ZB_OK && timer != nullptr) *timer = 0;
    return s;
}

bool HfAg_Started(void) {
    const HfRawContext* raw = HfRaw_Context();
    return gAg != nullptr && raw != nullptr && raw->gatewayActive;
}

HfSlot* HfAg_FindSlot(uint16_t handle) {
    if (gAg == nullptr || handle == ZB_HANDSFREE_NO_HANDLE) return nullptr;
    for (HfSlot& s : gAg->slots)
        if (s.handle == handle && slotInUse(s)) return &s;
    return nullptr;
}

bool HfAg_CodecNegotiation(const HfSlot* slot) {
    return (gAg->features & ZB_HFAG_FEATURE_CODEC_NEGOTIATION) != 0 &&
           (slot->features & ZB_HF_FEATURE_CODEC_NEGOTIATION) != 0;
}

HfSlot* HfAg_CreateSlot(uint16_t handle, const uint8_t* address, bool slcComplete) {
    if (gAg == nullptr) return nullptr;
    if (HfAg_FindSlot(handle) != nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Cooked device already exists %: !!", address);
        return nullptr;
    }
    for (HfSlot& s : gAg->slots) {
        if (slotInUse(s) || &s == gReceiving) continue;
        char* buffer = static_cast<char*>(ZB_Malloc(size_t(gAg->lineBufferSize) + 1));
        if (buffer == nullptr) return nullptr;
        s = HfSlot{};
        s.lineBuffer = buffer;
        ZB_List_Init(&s.queue);
        ZB_AT_Init(&s.parser, ZB_HandsfreeAG_DispatchCommand, buffer, gAg->lineBufferSize);
        s.handle = handle;
        std::memcpy(s.address, address, 6);
        s.slcInProgress = slcComplete ? 0 : 1;
        s.slcStatus = slcComplete ? ZB_OK : ZB_HANDSFREE_NOT_CONNECTED;
        s.lastCall = gAg->call;
        s.lastCallSetup = gAg->callSetup;
        s.lastCallHeld = gAg->callHeld;
        s.activeService = s.activeSignal = s.activeRoam = s.activeBattery = 1;
        ++gAg->count;
        return &s;
    }
    return nullptr;
}

void HfAg_DestroySlot(uint16_t handle) {
    HfSlot* slot = HfAg_FindSlot(handle);
    if (slot == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Could not find cooked device to destroy.");
        return;
    }
    HfAg_FlushQueue(slot);
    ZB_Free(slot->ringText);
    slot->ringText = nullptr;
    if (slot->slcTimer != 0) ZB_Dispatch_CancelFunc(slot->slcTimer);
    if (slot->codecTimer != 0) ZB_Dispatch_CancelFunc(slot->codecTimer);
    HfAg_OrphanFlight(slot);
    if (slot == gReceiving) {
        std::memset(slot->address, 0, 6);
        slot->handle = ZB_HANDSFREE_NO_HANDLE;
        gReleaseAfterReceive = true;
        return;
    }
    releaseSlot(slot);
}

void HfAg_RaiseEvent(uint32_t event, uint16_t handle, uint32_t first, uint32_t second) {
    if (gAg == nullptr || gAg->callback == nullptr) return;
    ZB_HANDSFREE_EVENT e{};
    e.event = event;
    e.handle = handle;
    e.arg1.values.first = first;
    e.arg1.values.second = second;
    gAg->callback(&e);
}

void HfAg_LinkEvent(const ZB_HANDSFREE_EVENT* event) {
    if (gAg == nullptr) return;
    switch (event->event) {
    case ZB_HFAG_EVENT_CONNECTED: {
        if (event->arg2.status != ZB_OK) {
            gAg->callback(event);
            return;
        }
        HfSlot* slot = HfAg_FindSlot(event->handle);
        if (slot == nullptr) slot = HfAg_CreateSlot(event->handle, event->arg1.address, false);
        if (slot == nullptr) {
            ZB_HandsfreeAG_Disconnect(event->handle);
            return;
        }
        const ZB_STATUS s = HfArg_Arm(slcTimeout, event->handle, gSlcTicks, &slot->slcTimer);
        if (s != ZB_OK) {
            slot->slcTimer = 0;
            ZB_LOG(ZB_LOG_ERROR, kLog, s, "Register SLC timeout handler failed %!\n", unsigned(s));
        }
        return;
    }
    case ZB_HFAG_EVENT_DISCONNECTED: {
        HfSlot* slot = HfAg_FindSlot(event->handle);
        if (slot != nullptr && (slot->slcStatus == ZB_HANDSFREE_AG_TIMEOUT ||
                                (slot->slcTimer != 0 && ZB_Dispatch_IsFuncRegistered(slot->slcTimer)))) {
            ZB_HANDSFREE_EVENT e{};
            e.event = ZB_HFAG_EVENT_CONNECTED;
            e.handle = event->handle;
            e.arg1.address = slot->address;
            e.arg2.status = ZB_HANDSFREE_AG_TIMEOUT;
            gAg->callback(&e);
        } else {
            gAg->callback(event);
        }
        HfAg_DestroySlot(event->handle);
        return;
    }
    case ZB_HFAG_EVENT_DATA: {
        HfSlot* slot = HfAg_FindSlot(event->handle);
        if (slot == nullptr) return;
        const uint16_t handle = slot->handle;
        HfSlot* outer = gReceiving;
        gReceiving = slot;
        const ZB_STATUS s = ZB_AT_Receive(&slot->parser, event->arg1.data, event->arg2.status);
        gReceiving = outer;
        if (gReleaseAfterReceive && !slotInUse(*slot)) {
            gReleaseAfterReceive = false;
            releaseSlot(slot);
            return;
        }
        if (s != ZB_OK) {
            const ZB_STATUS sent = ZB_HandsfreeAG_SendResultCode(handle, s, 0);
            if (sent != ZB_OK) HfAg_ResponseFailed(handle, HF_RESPONSE_RESULT, sent);
        }
        return;
    }
    case ZB_HFAG_EVENT_AUDIO_REQUEST: {
        HfSlot* slot = HfAg_FindSlot(event->handle);
        if (slot != nullptr && HfAg_CodecNegotiation(slot)) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "1.6 devices should not send SCO connection but +BCC.");
            if (HfLink* link = HfRaw_FindLink(event->handle)) {
                link->scoState = HF_SCO_NONE;
                ZB_DEVMGR_ScoConnectAccept(link->address, false);
            }
            return;
        }
        gAg->callback(event);
        return;
    }
    default:
        gAg->callback(event);
        return;
    }
}

void ZB_HandsfreeAG_DispatchCommand(ZB_AT_Command* command) {
    if (gAg == nullptr || command == nullptr || command->parser == nullptr) return;
    HfSlot* slot = nullptr;
    for (HfSlot& s : gAg->slots)
        if (slotInUse(s) && s.lineBuffer == command->parser->buffer) slot = &s;
    if (slot == nullptr) return;
    const uint16_t handle = slot->handle;
    for (uint32_t i = 0; i < 30; ++i) {
        if (std::strcmp(command->name, kTable[i].word) != 0) continue;
        if (slot->slcInProgress && ((kSetupMask >> i) & 1) == 0) {
            finish(handle, ZB_AT_ERROR);
            return;
        }
        finish(handle, kTable[i].handler(slot, command));
        return;
    }
    if ((slot->slcInProgress && !gAg->vendorFlag) || gAg->vendorCallback == nullptr) {
        finish(handle, ZB_AT_ERROR);
        return;
    }
    finish(handle, gAg->vendorCallback(handle, command));
}

ZB_STATUS ZB_HandsfreeAG_Register(const ZB_HANDSFREE_SDP_ATTRIBUTES* attributes, uint32_t* sdpHandle,
                                  uint16_t features, uint32_t codecMask, ZB_HANDSFREE_EVENT_CB callback,
                                  uint8_t autoOk) {
    if (callback == nullptr || attributes == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_STATUS s = ZB_HandsfreeRaw_Register(attributes, sdpHandle, features, HfAg_LinkEvent, ZB_HANDSFREE_FRAME_SIZE, 0);
    if (s != ZB_OK) return s;
    HfRaw_Context()->gatewayActive = 1;
    gAg = static_cast<HfAgContext*>(ZB_Calloc(sizeof(HfAgContext)));
    if (gAg == nullptr) {
        ZB_HandsfreeRaw_Deregister();
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    const auto* config = static_cast<const ZB_HandsfreeAgConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_HANDSFREE_AG));
    gAg->lineBufferSize = config != nullptr && config->lineBufferSize != 0 ? config->lineBufferSize : 100;
    gAg->maxQueued = config != nullptr && config->maxQueued != 0 ? config->maxQueued : 32;
    gAg->callback = callback;
    gAg->features = features;
    gAg->codecMask = codecMask;
    gAg->autoOk = autoOk;
    gAg->callHoldOptions = 0x06;
    for (HfSlot& slot : gAg->slots) slot.handle = ZB_HANDSFREE_NO_HANDLE;
    return ZB_OK;
}

ZB_STATUS ZB_HandsfreeAG_Deregister(void) {
    if (gAg != nullptr) {
        gAg->vendorCallback = nullptr;
        gAg->vendorFlag = 0;
    }
    const ZB_STATUS s = ZB_HandsfreeRaw_Deregister();
    if (s != ZB_OK) return s;
    ZB_Free(gAg);
    gAg = nullptr;
    return ZB_OK;
}

ZB_STATUS ZB_HandsfreeAG_SetFeatures(uint16_t features) {
    if (gAg == nullptr) return ZB_STATUS_INVALID_STATE;
    gAg->features = features;
    return ZB_OK;
}

ZB_STATUS ZB_HandsfreeAG_SetCallHoldOptions(uint8_t mask) {
    if (gAg == nullptr) return ZB_STATUS_INVALID_STATE;
    gAg->callHoldOptions = uint8_t(mask | 0x06);
    return ZB_OK;
}

ZB_STATUS ZB_HandsfreeAG_RegisterVendorCommandCallback(ZB_HANDSFREE_VENDOR_CB callback, uint8_t vendorFlag) {
    if (!HfAg_Started()) return ZB_STATUS_INVALID_STATE;
    if (gAg->vendorCallback != nullptr) return ZB_STATUS_ALREADY_REGISTERED;
    gAg->vendorCallback = callback;
    gAg->vendorFlag = callback != nullptr ? vendorFlag : 0;
    return ZB_OK;
}

const uint8_t* ZB_HandsfreeAG_GetAddress(uint16_t handle) {
    const HfSlot* slot = HfAg_FindSlot(handle);
    return slot != nullptr ? slot->address : nullptr;
}

uint16_t ZB_HandsfreeAG_GetRemoteFeatures(uint16_t handle) {
    if (!HfAg_Started()) return 0;
    const HfSlot* slot = HfAg_FindSlot(handle);
    return slot != nullptr ? slot->features : 0;
}

ZB_STATUS ZB_HandsfreeAG_GetFeatures(uint16_t* features) {
    if (gAg == nullptr) return ZB_STATUS_INVALID_STATE;
    if (features == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    *features = gAg->features;
    return ZB_OK;
}

void ZB_HandsfreeAG_Shutdown(void) {
    if (gAg != nullptr) {
        for (HfSlot& s : gAg->slots)
            if (slotInUse(s)) HfAg_DestroySlot(s.handle);
    }
    HfRaw_Shutdown();
    HfAg_FreeOrphans();
    ZB_Free(gAg);
    gAg = nullptr;
}
