/*
 * Classifies a MIME entity by its top Content-Type, checks the signature of a signed one through
 * CMS and collects its certificates; it can also produce a detached signature. Evaluation stops
 * early for other types and for mail declared as encrypted, and otherwise lets the parsed CMS type
 * settle whether it is signed or enveloped. Validity covers the content alone, so callers still
 * have to judge the signers. Both directions free their OpenSSL objects by hand and clear the
 * thread's error queue after using CMS.
 */
#include "platform/trustsheet/ts_smime.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/trustsheet/ts_certificate_openssl.h"

namespace tessel::trustsheet {
namespace {

std::string lowerCopy(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string lastOpenSSLError() {
    // Takes the oldest queued error and drops the rest, so they cannot be reported as the cause of
    // a later failure.
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e) return "unknown error";
    char buffer[256];
    ERR_error_string_n(e, buffer, sizeof buffer);
    return buffer;
}

// The top Content-Type value of the entity, lower case; the header block
// ends at the first empty line.
std::string topContentType(std::string_view text) {
    size_t pos = 0;
    std::string value;
    bool inType = false;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // After a last line without a newline this goes past the end of the text, which ends the
        // loop.
        pos = end + 1;
        if (line.empty()) break;
        if (line[0] == ' ' || line[0] == '\t') {
            // A folded header goes on in lines that begin with a space or tab. "Content-Type:
            // multipart/signed;" followed by " micalg=sha-256" gives " multipart/signed;
            // micalg=sha-256", while continuations of other headers are dropped.
            if (inType) value += std::string(line);
            continue;
        }
        inType = false;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (lowerCopy(line.substr(0, colon)) == "content-type") {
            value = std::string(line.substr(colon + 1));
            inType = true;
        }
    }
    return lowerCopy(value);
}

} // namespace

TSSMIMEResult TSSMIMEEvaluateMessage(const uint8_t* data, size_t size) {
    TSSMIMEResult result;
    if (!data || size == 0) return result;
    // This limit also keeps the cast of size to int for the memory BIO in range.
    if (size > kTSMaxSMIMEMessageSize) {
        result.error = "message too large";
        return result;
    }
    const std::string type = topContentType(std::string_view(reinterpret_cast<const char*>(data), size));
    const bool multipartSigned = type.find("multipart/signed") != std::string::npos;
    const bool pkcs7 = type.find("application/pkcs7-mime") != std::string::npos ||
                       type.find("application/x-pkcs7-mime") != std::string::npos;
    if (!multipartSigned && !pkcs7) return result;
    // The type parameter allows an answer without parsing. It may be absent, so the CMS type is
    // looked at again below.
    if (pkcs7 && type.find("enveloped-data") != std::string::npos) {
        // No private key of the user's is here to open it with.
        result.isEncrypted = true;
        return result;
    }
    // Set before parsing, so a message with an unreadable signature is reported as signed with an
    // error, not as plain mail.
    result.isSigned = true;

    BIO* in = BIO_new_mem_buf(data, int(size));
    BIO* content = nullptr;
    // content is set for multipart/signed, where the signed part stands outside the CMS structure;
    // it stays null when the structure holds the content itself.
    CMS_ContentInfo* cms = in ? SMIME_read_CMS(in, &content) : nullptr;
    if (!cms) {
        result.error = "unreadable signature: " + lastOpenSSLError();
        BIO_free(content);
        BIO_free(in);
        return result;
    }
    if (OBJ_obj2nid(CMS_get0_type(cms)) == NID_pkcs7_enveloped) {
        result.isSigned = false;
        result.isEncrypted = true;
    } else {
        // Collected before verification, so the certificates are available even when the signature
        // fails. get1 hands over references, hence the pop_free that releases each one with the
        // stack.
        if (STACK_OF(X509)* certs = CMS_get1_certs(cms)) {
            for (int i = 0; i < sk_X509_num(certs); ++i)
                if (auto c = detail::certificateFromX509(sk_X509_value(certs, i))) result.certificates.push_back(c);
            sk_X509_pop_free(certs, X509_free);
        }
        // The signature over the content only; whom to trust is asked of
        // the trust store afterwards.
        BIO* out = BIO_new(BIO_s_mem());
        const unsigned flags = CMS_NO_SIGNER_CERT_VERIFY | (content ? CMS_BINARY : 0);
        // The content written to out is thrown away; only the verdict is kept. No certificate
        // store is needed because the flags leave out the chain check.
        result.signatureValid = out && CMS_verify(cms, nullptr, nullptr, content, out, flags) == 1;
        if (!result.signatureValid) result.error = "signature does not verify: " + lastOpenSSLError();
        BIO_free(out);
        // Has to follow CMS_verify, which matches signers to their certificates. The list can be
        // filled although signatureValid is false, so it proves nothing alone. get0 lends the
        // certificates, so only the stack is freed, and cms must live until they are copied.
        if (STACK_OF(X509)* signers = CMS_get0_signers(cms)) {
            for (int i = 0; i < sk_X509_num(signers); ++i)
                if (auto c = detail::certificateFromX509(sk_X509_value(signers, i))) result.signers.push_back(c);
            sk_X509_free(signers);
        }
        ERR_clear_error();
    }
    CMS_ContentInfo_free(cms);
    BIO_free(content);
    BIO_free(in);
    return result;
}

