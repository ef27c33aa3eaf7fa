// An item of the index: its unique identifier (unique in the index), the
// domain it belongs to and its attribute set.
#pragma once

#include <memory>
#include <string>

#include "platform/indexfeed/if_searchable_item_attribute_set.h"

namespace tessel::indexfeed {

class IFSearchableItem {
public:
    IFSearchableItem(std::string uniqueIdentifier, std::string domainIdentifier, IFSearchableItemAttributeSetPtr attributeSet)
        : uniqueIdentifier_(std::move(uniqueIdentifier)), domainIdentifier_(std::move(domainIdentifier)),
          attributeSet_(attributeSet ? std::move(attributeSet) : std::make_shared<IFSearchableItemAttributeSet>(std::string())) {}

    const std::string& uniqueIdentifier() const { return uniqueIdentifier_; }
    const std::string& domainIdentifier() const { return domainIdentifier_; }
    const IFSearchableItemAttributeSetPtr& attributeSet() const { return attributeSet_; }

private:
    std::string uniqueIdentifier_;
    std::string domainIdentifier_;
    IFSearchableItemAttributeSetPtr attributeSet_;
};
using IFSearchableItemRef = std::shared_ptr<IFSearchableItem>;

} // namespace tessel::indexfeed
