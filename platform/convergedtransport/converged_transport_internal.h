// The library's handling of one controller message, apart from its socket,
// for the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/convergedtransport/converged_transport.h"

namespace tessel::cct {

// One message from the controller (op, pipe, body); replies go to fd
// (-1: none).
void handleControllerMessage(int fd, const uint8_t* message, size_t length);
// A pipe valid without a controller behind it.
void markPipeOpenForTesting(const CorvexConvergedTransportParameters& parameters);

} // namespace tessel::cct
