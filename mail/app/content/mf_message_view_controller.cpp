/*
 * Holds the settings of one message's display in members, applies them when loadView makes the
 * content view, and passes later changes on to that view. The view's events come in through the
 * delegate overrides and go out to the owner, which is held weakly, if it is alive and its bit in
 * flags_ is set. Display names and quote attributions travel the other way, as answers from the
 * owner. A tapped address atom becomes a contact card, from the address book or from the atom's
 * own text, which the owner is given to present. The static helpers turn a message into text
 * without needing a view.
 */
#include "mail/app/content/mf_message_view_controller.h"

#include <ctime>

#include "mail/app/content/mf_message_loading_context_error_reporting_middleware.h"
#include "mail/app/content/mf_message_loading_context_retry_middleware.h"

#include "mail/app/content/mf_conversation_item_header_parts.h"
#include "mail/app/content/mf_vip_contact_message_interaction.h"
#include "platform/composesheet/mf_address_atom.h"
#include "mail/app/model/mf_strings.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_mime.h"

namespace tessel::quillon {

namespace {

// The separator goes in only once there is text before it, so no addresses give an empty string,
// one gives no comma and two give one comma between them.
std::string joinAddresses(const std::vector<mail::MFAddress>& addresses) {
    std::string out;
    for (const auto& a : addresses) {
        if (!out.empty()) out += ", ";
        out += a.formatted();
    }
    return out;
}

// The received date of the header lines, in the reader's time zone.
std::string dateTextForMessage(const mail::MFMailMessage& message) {
    std::time_t t = static_cast<std::time_t>(message.dateReceived());
    std::tm tm{};
    // The conversion fails for a time whose year does not fit the calendar structure. The date is
    // then empty text and the header line keeps only its label.
    if (!localtime_r(&t, &tm)) return {};
    // A four-digit year gives 16 characters, 10 for the date, a space and 5 for the time, so 17 of
    // the 32 bytes are used with the terminator.
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &tm);
    return buffer;
}

} // namespace

// Returns a reference to the maker itself, so assigning to it replaces the maker for contexts set
// afterwards, while middleware already made stays as it is. An empty function turns the middleware
// off. The object is never deleted, so it remains usable while other statics are destroyed at
// exit.
MFMessageLoadingContextMiddlewareMakers::RetryMaker& MFMessageLoadingContextMiddlewareMakers::retry() {
    static auto* maker = new RetryMaker([](const compose::MFMessageLoadingContextRef& context,
                                           std::function<void()> reloadHandler) -> MFMessageLoadingContextMiddlewareRef {
        return MFMessageLoadingContextRetryMiddleware::initWithLoadingContextHandler(context, std::move(reloadHandler));
    });
    return *maker;
}

// Lifetime and replacement work as for retry(). This maker takes no reload handler, as its
// middleware is given only the context.
MFMessageLoadingContextMiddlewareMakers::ErrorReportingMaker& MFMessageLoadingContextMiddlewareMakers::errorReporting() {
    static auto* maker =
        new ErrorReportingMaker([](const compose::MFMessageLoadingContextRef& context) -> MFMessageLoadingContextMiddlewareRef {
            return MFMessageLoadingContextErrorReportingMiddleware::initWithLoadingContext(context);
        });
    return *maker;
}

// The sender, subject and date lines are always there, while the To and Cc lines appear only when
// they have recipients. The result therefore has three to five lines, and a caller can't find the
// subject by a fixed index.
std::vector<std::string> MFMessageViewController::headerLinesForMessage(const mail::MFMailMessage& message) {
    std::vector<std::string> lines;
    lines.push_back(MFLocalizedString("FROM_HEADER") + " " + joinAddresses(message.senders()));
    if (!message.to().empty()) lines.push_back(MFLocalizedString("TO_HEADER") + " " + joinAddresses(message.to()));
    if (!message.cc().empty()) lines.push_back(MFLocalizedString("CC_HEADER") + " " + joinAddresses(message.cc()));
    lines.push_back(MFLocalizedString("SUBJECT_HEADER") + " " +
                    (message.subject().empty() ? MFLocalizedString("NO_SUBJECT") : message.subject()));
    lines.push_back(MFLocalizedString("DATE_HEADER") + " " + dateTextForMessage(message));
    return lines;
}

