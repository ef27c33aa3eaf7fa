/*
 * Serves two protocols to other processes: one saves, finds, returns and deletes drafts in the
 * local account's transient drafts mailbox, the other collects diagnostics text and the source of
 * the message being read. Calls enter through each class's handleCall, which unpacks the archived
 * arguments and packs the results into a reply. Testing for, reading and removing a draft share
 * one lookup, and saving uses removal to retire the previous draft. Completions run before the
 * method that takes them returns, so the lambdas here can capture by reference. The message
 * provider is shared by all gatherers and guarded by a lock.
 */
#include "mail/app/services/exported/mf_autosave_debug_services.h"

#include <mutex>

#include "mail/app/model/mf_message_references.h"
#include "mail/app/services/server/mail_hopwire_services.h"
#include "mail/app/services/exported/mf_fetch_service.h"
#include "mail/app/services/server/mf_services_support.h"
#include "mail/app/background/message_url.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/foundation/gnd_url.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/mailengine/support/mf_diagnostics.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() { return servicesLogger(); }

prim::Ref<prim::Error> autosaveError(int64_t code, const char* what) {
    return prim::makeError(postdesk::PDAutosaveErrorDomain, code, what);
}

std::string errorText(const prim::Ref<prim::Error>& error) { return error ? error->description() : "(null)"; }

std::string valueText(const prim::Ref<prim::Value>& value) { return value ? value->description() : "(null)"; }

// How the log names a message: never its contents.
std::string messageText(const mail::MFMailMessage* message) {
    if (!message) return "(null)";
    std::string text = "<message";
    // Only a message held in a library has a library id; one just parsed from client data is named
    // by its message ID alone. A stored message 42 with the ID abc gives "<message library id 42
    // abc>".
    if (auto stored = dynamic_cast<const mail::MFLibraryMessage*>(message))
        text += " library id " + std::to_string(stored->libraryID());
    if (!message->messageID().empty()) text += " " + message->messageID();
    return text + ">";
}

// The transient drafts mailbox of the local account, and its library.
struct DraftsPlace {
    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef mailbox;
};
// With no local account both members are null. The account may also lack either one, so callers
// test library and mailbox before using them.
DraftsPlace transientDrafts() {
    auto local = mail::LocalAccount::localAccount();
    if (!local) return {};
    return {local->library(), local->transientDraftsFolder()};
}

// The query of every stored message the library still lists, deleted ones
// excluded (what the drafts lookups need).
constexpr uint32_t kDraftQueryOptions = 0x18F;

} // namespace

// ---- MFDAutosave -------------------------------------------------------------

std::shared_ptr<MFDAutosave> MFDAutosave::sharedInstance() {
    // call_once lets several threads ask for the first time at once and still builds one object.
    // The constructor is private, which rules out make_shared, hence the plain new.
    static std::once_flag once;
    static std::shared_ptr<MFDAutosave> instance;
    std::call_once(once, [] { instance.reset(new MFDAutosave()); });
    return instance;
}

// The selectors must match the strings handleCall compares, and the reply lists fix the order in
// which it fills its reply. The removal method has no reply list because it answers nothing.
hopwire::InterfacePtr MFDAutosave::exportedInterface() {
    auto i = std::make_shared<hopwire::Interface>();
    // The list is wider than what the lookup accepts: a number or data object passes decoding, and
    // the client then gets the lookup's own error code instead of a failed call.
    const gnd::GndClassList identifier{&gnd::GndStringClass(), &gnd::GndNumberClass(), &gnd::GndDataClass(),
                                       &gnd::GndURLClass()};
    i->addMethod("hasAutosavedMessageWithIdentifier:completion:", {identifier},
                 std::vector<gnd::GndClassList>{{&gnd::GndNumberClass()}});
    i->addMethod("removeAutosavedMessageWithIdentifier:", {identifier});
    i->addMethod("autosavedMessageDataWithIdentifier:completion:", {identifier},
                 std::vector<gnd::GndClassList>{{&gnd::GndDataClass()}, {&gnd::GndErrorClass()}});
    i->addMethod("autosaveMessageData:withIdentifier:completion:", {{&gnd::GndDataClass()}, identifier},
                 std::vector<gnd::GndClassList>{{&gnd::GndStringClass()}, {&gnd::GndErrorClass()}});
    return i;
}

// The factory ignores the client it is given, so every connection ends at the same object and no
// per-client data may be stored in it.
MFHopwireEndpointInfoRef MFDAutosave::endpointInfo() {
    return MFHopwireEndpointInfo::endpointInfoWithExportedInterface(
        protocolName(), exportedInterface(), nullptr, nullptr,
        [](const MFHopwireClientRef&) -> MFExportedObjectRef { return sharedInstance(); });
}

