/*
 * Keeps the layer masks in one table shared by all views, and turns a gradient layer's colours and
 * unit points into a drawing call.
 */
#include "platform/touchviews/tv_shape_layer.h"

#include <map>

namespace tessel::tv {

namespace {

// Masks by view, forgotten when their view goes (checked as masks change).
std::map<std::weak_ptr<const TVView>, TVShapeLayerPtr, std::owner_less<std::weak_ptr<const TVView>>>& masks() {
    // Never deleted, so it outlives other statics at exit. Keys are ordered by owner, which keeps
    // their order stable after a view has gone.
    static auto* table =
        new std::map<std::weak_ptr<const TVView>, TVShapeLayerPtr, std::owner_less<std::weak_ptr<const TVView>>>;
    return *table;
}

std::weak_ptr<const TVView> weakOf(const TVView& view) {
    // shared_from_this throws when no shared_ptr owns the view. The empty result counts as
    // expired, so setting a mask does nothing and looking one up gives null.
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

std::vector<TVGradientStop> TVGradientLayer::stops() const {
    std::vector<TVGradientStop> out;
    for (size_t i = 0; i < colors.size(); ++i) {
        // Three colours without locations land at 0, 0.5 and 1; with the single location 0.2 they
        // land at 0.2, 0.5 and 1. A lone colour without a location sits at 0.
        const double at = i < locations.size() ? locations[i]
                          : colors.size() > 1   ? double(i) / double(colors.size() - 1)
                                                : 0.0;
        out.push_back({at, colors[i]});
    }
    return out;
}

void TVGradientLayer::drawInRect(TVGraphics& graphics, const TVRect& rect) const {
    graphics.linearGradient(rect, stops(),
                            {rect.minX() + startPoint.x * rect.width(), rect.minY() + startPoint.y * rect.height()},
                            {rect.minX() + endPoint.x * rect.width(), rect.minY() + endPoint.y * rect.height()});
}

} // namespace tessel::tv
