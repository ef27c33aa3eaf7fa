/*
 * Keeps a registry of the message's attachments in step with the elements that stand for them on
 * the web page, and turns page events into downloads, previews, menus, alerts, pasteboard items
 * and drags. A content event fills the registry, startAttachments then sends the elements their
 * states, and later taps, fetches and progress changes are judged by the same computed display
 * state. The content ID ties together an attachment, its page element and its progress
 * observation. Many entry points first store a weak reference to the view, through which later
 * work without a view parameter reaches the page and the delegate. Fetch results and progress
 * changes are handled on the main queue, where the page is also updated.
 */
#include "mail/app/content/mf_message_content_view_attachments.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "mail/app/content/mf_mail_web_process_proxy.h"
#include "mail/app/content/mf_message_content_url_protocol.h"
#include "mail/app/content/mf_message_content_view.h"
#include "mail/app/content/pmi_control.h"
#include "mail/app/model/mf_strings.h"
#include "platform/composesheet/mf_camera_roll.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/foundation/gnd_progress.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/mailengine/mf_message_web_content.h"
#include "platform/photolibrary/ph_photo_library.h"
#include "platform/previewpane/pv_preview_controller.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

namespace {

const log::Logger& attachmentsLog() {
    static const log::Logger logger("com.corvex.quillon", "Attachments");
    return logger;
}

// Gives an empty string when there is no colon, so text that is not a URL matches no named scheme:
// "CID:part1" gives "cid", "part1" gives "". The cast to unsigned char is needed because
// std::tolower is undefined for negative values, which a plain char above 0x7F can be.
std::string lowerScheme(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos) return {};
    std::string scheme = url.substr(0, colon);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

// Keeps the values in the order given, since the page function receives them by position; the
// callers below put the content ID, element ID or URL first and the new value second.
std::string argumentsJSON(std::initializer_list<prim::ValueArg> values) {
    auto array = prim::Array::make();
    for (const auto& v : values) array->append(v);
    return MFJSONStringForValue(array);
}

// The device's region, from the locale the process runs in ("de_CH.UTF-8").
std::string regionFromLocale() {
    // The first variable that is set and not empty decides, even if it names no region: LC_ALL="C"
    // with LANG="de_CH.UTF-8" gives an empty region, because the loop returns at the missing
    // underscore and does not go on to LANG.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string locale = value;
        const auto underscore = locale.find('_');
        if (underscore == std::string::npos) return {};
        // Takes at most two characters after the underscore, which cuts off an encoding suffix:
        // "de_CH.UTF-8" gives "CH". A shorter rest such as "de_C" is refused by the size test
        // instead of being passed on as a region.
        std::string region = locale.substr(underscore + 1, 2);
        return region.size() == 2 ? region : std::string();
    }
    return {};
}

// A byte count the page wrote: decimal digits only (no sign, no space), up
// to what 64 bits hold.
std::optional<uint64_t> decimalBytes(const std::string& text) {
    // Nineteen digits reach at most 9,999,999,999,999,999,999, which is below 2^64, so the loop
    // can multiply and add without an overflow check. Longer text is refused, leading zeros
    // included.
    if (text.empty() || text.size() > 19) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

} // namespace

// ---- Ranks, names and states -------------------------------------------------------------------

int MFAttachmentSchemeRank(const std::string& url) {
    // The numbers carry meaning beyond sorting: MFAttachmentIsParcelink takes a rank of 2 or more
    // as a parcelink, and with that come the size limit, the banner and the exclusion from
    // previews. A new scheme must be ranked with that in mind.
    const std::string scheme = lowerScheme(url);
    if (scheme == MFAttachmentParcelinkImageScheme) return 3;
    if (scheme == MFAttachmentParcelinkScheme) return 2;
    if (scheme == mail::MFAttachmentURLScheme) return 1;
    return 0;
}

// Positive when a outranks b, zero when both have the same rank. A parcelink image against an
// ordinary attachment URL gives 3 - 1 = 2. Ranks run from 0 to 3, so the subtraction cannot
// overflow.
int MFCompareAttachmentsBySchemeRank(const mail::MFAttachment& a, const mail::MFAttachment& b) {
    return MFAttachmentSchemeRank(a.url()) - MFAttachmentSchemeRank(b.url());
}

// The counter is shared by the whole process and atomic, so two messages, or two threads, do not
// get the same name until it wraps. The first is "MFMissingContentID-0". The prefix has 19
// characters and a 64-bit number at most 20 digits, so 40 bytes with the terminator fit the
// buffer.
std::string MFNextMissingContentID() {
    static std::atomic<unsigned long> counter{0};
    char name[48];
    std::snprintf(name, sizeof name, "MFMissingContentID-%lu", counter.fetch_add(1));
    return name;
}

bool MFAttachmentIsParcelink(const mail::MFAttachment& attachment) {
    return MFAttachmentSchemeRank(attachment.url()) >= 2;
}

// Computed afresh from the attachment at each call, with nothing cached, so a caller that has
// changed an attachment must send the state again. A running download is tested first and wins
// over bytes that are already here; a paused, finished or cancelled one falls through to the tests
// below.
int64_t MFDisplayStateForAttachment(const mail::MFAttachment& attachment) {
    // A cancelled download is over: it no longer shows as downloading.
    if (auto progress = attachment.downloadProgress();
        progress && !progress->isPaused() && !progress->isFinished() && !progress->isCancelled())
        return MFAttachmentDisplayStateDownloading;
    // An attachment with an event ID counts as ready even without local bytes, so a tap hands it
    // to the handler instead of starting a download.
    if (attachment.isDataAvailableLocally() || attachment.eventID()) return MFAttachmentDisplayStateDefault;
    return MFAttachmentDisplayStateDownloadable;
}

// Both keys must exist in the string table for every combination built here. The region changes
// the message but not the title: several files in "CH" give MULTI_PARCELINK_ATTACHMENT_LARGE_TITLE
// and MULTI_PARCELINK_ATTACHMENT_LARGE_MESSAGE_CH.
MFParcelinkSizeAlertKeys MFParcelinkSizeAlertKeysFor(bool multipleFiles, const std::string& regionCode) {
    MFParcelinkSizeAlertKeys keys;
    keys.title = multipleFiles ? "MULTI_PARCELINK_ATTACHMENT_LARGE_TITLE" : "SINGLE_PARCELINK_ATTACHMENT_LARGE_TITLE";
    keys.message = multipleFiles ? "MULTI_PARCELINK_ATTACHMENT_LARGE_MESSAGE" : "SINGLE_PARCELINK_ATTACHMENT_LARGE_MESSAGE";
    if (regionCode == "CH") keys.message += "_CH";
    return keys;
}

