// System-wide notifications: a process posts a name, and every process that
// registered for that name hears of it. Each name also carries a 64-bit
// state value that any registered process may set and read.
//
// Delivery goes through the hub program notifyd (started on first use, one
// per TESSEL_ROOT), also for registrations in the posting process, so all
// deliveries of one name follow the order in which the hub saw the posts.
// When post() returns, the hub has handed the notification to every
// registered process; a registration in the posting process has already
// been delivered to (its handler queued, its check flag set, its token
// written).
//
// Tokens are small positive integers local to the process. All functions
// are thread-safe and never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/dispatch/dispatch.h"

namespace tessel::notify {

enum Status : uint32_t {
    kOK = 0,
    kInvalidName = 1,    // empty, or longer than kMaxNameLength bytes
    kInvalidToken = 2,   // never issued, or cancelled
    kInvalidPort = 3,    // reserved: no port registrations on this platform
    kInvalidFile = 4,    // the descriptor for registerFileDescriptor could not be made
    kInvalidSignal = 5,  // reserved: no signal registrations on this platform
    kInvalidRequest = 6, // a null out-pointer, queue or handler
    kNotAuthorized = 7,  // reserved for names the hub refuses to a caller
    kFailed = 1000000,   // the hub could not be reached or started, a hub limit was hit,
                         // or the process is exiting
};

// Names are arbitrary bytes, 1 to kMaxNameLength of them.
constexpr size_t kMaxNameLength = 512;

Status post(std::string_view name);

// `handler(token)` runs on `queue` once per delivery. After cancel() no
// handler that has not started yet will run.
Status registerDispatch(std::string_view name, int* outToken, dispatch::QueuePtr queue,
                        std::function<void(int token)> handler);

// For polling with check().
Status registerCheck(std::string_view name, int* outToken);

// `*changed` is true on the first check of a token, and afterwards when at
// least one delivery came since the previous check.
Status check(int token, bool* changed);

// `*outFd` is a new descriptor (close-on-exec, blocking) to read from, which
// the caller owns and closes: one end of a Unix stream socket pair. Each
// delivery writes the token to it as a 4-byte big-endian integer, so a
// read of 4 bytes gets one whole token. Deliveries are dropped while its
// buffer is full (tens of thousands of unread tokens) or after the caller
// closed it. cancel() closes the writing end: the reader sees end of file
// once it has read what was written. Every call makes a new descriptor.
Status registerFileDescriptor(std::string_view name, int* outFd, int* outToken);

// The state value of the token's name, held by the hub and shared by every
// process. A name's value is 0 until set. The hub does not keep values
// across its own restarts: if it dies, values go back to 0.
Status setState(int token, uint64_t state);
Status getState(int token, uint64_t* state);

// Ends the registration; its token becomes invalid.
Status cancel(int token);

// Suspensions nest. While a token is suspended its deliveries are held back,
// and any number of them become one delivery when the last resume() comes.
// resume() of a token that is not suspended does nothing.
Status suspend(int token);
Status resume(int token);

bool isValidToken(int token);

// For publishers of a state with no registration of their own: the name's
// state value now, and setting it then posting the name.
Status getNameState(std::string_view name, uint64_t* state);
Status setNameStateAndPost(std::string_view name, uint64_t state);

} // namespace tessel::notify
