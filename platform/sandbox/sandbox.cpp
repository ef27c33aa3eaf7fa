#include "platform/sandbox/sandbox.h"

#include <map>
#include <mutex>

namespace tessel::sandbox {
namespace {
std::mutex gLock;
std::map<std::string, std::string>& grants() {
    static auto* table = new std::map<std::string, std::string>();
    return *table;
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

} // namespace tessel::sandbox