std::string MFParcelinkUUIDForURL(const std::string& url) {
    // Walks from one separator to the next and accepts "r=" only directly after it, so an item
    // such as "bar=7" does not match. For "f?a=1&r=42#top" the "?" is followed by "a=", the "&" by
    // "r=", and the value ends before "#": "42". Without such an item the whole URL is the key, so
    // the link can still be told from others.
    for (size_t at = url.find_first_of("?&"); at != std::string::npos; at = url.find_first_of("?&", at + 1)) {
        if (url.compare(at + 1, 2, "r=") != 0) continue;
        const size_t start = at + 3;
        const size_t end = url.find_first_of("&#", start);
        return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    return url;
}

// A cellular link with data is not a fast one: only a Wi-Fi class link
// lifts the large-attachment limit.
bool MFMessageContentViewAttachments::fastNetwork() const {
    // A value set in fastNetwork_ takes precedence over the network's own answer. The argument of
    // value_or is evaluated in either case, so the network controller is asked even when its
    // answer is not used.
    return fastNetwork_.value_or(mail::MFNetworkController::sharedInstance().isFatPipe());
}

bool MFParcelinkDownloadAllowed(uint64_t bytes, bool fastNetwork) {
    // A file of exactly the limit is still allowed on a slow network. A size of 0, which is what a
    // parcelink gets when the page's size text cannot be read, passes as well.
    return bytes <= kMFParcelinkSlowNetworkDownloadLimit || fastNetwork;
}

std::map<std::string, std::string> MFAttachmentElementAttributes(const mail::MFAttachment& attachment) {
    // A decoded size of 0 is taken as not known, and the encoded size is shown in its place.
    const uint64_t size = attachment.decodedFileSize() ? attachment.decodedFileSize() : attachment.encodedFileSize();
    return {
        {"contentID", attachment.contentID()},
        {"title", attachment.fileName().value_or("")},
        {"subtitle", mf_stringRepresentationForBytes(size)},
        {"type", attachment.mimeType()},
    };
}

// ---- The registry ------------------------------------------------------------------------------

struct MFMessageContentViewAttachments::Observation {
    // One followed download. The progress is held strongly so that cancel() can still remove the
    // observer from it; a token of 0 means that no observer is registered, which also makes a
    // second cancel() harmless.
    gnd::GndProgressRef progress;
    uint64_t token = 0;
    // Shared with the progress callbacks, which can outlive this record: they hold the flag itself
    // and not the observation.
    std::shared_ptr<std::atomic<bool>> live = std::make_shared<std::atomic<bool>>(true);
    void cancel() {
        // Cleared first because removing the observer is not enough. An update already queued on
        // the main queue will still run, and the cancellation handler is set apart from the token;
        // both look at this flag before they touch the page.
        live->store(false);
        if (progress && token) progress->removeObserver(token);
        token = 0;
    }
};

void MFMessageContentViewAttachments::remember_(MFMessageContentView& view) {
    // Keeps the first view for as long as it lives: a call with another view does not replace it,
    // and a new one is taken up only after the old one is gone.
    if (!viewWeak_.lock()) viewWeak_ = std::static_pointer_cast<MFMessageContentView>(view.sharedView());
}

void MFMessageContentViewAttachments::setAttachments(const std::vector<mail::MFAttachmentRef>& attachments) {
    // Must come before the registry is refilled. Observations are keyed by content ID, so one left
    // from the previous message would send its progress to an element of the new page with the
    // same ID, and would keep _beginObservingProgressForAttachment from following the new
    // attachment.
    _cancelAllObservations();
    if (registry_) registry_->removeAllAttachments();
    addAttachments(attachments);
}

void MFMessageContentViewAttachments::addAttachments(const std::vector<mail::MFAttachmentRef>& attachments) {
    // The registry is made at first use, so calling this with an empty list is a way to create it,
    // as foundImageCIDAttachments does. The accessors below treat a missing registry as an empty
    // one.
    if (!registry_) {
        registry_ = std::make_unique<MFMessageContentAttachments>();
        registry_->setAttachmentComparator(MFCompareAttachmentsBySchemeRank, "MFAttachmentSchemeRank");
    }
    for (const auto& attachment : attachments) {
        if (!attachment) continue;
        std::string contentID = attachment->contentID();
        // Several parts may lack a content ID; without a made-up name they would be registered
        // under the same empty string.
        if (contentID.empty()) contentID = MFNextMissingContentID();
        registry_->registerAttachmentContentID(attachment, contentID);
    }
}

std::vector<mail::MFAttachmentRef> MFMessageContentViewAttachments::attachments() {
    return registry_ ? registry_->attachments() : std::vector<mail::MFAttachmentRef>();
}
std::vector<mail::MFAttachmentRef> MFMessageContentViewAttachments::imageAttachments() {
    return registry_ ? registry_->imageAttachments() : std::vector<mail::MFAttachmentRef>();
}
std::vector<mail::MFAttachmentRef> MFMessageContentViewAttachments::parcelinkAttachments() {
    return registry_ ? registry_->parcelinkAttachments() : std::vector<mail::MFAttachmentRef>();
}

// Compares the attachments' own content IDs first, in registry order, so the first of two equal
// ones is returned. The registry's mapping is asked second, because it was filled with made-up
// names where a part had no ID of its own. Gives null when neither knows the ID.
mail::MFAttachmentRef MFMessageContentViewAttachments::_existingAttachmentForContentID(const std::string& contentID) {
    for (const auto& attachment : attachments())
        if (attachment->contentID() == contentID) return attachment;
    // The manager names attachments by URL only: nothing more is found by
    // content ID outside the message's own.
    return registry_ ? registry_->attachmentForContentID(contentID) : nullptr;
}

mail::MFAttachmentRef MFMessageContentViewAttachments::_attachmentForElementID(const std::string& elementID) {
    // An empty ID is refused before the lookup, as it names no element. An ID the registry does
    // not know as an element's is then tried as a content ID, so an element that carries the
    // content ID itself is found without foundImageCIDAttachments having paired the two.
    if (!registry_ || elementID.empty()) return nullptr;
    if (auto attachment = registry_->attachmentForElementID(elementID)) return attachment;
    return registry_->attachmentForContentID(elementID);
}

void MFMessageContentViewAttachments::installAttachmentsForEvent(MFMessageContentView& view,
                                                                const compose::MFMessageLoadingContextEvent& event) {
    remember_(view);
    attachmentManager_ = event.attachmentManager ? event.attachmentManager : mail::MFAttachmentManager::defaultManager();
    std::vector<mail::MFAttachmentRef> found;
    if (event.content) {
        for (const auto& part : *event.content) {
            // Every attachment of the body is one of its text attachments
            // here (the engine's web content lists each leaf that is not a
            // document), so a document adds none of its own.
            if (const auto* text = std::get_if<mail::MFMessageTextAttachment>(&part)) {
                auto attachment = attachmentManager_->attachmentForTextAttachment(*text);
                if (attachment) found.push_back(*attachment);
            }
        }
    }
    // Runs even when nothing was found, so an event without content also drops the previous
    // message's attachments and their observations. Null entries may be in the list;
    // addAttachments skips them.
    setAttachments(found);
}

void MFMessageContentViewAttachments::clearAttachments(MFMessageContentView& view) {
    remember_(view);
    setAttachments({});
}

void MFMessageContentViewAttachments::foundImageCIDAttachments(MFMessageContentView& view,
                                                              const std::vector<MFImageCIDAttachment>& images) {
    remember_(view);
    // The page may report its images before attachments were added. The empty call creates the
    // registry, so that there is something to hold the pairs.
    if (!registry_) addAttachments({});
    for (const auto& image : images) registry_->associateElementIDContentID(image.elementID, image.contentID);
}

// ---- The page's elements -----------------------------------------------------------------------

void MFMessageContentViewAttachments::sendToPage_(const std::string& function, const std::string& arguments) {
    // The observer is told before the view is looked up, so it sees calls that reach no page.
    // Without a view or web view the call is dropped and not queued; the element gets its state
    // again when _didInjectAttachment next runs for it.
    if (pageCallObserver_) pageCallObserver_(function, arguments);
    auto view = view_();
    if (!view || !view->webView()) return;
    view->_executeJavaScriptMethodArguments(function, arguments);
}

void MFMessageContentViewAttachments::setElementState_(const std::string& contentID, int64_t state) {
    // An empty content ID cannot address an element, so such an attachment gets no state;
    // setElementProgress_ keeps the same rule.
    if (contentID.empty()) return;
    sendToPage_("set_state_for_attachment_cid", argumentsJSON({contentID, state}));
}

void MFMessageContentViewAttachments::setElementProgress_(const std::string& contentID, double fraction) {
    if (contentID.empty()) return;
    sendToPage_("set_progress_for_attachment_cid", argumentsJSON({contentID, fraction}));
}

void MFMessageContentViewAttachments::_didInjectAttachment(const mail::MFAttachmentRef& attachment) {
    // Reads the state at this moment instead of taking it from the caller, so a page start, a
    // replaced node and a failed download all end with what the attachment can do now. The
    // attachment must not be null.
    setElementState_(attachment->contentID(), MFDisplayStateForAttachment(*attachment));
}

void MFMessageContentViewAttachments::startAttachments(MFMessageContentView& view) {
    remember_(view);
    bool loadRest = true;
    for (const auto& attachment : attachments()) {
        // Picks up a download that is already under way when the page starts. For an attachment
        // without a progress this does nothing.
        _beginObservingProgressForAttachment(attachment);
        // Every stored part's bytes are here; a part without them has
        // nothing to fetch automatically either.
        const bool downloadsAutomatically = false;
        if (attachment->isDataAvailableLocally() || !downloadsAutomatically) {
            _didInjectAttachment(attachment);
        } else {
            std::weak_ptr<MFMessageContentViewAttachments> weak = weak_from_this();
            const bool first = loadRest;
            loadRest = false;
            dispatch::Queue::main()->async([weak, attachment, first] {
                if (auto self = weak.lock()) self->_startDownloadForAttachment(attachment, false, first);
            });
        }
    }
}

// ---- Progress ----------------------------------------------------------------------------------

void MFMessageContentViewAttachments::_beginObservingProgressForAttachment(const mail::MFAttachmentRef& attachment) {
    const std::string contentID = attachment->contentID();
    // One observation per content ID: a second call is ignored until
    // _stopObservingProgressForAttachment has removed the first, so a later download of the same
    // attachment can be followed only after that.
    if (contentID.empty() || observations_.count(contentID)) return;
    auto progress = attachment->downloadProgress();
    if (!progress) return; // no download yet: nothing to follow
    auto observation = std::make_shared<Observation>();
    observation->progress = progress;
    // The callbacks below are stored in the progress, so they take the flag and weak references.
    // Capturing the observation, which holds the progress strongly, would make a cycle that keeps
    // both alive.
    auto live = observation->live;
    std::weak_ptr<MFMessageContentViewAttachments> weak = weak_from_this();
    std::weak_ptr<gnd::GndProgress> weakProgress = progress;
    // May be called on whatever thread changes the progress, so the work is split: this part only
    // gets onto the main queue, and apply makes its checks there. They must stay inside apply,
    // because the view may move to another message between queueing and running.
    auto changed = [weak, live, contentID, weakProgress] {
        auto apply = [weak, live, contentID, weakProgress] {
            auto self = weak.lock();
            auto progress = weakProgress.lock();
            if (!self || !progress || !live->load()) return;
            // Cancelled is tested before finished, so a cancelled download offers itself again
            // instead of showing as ready. A paused one leaves the element as it is. Otherwise the
            // state goes out before the fraction: at half way the page gets downloading, then 0.5.
            if (progress->isCancelled()) self->setElementState_(contentID, MFAttachmentDisplayStateDownloadable);
            else if (progress->isFinished()) self->setElementState_(contentID, MFAttachmentDisplayStateDefault);
            else if (progress->isPaused()) return;
            else {
                self->setElementState_(contentID, MFAttachmentDisplayStateDownloading);
                self->setElementProgress_(contentID, progress->fractionCompleted());
            }
        };
        if (dispatch::Queue::main()->isCurrent()) apply();
        else dispatch::Queue::main()->async(apply);
    };
    observation->token = progress->observeFractionCompleted([changed](double) { changed(); });
    progress->setCancellationHandler(changed);
    // Parcelinks get here from startAttachments; _startDownloadForAttachment does not begin an
    // observation for them.
    if (MFAttachmentIsParcelink(*attachment) && parcelinkBanner_) parcelinkBanner_->associateAttachment(progress);
    observations_[contentID] = observation;
}

void MFMessageContentViewAttachments::_stopObservingProgressForAttachment(const mail::MFAttachmentRef& attachment) {
    // Having no entry is normal: this runs after each handled fetch, and a parcelink's fetch may
    // never have been observed.
    auto it = observations_.find(attachment->contentID());
    if (it == observations_.end()) return;
    it->second->cancel();
    observations_.erase(it);
}

void MFMessageContentViewAttachments::_cancelAllObservations() {
    // Emptying the map alone would leave the observers registered in their progresses, so each
    // observation is cancelled first.
    for (auto& [id, observation] : observations_) observation->cancel();
    observations_.clear();
}

// ---- Downloads ---------------------------------------------------------------------------------

bool MFMessageContentViewAttachments::_startDownloadForAttachment(const mail::MFAttachmentRef& attachment,
                                                                 bool userInitiated,
                                                                 bool shouldLoadRemainingMessageContent) {
    // 1. (2: every part this engine stores may be fetched, whatever its size.)
    if (!attachment) return false;
    // 3.
    const bool fast = fastNetwork();
    // The limit applies to parcelinks and not to ordinary parts, and it reads the encoded size,
    // which is why _attachmentForParcelinkMetaData sets both sizes. False means that no fetch was
    // begun; true says that one was begun, not that it succeeded.
    if (MFAttachmentIsParcelink(*attachment) && !MFParcelinkDownloadAllowed(attachment->encodedFileSize(), fast)) {
        _alertParcelinkDownloadIsTooLarge(false);
        return false;
    }
    // 6, begun before 4 so that the download's progress exists to follow.
    std::weak_ptr<MFMessageContentViewAttachments> weak = weak_from_this();
    // The completion keeps neither this object nor the attachment alive. If either is gone when
    // the bytes arrive, the result is dropped without a log line or an alert.
    std::weak_ptr<mail::MFAttachment> weakAttachment = attachment;
    // Taken now, so that a failure cancels the banner progress that was current when this fetch
    // began.
    gnd::GndProgressRef bannerProgress = parcelinkBanner_ ? parcelinkBanner_->downloadProgress() : nullptr;
    const bool parcelink = MFAttachmentIsParcelink(*attachment);
    attachment->fetchDataWithCompletion([weak, weakAttachment, userInitiated, parcelink, bannerProgress](
                                            std::optional<std::vector<uint8_t>> data, prim::Ref<prim::Error> error) {
        // Queued even if the completion is called at once on the main queue, so steps 4 and 5
        // below run before the result is handled. Handled inline, a quick result would stop an
        // observation that had not begun yet, and step 4 would then show the element as
        // downloading after the download was over.
        dispatch::Queue::main()->async([weak, weakAttachment, userInitiated, parcelink, bannerProgress, data = std::move(data),
                                        error] {
            auto self = weak.lock();
            auto attachment = weakAttachment.lock();
            if (!self || !attachment) return;
            // Empty data without an error counts as a failure too, and the log then says "no
            // data".
            if (error || !data || data->empty()) {
                attachmentsLog().info("#Attachments %s attachment download for %@ didn't complete: %@",
                                      userInitiated ? "User-initiated" : "Automatic", attachment->fileName().value_or(""),
                                      error ? error->domain() + " " + std::to_string(error->code()) : std::string("no data"));
                // A failed automatic download is only logged. For one the user started an alert
                // follows, except when the error's code is 1028, whatever its domain.
                if (userInitiated && !(error && error->code() == 1028))
                    self->_displayDismissibleAttachmentErrorWithTitleMessage(
                        MFLocalizedString("ERROR_DOWNLOAD_ATTACHMENTS_TITLE"), "");
                if (parcelink && bannerProgress) bannerProgress->cancel();
                // The element goes back to what it can do now.
                self->_didInjectAttachment(attachment);
            } else {
                self->_attachmentFinishedLoadingWithData(attachment, *data);
            }
            // Runs after success and failure alike. Without it the entry would stay in
            // observations_, and a second try for the same content ID would not be followed.
            self->_stopObservingProgressForAttachment(attachment);
        });
    });
    // 4.
    if (!parcelink) {
        // Sent here because beginning an observation sends no state itself, and does nothing at
        // all when the attachment has no progress.
        setElementState_(attachment->contentID(), MFAttachmentDisplayStateDownloading);
        _beginObservingProgressForAttachment(attachment);
    }
    // 5.
    if (shouldLoadRemainingMessageContent) {
        // Callers that start several downloads pass true for just the first of them, so the rest
        // of the message is asked for once per batch.
        if (auto view = view_()) {
            view->loadRemainingMessageContentIfNecessary();
            view->loadBestAlternativePartIfNecessary();
        }
    }
    return true;
}

void MFMessageContentViewAttachments::_attachmentFinishedLoadingWithData(const mail::MFAttachmentRef& attachment,
                                                                        const std::vector<uint8_t>& data) {
    attachmentsLog().info("#Attachments Did finish downloading %{private}s", attachment->fileName().value_or(attachment->url()));
    // An attachment that yields no markup for its bytes leaves the page's node as it is.
    const std::string markup = attachment->markupStringForDisplayWithData(data, 0, 0, false);
    if (!markup.empty())
        sendToPage_("imageAttachmentNodeFinishedDownloading", argumentsJSON({attachment->contentID(), markup}));
    // rfind with position 0 tests the start of the string: "video/mp4" matches, "x-video/mp4" does
    // not.
    if (MFAttachmentIsParcelink(*attachment) && attachment->mimeType().rfind("video/", 0) == 0)
        _saveParcelinkVideoToPhotoLibrary(attachment, data);
}

void MFMessageContentViewAttachments::_saveParcelinkVideoToPhotoLibrary(const mail::MFAttachmentRef& attachment,
                                                                      const std::vector<uint8_t>& data) {
    // The library copies the attachment's own file; a download kept only in
    // memory is written there first.
    const auto path = attachment->path();
    std::error_code ec;
    // The overload with an error code does not throw; a path that cannot be examined counts as not
    // there, and the write is tried. If that fails too, nothing is saved.
    if (!std::filesystem::exists(path, ec) && !attachment->writeToDiskWithData(data)) return;
    // The MIME type comes from the message, so the file itself is asked as well; both must say
    // video before it goes to the photo library.
    if (photos::PHAssetKindOfFile(path) != photos::PHAssetKind::Video) return;
    const std::string url = attachment->fileURL();
    // Only the file's URL is captured, so the copy goes on even if this object goes away
    // meanwhile. A failure is logged and not shown, since the download itself has succeeded.
    dispatch::Queue::global(dispatch::QoS::Utility)->async([url] {
        std::string error;
        if (!compose::MFCameraRollSaveAssetWithURL(url, &error))
            attachmentsLog().error("#Attachments Error saving video to camera roll: %@ (%{public}@)", url, error);
    });
}

// ---- Taps --------------------------------------------------------------------------------------

void MFMessageContentViewAttachments::attachmentNodeWasTapped(MFMessageContentView& view, const MFAttachmentNodeTap& tap) {
    remember_(view);
    // The page is drawn at scale 1 with no scroll offset of its own: its
    // rectangle is the view's, under the header.
    const tv::TVRect rect{tap.rect.x, tap.rect.y + view.headerHeight(), tap.rect.width, tap.rect.height};
    _attachmentNodeWasTappedWithContentIdRect(view, tap.elementID, rect);
}

void MFMessageContentViewAttachments::_attachmentNodeWasTappedWithContentIdRect(MFMessageContentView& view,
                                                                               const std::string& contentID,
                                                                               tv::TVRect rect) {
    remember_(view);
    auto attachment = _attachmentForElementID(contentID);
    if (!attachment) attachment = _existingAttachmentForContentID(contentID);
    if (!attachment) {
        attachmentsLog().info("#Attachments found no attachments for element with ID «%@», title «%@»", contentID,
                              std::string());
        return;
    }
    _actOnAttachment_(view, attachment, rect, false);
}

void MFMessageContentViewAttachments::_longPressedAttachmentRect(MFMessageContentView& view,
                                                                const mail::MFAttachmentRef& attachment, tv::TVRect rect) {
    if (attachment) _actOnAttachment_(view, attachment, rect, true);
}

namespace {

// Where the page's origin lies in the view: its left inset, and below the
// header (before the page is laid out, the header's height).
tv::TVPoint pageOrigin(MFMessageContentView& view) {
    const auto page = view.hooks().layout->pageFrame(view);
    return page.width() > 0 ? tv::TVPoint{page.minX(), page.minY()} : tv::TVPoint{0, view.headerHeight()};
}

} // namespace

bool MFMessageContentViewAttachments::webViewShowCustomSheetForElement(MFMessageContentView& view,
                                                                      const webkit::ActivatedElementInfo& element) {
    remember_(view);
    using Type = webkit::ActivatedElementType;
    // The result tells the web view whether the element was dealt with here. False is returned for
    // unspecified elements, for images that are no known attachment and for links of other
    // schemes. True is returned for attachments, and also for the two cases where nothing is
    // shown: a link of the message content's own scheme and an element whose attachment is not
    // found.
    switch (element.type) {
    case Type::Unspecified:
        return false;
    case Type::Image:
        if (!_attachmentForElementID(element.ID)) return false;
        break;
    case Type::Link: {
        const std::string scheme = lowerScheme(element.URL);
        // lowerScheme needs a colon to find the scheme, so one is added to the bare name; without
        // it the result would be empty and the comparison would fail for real content links.
        if (scheme == lowerScheme(std::string(MFMessageContentURLProtocol::scheme()) + ":")) return true;
        if (scheme != mail::MFContentIDScheme) return false;
        break;
    }
    case Type::Attachment:
        break;
    }
    auto attachment = _attachmentForElementID(element.ID);
    if (!attachment) {
        attachmentsLog().info("#Attachments found no attachments for element with ID «%@», title «%@»", element.ID,
                              element.title);
        return true;
    }
    // The page's rectangle of the element, moved by the insets the page
    // lies at in the view (left, and the header above it).
    const auto origin = pageOrigin(view);
    _longPressedAttachmentRect(view, attachment, {element.x + origin.x, element.y + origin.y, element.width, element.height});
    return true;
}

void MFMessageContentViewAttachments::_actOnAttachment_(MFMessageContentView& view, const mail::MFAttachmentRef& attachment,
                                                        tv::TVRect rect, bool menu) {
    // The display state decides, not the kind of touch: a tap and a long press both start the
    // download when the bytes are missing, and the menu flag matters only once the attachment is
    // ready. The download counts as started by the user, so a failure can raise an alert. Without
    // a delegate or handler a ready attachment does nothing.
    switch (MFDisplayStateForAttachment(*attachment)) {
    case MFAttachmentDisplayStateDownloadable:
        _startDownloadForAttachment(attachment, true, true);
        break;
    case MFAttachmentDisplayStateDefault: {
        auto* delegate = view.delegate();
        auto* handler = delegate ? delegate->attachmentHandlingDelegateForMessageContentView(view) : nullptr;
        if (!handler) break;
        if (menu) handler->showMenuForSelectedAttachmentFromRectView(attachment, rect, view.sharedView());
        else handler->showSelectedAttachmentFromRectView(attachment, rect, view.sharedView());
        break;
    }
    default:
        break; // downloading: the tap waits for it
    }
}

void MFMessageContentViewAttachments::displayAttachmentWithMIMEPartNumber(MFMessageContentView& view,
                                                                         const std::string& partNumber) {
    remember_(view);
    // The first attachment with the part number is shown and the search ends; an unknown number
    // does nothing. Unlike a tap, this does not look at the display state and starts no download.
    for (const auto& attachment : attachments()) {
        if (attachment->partNumber() != partNumber) continue;
        attachmentsLog().info(
            "Displaying attachment with partNumber %{public}s, found attachment of type %{public}s with contentID %{public}s",
            partNumber, attachment->mimeType(), attachment->contentID());
        // There is no touched element here, so a small square in the middle of the view serves as
        // the source rectangle: bounds of 300 by 500 at the origin give {145, 245, 10, 10}.
        const auto b = view.bounds();
        const tv::TVRect rect{b.midX() - 5, b.midY() - 5, 10, 10};
        if (auto* delegate = view.delegate())
            if (auto* handler = delegate->attachmentHandlingDelegateForMessageContentView(view))
                handler->showSelectedAttachmentFromRectView(attachment, rect, view.sharedView());
        return;
    }
}

// ---- Previews ----------------------------------------------------------------------------------

std::vector<MFAttachmentPreviewItem> MFMessageContentViewAttachments::previewableAttachments() {
    // Has side effects and a cost: each call reads the attachments' bytes and writes them to their
    // files again. Parcelinks and attachments without a MIME type are left out before that work is
    // done.
    std::vector<MFAttachmentPreviewItem> items;
    for (const auto& attachment : attachments()) {
        if (MFAttachmentIsParcelink(*attachment) || attachment->mimeType().empty()) continue;
        // Every stored part's bytes are here: its file is written to be read.
        const auto data = attachment->fetchLocalData();
        // The file is written before PVCanPreviewItemAtURL is asked, because the question is put
        // about a file URL. Missing bytes or a failed write drop the attachment from the list.
        if (!data || !attachment->writeToDiskWithData(*data)) continue;
        const std::string url = attachment->fileURL();
        if (!tv::PVCanPreviewItemAtURL(url)) continue;
        const uint64_t size = attachment->decodedFileSize() ? attachment->decodedFileSize() : attachment->encodedFileSize();
        items.push_back({attachment, url, attachment->mimeType(), attachment->fileName().value_or(""), size});
    }
    return items;
}

std::optional<size_t> MFMessageContentViewAttachments::indexOfPreviewableAttachment(const mail::MFAttachmentRef& attachment) {
    // The index belongs to a list built anew here, so it fits a list the caller got earlier only
    // while the attachments and their previewability are unchanged. Attachments are compared by
    // identity, so a second object with the same content ID is not found.
    const auto items = previewableAttachments();
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].attachment == attachment) return i;
    return std::nullopt;
}

