/*
 * Adds up the messages the library reports as added, batch by batch, into a total that the
 * header's accessor reads back. Only the size of a batch is used, not the messages in it.
 */
#include "mail/app/background/mf_differential_privacy_reporter.h"

namespace tessel::quillon {

std::shared_ptr<MFDifferentialPrivacyReporter_Tessel> MFDifferentialPrivacyReporter_Tessel::initWithUserProfileProvider(
    std::shared_ptr<MFMailUserProfileProvider> provider) {
    auto reporter = std::shared_ptr<MFDifferentialPrivacyReporter_Tessel>(new MFDifferentialPrivacyReporter_Tessel());
    reporter->provider_ = std::move(provider);
    return reporter;
}

void MFDifferentialPrivacyReporter_Tessel::libraryDidAddMessages(mail::MFMailMessageLibrary&,
                                                                 const std::vector<mail::MFLibraryMessageRef>& messages) {
    added_ += messages.size();
}

} // namespace tessel::quillon
