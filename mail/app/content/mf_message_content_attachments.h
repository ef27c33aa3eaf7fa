// The attachments a message page shows, by the content IDs and page element
// IDs that name them. Locked in every operation: any thread may use it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/mailengine/mf_message_web_content.h"

namespace tessel::quillon {

class MFMessageContentAttachments {
public:
    // Negative, 0 or positive as a ranks before, with or after b.
    using Comparator = std::function<int(const mail::MFAttachment& a, const mail::MFAttachment& b)>;

    void registerAttachmentContentID(mail::MFAttachmentRef attachment, const std::string& contentID);
    void associateElementIDContentID(const std::string& elementID, const std::string& contentID);
    // Null for an unknown (or empty) ID.
    mail::MFAttachmentRef attachmentForElementID(const std::optional<std::string>& elementID);
    mail::MFAttachmentRef attachmentForContentID(const std::optional<std::string>& contentID);
    // One per content ID, in the content IDs' order.
    std::vector<mail::MFAttachmentRef> attachments();
    std::vector<mail::MFAttachmentRef> imageAttachments();
    std::vector<mail::MFAttachmentRef> parcelinkAttachments();
    void removeAllAttachments();
    // `tag` tells comparators apart: a new one replaces the old only when
    // its tag differs. The default ranks every pair equal.
    void setAttachmentComparator(Comparator comparator, std::string tag);
    std::string attachmentComparatorTag();

private:
    struct Info {
        mail::MFAttachmentRef attachment;
        bool parcelink = false;
        bool image = false;
    };
    mail::MFAttachmentRef nts_attachmentForContentID(const std::string& contentID) const;
    std::vector<mail::MFAttachmentRef> nts_attachmentsWhere(const std::function<bool(const Info&)>& keep) const;

    std::mutex lock_;
    std::optional<std::vector<std::string>> contentIDs_; // ordered, no repeats
    std::optional<std::map<std::string, std::vector<Info>>> attachmentsByContentID_;
    std::optional<std::map<std::string, std::string>> contentIDsByElementIDs_;
    Comparator comparator_;
    std::string comparatorTag_;
    // Rebuilt from `comparator_` on first use after a change.
    std::function<int(const Info&, const Info&)> internalComparator_;
};

} // namespace tessel::quillon
