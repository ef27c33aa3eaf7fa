/*
 * Keeps the address atoms shown for a message in step with S/MIME results, certificate trust,
 * accounts and VIP senders. Trust, account, signature and provider changes lead to
 * updateTrustForDisplayedAtoms, which walks the displayed lists and recomputes options and
 * sometimes addresses; a VIP change rewrites only the VIP bit. The latest S/MIME info and error
 * are stored, so a provider set later gets them too. Observers are registered in
 * initWithLoadingContext, not in the constructor, and the destructor removes them.
 */
#include "mail/app/content/mf_address_atom_status_manager.h"

#include <algorithm>
#include <cctype>

#include "mail/app/model/mail_app_notifications.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/mf_vip_senders_library.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

const log::Logger& atomLog() {
    static const log::Logger logger("com.corvex.quillon", "AddressAtoms");
    return logger;
}

// The cast to unsigned char is needed: tolower is undefined for negative values other than EOF,
// which bytes above 127 give where char is signed.
std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool sameAddress(const std::string& a, const std::string& b) { return lowered(a) == lowered(b); }

// Untrusted replaces the given options instead of being added to them, and missing trust info
// counts as untrusted.
int64_t untrustedOr(int64_t options, const compose::MFCertificateTrustInfoRef& trust) {
    return trust && trust->action == compose::MFCertificateTrustActionTrusted ? options
                                                                               : compose::MFAtomPresentationOptionUntrusted;
}

} // namespace

std::shared_ptr<MFAddressAtomStatusManager> MFAddressAtomStatusManager::initWithLoadingContext(
    const compose::MFMessageLoadingContextRef& context, VIPLookup vip) {
    // The callbacks need a weak pointer, so registration waits until a shared pointer exists. A
    // strong capture would keep the manager alive while it is registered. The raw address is only
    // the key for removing the observers.
    std::shared_ptr<MFAddressAtomStatusManager> manager(new MFAddressAtomStatusManager(context, std::move(vip)));
    std::weak_ptr<MFAddressAtomStatusManager> weak = manager;
    auto& nc = gnd::GndNotificationCenter::defaultCenter();
    const void* owner = manager.get();
    nc.addObserver(owner, compose::MFCertificateTrustInfoTrustDidChangeNotification, nullptr,
                   [weak](const gnd::GndNotification&) {
                       if (auto self = weak.lock()) self->updateTrustForDisplayedAtoms();
                   });
    nc.addObserver(owner, MailApplicationDidChangeAccounts, nullptr, [weak](const gnd::GndNotification&) {
        if (auto self = weak.lock()) self->updateTrustForDisplayedAtoms();
    });
    nc.addObserver(owner, MFVIPSendersDidChangeNotification, nullptr, [weak](const gnd::GndNotification&) {
        if (auto self = weak.lock()) self->_updateVIPStatus();
    });
    compose::MFCardfileManager::sharedManager().addClient(manager);
    if (context)
        manager->smimeCancelable_ = context->addSMIMEObserver(
            [weak](const compose::MFMessageLoadingContextSMIMEInfoRef& info, const compose::MFSMIMEErrorRef& error) {
                if (auto self = weak.lock()) self->updateSMIMEInfoError(info, error);
            });
    return manager;
}

MFAddressAtomStatusManager::MFAddressAtomStatusManager(const compose::MFMessageLoadingContextRef& context, VIPLookup vip)
    : context_(context), vip_(std::move(vip)) {
    // An empty lookup falls back to the shared VIP library, fetched anew on each call; without a
    // library nobody is a VIP.
    if (!vip_)
        vip_ = [](const std::set<std::string>& addresses, const std::vector<std::string>& names) {
            auto library = MFVIPSendersLibrary::defaultInstance();
            return library && library->vipForEmailAddressesAndDisplayNames(addresses, names) != nullptr;
        };
}

// The address-book manager holds its clients weakly and drops the gone.
MFAddressAtomStatusManager::~MFAddressAtomStatusManager() {
    gnd::GndNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    if (smimeCancelable_) smimeCancelable_->cancel();
}

void MFAddressAtomStatusManager::setAtomProvider(const std::shared_ptr<MFAddressAtomProvider>& provider) {
    if (provider == provider_.lock()) return;
    provider_ = provider;
    updateTrustForDisplayedAtoms();
}

