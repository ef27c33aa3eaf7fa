// MFUserScriptLibrary: the one user script every message web view runs. Its
// source is four texts kept in the program as UTF-8 byte arrays with their
// lengths (attachment elements, the document reformatter, large-attachment
// links, the content view), joined in that order without separators: the
// reformatter must exist before the last text makes the page's one. It is
// injected at document end into every frame, not only the main frame.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/webkit/webkit.h"

namespace tessel::quillon {

class MFUserScriptLibrary {
public:
    static constexpr bool kInjectedAtDocumentEnd = true;
    static constexpr bool kForMainFrameOnly = false;

    // The one script, for a web view's configuration: made the first time
    // it is asked for, the same afterwards.
    static const std::vector<webkit::UserScript>& userScripts();
    // Joined the first time it is asked for, once per process from any
    // thread; the same text afterwards.
    static const std::string& userScriptSource();
    // The four texts, in order.
    static std::vector<std::string_view> userScriptTexts();
};

} // namespace tessel::quillon
