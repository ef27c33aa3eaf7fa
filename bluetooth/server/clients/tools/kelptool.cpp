// kelptool: a small client of kelpd for trying the Bluetooth routines by hand.
//   kelptool power [on|off]                    show or set the power
//   kelptool scan [SECONDS]                    look for classic devices (default 10 s):
//                                              address, name and RSSI of each
//   kelptool pair ADDRESS [--yes|--no|--passkey N|--pin PIN]
//                                              pair with ADDRESS; a number to confirm or
//                                              a PIN is asked for on the terminal unless
//                                              an answer is given (the only way without
//                                              a terminal)
//   kelptool paired                            the paired devices
//   kelptool unpair ADDRESS                    forget ADDRESS's pairing
//   kelptool connect ADDRESS [SERVICE] [answer] connect SERVICE (default: what the device
//                                              offers, else hands-free), pairing first
//                                              when it must
//   kelptool disconnect ADDRESS [SERVICE]      disconnect SERVICE (default: every one)
// It uses only the session interface of "com.corvex.server.bluetooth", as any
// application does. Reading a device's address needs the
// "com.corvex.bluetooth.system" entitlement for its path in the root's
// entitlement policy (./run.sh writes one). Exit status 0 on success, 1 on
// failure, 2 for bad usage. KELPTOOL_TIMEOUT=SECONDS sets how long each call
// waits for kelpd's answer (default 10).
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bluetooth/server/core/session_client.h"
#include "platform/base/paths.h"
#include "platform/mach/bootstrap.h"
#include "platform/mach/port.h"
#include "platform/security/security.h"
#include "platform/warden/warden.h"

namespace mach = tessel::mach;
using kelp::SessionReply;
using kelp::SessionRequest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUsage =
    "usage: kelptool power [on|off] | scan [SECONDS] | paired | unpair ADDRESS\n"
    "       kelptool pair ADDRESS [ANSWER] | connect ADDRESS [SERVICE] [ANSWER] | disconnect ADDRESS [SERVICE]\n"
    "  ANSWER: --yes or --no (a number to confirm), --passkey N (confirmed when the device shows N),\n"
    "          --pin PIN (a PIN asked for); without one the question is asked on the terminal\n"
    "  SERVICE: handsfree, phonebook, avrcp, a2dp, hid, map\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// ---- The session interface's routines and callbacks this tool uses
constexpr mach::MsgId kLocalDeviceGetDefault = 0xfa302, kSetModulePower = 0xfa306, kGetModulePower = 0xfa307,
                      kGetPairedDevices = 0xfa311, kDiscoveryAgentCreate = 0xfa331, kDiscoveryAgentDestroy = 0xfa332,
                      kStartScan = 0xfa333, kStopScan = 0xfa335, kDeviceFromAddress = 0xfa33b,
                      kDeviceGetAddressString = 0xfa33d, kDeviceGetName = 0xfa341, kDeviceIsPaired = 0xfa347,
                      kDeviceIsConnected = 0xfa34a, kServiceAddCallbacks = 0xfa34d, kConnectServices = 0xfa34f,
                      kDisconnectServices = 0xfa350, kGetConnectedServices = 0xfa351, kGetSupportedServices = 0xfa352,
                      kPairingAgentCreate = 0xfa35f, kPairingAgentDestroy = 0xfa360, kPairingAgentStart = 0xfa361,
                      kPairingAgentCancel = 0xfa363, kPairingAgentSetPinCode = 0xfa364, kPairingAgentReply = 0xfa365,
                      kPairingAgentDeletePairing = 0xfa366;
constexpr mach::MsgId kScanEvent = 0xfa305, kDeviceEvent = 0xfa306, kPairingStatus = 0xfa307, kPinRequest = 0xfa308,
                      kConfirmRequest = 0xfa30a, kPasskeyDisplay = 0xfa30b, kServiceEvent = 0xfa30e;
constexpr uint32_t kModuleBluetooth = 1, kPowerOff = 0, kPowerOn = 0xFFFFFFFF, kPowerTransitioning = 0xCAFEBABE;
constexpr uint32_t kTrue = 0xFFFFFFFF;
constexpr uint32_t kScanStopped = 1, kDeviceFound = 0;
constexpr uint32_t kAttemptStarted = 2, kAttemptComplete = 3;
constexpr uint32_t kConnectionResult = 11, kAuthenticationFailed = 158;
constexpr uint32_t kHandsfree = 0x1, kAllServices = 0xFFFFFFFF;
// What the tool's callbacks are called by, as the session sees them: any
// distinct values do, since this process only reads the messages.
constexpr uint64_t kScanCallback = 0x1, kFoundCallback = 0x2, kStatusCallback = 0x3, kPinCallback = 0x4,
                   kConfirmCallback = 0x5, kPasskeyCallback = 0x6, kServiceCallback = 0x7;