void MFAddressAtomStatusManager::updateSMIMEInfoError(const compose::MFMessageLoadingContextSMIMEInfoRef& info,
                                                      const compose::MFSMIMEErrorRef& error) {
    if (info == smimeInfo_ && error == smimeError_) return;
    smimeInfo_ = info;
    smimeError_ = error;
    updateTrustForDisplayedAtoms();
}

// The signers after the first, whose certificate is compared with the sender's atom instead. The
// size check also keeps begin() + 1 in range: three signers give two, one or none give an empty
// list.
std::vector<compose::MFMessageSignerRef> MFAddressAtomStatusManager::otherSigners() const {
    if (!smimeInfo_ || smimeInfo_->signers.size() < 2) return {};
    return {smimeInfo_->signers.begin() + 1, smimeInfo_->signers.end()};
}

void MFAddressAtomStatusManager::forEachList_(const std::function<void(const compose::MFModernLabelledAtomListRef&)>& fn) {
    if (auto provider = provider_.lock()) provider->iterateDisplayedAtomListsWithBlock(fn);
}

void MFAddressAtomStatusManager::updateTrustForDisplayedAtoms() {
    auto provider = provider_.lock();
    if (provider && smimeInfo_ && smimeInfo_->signers.size() >= 2) {
        std::vector<std::string> senders;
        // One entry per signer, with an empty string where trust info is missing, so positions
        // still match when _updateOtherSignersList pairs atoms and signers by index.
        for (const auto& signer : otherSigners())
            senders.push_back(signer && signer->signingCertificateTrustInfo ? signer->signingCertificateTrustInfo->sender
                                                                            : std::string());
        provider->setOtherSigners(senders);
    }
    forEachList_([this](const compose::MFModernLabelledAtomListRef& list) { _updateAtomsInList(list); });
}

// Chooses base options from the S/MIME state, picks a replacement address from the first signer's
// certificate, then writes both to the atoms. The other signers' list is recognised by its
// localized title and handled apart, since each of its atoms has its own certificate.
void MFAddressAtomStatusManager::_updateAtomsInList(const compose::MFModernLabelledAtomListRef& list) {
    if (list && list->title() == MFLocalizedString("OTHER_SIGNERS_TITLE")) {
        _updateOtherSignersList(list);
        return;
    }
    int64_t base = 0;
    std::optional<std::string> replacement;
    auto provider = provider_.lock();
    const auto& info = smimeInfo_;
    const auto signer = info ? info->firstSigner() : nullptr;
    const auto trust = signer ? signer->signingCertificateTrustInfo : nullptr;
    bool chooseReplacement = false;
    const int64_t signedBase = info && info->isMessageEncrypted
                                   ? compose::MFAtomPresentationOptionSigned | compose::MFAtomPresentationOptionEncrypted
                                   : compose::MFAtomPresentationOptionSigned;
    // The order of the cases matters. A null list is caught here before it is dereferenced, and an
    // S/MIME error outranks the signed and encrypted flags, so a signed message with an error
    // shows as untrusted.
    if (!list || !provider || !provider->shouldDecorateAtomListWithSMIMEStatus(*list)) {
        base = 0;
    } else if (smimeError_) {
        base = compose::MFAtomPresentationOptionUntrusted;
    } else if (info && info->isMessageSigned) {
        // The context is held weakly; one that is gone is treated like one still loading.
        auto context = context_.lock();
        if (context && context->hasLoadedSomeContent()) {
            if (trust && trust->action == compose::MFCertificateTrustActionTrusted) {
                base = signedBase;
                chooseReplacement = true;
            } else {
                base = compose::MFAtomPresentationOptionUntrusted;
            }
        } else {
            // Trusted until the content, and with it the real trust, is known.
            base = signedBase;
            chooseReplacement = signer != nullptr;
        }
    } else {
        base = info && info->isMessageEncrypted ? compose::MFAtomPresentationOptionEncrypted : 0;
    }
    if (!list) return;
    if (chooseReplacement && !list->atoms().empty()) {
        const auto& first = *list->atoms().front();
        const auto& email = trust ? trust->emailAddress : std::nullopt;
        const auto& name = trust ? trust->commonName : std::nullopt;
        // A certificate without an email address is shown by its common name. With neither, or
        // without trust info, the atom becomes untrusted, even while content is still loading.
        if (!email) {
            replacement = name;
            if (!name) base = compose::MFAtomPresentationOptionUntrusted;
        } else if (sameAddress(*email, first.emailAddress())) {
            // The addresses agree, so a name from the address book stays. Otherwise the
            // certificate's name joins the address only if it matches the names on display; if it
            // differs or is missing, the bare address is shown.
            if (!first.isDisplayStringFromAddressBook()) {
                if (name && compose::mf_hasSameNamesAs(first.displayString(), *name))
                    replacement = compose::mf_formattedAddressWithNameEmailUseQuotes(*name, *email, true);
                else
                    replacement = *email;
            }
        } else {
            replacement = *email;
        }
    }
    bool decorationChanged = false;
    for (const auto& atom : list->atoms()) {
        const int64_t old = atom->presentationOptions();
        // The options are overwritten whole, so the VIP bit must be worked out again here or it
        // would be lost.
        const int64_t options = base | (_atomContainsVIPSender(*atom) ? compose::MFAtomPresentationOptionVIP : 0);
        atom->setPresentationOptions(options);
        if (replacement) atom->setAddress(*replacement);
        // XOR leaves the bits that changed: going from signed to signed plus encrypted leaves
        // encrypted. Changes outside the mask cause no refresh.
        if ((old ^ options) & compose::MFAtomPresentationDecorationMask) decorationChanged = true;
    }
    if (decorationChanged) list->updateAtomsForVIP();
}

