/*
 * Keeps a list of attachments for each content ID, sorted by the installed comparator, with the
 * last of each list answering for its ID. Attachments must be registered first; only then can a
 * page element be associated with their content ID, and lookups by element go through the content
 * ID. One mutex guards all state, and the nts_ methods expect it to be held already.
 */
#include "mail/app/content/mf_message_content_attachments.h"

#include <algorithm>

#include "mail/app/content/mf_message_content_view_attachments.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {
const log::Logger& attachmentsLog() {
    static const log::Logger logger("com.corvex.quillon", "MessageContentAttachments");
    return logger;
}
} // namespace

// Several attachments may share a content ID: each is inserted in rank order and lookups take the
// last. With ranks 1 and 3 stored, a new 2 goes between them and 3 still answers; with equal ranks
// the latest registered wins. A null attachment is ignored.
void MFMessageContentAttachments::registerAttachmentContentID(mail::MFAttachmentRef attachment,
                                                              const std::string& contentID) {
    if (!attachment) return;
    std::lock_guard guard(lock_);
    if (!contentIDs_) {
        contentIDs_.emplace();
        attachmentsByContentID_.emplace();
    }
    auto& list = (*attachmentsByContentID_)[contentID];
    if (std::find(contentIDs_->begin(), contentIDs_->end(), contentID) == contentIDs_->end())
        contentIDs_->push_back(contentID);
    if (!internalComparator_) {
        auto cmp = comparator_;
        // The comparator runs with lock_ held, so it must not call back into this object:
        // std::mutex is not recursive.
        internalComparator_ = [cmp](const Info& a, const Info& b) { return cmp ? cmp(*a.attachment, *b.attachment) : 0; };
    }
    // A large-attachment link by its URL's scheme: the engine's own flag
    // knows only the parts it stores.
    Info info{attachment, MFAttachmentIsParcelink(*attachment), attachment->isDisplayableImage()};
    // After every element that ranks equal: bisection for the upper bound.
    auto pos = std::upper_bound(list.begin(), list.end(), info,
                                [&](const Info& a, const Info& b) { return internalComparator_(a, b) < 0; });
    list.insert(pos, std::move(info));
}

void MFMessageContentAttachments::associateElementIDContentID(const std::string& elementID,
                                                              const std::string& contentID) {
    std::lock_guard guard(lock_);
    const bool known = contentIDs_ && std::find(contentIDs_->begin(), contentIDs_->end(), contentID) != contentIDs_->end();
    // Element IDs are stored only for known content IDs; an association made before the
    // registration is logged and dropped, not kept for later.
    if (!known) {
        attachmentsLog().info("attempt made to associate elementID [%s] with unknown contentID [%s]",
                              elementID.c_str(), contentID.c_str());
        return;
    }
    if (!contentIDsByElementIDs_) contentIDsByElementIDs_.emplace();
    (*contentIDsByElementIDs_)[elementID] = contentID;
    // Moving the ID to the end makes the listing order follow the associations: with a, b, c
    // registered, associating a gives b, c, a.
    std::erase(*contentIDs_, contentID);
    contentIDs_->push_back(contentID);
}

mail::MFAttachmentRef MFMessageContentAttachments::nts_attachmentForContentID(const std::string& contentID) const {
    if (!attachmentsByContentID_) return nullptr;
    auto it = attachmentsByContentID_->find(contentID);
    if (it == attachmentsByContentID_->end() || it->second.empty()) return nullptr;
    return it->second.back().attachment;
}

mail::MFAttachmentRef MFMessageContentAttachments::attachmentForContentID(const std::optional<std::string>& contentID) {
    if (!contentID) return nullptr;
    std::lock_guard guard(lock_);
    return nts_attachmentForContentID(*contentID);
}

mail::MFAttachmentRef MFMessageContentAttachments::attachmentForElementID(const std::optional<std::string>& elementID) {
    if (!elementID) return nullptr;
    std::lock_guard guard(lock_);
    if (!contentIDsByElementIDs_) return nullptr;
    auto it = contentIDsByElementIDs_->find(*elementID);
    if (it == contentIDsByElementIDs_->end()) return nullptr;
    return nts_attachmentForContentID(it->second);
}

std::vector<mail::MFAttachmentRef> MFMessageContentAttachments::nts_attachmentsWhere(
    const std::function<bool(const Info&)>& keep) const {
    std::vector<mail::MFAttachmentRef> out;
    if (!contentIDs_ || !attachmentsByContentID_) return out;
    for (const auto& cid : *contentIDs_) {
        auto it = attachmentsByContentID_->find(cid);
        if (it == attachmentsByContentID_->end() || it->second.empty()) continue;
        // Only the last of the list is asked: an image outranked by a non-image of the same
        // content ID is not listed as an image.
        if (keep(it->second.back())) out.push_back(it->second.back().attachment);
    }
    return out;
}

std::vector<mail::MFAttachmentRef> MFMessageContentAttachments::attachments() {
    std::lock_guard guard(lock_);
    return nts_attachmentsWhere([](const Info&) { return true; });
}

std::vector<mail::MFAttachmentRef> MFMessageContentAttachments::imageAttachments() {
    std::lock_guard guard(lock_);
    return nts_attachmentsWhere([](const Info& i) { return i.image; });
}

std::vector<mail::MFAttachmentRef> MFMessageContentAttachments::parcelinkAttachments() {
    std::lock_guard guard(lock_);
    return nts_attachmentsWhere([](const Info& i) { return i.parcelink; });
}

// The containers stay but are emptied, so every earlier content ID is unknown again; the
// comparator and its tag are kept.
void MFMessageContentAttachments::removeAllAttachments() {
    std::lock_guard guard(lock_);
    if (contentIDs_) contentIDs_->clear();
    if (contentIDsByElementIDs_) contentIDsByElementIDs_->clear();
    if (attachmentsByContentID_) attachmentsByContentID_->clear();
}

void MFMessageContentAttachments::setAttachmentComparator(Comparator comparator, std::string tag) {
    std::lock_guard guard(lock_);
    // The tag starts empty, so a first comparator given with an empty tag is not installed.
    if (tag == comparatorTag_) return;
    comparator_ = std::move(comparator);
    comparatorTag_ = std::move(tag);
    internalComparator_ = nullptr;
}

std::string MFMessageContentAttachments::attachmentComparatorTag() {
    std::lock_guard guard(lock_);
    return comparatorTag_;
}

} // namespace tessel::quillon