// Reads and parses the message's bytes on every call and keeps no result, so a caller that needs
// the text more than once should hold on to it. A message without data gives an empty string.
std::string MFMessageViewController::plainTextForMessage(const mail::MFMailMessage& message) {
    auto data = message.messageData();
    if (data.empty()) return {};
    return mail::MFParseMimeMessage(data).textBody();
}

MFMessageViewController::~MFMessageViewController() {
    // The header block and the content view are shared objects that can outlive this controller,
    // and they were given a plain pointer to it. Clearing the pointers keeps a late event from
    // reaching a destroyed object.
    if (participantHeader_) participantHeader_->setDelegate(nullptr);
    if (contentView_) {
        contentView_->setDelegate(nullptr);
        contentView_->setDataSource(nullptr);
    }
}

// ---- Configuration -------------------------------------------------------------------------------

void MFMessageViewController::setDelegate(const std::shared_ptr<MFMessageViewControllerDelegate>& d) {
    // Setting the same live delegate again does nothing, so its set of calls is not read a second
    // time. A delegate whose answer has changed must be cleared and then set again.
    if (d == delegate_.lock() && (d || delegate_.expired())) return;
    delegate_ = d;
    // No delegate means no bits, so the event methods have nothing to forward.
    flags_ = d ? d->messageViewControllerDelegateCalls() : 0;
}

void MFMessageViewController::setMessageLoadingContext(compose::MFMessageLoadingContextRef context) {
    // Contexts are compared by identity. Passing the current one again starts no reload and keeps
    // its middleware, while a new context for the same message replaces everything.
    if (context == context_) return;
    context_ = std::move(context);
    // Before the view exists the context is only stored, and loadView hands it over later.
    if (contentView_) contentView_->setLoadingContext(context_);
    // The old context's middleware stops observing it as it goes.
    retryMiddleware_.reset();
    errorReportingMiddleware_.reset();
    // Without a context both middlewares stay empty, and message() goes back to the message given
    // at creation.
    if (!context_) return;
    // This controller owns the middleware and the middleware is given the handler, so a strong
    // pointer in the handler could close a cycle and keep all three alive.
    std::weak_ptr<TVViewController> weak = sharedController();
    if (auto& retry = MFMessageLoadingContextMiddlewareMakers::retry())
        retryMiddleware_ = retry(context_, [weak] {
            // The handler may run on any queue, but the view is reloaded on the main one. The
            // controller can be gone by the time the block runs, so it is locked there and not
            // before the hop.
            dispatch::Queue::main()->async([weak] {
                auto self = std::static_pointer_cast<MFMessageViewController>(weak.lock());
                if (self && self->contentView_) self->contentView_->reload();
            });
        });
    if (auto& reporting = MFMessageLoadingContextMiddlewareMakers::errorReporting())
        errorReportingMiddleware_ = reporting(context_);
}

void MFMessageViewController::setAutomaticallyCollapseQuotedContent(bool collapse) {
    // The value is stored even when there is no view yet, because loadView reads it.
    collapseQuoted_ = collapse;
    if (contentView_) contentView_->setAutomaticallyCollapseQuotedContent(collapse);
}

void MFMessageViewController::setConfiguredForSingleMessageDisplay(bool single) {
    single_ = single;
    // Unlike the quote setting, this goes through messageContentView() and so loads the view if
    // needed. That is why loadView does not have to apply the footer setting itself.
    messageContentView()->setShowMessageFooter(!single);
}

