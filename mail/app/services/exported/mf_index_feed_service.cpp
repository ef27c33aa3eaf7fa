#include "mail/app/services/exported/mf_index_feed_service.h"

#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_library_index.h"
#include "platform/postdesk/postdesk_protocols.h"

namespace tessel::quillon {

hopwire::InterfacePtr MFDIndexFeed::exportedInterface() { return postdesk::indexFeedProtocolInterface(); }

void MFDIndexFeed::reindexAllSearchableItemsWithAcknowledgementHandler(std::function<void()> acknowledgementHandler) {
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    mail::MFLibraryReindexAllSearchableItems(library.get(), std::move(acknowledgementHandler));
}

void MFDIndexFeed::reindexSearchableItemsWithIdentifiersAcknowledgementHandler(
    const std::vector<std::string>& identifiers, std::function<void()> acknowledgementHandler) {
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    mail::MFLibraryReindexSearchableItemsWithIdentifiers(library.get(), identifiers, std::move(acknowledgementHandler));
}

void MFDIndexFeed::handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) {
    auto acknowledge = [reply] { reply({}); };
    if (selector == postdesk::PDDIndexFeedReindexAllSelector) {
        reindexAllSearchableItemsWithAcknowledgementHandler(acknowledge);
    } else if (selector == postdesk::PDDIndexFeedReindexIdentifiersSelector) {
        // Only texts name items; anything else in the list is no identifier.
        std::vector<std::string> identifiers;
        if (auto list = arguments.empty() ? nullptr : prim::cast<prim::Array>(arguments[0]))
            for (const auto& value : *list)
                if (auto text = prim::cast<prim::String>(value)) identifiers.push_back(text->value());
        reindexSearchableItemsWithIdentifiersAcknowledgementHandler(identifiers, acknowledge);
    }
}

void MFRegisterIndexFeedServingClass() { MFHopwireEndpointService::registerServingClass<MFDIndexFeed>(); }

} // namespace tessel::quillon
