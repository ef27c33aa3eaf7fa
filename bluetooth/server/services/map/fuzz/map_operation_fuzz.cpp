// The message access server's operations with the parameters a car kit
// chooses (folder names, listing windows, filters, handle texts, status
// flags), as the stack's MAP server passes them on, over one connected
// session and a store the input fills. The stack's answers go to a
// stand-in that checks their bodies.
//
// Input: records of an operation byte and its fields; texts are a length
// byte and that many bytes.
//   0 setFolder: flags (bit 0 up, bit 1 create), name
//   1 listing: flags (bit 0: no name), max (2), offset (2), subject length,
//     mask (4), type filter, read filter, folder name
//   2 getMessage: handle text     3 read status: flag, handle text
//   4 delete status: flags (bit 1: test mode), handle text
//   5 push: message               6 folder listing
//   7 a new message: sender, body 8 reconnection
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/services/map/map_profile.h"

namespace {

using namespace kelp;

const ZB_MAP_CALLBACKS* gCallbacks = nullptr;

// A trap ends the process whatever the build settings, so a broken expectation shows up as a crash
// on the input that caused it.
void check(bool ok) {
    if (!ok) __builtin_trap();
}
// The length is compared before memcmp reads, so a body shorter than the prefix fails the check
// instead of being read past its end.
bool startsWith(const uint8_t* data, uint16_t length, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return data != nullptr && length >= n && std::memcmp(data, prefix, n) == 0;
}

// Filled by position, so the lambdas must stay in the member order of StackCalls: register,
// deregister, accept, disconnect, then the four senders. The event sender never calls its
// completion callback, so after one successful event the profile's in-flight count stays up, and
// later messages wait, until the last session ends.
const MAPProfile::StackCalls kCalls = {
    [](const ZB_MAP_CALLBACKS* callbacks, const ZB_SDPDB_ATTRIBUTE*, uint16_t, uint8_t) -> ZB_STATUS {
        gCallbacks = callbacks;
        return ZB_OK;
    },
    []() -> ZB_STATUS { return ZB_OK; },
    [](uint16_t, bool) -> ZB_STATUS { return ZB_OK; },
    [](uint16_t) -> ZB_STATUS { return ZB_OK; },
    [](uint16_t, ZB_MAP_SEND_COMPLETE_CB, const uint8_t* data, uint16_t length) -> ZB_STATUS {
        check(startsWith(data, length, "<MAP-event-report version=\"1.0\">"));
        return ZB_OK;
    },
    [](uint16_t, const uint8_t* data, uint16_t length, uint8_t fraction) -> ZB_STATUS {
        // A message goes out whole, so the fraction must be 1. Null data is the valid answer for a
        // handle that matches nothing.
        check(fraction == 1 && (data == nullptr || startsWith(data, length, "BEGIN:BMSG\r\n")));
        return ZB_OK;
    },
    [](uint16_t, uint8_t newMessage, uint16_t, const uint8_t* data, uint16_t length, const char* time) -> ZB_STATUS {
        // Null data is valid here too: a refused folder and a request for the count alone both
        // send no body.
        check(newMessage <= 1 && (data == nullptr || startsWith(data, length, "<MAP-msg-listing version=\"1.0\">")));
        // Refusals pass a null time; other answers carry the agent's time, which has exactly 15
        // characters.
        check(time == nullptr || std::strlen(time) == 15);
        return ZB_OK;
    },
    [](uint16_t, uint16_t count, const uint8_t* data, uint16_t length) -> ZB_STATUS {
        // Three is the largest number of children in the session's tree (inbox, sent and deleted
        // under msg); the other folders have one or none.
        check(count <= 3 && (data == nullptr || startsWith(data, length, "<?xml version=\"1.0\"?>\n")));
        return ZB_OK;
    },
};

// Stands in for the message service client with a constant time, so listings do not depend on the
// clock. It deletes itself in shutdown because the profile only drops its pointer afterwards.
struct FixedAgent final : MAPAgentOperations {
    void shutdown() override { delete this; }
    void currentTime(char out[16]) override { std::memcpy(out, "20240102T030405", 16); }
};

Device* gDevice = nullptr;

void setUp() {
    static bool done = false;
    if (done) return;
    done = true;
    MAPProfile::setStackCallsForTesting(kCalls);
    MAPProfile::setAgentFactoryForTesting([](MAPMessageListener*) -> MAPAgentOperations* { return new FixedAgent(); });
    Profile::setPowerStateSourceForTesting([] { return int32_t(kPowerStateOn); });
    MapService::instance()->start();
    gDevice = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x0F, 0x64, 0x7F}, true);
    gDevice->setMapEnabled(true);
}

// Does nothing while a session exists, so the session, its current folder and the stored messages
// carry over from one input to the next. The connection id is 1 here and in the callbacks called
// below.
void connect() {
    StackLockGuard lock;
    if (MAPProfile::instance()->sessionCount() == 0)
        gCallbacks->connectInd(gDevice->getAddress().data(), false, nullptr, 0, 1);
}
// Ending the only session also makes the profile shut its agent down and empty its store.
void disconnect() {
    StackLockGuard lock;
    gCallbacks->disconnectInd(1, ZB_OK);
}

