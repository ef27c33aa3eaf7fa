// Certificates as a message or a peer may carry them: any bytes give one
// certificate or none, and what it says can be written out and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/trustsheet/ts_certificate.h"
#include "platform/trustsheet/ts_smime.h"

using namespace tessel::trustsheet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (auto c = TSCertificateCreateWithData(data, size)) {
        auto again = TSCertificateCreateWithData(c->der);
        if (!again || again->sha256 != c->sha256 || again->emailAddresses != c->emailAddresses) std::abort();
        for (const auto& e : c->emailAddresses)
            if (e.empty()) std::abort();
    }
    // The same bytes as a signed message's body.
    auto r = TSSMIMEEvaluateMessage(data, size);
    if (r.signatureValid && !r.isSigned) std::abort();
    return 0;
}
