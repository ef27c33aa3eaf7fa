#include <cctype>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/objectgraph/internal.h"
#include "platform/objectgraph/objectgraph.h"

namespace tessel::objectgraph {
namespace {

prim::Ref<prim::Error> fetchError(std::string message) {
    return prim::makeError(kErrorDomain, kInvalidFetch, std::move(message));
}

bool valueFits(AttributeType type, const prim::Value* value) {
    switch (type) {
    case AttributeType::Integer64: {
        auto* n = detail::as<prim::Number>(value);
        return n && n->isInteger();
    }
    case AttributeType::Double: return detail::as<prim::Number>(value) != nullptr;
    case AttributeType::Boolean: return detail::as<prim::Boolean>(value) != nullptr;
    case AttributeType::String: return detail::as<prim::String>(value) != nullptr;
    case AttributeType::Date: return detail::as<prim::Date>(value) != nullptr;
    case AttributeType::Binary: return detail::as<prim::Data>(value) != nullptr;
    }
    return false;
}

// Numbers and booleans compare as numbers, texts and dates as themselves;
// anything else is unordered.
std::partial_ordering compareValues(const prim::Value* a, const prim::Value* b) {
    auto numeric = [](const prim::Value* v) -> std::optional<double> {
        if (auto* n = detail::as<prim::Number>(v)) return n->doubleValue();
        if (auto* b = detail::as<prim::Boolean>(v)) return b->value() ? 1.0 : 0.0;
        return std::nullopt;
    };
    if (auto* na = detail::as<prim::Number>(a); na && detail::as<prim::Number>(b))
        return na->compare(*detail::as<prim::Number>(b));
    if (auto x = numeric(a), y = numeric(b); x && y) return *x <=> *y;
    if (auto *sa = detail::as<prim::String>(a), *sb = detail::as<prim::String>(b); sa && sb)
        return sa->value() <=> sb->value();
    if (auto *da = detail::as<prim::Date>(a), *db = detail::as<prim::Date>(b); da && db)
        return da->secondsSinceReferenceDate() <=> db->secondsSinceReferenceDate();
    return std::partial_ordering::unordered;
}

} // namespace

// ---- predicates ----------------------------------------------------------------------

std::shared_ptr<const Predicate> Predicate::withFormat(std::string_view format, std::vector<prim::Ref<prim::Value>> args,
                                                       prim::Ref<prim::Error>* error) {
    auto bad = [&](std::string why) -> std::shared_ptr<const Predicate> {
        if (error) *error = fetchError("bad predicate \"" + std::string(format) + "\": " + why);
        return nullptr;
    };
    auto predicate = std::shared_ptr<Predicate>(new Predicate);
    size_t at = 0, nextArg = 0;
    auto skip = [&] {
        while (at < format.size() && std::isspace(static_cast<unsigned char>(format[at]))) ++at;
    };
    auto take = [&](std::string_view token) {
        if (format.substr(at, token.size()) != token) return false;
        at += token.size();
        return true;
    };
    while (true) {
        skip();
        size_t start = at;
        while (at < format.size() && (std::isalnum(static_cast<unsigned char>(format[at])) || format[at] == '_')) ++at;
        if (start == at) return bad("key expected");
        Term term{std::string(format.substr(start, at - start)), Op::Eq, nullptr};
        skip();
        if (take("==") || take("=")) term.op = Op::Eq;
        else if (take("!=")) term.op = Op::Ne;
        else if (take("<=")) term.op = Op::Le;
        else if (take(">=")) term.op = Op::Ge;
        else if (take("<")) term.op = Op::Lt;
        else if (take(">")) term.op = Op::Gt;
        else return bad("operator expected");
        skip();
        if (take("nil")) {
            // Compares with no value (an unset attribute or to-one relationship).
        } else if (!(take("%@") || take("%lld") || take("%ld") || take("%lu") || take("%d") || take("%i") || take("%f"))) {
            return bad("placeholder expected");
        } else {
            if (nextArg >= args.size()) return bad("too few arguments");
            term.argument = args[nextArg++];
        }
        predicate->terms_.push_back(std::move(term));
        skip();
        if (at == format.size()) break;
        if (!(take("&&") || take("AND"))) return bad("&& expected");
    }
    if (nextArg != args.size()) return bad("too many arguments");
    return predicate;
}

bool Predicate::evaluate(const ManagedObject& object) const {
    for (const auto& t : terms_) {
        const prim::Value* value = object.value(t.key);
        if (!value && object.row().links.count(t.key)) {
            // A set to-one relationship holds no value to order: it only
            // differs from nil (an unset one reads as nil below).
            if (t.op != Op::Ne) return false;
            continue;
        }
        auto order = value && t.argument ? compareValues(value, t.argument.get())
                                         : (!value && !t.argument ? std::partial_ordering::equivalent
                                                                  : std::partial_ordering::unordered);
        bool holds = false;
        switch (t.op) {
        case Op::Eq: holds = order == 0; break;
        case Op::Ne: holds = order != 0; break;
        case Op::Lt: holds = order < 0; break;
        case Op::Le: holds = order <= 0; break;
        case Op::Gt: holds = order > 0; break;
        case Op::Ge: holds = order >= 0; break;
        }
        if (!holds) return false;
    }
    return true;
}

std::vector<std::string> Predicate::keys() const {
    std::vector<std::string> keys;
    for (const auto& t : terms_) keys.push_back(t.key);
    return keys;
}

// ---- managed objects -----------------------------------------------------------------

prim::Value* ManagedObject::value(std::string_view key) const {
    auto it = row_.values.find(key);
    return it == row_.values.end() ? nullptr : it->second.get();
}

bool ManagedObject::setValue(std::string_view key, prim::Ref<prim::Value> value) {
    const Entity* entity = context_->model()->entity(row_.entity);
    const Attribute* attribute = entity ? entity->attribute(key) : nullptr;
    if (!attribute || deleted_ || (value && !valueFits(attribute->type, value.get()))) return false;
    if (value) row_.values[std::string(key)] = std::move(value);
    else row_.values.erase(std::string(key));
    context_->markUpdated(this);
    return true;
}

int64_t ManagedObject::int64Value(std::string_view key) const {
    const prim::Value* v = value(key);
    if (auto* n = detail::as<prim::Number>(v)) return n->int64Value();
    if (auto* b = detail::as<prim::Boolean>(v)) return b->value();
    return 0;
}

double ManagedObject::doubleValue(std::string_view key) const {
    auto* n = detail::as<prim::Number>(value(key));
    return n ? n->doubleValue() : 0;
}

bool ManagedObject::boolValue(std::string_view key) const { return int64Value(key) != 0; }

prim::String* ManagedObject::stringValue(std::string_view key) const {
    return const_cast<prim::String*>(detail::as<prim::String>(value(key)));
}

prim::Date* ManagedObject::dateValue(std::string_view key) const {
    return const_cast<prim::Date*>(detail::as<prim::Date>(value(key)));
}

prim::Data* ManagedObject::dataValue(std::string_view key) const {
    return const_cast<prim::Data*>(detail::as<prim::Data>(value(key)));
}

void ManagedObject::setLink(const std::string& key, ObjectID target) {
    Row row = row_;
    if (target) row.links[key] = target;
    else row.links.erase(key);
    context_->replaceRow(this, std::move(row));
    context_->markUpdated(this);
}

ManagedObject* ManagedObject::toOne(std::string_view key) const {
    auto it = row_.links.find(key);
    return it == row_.links.end() ? nullptr : context_->objectWithID(it->second);
}

bool ManagedObject::setToOne(std::string_view key, ManagedObject* object) {
    auto model = context_->model();
    const Entity* entity = model->entity(row_.entity);
    const Relationship* r = entity ? entity->relationship(key) : nullptr;
    if (!r || r->toMany || deleted_) return false;
    if (object && (object->context_ != context_ || object->deleted_ || !model->isKindOf(object->entityName(), r->destination)))
        return false;
    const Relationship* inverse = model->entity(r->destination)->relationship(r->inverse);
    ManagedObject* old = toOne(key);
    if (!inverse->toMany) {
        // One to one: both ends hold the link, and a new partner leaves its old one.
        if (old && old != object) old->setLink(inverse->name, 0);
        if (object) {
            if (ManagedObject* previous = object->toOne(inverse->name); previous && previous != this)
                previous->setLink(r->name, 0);
            object->setLink(inverse->name, id_);
        }
    }
    setLink(r->name, object ? object->id_ : 0);
    return true;
}

std::vector<ManagedObject*> ManagedObject::toMany(std::string_view key) const {
    const Entity* entity = context_->model()->entity(row_.entity);
    const Relationship* r = entity ? entity->relationship(key) : nullptr;
    std::vector<ManagedObject*> members;
    if (!r || !r->toMany) return members;
    // Through the link indexes: the members only, not every object of the
    // destination (a walk of all of them made filling a store quadratic).
    auto* context = context_;
    for (auto& [id, row] : context->upstreamRowsLinkingTo(r->inverse, id_))
        if (!context->objects_.count(id)) context->registerRow(id, std::move(row));
    auto model = context->model();
    for (ObjectID id : context->index_.sources(r->inverse, id_)) {
        ManagedObject* o = context->objects_.at(id).get();
        if (!o->deleted_ && model->isKindOf(o->entityName(), r->destination)) members.push_back(o);
    }
    return members;
}

bool ManagedObject::addToMany(std::string_view key, ManagedObject* object) {
    const Entity* entity = context_->model()->entity(row_.entity);
    const Relationship* r = entity ? entity->relationship(key) : nullptr;
    if (!r || !r->toMany || !object || deleted_) return false;
    if (object->context_ != context_ || !context_->model()->isKindOf(object->entityName(), r->destination)) return false;
    return object->setToOne(r->inverse, this);
}

bool ManagedObject::removeFromMany(std::string_view key, ManagedObject* object) {
    const Entity* entity = context_->model()->entity(row_.entity);
    const Relationship* r = entity ? entity->relationship(key) : nullptr;
    if (!r || !r->toMany || !object || object->context_ != context_) return false;
    auto link = object->row_.links.find(r->inverse);
    if (link == object->row_.links.end() || link->second != id_) return false;
    object->setLink(r->inverse, 0);
    return true;
}

// ---- contexts ------------------------------------------------------------------------

ManagedObjectContext::ManagedObjectContext(std::string label) : queue_(dispatch::Queue::create(std::move(label))) {}
ManagedObjectContext::~ManagedObjectContext() = default;

std::shared_ptr<ManagedObjectContext> ManagedObjectContext::create(std::string label) {
    return std::shared_ptr<ManagedObjectContext>(new ManagedObjectContext(std::move(label)));
}

void ManagedObjectContext::setPersistentStoreCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator) {
    coordinator_ = std::move(coordinator);
}

