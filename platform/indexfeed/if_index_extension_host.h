// The index's side of its extensions: starts an extension program for one
// request and reads its answer. The program is killed when it does not
// answer within the limit, so the index never waits longer.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/indexfeed/if_index_extension.h"

namespace tessel::indexfeed {

struct IFExtensionHostOptions {
    std::chrono::milliseconds timeLimit = std::chrono::seconds(150);
    size_t maximumAnswer = 64u << 20;
};

// Whether the extension saw the re-index acknowledged.
prim::Result<bool> IFHostReindexAllSearchableItems(const std::filesystem::path& extension,
                                                   const IFExtensionHostOptions& options = {});
prim::Result<bool> IFHostReindexSearchableItemsWithIdentifiers(const std::filesystem::path& extension,
                                                               const std::vector<std::string>& identifiers,
                                                               const IFExtensionHostOptions& options = {});
// The item's data, or the extension's error.
prim::Result<std::vector<uint8_t>> IFHostDataForItem(const std::filesystem::path& extension,
                                                     const std::string& itemIdentifier,
                                                     const std::string& typeIdentifier,
                                                     const IFExtensionHostOptions& options = {});

} // namespace tessel::indexfeed
