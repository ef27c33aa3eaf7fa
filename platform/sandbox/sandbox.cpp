#include "platform/sandbox/sandbox.h"

#include <map>
#include <mutex>
#include <system_error>

#include "platform/base/paths.h"

namespace tessel::sandbox {
namespace {
std::mutex gLock;
std::map<std::string, std::string>& grants() {
    static auto* table = new std::map<std::string, std::string>();
    return *table;
}
std::string& applied() {
    static auto* name = new std::string();
    return *name;
}
} // namespace

int consumeExtension(const std::string& token, const std::string& path) {
    if (token.empty() || path.empty()) return 1;
    std::lock_guard<std::mutex> guard(gLock);
    auto [at, added] = grants().emplace(token, path);
    return added || at->second == path ? 0 : 1;
}

int releaseExtension(const std::string& token) {
    std::lock_guard<std::mutex> guard(gLock);
    return grants().erase(token) != 0 ? 0 : 1;
}

std::string grantedPath(const std::string& token) {
    std::lock_guard<std::mutex> guard(gLock);
    auto at = grants().find(token);
    return at == grants().end() ? std::string() : at->second;
}

int initWithNamedProfile(const std::string& name, std::string* error) {
    if (!paths::isSafeComponent(name)) {
        if (error) *error = "invalid profile name";
        return -1;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(paths::resolve("System/Library/Sandbox/Profiles/" + name + ".sb"), ec)) {
        if (error) *error = "profile not found";
        return -1;
    }
    std::lock_guard<std::mutex> guard(gLock);
    applied() = name;
    return 0;
}

int initWithProfileText(const std::string& text, std::string* error) {
    if (!text.starts_with("(version 1)")) {
        if (error) *error = "not a profile: it must begin with (version 1)";
        return -1;
    }
    std::lock_guard<std::mutex> guard(gLock);
    applied() = "<inline>";
    return 0;
}

std::string appliedProfile() {
    std::lock_guard<std::mutex> guard(gLock);
    return applied();
}

} // namespace tessel::sandbox