void ManagedObjectContext::setParentContext(std::shared_ptr<ManagedObjectContext> parent) { parent_ = std::move(parent); }

PersistentStoreCoordinator* ManagedObjectContext::coordinatorUp() const {
    if (coordinator_) return coordinator_.get();
    return parent_ ? parent_->coordinatorUp() : nullptr;
}

std::shared_ptr<const ObjectModel> ManagedObjectContext::model() const {
    auto* c = coordinatorUp();
    return c ? c->model() : nullptr;
}

void ManagedObjectContext::perform(std::function<void()> block) {
    queue_->async([self = shared_from_this(), block = std::move(block)] { block(); });
}

void ManagedObjectContext::performAndWait(const std::function<void()>& block) {
    if (queue_->isCurrent()) block();
    else queue_->sync(block);
}

std::vector<std::pair<ObjectID, Row>> ManagedObjectContext::upstreamRows(std::string_view entity,
                                                                         const ObjectFilter& held) {
    std::vector<std::pair<ObjectID, Row>> rows;
    if (parent_) parent_->performAndWait([&] { rows = parent_->viewRows(entity, held); });
    else if (coordinator_) rows = coordinator_->rows(entity, held);
    return rows;
}

std::optional<Row> ManagedObjectContext::upstreamRow(ObjectID id) {
    std::optional<Row> row;
    if (parent_) parent_->performAndWait([&] { row = parent_->viewRow(id); });
    else if (coordinator_) row = coordinator_->row(id);
    return row;
}

