#include "platform/timezone/timezone.h"

#include <fstream>

#include "platform/base/paths.h"

namespace tessel::timezone {
namespace {

std::filesystem::path zonePath() { return paths::resolve("etc/timezone"); }

} // namespace

bool isZoneName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    std::string part;
    for (char c : name) {
        if (c == '/') {
            if (part.empty() || part == "." || part == "..") return false;
            part.clear();
            continue;
        }
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '+' || c == '.';
        if (!ok) return false;
        part.push_back(c);
    }
    return !part.empty() && part != "." && part != "..";
}

std::optional<std::string> defaultTimeZoneName() {
    std::ifstream in(zonePath());
    if (!in) return std::nullopt;
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (!isZoneName(line)) return std::nullopt;
    return line;
}

bool setDefaultTimeZoneName(const std::optional<std::string>& name) {
    const auto path = zonePath();
    if (!name) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return !ec;
    }
    if (!isZoneName(*name)) return false;
    if (!paths::ensureDirectory(path.parent_path())) return false;
    std::ofstream out(path, std::fstream::trunc);
    out << *name << "\n";
    return static_cast<bool>(out);
}

} // namespace tessel::timezone
