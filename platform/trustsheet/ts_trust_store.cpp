/*
 * Keeps anchors, exceptions and installed certificates as files and judges a leaf certificate
 * against them. Methods that build a path from a fingerprint check its form first, then take the
 * mutex. Nothing is cached: each query goes to the disk again. evaluate looks for an exception
 * first and otherwise hands the anchors and intermediates to OpenSSL. It calls two methods that
 * lock the mutex themselves, so it must not hold it: std::mutex is not recursive.
 */
#include "platform/trustsheet/ts_trust_store.h"

#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/base/paths.h"
#include "platform/trustsheet/ts_certificate_openssl.h"

namespace tessel::trustsheet {
namespace fs = std::filesystem;
namespace {

bool writeFile(const fs::path& path, const std::string& bytes) {
    if (!paths::ensureDirectory(path.parent_path(), 0700)) return false;
    // The temporary file sits beside its target, so the rename stays within one file system and
    // replaces the old file in one step; a failed write leaves the old file as it was.
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::fstream::binary | std::fstream::trunc);
        if (!out) return false;
        out << bytes;
        // A write error may show only once the buffer is flushed, so this is checked before the
        // rename.
        if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    return !ec;
}

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::fstream::binary);
    if (!in) return {};
    std::vector<uint8_t> bytes;
    char buffer[4096];
    // The last read can come up short and fail while still delivering bytes, hence the gcount
    // test: 5000 bytes arrive as 4096, then 904, then 0, which ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        if (bytes.size() > kTSMaxCertificateSize) return {};
    }
    return bytes;
}

// A directory that cannot be opened gives an empty list, and files that do not parse are skipped.
// The contents decide, not the file names.
std::vector<TSCertificateRef> certificatesIn(const fs::path& dir) {
    std::vector<TSCertificateRef> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        if (auto c = TSCertificateCreateWithData(readFile(entry.path()))) out.push_back(std::move(c));
    }
    return out;
}

// A fingerprint is the only thing that becomes a file name.
bool isFingerprint(const std::string& s) {
    // A SHA-256 digest is 32 bytes, so 64 hex digits. Upper case is refused, which leaves one
    // spelling per certificate.
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

} // namespace

TSTrustStore& TSTrustStore::shared() {
    // Never deleted, so the store remains usable while other static objects are destroyed at exit.
    static TSTrustStore* store = new TSTrustStore;
    return *store;
}

fs::path TSTrustStore::directory() { return paths::resolve("Library/Keychains/TrustSheet"); }

bool TSTrustStore::addAnchorCertificate(const TSCertificate& certificate) {
    if (!isFingerprint(certificate.sha256)) return false;
    std::lock_guard lock(mutex_);
    return writeFile(directory() / "anchors" / (certificate.sha256 + ".pem"), TSCertificateCopyPEM(certificate));
}

std::vector<TSCertificateRef> TSTrustStore::anchorCertificates() const {
    std::lock_guard lock(mutex_);
    return certificatesIn(directory() / "anchors");
}

bool TSTrustStore::hasTrustException(const TSCertificate& certificate) const {
    if (!isFingerprint(certificate.sha256)) return false;
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // The file's presence is the exception. A path that cannot be examined counts as no exception.
    return fs::exists(directory() / "exceptions" / certificate.sha256, ec);
}

bool TSTrustStore::addTrustException(const TSCertificate& certificate) {
    if (!isFingerprint(certificate.sha256)) return false;
    std::lock_guard lock(mutex_);
    return writeFile(directory() / "exceptions" / certificate.sha256, {});
}

bool TSTrustStore::removeTrustException(const TSCertificate& certificate) {
    if (!isFingerprint(certificate.sha256)) return false;
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // False also when there was nothing to remove.
    return fs::remove(directory() / "exceptions" / certificate.sha256, ec);
}

int64_t TSTrustStore::installedStatus(const TSCertificate& certificate, const std::string& emailAddress) const {
    std::lock_guard lock(mutex_);
    int64_t status = kTSInstalledNone;
    for (const auto& c : certificatesIn(directory() / "installed")) {
        // An exact match wins at once, even after another certificate for the address was seen;
        // kTSInstalledOther is merely remembered until the scan ends.
        if (c->sha256 == certificate.sha256) return kTSInstalledThis;
        for (const auto& e : c->emailAddresses)
            if (e == emailAddress) status = kTSInstalledOther;
    }
    return status;
}

bool TSTrustStore::installCertificate(const TSCertificate& certificate) {
    if (!isFingerprint(certificate.sha256)) return false;
    std::lock_guard lock(mutex_);
    return writeFile(directory() / "installed" / (certificate.sha256 + ".der"),
                     std::string(certificate.der.begin(), certificate.der.end()));
}

bool TSTrustStore::removeInstalledCertificate(const TSCertificate& certificate) {
    if (!isFingerprint(certificate.sha256)) return false;
    std::lock_guard lock(mutex_);
    std::error_code ec;
    return fs::remove(directory() / "installed" / (certificate.sha256 + ".der"), ec);
}

TSTrustEvaluation TSTrustStore::evaluate(const TSCertificate& leaf, const std::vector<TSCertificateRef>& intermediates,
                                         int64_t when) const {
    TSTrustEvaluation result;
    if (hasTrustException(leaf)) {
        result.action = kTSTrustActionTrusted;
        return result;
    }
    auto x509 = detail::x509FromCertificate(leaf);
    if (!x509) {
        result.reason = "unreadable certificate";
        return result;
    }
    X509_STORE* store = X509_STORE_new();
    STACK_OF(X509)* chain = sk_X509_new_null();
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    // Pushing onto the stack takes no reference, so held keeps the intermediates alive through the
    // verification. The store takes its own reference to each anchor.
    std::vector<detail::X509Ptr> held;
    if (store && chain && ctx) {
        for (const auto& anchor : anchorCertificates())
            if (auto a = detail::x509FromCertificate(*anchor)) X509_STORE_add_cert(store, a.get());
        for (const auto& c : intermediates) {
            if (!c) continue;
            if (auto i = detail::x509FromCertificate(*c)) {
                sk_X509_push(chain, i.get());
                held.push_back(std::move(i));
            }
        }
        if (X509_STORE_CTX_init(ctx, store, x509.get(), chain) == 1) {
            X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SMIME_SIGN);
            if (when != 0) X509_STORE_CTX_set_time(ctx, 0, time_t(when));
            if (X509_verify_cert(ctx) == 1) {
                result.action = kTSTrustActionTrusted;
            } else {
                const int err = X509_STORE_CTX_get_error(ctx);
                result.reason = X509_verify_cert_error_string(err);
                // Just these two errors mean a validity problem; another error, such as a missing
                // issuer, gives Untrusted.
                result.action = (err == X509_V_ERR_CERT_HAS_EXPIRED || err == X509_V_ERR_CERT_NOT_YET_VALID)
                                    ? kTSTrustActionInvalid
                                    : kTSTrustActionUntrusted;
            }
        }
    }
    // sk_X509_free releases the stack but not its certificates, which held owns. All three calls
    // accept null, so a failed allocation also ends here, with the action still at its default,
    // untrusted.
    X509_STORE_CTX_free(ctx);
    sk_X509_free(chain);
    X509_STORE_free(store);
    return result;
}

} // namespace tessel::trustsheet
