#include "mail/app/services/exported/mf_index_feed_service.h"

#include "platform/foundation/gnd_secure_coding.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_library_index.h"

namespace tessel::quillon {

hopwire::InterfacePtr MFDIndexFeed::exportedInterface() {
    auto i = std::make_shared<hopwire::Interface>();
    // The acknowledgement is a reply without arguments.
    i->addMethod("reindexAllSearchableItemsWithAcknowledgementHandler:", {}, std::vector<gnd::GndClassList>{});
    i->addMethod("reindexSearchableItemsWithIdentifiers:acknowledgementHandler:",
                 {{&gnd::GndArrayClass(), &gnd::GndStringClass()}}, std::vector<gnd::GndClassList>{});
    return i;
}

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
    if (selector == "reindexAllSearchableItemsWithAcknowledgementHandler:") {
        reindexAllSearchableItemsWithAcknowledgementHandler(acknowledge);
    } else if (selector == "reindexSearchableItemsWithIdentifiers:acknowledgementHandler:") {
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
