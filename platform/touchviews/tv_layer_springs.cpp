/*
 * Animates a view's bounds as separate layer springs: the width under the caller's key, the height
 * and position under keys derived from it. Adding and removing walk the same list, so they agree
 * on the keys.
 */
#include "platform/touchviews/tv_layer_springs.h"

namespace tessel::tv {

namespace {

// What follows a bounds spring, each beside the width's key.
constexpr const char* kCompanions[] = {layers::kBoundsHeight, layers::kPositionX, layers::kPositionY};

// With the key "grow" a companion gets "grow/" and its key path, which keeps it apart from the
// width and the other companions.
std::string companionKey(const std::string& key, const char* keyPath) { return key + "/" + keyPath; }

} // namespace

std::shared_ptr<layers::Animation> TVViewAddLayerBoundsSpring(TVView& view, const std::string& key,
                                                              std::optional<double> fromWidth,
                                                              std::optional<double> toWidth, const TVLayerSpring& spring,
                                                              std::function<void(bool)> completion) {
    auto width = TVViewAddLayerSpring(view, layers::kBoundsWidth, key, fromWidth, toWidth, spring, std::move(completion));
    if (!width) return nullptr;
    // The companions get no completion, so the caller's is tied to the width alone.
    for (const char* keyPath : kCompanions)
        TVViewAddLayerSpring(view, keyPath, companionKey(key, keyPath), std::nullopt, std::nullopt, spring, nullptr);
    return width;
}

void TVViewRemoveLayerSpring(TVView& view, const std::string& key) {
    auto* state = view.animations_internal_();
    if (!state || !state->layer) return;
    state->layer->removeAnimationForKey(key);
    for (const char* keyPath : kCompanions) state->layer->removeAnimationForKey(companionKey(key, keyPath));
}

} // namespace tessel::tv
