#include "mail/app/services/exported/mf_message_services.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "mail/app/model/mail_error_values.h"
#include "mail/app/services/server/mf_services_support.h"
#include "mail/app/background/message_url.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/foundation/gnd_url.h"
#include "platform/kdebug/kdebug.h"
#include "platform/mailengine/mf_message_content.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_dump.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() { return servicesLogger(); }

prim::Ref<prim::Value> argument(const hopwire::Arguments& arguments, size_t i) {
    return i < arguments.size() ? arguments[i] : nullptr;
}

// A text argument; a URL value counts as its text.
std::optional<std::string> textArgument(const hopwire::Arguments& arguments, size_t i) {
    auto value = argument(arguments, i);
    if (auto text = prim::cast<prim::String>(value)) return text->value();
    if (auto url = prim::cast<gnd::GndURLValue>(value)) return url->text();
    return std::nullopt;
}

// ---- Focused message -----------------------------------------------------------

std::mutex& focusLock() {
    static std::mutex m;
    return m;
}
MFDFocusedMessages::FocusedMessageSource& focusSource() {
    static MFDFocusedMessages::FocusedMessageSource source;
    return source;
}

MFDFocusedMessages::FocusedMessageSource& handoffSource() {
    static MFDFocusedMessages::FocusedMessageSource source;
    return source;
}

// ---- Body loading ---------------------------------------------------------------

prim::Ref<prim::Error> bodyLoaderError(int64_t code, const std::string& text) {
    return prim::makeError(postdesk::PDDMessageBodyLoaderErrorDomain, code, text);
}

// The query of every message the library still lists.
constexpr uint32_t kLibraryQueryOptions = 0x18F;

std::vector<mail::MFLibraryMessageRef> messagesOfLibraryMatching(const mail::MFMessageCriterion& criterion) {
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    if (!library) return {};
    return library->messagesMatchingCriterionOptions(&criterion, kLibraryQueryOptions);
}

void requireOffMainThread() {
    // Downloads block the caller: the main thread would freeze the interface.
    if (runloop::RunLoop::isMainThread()) {
        logger().fault("Body loading must not run on the main thread");
        std::fprintf(stderr, "Body loading must not run on the main thread\n");
        std::abort();
    }
}

// ---- Snapshots --------------------------------------------------------------------

// The lookup of a snapshot's message is bracketed by these two events.
constexpr uint32_t kSnapshotLookupStartEvent = 810;  // 0x2B8E0CA8
constexpr uint32_t kSnapshotLookupEndEvent = 811;    // 0x2B8E0CAC

void trace(uint32_t event) { kdebug::trace(MFMessageScreenshotTraceCode(event)); }

// The integer value of a text as a number reader takes it: leading blanks,
// a sign, the digits up to the first other character; none when there are
// no digits or the value names no library message.
std::optional<uint32_t> libraryIDFromText(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || value <= 0 || value > static_cast<long long>(UINT32_MAX)) return std::nullopt;
    return static_cast<uint32_t>(value);
}

prim::Ref<prim::Error> snapshotError(const std::string& description) {
    auto error = prim::makeError(kMFMessageErrorDomain, 1, description);
    logger().error("%s %s", "#PostDesk ", description);
    return error;
}

// The one-placeholder texts: the second placeholder never receives a value.
std::string libraryIDErrorText(const std::optional<std::string>& libraryID) {
    return "library-id '" + (libraryID ? *libraryID : std::string("(null)")) + "' or message '(null)' is not valid";
}
std::string urlErrorText(const std::optional<std::string>& url) {
    return "message URL'" + (url ? *url : std::string("(null)")) + "' or message '(null)' is not valid";
}

} // namespace

// ---- MFDFocusedMessages ----------------------------------------------------------

hopwire::InterfacePtr MFDFocusedMessages::exportedInterface() {
    auto i = std::make_shared<hopwire::Interface>();
    i->addMethod("getFocusedMessageIDWithCompletion:", {},
                 std::vector<gnd::GndClassList>{{&gnd::GndStringClass()}, {&gnd::GndErrorClass()}});
    return i;
}

void MFDFocusedMessages::setFocusedMessageSource(FocusedMessageSource source) {
    std::lock_guard lock(focusLock());
    focusSource() = std::move(source);
}

void MFDFocusedMessages::setHandoffMessageSource(FocusedMessageSource source) {
    std::lock_guard lock(focusLock());
    handoffSource() = std::move(source);
}

mail::MFMailMessageRef MFDFocusedMessages::focusedMessage() {
    FocusedMessageSource source;
    {
        std::lock_guard lock(focusLock());
        source = focusSource() ? focusSource() : handoffSource();
    }
    if (!source) return nullptr;
    // The conversation view changes its hand-off message on the main
    // thread; read there, so that the answer is never half of a change.
    auto main = dispatch::Queue::main();
    if (main->isCurrent()) return source();
    mail::MFMailMessageRef message;
    main->sync([&] { message = source(); });
    return message;
}