struct Service {
    const char* name;
    uint32_t mask;
};
constexpr Service kServices[] = {{"handsfree", 0x1}, {"phonebook", 0x2}, {"avrcp", 0x8},
                                 {"a2dp", 0x10},     {"hid", 0x20},       {"map", 0x200}};

std::optional<uint32_t> serviceNamed(std::string_view name) {
    for (const auto& s : kServices)
        if (name == s.name) return s.mask;
    return std::nullopt;
}

std::string serviceNames(uint32_t mask) {
    std::string out;
    for (const auto& s : kServices)
        if (mask & s.mask) out += (out.empty() ? "" : ",") + std::string(s.name);
    return out.empty() ? "none" : out;
}

// What a result code means to the person who asked.
const char* meaning(int32_t code) {
    struct Row {
        int32_t code;
        const char* text;
    };
    static constexpr Row kRows[] = {
        {0, "done"},
        {1, "bad argument"},
        {2, "not supported"},
        {3, "invalid argument"},
        {7, "unknown handle"},
        {8, "no such device"},
        {13, "not entitled"},
        {100, "the session was lost"},
        {111, "the stack is not ready (Bluetooth is off or starting)"},
        {159, "the PIN is too short (4 to 16 characters)"},
        {161, "the pairing timed out"},
        {165, "nothing to answer"},
        {158, "authentication failed"},
        {202, "Bluetooth is off"},
        {307, "the connection timed out"},
    };
    for (const auto& row : kRows)
        if (row.code == code) return row.text;
    return "error";
}

std::string described(int32_t code) { return std::to_string(code) + ": " + meaning(code); }

mach::MsgTimeout g_timeout = 10000;

std::string seconds(mach::MsgTimeout ms) { return std::to_string((ms + 999) / 1000) + " s"; }

// What a failed exchange with kelpd (or the look-up before it) means.
std::string whatHappened(mach::KernReturn kr) {
    switch (kr) {
    case mach::kRcvTimedOut: return "kelpd did not answer (timed out after " + seconds(g_timeout) + ")";
    case mach::kSendInvalidDest:
    case mach::kMigServerDied: return "the Bluetooth service restarted";
    case tessel::warden::kUnknownService:
        return std::string("no Bluetooth service is installed (") + kelp::wire::kServiceName + ")";
    case tessel::warden::kNoLauncher: return "the service launcher cannot be reached";
    default: break;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", unsigned(kr));
    return std::string("the exchange with kelpd failed (kr ") + hex + ": " + mach::errorString(kr) + ")";
}

// KELPTOOL_TIMEOUT seconds, if set.
mach::MsgTimeout callTimeout() {
    const char* text = std::getenv("KELPTOOL_TIMEOUT");
    if (!text || !*text) return g_timeout;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*end || value == 0 || value > 3600) return g_timeout;
    return mach::MsgTimeout(value * 1000);
}

// "00:1B:DC:0F:00:62" (or with '-') as its six bytes, most significant first.
std::optional<std::array<uint8_t, 6>> parseAddress(std::string_view text) {
    if (text.size() != 17) return std::nullopt;
    std::array<uint8_t, 6> out{};
    for (size_t i = 0; i < 6; ++i) {
        if (i > 0 && text[i * 3 - 1] != ':' && text[i * 3 - 1] != '-') return std::nullopt;
        unsigned value = 0;
        for (size_t j = 0; j < 2; ++j) {
            const char c = text[i * 3 + j];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return std::nullopt;
            value = value * 16 + unsigned(digit);
        }
        out[i] = uint8_t(value);
    }
    return out;
}

// A call's outcome: the exchange's, then the routine's result.
struct Outcome {
    mach::KernReturn kr = mach::kSuccess;
    int32_t result = 0;
    bool ok() const { return kr == mach::kSuccess && result == 0; }
};

// A failed call, on standard error: `step` failed and why.
void failed(const std::string& step, const Outcome& o) {
    std::fprintf(stderr, "%s failed: %s\n", step.c_str(),
                 o.kr != mach::kSuccess ? whatHappened(o.kr).c_str() : described(o.result).c_str());
}

