/*
 * Keeps played sound ids in one process-wide list under a mutex; readers get a copy, which later
 * plays or resets leave alone.
 */
#include "platform/tonetoolkit/tonetoolkit.h"

#include <mutex>

namespace tessel::tonetoolkit {
namespace {

std::mutex gLock;
std::vector<uint32_t> gPlayed;

void playSystemSound(uint32_t soundId) {
    std::lock_guard<std::mutex> guard(gLock);
    gPlayed.push_back(soundId);
}

} // namespace

std::unique_ptr<Bundle> Bundle::withPath(const std::string& path) {
    if (path != kFrameworkPath) return nullptr;
    return std::make_unique<Bundle>();
}

void* Bundle::functionPointerForName(const std::string& name) const {
    if (name != kPlaySystemSoundName) return nullptr;
    // Callers must cast this back to PlaySystemSoundFunction, the function's real type, before
    // they call it.
    return reinterpret_cast<void*>(&playSystemSound);
}

std::vector<uint32_t> playedSounds() {
    std::lock_guard<std::mutex> guard(gLock);
    return gPlayed;
}

void resetPlayedSounds() {
    std::lock_guard<std::mutex> guard(gLock);
    gPlayed.clear();
}

} // namespace tessel::tonetoolkit
