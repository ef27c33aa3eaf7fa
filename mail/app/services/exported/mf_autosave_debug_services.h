// The autosave and debug-gathering protocols of the endpoint broker.
// MFDAutosave keeps drafts that another process autosaves in the local
// account's transient drafts mailbox and hands them back by identifier (the
// draft's message URL); MFDDebugGatherer gives the diagnostics extension
// the application's diagnostics text and the source of the message being
// read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/services/server/mf_hopwire_endpoint_service.h"
#include "platform/mailengine/mf_library.h"
#include "platform/postdesk/postdesk.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

// One shared object serves every client; it keeps no state of its own.
class MFDAutosave final : public postdesk::PDAutosave, public MFExportedObject {
public:
    static std::shared_ptr<MFDAutosave> sharedInstance();
    static std::string protocolName() { return postdesk::PDDAutosaveProtocol; }
    static hopwire::InterfacePtr exportedInterface();
    // The shared instance for every client accepted by the default rule.
    static MFHopwireEndpointInfoRef endpointInfo();

    static std::nullptr_t newConnectionForInterface(const hopwire::InterfacePtr&) { return nullptr; }
    MFDAutosave* remoteObjectProxyWithErrorHandler(const hopwire::InterfaceErrorHandler&) { return this; }

    // The identifier travels as any value: what is not a text is refused
    // by the lookup (code 2), a missing one (null) with code 1.
    using Identifier = prim::Ref<prim::Value>;
    void hasAutosavedMessageWithIdentifier(const Identifier& identifier, const std::function<void(bool)>& completion);
    void removeAutosavedMessageWithIdentifier(const Identifier& identifier);
    void autosavedMessageDataWithIdentifier(
        const Identifier& identifier,
        const std::function<void(std::optional<std::vector<uint8_t>>, prim::Ref<prim::Error>)>& completion);
    void autosaveMessageDataWithIdentifier(
        const std::vector<uint8_t>& data, const Identifier& previousIdentifier,
        const std::function<void(std::optional<std::string>, prim::Ref<prim::Error>)>& completion);
    void _autosavedMessageWithIdentifier(
        const Identifier& identifier,
        const std::function<void(mail::MFLibraryMessageRef, prim::Ref<prim::Error>)>& completion);

    void handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) override;

private:
    MFDAutosave() = default;
};

class MFDDebugGatherer final : public MFHopwireServer {
public:
    explicit MFDDebugGatherer(MFHopwireClientRef client) : MFHopwireServer(std::move(client)) {}
    static std::string protocolName() { return postdesk::PDDDebugGathererProtocol; }
    static hopwire::InterfacePtr exportedInterface();

    // The message the reading view shows; the application's reading view
    // installs it (and asks it on its main thread). Without one, or when
    // it gives none, no source is gathered.
    using CurrentMessageProvider = std::function<mail::MFLibraryMessageRef()>;
    static void setCurrentMessageProvider(CurrentMessageProvider provider);

    // The result is keyed by the numbers 1 (diagnostics) and 2 (source);
    // a client gets the keys as their decimal texts.
    void gatherDebugDiagnostics(uint64_t options,
                                const std::function<void(prim::Ref<prim::Dictionary>, prim::Ref<prim::Error>)>& completion);
    static std::optional<std::string> _diagnosticsDump();
    static std::optional<std::vector<uint8_t>> _rawSourceForCurrentEmail();

    void handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) override;
};

// Makes the broker serve these protocols; before its first use.
void MFRegisterAutosaveAndDebugServingClasses();

} // namespace tessel::quillon