// ---- Failed resources --------------------------------------------------------------------------

void MFMessageContentViewAttachments::webProcessDidFailLoadingResourceWithURL(MFMessageContentView& view,
                                                                             const std::string& url) {
    remember_(view);
    const auto colon = url.find(':');
    if (colon == std::string::npos) return;
    // What follows the first colon is taken as the content ID, whatever the scheme: "cid:img1"
    // gives "img1". A URL that names no attachment of the message is ignored.
    auto attachment = _existingAttachmentForContentID(url.substr(colon + 1));
    if (!attachment) return;
    attachmentsLog().error("Failed to load resource with url: %{private}s. Injecting attachment element.", url);
    // No bytes are passed, since loading them is what failed; the markup is for an element that
    // stands for the attachment.
    const std::string html = attachment->markupStringForDisplayWithData(std::nullopt, 0, 0, true);
    // The full URL is sent, scheme included, because the page looks the node up by its source. The
    // state must follow the replacement, as it is meant for the new element.
    sendToPage_("replaceNodeWithSrcWithHTML", argumentsJSON({url, html}));
    _didInjectAttachment(attachment);
}

void mf_addPasteboardRepresentationsForAttachments(tv::TVPasteboard& pasteboard,
                                                  const std::vector<mail::MFAttachmentRef>& attachments) {
    std::vector<tv::TVPasteboard::Item> items;
    // The content-ID URL goes into each item, the bytes only when they are local, so an attachment
    // that is not downloaded is still represented.
    for (const auto& attachment : attachments) {
        auto item = prim::Dictionary::make();
        if (auto data = attachment->fetchLocalData()) item->set(attachment->typeIdentifier(), prim::Data::make(*data));
        item->set("public.url", std::string(mail::MFContentIDScheme) + ":" + attachment->contentID());
        items.push_back(item);
    }
    if (!items.empty()) pasteboard.addItems(items);
}

