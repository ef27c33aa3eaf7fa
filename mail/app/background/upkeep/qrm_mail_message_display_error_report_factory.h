// The metrics report of a message that failed to display: the message
// record and, by the error's domain, its MIME error or its loading error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/mailengine/mf_library.h"
#include "platform/primlib/error.h"

namespace tessel::quillon {

inline constexpr const char* MFMIMEErrorDomain = "MFMIMEErrorDomain";
inline constexpr const char* MFMessageLoadingContextErrorDomain = "MFMessageLoadingContextErrorDomain";

// The message record of a report (what identifies the message, not its
// content: no addresses, no subject).
struct QRMMailMessage {
    int64_t conversationID = 0;
    uint32_t libraryID = 0;
    bool hasMessage = false;
    static QRMMailMessage initWithMailMessage(const mail::MFMailMessage* message);
};

struct QRMMailMessageDisplayErrorReport {
    QRMMailMessage message;
    std::optional<int64_t> mimeError;
    std::optional<int64_t> loadingError;

    void setMessage(QRMMailMessage m) { message = m; }
    void setMimeError(int64_t code) { mimeError = code; }
    void setLoadingError(int64_t code) { loadingError = code; }

    static QRMMailMessageDisplayErrorReport initWithMessageError(const mail::MFMailMessage* message,
                                                                 const prim::Ref<prim::Error>& error);
};

} // namespace tessel::quillon
