// DisplayLink: a timer at the display's refresh (60 frames a second here,
// as there is no display), firing on the main queue from the moment it is
// added to the main run loop until it is invalidated. Main thread only.
#pragma once

#include <functional>
#include <memory>

namespace tessel::layers {

class DisplayLink {
public:
    using Callback = std::function<void(DisplayLink&)>;
    static std::shared_ptr<DisplayLink> displayLinkWithCallback(Callback callback);
    explicit DisplayLink(Callback callback) : callback_(std::move(callback)) {}
    ~DisplayLink() { invalidate(); }

    // The time between two frames, in seconds.
    static constexpr double kFrameDuration = 1.0 / 60;
    double duration() const { return kFrameDuration; }
    // Starts firing (once; adding again changes nothing).
    void addToMainRunLoop();
    // Stops for good.
    void invalidate();
    bool isValid() const { return !invalidated_; }
    uint64_t fireCount() const { return fires_; }

private:
    void scheduleNext_();
    Callback callback_;
    bool added_ = false;
    bool invalidated_ = false;
    uint64_t fires_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
using DisplayLinkPtr = std::shared_ptr<DisplayLink>;

} // namespace tessel::layers
