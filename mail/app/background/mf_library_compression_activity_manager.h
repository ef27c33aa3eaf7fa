// The library compression background activity.
#pragma once

namespace tessel::quillon {

inline constexpr const char* kMFLibraryCompressionCompleteKey = "LibraryCompressionComplete";

class MFLibraryCompressionActivityManager {
public:
    // Registers the compression activity unless compression is complete.
    static void scheduleLibraryCompressionIfNeeded();
    static bool isCompressionScheduled();
};

} // namespace tessel::quillon
