// Library middleware that hands newly added messages to the platform's
// differential-privacy reporter, which reports their sender domains; it also
// answers that reporter for the user's own addresses and whether the device
// is an internal build.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/mailengine/mf_library.h"
#include "platform/postaid/postaid.h"

namespace tessel::quillon {

class MFUserProfileProvider;

class MFDifferentialPrivacyReporter_Tessel : public mail::MFMailMessageLibraryMiddleware,
                                             public postaid::PDDifferentialPrivacyDataSource,
                                             public std::enable_shared_from_this<MFDifferentialPrivacyReporter_Tessel> {
public:
    static std::shared_ptr<MFDifferentialPrivacyReporter_Tessel> initWithUserProfileProvider(
        std::shared_ptr<MFUserProfileProvider> provider);

    // Data source.
    std::vector<std::string> accountsEmailAddresses() override;
    bool isInternalDevice() override;

    // Middleware: this library adds messages without replacing others.
    void libraryDidAddMessages(mail::MFMailMessageLibrary& library,
                               const std::vector<mail::MFLibraryMessageRef>& messages) override;
    // Messages that only replace earlier copies of themselves (the values of
    // `newMessagesByOldMessage`, by identity) are not reported again.
    void libraryDidAddMessagesNewMessagesByOldMessage(
        mail::MFMailMessageLibrary& library, const std::vector<mail::MFLibraryMessageRef>& messages,
        const std::map<mail::MFLibraryMessageRef, mail::MFLibraryMessageRef>& newMessagesByOldMessage);

    const std::shared_ptr<postaid::PDDifferentialPrivacyReporter>& reporer() const { return reporer_; }
    const std::shared_ptr<MFUserProfileProvider>& userProfileProvider() const { return userProfileProvider_; }

private:
    MFDifferentialPrivacyReporter_Tessel() = default;
    std::shared_ptr<postaid::PDDifferentialPrivacyReporter> reporer_;
    std::shared_ptr<MFUserProfileProvider> userProfileProvider_;
};

} // namespace tessel::quillon
