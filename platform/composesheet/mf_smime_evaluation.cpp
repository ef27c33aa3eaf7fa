/*
 * Turns a message's bytes into an S/MIME state and hands it to the loading context. The evaluation
 * takes the parsed result, builds a signer entry for each certificate that yields a trust record,
 * and sets at most one error. The loading step supplies the bytes and the first sender's address,
 * then delivers the outcome on the main thread.
 */
#include "platform/composesheet/mf_smime_evaluation.h"

#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_library.h"
#include "platform/runloop/runloop.h"
#include "platform/trustsheet/ts_smime.h"

namespace tessel::compose {

MFSMIMEEvaluation MFEvaluateSMIMEOfMessageData(const std::vector<uint8_t>& rfc822, const std::string& sender) {
    MFSMIMEEvaluation out;
    const auto result = trustsheet::TSSMIMEEvaluateMessage(rfc822);
    if (!result.isSigned && !result.isEncrypted) return out;
    auto info = std::make_shared<MFMessageLoadingContextSMIMEInfo>();
    info->isMessageSigned = result.isSigned;
    info->isMessageEncrypted = result.isEncrypted;
    std::vector<std::vector<uint8_t>> all;
    for (const auto& c : result.certificates) all.push_back(c->der);
    for (const auto& signer : result.signers) {
        auto record = MFCertificateTrustInfo::trustInfoForCertificateData(signer->der, all, 0, sender);
        // A signer without a trust record is left out, so a signed message can report fewer
        // signers than it has, even none.
        if (!record) continue;
        auto s = std::make_shared<MFMessageSigner>();
        s->signingCertificateTrustInfo = std::move(record);
        info->signers.push_back(std::move(s));
    }
    out.info = std::move(info);
    // Encryption is tested first: an encrypted message gets the decryption error even if its
    // signature is invalid too.
    if (result.isEncrypted) {
        out.error = std::make_shared<MFSMIMEError>(
            MFSMIMEError{MFSMIMEErrorCodeDecryption, "This message is encrypted and cannot be opened on this device."});
    } else if (!result.signatureValid) {
        out.error = std::make_shared<MFSMIMEError>(MFSMIMEError{MFSMIMEErrorCodeSignature, result.error});
    }
    return out;
}

void MFLoadSMIMEStateOfLoadingContext(const MFMessageLoadingContextRef& context) {
    if (!context || !context->message()) return;
    const auto& message = *context->message();
    std::string sender;
    if (auto first = message.firstSender()) sender = first->address;
    auto evaluation = MFEvaluateSMIMEOfMessageData(message.messageData(), sender);
    // A message with no S/MIME state ends here, and its context is left untouched.
    if (!evaluation.info && !evaluation.error) return;
    // Observers (the atoms' decorations, the sender's card) live on the main thread.
    if (runloop::RunLoop::isMainThread()) {
        context->setSMIMEInfoError(evaluation.info, evaluation.error);
        return;
    }
    dispatch::Queue::main()->async([context, info = std::move(evaluation.info), error = std::move(evaluation.error)] {
        context->setSMIMEInfoError(info, error);
    });
}

} // namespace tessel::compose
