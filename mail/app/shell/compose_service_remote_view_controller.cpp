/*
 * Runs one mail compose card for another application: the host's values and attachments go in, and
 * results, frames and identifiers come back. Composition values and attachments gather in a
 * pending context, which a commit hands to the card and then clears, so values are set first,
 * attachments added next and the commit comes last. The shared content description travels beside
 * that context and is kept after the commit, because it is needed only when the card reports a
 * sent message. The host's identity and entitlement are read from its connection, while callbacks
 * to it go through its proxy. The interaction recorder is process-wide and guarded by a mutex.
 */
#include "mail/app/shell/compose_service_remote_view_controller.h"

#include <chrono>
#include <mutex>

#include "mail/app/shell/compose_navigation_controller.h"
#include "platform/composesheet/mf_message_url_protocol.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/primlib/plist.h"
#include "platform/touchviews/tv_background_task.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger l("com.corvex.mail", "CompositionServices");
    return l;
}

// Function-local statics are built on first use, so neither the mutex nor the slot depends on the
// initialization order of other source files.
std::mutex& recorderMutex() {
    static std::mutex m;
    return m;
}
// Returns a bare reference without locking; a caller must hold recorderMutex() for as long as it
// uses the reference.
MFInteractionRecorder& recorderSlot() {
    static MFInteractionRecorder r;
    return r;
}

// An array counts only when it is non-empty and holds strings only.
std::optional<std::vector<std::string>> stringArray(const prim::Dictionary& values, std::string_view key) {
    auto a = values.getArray(key);
    if (!a || a->empty()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *a) {
        auto s = prim::cast<prim::String>(item);
        // One bad entry voids the whole list: ["a", 3] gives nullopt, not ["a"]. The callers then
        // leave their field as it was.
        if (!s) return std::nullopt;
        out.push_back(s->value());
    }
    return out;
}

