/*
 * Keeps a list of typed items in memory and hands out deep copies of them. Items enter through a
 * copying step that drops nulls, or are built from strings, so the queries can dereference each
 * stored item unchecked. The text queries work on the same list, trying the plain-text types in a
 * fixed order.
 */
#include "platform/touchviews/tv_pasteboard.h"

#include "platform/primlib/plist_check.h"

namespace tessel::tv {

namespace {

std::vector<TVPasteboard::Item> copied(const std::vector<TVPasteboard::Item>& items) {
    std::vector<TVPasteboard::Item> out;
    out.reserve(items.size());
    for (const auto& item : items)
        if (item) out.push_back(prim::deepCopy(item));
    return out;
}

// Only the presence of a key counts, not what kind of value it holds. An empty type list matches
// nothing.
bool hasAnyType(const prim::Dictionary& item, const std::vector<std::string>& types) {
    for (const auto& t : types)
        if (item.contains(t)) return true;
    return false;
}

} // namespace

const std::vector<std::string>& TVPasteboardTypeListString() {
    static const std::vector<std::string> types{kUTTypePlainText, kUTTypeUTF8PlainText, kUTTypeText};
    return types;
}

// Created on the first call; every later call returns the same object.
std::shared_ptr<TVPasteboard> TVPasteboard::generalPasteboard() {
    static const auto general = std::make_shared<TVPasteboard>();
    return general;
}

std::shared_ptr<TVPasteboard> TVPasteboard::pasteboardWithUniqueName() { return std::make_shared<TVPasteboard>(); }

std::vector<TVPasteboard::Item> TVPasteboard::items() const { return copied(items_); }

void TVPasteboard::setItems(const std::vector<Item>& items) {
    items_ = copied(items);
    // Rises once per call, however many items came in, even for an empty list.
    ++changeCount_;
}

void TVPasteboard::addItems(const std::vector<Item>& items) {
    for (auto& item : copied(items)) items_.push_back(std::move(item));
    ++changeCount_;
}

std::vector<TVPasteboard::Item> TVPasteboard::itemsWithTypes(const std::vector<std::string>& types) const {
    std::vector<Item> out;
    for (const auto& item : items_)
        if (hasAnyType(*item, types)) out.push_back(prim::deepCopy(item));
    return out;
}

bool TVPasteboard::containsPasteboardTypes(const std::vector<std::string>& types) const {
    for (const auto& item : items_)
        if (hasAnyType(*item, types)) return true;
    return false;
}

std::vector<std::string> TVPasteboard::strings() const {
    std::vector<std::string> out;
    for (const auto& item : items_) {
        // Each item gives at most one string, from the first type in list order that yields text.
        // Items without text are skipped, so the result can be shorter than the item list and its
        // indexes need not match.
        for (const auto& type : TVPasteboardTypeListString()) {
            auto value = item->get(type);
            if (auto s = prim::cast<prim::String>(value)) {
                out.push_back(s->value());
                break;
            }
            if (auto d = prim::cast<prim::Data>(value)) {
                std::string text(d->begin(), d->end());
                // Bytes that are not UTF-8 don't rule the item out; its next plain-text type is
                // tried.
                if (!prim::detail::isValidUtf8(text)) continue;
                out.push_back(std::move(text));
                break;
            }
        }
    }
    return out;
}

std::string TVPasteboard::string() const {
    auto all = strings();
    // Empty also when the first text is itself empty, so this can't tell that from having no text.
    return all.empty() ? std::string() : all.front();
}

void TVPasteboard::setStrings(const std::vector<std::string>& strings) {
    // Replaces everything, so an empty list clears the pasteboard and still counts as a change.
    items_.clear();
    for (const auto& s : strings) {
        auto item = prim::Dictionary::make();
        item->set(kUTTypeUTF8PlainText, prim::String::make(s));
        items_.push_back(item);
    }
    ++changeCount_;
}

} // namespace tessel::tv
