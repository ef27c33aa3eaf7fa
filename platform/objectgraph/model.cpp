/*
 * Turns the bytes of a property list into a checked, read-only object model and answers questions
 * about its entities. load reads a file whole and hands it to parse, which builds the entities in
 * listed order and then, in a second pass, matches each relationship with its inverse. Entities
 * are stored flattened: a sub-entity carries copies of its parent's properties and its root's
 * table name, so the look-ups need no walk up the parents, except isKindOf. The first problem
 * found ends parsing with a null model and an error.
 */
#include <algorithm>
#include <cctype>
#include <fstream>

#include "platform/objectgraph/objectgraph.h"
#include "platform/primlib/plist.h"

namespace tessel::objectgraph {
namespace {

// Bounds on a model, so a hostile file cannot make an unbounded schema.
constexpr size_t kMaxEntities = 64;
constexpr size_t kMaxProperties = 128;
constexpr size_t kMaxNameLength = 64;

// Names become quoted SQL identifiers: only plain identifiers are taken.
bool validName(std::string_view name) {
    // A name of 64 characters passes and one of 65 does not.
    if (name.empty() || name.size() > kMaxNameLength || name.starts_with("Z_")) return false;
    // The cast matters: a negative char passed to isalpha or isalnum is undefined behaviour, and
    // the bytes come from a file.
    if (!std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// The match is exact, case included: "date" is found, "Date" gives nullopt, which parse reports as
// a bad attribute.
std::optional<AttributeType> typeNamed(std::string_view name) {
    static const std::pair<std::string_view, AttributeType> kTypes[] = {
        {"integer64", AttributeType::Integer64}, {"double", AttributeType::Double},
        {"boolean", AttributeType::Boolean},     {"string", AttributeType::String},
        {"date", AttributeType::Date},           {"binary", AttributeType::Binary},
    };
    for (const auto& [n, t] : kTypes)
        if (n == name) return t;
    return std::nullopt;
}

// error may be null, and then the message is dropped.
bool fail(prim::Ref<prim::Error>* error, std::string message) {
    if (error) *error = prim::makeError(kErrorDomain, kModelInvalid, std::move(message));
    return false;
}

bool hasProperty(const Entity& e, std::string_view name) { return e.attribute(name) || e.relationship(name); }

} // namespace

// The pointer goes into the entity's own vector, so it lasts only as long as the entity stays in
// place and unchanged.
const Attribute* Entity::attribute(std::string_view key) const {
    for (const auto& a : attributes)
        if (a.name == key) return &a;
    return nullptr;
}

const Relationship* Entity::relationship(std::string_view key) const {
    for (const auto& r : relationships)
        if (r.name == key) return &r;
    return nullptr;
}

std::shared_ptr<const ObjectModel> ObjectModel::parse(std::span<const uint8_t> bytes, prim::Ref<prim::Error>* error) {
    auto read = prim::readPlist(bytes);
    if (!read) {
        fail(error, "model file is not a property list: " + read.error()->message());
        return nullptr;
    }
    auto top = prim::cast<prim::Dictionary>(read.value());
    auto list = top ? top->getArray("Entities") : nullptr;
    if (!list || list->empty() || list->size() > kMaxEntities) {
        fail(error, "model has no \"Entities\" list of 1 to 64 entities");
        return nullptr;
    }
    auto model = std::shared_ptr<ObjectModel>(new ObjectModel);
    for (const auto& item : *list) {
        auto d = prim::cast<prim::Dictionary>(item);
        auto name = d ? d->getString("Name") : std::nullopt;
        // The entity being read is not in the model yet, so finding its name there means an
        // earlier one took it.
        if (!name || !validName(*name) || model->entity(*name)) {
            fail(error, "entity without a valid, unique name");
            return nullptr;
        }
        Entity e;
        e.name = *name;
        e.table = *name;
        if (d->contains("Parent")) {
            auto parentName = d->getString("Parent");
            // This points into entities_, which the push_back at the end of the loop may
            // reallocate; all that is needed from the parent is copied before that.
            const Entity* parent = parentName ? model->entity(*parentName) : nullptr;
            if (!parent) {
                fail(error, "entity " + e.name + ": parent must be an entity listed before it");
                return nullptr;
            }
            e.parent = parent->name;
            // Taking the parent's table, not its name, makes every depth end at the root: with
            // Node, Leaf under Node and Bud under Leaf, all three have table Node.
            e.table = parent->table;
            e.attributes = parent->attributes;
            e.relationships = parent->relationships;
        }
        auto attributes = d->getDict("Attributes");
        auto relationships = d->getDict("Relationships");
        // An absent key is fine; one that is present but holds something other than a dictionary
        // is refused, not taken as absent.
        if ((d->contains("Attributes") && !attributes) || (d->contains("Relationships") && !relationships)) {
            fail(error, "entity " + e.name + ": attributes and relationships are dictionaries");
            return nullptr;
        }
        // Counts the entity's own entries, not the inherited ones: 100 attributes and 28
        // relationships pass, one more does not.
        if ((attributes ? attributes->size() : 0) + (relationships ? relationships->size() : 0) > kMaxProperties) {
            fail(error, "entity " + e.name + ": too many properties");
            return nullptr;
        }
        auto checkName = [&](const prim::Ref<prim::Value>& key, std::string* out) {
            auto s = prim::cast<prim::String>(key);
            // Looking in e covers inherited names and those added so far, so an attribute and a
            // relationship cannot share a name. The loop below covers relatives such as a sibling
            // that already defines it.
            if (!s || !validName(s->value()) || hasProperty(e, s->value())) return false;
            // One table holds a whole family: a name is one column in it.
            for (const auto& other : model->entities_)
                if (other.table == e.table && hasProperty(other, s->value())) return false;
            *out = s->value();
            return true;
        };
        if (attributes) {
            for (const auto& entry : *attributes) {
                std::string key;
                auto typeName = prim::cast<prim::String>(entry.value);
                auto type = typeName ? typeNamed(typeName->value()) : std::nullopt;
                if (!checkName(entry.key, &key) || !type) {
                    fail(error, "entity " + e.name + ": bad attribute");
                    return nullptr;
                }
                e.attributes.push_back({key, *type});
            }
        }
        if (relationships) {
            for (const auto& entry : *relationships) {
                std::string key;
                auto r = prim::cast<prim::Dictionary>(entry.value);
                auto destination = r ? r->getString("Destination") : std::nullopt;
                auto inverse = r ? r->getString("Inverse") : std::nullopt;
                // A missing "ToMany" means to-one. The test below asks whether there is a value,
                // not whether it is true.
                auto toMany = r && r->contains("ToMany") ? r->getBool("ToMany") : std::optional<bool>(false);
                if (!checkName(entry.key, &key) || !destination || !validName(*destination) || !inverse ||
                    !validName(*inverse) || !toMany) {
                    fail(error, "entity " + e.name + ": bad relationship");
                    return nullptr;
                }
                e.relationships.push_back({key, *destination, *inverse, *toMany});
            }
        }
        model->entities_.push_back(std::move(e));
    }
    // Relationships pair up once every entity is known.
    for (const auto& e : model->entities_) {
        for (const auto& r : e.relationships) {
            const Entity* destination = model->entity(r.destination);
            const Relationship* inverse = destination ? destination->relationship(r.inverse) : nullptr;
            // isKindOf, not equality, because sub-entities hold copies: if Node.tags pairs with
            // Tag.owner, Leaf's inherited tags still finds owner pointing at Node, which Leaf is a
            // kind of. Two to-many sides are refused, as neither would have a column to hold the
            // link.
            if (!inverse || inverse->inverse != r.name || !model->isKindOf(e.name, inverse->destination) ||
                (r.toMany && inverse->toMany)) {
                fail(error, "entity " + e.name + ": relationship " + r.name + " has no matching inverse");
                return nullptr;
            }
        }
    }
    return model;
}

std::shared_ptr<const ObjectModel> ObjectModel::load(const std::filesystem::path& path, prim::Ref<prim::Error>* error) {
    std::ifstream in(path, std::fstream::binary);
    std::vector<uint8_t> bytes;
    if (in) {
        in.seekg(0, std::fstream::end);
        auto size = in.tellg();
        // A file that is too large, or whose size cannot be told, leaves bytes empty and so fails
        // below, as an empty file does. A short read sets the stream's fail state and ends there
        // too.
        if (size >= 0 && static_cast<size_t>(size) <= prim::kPlistMaxBytes) {
            bytes.resize(static_cast<size_t>(size));
            in.seekg(0);
            in.read(reinterpret_cast<char*>(bytes.data()), size);
        }
    }
    if (!in || bytes.empty()) {
        fail(error, "cannot read model " + path.string());
        return nullptr;
    }
    return parse(bytes, error);
}

const Entity* ObjectModel::entity(std::string_view name) const {
    for (const auto& e : entities_)
        if (e.name == name) return &e;
    return nullptr;
}

bool ObjectModel::isKindOf(std::string_view name, std::string_view ancestor) const {
    // The climb ends because parse accepts only a parent listed earlier. An unknown name gives
    // false.
    for (const Entity* e = entity(name); e; e = e->parent.empty() ? nullptr : entity(e->parent))
        if (e->name == ancestor) return true;
    return false;
}

std::vector<ObjectModel::Column> ObjectModel::columnsOf(std::string_view table) const {
    std::vector<Column> columns;
    auto add = [&](Column c) {
        // Inherited properties turn up again in each sub-entity, and the first one is kept.
        // Dropping the others by name loses nothing, since parse lets a name stand for one
        // property within a family.
        for (const auto& have : columns)
            if (have.name == c.name) return;
        columns.push_back(std::move(c));
    };
    for (const auto& e : entities_) {
        // Takes a root's name: if Leaf adds size to Node's date, "Node" gives date and size, while
        // "Leaf" gives an empty list.
        if (e.table != table) continue;
        for (const auto& a : e.attributes) add({a.name, a.type, false});
        for (const auto& r : e.relationships)
            if (!r.toMany) add({r.name, AttributeType::Integer64, true});
    }
    return columns;
}

} // namespace tessel::objectgraph
