// The chip's power, reset and wake lines as the platform's line driver
// presents them: the files dev/btpoweroff, dev/btreset and dev/btwake under
// the root, each asserted while some process holds it open. The controller
// watches who opens and closes them (inotify) and follows: supply off while
// btpoweroff is held, held in reset while btreset is held, wake asserted
// while btwake is held.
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
    bool held(Line line) const { return holders_[line] > 0; }
    // " lines poweroff:held|released reset:… wake:…" for the status.
    std::string status() const;
    // Removes the files.
    void close();

private:
    UniqueFd inotify_;
    int watches_[3] = {-1, -1, -1};
    int holders_[3] = {0, 0, 0};
    std::string paths_[3];
    Changed changed_;
};

} // namespace tessel::btc
