// The VIP protocol of the endpoint broker: the VIP widget reads the VIP
// senders (alone, or ordered by how much mail of theirs the inboxes hold,
// with their unread counts), saves one and deletes one. The VIPs travel as
// dictionaries of PostDesk's VIP keys.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mail/app/model/mf_vip_senders_library.h"
#include "mail/app/services/server/mf_hopwire_endpoint_service.h"
#include "mail/app/background/message_url.h"
#include "platform/mailengine/mf_library.h"
#include "platform/postdesk/postdesk.h"
#include "platform/postdesk/postdesk_protocols.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

inline constexpr const char* kMFVIPServicesErrorDomain = "MFVIPServicesError";
inline constexpr int64_t kMFVIPServicesErrorDataProtection = 1;
// The two keys of the ordered list that are not PostDesk's.
inline constexpr const char* kMFVIPTotalMessageCountKey = "priv_totalMessageCount";
inline constexpr const char* kMFVIPRecentInteractionDateKey = "priv_recentInteractionDate";
// Only the first this many VIP messages of the inboxes count towards the
// totals that order the list.
inline constexpr int64_t kMFVIPCountedMessages = 50;
// What the ordered list loads of each message: its senders and flags.
inline constexpr uint32_t kMFVIPIterationOptions = 0x1002;

inline constexpr const char* kMFDOrderedVIPsSelector = postdesk::PDDVIPOrderedVIPsSelector;
inline constexpr const char* kMFDAllVIPSendersSelector = postdesk::PDDVIPAllVIPSendersSelector;
inline constexpr const char* kMFDSaveVIPSenderSelector = postdesk::PDDVIPSaveVIPSenderSelector;
inline constexpr const char* kMFDDeleteVIPSenderSelector = postdesk::PDDVIPDeleteVIPSenderSelector;

class MFDVIPServices final : public MFHopwireServer {
public:
    explicit MFDVIPServices(MFHopwireClientRef client) : MFHopwireServer(std::move(client)) {}
    static std::string protocolName() { return postdesk::PDDVIPServicesProtocol; }
    static hopwire::InterfacePtr exportedInterface();
    // One process-wide instance without a client.
    static std::shared_ptr<MFDVIPServices> _sharedInstance();

    using ListCompletion = std::function<void(prim::Ref<prim::Array>, prim::Ref<prim::Error>)>;
    using VIPCompletion = std::function<void(prim::Ref<prim::Dictionary>, prim::Ref<prim::Error>)>;
    using ErrorCompletion = std::function<void(prim::Ref<prim::Error>)>;

    // An empty completion: the list is still built, nothing is answered.
    void orderedVIPAddressesAndUnreadCountsWithCompletion(const ListCompletion& completion);
    void allVIPSendersWithCompletion(const ListCompletion& completion);
    void saveVIPSenderWithCompletion(const prim::Ref<prim::Dictionary>& vip, const VIPCompletion& completion);
    void deleteVIPSenderWithIdentifierWithCompletion(const std::string& identifier, const ErrorCompletion& completion);

    // Keys in the order name, addresses, URL, identifier; a missing VIP
    // yields an empty dictionary.
    static prim::Ref<prim::Dictionary> _dictionaryFromVIP(const MFVIPRef& vip);
    // None without an address list. A dictionary without an identifier
    // (a new VIP) gets a fresh one, so the answer names the saved record.
    static MFVIPRef _vipFromDictionary(const prim::Ref<prim::Dictionary>& dictionary);
    prim::Ref<prim::Array> _allVIPDictionaries() const;
    // Orders the dictionaries by their totals, then by their latest message.
    static void sortOrderedVIPDictionaries(std::vector<prim::Ref<prim::Dictionary>>& dictionaries);

    // The senders library and the message library (the shared ones unless
    // set), and the protected-data availability (the device's lock state
    // unless set).
    MFVIPSendersLibraryRef vipSendersLibrary() const;
    void setVIPSendersLibrary(MFVIPSendersLibraryRef library) { vipLibrary_ = std::move(library); }
    mail::MFMailMessageLibraryRef messageLibrary() const;
    void setMessageLibrary(mail::MFMailMessageLibraryRef library) { messageLibrary_ = std::move(library); }

    void handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) override;

private:
    mail::MFMessageCriterionRef inboxVIPCriterion() const;

    MFVIPSendersLibraryRef vipLibrary_;
    mail::MFMailMessageLibraryRef messageLibrary_;
};

} // namespace tessel::quillon
