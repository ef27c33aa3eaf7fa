// What the import crash test and its importing child agree on: the bytes of
// every message, so that the test can tell a whole file from a partial one.
#pragma once

#include <string>

namespace tessel::mail::testing {

inline constexpr int kCrashBatchSize = 40;

// Message `k` (batch k / kCrashBatchSize): bodies of 2 to 66 KiB, so that a
// kill often lands in the middle of writing a file.
inline std::string crashMessage(int k) {
    std::string raw = "From: a@crash.example\r\nTo: b@crash.example\r\nSubject: crash " + std::to_string(k) +
                      "\r\nMessage-ID: <" + std::to_string(k) + "@crash.example>\r\n\r\n";
    size_t lines = 32 + static_cast<size_t>((k * 7919) % 1024);
    for (size_t i = 0; i < lines; ++i)
        raw += "line " + std::to_string(i) + " of message " + std::to_string(k) + " .........................\r\n";
    return raw;
}

} // namespace tessel::mail::testing
