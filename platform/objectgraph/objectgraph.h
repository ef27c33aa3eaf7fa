// ObjectGraphStore stand-in: an object model read from a model file,
// managed objects in contexts, and one SQLite store behind a coordinator.
//
//   auto model = ObjectModel::load(path, &error);           // model file (property list)
//   auto psc = std::make_shared<PersistentStoreCoordinator>(model);
//   auto root = ManagedObjectContext::create("root");     // private queue
//   root->setPersistentStoreCoordinator(psc);
//   psc->addSQLiteStore(file, {.migrateAutomatically = true, .inferMapping = true}, &error);
//   auto child = ManagedObjectContext::create("child");
//   child->setParentContext(root);
//   child->performAndWait([&] { auto* o = child->insertNewObject("GeoTag"); ...; child->save(&error); });
//   root->perform([&] { root->save(&error); });              // writes the file
//
// A context's objects and every call on it belong to its queue (perform,
// performAndWait). Saving a child pushes its changes into its parent;
// saving the context attached to the coordinator writes them to the file in
// one transaction. Objects are identified by a number unique in the store,
// given at insertion; a fetch answers objects in that order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

struct sqlite3;

namespace tessel::objectgraph {

inline constexpr const char* kErrorDomain = "com.corvex.objectgraph";
enum ErrorCode : int64_t {
    kModelInvalid = 1,       // the model file is missing, unreadable or not a valid model
    kStoreOpenFailed = 2,    // the store file cannot be opened, or is damaged (it is kept)
    kStoreIncompatible = 3,  // the file is of another model and migration is off or impossible
    kStoreWriteFailed = 4,   // the file could not be written; the changes stay pending
    kNoStore = 5,            // a context with neither parent nor store
    kInvalidFetch = 6,       // unknown entity, or a predicate naming an unknown key
};
// countForFetchRequest's answer when counting failed.
inline constexpr int64_t kNotFound = std::numeric_limits<int64_t>::max();
// Posted on the default notification centre (platform/foundation) after a
// context saved, with the context as object and "inserted", "updated",
// "deleted" counts as user info.
inline constexpr const char* kDidSaveNotification = "GndManagedObjectContextDidSaveNotification";

using ObjectID = int64_t; // 0: none
// Tells the objects whose rows an asker already holds: it would drop them,
// so they are not copied to it.
using ObjectFilter = std::function<bool(ObjectID)>;

enum class AttributeType { Integer64, Double, Boolean, String, Date, Binary };

struct Attribute {
    std::string name;
    AttributeType type = AttributeType::Integer64;
};
struct Relationship {
    std::string name;
    std::string destination;
    std::string inverse;
    bool toMany = false;
};
struct Entity {
    std::string name;
    std::string parent;           // empty: a root entity, with a table of its own
    std::string table;            // the root entity's name: where the rows live
    std::vector<Attribute> attributes;          // with the inherited ones
    std::vector<Relationship> relationships;    // with the inherited ones
    const Attribute* attribute(std::string_view key) const;
    const Relationship* relationship(std::string_view key) const;
};

// Model file: a property list
//   {"Entities": [{"Name": "GeoTag", "Parent": "..." (optional),
//                  "Attributes": {"date": "date", ...},
//                  "Relationships": {"network": {"Destination": "RootNetwork",
//                                     "Inverse": "tags", "ToMany": false}}}, ...]}
// Types: integer64, double, boolean, string, date, binary. Names are
// identifiers (letters, digits, '_', at most 64, not beginning "Z_"); a
// parent comes before its sub-entities; every relationship has an inverse
// that names it back, and a to-many one's inverse is to-one.
class ObjectModel {
public:
    static std::shared_ptr<const ObjectModel> parse(std::span<const uint8_t> bytes, prim::Ref<prim::Error>* error);
    static std::shared_ptr<const ObjectModel> load(const std::filesystem::path& path, prim::Ref<prim::Error>* error);