struct Reader {
    const uint8_t* data;
    size_t size;
    // Takes all n bytes or none: on a short input it returns false and leaves the position and
    // `out` unchanged.
    bool take(size_t n, const uint8_t** out) {
        if (size < n) return false;
        *out = data;
        data += n;
        size -= n;
        return true;
    }
    // Reads big-endian: the bytes 01 02 give 258. If too few bytes are left the result is 0 and
    // nothing is consumed.
    uint32_t number(size_t bytes) {
        const uint8_t* p = nullptr;
        uint32_t v = 0;
        if (take(bytes, &p))
            for (size_t i = 0; i < bytes; ++i) v = v << 8 | p[i];
        return v;
    }
    // A length beyond the end is cut to what is left: a length byte of 200 with 5 bytes remaining
    // gives a text of 5 bytes.
    std::string text() {
        size_t n = number(1);
        if (n > size) n = size;
        const uint8_t* p = nullptr;
        if (n == 0 || !take(n, &p)) return {};
        return std::string(reinterpret_cast<const char*>(p), n);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setUp();
    connect();
    check(MAPProfile::instance()->sessionCount() == 1);
    Reader in{data, size};
    // Each pass consumes at least the operation byte, so the loop ends even when the fields are
    // missing and read as 0 or empty.
    while (in.size > 0) {
        const uint32_t op = in.number(1);
        // Operations 7 and 8 are handled before the stack lock is taken: messages come from the
        // agent and not from the stack, and connect and disconnect take the lock themselves.
        if (op == 7) {
            const std::string sender = in.text();
            // The handle stays 0 here because messageAdded assigns the real one. The sender was
            // read into its own variable first, which fixes the order of the two texts in the
            // input.
            auto m = std::make_unique<MAPMessage>(0, "20240101T120000", "", in.text());
            m->sender = m->originator.displayName = m->originator.familyName = sender;
            m->hasBody = true;
            MAPProfile::instance()->messageAdded(std::move(m));
            continue;
        }
        if (op == 8) {
            disconnect();
            connect();
            continue;
        }
        StackLockGuard lock;
        switch (op) {
        case 0: {
            const uint32_t flags = in.number(1);
            const std::string name = in.text();
            const ZB_STATUS s = gCallbacks->setFolder(1, name.c_str(), uint16_t(name.size()), flags & 1, flags & 2);
            // With the create bit set the profile refuses at once; otherwise the result depends on
            // the session's current folder, so both answers are valid.
            check(s == ZB_OK || s == ZB_OBEX_NO_SUCH_FOLDER);
            break;
        }
        case 1: {
            const uint32_t flags = in.number(1);
            const uint16_t max = uint16_t(in.number(2));
            const uint16_t offset = uint16_t(in.number(2));
            const uint8_t subject = uint8_t(in.number(1));
            const uint32_t mask = in.number(4);
            const uint8_t type = uint8_t(in.number(1));
            const uint8_t read = uint8_t(in.number(1));
            const std::string folder = in.text();
            // A null folder asks for the current folder, while an empty name reaches the profile
            // as the same request. A max of 0 asks for the count only.
            gCallbacks->getMessageListing(1, (flags & 1) ? nullptr : folder.c_str(), max, offset, subject, mask, type,
                                          "", "", read, "", "", 0);
            break;
        }
        case 2: {
            const std::string handle = in.text();
            gCallbacks->getMessage(1, handle.c_str(), 0, 1, 0);
            break;
        }
        case 3: {
            const bool flag = in.number(1) & 1;
            const std::string handle = in.text();
            // An unknown or unreadable handle is still answered with ZB_OK; only a lost session
            // would give another status.
            check(gCallbacks->setReadStatus(1, flag, handle.c_str()) == ZB_OK);
            break;
        }
        case 4: {
            const uint32_t flags = in.number(1);
            const std::string handle = in.text();
            // Set for each record, because the setting outlives the record and decides which of
            // the two answers the next check expects.
            DebugSettings::instance()->setBool("PTS", "MAPHack", (flags & 2) != 0);
            const ZB_STATUS s = gCallbacks->setDeletedStatus(1, flags & 1, handle.c_str());
            check(s == ((flags & 2) ? ZB_OK : ZB_OBEX_NOT_IMPLEMENTED));
            break;
        }
        case 5: {
            const std::string message = in.text();
            check(gCallbacks->pushMessage(1, 0, 0, true, "outbox", reinterpret_cast<const uint8_t*>(message.data()),
                                          uint16_t(message.size())) == ZB_OBEX_SERVICE_UNAVAILABLE);
            break;
        }
        case 6:
            // Both numbers only reach a log line; the profile sends the whole folder listing
            // whatever they are.
            gCallbacks->getFolderListing(1, uint16_t(in.number(2)), uint16_t(in.number(2)));
            break;
        default:
            break;
        }
    }
    // Keep the store small across inputs.
    if (MAPProfile::instance()->storedHandles().size() > 16) disconnect();
    return 0;
}