// A callback message as received.
struct Callback {
    mach::MsgId id = 0;
    std::vector<uint8_t> bytes;
    uint32_t u32(size_t at) const { return at + 4 <= bytes.size() ? kelp::wire::get<uint32_t>(bytes.data(), at) : 0; }
    uint64_t u64(size_t at) const { return at + 8 <= bytes.size() ? kelp::wire::get<uint64_t>(bytes.data(), at) : 0; }
};

// The attached session with the calls the commands share.
class Session {
public:
    explicit Session(std::unique_ptr<kelp::SessionClient> client) : client_(std::move(client)) {}

    uint64_t session() const { return client_->session(); }
    uint64_t local = 0;

    Outcome call(const SessionRequest& r, SessionReply& reply) {
        Outcome o;
        o.kr = client_->call(r, reply, g_timeout);
        if (o.kr == mach::kSuccess) o.result = reply.returnCode();
        return o;
    }
    // A routine of one handle (and `values`) with no out-values.
    Outcome simple(mach::MsgId id, uint64_t handle, std::initializer_list<uint32_t> values = {}) {
        SessionRequest r(id);
        r.u64(handle);
        for (uint32_t v : values) r.u32(v);
        SessionReply reply;
        return call(r, reply);
    }
    // A routine answering one 32-bit value.
    Outcome value(mach::MsgId id, uint64_t handle, std::initializer_list<uint32_t> values, uint32_t* out) {
        SessionRequest r(id);
        r.u64(handle);
        for (uint32_t v : values) r.u32(v);
        SessionReply reply;
        Outcome o = call(r, reply);
        if (o.ok()) *out = reply.u32(36);
        return o;
    }
    // A routine answering one 64-bit handle.
    Outcome handle(SessionRequest& r, uint64_t* out) {
        SessionReply reply;
        Outcome o = call(r, reply);
        if (o.ok()) *out = reply.u64(36);
        return o;
    }
    // A device text routine: the text, or "" when the device has none.
    std::string text(mach::MsgId id, uint64_t device) {
        SessionRequest r(id);
        r.u64(device).u32(kelp::wire::kMaxText);
        SessionReply reply;
        return call(r, reply).ok() ? reply.text(36) : std::string();
    }
    // A handle list routine.
    Outcome list(mach::MsgId id, uint64_t handle, std::vector<uint64_t>* out) {
        SessionRequest r(id);
        r.u64(handle).u32(kelp::wire::kMaxListCount);
        SessionReply reply;
        Outcome o = call(r, reply);
        if (!o.ok()) return o;
        const std::vector<uint8_t> region = reply.region();
        out->resize(std::min<size_t>(reply.u32(52), region.size() / 8));
        if (!out->empty()) std::memcpy(out->data(), region.data(), out->size() * 8);
        return o;
    }

    // The first callback, waiting or still to come before `until`, that
    // `match` takes; the others stay for later questions.
    std::optional<Callback> next(const std::function<bool(const Callback&)>& match,
                                 std::chrono::steady_clock::time_point until) {
        for (size_t seen = 0;;) {
            for (; seen < backlog_.size(); ++seen)
                if (match(backlog_[seen])) {
                    Callback found = std::move(backlog_[seen]);
                    backlog_.erase(backlog_.begin() + std::ptrdiff_t(seen));
                    return found;
                }
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
            kelp::SessionCallback cb;
            if (client_->receiveCallback(cb, mach::MsgTimeout(std::min<long long>(left, 500) + 1)) == mach::kSuccess)
                backlog_.push_back({cb.id, cb.bytes});
        }
    }

private:
    std::unique_ptr<kelp::SessionClient> client_;
    std::vector<Callback> backlog_;
};

std::string addressOf(Session& s, uint64_t device) { return s.text(kDeviceGetAddressString, device); }

// The power as kelpd gives it; none when the call failed (said why).
std::optional<uint32_t> power(Session& s) {
    uint32_t value = 0;
    Outcome o = s.value(kGetModulePower, s.local, {kModuleBluetooth}, &value);
    if (!o.ok()) {
        failed("power", o);
        return std::nullopt;
    }
    return value;
}

const char* powerText(uint32_t value) {
    switch (value) {
    case kPowerOn: return "on";
    case kPowerOff: return "off";
    case kPowerTransitioning: return "changing";
    default: return "unknown";
    }
}