// Turns an identifier into a stored draft in steps: text, URL, message criterion, then a library
// query. The completion runs exactly once, on the calling thread and before this returns, with
// either a message and no error or no message and an error.
void MFDAutosave::_autosavedMessageWithIdentifier(
    const Identifier& identifier, const std::function<void(mail::MFLibraryMessageRef, prim::Ref<prim::Error>)>& completion) {
    auto fail = [&](prim::Ref<prim::Error> error) {
        logger().error("#PostDesk Failed with error [%{public}s]", errorText(error));
        completion(nullptr, error);
    };
    if (!identifier || prim::cast<prim::Null>(identifier))
        return fail(autosaveError(postdesk::PDAutosaveErrorNoIdentifier, "no identifier"));
    // Each step yields null when the one before it did, so one test covers them all. A number as
    // identifier gives no text, hence no URL and no criterion, and ends in the same error as a
    // text that is not a message URL.
    auto text = prim::cast<prim::String>(identifier);
    auto url = text ? gnd::GndURL::URLWithString(text->value()) : nullptr;
    auto criterion = url ? mf_messageCriterion(*url) : nullptr;
    if (!criterion) return fail(autosaveError(postdesk::PDAutosaveErrorBadIdentifier, "the identifier names no message"));

    // Only drafts of the transient drafts mailbox are autosaved ones.
    auto place = transientDrafts();
    mail::MFLibraryMessageRef found;
    if (place.library && place.mailbox) {
        // Removal goes through this lookup too, so the mailbox condition also keeps the URL of a
        // message filed elsewhere from deleting that message.
        auto inDrafts = mail::MFMessageCriterion::andCompoundCriterionWithCriteria(
            {criterion, mail::MFMessageCriterion::criterionForMailbox(*place.mailbox)});
        auto matches = place.library->messagesMatchingCriterionOptions(inDrafts.get(), kDraftQueryOptions);
        // If several drafts match, the first one returned is taken.
        if (!matches.empty()) found = matches.front();
    }
    // No match, no local account and a malformed identifier all share this code; only the error
    // text tells them apart.
    if (!found) return fail(autosaveError(postdesk::PDAutosaveErrorBadIdentifier, "no autosaved message matches"));
    logger().info("#PostDesk Retrieved autosaved message [%s]", messageText(found.get()));
    completion(found, nullptr);
}

void MFDAutosave::hasAutosavedMessageWithIdentifier(const Identifier& identifier,
                                                    const std::function<void(bool)>& completion) {
    // A missing identifier is an ordinary "no" here. Returning before the lookup keeps it from
    // being logged as an error.
    if (!identifier || prim::cast<prim::Null>(identifier)) return completion(false);
    // The lookup logs its own failure.
    _autosavedMessageWithIdentifier(identifier, [&](mail::MFLibraryMessageRef message, prim::Ref<prim::Error>) {
        completion(message != nullptr);
    });
}

// Nothing is reported back: a missing identifier, a draft that is not found and a message without
// a library all leave the store as it was.
void MFDAutosave::removeAutosavedMessageWithIdentifier(const Identifier& identifier) {
    if (!identifier || prim::cast<prim::Null>(identifier)) return;
    _autosavedMessageWithIdentifier(identifier, [](mail::MFLibraryMessageRef message, prim::Ref<prim::Error>) {
        if (!message) return;
        if (auto library = message->library()) library->compactMessages({message});
    });
}

// Unlike the test and the removal, this passes a missing identifier on to the lookup, because the
// client should receive the error that goes with it.
void MFDAutosave::autosavedMessageDataWithIdentifier(
    const Identifier& identifier,
    const std::function<void(std::optional<std::vector<uint8_t>>, prim::Ref<prim::Error>)>& completion) {
    _autosavedMessageWithIdentifier(identifier, [&](mail::MFLibraryMessageRef message, prim::Ref<prim::Error> error) {
        if (!message) return completion(std::nullopt, error);
        completion(message->messageData(), error);
    });
}