void MFMessageContentViewAttachments::webProcessDidWriteToPasteboard(MFMessageContentView& view) {
    remember_(view);
    auto pasteboard = tv::TVPasteboard::generalPasteboard();
    // Handles the first item whose ID list can be decoded and then returns; items without usable
    // data are passed over. The attachments are added to the pasteboard as further items, beside
    // what the page wrote. IDs unknown to this message are left out.
    for (const auto& item : pasteboard->itemsWithTypes({MFMailTypeIdentifiersAttachmentIDs})) {
        auto data = prim::cast<prim::Data>(item->get(MFMailTypeIdentifiersAttachmentIDs));
        if (!data) continue;
        auto ids = gnd::GndKeyedUnarchiver::unarchivedObject(prim::Array::staticTypeID(), {data->begin(), data->size()});
        auto list = ids ? prim::cast<prim::Array>(*ids) : nullptr;
        if (!list) continue;
        std::vector<mail::MFAttachmentRef> copied;
        for (size_t i = 0; i < list->size(); ++i) {
            auto id = prim::cast<prim::String>(list->at(i));
            if (!id) continue;
            if (auto attachment = _existingAttachmentForContentID(id->value())) copied.push_back(attachment);
        }
        mf_addPasteboardRepresentationsForAttachments(*pasteboard, copied);
        return;
    }
}