// Every command that uses the radio checks it first: kelpd answers an off
// radio with codes that do not say so.
bool requirePower(Session& s) {
    auto value = power(s);
    if (!value) return false;
    if (*value == kPowerOn) return true;
    std::fprintf(stderr, "Bluetooth is %s: turn it on first (kelptool power on)\n", powerText(*value));
    return false;
}

int powerCommand(Session& s, const char* wanted) {
    if (!wanted) {
        auto value = power(s);
        if (!value) return 1;
        std::printf("power %s\n", powerText(*value));
        return 0;
    }
    const bool on = std::string_view(wanted) == "on";
    Outcome o = s.simple(kSetModulePower, s.local, {kModuleBluetooth, on ? kPowerOn : kPowerOff});
    if (!o.ok()) {
        failed(std::string("power ") + wanted, o);
        return 1;
    }
    // The change takes the stack a moment; wait until the power reads so.
    const auto until = std::chrono::steady_clock::now() + 20s;
    std::optional<uint32_t> value;
    while ((value = power(s)) && *value != (on ? kPowerOn : kPowerOff)) {
        if (std::chrono::steady_clock::now() >= until) {
            std::fprintf(stderr, "power %s: still %s after 20 s\n", wanted, powerText(*value));
            return 1;
        }
        s.next([](const Callback&) { return false; }, std::chrono::steady_clock::now() + 100ms);
    }
    if (!value) return 1;
    std::printf("power %s\n", powerText(*value));
    return 0;
}

int scanCommand(Session& s, int seconds) {
    if (!requirePower(s)) return 1;
    const uint64_t callbacks[2] = {kScanCallback, kFoundCallback};
    SessionRequest create(kDiscoveryAgentCreate);
    create.ool(callbacks, sizeof callbacks).u64(s.session()).u64(0);
    uint64_t agent = 0;
    if (Outcome o = s.handle(create, &agent); !o.ok()) {
        failed("scan", o);
        return 1;
    }
    if (Outcome o = s.simple(kStartScan, agent, {0, kAllServices}); !o.ok()) {
        failed("scan", o);
        return 1;
    }
    // Found devices in the order they came, until the time is up or the
    // inquiry ends by itself.
    std::vector<uint64_t> found;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (auto cb = s.next(
               [&](const Callback& c) {
                   return (c.id == kDeviceEvent && c.u64(40) == agent) || (c.id == kScanEvent && c.u64(40) == agent);
               },
               until)) {
        if (cb->id == kScanEvent && cb->u32(48) == kScanStopped) break;
        if (cb->id == kDeviceEvent && cb->u32(48) == kDeviceFound &&
            std::find(found.begin(), found.end(), cb->u64(52)) == found.end())
            found.push_back(cb->u64(52));
    }
    (void)s.simple(kStopScan, agent);
    for (uint64_t device : found) {
        const std::string address = addressOf(s, device);
        if (address.empty()) {
            std::fprintf(stderr, "scan: kelpd did not give a found device's address (this program needs the "
                                 "com.corvex.bluetooth.system entitlement)\n");
            return 1;
        }
        // The session interface hands out no signal strength of a classic
        // inquiry result.
        std::printf("%s %-32s rssi -\n", address.c_str(), s.text(kDeviceGetName, device).c_str());
    }
    if (found.empty()) std::fprintf(stderr, "scan: no device found in %d s\n", seconds);
    SessionRequest destroy(kDiscoveryAgentDestroy);
    destroy.u64(agent);
    SessionReply ignored;
    (void)s.call(destroy, ignored);
    return 0;
}

// How the person answers the pairing's questions.
struct Answer {
    enum Kind { Ask, Yes, No, Passkey, Pin } kind = Ask;
    std::string value;
};

// kelpd gives up on a question after 30 s; so does the prompt, rather
// than wait for an answer nobody asks for any more.
constexpr int kQuestionMs = 30000;

