// The pasteboard: items of typed representations, each item a dictionary
// from a type identifier to its bytes (data) or its text (a string). The
// general pasteboard is the process's own; nothing on this system shares
// it with other processes, so a copy is pasted back within the process.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/primlib/values.h"

namespace tessel::tv {

// Type identifiers of plain text.
inline constexpr const char* kUTTypePlainText = "public.plain-text";
inline constexpr const char* kUTTypeUTF8PlainText = "public.utf8-plain-text";
inline constexpr const char* kUTTypeText = "public.text";

// The types under which an item holds plain text, the general one first.
const std::vector<std::string>& TVPasteboardTypeListString();

class TVPasteboard {
public:
    using Item = prim::Ref<prim::Dictionary>;

    static std::shared_ptr<TVPasteboard> generalPasteboard();
    // A pasteboard of its own, for a test or a private exchange.
    static std::shared_ptr<TVPasteboard> pasteboardWithUniqueName();
    TVPasteboard() = default;

    // Deep copies go in and out, so no one changes an item under another.
    std::vector<Item> items() const;
    void setItems(const std::vector<Item>& items);
    void addItems(const std::vector<Item>& items);
    size_t numberOfItems() const { return items_.size(); }
    // Grows with every change of the items.
    uint64_t changeCount() const { return changeCount_; }

    // The items that hold a representation of any of the types, in order.
    std::vector<Item> itemsWithTypes(const std::vector<std::string>& types) const;
    bool containsPasteboardTypes(const std::vector<std::string>& types) const;

    // The plain text of every item that has some: its first plain-text
    // type's string, or its bytes when they are UTF-8.
    std::vector<std::string> strings() const;
    // The first item's, or empty.
    std::string string() const;
    // One item per string, under kUTTypeUTF8PlainText.
    void setStrings(const std::vector<std::string>& strings);
    void setString(const std::string& string) { setStrings({string}); }

private:
    std::vector<Item> items_;
    uint64_t changeCount_ = 0;
};
using TVPasteboardPtr = std::shared_ptr<TVPasteboard>;

} // namespace tessel::tv
