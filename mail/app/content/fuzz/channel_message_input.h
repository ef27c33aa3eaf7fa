// What the content view's message fuzz targets share: an input read as
// "<name>\n<JSON body>" (no newline: a nameless body), and quiet logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/log/log.h"

namespace tessel::quillon::fuzzing {

inline std::pair<std::string_view, std::string_view> nameAndBody(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    if (newline == std::string_view::npos) return {std::string_view(), input};
    return {input.substr(0, newline), input.substr(newline + 1)};
}

// The lines of refused messages would cost more than reading them.
inline void quietLogs() { log::setMinimumLevel(log::Level::Fault); }

} // namespace tessel::quillon::fuzzing