const MFConversationItemHeaderBlockRef& MFMessageViewController::participantHeaderForContactStore(
    const std::shared_ptr<contacts::CNContactStore>& store) {
    // Stores are compared by pointer, so a second store object on the same address book makes a
    // new block. The result refers to the member, and a later call with another store changes what
    // an earlier caller's reference shows.
    if (participantHeader_ && participantStore_ == store) return participantHeader_;
    // The replaced block may still be held by a header view, and its taps must no longer arrive
    // here.
    if (participantHeader_) participantHeader_->setDelegate(nullptr);
    participantStore_ = store;
    participantHeader_ =
        MFConversationItemHeaderBlock::create(tv::TVRectZero, MFParticipantHeaderParts::forContactStore(store, true));
    participantHeader_->setDelegate(this);
    return participantHeader_;
}

void MFMessageViewController::conversationItemHeaderWasTapped(MFConversationItemHeaderBlock&) {
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateDidTapToExpand))
        d->messageViewControllerDidTapToExpand(*this);
}

std::string MFMessageViewController::conversationItemHeaderDisplayNameForEmailAddressAbbreviated(
    MFConversationItemHeaderBlock&, const std::string& address, bool abbreviated) {
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateDisplayNameForEmailAddressAbbreviated))
        return d->messageViewControllerDisplayNameForEmailAddressAbbreviated(*this, address, abbreviated);
    // An owner that is gone or does not answer this call leaves the address as it was given.
    return address;
}

void MFMessageViewController::conversationItemHeaderDidSelectAddressAtomForSender(MFConversationItemHeaderBlock&,
                                                                                  tv::TVView& atom, bool forSender) {
    // The member is assigned before the check, so a tap that yields no card also drops the card of
    // the tap before.
    contactViewController_ = _contactViewControllerForAddressAtomIsSender(atom, forSender);
    if (!contactViewController_) return;
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateDidTapAddressAtomContactViewController))
        d->messageViewControllerDidTapAddressAtomContactViewController(*this, atom.sharedView(), contactViewController_);
}

std::shared_ptr<contacts::CNContactViewController> MFMessageViewController::_contactViewControllerForAddressAtomIsSender(
    tv::TVView& view, bool isSender) {
    // The header passes a plain view. Anything that is not an address atom ends here without a
    // card.
    auto* atom = dynamic_cast<compose::MFModernAddressAtom*>(&view);
    if (!atom) return nullptr;
    // A store of its own for the card, as the card may change the book.
    contactCardStore_ = std::make_shared<contacts::CNContactStore>(cardfile::CrdCardfileCreateWithOptions(0));
    const std::string email = atom->emailAddress();
    if (email.empty()) return nullptr;
    std::shared_ptr<contacts::CNContactViewController> card;
    if (auto known = contactCardStore_->contactForEmailAddress(email)) {
        card = contacts::CNContactViewController::viewControllerForContact(known);
        // A known person can have several addresses, so the one that was tapped is marked on the
        // card.
        card->highlightPropertyWithKeyIdentifier(contacts::CNContactEmailAddressesKey, email);
    } else {
        auto unknown = std::make_shared<contacts::CNContact>();
        const std::string name = compose::mf_addressComment(atom->address());
        // A comment equal to the whole address means that the address carries no display name. The
        // name fields then stay empty, so the address is not split up as if it were a person's
        // name.
        if (name != atom->address()) {
            const auto parts = contacts::CNPersonNameComponentsFromString(name);
            unknown->namePrefix = parts.namePrefix;
            unknown->givenName = parts.givenName;
            unknown->middleName = parts.middleName;
            unknown->familyName = parts.familyName;
            unknown->nameSuffix = parts.nameSuffix;
        }
        // The tapped address is added with or without a name, so an unknown contact's card has at
        // least this one entry.
        unknown->emailAddresses.push_back({contacts::kCNLabelOther, email});
        card = contacts::CNContactViewController::viewControllerForUnknownContact(unknown);
    }
    // The interaction is kept in a member so that it lives on after this method returns. The next
    // card replaces it.
    vipContactInteraction_ = MFVIPContactMessageInteraction::vipContactMessageInteractionWithViewController(card);
    vipContactInteraction_->configureVIPInteractionForMessage(message());
    // The sender's card carries the signature's header (the conversation
    // presents it with the card).
    if (isSender) {
        // Called for its effect on contactHeaderView_, so its result is dropped. If no header view
        // is there yet, the card is returned without one.
        contactMessageInteractionForSender();
        if (contactHeaderView_) card->setContactHeaderView(contactHeaderView_);
    }
    card->setPreferredContentSize({0, 700});
    return card;
}

