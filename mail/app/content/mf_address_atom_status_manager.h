// MFAddressAtomStatusManager: the decorations of one message's displayed
// address atoms: the VIP star for senders on the VIP list, and the S/MIME
// marks (signed and trusted, encrypted, untrusted) of the sender from the
// message's signature state; it also names the message's other signers.
// It decorates again whenever the VIP list, the address book, the
// accounts, a certificate's trust or the message's S/MIME state change.
// One per message loading context. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/composesheet/mf_address_atom.h"
#include "platform/composesheet/mf_cardfile_manager.h"
#include "platform/composesheet/mf_message_loading_context.h"

namespace tessel::quillon {

// The conversation item header block.
class MFAddressAtomProvider {
public:
    virtual ~MFAddressAtomProvider() = default;
    // The primary list first, then the caption's lists.
    virtual void iterateDisplayedAtomListsWithBlock(
        const std::function<void(const compose::MFModernLabelledAtomListRef&)>& block) = 0;
    // True only for the list holding the sender.
    virtual bool shouldDecorateAtomListWithSMIMEStatus(const compose::MFModernLabelledAtomList& list) = 0;
    virtual void setOtherSigners(const std::vector<std::string>& addresses) = 0;
};

class MFAddressAtomStatusManager : public compose::MFCardfileManagerClient,
                                   public std::enable_shared_from_this<MFAddressAtomStatusManager> {
public:
    // Whether the VIP list has a VIP for these addresses and names.
    using VIPLookup = std::function<bool(const std::set<std::string>& addresses, const std::vector<std::string>& names)>;

    // `vip` null: the VIP senders library's default instance.
    static std::shared_ptr<MFAddressAtomStatusManager> initWithLoadingContext(
        const compose::MFMessageLoadingContextRef& context, VIPLookup vip = nullptr);
    ~MFAddressAtomStatusManager() override;
    MFAddressAtomStatusManager(const MFAddressAtomStatusManager&) = delete;
    MFAddressAtomStatusManager& operator=(const MFAddressAtomStatusManager&) = delete;

    std::shared_ptr<MFAddressAtomProvider> atomProvider() const { return provider_.lock(); }
    // Held weakly; a new provider is decorated at once.
    void setAtomProvider(const std::shared_ptr<MFAddressAtomProvider>& provider);
    compose::MFMessageLoadingContextRef context() const { return context_.lock(); }
    const compose::MFMessageLoadingContextSMIMEInfoRef& smimeInfo() const { return smimeInfo_; }
    const compose::MFSMIMEErrorRef& smimeError() const { return smimeError_; }

    void updateSMIMEInfoError(const compose::MFMessageLoadingContextSMIMEInfoRef& info,
                              const compose::MFSMIMEErrorRef& error);
    // The signers after the first.
    std::vector<compose::MFMessageSignerRef> otherSigners() const;
    void updateTrustForDisplayedAtoms();
    void _updateAtomsInList(const compose::MFModernLabelledAtomListRef& list);
    void _updateOtherSignersList(const compose::MFModernLabelledAtomListRef& list);
    void _updateVIPStatus();
    bool _atomContainsVIPSender(const compose::MFModernAddressAtom& atom) const;
    void _invalidateAtoms();

    void cardfileManagerDidChange() override { _invalidateAtoms(); }

private:
    MFAddressAtomStatusManager(const compose::MFMessageLoadingContextRef& context, VIPLookup vip);
    void forEachList_(const std::function<void(const compose::MFModernLabelledAtomListRef&)>& fn);

    std::weak_ptr<MFAddressAtomProvider> provider_;
    std::weak_ptr<compose::MFMessageLoadingContext> context_;
    std::shared_ptr<compose::MFMessageLoadingContext::SMIMEObservation> smimeCancelable_;
    compose::MFMessageLoadingContextSMIMEInfoRef smimeInfo_;
    compose::MFSMIMEErrorRef smimeError_;
    VIPLookup vip_;
};
using MFAddressAtomStatusManagerRef = std::shared_ptr<MFAddressAtomStatusManager>;

} // namespace tessel::quillon