    const Entity* entity(std::string_view name) const;
    const std::vector<Entity>& entities() const { return entities_; }
    // `name` or one of its sub-entities.
    bool isKindOf(std::string_view name, std::string_view ancestor) const;
    // Every column a root entity's table has: the attributes and to-one
    // relationships of the entity and of all its sub-entities.
    struct Column {
        std::string name;
        AttributeType type; // to-one relationships are Integer64 object ids
        bool isRelationship = false;
    };
    std::vector<Column> columnsOf(std::string_view table) const;

private:
    std::vector<Entity> entities_;
};

// One object's stored state.
struct Row {
    std::string entity;
    std::map<std::string, prim::Ref<prim::Value>, std::less<>> values; // attributes set
    std::map<std::string, ObjectID, std::less<>> links;                // to-one relationships set
};

// What a set of rows holds, so that a look-up costs what it finds, not what
// the set holds: who points at whom ((to-one relationship, target) to the
// objects whose relationship of that name holds the target), and which
// objects are of which entity.
class RowIndex {
public:
    void add(ObjectID source, const Row& row);
    void remove(ObjectID source, const Row& row);
    // In object-id order.
    const std::set<ObjectID>& sources(const std::string& key, ObjectID target) const;
    // The objects of `entity` and of its sub-entities, in object-id order.
    std::vector<ObjectID> objectsOf(const ObjectModel& model, std::string_view entity) const;

private:
    std::map<std::pair<std::string, ObjectID>, std::set<ObjectID>> sources_;
    std::map<std::string, std::set<ObjectID>, std::less<>> byEntity_;
};

struct StoreOptions {
    bool migrateAutomatically = false;
    bool inferMapping = false;
};

class PersistentStoreCoordinator {
public:
    explicit PersistentStoreCoordinator(std::shared_ptr<const ObjectModel> model);
    ~PersistentStoreCoordinator();
    PersistentStoreCoordinator(const PersistentStoreCoordinator&) = delete;
    PersistentStoreCoordinator& operator=(const PersistentStoreCoordinator&) = delete;

    const std::shared_ptr<const ObjectModel>& model() const { return model_; }
    // Opens (or makes, mode 0600) the SQLite file in WAL mode and reads its
    // rows. A file that is not an intact SQLite database is left as it is and
    // the store stays closed. Tables of an older model gain the columns of
    // added attributes when migration is on and the mapping inferred.
    bool addSQLiteStore(const std::filesystem::path& path, const StoreOptions& options, prim::Ref<prim::Error>* error);
    bool hasStore() const;
    std::filesystem::path storePath() const;

    // For contexts.
    ObjectID newObjectID();
    // Entity and sub-entities, but those `held` says the asker holds.
    std::vector<std::pair<ObjectID, Row>> rows(std::string_view entity, const ObjectFilter& held) const;
    std::optional<Row> row(ObjectID id) const;
    // The rows whose to-one relationship `key` points at `target`: a
    // to-many relationship's members, found without a walk of every row.
    std::vector<std::pair<ObjectID, Row>> rowsLinkingTo(const std::string& key, ObjectID target) const;
    bool commit(const std::vector<std::pair<ObjectID, Row>>& written, const std::vector<ObjectID>& deleted,
                prim::Ref<prim::Error>* error);

private:
    std::shared_ptr<const ObjectModel> model_;
    mutable std::mutex mu_;
    sqlite3* db_ = nullptr;
    std::filesystem::path path_;
    std::map<ObjectID, Row> rows_;
    RowIndex index_;
    ObjectID nextID_ = 1;
};

class ManagedObjectContext;

class ManagedObject {
public:
    const std::string& entityName() const { return row_.entity; }
    ObjectID objectID() const { return id_; }
    ManagedObjectContext* context() const { return context_; }
    bool isDeleted() const { return deleted_; }

    // Attributes. Unset reads as null (and as 0, false, empty through the
    // typed readers). A value of the wrong type or an unknown key is refused.
    prim::Value* value(std::string_view key) const;
    bool setValue(std::string_view key, prim::Ref<prim::Value> value);
    int64_t int64Value(std::string_view key) const;
    double doubleValue(std::string_view key) const;
    bool boolValue(std::string_view key) const;
    prim::String* stringValue(std::string_view key) const;
    prim::Date* dateValue(std::string_view key) const;
    prim::Data* dataValue(std::string_view key) const;

    // Relationships; each change keeps the inverse in step.
    ManagedObject* toOne(std::string_view key) const;
    bool setToOne(std::string_view key, ManagedObject* object);
    std::vector<ManagedObject*> toMany(std::string_view key) const; // in object-id order
    bool addToMany(std::string_view key, ManagedObject* object);
    bool removeFromMany(std::string_view key, ManagedObject* object);

