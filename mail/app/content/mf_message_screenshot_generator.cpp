/*
 * Renders a message to an image in hops between two queues: the main queue sets up the view and
 * starts the load, the generation queue blocks on a semaphore, and the main queue then lays out
 * and takes the picture. The content view's finished-loading callback signals that semaphore,
 * which joins the two sides. The view, semaphore and loading context are members that a request
 * reuses or replaces, so a second request started during the wait would take them over. The hops
 * hold the generator weakly: once it is released, a pending request ends without calling its
 * completion.
 */
#include "mail/app/content/mf_message_screenshot_generator.h"

#include <cstdio>
#include <cstdlib>

#include "mail/app/content/mf_message_header_message_info_block.h"
#include "mail/app/content/mf_conversation_item_header_block.h"
#include "mail/app/content/mf_conversation_item_header_parts.h"
#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/services/exported/mf_message_services.h"
#include "platform/contacts/cn_contacts.h"
#include "platform/kdebug/kdebug.h"
#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {

namespace {

// The logger is built on first use. It is used from the main thread and from the generation queue,
// which the language's thread-safe initialisation of local statics allows.
const log::Logger& snapshotLog() {
    static const log::Logger logger("com.corvex.quillon", "MessageSnapshots");
    return logger;
}

// The codes come in pairs around a phase: 820 and 821 around the view's set-up, 830 and 831 around
// the load and its wait, 840 and 841 around the snapshot. Set-up ends where the load begins, so
// 821 and 830 are sent back to back.
void trace(uint32_t event) { kdebug::trace(MFMessageScreenshotTraceCode(event)); }

// Details button hidden, details never expanded.
constexpr int64_t kSnapshotHeaderDisplayOptions =
    MFConversationItemHeaderBlockOptionHideDetailsButton | MFConversationItemHeaderBlockOptionNeverExpandDetails;

} // namespace

void MFMessageScreenshotGenerator::installForSnapshots() {
    MFDMessageSnapshot::setScreenshotGeneratorMaker([] { return create(); });
}

// A generator has to be owned by a shared pointer. Requests start from weak_from_this(), which is
// empty for an object on the stack, and such a request would stop at its first lock().
std::shared_ptr<MFMessageScreenshotGenerator> MFMessageScreenshotGenerator::create() {
    return std::make_shared<MFMessageScreenshotGenerator>();
}

MFMessageScreenshotGenerator::MFMessageScreenshotGenerator()
    : generationQueue_(dispatch::Queue::create("com.corvex.quillon.screenshotgenerator")) {}

MFMessageScreenshotGenerator::~MFMessageScreenshotGenerator() {
    if (!contentView_) return;
    // The view refers to its delegate by plain pointer and, on the path below, outlives this
    // object until the main queue runs the block, so the pointer is cleared first.
    contentView_->setDelegate(nullptr);
    // The last snapshot object goes with its client's connection, on that
    // connection's queue; the content view and its web view may only be
    // torn down on the main thread.
    if (!runloop::RunLoop::isMainThread())
        dispatch::Queue::main()->async([view = std::move(contentView_)]() mutable { view.reset(); });
}

const MFMessageContentViewRef& MFMessageScreenshotGenerator::contentView() {
    if (!contentView_) {
        contentView_ = MFMessageContentView::create(tv::TVRectZero);
        contentView_->setDelegate(this);
    }
    return contentView_;
}

