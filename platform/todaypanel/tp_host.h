// TodayPanel's host side: starts a widget's extension program, has it shown
// in the display modes asked for, drawn to PNG files, tapped, and taken off
// screen, and hands back what the widget did.
//
//   todaypanel::TPWidgetRequest request;
//   request.displayModes = {TPWidgetDisplayMode::Compact, TPWidgetDisplayMode::Expanded};
//   request.pictureName = "quillstar";              // quillstar-0.png, quillstar-1.png under TESSEL_ROOT
//   request.tapItem = 0;
//   auto record = todaypanel::TPHostRunWidget(paths::program("Quillstar"), request);
//   (*record)->getArray(todaypanel::kTPRecordOpenedURLs);
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/primlib/error.h"
#include "platform/primlib/values.h"
#include "platform/todaypanel/tp_widget.h"

namespace tessel::todaypanel {

inline constexpr const char* kTPErrorDomain = "com.corvex.todaypanel";
enum TPError : int64_t {
    kTPErrorLaunch = 1,    // the program could not be started
    kTPErrorTimedOut = 2,  // it did not end within the time limit (it is killed)
    kTPErrorFailed = 3,    // it ended without writing its record
    kTPErrorBadRecord = 4, // the record does not read
};

// Record keys.
inline constexpr const char* kTPRecordOpenedURLs = "openedURLs";              // array of strings
inline constexpr const char* kTPRecordSettled = "settled";                    // the widget's data came in time
inline constexpr const char* kTPRecordModes = "modes";                        // one dictionary per mode shown:
inline constexpr const char* kTPRecordMode = "mode";                          //   the mode
inline constexpr const char* kTPRecordLargestMode = "largestAvailableMode";   //   what the widget offered then
inline constexpr const char* kTPRecordPreferredHeight = "preferredHeight";    //   its preferred content height
inline constexpr const char* kTPRecordItems = "items";                        //   items of its collection view
inline constexpr const char* kTPRecordPicture = "picture";                    //   the PNG, under TESSEL_ROOT
inline constexpr const char* kTPRecordDump = "dump";                          //   the view tree as text

struct TPWidgetRequest {
    // The device: main screen size and scale, and its idiom.
    double screenWidth = 375;
    double screenHeight = 667;
    double screenScale = 2;
    tv::TVUserInterfaceIdiom idiom = tv::TVUserInterfaceIdiom::Phone;
    // The panel's width and the widget's maximum heights.
    double width = 359;
    double compactHeight = 110;
    double expandedHeight = 440;
    std::vector<TPWidgetDisplayMode> displayModes{TPWidgetDisplayMode::Compact};
    // Name of the pictures (name-<mode>.png under TESSEL_ROOT); none drawn when empty.
    std::string pictureName;
    // After the last mode: a tap on that item of the widget's collection
    // view, or on its first button shown.
    std::optional<int64_t> tapItem;
    bool tapButton = false;
    // How long the widget may wait for its data before it is drawn as it is.
    std::chrono::milliseconds settleLimit = std::chrono::seconds(30);
    std::chrono::milliseconds timeLimit = std::chrono::seconds(90);
};

prim::Result<prim::Ref<prim::Dictionary>> TPHostRunWidget(const std::filesystem::path& program,
                                                          const TPWidgetRequest& request);

// The request as the program reads it, and back (none for a damaged one).
prim::Ref<prim::Dictionary> TPRequestDictionary(const TPWidgetRequest& request);
std::optional<TPWidgetRequest> TPRequestFromDictionary(const prim::Ref<prim::Dictionary>& dictionary);

} // namespace tessel::todaypanel
