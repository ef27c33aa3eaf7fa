// MFConversationAssistantContextProvider: answers the voice assistant's
// request for on-screen context with the message being read (date,
// sender, recipients, own addresses, direction, identifier). The
// assistant's schema library is not on this platform: its absence is said
// once ("### Failed to Soft Linked: " and its path) and every request gets
// an empty list. Nothing is loaded for the assistant: only the addresses
// the message holds are read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/conversation/mf_caching_contact_store.h"
#include "mail/app/conversation/mf_conversation_current_visible_message_strategy.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

// Where the assistant's schema library would be loaded from (under TESSEL_ROOT).
inline constexpr const char* kVoiceAgentSchemaLibraryPath =
    "System/Library/PrivateFrameworks/VoiceAgentSchema.framework/VoiceAgentSchema";

// A person as the assistant's schema describes one.
struct MFAssistantPersonAttribute {
    std::string data;                       // the bare address
    std::optional<std::string> displayText; // the contact store's name, when any
    bool operator==(const MFAssistantPersonAttribute&) const = default;
};

class MFConversationAssistantContextProvider {
public:
    // `contactStore` null: one of its own over the address book.
    explicit MFConversationAssistantContextProvider(std::shared_ptr<MFCurrentVisibleMessageStrategy> strategy,
                                                    std::shared_ptr<MFCachingContactStore> contactStore = nullptr);

    bool allowContextProvider() const { return true; }
    // One e-mail object's dictionary form; empty while the schema is absent.
    std::vector<prim::Ref<prim::Dictionary>> getCurrentContext();
    // The e-mail object of a message (or an empty one), as the schema would fill it.
    prim::Ref<prim::Dictionary> emailObjectForMessage(const mail::MFMailMessage* message);
    // In input order; none when no address yields one.
    std::optional<std::vector<MFAssistantPersonAttribute>> personAttributesForAddresses(
        const std::vector<std::string>& addresses);

    // Whether the schema library loaded (asked once per process).
    static bool voiceAgentSchemaAvailable();

    const std::shared_ptr<MFCachingContactStore>& contactStore() const { return contactStore_; }
    void setContactStore(std::shared_ptr<MFCachingContactStore> s) { contactStore_ = std::move(s); }
    const std::shared_ptr<MFCurrentVisibleMessageStrategy>& visibleMessageStrategy() const { return strategy_; }
    void setVisibleMessageStrategy(std::shared_ptr<MFCurrentVisibleMessageStrategy> s) { strategy_ = std::move(s); }

private:
    std::shared_ptr<MFCurrentVisibleMessageStrategy> strategy_;
    std::shared_ptr<MFCachingContactStore> contactStore_;
};

} // namespace tessel::quillon