void MFDFocusedMessages::getFocusedMessageIDWithCompletion(
    const std::function<void(std::optional<std::string>, prim::Ref<prim::Error>)>& completion) {
    if (!completion) return;
    auto message = focusedMessage();
    if (!message || message->messageID().empty()) return completion(std::nullopt, nullptr);
    completion(message->messageID(), nullptr);
}

void MFDFocusedMessages::handleCall(const std::string& selector, hopwire::Arguments, hopwire::ReplyBlock reply) {
    if (selector != "getFocusedMessageIDWithCompletion:") return;
    getFocusedMessageIDWithCompletion([&](std::optional<std::string> id, prim::Ref<prim::Error> error) {
        reply({id ? prim::Ref<prim::Value>(prim::String::make(*id)) : nullptr, replyErrorValue(error)});
    });
}

// ---- MFDMessageBodyLoader ----------------------------------------------------------

hopwire::InterfacePtr MFDMessageBodyLoader::exportedInterface() {
    auto i = std::make_shared<hopwire::Interface>();
    const std::vector<gnd::GndClassList> reply{{&gnd::GndNumberClass()}, {&gnd::GndErrorClass()}};
    i->addMethod("loadBodyOfMessageWithID:completion:", {{&gnd::GndStringClass()}}, reply);
    i->addMethod("loadBodiesOfMessagesContainingSubject:completion:", {{&gnd::GndStringClass()}}, reply);
    return i;
}

void MFDMessageBodyLoader::loadBodyOfMessageWithID(const std::string& messageID, const Completion& completion) {
    requireOffMainThread();
    // No text names no message.
    if (messageID.empty()) return _loadMessages({}, completion);
    _loadMessages(messagesOfLibraryMatching({mail::kMFCriterionTypeHeader, mail::kMFCriterionQualifierIsEqualTo, messageID,
                                             mail::H_MESSAGE_ID}),
                  completion);
}

void MFDMessageBodyLoader::loadBodiesOfMessagesContainingSubject(const std::string& subject, const Completion& completion) {
    requireOffMainThread();
    _loadMessages(messagesOfLibraryMatching(
                      {mail::kMFCriterionTypeHeader, mail::kMFCriterionQualifierContains, subject, mail::H_SUBJECT}),
                  completion);
}

void MFDMessageBodyLoader::_loadMessages(const std::vector<mail::MFLibraryMessageRef>& messages,
                                         const Completion& completion) {
    if (!completion) return;
    if (messages.empty())
        return completion(0, bodyLoaderError(postdesk::PDDMessageBodyLoaderErrorNoMatchingMessage,
                                             "No matching message found in library"));
    uint64_t loaded = 0, notLoaded = 0;
    for (const auto& message : messages) {
        mail::MFMessageViewingContext context(message, mail::MFAttachmentManager::defaultManager());
        context.loadFull();
        if (context.hasLoaded()) ++loaded;
        else ++notLoaded;
    }
    prim::Ref<prim::Error> error;
    if (notLoaded > 0)
        error = bodyLoaderError(postdesk::PDDMessageBodyLoaderErrorNotAllLoaded,
                                "Could not load " + std::to_string(notLoaded) + " of " + std::to_string(messages.size()) +
                                    " messages from network");
    completion(loaded, error);
}

void MFDMessageBodyLoader::handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) {
    auto answer = [&](uint64_t count, prim::Ref<prim::Error> error) {
        reply({prim::Number::fromUInt(count), replyErrorValue(error)});
    };
    // The text is required; a call without one matches nothing.
    const std::string text = textArgument(arguments, 0).value_or(std::string());
    if (selector == "loadBodyOfMessageWithID:completion:") {
        loadBodyOfMessageWithID(text, answer);
    } else if (selector == "loadBodiesOfMessagesContainingSubject:completion:") {
        if (!textArgument(arguments, 0)) return _loadMessages({}, answer);
        loadBodiesOfMessagesContainingSubject(text, answer);
    }
}

// ---- MFDMessageSnapshot --------------------------------------------------------------

namespace {
MFDMessageSnapshot::GeneratorMaker& generatorMaker() {
    static MFDMessageSnapshot::GeneratorMaker maker;
    return maker;
}
} // namespace

void MFDMessageSnapshot::setScreenshotGeneratorMaker(GeneratorMaker maker) { generatorMaker() = std::move(maker); }

MFDMessageSnapshot::MFDMessageSnapshot(MFHopwireClientRef client)
    : MFHopwireServer(std::move(client)), screenshotGenerator_(generatorMaker() ? generatorMaker()() : nullptr) {}

hopwire::InterfacePtr MFDMessageSnapshot::exportedInterface() {
    // The configuration travels as its archive; the picture comes back as PNG bytes.
    return postdesk::messageSnapshotProtocolInterface();
}

