// What the Ductway test peer (ductway_test_peer) and the tests that drive it
// share: the byte pattern its streams carry, so either side can check what
// arrived without the other telling it.
//
// The peer reads an instance id from the command file named on its command
// line (a FIFO the test writes), opens the instance's client port and then
// runs one command per line from the same file, answering each on standard
// output:
//   send N      N pattern bytes in full slots, synced  -> "sent N"
//   recv N      N bytes, checked against the pattern   -> "received N ok" or "received N bad at K"
//   echo N      N bytes back as they come              -> "echoed N"
//   waitgone    until the provider side has gone       -> "gone"
//   break       publishes a counter no ring can have   -> "broken"
//   close       closes the channel                     -> "closed"
//   exit        ends the program
// The stream offsets of send and recv run on across commands. Opening
// answers "opened" or "open failed E" (an errno value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessel::ductway::test_peer {

inline uint8_t patternByte(uint64_t offset) { return uint8_t((offset * 7 + offset / 251) & 0xff); }

inline std::string pattern(uint64_t offset, size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) bytes[i] = char(patternByte(offset + i));
    return bytes;
}

} // namespace tessel::ductway::test_peer
