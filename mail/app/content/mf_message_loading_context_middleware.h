// What a message view controller holds of the observers it attaches to the
// loading context of the message it shows (the retry and the error-reporting
// middleware): each observes its context for as long as it is held.
#pragma once

#include <memory>

namespace tessel::quillon {

class MFMessageLoadingContextMiddleware {
public:
    virtual ~MFMessageLoadingContextMiddleware() = default;
};
using MFMessageLoadingContextMiddlewareRef = std::shared_ptr<MFMessageLoadingContextMiddleware>;

} // namespace tessel::quillon
