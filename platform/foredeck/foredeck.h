// ForedeckServices stand-in: the display status and the home-screen shell's
// display layout (the applications visible on a display).
//
// Display status: the state value of "com.corvex.deviceports.hid.displayStatus"
// (0 off, non-zero on). Layout: a property list under TESSEL_ROOT, announced
// with "com.corvex.foredeck.displayLayout"; monitors read it again on each
// announcement and call their handler on their queue.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace tessel::foredeck {

inline constexpr const char* kDisplayStatusNotification = "com.corvex.deviceports.hid.displayStatus";
inline constexpr const char* kDisplayLayoutNotification = "com.corvex.foredeck.displayLayout";

// For tests and tools: sets the display status state value and posts it.
bool setDisplayStatus(bool on);
// The current state value (false when it cannot be read).
bool getDisplayStatus(uint64_t* state);

struct DisplayElement {
    std::string identifier; // bundle identifier of the element's application
};
struct DisplayLayout {
    int32_t displayType = 0;
    std::vector<DisplayElement> elements;
};

// Publishes the layout of a display type and announces it. False when it
// cannot be written.
bool setDisplayLayout(const DisplayLayout& layout);
// The layout last published for a display type; false when none.
bool copyDisplayLayout(int32_t displayType, DisplayLayout* layout);

// Decodes the bytes of a layout file; false when they are not a layout.
bool parseDisplayLayout(std::string_view bytes, int32_t displayType, DisplayLayout* layout);

// Watches one display type; the handler gets the layout (null when the
// published file cannot be read) on `queue`, once per announcement.
class DisplayLayoutMonitor {
public:
    using Handler = std::function<void(const DisplayLayout* layout)>;
    // Null when the notification cannot be registered.
    static std::shared_ptr<DisplayLayoutMonitor> create(int32_t displayType, dispatch::QueuePtr queue,
                                                        Handler handler);
    // Stops delivery; no handler starts afterwards.
    virtual void invalidate() = 0;
    virtual ~DisplayLayoutMonitor() = default;
};

// <runDir>/foredeck/layout-<type>.plist.
std::filesystem::path layoutPath(int32_t displayType);

} // namespace tessel::foredeck
