#include "platform/primlib/object.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>

namespace tessel::prim {
namespace {

// Names live in a deque so that the pointers typeName() hands out stay put
// as more types register.
struct Registry {
    std::shared_mutex mutex;
    std::deque<std::string> names; // index = id - 1
    std::unordered_map<std::string_view, TypeID> ids;
};

Registry& registry() {
    static Registry* r = new Registry; // never destroyed: objects may outlive static destruction
    return *r;
}

} // namespace

TypeID registerType(const char* name) {
    std::string_view key(name ? name : "");
    Registry& r = registry();
    {
        std::shared_lock lock(r.mutex);
        if (auto it = r.ids.find(key); it != r.ids.end()) return it->second;
    }
    std::unique_lock lock(r.mutex);
    if (auto it = r.ids.find(key); it != r.ids.end()) return it->second;
    r.names.emplace_back(key);
    auto id = static_cast<TypeID>(r.names.size());
    r.ids.emplace(r.names.back(), id);
    return id;
}

const char* typeName(TypeID id) {
    Registry& r = registry();
    std::shared_lock lock(r.mutex);
    if (id == 0 || id > r.names.size()) return "<unknown>";
    return r.names[id - 1].c_str();
}

std::string Object::description() const { return defaultDescription(*this); }

bool Object::isEqual(const Object& other) const { return this == &other; }

size_t Object::hash() const { return std::hash<const void*>()(this); }

std::string defaultDescription(const Object& object) {
    char address[32];
    std::snprintf(address, sizeof address, "@%p", static_cast<const void*>(&object));
    return std::string(object.typeName()) + address;
}

} // namespace tessel::prim
