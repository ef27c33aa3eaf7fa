/*
 * Builds a record of one certificate from its DER bytes and keeps the record in step with the
 * shared trust store. The factory fills in the identity once, while refresh() derives the state
 * that can change. The four methods that alter the store share one helper, which applies the
 * change, refreshes the record and announces it.
 */
#include "platform/composesheet/mf_certificate_trust_info.h"

#include "platform/foundation/gnd_notification_center.h"
#include "platform/trustsheet/ts_trust_store.h"

namespace tessel::compose {
namespace {

// Bytes that do not parse are left out, so one bad helper certificate does not stop the
// evaluation; the result may be shorter than the input.
std::vector<trustsheet::TSCertificateRef> certificates(const std::vector<std::vector<uint8_t>>& ders) {
    std::vector<trustsheet::TSCertificateRef> out;
    for (const auto& der : ders)
        if (auto c = trustsheet::TSCertificateCreateWithData(der)) out.push_back(std::move(c));
    return out;
}

} // namespace

std::shared_ptr<MFCertificateTrustInfo> MFCertificateTrustInfo::trustInfoForCertificateData(
    const std::vector<uint8_t>& der, const std::vector<std::vector<uint8_t>>& otherCertificates, int64_t certificateType,
    std::string sender) {
    auto certificate = trustsheet::TSCertificateCreateWithData(der);
    if (!certificate) return nullptr;
    auto info = std::make_shared<MFCertificateTrustInfo>();
    info->trust = certificate->der;
    info->intermediates = otherCertificates;
    info->certificateType = certificateType;
    info->sender = std::move(sender);
    info->emailAddress = certificate->firstEmailAddress();
    info->commonName = certificate->commonName;
    // Must come last: it reads trust, intermediates and emailAddress, which are set above.
    info->refresh();
    return info;
}

void MFCertificateTrustInfo::refresh() {
    auto certificate = trustsheet::TSCertificateCreateWithData(trust);
    // If the stored bytes do not parse, the record keeps the state it had.
    if (!certificate) return;
    auto& store = trustsheet::TSTrustStore::shared();
    action = store.evaluate(*certificate, certificates(intermediates)).action;
    hasTrustException = store.hasTrustException(*certificate);
    credstoreStatus = store.installedStatus(*certificate, emailAddress.value_or(""));
    // An installed certificate is not offered again; one without an
    // address has nobody to be installed for.
    canSaveCertificateToCredstore = credstoreStatus != trustsheet::kTSInstalledThis && emailAddress.has_value();
}

namespace {

// The store operation comes in as a member pointer, so all four changes follow the same steps. A
// refusal returns before the refresh and leaves the record as it was.
bool change(MFCertificateTrustInfo& info, bool (trustsheet::TSTrustStore::*op)(const trustsheet::TSCertificate&)) {
    auto certificate = trustsheet::TSCertificateCreateWithData(info.trust);
    if (!certificate || !(trustsheet::TSTrustStore::shared().*op)(*certificate)) return false;
    // Refreshed before posting, so an observer that reads the record during the notification sees
    // the new state.
    info.refresh();
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MFCertificateTrustInfoTrustDidChangeNotification,
                                                                     &info);
    return true;
}

} // namespace

bool MFCertificateTrustInfo::addTrustException() { return change(*this, &trustsheet::TSTrustStore::addTrustException); }
bool MFCertificateTrustInfo::removeTrustException() {
    return change(*this, &trustsheet::TSTrustStore::removeTrustException);
}
bool MFCertificateTrustInfo::saveCertificateToCredstore() {
    return change(*this, &trustsheet::TSTrustStore::installCertificate);
}
bool MFCertificateTrustInfo::removeCertificateFromCredstore() {
    return change(*this, &trustsheet::TSTrustStore::removeInstalledCertificate);
}

} // namespace tessel::compose
