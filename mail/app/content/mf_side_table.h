// Per-object records that TouchViews keeps no slot for (a view's debug
// border, a controller's popover anchor, a view's animations), dropped once
// their object is gone. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <utility>

namespace tessel::quillon {

template <class Owner, class Value>
class MFSideTable {
public:
    Value* find(const Owner* owner) {
        prune_();
        auto it = map_.find(owner);
        return it == map_.end() ? nullptr : &it->second.second;
    }
    // An owner no shared pointer holds gets a slot that is not kept.
    Value& obtain(const std::shared_ptr<const Owner>& owner) {
        prune_();
        if (!owner) {
            static Value scratch;
            scratch = Value{};
            return scratch;
        }
        auto& e = map_[owner.get()];
        if (e.first.expired()) { e.first = owner; e.second = Value{}; }
        return e.second;
    }

private:
    void prune_() {
        for (auto it = map_.begin(); it != map_.end();) {
            if (it->second.first.expired()) it = map_.erase(it); else ++it;
        }
    }
    std::map<const Owner*, std::pair<std::weak_ptr<const Owner>, Value>> map_;
};

// Null for an object no shared pointer owns.
template <class T>
std::shared_ptr<const T> mf_sharedOf(const T& object) {
    return std::static_pointer_cast<const T>(object.weak_from_this().lock());
}

} // namespace tessel::quillon