void MFAddressAtomStatusManager::_updateOtherSignersList(const compose::MFModernLabelledAtomListRef& list) {
    const auto signers = otherSigners();
    const auto& atoms = list->atoms();
    // The header block builds the list from the same signers; a mismatch is
    // a fault of ours, and only the atoms both have are touched.
    if (atoms.size() != signers.size()) atomLog().error("Signers do not match");
    for (size_t i = 0; i < std::min(atoms.size(), signers.size()); ++i) {
        const auto trust = signers[i] ? signers[i]->signingCertificateTrustInfo : nullptr;
        if (trust && trust->emailAddress)
            atoms[i]->setAddress(
                compose::mf_formattedAddressWithNameEmailUseQuotes(trust->commonName.value_or(""), *trust->emailAddress, true));
        // Each signer is judged by its own certificate, so signed and untrusted atoms can stand in
        // one list.
        atoms[i]->setPresentationOptions(untrustedOr(compose::MFAtomPresentationOptionSigned, trust));
    }
    list->updateAtomsForVIP();
}

void MFAddressAtomStatusManager::_updateVIPStatus() {
    forEachList_([this](const compose::MFModernLabelledAtomListRef& list) {
        if (!list) return;
        for (const auto& atom : list->atoms()) {
            // Clearing the bit first also removes it from senders who are no longer VIPs, while
            // the trust bits stay: signed plus VIP becomes signed.
            int64_t options = atom->presentationOptions() & ~compose::MFAtomPresentationOptionVIP;
            if (_atomContainsVIPSender(*atom)) options |= compose::MFAtomPresentationOptionVIP;
            atom->setPresentationOptions(options);
        }
        list->updateAtomsForVIP();
    });
}

// Gives the lookup the addresses on the linked person's card plus the atom's own, so a sender can
// be recognised by another address on the card. All are in lower case, which a lookup passed to
// the constructor has to expect.
bool MFAddressAtomStatusManager::_atomContainsVIPSender(const compose::MFModernAddressAtom& atom) const {
    std::set<std::string> addresses;
    std::vector<std::string> names;
    if (const auto& person = atom.person()) {
        for (const auto& a : cardfile::CrdMultiValueCopyArrayOfAllValues(
                 cardfile::CrdRecordCopyValue(person, cardfile::kCrdPersonEmailProperty)))
            addresses.insert(lowered(a));
        auto name = cardfile::CrdRecordCopyCompositeName(person);
        if (!name.empty()) names.push_back(name);
    }
    addresses.insert(lowered(atom.emailAddress()));
    const auto written = compose::mf_addressComment(atom.address());
    // A result equal to the whole address holds no separate name, so it is not passed on as one.
    if (written != atom.address()) names.push_back(written);
    return vip_ && vip_(addresses, names);
}

void MFAddressAtomStatusManager::_invalidateAtoms() {
    forEachList_([](const compose::MFModernLabelledAtomListRef& list) {
        if (list) list->cardfileDidChange(nullptr);
    });
}

} // namespace tessel::quillon