    const Row& row() const { return row_; }

private:
    friend class ManagedObjectContext;
    ManagedObject(ManagedObjectContext* context, ObjectID id, Row row) : context_(context), id_(id), row_(std::move(row)) {}
    void setLink(const std::string& key, ObjectID target);
    ManagedObjectContext* context_;
    ObjectID id_;
    Row row_;
    bool inserted_ = false, updated_ = false, deleted_ = false;
};

// A comparison chain: "key OP %@ [&& key OP %d ...]", OP one of == != < <= > >=,
// "&&" or "AND" between terms; each %@, %d, %lld, %f takes the next argument,
// nil stands for no value. A key is an attribute or a to-one relationship,
// which compares only as nil or not nil ("higherBandNetwork != nil").
class Predicate {
public:
    static std::shared_ptr<const Predicate> withFormat(std::string_view format, std::vector<prim::Ref<prim::Value>> args,
                                                       prim::Ref<prim::Error>* error = nullptr);
    bool evaluate(const ManagedObject& object) const;
    // Keys the predicate reads, to be checked against an entity.
    std::vector<std::string> keys() const;

private:
    enum class Op { Eq, Ne, Lt, Le, Gt, Ge };
    struct Term {
        std::string key;
        Op op;
        prim::Ref<prim::Value> argument;
    };
    std::vector<Term> terms_;
};

struct FetchRequest {
    std::string entityName;
    std::shared_ptr<const Predicate> predicate; // null: every object
    static FetchRequest withEntityName(std::string name) { return FetchRequest{std::move(name), nullptr}; }
};

class ManagedObjectContext : public std::enable_shared_from_this<ManagedObjectContext> {
public:
    // A context with its own private serial queue.
    static std::shared_ptr<ManagedObjectContext> create(std::string label);
    ~ManagedObjectContext();

    void setPersistentStoreCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator);
    void setParentContext(std::shared_ptr<ManagedObjectContext> parent);
    std::shared_ptr<ManagedObjectContext> parentContext() const { return parent_; }
    const dispatch::QueuePtr& queue() const { return queue_; }
    std::shared_ptr<const ObjectModel> model() const;

    void perform(std::function<void()> block);
    // Also safe on the context's own queue (runs the block at once).
    void performAndWait(const std::function<void()>& block);

    // On the context's queue from here on.
    ManagedObject* insertNewObject(std::string_view entity);
    void deleteObject(ManagedObject* object);
    std::optional<std::vector<ManagedObject*>> executeFetchRequest(const FetchRequest& request, prim::Ref<prim::Error>* error);
    int64_t countForFetchRequest(const FetchRequest& request, prim::Ref<prim::Error>* error);
    ManagedObject* objectWithID(ObjectID id);
    bool hasChanges() const;
    // Pushes the changes into the parent, or writes them to the store. On
    // failure they stay pending here.
    bool save(prim::Ref<prim::Error>* error);

private:
    friend class ManagedObject;
    explicit ManagedObjectContext(std::string label);
    // The rows this context's parent (or store) sees, on the caller's behalf,
    // but those `held` names; in no set order (the asker registers them, and
    // answers in its own index's order).
    std::vector<std::pair<ObjectID, Row>> upstreamRows(std::string_view entity, const ObjectFilter& held);
    std::optional<Row> upstreamRow(ObjectID id);
    // This context's view, for a parent's child.
    std::vector<std::pair<ObjectID, Row>> viewRows(std::string_view entity, const ObjectFilter& held);
    std::optional<Row> viewRow(ObjectID id);
    // The same for the rows whose relationship `key` points at `target`.
    std::vector<std::pair<ObjectID, Row>> upstreamRowsLinkingTo(const std::string& key, ObjectID target);
    std::vector<std::pair<ObjectID, Row>> viewRowsLinkingTo(const std::string& key, ObjectID target);
    ManagedObject* registerRow(ObjectID id, Row row);
    // Every change of a registered object's row goes through these, which
    // keep index_ (and changed_) in step.
    void replaceRow(ManagedObject* object, Row row);
    void forget(ObjectID id);
    void dropDeleted();
    std::vector<ManagedObject*> objectsOf(std::string_view entity);
    void markUpdated(ManagedObject* object);
    void markInserted(ManagedObject* object);
    void markDeleted(ManagedObject* object);
    void applyChildChanges(const std::vector<std::pair<ObjectID, Row>>& inserted,
                           const std::vector<std::pair<ObjectID, Row>>& updated, const std::vector<ObjectID>& deleted);
    PersistentStoreCoordinator* coordinatorUp() const;

    dispatch::QueuePtr queue_;
    std::shared_ptr<PersistentStoreCoordinator> coordinator_;
    std::shared_ptr<ManagedObjectContext> parent_;
    // Ordered look-ups go through index_ and changed_.
    std::unordered_map<ObjectID, std::unique_ptr<ManagedObject>> objects_;
    RowIndex index_; // over objects_, deleted ones included
    // The objects inserted, updated or deleted since the last save, so that a
    // save costs what changed rather than what is registered.
    std::set<ObjectID> changed_;
};

} // namespace tessel::objectgraph