// ---- Large-attachment links --------------------------------------------------------------------

void MFMessageContentViewAttachments::finishedParsingParcelinkNodes(MFMessageContentView& view,
                                                                   const std::vector<MFParcelinkNodeEntry>& entries) {
    remember_(view);
    if (entries.empty()) return;
    // 1.
    if (!parcelinkBanner_) {
        // Made once and kept: a later parse updates the same banner through the setters at the
        // end. As its delegate, this object gets parcelinkBannerDidTriggerDownload when a download
        // is asked for.
        parcelinkBanner_ = MFParcelinkBannerView::initWithFrame(tv::TVRectZero);
        parcelinkBanner_->setDelegate(this);
    }
    // 2. The page's links by their files' UUIDs (the "r" item of the link,
    // else the whole link); this engine keeps no link headers, and a later
    // entry of the same UUID replaces an earlier one.
    std::vector<std::pair<std::string, const MFParcelinkNodeEntry*>> byUUID;
    for (const auto& entry : entries) {
        if (!entry.url || entry.url->empty()) continue;
        const std::string uuid = MFParcelinkUUIDForURL(*entry.url);
        // The vector keeps the order in which UUIDs were first seen. Links with the UUIDs 1, 2, 1
        // leave two pairs, 1 and 2, with 1 pointing to the third entry. The pointers lead into the
        // caller's list and are valid only during this call.
        auto same = std::find_if(byUUID.begin(), byUUID.end(), [&](const auto& e) { return e.first == uuid; });
        if (same != byUUID.end()) same->second = &entry;
        else byUUID.emplace_back(uuid, &entry);
    }
    // 3.
    mail::MFParcelinkMetadata combined;
    uint64_t total = 0, onDisk = 0;
    std::vector<mail::MFAttachmentRef> collected;
    for (const auto& [uuid, entry] : byUUID) {
        if (auto attachment = _attachmentForParcelinkMetaData(view, uuid, *entry)) {
            // Adds no more than the room left, so the sum stops at the maximum instead of
            // wrapping. The sizes are text from the page: two of 9,999,999,999,999,999,999 would
            // pass 2^64, and a wrapped, small total could slip under the download limit.
            total += std::min(attachment->decodedFileSize(), UINT64_MAX - total);
            std::error_code ec;
            // A file that does not exist sets the error code and adds nothing, which leaves onDisk
            // below total.
            const auto stored = std::filesystem::file_size(attachment->path(), ec);
            if (!ec) onDisk += std::min<uint64_t>(stored, UINT64_MAX - onDisk);
            // A link of the banner class keeps its node on the page; the others are replaced by an
            // attachment element, addressed by the UUID that serves as content ID. The state can
            // be sent before addAttachments runs, because _didInjectAttachment reads the
            // attachment and not the registry.
            if (entry->className.value_or("") != "x-corvex-parcelinkbanner") {
                sendToPage_("replaceNodeWithIdWithHTML",
                            argumentsJSON({attachment->contentID(),
                                           attachment->markupStringForDisplayWithData(std::nullopt, 0, 0, true)}));
                _didInjectAttachment(attachment);
            }
            collected.push_back(attachment);
        }
        // The kind of file by its name, as a part of plain data is typed.
        mail::MFMimePart named;
        // A temporary attachment is built only to ask for the type. The flags add up over the
        // links, so a set with both a picture and another kind of file carries both.
        named.contentType = "application/octet-stream";
        named.filename = entry->filename.value_or("");
        const bool image = mail::MFAttachment("", "", named).conformsToType("public.image");
        combined.flags |= image ? mail::MFParcelinkMetadataFlagImages : mail::MFParcelinkMetadataFlagNonImages;
        if (entry->expiration) {
            // The earliest time wins: "1700" and "1600" leave 1600. For "1500x" strtoll stops at
            // the "x", end does not point at the terminator, and the value is ignored.
            char* end = nullptr;
            const long long when = std::strtoll(entry->expiration->c_str(), &end, 10);
            if (end && *end == '\0' && (!combined.expiration || when < *combined.expiration)) combined.expiration = when;
        }
    }
    // 4.
    addAttachments(collected);
    // Counts different UUIDs and not entries, so two links to the same file are not shown as
    // several files.
    if (byUUID.size() >= 2) combined.flags |= mail::MFParcelinkMetadataFlagMultiple;
    parcelinkBanner_->setMetaData(combined);
    // Sizes of 100 and 200 give a total of 300; with both files stored onDisk is 300 and the data
    // counts as local, with one missing it does not. The test for a total above 0 keeps links of
    // unknown size, where 0 equals 0, from counting as downloaded.
    parcelinkBanner_->setHasDataLocally(onDisk == total && total > 0);
    parcelinkBanner_->setTotalAttachmentSize(total);
    view.headerView()->addHeaderBlockAnimated(parcelinkBanner_, false);
}

