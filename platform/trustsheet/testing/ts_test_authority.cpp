/*
 * Makes keys and X.509 certificates with OpenSSL for tests; one routine builds roots, issued
 * certificates and self-signed ones. An authority creates its key and root when constructed and
 * signs with them later. Each issued identity gets a fresh key and leaves as PEM text, so it does
 * not depend on the authority's lifetime.
 */
#include "platform/trustsheet/testing/ts_test_authority.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <ctime>
#include <stdexcept>

namespace tessel::trustsheet::testing {

// Owns both OpenSSL objects. The free functions accept null, so a half-filled Key can be destroyed
// when construction throws.
struct TSTestAuthority::Key {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    ~Key() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

namespace {

EVP_PKEY* newKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) throw std::runtime_error("cannot make a test key");
    return key;
}

std::string pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher is given, so the key is written unencrypted and no passphrase is asked for.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* p = nullptr;
    const long n = BIO_get_mem_data(bio, &p);
    // The bytes belong to the BIO and are not null-terminated, so they are copied by length before
    // it is freed.
    std::string out(p, size_t(n));
    BIO_free(bio);
    return out;
}

std::string pem(X509* x) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x);
    char* p = nullptr;
    const long n = BIO_get_mem_data(bio, &p);
    std::string out(p, size_t(n));
    BIO_free(bio);
    return out;
}

void addExtension(X509* issuer, X509* subject, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context gives extension values access to the certificates; "hash", for one, is computed
    // from the subject's public key.
    X509V3_set_ctx(&ctx, issuer, subject, nullptr, nullptr, 0);
    if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)) {
        // X509_add_ext appends a copy, so the extension made here must still be freed.
        X509_add_ext(subject, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

// `altNames`: the subject alternative names as OpenSSL's configuration
// writes them ("email:a@x.example,DNS:host.example"); none when empty.
X509* makeCertificate(EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey, const std::string& altNames,
                      const std::optional<std::string>& commonName, bool ca, int64_t notBefore, int days,
                      const std::optional<std::string>& subjectEmail = std::nullopt) {
    // Shared by all authorities in the process, so two certificates for the same address and name
    // still differ in serial number.
    static std::atomic<long> serial{1000};
    X509* x = X509_new();
    // The version field counts from zero: 2 means version 3, the one that may carry extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    const time_t start = notBefore ? time_t(notBefore) : time(nullptr) - 3600;
    ASN1_TIME_set(X509_getm_notBefore(x), start);
    // A start of 1700000000 with 10 days ends at 1700864000.
    ASN1_TIME_set(X509_getm_notAfter(x), start + time_t(days) * 86400);
    X509_set_pubkey(x, subjectKey);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Tessel Tests"), -1, -1, 0);
    if (commonName)
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName->c_str()),
                                   -1, -1, 0);
    if (subjectEmail)
        X509_NAME_add_entry_by_txt(name, "emailAddress", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(subjectEmail->c_str()), -1, -1, 0);
    // Without an issuer the certificate names itself, so the subject name must be complete by this
    // point.
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509* issuerCert = issuer ? issuer : x;
    // An authority may sign certificates and revocation lists but not mail; the others are limited
    // to mail protection and cannot issue.
    if (ca) {
        addExtension(issuerCert, x, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(issuerCert, x, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(issuerCert, x, NID_basic_constraints, "CA:FALSE");
        addExtension(issuerCert, x, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(issuerCert, x, NID_ext_key_usage, "emailProtection");
        if (!altNames.empty()) addExtension(issuerCert, x, NID_subject_alt_name, altNames.c_str());
    }
    addExtension(issuerCert, x, NID_subject_key_identifier, "hash");
    // The signature covers all fields and extensions set above, so it comes last; a later change
    // would break it.
    X509_sign(x, issuerKey, EVP_sha256());
    return x;
}

} // namespace

TSTestAuthority::TSTestAuthority(const std::string& commonName) : key_(std::make_unique<Key>()) {
    key_->key = newKey();
    key_->certificate = makeCertificate(key_->key, nullptr, key_->key, "", commonName, true, 0, 3650);
    root_ = {pem(key_->key), pem(key_->certificate)};
}

// Defined here, where Key is complete, as the unique_ptr needs for deleting it.
TSTestAuthority::~TSTestAuthority() = default;

TSTestIdentity TSTestAuthority::issue(const std::optional<std::string>& emailAddress,
                                      const std::optional<std::string>& commonName, int64_t notBefore, int days) const {
    EVP_PKEY* key = newKey();
    // Without an address the names string is empty, and the certificate gets no alternative names
    // extension at all.
    X509* x = makeCertificate(key, key_->certificate, key_->key, emailAddress ? "email:" + *emailAddress : "",
                              commonName, false, notBefore, days);
    TSTestIdentity id{pem(key), pem(x)};
    X509_free(x);
    EVP_PKEY_free(key);
    return id;
}

TSTestIdentity TSTestAuthority::issueWithNames(const std::string& altNames,
                                               const std::optional<std::string>& subjectEmail) const {
    EVP_PKEY* key = newKey();
    X509* x = makeCertificate(key, key_->certificate, key_->key, altNames, "Named", false, 0, 365, subjectEmail);
    TSTestIdentity id{pem(key), pem(x)};
    X509_free(x);
    EVP_PKEY_free(key);
    return id;
}

TSTestIdentity TSTestAuthority::selfSigned(const std::string& emailAddress, const std::string& commonName) {
    EVP_PKEY* key = newKey();
    // A null issuer and the certificate's own key make it self-signed, yet it is still no
    // authority.
    X509* x = makeCertificate(key, nullptr, key, "email:" + emailAddress, commonName, false, 0, 365);
    TSTestIdentity id{pem(key), pem(x)};
    X509_free(x);
    EVP_PKEY_free(key);
    return id;
}

} // namespace tessel::trustsheet::testing
