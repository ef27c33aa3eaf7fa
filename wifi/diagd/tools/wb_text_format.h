// printf-style formatting into a std::string, for the report texts.
#pragma once

#include <cstdio>
#include <string>

namespace tessel::brisance {

template <class... Args>
std::string WBTextFormat(const char* pattern, Args... args) {
    const int n = std::snprintf(nullptr, 0, pattern, args...);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), pattern, args...);
    out.resize(static_cast<size_t>(n));
    return out;
}

} // namespace tessel::brisance