mail::MFAttachmentRef MFMessageContentViewAttachments::_attachmentForParcelinkMetaData(MFMessageContentView& view,
                                                                                      const std::string& uuid,
                                                                                      const MFParcelinkNodeEntry& entry) {
    const auto& context = view.loadingContext();
    const auto message = context ? context->message() : nullptr;
    const std::string direct = entry.url.value_or("");
    const auto colon = direct.find(':');
    if (colon == std::string::npos) return nullptr;
    // "x-attach-parcelink://<Message-ID><the link's resource specifier>".
    const std::string url = std::string(MFAttachmentParcelinkScheme) + "://" + (message ? message->messageID() : std::string()) + direct.substr(colon + 1);
    mail::MFMimePart part;
    part.contentType = "application/octet-stream";
    part.filename = entry.filename.value_or("");
    auto attachment = std::make_shared<mail::MFAttachment>(url, "", part);
    // Text that is not purely digits, such as "2,048", gives 0, the same as a missing size. Both
    // sizes are set because the limit in _startDownloadForAttachment reads the encoded one, while
    // the banner's total is summed from the decoded one.
    const uint64_t size = decimalBytes(entry.size.value_or("")).value_or(0);
    attachment->setDecodedFileSize(size);
    attachment->setEncodedFileSize(size);
    // The UUID doubles as the content ID, so page calls and lookups by content ID lead to this
    // attachment.
    attachment->setContentID(uuid);
    return attachment;
}

