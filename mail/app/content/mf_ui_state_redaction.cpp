/*
 * One process-wide atomic flag decides whether MFUIStateRedactedString returns its text or a
 * placeholder.
 */
#include "mail/app/content/mf_ui_state_redaction.h"

#include <atomic>

namespace tessel::quillon {

namespace {
std::atomic<bool>& capturingFlag() {
    static std::atomic<bool> capturing{false};
    return capturing;
}
} // namespace

bool MFUIStateIsCapturing() { return capturingFlag().load(); }

void MFUIStateSetCapturing(bool capturing) { capturingFlag().store(capturing); }

std::string mf_fancyRedactedString(const std::string& string) {
    if (string.empty()) return "[Empty String]";
    // size() counts bytes, not characters: "Zoë" in UTF-8 gives length = 4.
    return "[<REDACTED>; length = " + std::to_string(string.size()) + "]";
}

std::string MFUIStateRedactedString(const std::string& string) {
    return MFUIStateIsCapturing() ? mf_fancyRedactedString(string) : string;
}

} // namespace tessel::quillon