std::vector<std::pair<ObjectID, Row>> ManagedObjectContext::viewRows(std::string_view entity, const ObjectFilter& held) {
    // An object registered here speaks for itself (a deleted one by its
    // absence), so upstream need not send its row either.
    auto rows = upstreamRows(entity, [&](ObjectID id) { return held(id) || objects_.count(id) != 0; });
    for (ObjectID id : index_.objectsOf(*model(), entity)) {
        const ManagedObject* o = objects_.at(id).get();
        if (!o->deleted_ && !held(id)) rows.emplace_back(id, o->row_);
    }
    return rows;
}

std::optional<Row> ManagedObjectContext::viewRow(ObjectID id) {
    auto it = objects_.find(id);
    if (it == objects_.end()) return upstreamRow(id);
    if (it->second->deleted_) return std::nullopt;
    return it->second->row_;
}

ManagedObject* ManagedObjectContext::registerRow(ObjectID id, Row row) {
    auto& slot = objects_[id];
    if (slot) {
        index_.remove(id, slot->row_);
        changed_.erase(id); // the new object starts unchanged
    }
    slot.reset(new ManagedObject(this, id, std::move(row)));
    index_.add(id, slot->row_);
    return slot.get();
}

void ManagedObjectContext::replaceRow(ManagedObject* object, Row row) {
    index_.remove(object->id_, object->row_);
    object->row_ = std::move(row);
    index_.add(object->id_, object->row_);
}