void MFMessageContentViewAttachments::parcelinkBannerDidTriggerDownload(MFParcelinkBannerView& banner) {
    const bool fast = fastNetwork();
    // The limit is applied to the sum of the files first, and _startDownloadForAttachment applies
    // it again to each file. Resetting the banner's flag ends the download it was showing.
    if (!MFParcelinkDownloadAllowed(banner.totalAttachmentSize(), fast)) {
        _alertParcelinkDownloadIsTooLarge(true);
        banner.setHasDataLocally(false);
        return;
    }
    // first stays true until a link without local data is met. If nothing was started, it
    // therefore tells the two cases apart further down: two links that are both here leave it
    // true, one refused download makes it false.
    bool first = true, started = false;
    const auto links = parcelinkAttachments();
    for (const auto& attachment : links) {
        if (attachment->isDataAvailableLocally()) continue;
        // The call stands left of the "||" on purpose: with started on the left, the short circuit
        // would skip the remaining downloads once one had begun.
        started = _startDownloadForAttachment(attachment, true, first) || started;
        first = false;
    }
    if (started) return;
    if (!links.empty()) {
        // All here already, or every attempt has said why it did not start.
        banner.setHasDataLocally(first);
        return;
    }
    // Nothing fetches the service's files: the banner must not go on
    // showing a download that never runs.
    attachmentsLog().error("#Attachments no large-attachment file can be downloaded on this system");
    banner.setHasDataLocally(false);
    _displayDismissibleAttachmentErrorWithTitleMessage(MFLocalizedString("ERROR_DOWNLOAD_ATTACHMENTS_TITLE"), "");
}

// ---- Alerts ------------------------------------------------------------------------------------

void MFMessageContentViewAttachments::_alertParcelinkDownloadIsTooLarge(bool multipleFiles) {
    // A region set in regionCode_ takes precedence; the process locale is read only when it is
    // empty.
    const auto keys = MFParcelinkSizeAlertKeysFor(multipleFiles, regionCode_.empty() ? regionFromLocale() : regionCode_);
    _displayDismissibleAttachmentErrorWithTitleMessage(MFLocalizedString(keys.title), MFLocalizedString(keys.message));
}

void MFMessageContentViewAttachments::_displayDismissibleAttachmentErrorWithTitleMessage(const std::string& title,
                                                                                       const std::string& message) {
    std::weak_ptr<MFMessageContentViewAttachments> weak = weak_from_this();
    // View, delegate and presenting controller are looked up when the alert is shown, not when it
    // is asked for. If one of them is missing by then, the alert is dropped without a trace.
    auto show = [weak, title, message] {
        auto self = weak.lock();
        auto view = self ? self->view_() : nullptr;
        auto* delegate = view ? view->delegate() : nullptr;
        auto presenting = delegate ? delegate->presentingViewControllerForMessageContentView(*view) : nullptr;
        if (!presenting) return;
        auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(title, message,
                                                                                          tv::TVAlertControllerStyle::Alert);
        alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(MFLocalizedString("OK"),
                                                                        tv::TVAlertActionStyle::Default));
        presenting->presentViewControllerAnimatedCompletion(alert, true, nullptr);
    };
    if (dispatch::Queue::main()->isCurrent()) show();
    else dispatch::Queue::main()->async(show);
}

} // namespace tessel::quillon

// ---- Dragging --------------------------------------------------------------------------------------

namespace tessel::quillon {

namespace {

// Whether text holds a character other than white space, new lines and
// the object replacement character an attachment stands as (UTF-8).
bool hasVisibleCharacter(const std::string& text) {
    // Decodes UTF-8 by hand. The object replacement character is EF BF BC: F000 + 0FC0 + 3C =
    // FFFC, so an attachment between line breaks counts as no text. Each form checks that its
    // bytes are there; a sequence cut off by the end of the text falls to a shorter form, so
    // nothing is read past the end.
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        uint32_t cp = c;
        size_t length = 1;
        if (c >= 0xF0 && i + 3 < text.size()) {
            cp = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) | (text[i + 3] & 0x3Fu);
            length = 4;
        } else if (c >= 0xE0 && i + 2 < text.size()) {
            cp = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
            length = 3;
        } else if (c >= 0xC0 && i + 1 < text.size()) {
            cp = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
            length = 2;
        }
        i += length;
        const bool blank = cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
                           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
                           cp == 0x205F || cp == 0x3000 || cp == 0xFFFC;
        if (!blank) return true;
    }
    return false;
}

std::string errorText(const prim::Ref<prim::Error>& error) { return error ? error->description() : std::string(); }

std::string contentIDURL(const std::string& contentID) { return std::string(mail::MFContentIDScheme) + ":" + contentID; }

} // namespace

std::map<std::string, MFAttachmentDragPreviewInfo> MFDecodeAttachmentDragPreviews(const prim::Ref<prim::Dictionary>& additionalData) {
    std::map<std::string, MFAttachmentDragPreviewInfo> previews;
    // Every failure gives an empty map and not an error, so the drag goes on without recorded
    // previews. Only data that is there but cannot be decoded is logged.
    auto data = additionalData ? prim::cast<prim::Data>(additionalData->get(MFMailTypeIdentifiersAttachmentImages)) : nullptr;
    if (!data) return previews;
    auto decoded = gnd::GndKeyedUnarchiver::unarchivedObject(prim::Dictionary::staticTypeID(), {data->begin(), data->size()});
    auto records = decoded ? prim::cast<prim::Dictionary>(*decoded) : nullptr;
    if (!records) {
        attachmentsLog().error("Failed to decode attachment previews: %@", decoded ? std::string("not a dictionary")
                                                                                   : errorText(decoded.error()));
        return previews;
    }
    // Records are judged one by one: an entry with a key that is no string or a value that is no
    // dictionary is skipped, and missing fields keep their defaults, with a missing coordinate of
    // the centre read as 0. The keys are the attachment IDs that the drag looks up.
    for (const auto& key : records->keys()) {
        auto id = prim::cast<prim::String>(key);
        auto record = prim::cast<prim::Dictionary>(records->get(*key));
        if (!id || !record) continue;
        MFAttachmentDragPreviewInfo info;
        if (auto flag = prim::cast<prim::Boolean>(record->get("isInlineImage"))) info.isInlineImage = flag->value();
        if (auto center = prim::cast<prim::Dictionary>(record->get("center"))) {
            auto x = prim::cast<prim::Number>(center->get("x"));
            auto y = prim::cast<prim::Number>(center->get("y"));
            info.center = {x ? x->doubleValue() : 0, y ? y->doubleValue() : 0};
        }
        if (auto image = prim::cast<prim::Data>(record->get("image"))) info.image.assign(image->begin(), image->begin() + image->size());
        previews[id->value()] = std::move(info);
    }
    return previews;
}

prim::Ref<prim::Dictionary> MFAttachmentPasteboardRepresentation(const mail::MFAttachment& attachment) {
    auto representation = prim::Dictionary::make();
    representation->set("contentID", attachment.contentID());
    representation->set("fileName", attachment.fileName().value_or(""));
    representation->set("typeIdentifier", attachment.typeIdentifier());
    // The bytes are optional: a receiver can still read the ID, name and type of an attachment
    // that is not downloaded.
    if (auto data = attachment.fetchLocalData()) representation->set("data", prim::Data::make(*data));
    return representation;
}

