// Between the trust sheet's units: certificates as OpenSSL objects.
#pragma once

#include <openssl/x509.h>

#include <memory>

#include "platform/trustsheet/ts_certificate.h"

namespace tessel::trustsheet::detail {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// The record of an OpenSSL certificate (null when it has no DER form).
TSCertificateRef certificateFromX509(X509* x509);
X509Ptr x509FromCertificate(const TSCertificate& certificate);

} // namespace tessel::trustsheet::detail
