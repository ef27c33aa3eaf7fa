// The content URLs of message loading contexts: each context gets one URL
// of its own the first time it is asked for ("<scheme>:<n>", n counting up
// from 0 in the process), which lives as long as the context, and a URL
// finds its context while the context lives. Query items and the letter
// case of the scheme do not change which context a URL finds. Locked: used
// from the main thread and the URL-loading threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/foundation/gnd_url.h"

namespace tessel::quillon {

class MFMessageContentURLProtocolRegistry {
public:
    static const std::shared_ptr<MFMessageContentURLProtocolRegistry>& sharedRegistry();

    // The context's URL, made on first request; null for a null context.
    gnd::GndURLRef URLForLoadingContextScheme(const compose::MFMessageLoadingContextRef& context,
                                              std::string_view scheme);
    // Null when no living context owns the URL.
    compose::MFMessageLoadingContextRef loadingContextForURL(const gnd::GndURLRef& url);
    // Living entries (tests).
    size_t count();

private:
    static std::string key(const gnd::GndURL& url, bool withQuery);
    void purgeLocked();

    std::mutex lock_;
    // URL key → context, weak on both sides: the context holds its URL in
    // `urls_`, which forgets it once the context is gone.
    std::map<std::string, std::weak_ptr<compose::MFMessageLoadingContext>> storage_;
    std::map<std::weak_ptr<compose::MFMessageLoadingContext>, gnd::GndURLRef, std::owner_less<>> urls_;
};

} // namespace tessel::quillon
