// ToneToolkit stand-in: the system-sound call that plays key-click and
// DTMF key sounds. Callers look the entry point up by its function name in
// the framework bundle, as they would on the phone; the stand-in's bundle
// knows the one function and, instead of a loudspeaker, keeps the sounds
// played in order so tests can read them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessel::tonetoolkit {

inline constexpr const char* kFrameworkPath = "/System/Library/Frameworks/ToneToolkit.framework";
inline constexpr const char* kPlaySystemSoundName = "AudioServicesPlaySystemSound";

using PlaySystemSoundFunction = void (*)(uint32_t soundId);

class Bundle {
public:
    // Null for any path but the framework's.
    static std::unique_ptr<Bundle> withPath(const std::string& path);
    // Null for a name the framework does not export.
    void* functionPointerForName(const std::string& name) const;
};

// The sounds played since the last reset, in order.
std::vector<uint32_t> playedSounds();
void resetPlayedSounds();

} // namespace tessel::tonetoolkit