std::string MFSuggestedNameForDraggedAttachment(const mail::MFAttachment& attachment) {
    const std::string name = attachment.fileName().value_or("");
    const std::string type = attachment.typeIdentifier();
    // The extension is dropped when the type already says what the file is: "photo.jpg" becomes
    // "photo", "a.tar.gz" becomes "a.tar". With a missing or generic type the name keeps it, as
    // nothing else would tell the kind. A name whose only dot comes first, such as ".profile", is
    // kept whole.
    if (type.empty() || type == "public.data" || type == "public.item") return name;
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void MFMessageContentViewAttachments::webViewDragSessionWillBegin(MFMessageContentView& view, const webkit::DragSession&) {
    remember_(view);
    auto* delegate = view.delegate();
    if (auto* handler = delegate ? delegate->attachmentHandlingDelegateForMessageContentView(view) : nullptr)
        handler->hideMenuForSelectedAttachment();
}

void MFMessageContentViewAttachments::webViewDragSessionDidEnd(MFMessageContentView&, const webkit::DragSession&,
                                                               webkit::DragOperation) {
    // Previews belong to one drag; after this _targetedPreviewForItem_ finds none until the next
    // drag stores its own.
    dragPreviews_.clear();
}

std::shared_ptr<tv::TVTargetedDragPreview> MFMessageContentViewAttachments::_targetedPreviewForItem_(
    MFMessageContentView& view, const webkit::DragItemProviderRef& item) {
    // The team data holds the content ID that webViewAdjustedItemProviders writes for attachments
    // with a recorded preview. That method must therefore have run first; a provider without the
    // ID, such as the page's own, gets null.
    if (!item || item->teamData.empty()) return nullptr;
    const auto stored = dragPreviews_.find(std::string(item->teamData.begin(), item->teamData.end()));
    if (stored == dragPreviews_.end()) return nullptr;
    // The page recorded the centre in its own coordinates; the view shows
    // the page at its origin there.
    const auto origin = pageOrigin(view);
    auto image = std::make_shared<tv::TVImageView>();
    return std::make_shared<tv::TVTargetedDragPreview>(
        image, tv::TVDragPreviewParameters{},
        tv::TVDragPreviewTarget{view.sharedView(), {stored->second.center.x + origin.x, stored->second.center.y + origin.y}});
}

std::shared_ptr<tv::TVTargetedDragPreview> MFMessageContentViewAttachments::webViewPreviewForLiftingItem(
    MFMessageContentView& view, const webkit::DragItemProviderRef& item) {
    return _targetedPreviewForItem_(view, item);
}

std::shared_ptr<tv::TVTargetedDragPreview> MFMessageContentViewAttachments::webViewPreviewForCancellingItemWithDefault(
    MFMessageContentView& view, const webkit::DragItemProviderRef& item, const std::any&) {
    return _targetedPreviewForItem_(view, item);
}

webkit::DragItemProviderRef MFMessageContentViewAttachments::_itemProviderForAttachment_(const mail::MFAttachmentRef& attachment) {
    auto provider = std::make_shared<webkit::DragItemProvider>();
    std::weak_ptr<mail::MFAttachment> weak = attachment;
    // The bytes are read when the receiver asks for them, not when the drag begins. The loader
    // does not keep the attachment alive, and gives empty data if it is gone or has no local
    // bytes.
    provider->representations.push_back({attachment->typeIdentifier(), false, [weak] {
                                             auto a = weak.lock();
                                             return a ? a->fetchLocalData().value_or(std::vector<uint8_t>()) : std::vector<uint8_t>();
                                         }});
    provider->suggestedName = MFSuggestedNameForDraggedAttachment(*attachment);
    provider->preferredPresentationStyle = MFItemProviderPresentationStyleAttachment;
    provider->object = attachment;
    return provider;
}

std::vector<webkit::DragItemProviderRef> MFMessageContentViewAttachments::webViewAdjustedItemProviders(
    MFMessageContentView& view, const webkit::DragItemProviderRef& given,
    const std::vector<webkit::DragRepresentedObject>& representedObjects, const prim::Ref<prim::Dictionary>& additionalData) {
    remember_(view);
    using Kind = webkit::DragRepresentedObject::Kind;
    // The result holds at least one provider: when no attachment is found, the one the page gave
    // is returned. The content-ID link is tried only if the page named no attachments or their
    // list could not be decoded; IDs that are named but unknown do not lead to it.
    std::vector<webkit::DragItemProviderRef> providers;
    // 1. The attachments the page named in the drag's data.
    std::vector<std::string> ids;
    if (auto data = additionalData ? prim::cast<prim::Data>(additionalData->get(MFMailTypeIdentifiersAttachmentIDs)) : nullptr) {
        auto decoded = gnd::GndKeyedUnarchiver::unarchivedObject(prim::Array::staticTypeID(), {data->begin(), data->size()});
        auto list = decoded ? prim::cast<prim::Array>(*decoded) : nullptr;
        if (!list) {
            attachmentsLog().error("Failed to decode attachment IDs: %@", decoded ? std::string("not an array")
                                                                                  : errorText(decoded.error()));
        } else {
            for (size_t i = 0; i < list->size(); ++i)
                if (auto id = prim::cast<prim::String>(list->at(i))) ids.push_back(id->value());
        }
    }
    if (!ids.empty()) {
        const auto* first = representedObjects.empty() ? nullptr : &representedObjects.front();
        // Only the first represented object is looked at. Text with something visible in it stays
        // a text drag; text of blanks and attachment characters alone is treated below as a drag
        // of the attachments themselves.
        if (first && first->kind == Kind::AttributedText && hasVisibleCharacter(first->value)) {
            // Text with attachments in it: the text's own provider also
            // carries the attachments, for this process only.
            std::weak_ptr<MFMessageContentViewAttachments> weak = weak_from_this();
            // Changes the given provider in place. The IDs are copied and resolved when the data
            // is asked for, so attachments that are gone by then are left out; if this object
            // itself is gone, an empty dictionary is archived.
            given->representations.push_back({MFMailTypeIdentifiersAttachments, true, [weak, ids] {
                                                   auto self = weak.lock();
                                                   auto map = prim::Dictionary::make();
                                                   for (const auto& id : ids) {
                                                       auto attachment = self ? self->_existingAttachmentForContentID(id) : nullptr;
                                                       if (attachment)
                                                           map->set(contentIDURL(id), MFAttachmentPasteboardRepresentation(*attachment));
                                                   }
                                                   return gnd::GndKeyedArchiver::archivedData(*map).valueOr(std::vector<uint8_t>());
                                               }});
            return {given};
        }
        // Replaces what an earlier drag left behind, and must come before the loop, which asks the
        // map which attachments have a preview.
        dragPreviews_ = MFDecodeAttachmentDragPreviews(additionalData);
        for (const auto& id : ids) {
            auto attachment = _existingAttachmentForContentID(id);
            if (!attachment) continue;
            auto provider = _itemProviderForAttachment_(attachment);
            // Set only when a preview is stored, so the ID found here later leads
            // _targetedPreviewForItem_ to a record.
            if (dragPreviews_.count(id)) provider->teamData.assign(id.begin(), id.end());
            providers.push_back(provider);
        }
    } else {
        // 2. A content-ID link or picture.
        auto url = std::find_if(representedObjects.begin(), representedObjects.end(),
                                [](const webkit::DragRepresentedObject& o) { return o.kind == Kind::URL; });
        // Once the scheme has matched, the colon is known to be there, so the substr in the next
        // line starts right after it: "cid:img1" looks up "img1".
        if (url != representedObjects.end() && lowerScheme(url->value) == mail::MFContentIDScheme) {
            if (auto attachment = _existingAttachmentForContentID(url->value.substr(url->value.find(':') + 1)))
                providers.push_back(_itemProviderForAttachment_(attachment));
        }
    }
    // 3.
    if (providers.empty()) providers.push_back(given);
    return providers;
}

} // namespace tessel::quillon
