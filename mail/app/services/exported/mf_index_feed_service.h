// The index-feed protocol of the endpoint broker: the platform search
// index's requests to index the mail items again reach the default message
// library, which acknowledges them to the index itself.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mail/app/services/server/mf_hopwire_endpoint_service.h"
#include "platform/postdesk/postdesk.h"

namespace tessel::quillon {

class MFDIndexFeed final : public MFHopwireServer {
public:
    explicit MFDIndexFeed(MFHopwireClientRef client) : MFHopwireServer(std::move(client)) {}
    static std::string protocolName() { return postdesk::PDDIndexFeedProtocol; }
    static hopwire::InterfacePtr exportedInterface();

    // Passed on unchanged; the library calls the handler when it is done.
    void reindexAllSearchableItemsWithAcknowledgementHandler(std::function<void()> acknowledgementHandler);
    void reindexSearchableItemsWithIdentifiersAcknowledgementHandler(const std::vector<std::string>& identifiers,
                                                                     std::function<void()> acknowledgementHandler);

    void handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) override;
};

// Makes the broker serve the protocol; before its first use.
void MFRegisterIndexFeedServingClass();

} // namespace tessel::quillon