std::string TSSMIMESignDetached(const std::string& content, const std::string& keyPEM, const std::string& certificatePEM,
                                const std::vector<std::string>& extraCertificatesPEM) {
    std::string out;
    BIO* keyBio = BIO_new_mem_buf(keyPEM.data(), int(keyPEM.size()));
    BIO* certBio = BIO_new_mem_buf(certificatePEM.data(), int(certificatePEM.size()));
    EVP_PKEY* key = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
    X509* cert = certBio ? PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr) : nullptr;
    STACK_OF(X509)* extra = sk_X509_new_null();
    for (const auto& pem : extraCertificatesPEM) {
        BIO* b = BIO_new_mem_buf(pem.data(), int(pem.size()));
        // The stack takes over the certificate and frees it at the end. An extra that cannot be
        // read is left out without failing the signing.
        if (X509* x = b ? PEM_read_bio_X509(b, nullptr, nullptr, nullptr) : nullptr) sk_X509_push(extra, x);
        BIO_free(b);
    }
    BIO* in = BIO_new_mem_buf(content.data(), int(content.size()));
    // Streamed: the signature is made once, while the entity is written (a
    // finished structure would be signed a second time by the writer).
    const unsigned flags = CMS_DETACHED | CMS_BINARY;
    // A missing key, certificate or input gives null here and falls through to the shared cleanup
    // with out still empty.
    CMS_ContentInfo* cms = (key && cert && in) ? CMS_sign(cert, key, extra, in, flags | CMS_STREAM) : nullptr;
    if (cms) {
        BIO* sink = BIO_new(BIO_s_mem());
        // The writer gets its own reader, which starts at the first byte of the content whatever
        // has been read from in.
        BIO* again = BIO_new_mem_buf(content.data(), int(content.size()));
        if (sink && again && SMIME_write_CMS(sink, cms, again, flags | CMS_STREAM | CMS_CRLFEOL) == 1) {
            char* p = nullptr;
            const long n = BIO_get_mem_data(sink, &p);
            if (p && n > 0) out.assign(p, size_t(n));
        }
        BIO_free(again);
        BIO_free(sink);
        CMS_ContentInfo_free(cms);
    }
    // Reached on success and failure alike; these free functions accept null, so no step needs to
    // know how far the work got.
    BIO_free(in);
    sk_X509_pop_free(extra, X509_free);
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(certBio);
    BIO_free(keyBio);
    ERR_clear_error();
    return out;
}

} // namespace tessel::trustsheet