// Stores the new draft, derives its identifier, then removes the previous one, in that order, so a
// failed save leaves the earlier draft in place. The completion gets either the new identifier or
// an error, never both. A previous draft that cannot be found does not fail the save.
void MFDAutosave::autosaveMessageDataWithIdentifier(
    const std::vector<uint8_t>& data, const Identifier& previousIdentifier,
    const std::function<void(std::optional<std::string>, prim::Ref<prim::Error>)>& completion) {
    // Empty data is treated as unreadable without being parsed. handleCall relies on this, since
    // it passes an empty vector when the data argument is missing.
    auto message = data.empty() ? nullptr : mail::MFMailMessage::messageWithRFC822Data(data);
    prim::Ref<prim::Error> error;
    std::optional<std::string> identifier;
    if (!message) {
        error = autosaveError(postdesk::PDAutosaveErrorUnreadableData, "the data is not a message");
    } else {
        // The assertion lives until the end of this branch, so it spans both the store and the
        // removal of the old draft, but not the completion.
        MFTaskAssertion assertion("com.corvex.mail.autosave");
        auto place = transientDrafts();
        std::vector<mail::MFLibraryMessageRef> stored;
        if (place.library && place.mailbox) {
            mail::MFMessageImport import;
            import.rfc822 = data;
            // The draft's external id: the message URL names it by this.
            import.remoteID = prim::UUID::random()->description();
            import.flags = mail::kMFMessageFlagRead | mail::kMFMessageFlagDraft;
            auto added = place.library->addMessages({import}, *place.mailbox);
            // A failed add leaves the list empty, as does a missing mailbox, and both then end in
            // the store error below.
            if (added) stored = added.value();
        }
        // The size test comes first because front() on an empty list is undefined. A message for
        // which no URL can be made also counts as a failed save, since the client could not name
        // the draft again.
        gnd::GndURLRef reference = stored.size() == 1 ? mf_externalReference(*stored.front()) : nullptr;
        if (!reference) {
            error = autosaveError(postdesk::PDAutosaveErrorStoreFailed, "storing the draft failed");
        } else {
            // The previous draft goes only once the new one is stored.
            if (previousIdentifier && !prim::cast<prim::Null>(previousIdentifier))
                removeAutosavedMessageWithIdentifier(previousIdentifier);
            identifier = reference->absoluteString();
            logger().info("#PostDesk Autosaved message [%s] with old identifier [%s] under new indentifier [%s]",
                          messageText(stored.front().get()), valueText(previousIdentifier), *identifier);
        }
    }
    if (error)
        logger().error("#PostDesk Failed to autosave message [%s] to drafts folder with error [%{public}s]",
                       messageText(message.get()), errorText(error));
    completion(identifier, error);
}

void MFDAutosave::handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) {
    // An argument beyond the end of the list reads as null, so a short call behaves like one with
    // a missing identifier or missing data.
    auto arg = [&](size_t i) -> prim::Ref<prim::Value> { return i < arguments.size() ? arguments[i] : nullptr; };
    if (selector == "hasAutosavedMessageWithIdentifier:completion:") {
        hasAutosavedMessageWithIdentifier(arg(0), [&](bool has) { reply({prim::Boolean::get(has)}); });
    } else if (selector == "removeAutosavedMessageWithIdentifier:") {
        // No reply is sent, matching the interface, which declares none for this selector.
        removeAutosavedMessageWithIdentifier(arg(0));
    } else if (selector == "autosavedMessageDataWithIdentifier:completion:") {
        // The reply has two positions, data then error, and both are filled each time, with null
        // for absent data.
        autosavedMessageDataWithIdentifier(arg(0), [&](std::optional<std::vector<uint8_t>> data, prim::Ref<prim::Error> e) {
            reply({data ? prim::Ref<prim::Value>(prim::Data::make(*data)) : nullptr, replyErrorValue(e)});
        });
    } else if (selector == "autosaveMessageData:withIdentifier:completion:") {
        auto data = prim::cast<prim::Data>(arg(0));
        std::vector<uint8_t> bytes;
        if (data) bytes.assign(data->bytes().begin(), data->bytes().end());
        autosaveMessageDataWithIdentifier(bytes, arg(1), [&](std::optional<std::string> id, prim::Ref<prim::Error> e) {
            reply({id ? prim::Ref<prim::Value>(prim::String::make(*id)) : nullptr, replyErrorValue(e)});
        });
    }
}

// ---- MFDDebugGatherer ----------------------------------------------------------

namespace {
// The mutex and the provider are function-local statics, built on first use, so a provider can be
// installed during static initialization of another source file. Hold the lock whenever provider()
// is touched.
std::mutex& providerLock() {
    static std::mutex m;
    return m;
}
MFDDebugGatherer::CurrentMessageProvider& provider() {
    static MFDDebugGatherer::CurrentMessageProvider p;
    return p;
}
} // namespace

void MFDDebugGatherer::setCurrentMessageProvider(CurrentMessageProvider p) {
    std::lock_guard lock(providerLock());
    provider() = std::move(p);
}

