// The fetch protocol of the endpoint broker: a client asks for one mailbox
// to be fetched now and hears its unread count once the fetch is done.
// Each client connection has its own MFDFetch, with at most one fetch in
// progress.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "mail/app/services/server/mf_hopwire_endpoint_service.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_account.h"
#include "platform/postdesk/postdesk.h"

namespace tessel::quillon {

class MFDFetch final : public MFHopwireServer {
public:
    using Completion = std::function<void(std::optional<uint64_t> unreadCount, prim::Ref<prim::Error>)>;
    // What starts a fetch of one mailbox with an option word; the automatic
    // fetch controller unless replaced.
    using FetchRequester = std::function<void(int32_t optionWord, const mail::MFMailboxUidRef& mailbox)>;

    explicit MFDFetch(MFHopwireClientRef client);
    // A fetch still awaited completes with 407.
    ~MFDFetch() override;

    static std::string protocolName() { return postdesk::PDDFetchProtocol; }
    static hopwire::InterfacePtr exportedInterface();
    static void setFetchRequester(FetchRequester requester);
    // The option word the fetch controller gets for a client's options.
    static int32_t optionWordForOptions(int64_t options);

    void fetchMessagesForMailboxWithName(const std::optional<std::string>& name, int64_t options,
                                         const Completion& completion);
    static mail::MFMailboxUidRef _mailboxWithName(const std::string& name, const mail::MailAccountRef& account);
    static mail::MFMailboxUidRef _findMailboxWithName(const std::string& name,
                                                      const std::vector<mail::MailAccountRef>& accounts);
    bool _isWaitingForMailboxFetch() const;
    void _waitForFetchCompletedForMailbox(mail::MFMailboxUidRef mailbox, Completion completion);
    void _autoFetchCompleted(const gnd::GndNotification& notification);

    void handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) override;

private:
    mutable std::mutex lock_;
    Completion completionAfterFetchCompleted_;
    mail::MFMailboxUidRef waitingForMailbox_;
};

} // namespace tessel::quillon