void ManagedObjectContext::forget(ObjectID id) {
    auto it = objects_.find(id);
    if (it == objects_.end()) return;
    index_.remove(id, it->second->row_);
    changed_.erase(id);
    objects_.erase(it);
}

std::vector<std::pair<ObjectID, Row>> ManagedObjectContext::upstreamRowsLinkingTo(const std::string& key, ObjectID target) {
    std::vector<std::pair<ObjectID, Row>> rows;
    if (parent_) parent_->performAndWait([&] { rows = parent_->viewRowsLinkingTo(key, target); });
    else if (coordinator_) rows = coordinator_->rowsLinkingTo(key, target);
    return rows;
}

std::vector<std::pair<ObjectID, Row>> ManagedObjectContext::viewRowsLinkingTo(const std::string& key, ObjectID target) {
    // An object registered here speaks for itself, whatever upstream holds.
    std::map<ObjectID, Row> view;
    for (auto& [id, row] : upstreamRowsLinkingTo(key, target))
        if (!objects_.count(id)) view.emplace(id, std::move(row));
    for (ObjectID id : index_.sources(key, target)) {
        const ManagedObject* o = objects_.at(id).get();
        if (!o->deleted_) view[id] = o->row_;
    }
    return {view.begin(), view.end()};
}

std::vector<ManagedObject*> ManagedObjectContext::objectsOf(std::string_view entity) {
    for (auto& [id, row] : upstreamRows(entity, [&](ObjectID id) { return objects_.count(id) != 0; }))
        registerRow(id, std::move(row));
    std::vector<ManagedObject*> out;
    for (ObjectID id : index_.objectsOf(*model(), entity)) {
        ManagedObject* o = objects_.at(id).get();
        if (!o->deleted_) out.push_back(o);
    }
    return out;
}

ManagedObject* ManagedObjectContext::objectWithID(ObjectID id) {
    if (id == 0) return nullptr;
    if (auto it = objects_.find(id); it != objects_.end()) return it->second->deleted_ ? nullptr : it->second.get();
    auto row = upstreamRow(id);
    return row ? registerRow(id, std::move(*row)) : nullptr;
}

void ManagedObjectContext::markUpdated(ManagedObject* object) {
    if (!object->inserted_) object->updated_ = true;
    changed_.insert(object->id_);
}

void ManagedObjectContext::markInserted(ManagedObject* object) {
    object->inserted_ = true;
    changed_.insert(object->id_);
}

void ManagedObjectContext::markDeleted(ManagedObject* object) {
    object->deleted_ = true;
    changed_.insert(object->id_);
}

ManagedObject* ManagedObjectContext::insertNewObject(std::string_view entity) {
    auto* coordinator = coordinatorUp();
    if (!coordinator || !coordinator->hasStore() || !coordinator->model()->entity(entity)) return nullptr;
    ManagedObject* o = registerRow(coordinator->newObjectID(), Row{std::string(entity), {}, {}});
    markInserted(o);
    return o;
}

void ManagedObjectContext::deleteObject(ManagedObject* object) {
    if (!object || object->context_ != this || object->deleted_) return;
    auto m = model();
    const Entity* entity = m->entity(object->entityName());
    // Relationships are nullified on both ends.
    for (const auto& r : entity->relationships) {
        if (r.toMany) {
            for (ManagedObject* member : object->toMany(r.name)) member->setLink(r.inverse, 0);
        } else if (ManagedObject* target = object->toOne(r.name)) {
            if (!m->entity(r.destination)->relationship(r.inverse)->toMany) target->setLink(r.inverse, 0);
        }
    }
    markDeleted(object);
}

