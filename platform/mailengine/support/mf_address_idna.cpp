/*
 * Splits an address after its last "@", passes the domain to libidn2 and joins the result to the
 * unchanged local part.
 */
#include "platform/mailengine/support/mf_address_idna.h"

#include <idn2.h>

#include <cstdlib>

namespace tessel::mail {

namespace {

template <class Convert>
std::optional<std::string> convertDomain(const std::string& address, Convert convert) {
    // The last "@" is the separator, since a quoted local part may hold one itself.
    auto at = address.rfind('@');
    if (at == std::string::npos || at + 1 >= address.size()) return std::nullopt;
    char* out = nullptr;
    if (convert(address.c_str() + at + 1, &out) != IDN2_OK || !out) {
        std::free(out);
        return std::nullopt;
    }
    std::string result = address.substr(0, at + 1) + out;
    idn2_free(out);
    return result;
}

} // namespace

std::optional<std::string> MFCopyIDNAEncodedEmailAddress(const std::string& address) {
    return convertDomain(address, [](const char* domain, char** out) {
        // Nontransitional processing keeps letters such as ß distinct instead of mapping them to
        // ss; the input is normalized to NFC first.
        return idn2_to_ascii_8z(domain, out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    });
}

std::optional<std::string> MFCopyIDNADecodedEmailAddress(const std::string& address) {
    return convertDomain(address, [](const char* domain, char** out) { return idn2_to_unicode_8z8z(domain, out, 0); });
}

} // namespace tessel::mail