void MFDMessageSnapshot::loadMessageSnapshotFromLibraryID(const std::optional<std::string>& libraryID,
                                                          const MFMessageScreenshotConfiguration& configuration,
                                                          Completion completion) {
    trace(kSnapshotLookupStartEvent);
    mail::MFMailMessageRef message;
    if (libraryID && !libraryID->empty()) {
        auto library = mail::MFMailMessageLibrary::defaultInstance();
        auto id = libraryIDFromText(*libraryID);
        // Any mailbox.
        if (library && id) message = library->messageWithLibraryID(*id);
    }
    trace(kSnapshotLookupEndEvent);
    if (!message) {
        if (completion) completion(nullptr, snapshotError(libraryIDErrorText(libraryID)));
        return;
    }
    _loadMessageSnapshotFromMailMessage(message, configuration, std::move(completion));
}

void MFDMessageSnapshot::loadMessageSnapshotFromMessageURL(const std::optional<std::string>& url,
                                                           const MFMessageScreenshotConfiguration& configuration,
                                                           Completion completion) {
    trace(kSnapshotLookupStartEvent);
    mail::MFMailMessageRef message;
    auto parsed = url ? gnd::GndURL::URLWithString(*url) : nullptr;
    if (parsed && !parsed->scheme().empty()) {
        auto library = mail::MFMailMessageLibrary::defaultInstance();
        auto criterion = mf_messageCriterion(*parsed);
        if (library && criterion) {
            auto first = library->messagesMatchingCriterion(criterion.get(), mail::MFSortOrder::DateReceivedDescending, 0, 1);
            if (!first.empty()) message = first.front();
        }
    }
    trace(kSnapshotLookupEndEvent);
    if (!message) {
        if (completion) completion(nullptr, snapshotError(urlErrorText(url)));
        return;
    }
    _loadMessageSnapshotFromMailMessage(message, configuration, std::move(completion));
}

void MFDMessageSnapshot::_loadMessageSnapshotFromMailMessage(const mail::MFMailMessageRef& message,
                                                             const MFMessageScreenshotConfiguration& configuration,
                                                             Completion completion) {
    // The generator draws what the device holds and renders on the main
    // thread, where nothing may wait for the network: a body not yet
    // downloaded comes down here, on the connection's queue. One that does
    // not come is drawn as the reading view shows it, without its body.
    if (auto stored = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message);
        stored && !stored->isMessageContentsLocallyAvailable() && !runloop::RunLoop::isMainThread()) {
        mail::MFMessageViewingContext context(stored, mail::MFAttachmentManager::defaultManager());
        context.loadFull();
    }
    if (!screenshotGenerator_) {
        if (completion) completion(nullptr, snapshotError("no snapshot generator"));
        return;
    }
    // The generator completes later, on the main thread.
    screenshotGenerator_->generateScreenshotImageForMessage(
        message, configuration,
        [completion = std::move(completion)](std::shared_ptr<tv::TVImage> image, prim::Ref<prim::Error> error) {
            if (completion) completion(std::move(image), error);
        });
}

std::vector<uint8_t> MFPNGDataForSnapshotImage(const tv::TVImage& image) {
    // A message picture is a PNG already: its own pixels, not a redrawing.
    if (auto picture = dynamic_cast<const MFMessageSnapshotImage*>(&image)) {
        std::ifstream file(picture->pngPath(), std::ifstream::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (!bytes.empty()) return bytes;
    }
    const auto size = image.size();
    if (size.width <= 0 || size.height <= 0) return {};
    tv::TVImageView view(std::make_shared<tv::TVImage>(image));
    view.setFrame({0, 0, size.width, size.height});
    const auto png = tv::TVViewTreePNG(view, 1);
    return std::vector<uint8_t>(png.begin(), png.end());
}

void MFDMessageSnapshot::handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) {
    const bool byLibraryID = selector == postdesk::PDDMessageSnapshotFromLibraryIDSelector;
    const bool byURL = selector == postdesk::PDDMessageSnapshotFromMessageURLSelector;
    if (!byLibraryID && !byURL) return;
    // No configuration is a new one's; an archive that does not decode is
    // refused with its reason before any lookup.
    MFMessageScreenshotConfiguration configuration;
    if (auto archived = prim::cast<prim::Data>(argument(arguments, 1))) {
        auto decoded = MFMessageScreenshotConfiguration::unarchivedConfiguration(archived->bytes());
        if (!decoded.ok()) return reply({nullptr, replyErrorValue(decoded.error())});
        configuration = **decoded;
    }
    auto answer = [reply](std::shared_ptr<tv::TVImage> image, prim::Ref<prim::Error> error) {
        prim::Ref<prim::Value> data;
        if (image) {
            auto png = MFPNGDataForSnapshotImage(*image);
            if (!png.empty()) data = prim::Data::make(png);
        }
        reply({data, replyErrorValue(error)});
    };
    if (byLibraryID) loadMessageSnapshotFromLibraryID(textArgument(arguments, 0), configuration, answer);
    else loadMessageSnapshotFromMessageURL(textArgument(arguments, 0), configuration, answer);
}

void MFRegisterMessageServingClasses() {
    MFHopwireEndpointService::registerServingClass<MFDFocusedMessages>();
    MFHopwireEndpointService::registerServingClass<MFDMessageBodyLoader>();
    MFHopwireEndpointService::registerServingClass<MFDMessageSnapshot>();
}

} // namespace tessel::quillon
