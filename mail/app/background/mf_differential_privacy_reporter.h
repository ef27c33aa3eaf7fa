// Library middleware that counts, without content, what kinds of messages
// arrive (for privacy-preserving usage reports).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class MFMailUserProfileProvider;

// The constructor is private, so a reporter is made through the factory and is owned by a
// shared_ptr from the start.
class MFDifferentialPrivacyReporter_Tessel : public mail::MFMailMessageLibraryMiddleware {
public:
    static std::shared_ptr<MFDifferentialPrivacyReporter_Tessel> initWithUserProfileProvider(
        std::shared_ptr<MFMailUserProfileProvider> provider);

    void libraryDidAddMessages(mail::MFMailMessageLibrary& library,
                               const std::vector<mail::MFLibraryMessageRef>& messages) override;
    // May be read while another thread is adding; the total lives in memory and starts at zero
    // with each reporter.
    uint64_t addedMessageCount() const { return added_; }

private:
    MFDifferentialPrivacyReporter_Tessel() = default;
    std::shared_ptr<MFMailUserProfileProvider> provider_;
    // Atomic so that += is one indivisible step: batches of 3 and 4 arriving at once on two
    // threads give 7.
    std::atomic<uint64_t> added_{0};
};

} // namespace tessel::quillon
