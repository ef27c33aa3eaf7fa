// IndexFeed, the on-device search index: the attribute set of an item (its
// content type, the identifier of the indexed item it stands for and its
// named attribute values: strings, arrays of strings, numbers).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/primlib/values.h"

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

    // Named attributes (if_attributes.h names the standard ones); a null
    // value removes the attribute.
    prim::Ref<prim::Value> valueForAttribute(const std::string& name) const {
        auto it = attributes_.find(name);
        return it == attributes_.end() ? prim::Ref<prim::Value>() : it->second;
    }
    void setValueForAttribute(prim::Ref<prim::Value> value, const std::string& name) {
        if (value) attributes_[name] = std::move(value);
        else attributes_.erase(name);
    }
    const std::map<std::string, prim::Ref<prim::Value>>& attributes() const { return attributes_; }

    // The strings of an attribute: a string value as one, an array's string
    // members in order; nothing for other values or a missing attribute.
    std::vector<std::string> stringsForAttribute(const std::string& name) const;
    // Sets an attribute to an array of the strings (an empty list removes it).
    void setStringsForAttribute(const std::vector<std::string>& values, const std::string& name);

    // The standard mail attributes (if_attributes.h).
    std::vector<std::string> authorNames() const;
    std::vector<std::string> authorEmailAddresses() const;
    std::vector<std::string> recipientNames() const;
    std::vector<std::string> recipientEmailAddresses() const;
    std::optional<std::string> subject() const;

private:
    std::string itemContentType_;
    std::optional<std::string> relatedUniqueIdentifier_;
    std::map<std::string, prim::Ref<prim::Value>> attributes_;
};
using IFSearchableItemAttributeSetPtr = std::shared_ptr<IFSearchableItemAttributeSet>;

} // namespace tessel::indexfeed
