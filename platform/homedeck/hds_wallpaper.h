// HomedeckServices, the part an application in front uses: it asks the
// home screen to suspend the wallpaper's animation while it covers the
// screen, and gives the request up when it leaves.
//
//   HDSAcquireWallpaperAnimationSuspensionAssertion("Mail in Foreground",
//       [self](HDSAssertionPtr a) { self->assertion_ = a; });
//   ...
//   assertion_ = nullptr;   // released with its last reference
//
// There is no home screen here: the service grants every request with an
// assertion object and records which are held and which were released,
// so tests and the state dump can see what the application asked.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessel::homedeck {

class HDSWallpaperAnimationSuspensionAssertion {
public:
    HDSWallpaperAnimationSuspensionAssertion(uint64_t identifier, std::string reason);
    // Giving up the last reference releases the suspension.
    ~HDSWallpaperAnimationSuspensionAssertion();
    HDSWallpaperAnimationSuspensionAssertion(const HDSWallpaperAnimationSuspensionAssertion&) = delete;
    HDSWallpaperAnimationSuspensionAssertion& operator=(const HDSWallpaperAnimationSuspensionAssertion&) = delete;

    uint64_t identifier() const { return identifier_; }
    const std::string& reason() const { return reason_; }

private:
    uint64_t identifier_;
    std::string reason_;
};
using HDSAssertionPtr = std::shared_ptr<HDSWallpaperAnimationSuspensionAssertion>;

// Asks for the suspension; `handler` gets the granted assertion later, on
// the main queue (as the service's answer would come).
void HDSAcquireWallpaperAnimationSuspensionAssertion(const std::string& reason,
                                                     std::function<void(HDSAssertionPtr)> handler);

// What the service saw, for tests and diagnostics.
struct HDSWallpaperSuspensionRecord {
    uint64_t identifier = 0;
    std::string reason;
    bool released = false;
};
std::vector<HDSWallpaperSuspensionRecord> HDSWallpaperSuspensionRecords();
// Assertions granted and not yet released.
size_t HDSHeldWallpaperSuspensionCount();
// Forgets the records (not the assertions still held).
void HDSResetWallpaperSuspensionRecords();

} // namespace tessel::homedeck
