/*
 * Joins the embedded texts into one source and wraps it in a single user script; both results are
 * function-local statics, built on first use and returned by reference.
 */
#include "mail/app/content/mf_user_script_library.h"

#include <cstddef>

namespace tessel::quillon {

// Compiled in from content/resources by the build (embed_user_scripts.cmake).
extern const unsigned char kMFUserScriptText0[], kMFUserScriptText1[], kMFUserScriptText2[], kMFUserScriptText3[];
extern const std::size_t kMFUserScriptTextLength0, kMFUserScriptTextLength1, kMFUserScriptTextLength2,
    kMFUserScriptTextLength3;

// The explicit lengths mean the arrays need no terminating zero. The views point into those arrays
// and copy nothing, so they stay valid for the life of the process.
std::vector<std::string_view> MFUserScriptLibrary::userScriptTexts() {
    auto text = [](const unsigned char* bytes, std::size_t length) {
        return std::string_view(reinterpret_cast<const char*>(bytes), length);
    };
    return {text(kMFUserScriptText0, kMFUserScriptTextLength0), text(kMFUserScriptText1, kMFUserScriptTextLength1),
            text(kMFUserScriptText2, kMFUserScriptTextLength2), text(kMFUserScriptText3, kMFUserScriptTextLength3)};
}

const std::string& MFUserScriptLibrary::userScriptSource() {
    static const std::string source = [] {
        std::string joined;
        for (std::string_view text : userScriptTexts()) joined += text;
        return joined;
    }();
    return source;
}

const std::vector<webkit::UserScript>& MFUserScriptLibrary::userScripts() {
    // The flag is passed negated: kInjectedAtDocumentEnd is true, so the script gets false.
    static const std::vector<webkit::UserScript> scripts = {
        webkit::UserScript{userScriptSource(), !kInjectedAtDocumentEnd, kForMainFrameOnly}};
    return scripts;
}

} // namespace tessel::quillon
