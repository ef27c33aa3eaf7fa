// Rotation of a window: the controller on top decides whether it turns.
#pragma once

#include "platform/touchviews/tv_trait_collection.h"
#include "platform/touchviews/tv_view.h"

#include <optional>

namespace tessel::tv {

// The device turned: the window's top controller (its root view
// controller's topmost presented one) is asked `shouldAutorotate`; when it
// agrees, the window transitions to the size (and traits) as
// TVWindow::transitionToSize does. Answers whether the window turned; a
// window without a root view controller turns.
bool TVWindowRotateToSize(TVWindow& window, TVSize size, const std::optional<TVTraitCollection>& traits = std::nullopt);

} // namespace tessel::tv
