// Three protocols of the endpoint broker that let other processes drive
// the application's messages: which message the user is looking at
// (MFDFocusedMessages), downloading the bodies of messages chosen by
// Message-ID or subject (MFDMessageBodyLoader), and a picture of a message
// as the reading view shows it (MFDMessageSnapshot). Each client
// connection gets its own object; calls arrive on its queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/services/exported/mf_message_snapshot_image_generator.h"
#include "mail/app/services/server/mf_hopwire_endpoint_service.h"
#include "platform/mailengine/mf_library.h"
#include "platform/postdesk/postdesk.h"
#include "platform/postdesk/postdesk_protocols.h"
#include "platform/primlib/error.h"

namespace tessel::quillon {

class MFDFocusedMessages final : public MFHopwireServer {
public:
    explicit MFDFocusedMessages(MFHopwireClientRef client) : MFHopwireServer(std::move(client)) {}
    static std::string protocolName() { return postdesk::PDDFocusedMessagesProtocol; }
    static hopwire::InterfacePtr exportedInterface();

    // Where the focused message comes from: the hand-off source below,
    // unless replaced. Asked on the
    // main thread (synchronously from any other).
    using FocusedMessageSource = std::function<mail::MFMailMessageRef()>;
    static void setFocusedMessageSource(FocusedMessageSource source);
    // The message the active conversation view offers for hand-off, which
    // the application object answers: installed by the shell, and no
    // focused message while nothing is installed.
    static void setHandoffMessageSource(FocusedMessageSource source);
    static mail::MFMailMessageRef focusedMessage();

    // The focused message's Message-ID header, none without one; never an error.
    void getFocusedMessageIDWithCompletion(
        const std::function<void(std::optional<std::string>, prim::Ref<prim::Error>)>& completion);

    void handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) override;
};

class MFDMessageBodyLoader final : public MFHopwireServer {
public:
    using Completion = std::function<void(uint64_t loaded, prim::Ref<prim::Error>)>;

    explicit MFDMessageBodyLoader(MFHopwireClientRef client) : MFHopwireServer(std::move(client)) {}
    static std::string protocolName() { return postdesk::PDDMessageBodyLoaderProtocol; }
    static hopwire::InterfacePtr exportedInterface();

    // Both block the calling queue while they download; calling them on the
    // main thread stops the program.
    void loadBodyOfMessageWithID(const std::string& messageID, const Completion& completion);
    void loadBodiesOfMessagesContainingSubject(const std::string& subject, const Completion& completion);
    // 0 and 404 for no messages; the loaded count, with 503 when some did not load.
    void _loadMessages(const std::vector<mail::MFLibraryMessageRef>& messages, const Completion& completion);

    void handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) override;
};

class MFDMessageSnapshot final : public MFHopwireServer {
public:
    // The picture as PNG bytes, or none with an error.
    using Completion = std::function<void(std::shared_ptr<tv::TVImage>, prim::Ref<prim::Error>)>;

    // Each snapshot object gets its own generator from the installed maker;
    // without one every snapshot answers an error.
    using GeneratorMaker = std::function<MFMessageSnapshotImageGeneratorRef()>;
    static void setScreenshotGeneratorMaker(GeneratorMaker maker);

    explicit MFDMessageSnapshot(MFHopwireClientRef client);
    static std::string protocolName() { return postdesk::PDDMessageSnapshotProtocol; }
    static hopwire::InterfacePtr exportedInterface();

    void loadMessageSnapshotFromLibraryID(const std::optional<std::string>& libraryID,
                                          const MFMessageScreenshotConfiguration& configuration, Completion completion);
    void loadMessageSnapshotFromMessageURL(const std::optional<std::string>& url,
                                           const MFMessageScreenshotConfiguration& configuration, Completion completion);
    void _loadMessageSnapshotFromMailMessage(const mail::MFMailMessageRef& message,
                                             const MFMessageScreenshotConfiguration& configuration, Completion completion);

    const MFMessageSnapshotImageGeneratorRef& screenshotGenerator() const { return screenshotGenerator_; }
    void setScreenshotGenerator(MFMessageSnapshotImageGeneratorRef generator) { screenshotGenerator_ = std::move(generator); }

    void handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) override;

private:
    MFMessageSnapshotImageGeneratorRef screenshotGenerator_;
};

// The PNG bytes of a snapshot image (as it is drawn on a white page).
std::vector<uint8_t> MFPNGDataForSnapshotImage(const tv::TVImage& image);

// Makes the broker serve these protocols; before its first use.
void MFRegisterMessageServingClasses();

} // namespace tessel::quillon