void MFMessageViewController::prepareForReuse() {
    // Only parts that already exist are reset, so this never loads the view. The delegate, the
    // loading context and its middleware stay in place.
    if (participantHeader_) participantHeader_->prepareForReuse();
    if (contentView_) contentView_->prepareForReuse();
}

std::string MFMessageViewController::displayedBodyText() const {
    // Asks the member directly and not messageContentView(), so reading the text does not load the
    // view. Before that the text is empty.
    return contentView_ ? contentView_->plainTextBodyLabel()->text() : std::string();
}

// ---- View lifecycle ------------------------------------------------------------------------------

std::shared_ptr<MFMessageContentView> MFMessageViewController::messageContentView() {
    // Loading runs loadView, which fills contentView_, so callers need no null check of their own.
    // Code that must not force the view into being tests contentView_ instead.
    loadViewIfNeeded();
    return contentView_;
}

void MFMessageViewController::loadView() {
    auto view = MFMessageContentView::create(tv::TVRectZero);
    // The delegate and the data source are set before the loading context, so that events and
    // questions raised while the context is being bound already reach this controller.
    view->setDelegate(this);
    view->setDataSource(this);
    view->setLoadingContext(context_);
    view->setAutomaticallyCollapseQuotedContent(collapseQuoted_);
    // The same view is kept twice: here under its own type for this class, and in the base class
    // as the controller's view.
    contentView_ = view;
    setView(view);
}

void MFMessageViewController::viewDidAppear(bool animated) {
    tv::TVViewController::viewDidAppear(animated);
    // The notification is for content that is already visible when the view appears. Its object is
    // the content view, so an observer can listen for one message alone.
    if (contentView_ && contentView_->hasVisibleContent())
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(MFMessageContentViewDidAppearNotification,
                                                                         contentView_.get());
}

void MFMessageViewController::viewDidDisappear(bool animated) {
    tv::TVViewController::viewDidDisappear(animated);
    // The owner is told of an empty selection even if nothing was selected, so it must accept a
    // repeated empty string.
    if (contentView_) contentView_->clearSelectedHTML();
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateDidChangeSelectedHTML))
        d->messageViewControllerDidChangeSelectedHTML(*this, "");
}

// ---- The content view's events -------------------------------------------------------------------

std::shared_ptr<tv::TVViewController> MFMessageViewController::presentingViewControllerForMessageContentView(
    MFMessageContentView&) {
    auto d = delegate();
    // There is no call bit for this question, so it goes to any live owner. One that does not
    // override it answers null, the same as having no owner.
    return d ? d->presentingViewControllerForMessageViewController(*this) : nullptr;
}

void MFMessageViewController::messageContentViewDidFinishLoadingMessage(MFMessageContentView&) {
    // Locking the weak pointer keeps the owner alive for the length of the call, and the bit
    // decides whether it is called. An owner that answers only this call (16) and the content
    // display (4) has flags_ 20, so the first paint (2) gives 20 & 2 = 0 and is not forwarded. The
    // event methods below work the same way.
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateDidFinishLoading))
        d->messageViewControllerDidFinishLoading(*this);
}

void MFMessageViewController::messageContentViewDidFinishFirstPaint(MFMessageContentView&) {
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateDidFinishFirstPaint))
        d->messageViewControllerDidFinishFirstPaint(*this);
}