// A line from the terminal after `prompt`; none without a terminal, or
// (`*late` set) when nothing came in time.
std::optional<std::string> askTerminal(const std::string& prompt, bool* late) {
    *late = false;
    if (!::isatty(0)) return std::nullopt;
    std::fputs(prompt.c_str(), stderr);
    pollfd in{0, POLLIN, 0};
    if (::poll(&in, 1, kQuestionMs) <= 0) {
        *late = true;
        std::fputs("\n", stderr);
        return std::nullopt;
    }
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Connects `services` of `device`, answering the pairing's questions and
// waiting for the connection's result. `step` names the command in messages.
int connectDevice(Session& s, uint64_t device, const std::string& address, uint32_t services, const Answer& answer,
                  const char* step) {
    // Every service event of the session: a connection's result names its services.
    SessionRequest add(kServiceAddCallbacks);
    add.u64(s.session()).u64(kServiceCallback).u32(kAllServices).u64(0);
    SessionReply added;
    if (Outcome o = s.call(add, added); !o.ok()) {
        failed(step, o);
        return 1;
    }
    // Without a pairing agent every pairing is refused.
    const uint64_t callbacks[5] = {kStatusCallback, kPinCallback, 0, kConfirmCallback, kPasskeyCallback};
    SessionRequest create(kPairingAgentCreate);
    create.ool(callbacks, sizeof callbacks).u64(s.session()).u64(0);
    uint64_t agent = 0;
    if (Outcome o = s.handle(create, &agent); !o.ok()) {
        failed(step, o);
        return 1;
    }
    if (Outcome o = s.simple(kPairingAgentStart, agent); !o.ok() && o.result != 160) {
        failed(step, o);
        return 1;
    }
    if (Outcome o = s.simple(kConnectServices, device, {services}); !o.ok()) {
        failed(step, o);
        return 1;
    }
    // The pairing's own time-outs are 30 s per question; the page's a few seconds.
    const auto until = std::chrono::steady_clock::now() + 90s;
    const auto refuse = [&](const char* why) {
        std::fprintf(stderr, "%s %s: %s\n", step, address.c_str(), why);
        (void)s.simple(kPairingAgentCancel, agent);
        return 1;
    };
    bool pairing = false;
    bool late = false;
    constexpr const char* kLate = "the pairing timed out (no answer in 30 s)";
    // An answer kelpd no longer waits for (165) came after its time-out.
    const auto answerFailed = [&](const Outcome& o) {
        if (o.kr == mach::kSuccess && o.result == 165) return refuse(kLate);
        failed(step, o);
        return 1;
    };
    const auto pairingFailed = [&](uint32_t result) {
        if (result == 161) return refuse("the pairing timed out (no answer in time)");
        std::fprintf(stderr, "%s %s: the pairing was refused (%s)\n", step, address.c_str(),
                     described(int32_t(result)).c_str());
        return 1;
    };
    for (;;) {
        auto cb = s.next(
            [&](const Callback& c) {
                switch (c.id) {
                case kPairingStatus: return c.u64(40) == agent && c.u64(52) == device;
                case kPinRequest:
                case kConfirmRequest:
                case kPasskeyDisplay: return c.u64(40) == agent && c.u64(48) == device;
                case kServiceEvent: return c.u64(40) == device;
                default: return false;
                }
            },
            until);
        if (!cb) {
            std::fprintf(stderr, "%s %s: no result from kelpd after 90 s\n", step, address.c_str());
            return 1;
        }
        if (cb->id == kPinRequest || cb->id == kConfirmRequest) pairing = true;
        if (cb->id == kPinRequest) {
            std::optional<std::string> pin;
            if (answer.kind == Answer::Pin) pin = answer.value;
            else if (answer.kind == Answer::Ask) pin = askTerminal("PIN for " + address + ": ", &late);
            if (late) return refuse(kLate);
            if (!pin) return refuse("the device asks for a PIN: give it with --pin PIN (or run on a terminal)");
            SessionRequest r(kPairingAgentSetPinCode);
            r.u64(agent).u64(device).text(*pin);
            SessionReply reply;
            if (Outcome o = s.call(r, reply); !o.ok()) return answerFailed(o);
        } else if (cb->id == kConfirmRequest) {
            char number[16];
            std::snprintf(number, sizeof number, "%06u", cb->u32(56));
            std::printf("%s %s: the device shows %s\n", step, address.c_str(), number);
            std::fflush(stdout);
            bool accept = false;
            switch (answer.kind) {
            case Answer::Yes: accept = true; break;
            case Answer::No: accept = false; break;
            case Answer::Passkey: accept = std::strtoul(answer.value.c_str(), nullptr, 10) == cb->u32(56); break;
            case Answer::Pin: return refuse("the device asks to confirm a number, not for a PIN (--yes or --passkey N)");
            case Answer::Ask: {
                auto line = askTerminal(std::string("does it show ") + number + "? [y/N] ", &late);
                if (late) return refuse(kLate);
                if (!line)
                    return refuse("the device asks to confirm a number: answer with --yes, --no or --passkey N "
                                  "(or run on a terminal)");
                accept = !line->empty() && (line->front() == 'y' || line->front() == 'Y');
                break;
            }
            }
            SessionRequest r(kPairingAgentReply);
            r.u64(agent).u64(device).u32(accept ? 0 : 1);
            SessionReply reply;
            if (Outcome o = s.call(r, reply); !o.ok()) return answerFailed(o);
        } else if (cb->id == kPasskeyDisplay) {
            std::printf("%s %s: type %06u on the device\n", step, address.c_str(), cb->u32(56));
            std::fflush(stdout);
        } else if (cb->id == kPairingStatus && cb->u32(48) == kAttemptStarted) {
            pairing = true;
        } else if (cb->id == kPairingStatus && cb->u32(48) == kAttemptComplete) {
            pairing = false;
            const uint32_t result = cb->u32(60);
            if (result != 0) return pairingFailed(result);
            // `pair` says so once kelpd holds the pairing: the connection's
            // result can come before this report.
            if (std::strcmp(step, "pair") != 0) {
                std::printf("%s %s: paired\n", step, address.c_str());
                std::fflush(stdout);
            }
        } else if (cb->id == kServiceEvent && cb->u32(56) == kConnectionResult && (cb->u32(48) & services)) {
            const uint32_t result = cb->u32(60);
            // A failed pairing fails the connection too, and may say so
            // first: an authentication failure is the pairing's.
            if (result != 0 && (pairing || result == kAuthenticationFailed)) return pairingFailed(result);
            if (result == 307 || result == 4)
                return refuse("no answer from the device (not in range, or not connectable)");
            if (result != 0) {
                std::fprintf(stderr, "%s %s: the connection failed (%s)\n", step, address.c_str(),
                             described(int32_t(result)).c_str());
                return 1;
            }
            return 0;
        }
    }
}

// The device of `text` (an address), its handle in this session.
std::optional<uint64_t> deviceOf(Session& s, const std::array<uint8_t, 6>& address) {
    SessionRequest r(kDeviceFromAddress);
    r.u64(s.session()).bytes(address.data(), 6, 8);
    uint64_t device = 0;
    if (Outcome o = s.handle(r, &device); !o.ok()) {
        failed("device", o);
        return std::nullopt;
    }
    return device;
}

bool isPaired(Session& s, uint64_t device) {
    uint32_t flag = 0;
    return s.value(kDeviceIsPaired, device, {}, &flag).ok() && flag == kTrue;
}

// Waits (bounded) until `holds`; kelpd applies a change a moment after it answered.
bool settle(Session& s, const std::function<bool()>& holds, std::chrono::seconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        s.next([](const Callback&) { return false; }, std::chrono::steady_clock::now() + 100ms);
    }
    return true;
}

