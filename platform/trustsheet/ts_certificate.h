// Certificates as the certificate views and the S/MIME code read them:
// one X.509 certificate from DER or PEM bytes (through OpenSSL), with the
// names and addresses a mail screen shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessel::trustsheet {

// Certificates larger than this are refused before they are parsed.
inline constexpr size_t kTSMaxCertificateSize = 64 * 1024;

struct TSCertificate {
    std::vector<uint8_t> der;
    std::optional<std::string> commonName;
    // rfc822Name entries of the subject alternative names, then the
    // subject's emailAddress, lower case, without repeats.
    std::vector<std::string> emailAddresses;
    std::string subjectSummary; // one line: "CN=..., O=..."
    std::string issuerSummary;
    int64_t notBefore = 0; // seconds since 1970
    int64_t notAfter = 0;
    bool isCertificateAuthority = false;
    std::string sha256; // lower-case hex of the DER

    std::optional<std::string> firstEmailAddress() const {
        return emailAddresses.empty() ? std::nullopt : std::optional<std::string>(emailAddresses.front());
    }
};
using TSCertificateRef = std::shared_ptr<const TSCertificate>;

// One certificate: DER, or PEM ("-----BEGIN CERTIFICATE-----"). Null with
// `error` set for anything else: empty or over kTSMaxCertificateSize,
// unreadable, or DER with bytes after the certificate.
TSCertificateRef TSCertificateCreateWithData(const uint8_t* data, size_t size, std::string* error = nullptr);
inline TSCertificateRef TSCertificateCreateWithData(const std::vector<uint8_t>& data, std::string* error = nullptr) {
    return TSCertificateCreateWithData(data.data(), data.size(), error);
}

// The certificate as PEM text.
std::string TSCertificateCopyPEM(const TSCertificate& certificate);

} // namespace tessel::trustsheet
