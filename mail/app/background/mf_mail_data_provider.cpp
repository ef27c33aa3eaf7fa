/*
 * Tracks whether the provider has been started and how long new-mail posts should wait, moving
 * that delay between a short and a long value as the application resumes and suspends. One mutex
 * covers both values, so the methods can be called from different threads.
 */
#include "mail/app/background/mf_mail_data_provider.h"

#include "mail/app/background/mf_programming_error.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {
const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "Bulletins");
    return kLog;
}
constexpr double kSuspendedPostingDelay = 60.0;
// The header starts postingDelay_ at the same 2.0, so change both together.
constexpr double kActivePostingDelay = 2.0;
} // namespace

std::shared_ptr<MFMailDataProvider> MFMailDataProvider::init() {
    return std::shared_ptr<MFMailDataProvider>(new MFMailDataProvider());
}

MFMailDataProvider::~MFMailDataProvider() = default;

void MFMailDataProvider::start() {
    std::lock_guard lock(mutex_);
    // Test and set share one lock, so two concurrent first calls cannot both find it false.
    if (started_) MFProgrammingError("MFMailDataProvider started twice");
    started_ = true;
    logger().info("#Bulletins data provider started");
}

bool MFMailDataProvider::isStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

void MFMailDataProvider::applicationWillSuspend() {
    std::lock_guard lock(mutex_);
    postingDelay_ = kSuspendedPostingDelay;
}

void MFMailDataProvider::applicationWillResume() {
    std::lock_guard lock(mutex_);
    postingDelay_ = kActivePostingDelay;
}

double MFMailDataProvider::postingDelay() const {
    std::lock_guard lock(mutex_);
    return postingDelay_;
}

} // namespace tessel::quillon