int disconnectDevice(Session& s, uint64_t device, const std::string& address, uint32_t services, const char* step) {
    uint32_t connected = 0;
    if (Outcome o = s.value(kGetConnectedServices, device, {}, &connected); !o.ok()) {
        failed(step, o);
        return 1;
    }
    uint32_t linked = 0;
    (void)s.value(kDeviceIsConnected, device, {}, &linked);
    if ((connected & services) == 0 && linked != kTrue) {
        std::fprintf(stderr, "%s %s: not connected\n", step, address.c_str());
        return 1;
    }
    if (Outcome o = s.simple(kDisconnectServices, device, {services}); !o.ok()) {
        failed(std::string(step) + " " + address, o);
        return 1;
    }
    // Done when no asked-for service is connected any more.
    const bool gone = settle(s, [&] {
        uint32_t now = 0;
        return s.value(kGetConnectedServices, device, {}, &now).ok() && (now & services) == 0;
    }, 20s);
    if (!gone) {
        std::fprintf(stderr, "%s %s: still connected after 20 s\n", step, address.c_str());
        return 1;
    }
    return 0;
}

int pairCommand(Session& s, uint64_t device, const std::string& address, const Answer& answer) {
    if (isPaired(s, device)) {
        std::printf("pair %s: paired already\n", address.c_str());
        return 0;
    }
    // The link of an earlier attempt that failed goes down a moment later,
    // and its failure would be taken for this attempt's: wait for it first.
    (void)settle(s, [&] {
        uint32_t linked = 0;
        return s.value(kDeviceIsConnected, device, {}, &linked).ok() && linked != kTrue;
    });
    // Pairing happens on a connection: connect hands-free, then leave it.
    if (int rc = connectDevice(s, device, address, kHandsfree, answer, "pair")) return rc;
    if (!settle(s, [&] { return isPaired(s, device); })) {
        std::fprintf(stderr, "pair %s: connected, but kelpd holds no pairing\n", address.c_str());
        return 1;
    }
    std::printf("pair %s: paired\n", address.c_str());
    std::fflush(stdout);
    (void)disconnectDevice(s, device, address, kAllServices, "pair");
    return 0;
}