hopwire::InterfacePtr MFDDebugGatherer::exportedInterface() { return postdesk::debugGathererProtocolInterface(); }

// Empty text becomes nullopt, so the result then has no diagnostics entry at all.
std::optional<std::string> MFDDebugGatherer::_diagnosticsDump() {
    auto text = mail::MFDiagnostics::sharedController().copyDiagnosticInformation();
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::vector<uint8_t>> MFDDebugGatherer::_rawSourceForCurrentEmail() {
    CurrentMessageProvider current;
    {
        // The provider is copied under the lock and called after its release. It can therefore
        // take its time, or install another provider, without blocking or deadlocking on this
        // lock.
        std::lock_guard lock(providerLock());
        current = provider();
    }
    if (!current) return std::nullopt;
    // The reading view is the main thread's.
    mail::MFLibraryMessageRef message;
    auto main = dispatch::Queue::main();
    // A sync onto the main queue from the main queue itself would wait forever, so there the
    // provider is called directly.
    if (main->isCurrent()) {
        message = current();
    } else {
        main->sync([&] { message = current(); });
    }
    if (!message) return std::nullopt;

    // Back on the calling queue: the data may have to come from the network.
    auto library = message->library();
    if (!library) return std::nullopt;
    mail::MFMailMessageStore store(library, message->mailbox());
    std::vector<uint8_t> source;
    // Header bytes go first and body bytes follow, which together form the message source. A part
    // that cannot be obtained is left out.
    if (auto header = store.headerDataForMessageDownloadIfNecessary(*message, true))
        source.insert(source.end(), header->begin(), header->end());
    bool complete = false, downloaded = false;
    if (auto body = store.fullBodyDataForMessageAndHeaderDataIfReadilyAvailableIsCompleteDownloadIfNecessaryDidDownload(
            *message, nullptr, &complete, true, &downloaded))
        source.insert(source.end(), body->begin(), body->end());
    return source;
}

// Each option bit asks for one entry, stored under the number of that bit: options 3 asks for
// both, 0 gives an empty dictionary. An entry that cannot be gathered is simply absent; the error
// is null in every case.
void MFDDebugGatherer::gatherDebugDiagnostics(
    uint64_t options, const std::function<void(prim::Ref<prim::Dictionary>, prim::Ref<prim::Error>)>& completion) {
    auto result = prim::Dictionary::make();
    if (options & postdesk::PDDDebugGathererOptionCurrentMessageSource) {
        if (auto source = _rawSourceForCurrentEmail())
            result->set(prim::Number::fromInt(postdesk::PDDDebugGathererOptionCurrentMessageSource),
                        prim::Data::make(*source));
    }
    if (options & postdesk::PDDDebugGathererOptionDiagnostics) {
        if (auto dump = _diagnosticsDump())
            result->set(prim::Number::fromInt(postdesk::PDDDebugGathererOptionDiagnostics), prim::String::make(*dump));
    }
    completion(result, nullptr);
}

void MFDDebugGatherer::handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) {
    if (selector != postdesk::PDDDebugGathererGatherSelector) return;
    auto number = arguments.empty() ? nullptr : prim::cast<prim::Number>(arguments[0]);
    uint64_t options = 0;
    // A missing or non-integer argument leaves options at 0, which is answered with an empty
    // dictionary. A negative number keeps its bit pattern, so -1 sets every bit and asks for
    // everything.
    if (number && number->isInteger()) options = static_cast<uint64_t>(number->int64Value());
    gatherDebugDiagnostics(options, [&](prim::Ref<prim::Dictionary> d, prim::Ref<prim::Error> e) {
        // Keyed archives take text keys only: on the wire each number key
        // travels as its decimal text.
        auto wire = prim::Dictionary::make();
        // The entry under number 1 goes out under the text "1". The values are passed on
        // unchanged.
        for (const auto& entry : *d) {
            auto number = prim::cast<prim::Number>(entry.key);
            if (number) wire->set(std::to_string(number->int64Value()), entry.value);
        }
        reply({wire, replyErrorValue(e)});
    });
}

void MFRegisterAutosaveAndDebugServingClasses() {
    // This class is registered with an explicit factory because its endpoint hands out the shared
    // instance. The other two are registered by type, being servers constructed for a client.
    MFHopwireEndpointService::registerServingClass(MFDAutosave::protocolName(), [] { return MFDAutosave::endpointInfo(); });
    MFHopwireEndpointService::registerServingClass<MFDDebugGatherer>();
    MFHopwireEndpointService::registerServingClass<MFDFetch>();
}

} // namespace tessel::quillon
