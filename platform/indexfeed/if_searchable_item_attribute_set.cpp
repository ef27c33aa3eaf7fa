/*
 * Reads and writes attribute values as lists of strings, on top of the set's map from name to
 * value. Reading takes a lone string or an array, and writing stores an array or removes the
 * entry, so callers need not know which form an attribute was stored in. The mail getters apply
 * that one read to fixed attribute names.
 */
#include "platform/indexfeed/if_searchable_item_attribute_set.h"

#include "platform/indexfeed/if_attributes.h"

namespace tessel::indexfeed {

std::vector<std::string> IFSearchableItemAttributeSet::stringsForAttribute(const std::string& name) const {
    std::vector<std::string> out;
    auto value = valueForAttribute(name);
    if (auto s = prim::cast<prim::String>(value)) {
        out.push_back(s->value());
    } else if (auto a = prim::cast<prim::Array>(value)) {
        // Members that are not strings are skipped, so positions in the result need not match
        // those in the array.
        for (const auto& item : *a)
            if (auto s = prim::cast<prim::String>(item)) out.push_back(s->value());
    }
    return out;
}

void IFSearchableItemAttributeSet::setStringsForAttribute(const std::vector<std::string>& values, const std::string& name) {
    if (values.empty()) {
        setValueForAttribute(nullptr, name);
        return;
    }
    auto array = prim::Array::make(values.size());
    for (const auto& v : values) array->append(prim::String::make(v));
    setValueForAttribute(array, name);
}

std::vector<std::string> IFSearchableItemAttributeSet::authorNames() const { return stringsForAttribute(IFAttributeAuthorNames); }
std::vector<std::string> IFSearchableItemAttributeSet::authorEmailAddresses() const {
    return stringsForAttribute(IFAttributeAuthorEmailAddresses);
}
std::vector<std::string> IFSearchableItemAttributeSet::recipientNames() const {
    return stringsForAttribute(IFAttributeRecipientNames);
}
std::vector<std::string> IFSearchableItemAttributeSet::recipientEmailAddresses() const {
    return stringsForAttribute(IFAttributeRecipientEmailAddresses);
}
std::optional<std::string> IFSearchableItemAttributeSet::subject() const {
    auto values = stringsForAttribute(IFAttributeSubject);
    // A subject stored as an array gives its first string; a stored empty string still counts as a
    // subject.
    if (values.empty()) return std::nullopt;
    return values.front();
}

} // namespace tessel::indexfeed
