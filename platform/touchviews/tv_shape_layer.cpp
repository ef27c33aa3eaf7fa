#include "platform/touchviews/tv_shape_layer.h"

#include <map>

namespace tessel::tv {

namespace {

// Masks by view, forgotten when their view goes (checked as masks change).
std::map<std::weak_ptr<const TVView>, TVShapeLayerPtr, std::owner_less<std::weak_ptr<const TVView>>>& masks() {
    static auto* table =
        new std::map<std::weak_ptr<const TVView>, TVShapeLayerPtr, std::owner_less<std::weak_ptr<const TVView>>>;
    return *table;
}

std::weak_ptr<const TVView> weakOf(const TVView& view) {
    try {
        return std::static_pointer_cast<const TVView>(view.shared_from_this());
    } catch (const std::bad_weak_ptr&) {
        return {};
    }
}

} // namespace

void TVViewSetLayerMask(const TVView& view, TVShapeLayerPtr mask) {
    auto key = weakOf(view);
    if (key.expired()) return;
    auto& table = masks();
    std::erase_if(table, [](const auto& entry) { return entry.first.expired(); });
    if (mask) table[key] = std::move(mask);
    else table.erase(key);
}

TVShapeLayerPtr TVViewLayerMask(const TVView& view) {
    auto key = weakOf(view);
    if (key.expired()) return nullptr;
    const auto& table = masks();
    auto it = table.find(key);
    return it == table.end() ? nullptr : it->second;
}

} // namespace tessel::tv
