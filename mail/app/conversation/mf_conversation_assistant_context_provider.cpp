/*
 * Turns a mail message into nested dictionaries that describe it for the assistant. The addresses
 * pass through three forms: formatted strings, then person attributes with a bare address and an
 * optional contact name, then dictionaries. A request is gated by the schema check before the
 * strategy is asked for a message, while the dictionary building can also be called directly.
 * Details that can't be found are mostly left out as keys rather than stored empty.
 */
#include "mail/app/conversation/mf_conversation_assistant_context_provider.h"

#include <mutex>

#include "mail/app/model/mf_message_references.h"
#include "platform/base/paths.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/support/mf_email_set.h"

namespace tessel::quillon {
namespace {

const log::Logger& assistantLog() {
    static const log::Logger logger("com.corvex.quillon", "AssistantContext");
    return logger;
}

// A reader must allow for a missing displayText key, since a person without a contact name gets
// only data.
prim::Ref<prim::Dictionary> dictionary(const MFAssistantPersonAttribute& person) {
    auto d = prim::Dictionary::make();
    d->set("data", person.data);
    if (person.displayText) d->set("displayText", *person.displayText);
    return d;
}

prim::Ref<prim::Array> dictionaries(const std::vector<MFAssistantPersonAttribute>& people) {
    auto list = prim::Array::make();
    for (const auto& p : people) list->append(dictionary(p));
    return list;
}

// Keeps the formatted form, as the contact lookup later receives this string and the bare address
// is cut from it separately.
std::vector<std::string> written(const std::vector<mail::MFAddress>& addresses) {
    std::vector<std::string> out;
    out.reserve(addresses.size());
    for (const auto& a : addresses) out.push_back(a.formatted());
    return out;
}

} // namespace

MFConversationAssistantContextProvider::MFConversationAssistantContextProvider(
    std::shared_ptr<MFCurrentVisibleMessageStrategy> strategy, std::shared_ptr<MFCachingContactStore> contactStore)
    : strategy_(std::move(strategy)),
      contactStore_(contactStore ? std::move(contactStore) : MFCachingContactStore::init()) {}

bool MFConversationAssistantContextProvider::voiceAgentSchemaAvailable() {
    // The assistant is not part of this platform; said once.
    static std::once_flag once;
    std::call_once(once, [] {
        assistantLog().error("### Failed to Soft Linked: %{public}s",
                             (paths::root() / kVoiceAgentSchemaLibraryPath).string());
    });
    return false;
}

std::vector<prim::Ref<prim::Dictionary>> MFConversationAssistantContextProvider::getCurrentContext() {
    // While the check answers false, the strategy is never asked and no message is touched.
    if (!voiceAgentSchemaAvailable()) return {};
    mail::MFMailMessageRef message = strategy_ ? strategy_->currentVisibleMessage() : nullptr;
    return {emailObjectForMessage(message.get())};
}

prim::Ref<prim::Dictionary> MFConversationAssistantContextProvider::emailObjectForMessage(
    const mail::MFMailMessage* message) {
    auto email = prim::Dictionary::make();
    // A null message gives an empty dictionary, without even the outgoing key.
    if (!message) return email;
    email->set("dateSent", message->dateSent());
    if (auto to = personAttributesForAddresses(written(message->to()))) email->set("recipientsTo", dictionaries(*to));
    if (auto cc = personAttributesForAddresses(written(message->cc()))) email->set("recipientsCc", dictionaries(*cc));
    // The engine keeps no Bcc list for a message: none to give.
    if (auto from = personAttributesForAddresses(written(message->senders()))) {
        // Only the last usable sender is kept. Taking back() is valid because the attribute list
        // is either absent or has at least one entry.
        email->set("from", dictionary(from->back()));
    }
    auto mailbox = message->mailbox();
    if (mailbox) {
        // The account is found through the mailbox, so a message without a mailbox, or whose
        // account is unknown, gets no receivingAddresses key.
        if (auto account = mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier())) {
            auto receiving = prim::Array::make();
            for (const auto& address : account->emailAddresses())
                if (auto bare = mail::mf_uncommentedAddress(address)) receiving->append(*bare);
            email->set("receivingAddresses", receiving);
        }
    }
    // Unlike the optional keys, this one is set for each non-null message; without a mailbox it is
    // false.
    email->set("outgoing", prim::Boolean::get(mailbox && mailbox->isOutgoingMailboxUid()));
    // Only a message of the library's own class can have an external reference, so other kinds go
    // without an identifier.
    if (auto stored = dynamic_cast<const mail::MFLibraryMessage*>(message))
        if (auto url = mf_externalReference(*stored)) email->set("identifier", url->absoluteString());
    return email;
}

std::optional<std::vector<MFAssistantPersonAttribute>> MFConversationAssistantContextProvider::personAttributesForAddresses(
    const std::vector<std::string>& addresses) {
    std::vector<MFAssistantPersonAttribute> out;
    for (const auto& address : addresses) {
        auto bare = mail::mf_uncommentedAddress(address);
        // Strings that yield no bare address are dropped, so results can't be matched to the input
        // by index: three strings with one unusable give two people.
        if (!bare || bare->empty()) continue;
        MFAssistantPersonAttribute person{*bare, std::nullopt};
        // The constructor fills in a store, but the setter can put null here; people then carry
        // their address alone.
        if (contactStore_) {
            auto name = contactStore_->displayNameForEmailAddress(address);
            if (name && !name->empty()) person.displayText = *name;
        }
        out.push_back(std::move(person));
    }
    // An empty list becomes nullopt, which lets callers test once and then leave out the whole
    // key.
    if (out.empty()) return std::nullopt;
    return out;
}

} // namespace tessel::quillon