int pairedCommand(Session& s) {
    std::vector<uint64_t> devices;
    if (Outcome o = s.list(kGetPairedDevices, s.local, &devices); !o.ok()) {
        failed("paired", o);
        return 1;
    }
    for (uint64_t device : devices)
        std::printf("%s %s\n", addressOf(s, device).c_str(), s.text(kDeviceGetName, device).c_str());
    if (devices.empty()) std::fprintf(stderr, "no paired device\n");
    return 0;
}

int unpairCommand(Session& s, uint64_t device, const std::string& address) {
    if (!isPaired(s, device)) {
        std::fprintf(stderr, "unpair %s: not paired\n", address.c_str());
        return 1;
    }
    SessionRequest create(kPairingAgentCreate);
    const uint64_t none[5] = {};
    create.ool(none, sizeof none).u64(s.session()).u64(0);
    uint64_t agent = 0;
    Outcome o = s.handle(create, &agent);
    if (o.ok()) {
        SessionRequest r(kPairingAgentDeletePairing);
        r.u64(agent).u64(device);
        SessionReply reply;
        o = s.call(r, reply);
    }
    if (!o.ok()) {
        failed("unpair " + address, o);
        return 1;
    }
    if (!settle(s, [&] { return !isPaired(s, device); })) {
        std::fprintf(stderr, "unpair %s: still paired after 10 s\n", address.c_str());
        return 1;
    }
    SessionRequest destroy(kPairingAgentDestroy);
    destroy.u64(agent);
    SessionReply ignored;
    (void)s.call(destroy, ignored);
    std::printf("unpair %s: unpaired\n", address.c_str());
    return 0;
}

// Parsed command line.
struct Command {
    std::string name;
    std::vector<std::string> words; // positional arguments after the name
    Answer answer;
};

