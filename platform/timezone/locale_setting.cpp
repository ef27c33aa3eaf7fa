#include "platform/timezone/locale_setting.h"

#include <fstream>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/notify/notify.h"

namespace tessel::timezone {
namespace {

std::filesystem::path localePath() { return paths::resolve("etc/locale"); }

bool isLocaleIdentifier(const std::string& id) {
    if (id.empty() || id.size() > 32) return false;
    for (char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

} // namespace

std::optional<std::string> defaultLocaleIdentifier() {
    std::ifstream in(localePath());
    std::string line;
    while (in && std::getline(in, line)) {
        if (line.rfind("LANG=", 0) != 0) continue;
        std::string id = line.substr(5);
        if (id.size() >= 2 && id.front() == '"' && id.back() == '"') id = id.substr(1, id.size() - 2);
        id = id.substr(0, id.find_first_of(".@"));
        if (isLocaleIdentifier(id)) return id;
        return std::nullopt;
    }
    return std::nullopt;
}

bool setDefaultLocaleIdentifier(const std::optional<std::string>& identifier) {
    if (identifier && !isLocaleIdentifier(*identifier)) return false;
    const auto before = defaultLocaleIdentifier();
    const auto path = localePath();
    if (!identifier) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        if (ec) return false;
    } else {
        if (!paths::ensureDirectory(path.parent_path())) return false;
        std::ofstream out(path, std::ofstream::trunc);
        out << "LANG=" << *identifier << ".UTF-8\n";
        if (!out) return false;
    }
    if (before != identifier) notify::post(kSystemLocaleDidChangeNotification);
    return true;
}

void startPostingCurrentLocaleChanges() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Kept for the life of the process: the frameworks follow the
        // setting for as long as the application runs.
        int token = 0;
        notify::registerDispatch(kSystemLocaleDidChangeNotification, &token, dispatch::Queue::main(), [](int) {
            gnd::GndNotificationCenter::defaultCenter().postNotificationName(kGndCurrentLocaleDidChangeNotification,
                                                                            nullptr);
        });
    });
}

} // namespace tessel::timezone
