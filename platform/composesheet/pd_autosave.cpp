/*
 * Keeps each autosaved composition as a binary property list named after its identifier. Saving,
 * looking up, loading and removing all check the identifier before they build the path, so a
 * rejected name never reaches the file system. A failed file step comes back as false or null.
 */
#include "platform/composesheet/pd_autosave.h"

#include <system_error>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"

namespace tessel::compose {

PDAutosave& PDAutosave::autosave() {
    // Allocated once and never deleted, so the store stays usable while other statics are
    // destroyed at exit.
    static auto* store = new PDAutosave;
    return *store;
}

std::filesystem::path PDAutosave::directory() { return paths::resolve("Library/Mail/Autosave"); }

bool PDAutosave::validIdentifier(std::string_view identifier) {
    // Identifiers come from host applications and preferences: they name a
    // file, so they must not reach outside the directory.
    return identifier.size() <= 128 && paths::isSafeComponent(identifier) && identifier.front() != '.';
}

bool PDAutosave::saveContextWithIdentifier(const MFMailCompositionContext& context, std::string_view identifier) {
    if (!validIdentifier(identifier)) return false;
    auto dir = directory();
    if (!paths::ensureDirectory(dir, 0700)) return false;
    // Drafts are the user's private text: readable by the user only.
    auto r = prim::writePlistFile(dir / (std::string(identifier) + ".plist"), *context.dictionaryRepresentation(),
                                  prim::PlistFormat::Binary, 0600);
    return static_cast<bool>(r);
}

bool PDAutosave::hasAutosavedMessageWithIdentifier(std::string_view identifier) const {
    if (!validIdentifier(identifier)) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(directory() / (std::string(identifier) + ".plist"), ec);
}

std::shared_ptr<MFMailCompositionContext> PDAutosave::autosavedContextWithIdentifier(std::string_view identifier) const {
    if (!validIdentifier(identifier)) return nullptr;
    auto r = prim::readPlistFile(directory() / (std::string(identifier) + ".plist"));
    if (!r) return nullptr;
    auto d = prim::cast<prim::Dictionary>(r.value());
    // A file that can be read but does not hold a dictionary counts as no autosave.
    if (!d) return nullptr;
    return MFMailCompositionContext::contextWithDictionaryRepresentation(*d);
}

bool PDAutosave::removeAutosavedMessageWithIdentifier(std::string_view identifier) {
    if (!validIdentifier(identifier)) return false;
    std::error_code ec;
    // False means either that there was no file or that removing it failed, so it does not prove
    // that the file is gone.
    return std::filesystem::remove(directory() / (std::string(identifier) + ".plist"), ec);
}

} // namespace tessel::compose
