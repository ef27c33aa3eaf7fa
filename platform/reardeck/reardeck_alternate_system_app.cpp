#include "platform/reardeck/reardeck_alternate_system_app.h"

#include <unistd.h>

#include <mutex>

#include "platform/base/paths.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"
#include "platform/reardeck/reardeck.h"

namespace tessel::reardeck {

namespace {
std::mutex gMutex;
std::optional<std::string> gActivated;
} // namespace

std::filesystem::path alternateSystemApplicationPath() {
    return paths::runDir() / "reardeck" / "alternate-system-application.plist";
}

std::shared_ptr<AlternateSystemApplication> AlternateSystemApplication::create(const std::string& bundleIdentifier) {
    if (!isValidBundleIdentifier(bundleIdentifier)) return nullptr;
    return std::shared_ptr<AlternateSystemApplication>(new AlternateSystemApplication(bundleIdentifier));
}

void AlternateSystemApplication::activate() {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gActivated = bundleId_;
    }
    auto path = alternateSystemApplicationPath();
    if (paths::ensureDirectory(path.parent_path())) {
        auto record = prim::dict({{"BundleIdentifier", bundleId_}, {"ProcessIdentifier", int64_t(::getpid())}});
        (void)prim::writePlistFile(path, *record, prim::PlistFormat::XML);
    }
    (void)notify::post(kAlternateSystemApplicationNotification);
}

std::optional<std::string> activatedAlternateSystemApplication() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gActivated;
}

std::optional<std::string> copyRecordedAlternateSystemApplication() {
    auto read = prim::readPlistFile(alternateSystemApplicationPath());
    if (!read) return std::nullopt;
    auto dict = prim::cast<prim::Dictionary>(*read);
    if (!dict) return std::nullopt;
    auto id = dict->getString("BundleIdentifier");
    if (!id || !isValidBundleIdentifier(*id)) return std::nullopt;
    return id;
}

void resetAlternateSystemApplication() {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gActivated.reset();
    }
    std::error_code ec;
    std::filesystem::remove(alternateSystemApplicationPath(), ec);
}

} // namespace tessel::reardeck