// A recipient or subject from a host stays on one line.
std::string singleLine(std::string s) {
    // A line break inside a header value could end that header early. Each break character becomes
    // one space, so the length stays the same and "a\r\nb" turns into "a", two spaces and "b".
    for (auto& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

// The UUID an identifier string names; empty when it names none.
std::string uuidString(const std::string& id) {
    // Returns the parsed UUID's own string form rather than the input text, so text that is no
    // UUID never reaches the interaction record through this field.
    auto u = prim::UUID::parse(id);
    return u ? u->string() : std::string();
}

// Flattens origin and size into one level: a frame at (10, 20) sized 100 by 50 becomes x 10, y 20,
// width 100, height 50.
prim::Ref<prim::Dictionary> rectValue(const tv::TVRect& r) {
    return prim::dict({{"x", r.origin.x}, {"y", r.origin.y}, {"width", r.size.width}, {"height", r.size.height}});
}

} // namespace

// Replaces any earlier recorder. Passing an empty function uninstalls it, after which a donation
// is only logged.
void MFSetInteractionRecorder(MFInteractionRecorder recorder) {
    std::lock_guard lock(recorderMutex());
    recorderSlot() = std::move(recorder);
}

// --- Placeholders ----------------------------------------------------------------

std::optional<MFAttachmentPlaceholder> MFAttachmentPlaceholder::placeholderFromSerializedRepresentation(
    const std::vector<uint8_t>& data) {
    // Every failure ends in nullopt: empty input, bytes that do not parse, a root that is not a
    // dictionary, or no file name.
    if (data.empty()) return std::nullopt;
    auto parsed = prim::readPlist(std::span<const uint8_t>(data.data(), data.size()));
    if (!parsed.ok()) return std::nullopt;
    auto d = prim::cast<prim::Dictionary>(parsed.value());
    if (!d) return std::nullopt;
    // The file name is the only required key. The other strings fall back to empty and the size to
    // 0.
    auto fileName = d->getString("fileName");
    if (!fileName) return std::nullopt;
    MFAttachmentPlaceholder p;
    p.fileName = *fileName;
    p.mimeType = d->getString("mimeType").value_or("");
    p.contentID = d->getString("contentID").value_or("");
    // A negative size is ignored, so -5 leaves fileSize at its default of 0.
    if (auto size = d->getInt("fileSize"); size && *size >= 0) p.fileSize = *size;
    return p;
}

// Writes the same four keys that placeholderFromSerializedRepresentation reads; a key renamed in
// one must be renamed in the other. A failed write gives an empty vector, which the reader turns
// into nullopt.
std::vector<uint8_t> MFAttachmentPlaceholder::serializedRepresentation() const {
    auto d = prim::dict({{"fileName", fileName}, {"mimeType", mimeType}, {"contentID", contentID}, {"fileSize", fileSize}});
    auto bytes = prim::writePlist(*d, prim::PlistFormat::Binary);
    return bytes.ok() ? bytes.value() : std::vector<uint8_t>();
}

// --- Life cycle -------------------------------------------------------------------

std::shared_ptr<ComposeServiceRemoteViewController> ComposeServiceRemoteViewController::initWithNibNameBundle() {
    // Needs an object already owned by a shared_ptr, because the delegate and the observer below
    // are given handles to it. That is why this work cannot be done in the constructor.
    auto self = std::static_pointer_cast<ComposeServiceRemoteViewController>(sharedController());
    auto context = std::make_shared<compose::MFMailCompositionContext>(compose::MFMailComposeTypeRemote);
    navigationController_ = ComposeNavigationController::initWithCompositionMailComposeControllerOptions(
        context, compose::MFMailComposeControllerOptionRemote);
    if (navigationController_) navigationController_->setMailComposeDelegate(self);
    // The observer block holds only a weak reference. A strong one would keep the controller alive
    // through its own registration, and the destructor that removes the registration would not
    // run.
    std::weak_ptr<ComposeServiceRemoteViewController> weakSelf = self;
    // The token is kept so that _firstDraw can drop this one registration, while passing this as
    // the observer lets the destructor remove it without the token.
    firstDrawObserver_ = gnd::GndNotificationCenter::defaultCenter().addObserver(
        this, compose::MFMailComposeViewFirstDraw, nullptr, [weakSelf](const gnd::GndNotification& n) {
            if (auto s = weakSelf.lock()) s->_firstDraw(n);
        });
    if (navigationController_) {
        addChildViewController(navigationController_);
    }
    compose::MFMessageURLProtocol::registerClass();
    logger().notice("#CompositionServices <%@:%p> initialized", className(), static_cast<const void*>(this));
    return self;
}

ComposeServiceRemoteViewController::~ComposeServiceRemoteViewController() {
    logger().notice("#CompositionServices <%@:%p> deallocating", std::string("ComposeServiceRemoteViewController"),
                    static_cast<const void*>(this));
    // Covers the case where the card never drew and _firstDraw did not remove the registration
    // itself.
    gnd::GndNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    // The card is shared and may outlive this controller, so it must not go on reporting to it.
    if (navigationController_) navigationController_->setMailComposeDelegate(nullptr);
}

// Either argument may be null. Without a proxy the callbacks to the host are skipped; without a
// connection the host has no identifier and no vetting entitlement.
void ComposeServiceRemoteViewController::setRemoteHost(std::shared_ptr<MFMailComposeRemoteHostProxy> proxy,
                                                       hopwire::ConnectionPtr connection) {
    host_ = std::move(proxy);
    hostConnection_ = std::move(connection);
}

// Gives nullopt without a connection, and callers choose their own fallback: "(null)" in the log,
// an empty string in a donation, the service's own bundle for a composition's origin.
std::optional<std::string> ComposeServiceRemoteViewController::hostBundleIdentifier() const {
    if (!hostConnection_) return std::nullopt;
    return hostConnection_->peerBundleIdentifier();
}

bool ComposeServiceRemoteViewController::hostHasRecipientVettingEntitlement() const {
    // Only the peer the kernel names counts, never what the host says.
    if (!hostConnection_) return false;
    // The entitlement has to be a boolean that is true. A value of another type, such as a string
    // or a number, counts as not having it.
    auto value = prim::cast<hopwire::Bool>(hostConnection_->copyEntitlementValue(kMailRecipientVettingEntitlement));
    return value && value->value();
}

void ComposeServiceRemoteViewController::loadView() {
    auto view = std::make_shared<tv::TVView>();
    view->setFrame(tv::TVScreen::mainScreen().bounds());
    view->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    setView(view);
    // Without a card the controller still gets a plain view, since the view was set before this
    // check.
    if (!navigationController_) return;
    auto cardView = navigationController_->view();
    cardView->setFrame(view->bounds());
    cardView->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    view->addSubview(cardView);
    // Completes the containment begun by addChildViewController in initWithNibNameBundle, once the
    // card's view is inside this controller's view.
    navigationController_->didMoveToParentViewController(this);
    if (auto composeView = navigationController_->_mailComposeView()) composeView->setIsForEditing(true);
}

void ComposeServiceRemoteViewController::_willAppearInRemoteViewController() {
    logger().notice("#CompositionServices %p: will appear in host %@", static_cast<const void*>(this),
                    hostBundleIdentifier().value_or("(null)"));
}

// This and the foreground notice only log; the pending and committed composition state stays as it
// is.
void ComposeServiceRemoteViewController::_hostApplicationDidEnterBackground() {
    logger().notice("#CompositionServices %p: host did enter background", static_cast<const void*>(this));
}

void ComposeServiceRemoteViewController::_hostApplicationWillEnterForeground() {
    logger().notice("#CompositionServices %p: host will enter foreground", static_cast<const void*>(this));
}

void ComposeServiceRemoteViewController::_firstDraw(const gnd::GndNotification&) {
    // The token doubles as the "not yet handled" flag: it is non-zero until the first draw and 0
    // afterwards, so the host hears of at most one first draw. A host set after that draw gets no
    // call for it.
    if (firstDrawObserver_) {
        gnd::GndNotificationCenter::defaultCenter().removeObserver(firstDrawObserver_);
        firstDrawObserver_ = 0;
    } else {
        return; // handled once
    }
    if (host_) host_->bodyFinishedDrawing();
}

void ComposeServiceRemoteViewController::viewServiceDidTerminateWithError(const prim::Ref<prim::Error>& error) {
    logger().error("#CompositionServices <%@:%p> %{public}@", className(), static_cast<const void*>(this),
                   error ? error->description() : std::string("(null)"));
}

// --- Composition values -----------------------------------------------------------

void ComposeServiceRemoteViewController::setCompositionValues(const prim::Ref<prim::Dictionary>& values) {
    // Null leaves the pending composition untouched, whereas any dictionary, even an empty one,
    // replaces it.
    if (!values) return;
    const auto& v = *values;
    // Everything is built in locals and stored at the end. The new context replaces the pending
    // one together with the attachments already added to it, so attachments have to come after
    // this call.
    std::shared_ptr<compose::MFMailCompositionContext> context;
    MFSharedContentDescription shared;
    bool fromFields = false;
    // The first source present wins: an autosave identifier, then a URL, then the separate fields.
    // With an autosave identifier and a subject both given, the subject is ignored; only the
    // display options further down apply to all three.
    if (auto id = v.getString(compose::MFMailCompositionValuesAutosaveIdentifier)) {
        context = compose::MFMailCompositionContext::initRecoveringAutosaveWithIdentifier(*id);
    } else if (auto url = v.getString(compose::MFMailCompositionValuesURL)) {
        context = compose::MFMailCompositionContext::initWithURL(*url);
    } else {
        fromFields = true;
        context = std::make_shared<compose::MFMailCompositionContext>(compose::MFMailComposeTypeNew);
        // The default account stands unless the preferred address proves to belong to one of the
        // user's accounts.
        context->usingDefaultAccount = true;
        // The host's wish is only a request. The address must equal one of the accounts' addresses
        // exactly; otherwise it is dropped without an error and the default account is used.
        if (auto preferred = v.getString(compose::MFMailCompositionValuesPreferredSendingEmailAddress)) {
            bool known = false;
            for (const auto& account : mail::MailAccount::mailAccounts()) {
                for (const auto& address : account->emailAddresses())
                    if (address == *preferred) known = true;
            }
            if (known) {
                context->setSendingAddress(*preferred);
                context->usingDefaultAccount = false;
            }
        }
        auto body = v.getString(compose::MFMailCompositionValuesBody);
        auto isHTML = v.get<prim::Number>(compose::MFMailCompositionValuesBodyIsHTML);
        // The body is taken only together with the number that tells how to read it: 0 means plain
        // text, any other number HTML. A body without that number is left out.
        if (body && isHTML) {
            context->messageBody = *body;
            context->messageBodyIsHTML = isHTML->int64Value() != 0;
        }
        if (auto s = v.getString(compose::MFMailCompositionValuesSubject)) context->subject = singleLine(*s);
        // Appends to the context's own list and cleans each entry. A missing or invalid list adds
        // nothing, and duplicates are kept.
        auto recipients = [&](const char* key, std::vector<std::string>& into) {
            if (auto list = stringArray(v, key))
                for (auto& r : *list) into.push_back(singleLine(std::move(r)));
        };
        recipients(compose::MFMailCompositionValuesToRecipients, context->toRecipients);
        recipients(compose::MFMailCompositionValuesCcRecipients, context->ccRecipients);
        recipients(compose::MFMailCompositionValuesBccRecipients, context->bccRecipients);
        // The shared content is not shown in the composition here; it is set aside for
        // donateShareInteractionToTandem.
        if (auto a = stringArray(v, MFMailCompositionValuesUTITypes)) shared.utiTypes = *a;
        if (auto a = stringArray(v, MFMailCompositionValuesPhotoIDs)) shared.photoIDs = *a;
        if (auto a = stringArray(v, MFMailCompositionValuesCloudPhotoIDs)) shared.cloudPhotoIDs = *a;
        if (auto a = stringArray(v, MFMailCompositionValuesContentText)) shared.contentText = *a;
        if (auto a = stringArray(v, MFMailCompositionValuesContentURLs)) shared.contentURLs = *a;
        // The origin is the connection's peer, not a name found in the values. If the peer is
        // unknown or its identifier is empty, the service's own bundle identifier stands in.
        auto host = hostBundleIdentifier();
        context->originatingBundleID =
            (host && !host->empty()) ? *host : gnd::GndBundle::mainBundle().bundleIdentifier();
        if (auto n = v.get<prim::Number>(compose::MFMailCompositionValuesSourceAccountManagement))
            context->sourceAccountManagement = n->int64Value();
    }
    // The display flags may arrive as a number or as a boolean, and the number is tried first,
    // with any non-zero value meaning true. If neither is present, the context keeps the value it
    // already has.
    if (auto n = v.get<prim::Number>(compose::MFMailCompositionValuesShowKeyboardImmediately))
        context->showKeyboardImmediately = n->int64Value() != 0;
    else if (auto b = v.getBool(compose::MFMailCompositionValuesShowKeyboardImmediately))
        context->showKeyboardImmediately = *b;
    if (auto n = v.get<prim::Number>(compose::MFMailCompositionValuesContentInitiallyVisible))
        context->contentVisible = n->int64Value() != 0;
    else if (auto b = v.getBool(compose::MFMailCompositionValuesContentInitiallyVisible))
        context->contentVisible = *b;
    if (auto n = v.get<prim::Number>(compose::MFMailCompositionValuesCaretPosition))
        context->caretPosition = n->uint64Value();
    // These three belong to one composition and change together. For a recovered autosave or a URL
    // the shared content is empty and the flag false, so sending it donates nothing.
    compositionContext_ = std::move(context);
    pendingSharedContent_ = std::move(shared);
    pendingHasDonationContext_ = fromFields;
}

// Goes straight to the card and is not part of the pending composition, so it takes effect without
// a commit.
void ComposeServiceRemoteViewController::setUICustomizationData(const prim::Ref<prim::Value>& data) {
    if (navigationController_) navigationController_->mf_setDataForUICustomization(data);
}

// Lets a host add attachments without setting values first. Such a composition has no field values
// behind it, so it is marked as not to be donated; an existing context is left alone.
void ComposeServiceRemoteViewController::ensurePendingContext_() {
    if (compositionContext_) return;
    compositionContext_ = std::make_shared<compose::MFMailCompositionContext>(compose::MFMailComposeTypeNew);
    pendingSharedContent_ = {};
    pendingHasDonationContext_ = false;
}

void ComposeServiceRemoteViewController::mapAttachment_(const std::string& contentID) {
    // Without an identifier the host has no way to ask for the attachment's frame, so no entry is
    // made and no number is used up.
    if (contentID.empty()) return;
    // The counter runs for the controller's lifetime and is not reset by a commit, so local names
    // do not repeat: the first mapped attachment gets "x-attach-local:1", the next
    // "x-attach-local:2".
    std::string local = "x-attach-local:" + std::to_string(nextLocalAttachment_++);
    // A content identifier used again points to the newest attachment; the earlier local name is
    // no longer reachable through the map.
    attachmentIdentifiersMap_[contentID] = local;
    logger().info("#CompositionServices %p: Mapping attachment with remote identifier %@ to local identifier %@",
                  static_cast<const void*>(this), contentID, local);
}

void ComposeServiceRemoteViewController::addAttachmentWithPlaceholderData(const std::vector<uint8_t>& placeholderData) {
    auto placeholder = MFAttachmentPlaceholder::placeholderFromSerializedRepresentation(placeholderData);
    // Checked before ensurePendingContext_, so unreadable data does not leave an empty composition
    // behind.
    if (!placeholder) {
        logger().error("#CompositionServices %p: ignoring unreadable attachment placeholder", static_cast<const void*>(this));
        return;
    }
    ensurePendingContext_();
    compose::MFComposeAttachment attachment;
    // The attachment's data is the serialized description itself, not the file's contents;
    // isPlaceholder is what tells the two apart.
    attachment.data = placeholderData;
    attachment.fileName = placeholder->fileName;
    attachment.contentID = placeholder->contentID;
    attachment.isPlaceholder = true;
    compositionContext_->attachments.push_back(std::move(attachment));
    mapAttachment_(placeholder->contentID);
}

void ComposeServiceRemoteViewController::addAttachmentWithDataMimeTypeFileName(const std::vector<uint8_t>& data,
                                                                               const std::string& mimeType,
                                                                               const std::string& fileName,
                                                                               const std::string& contentID) {
    // The bytes are attached as given, even when empty, and a missing content identifier prevents
    // only the frame lookup, not the attachment.
    ensurePendingContext_();
    compose::MFComposeAttachment attachment;
    attachment.data = data;
    attachment.mimeType = mimeType;
    attachment.fileName = fileName;
    attachment.contentID = contentID;
    compositionContext_->attachments.push_back(std::move(attachment));
    mapAttachment_(contentID);
}

void ComposeServiceRemoteViewController::commitCompositionValuesWithReply(Reply reply) {
    // With nothing pending or no card, the commit hands over nothing and the earlier committed
    // state stays, yet the reply is still sent.
    if (compositionContext_ && navigationController_) {
        navigationController_->_setCompositionContext(compositionContext_);
        // A message may be sent long after the commit, when the pending fields are already cleared
        // or describe the next composition. The copy keeps the donation tied to what the card
        // received.
        committedSharedContent_ = pendingSharedContent_;
        committedHasDonationContext_ = pendingHasDonationContext_;
    }
    // Cleared even when there was no card, so the next values or attachments start a fresh
    // composition. Until then compositionContext() returns null.
    compositionContext_ = nullptr;
    pendingSharedContent_ = {};
    pendingHasDonationContext_ = false;
    // The compose controller takes the context first.
    if (reply) dispatch::Queue::main()->async(std::move(reply));
}

// Acts on the card at once. The visibility flag in the composition values, by contrast, waits in
// the context for the commit.
void ComposeServiceRemoteViewController::setContentVisible(bool visible) {
    logger().info("#CompositionServices %p: Setting content visible: %s", static_cast<const void*>(this),
                  visible ? "YES" : "NO");
    if (navigationController_) navigationController_->setContentVisible(visible);
}

namespace {

// The service stays running until the host has its answer.
tv::TVBackgroundTaskIdentifier beginReplyTask(const char* name) {
    return tv::TVBeginBackgroundTaskWithName(name, [] { logger().info("#CompositionServices Background task expired"); });
}

} // namespace

void ComposeServiceRemoteViewController::framesForAttachmentsWithIdentifiersWithReply(
    const prim::Ref<prim::Value>& identifiers, FramesReply reply) {
    // Each way out must end this task, and does so after the reply, so that the service is still
    // running while the answer goes out.
    const auto task = beginReplyTask("attachment frames");
    logger().info("#CompositionServices %p: Requested attachment frames for remote identifiers %@",
                  static_cast<const void*>(this), identifiers ? identifiers->description() : std::string("(null)"));
    auto list = prim::cast<prim::Array>(identifiers);
    // The request is taken whole or not at all: an empty list, or one with a single entry that is
    // not a string, is answered with null.
    bool valid = list && !list->empty();
    if (valid)
        for (const auto& item : *list)
            if (!prim::cast<prim::String>(item)) valid = false;
    if (!valid) {
        if (reply) reply(nullptr);
        tv::TVEndBackgroundTask(task);
        return;
    }
    auto frames = prim::Dictionary::make();
    for (const auto& item : *list) {
        const auto& id = prim::cast<prim::String>(item)->value();
        auto it = attachmentIdentifiersMap_.find(id);
        // Unknown identifiers are left out rather than failing the request. Asking for "a" and "b"
        // when only "a" is mapped returns one entry, and asking for none that are mapped returns
        // an empty dictionary, not null.
        if (it == attachmentIdentifiersMap_.end()) continue;
        tv::TVRect r = navigationController_ ? navigationController_->frameForAttachmentWithIdentifier(it->second)
                                             : tv::TVRectZero;
        // The result is keyed by the host's identifier, as the local name means nothing to the
        // host. Without a card a known identifier still gets an entry, with a zero rectangle.
        frames->set(id, rectValue(r));
    }
    if (reply) reply(frames);
    tv::TVEndBackgroundTask(task);
}

void ComposeServiceRemoteViewController::autosaveWithReply(IdentifierReply reply) {
    // Without a card the host gets an empty identifier at once, and no background task is begun.
    if (!navigationController_) {
        if (reply) reply(std::string());
        return;
    }
    const auto task = beginReplyTask("autosave");
    // The pointer serves only as a label in the log and is not dereferenced, so the handler does
    // not depend on the controller still existing.
    const void* self = this;
    // The task identifier is captured by value and ended in the handler, because the autosave may
    // finish after this method has returned.
    navigationController_->autosaveWithHandler([self, reply, task](const std::string& identifier) {
        logger().info("#CompositionServices %p: Identifier for autosaved composition: %@", self, identifier);
        if (reply) reply(identifier);
        tv::TVEndBackgroundTask(task);
    });
}

void ComposeServiceRemoteViewController::serializedPlaceholderForFileNameFileSizeMimeTypeContentIDWithReply(
    const std::string& fileName, int64_t fileSize, const std::string& mimeType, const std::string& contentID,
    ValueReply reply) {
    // Without a card the answer is null, so the host is not left waiting. The three requests below
    // follow the same pattern.
    if (!navigationController_) return reply ? reply(nullptr) : void();
    // The wrapper exists for hosts that pass no reply: calling an empty std::function would throw
    // std::bad_function_call.
    navigationController_->serializedPlaceholderForFileNameFileSizeMimeTypeContentIDWithHandler(
        fileName, fileSize, mimeType, contentID, [reply](const prim::Ref<prim::Value>& r) { if (reply) reply(r); });
}

void ComposeServiceRemoteViewController::serializedPlaceholderForDataFileNameMimeTypeContentIDWithReply(
    const std::vector<uint8_t>& data, const std::string& fileName, const std::string& mimeType,
    const std::string& contentID, ValueReply reply) {
    if (!navigationController_) return reply ? reply(nullptr) : void();
    navigationController_->serializedPlaceholderForDataFileNameMimeTypeContentIDWithHandler(
        data, fileName, mimeType, contentID, [reply](const prim::Ref<prim::Value>& r) { if (reply) reply(r); });
}

void ComposeServiceRemoteViewController::serializedPlaceholderForURLMimeTypeContentIDWithReply(
    const std::string& url, const std::string& mimeType, const std::string& contentID, ValueReply reply) {
    if (!navigationController_) return reply ? reply(nullptr) : void();
    navigationController_->serializedPlaceholderForURLMimeTypeContentIDWithHandler(
        url, mimeType, contentID, [reply](const prim::Ref<prim::Value>& r) { if (reply) reply(r); });
}

void ComposeServiceRemoteViewController::securityScopeForURLWithReply(const std::string& url, ValueReply reply) {
    if (!navigationController_) return reply ? reply(nullptr) : void();
    navigationController_->securityScopeForURLWithHandler(url,
                                                          [reply](const prim::Ref<prim::Value>& r) { if (reply) reply(r); });
}

// --- Compose delegate --------------------------------------------------------------

void ComposeServiceRemoteViewController::mailComposeControllerDidFinishWithResultError(
    compose::MFMailComposeController&, compose::MFMailComposeResult result, const prim::Ref<prim::Error>& error) {
    logger().notice("#CompositionServices %p: Composition finished with result %ld%s%@", static_cast<const void*>(this),
                    static_cast<long>(result), error ? " and error: " : "",
                    error ? error->description() : std::string());
    // Only a sent message built from the host's fields is donated; a cancelled or saved one is
    // not. This comes before the host is told, so the recipients are read from the compose
    // controller before the host can react to the result.
    if (result == compose::MFMailComposeResultSent && committedHasDonationContext_) donateShareInteractionToTandem();
    if (host_) host_->serviceCompositionFinishedWithResultError(result, error);
}

void ComposeServiceRemoteViewController::mailComposeControllerShouldSendMailToRecipientsCompletion(
    compose::MFMailComposeController&, const std::string& body, const std::vector<std::string>& recipients,
    std::function<void(bool)> completion) {
    logger().notice("#CompositionServices %p: Composition requests send", static_cast<const void*>(this));
    // Both a proxy and the entitlement are needed for the host to hold back a send. The completion
    // then moves to the host, and the message waits for its answer.
    if (host_ && hostHasRecipientVettingEntitlement()) {
        host_->serviceCompositionRequestsSendWithBodyRecipientsCompletion(body, recipients, std::move(completion));
        return;
    }
    // Any other host has no say, and the send is approved immediately.
    if (completion) completion(true);
}

void ComposeServiceRemoteViewController::donateShareInteractionToTandem() {
    MFShareInteraction interaction;
    interaction.bundleIdentifier = hostBundleIdentifier().value_or("");
    interaction.targetBundleIdentifier = "TVActivityTypeMail";
    interaction.endDate = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Recipients are read from the card at this moment, so they are the ones the user ended up
    // with, not those the host first proposed. Only the To list is recorded, without Cc and Bcc.
    if (navigationController_ && navigationController_->_mailComposeController())
        for (const auto& to : navigationController_->_mailComposeController()->toRecipients())
            interaction.recipients.push_back({to, 2});
    const auto& shared = committedSharedContent_;
    // Photo identifiers take the place of the type list: two photo IDs with one type give two
    // attachments, and the type is dropped. Types are recorded only when there are no photos of
    // either kind; texts and URLs are added in both cases.
    if (!shared.photoIDs.empty() || !shared.cloudPhotoIDs.empty()) {
        for (const auto& id : shared.photoIDs) interaction.attachments.push_back({uuidString(id), "", "", ""});
        for (const auto& id : shared.cloudPhotoIDs)
            interaction.attachments.push_back({uuidString(id), "", "", ""});
    } else {
        for (const auto& type : shared.utiTypes) interaction.attachments.push_back({"", type, "", ""});
    }
    for (const auto& text : shared.contentText) interaction.attachments.push_back({"", "public.plain-text", text, ""});
    for (const auto& url : shared.contentURLs) interaction.attachments.push_back({"", "public.url", "", url});

    MFInteractionRecorder recorder;
    {
        // The recorder is copied under the lock and called after it is released. A recorder that
        // calls MFSetInteractionRecorder would otherwise block on a mutex its own thread holds.
        std::lock_guard lock(recorderMutex());
        recorder = recorderSlot();
    }
    if (!recorder) {
        logger().info("#CompositionServices no interaction recorder; share from %@ not recorded",
                      interaction.bundleIdentifier);
        return;
    }
    // Copied into the completion, which may run after this method has returned and the local
    // interaction is gone.
    std::string host = interaction.bundleIdentifier;
    recorder(interaction, [host](bool success, const prim::Ref<prim::Error>& error) {
        logger().notice("#CompositionServices Recorded interaction from %@ with success %@, error %@.", host,
                        success ? "Yes" : "No", error ? error->description() : std::string("(null)"));
    });
}

} // namespace tessel::quillon