void MFMessageViewController::messageContentViewDidDisplayContent(MFMessageContentView&) {
    // Counted before the owner is asked, so the count also grows when no one is listening.
    ++displays_;
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateDidDisplayContent))
        d->messageViewControllerDidDisplayContent(*this);
}

void MFMessageViewController::messageContentViewDidFinishRenderingWithHeight(MFMessageContentView&, double height) {
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateDidFinishRenderingWithHeight))
        d->messageViewControllerDidFinishRenderingWithHeight(*this, height);
}

void MFMessageViewController::messageContentViewExpandQuoteAtCollapsedOffsetExpandedOffset(MFMessageContentView&,
                                                                                         tv::TVPoint collapsed,
                                                                                         tv::TVPoint expanded) {
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateDidTapShowMoreAtOffset))
        d->messageViewControllerDidTapShowMoreAtCollapsedOffsetExpandedOffset(*this, collapsed, expanded);
}

void MFMessageViewController::messageContentViewDidTapRevealActionsButton(MFMessageContentView&) {
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateDidTapRevealActionsButton))
        d->messageViewControllerDidTapRevealActionsButton(*this);
}

void MFMessageViewController::messageContentViewWillBeginZoomingMessage(MFMessageContentView&) {
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateWillBeginZoomingMessage))
        d->messageViewControllerContentViewWillBeginZooming(*this);
}

void MFMessageViewController::messageContentViewDidEndZoomingMessageWithOffset(MFMessageContentView&, tv::TVPoint offset) {
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateDidEndZoomingMessage))
        d->messageViewControllerContentViewDidEndZoomingMessageWithOffset(*this, offset);
}

void MFMessageViewController::messageContentViewDidChangeSelectedHTML(MFMessageContentView&,
                                                                    const std::optional<std::string>& html) {
    // No selection and an empty selection both reach the owner as an empty string, so it can't
    // tell them apart.
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateDidChangeSelectedHTML))
        d->messageViewControllerDidChangeSelectedHTML(*this, html.value_or(""));
}

void MFMessageViewController::messageContentViewLoadingIndicatorDidChangeVisibility(MFMessageContentView&, bool visible) {
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateLoadingIndicatorDidChangeVisibility))
        d->messageViewControllerLoadingIndicatorDidChangeVisibility(*this, visible);
}

MFQuotedContentAttributionRef MFMessageViewController::messageContentViewQuotedContentAttributionForMessage(
    MFMessageContentView&, const mail::MFMailMessageRef& message) {
    auto d = delegate();
    // Without an owner that knows the conversation there is no earlier message to name. Every way
    // out of this method returns an attribution object made here, with noAttribution() standing
    // for none.
    if (!d || !(flags_ & MFMessageViewControllerDelegateMostRecentAncestorMessageForMessage))
        return MFQuotedContentAttribution::noAttribution();
    auto ancestor = d->messageViewControllerMostRecentAncestorMessageForMessage(*this, message);
    // Only the first sender is used, so a message with several senders is attributed to the first
    // one alone.
    if (!ancestor || ancestor->senders().empty()) return MFQuotedContentAttribution::noAttribution();
    // The sender as the message wrote it: its display-name part is the
    // name's fallback when the address book has none.
    const auto& sender = ancestor->senders().front();
    // The two branches differ in form: the owner is given the formatted sender and asked for the
    // full, unabbreviated name, while the fallback is the bare address. An owner with the bit set
    // but the default method returns the formatted sender unchanged.
    const std::string name = (flags_ & MFMessageViewControllerDelegateDisplayNameForEmailAddressAbbreviated)
                                 ? d->messageViewControllerDisplayNameForEmailAddressAbbreviated(*this, sender.formatted(), false)
                                 : sender.address;
    // An owner may answer with an empty name, and a quote is then left unattributed and not
    // credited to a blank sender.
    if (name.empty()) return MFQuotedContentAttribution::noAttribution();
    return MFQuotedContentAttribution::attributionWithSenderName(name);
}

} // namespace tessel::quillon
