#include "platform/downloadableblobs/downloadableblobs.h"

#include <map>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"

namespace tessel::downloadableblobs {
namespace {

std::mutex gLock; // catalog read-modify-write within this process
std::map<std::string, std::string> gServerFolder; // asset type -> server folder

constexpr const char* kDefaultServer = "server";

std::filesystem::path catalogPath(const std::filesystem::path& dir) { return dir / "catalog.plist"; }

prim::Ref<prim::Error> makeError(int64_t code, const std::string& what) {
    return prim::Error::make(kErrorDomain, code, what);
}

void postChange(const std::string& type, const char* what) { (void)notify::post(type + "." + what); }

std::string serverFolder(const std::string& type) {
    std::lock_guard<std::mutex> g(gLock);
    auto it = gServerFolder.find(type);
    return it == gServerFolder.end() ? kDefaultServer : it->second;
}

// Rewrites the entry naming `folder` (removes it when `state` is null).
bool updateEntry(const std::string& type, const std::string& folder, std::optional<int64_t> state) {
    auto dir = assetTypeDirectory(type);
    if (!dir) return false;
    std::lock_guard<std::mutex> g(gLock);
    auto r = prim::readPlistFile(catalogPath(*dir));
    if (!r) return false;
    auto catalog = prim::cast<prim::Dictionary>(r.value());
    auto assets = catalog ? catalog->getArray("Assets") : nullptr;
    if (!assets) return false;
    auto kept = prim::Array::make();
    for (const auto& v : *assets) {
        auto entry = prim::cast<prim::Dictionary>(v);
        if (entry && entry->getString("folder") == folder) {
            if (!state) continue;
            auto changed = prim::cast<prim::Dictionary>(entry->deepCopy());
            changed->set("state", *state);
            kept->append(changed);
            continue;
        }
        kept->append(v);
    }
    catalog = prim::cast<prim::Dictionary>(catalog->deepCopy());
    catalog->set("Assets", kept);
    return static_cast<bool>(prim::writePlistFile(catalogPath(*dir), *catalog, prim::PlistFormat::XML));
}

} // namespace

std::optional<std::filesystem::path> assetTypeDirectory(const std::string& assetType) {
    if (!paths::isSafeComponent(assetType)) return std::nullopt;
    return paths::resolve("var/db/DownloadableBlobs") / assetType;
}

DLAsset::DLAsset(std::string type, prim::Ref<prim::Dictionary> attributes, int64_t state, std::string folder)
    : type_(std::move(type)), attributes_(std::move(attributes)), state_(state), folder_(std::move(folder)) {}

std::optional<std::filesystem::path> DLAsset::localURL() const {
    auto dir = assetTypeDirectory(type_);
    if (!dir || state_ != kStateInstalled || folder_.empty()) return std::nullopt;
    return *dir / folder_;
}

void DLAsset::purge(PurgeCompletion completion) {
    auto type = type_;
    auto folder = folder_;
    const bool installed = state_ == kStateInstalled;
    dispatch::Queue::global()->async([type, folder, installed, completion] {
        prim::Ref<prim::Error> error;
        auto dir = assetTypeDirectory(type);
        if (!installed || folder.empty() || !dir) {
            error = makeError(kErrorNotInstalled, "asset is not installed");
        } else {
            std::error_code ec;
            std::filesystem::remove_all(*dir / folder, ec);
            if (ec || !updateEntry(type, folder, std::nullopt)) error = makeError(kErrorBadCatalog, "purge failed");
        }
        if (completion) completion(error.get());
    });
}

void DLAsset::setProgressHandler(ProgressHandler handler) { progress_ = std::move(handler); }

void DLAsset::beginDownloadWithOptions(const prim::Dictionary*) {
    auto type = type_;
    auto folder = folder_;
    auto progress = progress_;
    dispatch::Queue::global()->async([type, folder, progress] {
        auto report = [&](const char* operation, const prim::Error* error) {
            if (progress) progress(*prim::dict({{kDLStateOperation, operation}}), error);
        };
        report(kDLOperationDownloading, nullptr);
        auto dir = assetTypeDirectory(type);
        const std::string server = serverFolder(type);
        std::error_code ec;
        if (!dir || folder.empty() || !std::filesystem::is_directory(*dir / server / folder, ec)) {
            auto error = makeError(kErrorNotOnServer, "asset not on the server");
            report(kDLOperationDownloading, error.get());
            return;
        }
        std::filesystem::remove_all(*dir / folder, ec);
        std::filesystem::copy(*dir / server / folder, *dir / folder, std::filesystem::copy_options::recursive, ec);
        if (ec || !updateEntry(type, folder, kStateInstalled)) {
            auto error = makeError(kErrorBadCatalog, "install failed");
            report(kDLOperationDownloading, error.get());
            return;
        }
        report(kDLOperationCompleted, nullptr);
        postChange(type, "new-asset-installed");
    });
}

namespace {

std::optional<std::vector<DLAssetPtr>> assetsOfCatalog(const prim::Ref<prim::Value>& value, const std::string& type) {
    auto catalog = prim::cast<prim::Dictionary>(value);
    auto assets = catalog ? catalog->getArray("Assets") : nullptr;
    if (!assets) return std::nullopt;
    std::vector<DLAssetPtr> out;
    for (const auto& v : *assets) {
        auto entry = prim::cast<prim::Dictionary>(v);
        if (!entry) continue;
        auto attributes = entry->getDict("attributes");
        if (!attributes) continue;
        std::string folder = entry->getString("folder").value_or("");
        if (!folder.empty() && (!paths::isSafeComponent(folder) || folder == kDefaultServer)) continue;
        out.push_back(std::make_shared<DLAsset>(type, attributes, entry->getInt("state").value_or(0), folder));
    }
    return out;
}

} // namespace

std::optional<std::vector<DLAssetPtr>> parseCatalog(std::string_view bytes, const std::string& assetType) {
    auto r = prim::readPlist(bytes);
    if (!r) return std::nullopt;
    return assetsOfCatalog(r.value(), assetType);
}

std::optional<std::vector<DLAssetPtr>> DLAssetQuery::runQueryAndReturnError(prim::Ref<prim::Error>* error) const {
    auto fail = [&](int64_t code, const char* what) -> std::optional<std::vector<DLAssetPtr>> {
        if (error) *error = makeError(code, what);
        return std::nullopt;
    };
    auto dir = assetTypeDirectory(type_);
    if (!dir) return fail(kErrorBadCatalog, "bad asset type");
    prim::Ref<prim::Value> value;
    {
        std::lock_guard<std::mutex> g(gLock);
        std::error_code ec;
        if (!std::filesystem::exists(catalogPath(*dir), ec)) return fail(kErrorNoAssetInformation, "no asset information");
        auto r = prim::readPlistFile(catalogPath(*dir));
        if (!r) return fail(kErrorBadCatalog, "catalog unreadable");
        value = r.value();
    }
    auto assets = assetsOfCatalog(value, type_);
    if (!assets) return fail(kErrorBadCatalog, "catalog damaged");
    return assets;
}

bool DLSetAssetServerURLForAssetType(const std::string& url, const std::string& assetType) {
    constexpr std::string_view kScheme = "file:";
    if (url.rfind(kScheme, 0) != 0 || !assetTypeDirectory(assetType)) return false;
    const std::string folder = url.substr(kScheme.size());
    if (!paths::isSafeComponent(folder)) return false;
    std::lock_guard<std::mutex> g(gLock);
    gServerFolder[assetType] = folder;
    return true;
}

bool writeCatalog(const std::string& assetType, const prim::Array& assets) {
    auto dir = assetTypeDirectory(assetType);
    if (!dir || !paths::ensureDirectory(*dir)) return false;
    {
        std::lock_guard<std::mutex> g(gLock);
        auto catalog = prim::dict({{"Assets", prim::Ref<prim::Array>::retain(const_cast<prim::Array*>(&assets))}});
        if (!prim::writePlistFile(catalogPath(*dir), *catalog, prim::PlistFormat::XML)) return false;
    }
    postChange(assetType, "cached-metadata-updated");
    return true;
}

bool removeCatalog(const std::string& assetType) {
    auto dir = assetTypeDirectory(assetType);
    if (!dir) return false;
    std::error_code ec;
    std::filesystem::remove(catalogPath(*dir), ec);
    return !ec;
}

} // namespace tessel::downloadableblobs