std::optional<std::vector<ManagedObject*>> ManagedObjectContext::executeFetchRequest(const FetchRequest& request,
                                                                                      prim::Ref<prim::Error>* error) {
    auto m = model();
    const Entity* entity = m ? m->entity(request.entityName) : nullptr;
    if (!entity) {
        if (error) *error = fetchError(m ? "unknown entity " + request.entityName : "context has no store");
        return std::nullopt;
    }
    if (request.predicate) {
        for (const auto& key : request.predicate->keys()) {
            const Relationship* link = entity->relationship(key);
            if (!entity->attribute(key) && !(link && !link->toMany)) {
                if (error) *error = fetchError("entity " + entity->name + " has no attribute " + key);
                return std::nullopt;
            }
        }
    }
    std::vector<ManagedObject*> found;
    for (ManagedObject* o : objectsOf(entity->name))
        if (!request.predicate || request.predicate->evaluate(*o)) found.push_back(o);
    return found;
}

int64_t ManagedObjectContext::countForFetchRequest(const FetchRequest& request, prim::Ref<prim::Error>* error) {
    auto found = executeFetchRequest(request, error);
    return found ? static_cast<int64_t>(found->size()) : kNotFound;
}

bool ManagedObjectContext::hasChanges() const { return !changed_.empty(); }

void ManagedObjectContext::applyChildChanges(const std::vector<std::pair<ObjectID, Row>>& inserted,
                                             const std::vector<std::pair<ObjectID, Row>>& updated,
                                             const std::vector<ObjectID>& deleted) {
    for (const auto& [id, row] : inserted) markInserted(registerRow(id, row));
    for (const auto& [id, row] : updated) {
        auto it = objects_.find(id);
        if (it != objects_.end()) {
            replaceRow(it->second.get(), row);
            markUpdated(it->second.get());
        } else {
            markUpdated(registerRow(id, row));
        }
    }
    for (ObjectID id : deleted) {
        auto it = objects_.find(id);
        if (it != objects_.end() && it->second->inserted_) {
            forget(id);
            continue;
        }
        ManagedObject* o = it != objects_.end() ? it->second.get() : registerRow(id, upstreamRow(id).value_or(Row{}));
        markDeleted(o);
    }
}

void ManagedObjectContext::dropDeleted() {
    std::vector<ObjectID> gone;
    for (ObjectID id : changed_)
        if (objects_.at(id)->deleted_) gone.push_back(id);
    for (ObjectID id : gone) forget(id);
}

bool ManagedObjectContext::save(prim::Ref<prim::Error>* error) {
    std::vector<std::pair<ObjectID, Row>> inserted, updated;
    std::vector<ObjectID> deleted;
    for (ObjectID id : changed_) {
        const ManagedObject* o = objects_.at(id).get();
        if (o->deleted_) {
            if (!o->inserted_) deleted.push_back(id);
        } else if (o->inserted_) {
            inserted.emplace_back(id, o->row_);
        } else if (o->updated_) {
            updated.emplace_back(id, o->row_);
        }
    }
    if (inserted.empty() && updated.empty() && deleted.empty()) {
        // Objects made and deleted before any save leave nothing behind.
        dropDeleted();
        return true;
    }
    if (parent_) {
        parent_->performAndWait([&] { parent_->applyChildChanges(inserted, updated, deleted); });
    } else if (coordinator_) {
        auto written = inserted;
        written.insert(written.end(), updated.begin(), updated.end());
        if (!coordinator_->commit(written, deleted, error)) return false;
    } else {
        if (error) *error = prim::makeError(kErrorDomain, kNoStore, "context has neither parent nor store");
        return false;
    }
    dropDeleted();
    for (ObjectID id : changed_) {
        ManagedObject* o = objects_.at(id).get();
        o->inserted_ = o->updated_ = false;
    }
    changed_.clear();
    auto info = prim::Dictionary::make();
    info->set("inserted", static_cast<int64_t>(inserted.size()));
    info->set("updated", static_cast<int64_t>(updated.size()));
    info->set("deleted", static_cast<int64_t>(deleted.size()));
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kDidSaveNotification, this, info);
    return true;
}

} // namespace tessel::objectgraph
