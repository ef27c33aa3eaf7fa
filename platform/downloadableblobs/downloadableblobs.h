// DownloadableBlobs: the platform's downloadable-asset service. Each asset
// type has a catalog, a property list under TESSEL_ROOT:
//   var/db/DownloadableBlobs/<type>/catalog.plist
//     {"Assets": [{"attributes": {...}, "state": 1, "folder": "<name>"}, ...]}
// An installed asset (state 1) has its files in <type>/<folder>/; a
// download copies <type>/server/<folder>/ (the asset server, or the test
// server's folder once one is set) there, marks it installed and posts
// "<type>.new-asset-installed". Catalog writers post
// "<type>.cached-metadata-updated".
//
//   DLAssetQuery q("com.corvex.DownloadableBlobs.WiFi");
//   q.setQueriesLocalAssetInformationOnly(true);
//   prim::Ref<prim::Error> error;
//   auto assets = q.runQueryAndReturnError(&error); // nullopt with error
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::downloadableblobs {

inline constexpr const char* kErrorDomain = "com.corvex.DownloadableBlobs";
inline constexpr int64_t kErrorNoAssetInformation = 21; // no catalog yet
inline constexpr int64_t kErrorBadCatalog = 22;         // a catalog that is not one
inline constexpr int64_t kErrorNotOnServer = 23;        // a download the server cannot serve
inline constexpr int64_t kErrorNotInstalled = 24;       // purging what is not there
inline constexpr int64_t kStateInstalled = 1;
inline constexpr const char* kDLStateOperation = "DLStateOperation";
inline constexpr const char* kDLOperationCompleted = "DLOperationCompleted";
inline constexpr const char* kDLOperationDownloading = "DLOperationDownloading";

class DLAsset;
using DLAssetPtr = std::shared_ptr<DLAsset>;
using PurgeCompletion = std::function<void(const prim::Error* error)>;
using ProgressHandler = std::function<void(const prim::Dictionary& progress, const prim::Error* error)>;

// One catalog entry as the query found it.
class DLAsset {
public:
    const std::string& assetType() const { return type_; }
    const prim::Ref<prim::Dictionary>& attributes() const { return attributes_; }
    int64_t state() const { return state_; }
    // The installed folder; nullopt when not installed or the entry names none.
    std::optional<std::filesystem::path> localURL() const;
    // Removes the installed files and the entry; the completion runs on a
    // global queue.
    void purge(PurgeCompletion completion);
    void setProgressHandler(ProgressHandler handler);
    // Starts the download on a global queue; the progress handler hears of it.
    void beginDownloadWithOptions(const prim::Dictionary* options);

    DLAsset(std::string type, prim::Ref<prim::Dictionary> attributes, int64_t state, std::string folder);

private:
    std::string type_;
    prim::Ref<prim::Dictionary> attributes_;
    int64_t state_;
    std::string folder_;
    ProgressHandler progress_;
};

class DLAssetQuery {
public:
    explicit DLAssetQuery(std::string assetType) : type_(std::move(assetType)) {}
    // The stand-in has no network: every query reads the local catalog.
    void setQueriesLocalAssetInformationOnly(bool localOnly) { localOnly_ = localOnly; }
    // The assets in catalog order, or nullopt with *error set.
    std::optional<std::vector<DLAssetPtr>> runQueryAndReturnError(prim::Ref<prim::Error>* error) const;

private:
    std::string type_;
    bool localOnly_ = false;
};

// Points downloads of `assetType` at a test server: a folder name below the
// type's directory ("server" by default). A URL of any other form than
// "file:<name>" is refused (false).
bool DLSetAssetServerURLForAssetType(const std::string& url, const std::string& assetType);

// Decodes catalog bytes into assets of `assetType`; entries that are not
// dictionaries, lack attributes or name an unsafe folder are skipped.
// nullopt when the bytes are not a catalog.
std::optional<std::vector<DLAssetPtr>> parseCatalog(std::string_view bytes, const std::string& assetType);

// <root>/var/db/DownloadableBlobs/<type>; nullopt for an unsafe type name.
std::optional<std::filesystem::path> assetTypeDirectory(const std::string& assetType);

// For tests and tools: writes the catalog of `assetType` (assets as
// dictionaries of the catalog's form) and posts "cached-metadata-updated".
bool writeCatalog(const std::string& assetType, const prim::Array& assets);
bool removeCatalog(const std::string& assetType);

} // namespace tessel::downloadableblobs
