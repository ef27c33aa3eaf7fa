// The new-mail notification data provider: turns new messages into
// notifications and asks for the new-mail sound.
#pragma once

#include <memory>
#include <mutex>

namespace tessel::quillon {

inline constexpr const char* kMFMailNewBulletinSound = "MFMailNewBulletinSound";
inline constexpr const char* kMFMailNewBulletinSoundAlertContexts = "MFMailNewBulletinSoundAlertContexts";
inline constexpr const char* kMFMailNewBulletinSoundAlertSuppressionContexts =
    "MFMailNewBulletinSoundAlertSuppressionContexts";
inline constexpr const char* kMFMailNewBulletinSoundAccountIDOfSoundToPlay = "MFMailNewBulletinSoundAccountIDOfSoundToPlay";
inline constexpr const char* kMFMailNewBulletinSoundLoudestState = "MFMailNewBulletinSoundLoudestState";

class MFMailDataProvider : public std::enable_shared_from_this<MFMailDataProvider> {
public:
    static std::shared_ptr<MFMailDataProvider> init();
    ~MFMailDataProvider();

    // Starts the bulletin observer; starting twice is a programming error.
    void start();
    bool isStarted() const;

    void applicationWillSuspend();
    void applicationWillResume();
    // Seconds delayed new-mail messages wait before they are posted.
    double postingDelay() const;

private:
    MFMailDataProvider() = default;
    mutable std::mutex mutex_;
    bool started_ = false;
    double postingDelay_ = 2.0;
};
using MFMailDataProviderRef = std::shared_ptr<MFMailDataProvider>;

} // namespace tessel::quillon