void MFMessageScreenshotGenerator::setUpContentViewForMessage(const mail::MFMailMessageRef& message,
                                                              const MFMessageScreenshotConfiguration& configuration) {
    // This is a hard stop and not an assertion, so it also holds in builds without assertions. The
    // message goes to stderr as well as to the log before the process ends.
    if (!runloop::RunLoop::isMainThread()) {
        snapshotLog().fault("This method must be called on the main thread");
        std::fprintf(stderr, "This method must be called on the main thread\n");
        std::abort();
    }
    // 1.
    trace(820);
    const auto& view = contentView();
    // 2. The participant header (a snapshot shows no one's card) and the info block.
    auto store = std::make_shared<contacts::CNContactStore>(cardfile::CrdCardfileCreateWithOptions(0));
    auto participant =
        MFConversationItemHeaderBlock::create(tv::TVRectZero, MFParticipantHeaderParts::forContactStore(store, false));
    participant->setDisplayOptions(kSnapshotHeaderDisplayOptions);
    auto info = MFMessageHeaderViewBlock::make<MFMessageHeaderMessageInfoBlock>({0, 0, 0, 44});
    info->setShowsSourceMailbox(configuration.showSourceMailbox());
    view->headerView()->setHeaderBlocks({participant, info});
    // 3.
    view->setShowsBanners(configuration.showBanners());
    // 4.
    // Without traits of its own the snapshot takes the screen's: metrics of
    // no idiom are none, and a header without metrics has no height.
    const auto traits = configuration.traitCollection() ? *configuration.traitCollection()
                                                        : tv::TVScreen::mainScreen().traitCollection();
    const auto metrics = MFMessageDisplayMetrics::displayMetricsWithTraitCollectionLayoutMargins(traits, configuration.margins());
    const auto size = configuration.size();
    // The frame, metrics and margins are set anew for each request because the view is kept
    // between requests and would otherwise show the last configuration.
    view->setFrame({0, 0, size.width, size.height});
    view->setDisplayMetrics(metrics);
    view->setLayoutMargins(configuration.margins());
    // 5. In the key window, so that its content renders.
    if (auto app = tv::TVApplication::sharedApplication(); app && app->keyWindow()) app->keyWindow()->addSubview(view);
    else snapshotLog().notice("no key window: the message snapshot is drawn outside one");
    trace(821);
    trace(830);
    // 6. Before the load starts, so that a load finishing at once is not missed.
    messageFinishedLoadingSemaphore_ = dispatch::Semaphore::create(0);
    // 7.
    loadingContext_ = std::make_shared<compose::MFMessageLoadingContext>(message);
    loadingContext_->load(true);
    view->setLoadingContext(loadingContext_);
    view->headerView()->layoutIfNeeded();
}

void MFMessageScreenshotGenerator::messageContentViewDidFinishLoadingMessage(MFMessageContentView&) {
    // 8.
    if (messageFinishedLoadingSemaphore_) messageFinishedLoadingSemaphore_->signal();
}

void MFMessageScreenshotGenerator::generateScreenshotImageForMessage(const mail::MFMailMessageRef& message,
                                                                     const MFMessageScreenshotConfiguration& configuration,
                                                                     ImageCompletion completion) {
    std::weak_ptr<MFMessageScreenshotGenerator> weak = weak_from_this();
    // The block below runs after this call has returned, when the caller's configuration may be
    // gone, so it works on a copy.
    auto config = configuration.copy();
    // The work is queued even when the caller is already on the main thread, so nothing has been
    // set up yet when this method returns.
    dispatch::Queue::main()->async([weak, message, config, completion] {
        auto self = weak.lock();
        if (!self) return;
        // 1.
        self->setUpContentViewForMessage(message, *config);
        // 2. and 3. The bounded wait, off the main thread.
        auto semaphore = self->messageFinishedLoadingSemaphore_;
        // The semaphore and the timeout are both read on the main thread, so the waiting block
        // touches no member. It also keeps waiting on its own request's semaphore if a later
        // set-up replaces the member.
        const auto timeout = self->loadTimeout_;
        // Only the weak pointer goes into the wait, so a load that runs to the full timeout does
        // not keep the generator alive.
        self->generationQueue_->async([weak, semaphore, timeout, completion] {
            if (!semaphore->wait(dispatch::timeFromNow(timeout)))
                snapshotLog().notice("the message did not finish loading in time: snapshot of what has rendered");
            trace(831);
            dispatch::Queue::main()->async([weak, completion] {
                auto self = weak.lock();
                if (!self) return;
                // 4.
                const auto view = self->contentView();
                // Content that arrived during the wait may have left layout pending, and it is
                // applied before the picture is taken.
                view->layoutIfNeeded();
                trace(840);
                view->generateSnapshotImageWithCompletion([completion](std::shared_ptr<tv::TVImage> image) {
                    trace(841);
                    // The error is null in every case, also after a wait that timed out. A caller
                    // can't tell a partly rendered picture from a complete one by it.
                    if (completion) completion(std::move(image), nullptr);
                });
                view->removeFromSuperview();
            });
        });
    });
}

void MFMessageScreenshotGenerator::generateScreenshotViewForMessage(const mail::MFMailMessageRef& message,
                                                                    const MFMessageScreenshotConfiguration& configuration,
                                                                    ViewCompletion completion) {
    generateScreenshotImageForMessage(message, configuration,
                                      [completion](std::shared_ptr<tv::TVImage> image, prim::Ref<prim::Error>) {
                                          // A null image still gives the caller an image view,
                                          // only without a frame set here. With an image of 390 by
                                          // 844 the frame is 390 by 844 at the origin.
                                          auto imageView = std::make_shared<tv::TVImageView>(image);
                                          if (image) imageView->setFrame({{0, 0}, image->size()});
                                          imageView->setBackgroundColor(TVColorQuillon::mailAppBackgroundColor());
                                          imageView->setOpaque(true);
                                          if (completion) completion(imageView, nullptr);
                                      });
}

} // namespace tessel::quillon
