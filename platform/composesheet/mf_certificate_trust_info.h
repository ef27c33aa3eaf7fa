// MFCertificateTrustInfo: what the mail engine knows of one S/MIME
// certificate of a sender (its trust action, whether it is installed in
// the credential store, its addresses), and the S/MIME state of a loaded
// message: whether it is signed or encrypted, and by whom. The least
// form: the loader that verifies a message fills these in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessel::compose {

// Posted (object: the trust info) when a certificate's trust changes.
inline constexpr const char* MFCertificateTrustInfoTrustDidChangeNotification =
    "MFCertificateTrustInfoTrustDidChangeNotification";

// Trust actions; 1 means nothing is left for the user to do.
inline constexpr int64_t MFCertificateTrustActionNone = 0;
inline constexpr int64_t MFCertificateTrustActionTrusted = 1;
inline constexpr int64_t MFCertificateTrustActionUntrusted = 2;
inline constexpr int64_t MFCertificateTrustActionInvalid = 3;

// S/MIME error codes of the mail engine.
inline constexpr int64_t MFSMIMEErrorCodeDecryption = 1035;
inline constexpr int64_t MFSMIMEErrorCodeSignature = 1036;

struct MFSMIMEError {
    int64_t code = 0;
    std::string description;
};
using MFSMIMEErrorRef = std::shared_ptr<const MFSMIMEError>;

class MFCertificateTrustInfo {
public:
    // The record of one certificate of a message, read from the trust
    // store: its evaluation (helped by the message's other certificates),
    // exception and installation. `certificateType` 1 for an encryption
    // certificate. Null for bytes that are not a certificate.
    static std::shared_ptr<MFCertificateTrustInfo> trustInfoForCertificateData(
        const std::vector<uint8_t>& der, const std::vector<std::vector<uint8_t>>& otherCertificates,
        int64_t certificateType, std::string sender);

    // Each changes the trust store, reads the record's state again from it
    // and posts MFCertificateTrustInfoTrustDidChangeNotification (object:
    // this record). False when the store refused (nothing is posted).
    bool addTrustException();
    bool removeTrustException();
    bool saveCertificateToCredstore();
    bool removeCertificateFromCredstore();
    // Reads action, exception and installation again.
    void refresh();

    int64_t action = MFCertificateTrustActionNone;
    // 1 installed, 2 another certificate is installed for the sender.
    int64_t credstoreStatus = 0;
    // 1 an encryption certificate, else a signing one.
    int64_t certificateType = 0;
    bool canSaveCertificateToCredstore = false;
    bool hasTrustException = false;
    // The evaluation could not finish without the network (an issuer or a
    // revocation answer only the network gives). This system's trust store
    // has everything it evaluates with on disk, so it never asks that.
    bool needsNetworkTrustEvaluation = false;
    std::optional<std::string> emailAddress;
    std::optional<std::string> commonName;
    std::string sender;
    // The certificate as DER, for the certificate view.
    std::vector<uint8_t> trust;
    // The message's other certificates (DER), the chain's helpers.
    std::vector<std::vector<uint8_t>> intermediates;
};
using MFCertificateTrustInfoRef = std::shared_ptr<MFCertificateTrustInfo>;

struct MFMessageSigner {
    MFCertificateTrustInfoRef signingCertificateTrustInfo;
    MFCertificateTrustInfoRef encryptionCertificateTrustInfo;  // may be null
    bool hasSeparateSigningAndEncryptionCertificates() const { return encryptionCertificateTrustInfo != nullptr; }
};
using MFMessageSignerRef = std::shared_ptr<const MFMessageSigner>;

struct MFMessageLoadingContextSMIMEInfo {
    bool isMessageSigned = false;
    bool isMessageEncrypted = false;
    std::vector<MFMessageSignerRef> signers;
    MFMessageSignerRef firstSigner() const { return signers.empty() ? nullptr : signers.front(); }
};
using MFMessageLoadingContextSMIMEInfoRef = std::shared_ptr<const MFMessageLoadingContextSMIMEInfo>;

} // namespace tessel::compose
