// S/MIME messages through OpenSSL's CMS: what kind a message is, whether
// its signature holds, and the certificates that signed it. Trust in those
// certificates is a separate question (ts_trust_store.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/trustsheet/ts_certificate.h"

namespace tessel::trustsheet {

// Messages larger than this are not looked into.
inline constexpr size_t kTSMaxSMIMEMessageSize = 32 * 1024 * 1024;

struct TSSMIMEResult {
    bool isSigned = false;
    bool isEncrypted = false;
    // Signed: whether every signature verified over the content.
    bool signatureValid = false;
    // The signers' certificates, in signer order; and every certificate the
    // message carries (intermediates included).
    std::vector<TSCertificateRef> signers;
    std::vector<TSCertificateRef> certificates;
    std::string error; // why a signed message did not verify, or could not be read
};

// A whole MIME entity (an RFC 822 message or its top part). Neither
// multipart/signed nor application/pkcs7-mime: a result with both flags
// false and no error.
TSSMIMEResult TSSMIMEEvaluateMessage(const uint8_t* data, size_t size);
inline TSSMIMEResult TSSMIMEEvaluateMessage(const std::vector<uint8_t>& data) {
    return TSSMIMEEvaluateMessage(data.data(), data.size());
}

// For tests and tools: a multipart/signed entity of `content` (a MIME
// entity, CRLF line ends) signed by the PEM key and certificate, with the
// extra certificates (PEM) carried along. Empty on failure.
std::string TSSMIMESignDetached(const std::string& content, const std::string& keyPEM, const std::string& certificatePEM,
                                const std::vector<std::string>& extraCertificatesPEM = {});

} // namespace tessel::trustsheet
