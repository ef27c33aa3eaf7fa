// Launch snapshots: which screen may be pictured as the launch image shown
// at the next start, under which image name, and the writing of the
// picture itself.
//
// View controllers of the application that decide for themselves (the
// account setup screen, the split view, the transfer mailbox picker) derive
// from MFLaunchSnapshotting as well as from their TouchViews class; every
// other controller answers the defaults below.
#pragma once

#include <memory>
#include <string>

namespace tessel::tv {
class TVViewController;
class TVWindow;
} // namespace tessel::tv

namespace tessel::quillon {

class MFLaunchSnapshotting {
public:
    virtual ~MFLaunchSnapshotting() = default;
    virtual bool shouldSnapshot() const { return true; }
    virtual std::string customDefaultPNGName() const { return "Default"; }
};

// NO for a contact card or a calendar invitation; a navigation controller
// answers for its visible controller; a controller deriving from
// MFLaunchSnapshotting answers itself; every other controller YES.
bool shouldSnapshot(const std::shared_ptr<tv::TVViewController>& viewController);
// "Default" unless the controller derives from MFLaunchSnapshotting.
std::string customDefaultPNGName(const std::shared_ptr<tv::TVViewController>& viewController);

// The platform's picture of a suspended application: the window drawn as
// SVG to "Library/Caches/Snapshots/com.corvex.quillon/<image name>.svg"
// under TESSEL_ROOT. False when nothing was written (no window, a bad name,
// an unwritable directory).
bool MFUpdateSnapshotForBackgroundApplication(const std::shared_ptr<tv::TVWindow>& window,
                                              const std::string& imageName);
// Where the picture of `imageName` is written (relative to TESSEL_ROOT).
std::string MFLaunchSnapshotRelativePath(const std::string& imageName);

} // namespace tessel::quillon
