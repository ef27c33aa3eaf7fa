// A short-lived client of the outside phone-book service: opened on one
// kind of call list with a window (offset and count), it answers the
// window's size and its entries by index, synchronously, until its owner
// shuts it down.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "bluetooth/server/clients/hopwire_service_connection.h"
#include "bluetooth/server/services/phonebook/recent_call.h"

namespace kelp {

inline constexpr const char* kPBAPServiceName = "com.corvex.Kelpserv.pbap";

// The call lists the service serves, by the numbers callers pass.
enum RecentCallsKind : int32_t {
    kRecentCallsIncoming = 3,
    kRecentCallsOutgoing = 4,
    kRecentCallsMissed = 5,
    kRecentCallsMissedUnread = 6,
    kRecentCallsAll = 7,
    kRecentCallsLastOutgoing = 8, // the redial's
};
// The list's "kArgType" text; null for a number that names none.
const char* RecentCallsKindText(int32_t kind);

// The whole list as the count.
inline constexpr uint64_t kPBAPWholeList = 0xFFFFFFFFu;

class PBAPAgent final : public HopwireServiceConnectionDelegate {
public:
    // Connects and sends "Open"; null for a kind that names no list. The
    // agent lives until shutdown().
    static PBAPAgent* open(int32_t kind, uint64_t offset, uint64_t count);

    // Both wait for the service's answer.
    int32_t getSize();
    RecentCall getRecentCall(uint64_t index);
    // Ends the connection; the agent deletes itself once it is finalized
    // and must not be used after this call.
    void shutdown();

    // The service sends no one-way messages: anything it sends is ignored.
    void messageReceived(const char* name, const tessel::hopwire::Ref<tessel::hopwire::Object>& arguments) override;

private:
    PBAPAgent(const char* kindText, uint64_t offset, uint64_t count);
    ~PBAPAgent() override = default;

    HopwireServiceConnection connection_;
};

} // namespace kelp
