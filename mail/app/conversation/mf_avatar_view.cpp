/*
 * Turns an e-mail address into a monogram picture. The address book lookup runs on a background
 * queue and its outcome comes back on the main queue, which either draws the monogram or hides the
 * view. The request counter links the two halves: an outcome is applied only while its number is
 * still the latest.
 */
#include "mail/app/conversation/mf_avatar_view.h"

#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/support/mf_email_set.h"

namespace tessel::quillon {

MFAvatarView::MFAvatarView() : tv::TVImageView(nullptr) {}

MFAvatarView::~MFAvatarView() {
    if (displayed_) displayed_->cancel();
}

prim::Future<contacts::CNContactRef> MFAvatarView::displayPersonForEmailAddressUsingContactStore(
    const std::optional<std::string>& address, const std::shared_ptr<contacts::CNContactStore>& store) {
    if (displayed_) displayed_->cancel();
    prim::Promise<contacts::CNContactRef> promise;
    if (!address || address->empty()) {
        promise.fail(prim::cancelledError());
    } else {
        dispatch::Queue::global(dispatch::QoS::UserInitiated)->async([promise, store, address = *address] {
            // A request cancelled while it waited in the queue skips the address book lookup.
            if (promise.isFinished()) return;
            const std::string bare = mail::mf_uncommentedAddress(address).value_or(address);
            auto contact = store ? store->contactForEmailAddress(bare) : nullptr;
            if (!contact) {
                auto unknown = std::make_shared<contacts::CNContact>();
                unknown->emailAddresses.push_back({contacts::kCNLabelOther, bare});
                contact = unknown;
            }
            promise.succeed(contact);
        });
    }
    auto future = promise.future();
    displayed_ = future;
    // Held weakly, so a pending lookup does not keep a removed view alive.
    std::weak_ptr<tv::TVResponder> weak = weak_from_this();
    const std::string shownAddress = mail::mf_uncommentedAddress(address.value_or("")).value_or("");
    // The cancelled future can still report its failure on the main queue; the new number makes
    // that callback return instead of hiding the view under the new request.
    const uint64_t request = ++request_;
    future.onComplete(dispatch::Queue::main(), [weak, request, shownAddress](const prim::Result<contacts::CNContactRef>& r) {
        auto self = std::dynamic_pointer_cast<MFAvatarView>(weak.lock());
        // A later request replaced this one.
        if (!self || self->request_ != request) return;
        if (r.ok()) {
            self->show_(r.value(), shownAddress);
        } else {
            self->contact_.reset();
            self->setHidden(true);
        }
    });
    return future;
}

void MFAvatarView::show_(const contacts::CNContactRef& contact, const std::string& address) {
    contact_ = contact;
    // The monogram is drawn for the height at this moment, so the view needs its frame before a
    // contact arrives.
    setImage(contacts::CNMonogramImage(contacts::CNMonogramInitials(contact.get(), address), bounds().height()));
    setHidden(false);
}

std::string MFAvatarView::dumpText() const {
    if (!contact_) return {};
    std::string shown = contact_->displayName();
    return "contact=" + shown;
}

} // namespace tessel::quillon
