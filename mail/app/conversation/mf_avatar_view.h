// MFAvatarView: the contact picture for an e-mail address (the contact's
// monogram; the address book keeps no pictures), fetched off the main
// thread. One fetch at a time: a new request cancels the one before.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/contacts/cn_contacts.h"
#include "platform/primlib/future.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

class MFAvatarView : public tv::TVImageView {
public:
    MFAvatarView();
    ~MFAvatarView() override;
    std::string className() const override { return "MFAvatarView"; }

    // The future now shown: the address's contact (a contact with only the
    // address when the book has none); failed as cancelled without an
    // address. Success shows the contact's monogram, failure hides the view.
    prim::Future<contacts::CNContactRef> displayPersonForEmailAddressUsingContactStore(
        const std::optional<std::string>& address, const std::shared_ptr<contacts::CNContactStore>& store);
    const std::optional<prim::Future<contacts::CNContactRef>>& displayedContact() const { return displayed_; }
    void setDisplayedContact(std::optional<prim::Future<contacts::CNContactRef>> f) { displayed_ = std::move(f); }
    // Shows the contact on a tap (the card itself is presented by the
    // conversation view).
    bool showsContactOnTap() const { return showsContactOnTap_; }
    void setShowsContactOnTap(bool s) { showsContactOnTap_ = s; }
    const contacts::CNContactRef& contact() const { return contact_; }
    std::string dumpText() const override;

private:
    void show_(const contacts::CNContactRef& contact, const std::string& address);
    std::optional<prim::Future<contacts::CNContactRef>> displayed_;
    contacts::CNContactRef contact_;
    bool showsContactOnTap_ = false;
    uint64_t request_ = 0;
};

} // namespace tessel::quillon
