// The chip's power, reset and wake lines as the platform's line driver
// presents them: the files dev/btpoweroff, dev/btreset and dev/btwake under
// the root, each asserted while some process holds it open for writing;
// reading one (grep, cat) changes nothing, as reading a real line does not
// drive it. The controller watches who opens and closes them (inotify) and
// follows: supply off while btpoweroff is held, held in reset while btreset
// is held, wake asserted while btwake is held.
#pragma once

#include <functional>
#include <string>

#include "platform/base/fd.h"

namespace tessel::btc {

class PowerLines {
public:
    enum Line { PowerOff = 0, Reset = 1, Wake = 2 };
    // Called when a line changes between held and released.
    using Changed = std::function<void(Line line, bool held)>;

    // Creates the three files (empty) and starts watching them; false with
    // a reason when that fails.
    bool open(Changed changed, std::string* error);
    int pollFd() const { return inotify_.get(); }
    // Takes the watch's events; on the loop thread.
    void service();
    bool held(Line line) const { return held_[line]; }
    // " lines poweroff:held|released reset:… wake:…" for the status.
    std::string status() const;
    // Removes the files.
    void close();

private:
    UniqueFd inotify_;
    // Whether some process has the line's file open for writing.
    bool writerPresent(int line) const;

    int watches_[3] = {-1, -1, -1};
    // Our own read-only descriptors, through which writers are found.
    UniqueFd probes_[3];
    bool held_[3] = {false, false, false};
    std::string paths_[3];
    Changed changed_;
};

} // namespace tessel::btc
