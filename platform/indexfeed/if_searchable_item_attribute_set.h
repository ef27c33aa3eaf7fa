// IndexFeed, the on-device search index, as far as the mail application
// offers items to it: the attribute set of an item (its content type and
// the identifier of the indexed item it stands for). There is no index on
// this system; the sets are kept by whoever offers them.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tessel::indexfeed {

class IFSearchableItemAttributeSet {
public:
    explicit IFSearchableItemAttributeSet(std::string itemContentType) : itemContentType_(std::move(itemContentType)) {}
    static std::shared_ptr<IFSearchableItemAttributeSet> initWithItemContentType(std::string type) {
        return std::make_shared<IFSearchableItemAttributeSet>(std::move(type));
    }
    const std::string& itemContentType() const { return itemContentType_; }
    const std::optional<std::string>& relatedUniqueIdentifier() const { return relatedUniqueIdentifier_; }
    void setRelatedUniqueIdentifier(std::optional<std::string> id) { relatedUniqueIdentifier_ = std::move(id); }

private:
    std::string itemContentType_;
    std::optional<std::string> relatedUniqueIdentifier_;
};
using IFSearchableItemAttributeSetPtr = std::shared_ptr<IFSearchableItemAttributeSet>;

} // namespace tessel::indexfeed
