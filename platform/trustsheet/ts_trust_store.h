// Certificate trust for the mail screens: which roots are trusted, the
// trust exceptions the user made, the certificates installed for senders,
// and the evaluation of one certificate against them (OpenSSL's chain
// verification).
//
// Everything is kept under TESSEL_ROOT, Library/Keychains/TrustSheet:
// anchors/*.pem (trusted roots), exceptions/<sha256> (empty files) and
// installed/<sha256>.der. File names are only ever fingerprints, so nothing
// a certificate says can name a path. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/trustsheet/ts_certificate.h"

namespace tessel::trustsheet {

// The outcome of an evaluation, numbered as the mail engine's trust
// actions: 1 nothing to do, 2 the chain does not lead to a trusted root,
// 3 the certificate is outside its validity period.
inline constexpr int64_t kTSTrustActionTrusted = 1;
inline constexpr int64_t kTSTrustActionUntrusted = 2;
inline constexpr int64_t kTSTrustActionInvalid = 3;

struct TSTrustEvaluation {
    int64_t action = kTSTrustActionUntrusted;
    std::string reason; // OpenSSL's words when not trusted
};

// What is installed for an address: 1 this certificate, 2 another one.
inline constexpr int64_t kTSInstalledNone = 0;
inline constexpr int64_t kTSInstalledThis = 1;
inline constexpr int64_t kTSInstalledOther = 2;

class TSTrustStore {
public:
    static TSTrustStore& shared();
    // Under TESSEL_ROOT as resolved at the call.
    static std::filesystem::path directory();

    // For tests and tools: trusts a root.
    bool addAnchorCertificate(const TSCertificate& certificate);
    std::vector<TSCertificateRef> anchorCertificates() const;

    bool hasTrustException(const TSCertificate& certificate) const;
    bool addTrustException(const TSCertificate& certificate);
    bool removeTrustException(const TSCertificate& certificate);

    int64_t installedStatus(const TSCertificate& certificate, const std::string& emailAddress) const;
    bool installCertificate(const TSCertificate& certificate);
    bool removeInstalledCertificate(const TSCertificate& certificate);

    // The leaf against the anchors, helped by the intermediates, at `when`
    // (seconds since 1970; 0 for now). A trust exception makes any
    // certificate trusted.
    TSTrustEvaluation evaluate(const TSCertificate& leaf, const std::vector<TSCertificateRef>& intermediates,
                               int64_t when = 0) const;

private:
    TSTrustStore() = default;
    mutable std::mutex mutex_;
};

} // namespace tessel::trustsheet