std::optional<Command> parse(int argc, char** argv) {
    Command c;
    c.name = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--yes") c.answer.kind = Answer::Yes;
        else if (arg == "--no") c.answer.kind = Answer::No;
        else if ((arg == "--passkey" || arg == "--pin") && i + 1 < argc) {
            c.answer.kind = arg == "--pin" ? Answer::Pin : Answer::Passkey;
            c.answer.value = argv[++i];
            if (c.answer.kind == Answer::Passkey &&
                (c.answer.value.empty() || c.answer.value.size() > 6 ||
                 c.answer.value.find_first_not_of("0123456789") != std::string::npos))
                return std::nullopt;
        } else if (arg.starts_with("--")) return std::nullopt;
        else c.words.emplace_back(arg);
    }
    const size_t n = c.words.size();
    const bool answers = c.name == "pair" || c.name == "connect";
    if (c.answer.kind != Answer::Ask && !answers) return std::nullopt;
    if (c.name == "power") return n == 0 || (n == 1 && (c.words[0] == "on" || c.words[0] == "off")) ? std::optional(c) : std::nullopt;
    if (c.name == "scan") return n <= 1 ? std::optional(c) : std::nullopt;
    if (c.name == "paired") return n == 0 ? std::optional(c) : std::nullopt;
    if (c.name == "pair" || c.name == "unpair") return n == 1 ? std::optional(c) : std::nullopt;
    if (c.name == "connect" || c.name == "disconnect") return n == 1 || n == 2 ? std::optional(c) : std::nullopt;
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string_view first = argv[1];
    if (first == "-h" || first == "--help" || first == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    auto command = parse(argc, argv);
    if (!command) return usage();
    // What the arguments say is checked before anything is asked of kelpd.
    int scanSeconds = 10;
    if (command->name == "scan" && !command->words.empty()) {
        char* end = nullptr;
        const long value = std::strtol(command->words[0].c_str(), &end, 10);
        if (*end || value < 1 || value > 300) {
            std::fprintf(stderr, "scan: %s is not a number of seconds (1 to 300)\n", command->words[0].c_str());
            return 2;
        }
        scanSeconds = int(value);
    }
    std::optional<std::array<uint8_t, 6>> address;
    uint32_t services = 0;
    const bool needsAddress = command->name == "pair" || command->name == "unpair" || command->name == "connect" ||
                              command->name == "disconnect";
    if (needsAddress) {
        address = parseAddress(command->words[0]);
        if (!address) {
            std::fprintf(stderr, "%s is not a Bluetooth address (six hexadecimal bytes: 00:1B:DC:0F:00:62)\n",
                         command->words[0].c_str());
            return 2;
        }
        if (command->words.size() > 1) {
            auto mask = serviceNamed(command->words[1]);
            if (!mask) {
                std::fprintf(stderr, "%s is not a service kelptool knows\n", command->words[1].c_str());
                return usage();
            }
            services = *mask;
        }
    }
    g_timeout = callTimeout();

    // A root that is not there, or one no system was set up in, has no
    // kelpd to ask (and nothing should be started for it).
    const std::string root = tessel::paths::root().string();
    std::error_code error;
    if (!std::filesystem::is_directory(root, error)) {
        std::fprintf(stderr, "there is no root at %s (TESSEL_ROOT): set TESSEL_ROOT to the root the system runs in\n",
                     root.c_str());
        return 1;
    }
    const auto policy = tessel::security::policyPath();
    if (!std::filesystem::exists(policy, error)) {
        std::fprintf(stderr,
                     "no system runs in %s (TESSEL_ROOT): it has no entitlement policy (%s), which ./run.sh writes "
                     "when it starts the system there\n",
                     root.c_str(), policy.c_str());
        return 1;
    }
    mach::PortName server = mach::kPortNull;
    if (mach::KernReturn kr = mach::bootstrapLookUp(kelp::wire::kServiceName, &server); kr != mach::kSuccess) {
        std::fprintf(stderr, "%s\n", whatHappened(kr).c_str());
        return 1;
    }
    auto client = kelp::SessionClient::withServerPort(server);
    if (!client) {
        std::fprintf(stderr, "cannot make this program's ports\n");
        return 1;
    }
    // The attach waits as long as SessionClient does, whatever was asked.
    const mach::MsgTimeout asked = g_timeout;
    g_timeout = 10000;
    if (int32_t r = client->attach("com.corvex.kelptool"); r != 0) {
        std::fprintf(stderr, "attach failed: %s\n",
                     r == -1 ? "cannot make this program's ports"
                     : r > 0x1000 || r < -1000 ? whatHappened(r).c_str()
                                               : described(r).c_str());
        return 1;
    }
    g_timeout = asked;
    Session s(std::move(client));
    SessionRequest local(kLocalDeviceGetDefault);
    local.u64(s.session());
    if (Outcome o = s.handle(local, &s.local); !o.ok()) {
        failed(command->name, o);
        return 1;
    }

    const std::string& name = command->name;
    if (name == "power") return powerCommand(s, command->words.empty() ? nullptr : command->words[0].c_str());
    if (name == "scan") return scanCommand(s, scanSeconds);
    if (name == "paired") return pairedCommand(s);
    if (name != "unpair" && !requirePower(s)) return 1;
    auto device = deviceOf(s, *address);
    if (!device) return 1;
    const std::string& text = command->words[0];
    if (name == "pair") return pairCommand(s, *device, text, command->answer);
    if (name == "unpair") return unpairCommand(s, *device, text);
    if (name == "connect") {
        if (services == 0) {
            uint32_t offered = 0;
            services = s.value(kGetSupportedServices, *device, {}, &offered).ok() && offered ? offered : kHandsfree;
        }
        if (int rc = connectDevice(s, *device, text, services, command->answer, "connect")) return rc;
        uint32_t connected = 0;
        (void)s.value(kGetConnectedServices, *device, {}, &connected);
        std::printf("connect %s: connected (%s)\n", text.c_str(), serviceNames(connected ? connected : services).c_str());
        return 0;
    }
    // disconnect
    if (int rc = disconnectDevice(s, *device, text, services ? services : kAllServices, "disconnect")) return rc;
    std::printf("disconnect %s: disconnected\n", text.c_str());
    return 0;
}
