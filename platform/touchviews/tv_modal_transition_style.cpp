#include "platform/touchviews/tv_modal_transition_style.h"

#include <map>
#include <memory>
#include <utility>

namespace tessel::tv {

namespace {
// Keyed by the controller's address, with the controller held weakly so
// that a new controller at a freed address never inherits a style.
using Entry = std::pair<std::weak_ptr<const TVResponder>, TVModalTransitionStyle>;
std::map<const TVViewController*, Entry>& styles() {
    static std::map<const TVViewController*, Entry> table;
    return table;
}

void prune() {
    auto& table = styles();
    for (auto it = table.begin(); it != table.end();) it = it->second.first.expired() ? table.erase(it) : std::next(it);
}
} // namespace

void TVSetModalTransitionStyle(const TVViewController& controller, TVModalTransitionStyle style) {
    prune();
    std::weak_ptr<const TVResponder> weak = controller.weak_from_this();
    if (weak.expired()) return; // not held by a shared_ptr: nothing can present it
    styles()[&controller] = {std::move(weak), style};
}

TVModalTransitionStyle TVModalTransitionStyleOf(const TVViewController& controller) {
    auto& table = styles();
    auto it = table.find(&controller);
    if (it == table.end() || it->second.first.expired()) return TVModalTransitionStyle::CoverVertical;
    return it->second.second;
}

} // namespace tessel::tv
