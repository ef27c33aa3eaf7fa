#include "platform/ringtoneshelf/tone_manager.h"

#include <mutex>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace tessel::ringtoneshelf {

namespace {

// One process's writers take turns; each change reads the file afresh.
std::mutex& storeMutex() {
    static std::mutex m;
    return m;
}

std::string keyFor(int64_t type, const std::string& topic) { return std::to_string(type) + "/" + topic; }

prim::Ref<prim::Dictionary> readChoices() {
    auto read = prim::readPlistFile(toneChoicesPath());
    if (!read) return nullptr;
    return prim::cast<prim::Dictionary>(read.value());
}

} // namespace

std::filesystem::path toneChoicesPath() { return paths::resolve("var/mobile/Library/RingtoneShelf/tones.plist"); }

prim::Result<void> setToneIdentifierForAlertType(const std::optional<std::string>& toneIdentifier, int64_t type,
                                                 const std::string& topic) {
    std::lock_guard lock(storeMutex());
    auto stored = readChoices();
    auto choices = stored ? stored->copy() : prim::Dictionary::make();
    const std::string key = keyFor(type, topic);
    if (toneIdentifier) choices->set(key, prim::str(*toneIdentifier));
    else choices->remove(key);
    const auto path = toneChoicesPath();
    if (!paths::ensureDirectory(path.parent_path()))
        return prim::Error::make("com.corvex.ringtoneshelf", 1, "cannot make " + path.parent_path().string());
    return prim::writePlistFile(path, *choices, prim::PlistFormat::XML, 0600);
}

std::optional<std::string> currentToneIdentifierForAlertType(int64_t type, const std::string& topic) {
    std::lock_guard lock(storeMutex());
    auto choices = readChoices();
    if (!choices) return std::nullopt;
    auto tone = choices->get<prim::String>(keyFor(type, topic));
    if (!tone) return std::nullopt;
    return tone->value();
}

} // namespace tessel::ringtoneshelf
