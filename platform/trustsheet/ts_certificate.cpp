/*
 * Turns certificate bytes into an immutable record that needs no OpenSSL object afterwards, and
 * turns such a record back into an OpenSSL object or PEM text. Input bytes are size-checked,
 * parsed as PEM or DER, and handed to certificateFromX509, which encodes the certificate again and
 * fills in the names, addresses, dates and digest. The DER bytes in the record are what the way
 * back parses, so the other fields are derived copies for display and comparison.
 */
#include "platform/trustsheet/ts_certificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

#include "platform/trustsheet/ts_certificate_openssl.h"

namespace tessel::trustsheet {
namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// An ASN.1 string as UTF-8; none when it cannot be converted or holds a NUL
// (a name with a NUL in it would show one thing and compare as another).
std::optional<std::string> utf8(const ASN1_STRING* s) {
    if (!s) return std::nullopt;
    unsigned char* out = nullptr;
    const int n = ASN1_STRING_to_UTF8(&out, s);
    if (n < 0) return std::nullopt;
    // Copied by length, since a C string copy would stop at an embedded NUL and hide it from the
    // test below. Freeing before that test releases the buffer on both outcomes.
    std::string text(reinterpret_cast<const char*>(out), size_t(n));
    OPENSSL_free(out);
    if (text.find('\0') != std::string::npos) return std::nullopt;
    return text;
}

std::optional<std::string> nameEntry(X509_NAME* name, int nid) {
    // Starting at -1 finds the first entry of this kind; further ones in the name are ignored.
    const int i = X509_NAME_get_index_by_NID(name, nid, -1);
    if (i < 0) return std::nullopt;
    return utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
}

std::string summary(X509_NAME* name) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return {};
    // Without the MSB escape flag, UTF-8 letters beyond ASCII stay readable instead of turning
    // into backslash hex codes.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* p = nullptr;
    const long n = BIO_get_mem_data(bio, &p);
    std::string text(p ? p : "", n > 0 ? size_t(n) : 0);
    BIO_free(bio);
    return text;
}

int64_t seconds(const ASN1_TIME* t) {
    struct tm tm {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
    // timegm reads the broken-down time as UTC; mktime would shift it by the local time zone. Zero
    // stands for a missing or unreadable time.
    return int64_t(timegm(&tm));
}

} // namespace

namespace detail {

// Borrows x509; the caller still has to free it.
TSCertificateRef certificateFromX509(X509* x509) {
    if (!x509) return nullptr;
    auto c = std::make_shared<TSCertificate>();
    const int len = i2d_X509(x509, nullptr);
    if (len <= 0) return nullptr;
    c->der.resize(size_t(len));
    // i2d_X509 moves the pointer it is given past what it wrote, so it gets a copy. The earlier
    // call with null only measured the length.
    unsigned char* p = c->der.data();
    i2d_X509(x509, &p);

    X509_NAME* subject = X509_get_subject_name(x509);
    c->commonName = nameEntry(subject, NID_commonName);
    auto addEmail = [&](std::optional<std::string> e) {
        if (!e || e->empty()) return;
        auto l = lower(*e);
        if (std::find(c->emailAddresses.begin(), c->emailAddresses.end(), l) == c->emailAddresses.end())
            c->emailAddresses.push_back(std::move(l));
    };
    if (auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x509, NID_subject_alt_name, nullptr, nullptr))) {
        for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
            const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
            if (n->type == GEN_EMAIL) addEmail(utf8(n->d.rfc822Name));
        }
        GENERAL_NAMES_free(names);
    }
    // Added after the alternative names, so firstEmailAddress falls back to the subject's address
    // only when those gave none.
    addEmail(nameEntry(subject, NID_pkcs9_emailAddress));
    c->subjectSummary = summary(subject);
    c->issuerSummary = summary(X509_get_issuer_name(x509));
    c->notBefore = seconds(X509_get0_notBefore(x509));
    c->notAfter = seconds(X509_get0_notAfter(x509));
    c->isCertificateAuthority = X509_check_ca(x509) > 0;

    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    if (EVP_Digest(c->der.data(), c->der.size(), md, &mdLen, EVP_sha256(), nullptr) == 1) {
        static const char* hex = "0123456789abcdef";
        for (unsigned i = 0; i < mdLen; ++i) {
            // High four bits first: the byte 0x3f becomes "3f", and the 32 bytes make 64
            // characters. If the digest fails, the string stays empty.
            c->sha256 += hex[md[i] >> 4];
            c->sha256 += hex[md[i] & 15];
        }
    }
    return c;
}

// The caller owns the new object; it is null when the stored bytes do not parse.
X509Ptr x509FromCertificate(const TSCertificate& certificate) {
    const unsigned char* p = certificate.der.data();
    return X509Ptr(d2i_X509(nullptr, &p, long(certificate.der.size())));
}

} // namespace detail

TSCertificateRef TSCertificateCreateWithData(const uint8_t* data, size_t size, std::string* error) {
    auto fail = [&](const char* why) -> TSCertificateRef {
        if (error) *error = why;
        return nullptr;
    };
    if (!data || size == 0) return fail("no certificate data");
    // Checked before any parsing, and it also keeps the casts of size to int and long below in
    // range.
    if (size > kTSMaxCertificateSize) return fail("certificate data too large");
    static const char kPEM[] = "-----BEGIN CERTIFICATE-----";
    detail::X509Ptr x509;
    const size_t pemLen = sizeof kPEM - 1;
    // The marker may stand anywhere, so text ahead of the PEM block is accepted. The length leaves
    // out the literal's closing NUL, which the data would not contain.
    const bool pem = size >= pemLen && std::search(data, data + size, kPEM, kPEM + pemLen) != data + size;
    if (pem) {
        BIO* bio = BIO_new_mem_buf(data, int(size));
        if (!bio) return fail("out of memory");
        x509.reset(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
        BIO_free(bio);
    } else {
        const unsigned char* p = data;
        x509.reset(d2i_X509(nullptr, &p, long(size)));
        // d2i_X509 leaves p just past the certificate it read, so any other position than the end
        // means trailing bytes.
        if (x509 && p != data + size) return fail("bytes after the certificate");
    }
    if (!x509) return fail("not a certificate");
    auto c = detail::certificateFromX509(x509.get());
    if (!c) return fail("not a certificate");
    return c;
}

std::string TSCertificateCopyPEM(const TSCertificate& certificate) {
    auto x509 = detail::x509FromCertificate(certificate);
    if (!x509) return {};
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return {};
    PEM_write_bio_X509(bio, x509.get());
    char* p = nullptr;
    const long n = BIO_get_mem_data(bio, &p);
    std::string text(p ? p : "", n > 0 ? size_t(n) : 0);
    BIO_free(bio);
    return text;
}

} // namespace tessel::trustsheet
