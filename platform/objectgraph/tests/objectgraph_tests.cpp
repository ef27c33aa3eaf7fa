/*
 * Builds small models as XML property lists and runs them through parsing, the contexts and a real
 * SQLite file. Most tests share a fixture that gives each one its own directory and stacks a
 * coordinator, a root context and a child context over one file. Changes are usually made in the
 * child, and they reach the file only after the child and then the root have saved. Opening the
 * same file again gives a stack with nothing in memory, which shows what was really stored. Work
 * on a context goes through performAndWait, so it runs on that context's queue.
 */
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>
#include <gtest/gtest.h>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/objectgraph/objectgraph.h"

namespace tessel::objectgraph {
namespace {

using prim::Ref;

// The body is inserted as it stands, so the helpers below nest: attrs and rels wrap what attr and
// rel produce. Nothing is escaped, so names must not hold XML markup.
std::string entityXML(const std::string& name, const std::string& body) {
    return "<dict><key>Name</key><string>" + name + "</string>" + body + "</dict>";
}
// Entities keep the order they are given in, and that order matters: a parent has to come before
// its children.
std::string modelXML(const std::string& entities) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Entities</key><array>" +
           entities + "</array></dict></plist>";
}
std::string attrs(const std::string& pairs) { return "<key>Attributes</key><dict>" + pairs + "</dict>"; }
std::string attr(const std::string& name, const std::string& type) {
    return "<key>" + name + "</key><string>" + type + "</string>";
}
// Describes one side of a relationship only. The destination entity needs a matching entry whose
// inverse names this one, or the model is refused.
std::string rel(const std::string& name, const std::string& destination, const std::string& inverse, bool toMany) {
    return "<key>" + name + "</key><dict><key>Destination</key><string>" + destination +
           "</string><key>Inverse</key><string>" + inverse + "</string><key>ToMany</key>" +
           (toMany ? "<true/>" : "<false/>") + "</dict>";
}
std::string rels(const std::string& body) { return "<key>Relationships</key><dict>" + body + "</dict>"; }

// A small graph of the shape the Wi-Fi daemon keeps: a family of networks,
// tags held by a network, a one-to-one score.
std::string testModel(bool withLatitude = true) {
    // Network comes first because two entities name it as their parent. A destination may come
    // later, as Tag does for RootNetwork. Leaving out "latitude" gives the older schema that the
    // migration test starts from.
    return modelXML(
        entityXML("Network", attrs(attr("ssid", "string") + attr("authFlag", "integer64"))) +
        entityXML("RootNetwork", "<key>Parent</key><string>Network</string>" +
                                     rels(rel("tags", "Tag", "network", true) + rel("score", "Score", "network", false))) +
        entityXML("Blocked", "<key>Parent</key><string>Network</string>" + attrs(attr("when", "date"))) +
        entityXML("Tag", attrs(attr("bssid", "string") + (withLatitude ? attr("latitude", "double") : "") +
                               attr("blob", "binary")) +
                             rels(rel("network", "RootNetwork", "tags", false))) +
        entityXML("Score", attrs(attr("count", "integer64") + attr("good", "boolean")) +
                               rels(rel("network", "RootNetwork", "score", false))));
}

// Returns null when the model is refused; the reason goes to error if the caller passed one.
std::shared_ptr<const ObjectModel> parseModel(const std::string& xml, Ref<prim::Error>* error = nullptr) {
    return ObjectModel::parse({reinterpret_cast<const uint8_t*>(xml.data()), xml.size()}, error);
}

// Each case breaks one rule, and the parser has to return null together with a kModelInvalid
// error. A new naming or structure rule in the parser should get a case here.
TEST(ObjectModelTest, InvalidModelsAreRefused) {
    struct Case {
        const char* what;
        std::string xml;
    };
    // The two cases with 65, a name's characters and the number of entities, go one past what the
    // next test accepts. The quote case matters to the store, which puts names into SQL without
    // escaping them.
    const Case cases[] = {
        {"not a property list", "garbage"},
        {"no entities", modelXML("")},
        {"name with a blank", modelXML(entityXML("A B", ""))},
        {"reserved prefix", modelXML(entityXML("Z_PK", ""))},
        {"attribute quote", modelXML(entityXML("A", attrs(attr("x\"; DROP TABLE A; --", "string"))))},
        {"duplicate entity", modelXML(entityXML("A", "") + entityXML("A", ""))},
        {"parent after child", modelXML(entityXML("B", "<key>Parent</key><string>A</string>") + entityXML("A", ""))},
        {"unknown type", modelXML(entityXML("A", attrs(attr("x", "decimal"))))},
        {"inherited name again", modelXML(entityXML("A", attrs(attr("x", "string"))) +
                                          entityXML("B", "<key>Parent</key><string>A</string>" + attrs(attr("x", "double"))))},
        {"no inverse", modelXML(entityXML("A", rels(rel("b", "B", "a", false))) + entityXML("B", ""))},
        {"many to many", modelXML(entityXML("A", rels(rel("b", "B", "a", true))) +
                                  entityXML("B", rels(rel("a", "A", "b", true))))},
        {"inverse names another", modelXML(entityXML("A", rels(rel("b", "B", "a", false))) +
                                           entityXML("B", rels(rel("a", "A", "c", false))))},
        {"name of 65 characters", modelXML(entityXML(std::string(65, 'A'), ""))},
        {"name starting with a digit", modelXML(entityXML("1A", ""))},
        {"name starting with an underscore", modelXML(entityXML("_A", ""))},
        {"65 entities", [] {
             std::string entities;
             for (int i = 0; i < 65; ++i) entities += entityXML("E" + std::to_string(i), "");
             return modelXML(entities);
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<prim::Error> error;
        EXPECT_FALSE(parseModel(c.xml, &error));
        // An assertion and not an expectation, because the next line dereferences the error.
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->is(kErrorDomain, kModelInvalid));
    }
}

// Reaches both limits in one model: 63 short names and one of 64 characters make 64 entities.
TEST(ObjectModelTest, NamesAndEntitiesUpToTheirLimitsAreTaken) {
    std::string entities;
    for (int i = 0; i < 63; ++i) entities += entityXML("E" + std::to_string(i), "");
    entities += entityXML(std::string(64, 'A'), "");
    Ref<prim::Error> error;
    EXPECT_TRUE(parseModel(modelXML(entities), &error)) << (error ? error->message() : "");
}

// Sub-entities get the attributes and the table of their root, while isKindOf holds only from
// child to parent.
TEST(ObjectModelTest, SubEntitiesShareTheirRootTable) {
    auto model = parseModel(testModel());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->entity("Blocked")->table, "Network");
    EXPECT_TRUE(model->entity("RootNetwork")->attribute("ssid"));
    EXPECT_TRUE(model->isKindOf("RootNetwork", "Network"));
    EXPECT_FALSE(model->isKindOf("Network", "RootNetwork"));
    std::vector<std::string> columns;
    for (const auto& c : model->columnsOf("Network")) columns.push_back(c.name);
    // The root's own attributes come first, then what each sub-entity adds in model order. "tags"
    // is missing because a to-many relationship has no column: each Tag row holds the link in its
    // "network" column.
    EXPECT_EQ(columns, (std::vector<std::string>{"ssid", "authFlag", "score", "when"}));
}

// A network's SSID, a tag's BSSID: what these tests name objects by.
const char* nameKey(std::string_view entity) { return entity == "Tag" ? "bssid" : "ssid"; }
// Returns void because ASSERT_TRUE needs that. A null object ends this helper and marks the test
// as failed, but the calling test goes on.
void setName(ManagedObject* object, std::string_view entity, const char* name) {
    ASSERT_TRUE(object);
    EXPECT_TRUE(object->setValue(nameKey(entity), prim::String::make(name)));
}
// An object without a name reads as "?", so it shows up in a compared string instead of crashing
// the test.
std::string nameOf(const ManagedObject* object) {
    auto* name = object->stringValue(nameKey(object->entityName()));
    return name ? name->value() : "?";
}

// Holds the file path and the helpers that open, fetch and save. A test may open its file several
// times, and every stack works on the same file_.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter is static and goes up for each test, so tests in one process get separate
        // directories: store-1, store-2 and so on.
        dir_ = paths::root() / ("store-" + std::to_string(++counter_));
        std::filesystem::create_directories(dir_);
        file_ = dir_ / "graph.sqlite";
    }

    struct Stack {
        std::shared_ptr<PersistentStoreCoordinator> psc;
        std::shared_ptr<ManagedObjectContext> root, child;
        Ref<prim::Error> error;
        bool opened = false;
    };
    // Each call parses the model again and makes a new coordinator, much like a restart of the
    // program. A failed open is recorded and not asserted, since some tests expect one; the
    // contexts are made either way. By default missing columns are added.
    Stack open(const std::string& xml, StoreOptions options = {true, true}) {
        Stack s;
        auto model = parseModel(xml);
        EXPECT_TRUE(model);
        s.psc = std::make_shared<PersistentStoreCoordinator>(model);
        s.root = ManagedObjectContext::create("test.root");
        s.root->setPersistentStoreCoordinator(s.psc);
        s.opened = s.psc->addSQLiteStore(file_, options, &s.error);
        s.child = ManagedObjectContext::create("test.child");
        s.child->setParentContext(s.root);
        return s;
    }
    static size_t fetchCount(Stack& s, const std::string& entity, const char* format = nullptr,
                             std::vector<Ref<prim::Value>> args = {}) {
        size_t n = 0;
        s.child->performAndWait([&] {
            FetchRequest r = FetchRequest::withEntityName(entity);
            if (format) r.predicate = Predicate::withFormat(format, args);
            auto found = s.child->executeFetchRequest(r, nullptr);
            // A refused fetch gives SIZE_MAX, so it cannot pass for a fetch that found nothing.
            n = found ? found->size() : SIZE_MAX;
        });
        return n;
    }
    // The order matters. The child's save only hands its changes to the root, so saving the root
    // first would leave them out of the file.
    static void saveBoth(Stack& s) {
        bool childSaved = false, rootSaved = false;
        s.child->performAndWait([&] { childSaved = s.child->save(nullptr); });
        s.root->performAndWait([&] { rootSaved = s.root->save(nullptr); });
        EXPECT_TRUE(childSaved && rootSaved);
    }

    std::filesystem::path dir_, file_;
    static inline int counter_ = 0;
};

// Follows one small graph from the child to the root and into the file, checking at each stage how
// far it has come.
TEST_F(StoreTest, ChildSavesReachTheParentAndRootSavesTheFile) {
    auto s = open(testModel());
    ASSERT_TRUE(s.opened) << s.error->description();
    s.child->performAndWait([&] {
        auto* net = s.child->insertNewObject("RootNetwork");
        ASSERT_TRUE(net);
        // The quotes and the SQL in this value would break or change a statement that had it
        // pasted in. It must read back unchanged after the reopening below.
        EXPECT_TRUE(net->setValue("ssid", prim::String::make("Cafe \"'; DROP TABLE Network; --")));
        EXPECT_TRUE(net->setValue("authFlag", prim::Number::fromInt(2)));
        // The refused value must leave the earlier one in place: authFlag is still 2 after the
        // reopening.
        EXPECT_FALSE(net->setValue("authFlag", prim::String::make("two"))) << "a value of the wrong type";
        EXPECT_FALSE(net->setValue("nothing", prim::Number::fromInt(1)));
        auto* tag = s.child->insertNewObject("Tag");
        tag->setValue("latitude", prim::Number::fromDouble(48.5));
        // Starts with a zero byte, so a length found by looking for the end of a string would be
        // 0. The explicit 3 has to survive the file.
        tag->setValue("blob", prim::Data::make("\0\1\2", 3));
        EXPECT_TRUE(net->addToMany("tags", tag));
        // Only the network's side was set, so this shows that the tag's side follows.
        EXPECT_EQ(tag->toOne("network"), net);
        EXPECT_TRUE(s.child->hasChanges());
        EXPECT_TRUE(s.child->save(nullptr));
        EXPECT_FALSE(s.child->hasChanges());
    });
    bool rootChanged = false;
    s.root->performAndWait([&] { rootChanged = s.root->hasChanges(); });
    EXPECT_TRUE(rootChanged) << "a child's save stops at its parent";
    {
        // A second coordinator loads its rows from the file when it opens. Its count of 0 shows
        // that the child's save has so far changed only the root's memory.
        auto peek = open(testModel());
        ASSERT_TRUE(peek.opened);
        EXPECT_EQ(fetchCount(peek, "Network"), 0u) << "nothing reached the file yet";
    }
    s.root->performAndWait([&] { EXPECT_TRUE(s.root->save(nullptr)); });

    // Nothing is shared with the first stack, so the values below can only come from the file.
    auto again = open(testModel());
    ASSERT_TRUE(again.opened);
    again.child->performAndWait([&] {
        auto nets = again.child->executeFetchRequest(FetchRequest::withEntityName("RootNetwork"), nullptr);
        ASSERT_TRUE(nets && nets->size() == 1);
        auto* net = (*nets)[0];
        EXPECT_EQ(net->stringValue("ssid")->value(), "Cafe \"'; DROP TABLE Network; --");
        EXPECT_EQ(net->int64Value("authFlag"), 2);
        auto tags = net->toMany("tags");
        ASSERT_EQ(tags.size(), 1u);
        EXPECT_EQ(tags[0]->doubleValue("latitude"), 48.5);
        EXPECT_EQ(tags[0]->dataValue("blob")->size(), 3u);
        EXPECT_FALSE(net->toOne("score"));
    });
}

TEST_F(StoreTest, FetchesMatchTheirPredicates) {
    auto s = open(testModel());
    ASSERT_TRUE(s.opened);
    s.child->performAndWait([&] {
        // Two networks share a name and differ in their flag, so a condition on the name alone and
        // one on both give different counts. The Blocked object below repeats the first pair in
        // another entity.
        const std::pair<const char*, int64_t> nets[] = {{"Home", 2}, {"Cafe", 0}, {"Home", 4}};
        for (const auto& [ssid, flag] : nets) {
            auto* n = s.child->insertNewObject("RootNetwork");
            n->setValue("ssid", prim::String::make(ssid));
            n->setValue("authFlag", prim::Number::fromInt(flag));
        }
        auto* b = s.child->insertNewObject("Blocked");
        b->setValue("ssid", prim::String::make("Home"));
        b->setValue("authFlag", prim::Number::fromInt(2));
    });
    saveBoth(s);
    struct Case {
        const char* entity;
        const char* format;
        std::vector<Ref<prim::Value>> args;
        size_t count;
    };
    // "Home" with flag 2 gives 2 for Network, one RootNetwork and the Blocked one, as a fetch
    // includes sub-entities. "authFlag >= 1 AND ssid != Cafe" leaves the two "Home" networks with
    // flags 2 and 4. "home" finds nothing because the comparison respects case.
    const Case cases[] = {
        {"Network", nullptr, {}, 4},
        {"RootNetwork", nullptr, {}, 3},
        {"RootNetwork", "ssid == %@", {prim::String::make("Home")}, 2},
        {"Network", "ssid == %@ && authFlag == %d", {prim::String::make("Home"), prim::Number::fromInt(2)}, 2},
        {"Blocked", "ssid == %@ && authFlag == %d", {prim::String::make("Home"), prim::Number::fromInt(4)}, 0},
        {"RootNetwork", "authFlag >= %d AND ssid != %@", {prim::Number::fromInt(1), prim::String::make("Cafe")}, 2},
        {"RootNetwork", "ssid == %@", {prim::String::make("home")}, 0},
        {"Tag", nullptr, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entity) + " " + (c.format ? c.format : "all"));
        EXPECT_EQ(fetchCount(s, c.entity, c.format, c.args), c.count);
        s.child->performAndWait([&] {
            FetchRequest r = FetchRequest::withEntityName(c.entity);
            if (c.format) r.predicate = Predicate::withFormat(c.format, c.args);
            // The count has its own entry point and must agree with the fetch on the same request.
            EXPECT_EQ(s.child->countForFetchRequest(r, nullptr), static_cast<int64_t>(c.count));
        });
    }
    s.child->performAndWait([&] {
        Ref<prim::Error> error;
        // An unknown entity gives kNotFound and an error, not a count of 0.
        EXPECT_EQ(s.child->countForFetchRequest(FetchRequest::withEntityName("Nope"), &error), kNotFound);
        EXPECT_TRUE(error && error->is(kErrorDomain, kInvalidFetch));
        // Cleared so that the check below cannot pass on the error left by the previous request.
        error = nullptr;
        // The format itself is well formed. That RootNetwork has no "color" shows only when the
        // predicate meets the entity, so the fetch is what fails.
        FetchRequest bad{"RootNetwork", Predicate::withFormat("color == %@", {prim::String::make("red")})};
        EXPECT_FALSE(s.child->executeFetchRequest(bad, &error));
        EXPECT_TRUE(error);
    });
    // Predicates whose shape or arguments do not match are refused.
    for (const char* format : {"ssid ==", "== %@", "ssid == %@ ||", "ssid ~ %@", "ssid == %@ && authFlag == %d"})
        EXPECT_FALSE(Predicate::withFormat(format, {prim::String::make("x")})) << format;
}

// Each ordering holds on its own side of the argument only; a value never
// set is ordered against nothing, so only "!=" holds for it.
TEST_F(StoreTest, OrderingOperatorsHoldOnTheirOwnSideOnly) {
    auto s = open(testModel());
    ASSERT_TRUE(s.opened);
    s.child->performAndWait([&] {
        // Flags 0, 2 and 4 lie below, on and above the argument 2 used in the cases. The next
        // object is left without a flag.
        for (int64_t flag : {0, 2, 4}) s.child->insertNewObject("RootNetwork")->setValue("authFlag", prim::Number::fromInt(flag));
        s.child->insertNewObject("RootNetwork");
    });
    saveBoth(s);
    // Against 2, "<" finds only 0, "<=" finds 0 and 2, and "!=" finds 0, 4 and the unset one,
    // hence 3. The last two cases leave out the blanks, and one of them writes a single "=" for
    // equality.
    const std::pair<const char*, size_t> cases[] = {
        {"authFlag < %d", 1}, {"authFlag <= %d", 2}, {"authFlag > %d", 1}, {"authFlag >= %d", 2},
        {"authFlag == %d", 1}, {"authFlag != %d", 3}, {"authFlag<%d", 1},   {"authFlag=%d", 1},
    };
    for (const auto& [format, count] : cases)
        EXPECT_EQ(fetchCount(s, "RootNetwork", format, {prim::Number::fromInt(2)}), count) << format;
    EXPECT_FALSE(Predicate::withFormat("authFlag == %d", {prim::Number::fromInt(2), prim::Number::fromInt(3)}))
        << "an argument left over";
}

// "higherBandNetwork != nil": a to-one relationship compares with nil,
// also after the objects went through the file; a to-many one is refused.
TEST_F(StoreTest, FetchesTestToOneRelationshipsAgainstNil) {
    auto s = open(testModel());
    ASSERT_TRUE(s.opened);
    s.child->performAndWait([&] {
        // Makes three tags. The first has a network and a name, the other two have neither, so
        // both nil tests split them 1 to 2.
        auto* n = s.child->insertNewObject("RootNetwork");
        auto* owned = s.child->insertNewObject("Tag");
        owned->setValue("bssid", prim::String::make("a"));
        n->addToMany("tags", owned);
        s.child->insertNewObject("Tag");
        s.child->insertNewObject("Tag");
    });
    saveBoth(s);
    struct Case {
        const char* format;
        size_t count;
    } cases[] = {
        {"network != nil", 1},
        {"network == nil", 2},
        {"bssid == nil", 2},
        {"bssid != nil && network != nil", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(fetchCount(s, "Tag", c.format, {}), c.count) << c.format;
    // Repeats the test on rows loaded from the file, where a missing link was stored as NULL and
    // has to count as nil again.
    auto reopened = open(testModel());
    ASSERT_TRUE(reopened.opened);
    EXPECT_EQ(fetchCount(reopened, "Tag", "network != nil", {}), 1u);
    reopened.child->performAndWait([&] {
        Ref<prim::Error> error;
        // A to-many relationship has no value of its own to compare, so the fetch is refused with
        // an error and does not return an empty result.
        FetchRequest toMany{"RootNetwork", Predicate::withFormat("tags != nil", {})};
        EXPECT_FALSE(reopened.child->executeFetchRequest(toMany, &error));
        EXPECT_TRUE(error);
    });
}

// Changing either side of a relationship must update the other side, and also the object that held
// the link before. The same state has to come back from the file.
TEST_F(StoreTest, RelationshipsKeepTheirInverses) {
    auto s = open(testModel());
    ASSERT_TRUE(s.opened);
    s.child->performAndWait([&] {
        auto* a = s.child->insertNewObject("RootNetwork");
        auto* b = s.child->insertNewObject("RootNetwork");
        auto* score = s.child->insertNewObject("Score");
        EXPECT_TRUE(a->setToOne("score", score));
        EXPECT_EQ(score->toOne("network"), a);
        // A score belongs to one network, so giving it to b also has to clear it on a, as the
        // checks below show.
        EXPECT_TRUE(b->setToOne("score", score)) << "the score moves to b";
        EXPECT_EQ(score->toOne("network"), b);
        EXPECT_FALSE(a->toOne("score"));
        EXPECT_FALSE(a->setToOne("score", a)) << "not a score";

        auto* t1 = s.child->insertNewObject("Tag");
        auto* t2 = s.child->insertNewObject("Tag");
        a->addToMany("tags", t1);
        a->addToMany("tags", t2);
        // Members come back in the order they were made, so the whole vector can be compared.
        EXPECT_EQ(a->toMany("tags"), (std::vector<ManagedObject*>{t1, t2}));
        // A tag has one network, so adding t2 to b takes it away from a without a separate
        // removal.
        b->addToMany("tags", t2);
        EXPECT_EQ(a->toMany("tags"), (std::vector<ManagedObject*>{t1}));
        EXPECT_TRUE(b->removeFromMany("tags", t2));
        EXPECT_FALSE(t2->toOne("network"));
        // Removing a tag that belongs to another network is refused, and t1 stays with a.
        EXPECT_FALSE(b->removeFromMany("tags", t1)) << "t1 is a's";

        // Deleting a network clears the links to it but does not delete its tags, so two tags and
        // one network are expected in the file.
        s.child->deleteObject(a);
        EXPECT_FALSE(t1->toOne("network")) << "deleting nullifies";
        EXPECT_TRUE(s.child->save(nullptr));
    });
    s.root->performAndWait([&] { EXPECT_TRUE(s.root->save(nullptr)); });
    auto again = open(testModel());
    ASSERT_TRUE(again.opened);
    EXPECT_EQ(fetchCount(again, "RootNetwork"), 1u);
    EXPECT_EQ(fetchCount(again, "Tag"), 2u);
    again.child->performAndWait([&] {
        auto scores = again.child->executeFetchRequest(FetchRequest::withEntityName("Score"), nullptr);
        ASSERT_TRUE(scores && scores->size() == 1);
        ASSERT_TRUE((*scores)[0]->toOne("network"));
        // Goes from the score to its network and back. Comparing pointers works because both steps
        // stay in one context, which gives the same object both times.
        EXPECT_EQ((*scores)[0]->toOne("network")->toOne("score"), (*scores)[0]);
    });
}

// Members are found through link indexes in every context and in the
// store: a member moved or deleted in a context counts there and in its
// children, not where the store or the parent still has its old link.
TEST_F(StoreTest, ToManyMembersFollowMovesAcrossContexts) {
    auto s = open(testModel());
    ASSERT_TRUE(s.opened);
    // Ids are kept instead of pointers, since an object belongs to the context that made it while
    // its id also works in other contexts and after a reopening.
    ObjectID a = 0, b = 0;
    s.child->performAndWait([&] {
        auto* ra = s.child->insertNewObject("RootNetwork");
        auto* rb = s.child->insertNewObject("RootNetwork");
        a = ra->objectID();
        b = rb->objectID();
        for (const char* bssid : {"1", "2", "3"}) {
            auto* tag = s.child->insertNewObject("Tag");
            tag->setValue("bssid", prim::String::make(bssid));
            ra->addToMany("tags", tag);
        }
    });
    saveBoth(s);

    // Joins the bssids of a network's tags in member order, so "13" means that tags 1 and 3 are
    // members and 2 is not.
    auto members = [](const std::shared_ptr<ManagedObjectContext>& moc, ObjectID id) {
        std::string text;
        moc->performAndWait([&] {
            for (auto* tag : moc->objectWithID(id)->toMany("tags")) text += tag->stringValue("bssid")->value();
        });
        return text;
    };
    // A new child holds no objects yet, so its answers show what the root and the store have
    // together.
    auto freshChild = [&](Stack& stack) {
        auto child = ManagedObjectContext::create("test.child");
        child->setParentContext(stack.root);
        return child;
    };
    auto mover = freshChild(s);
    EXPECT_EQ(members(mover, a), "123");
    mover->performAndWait([&] {
        // Index 1 is the tag named "2", as members come in creation order.
        auto* tag = mover->objectWithID(a)->toMany("tags")[1];
        mover->objectWithID(b)->addToMany("tags", tag);
        EXPECT_TRUE(mover->save(nullptr)); // into the root context only
    });
    auto reader = freshChild(s);
    // At this point the file still links tag 2 to a, while the root holds it as moved to b. The
    // root's version has to win, and the tag must not be counted under both.
    EXPECT_EQ(members(reader, a), "13") << "the root's moved member no longer counts for a";
    EXPECT_EQ(members(reader, b), "2");
    reader->performAndWait([&] {
        // With "13" left, index 0 is tag "1", so deleting it leaves only "3". The count is checked
        // before the save, and the next fresh child sees the result after it.
        reader->deleteObject(reader->objectWithID(a)->toMany("tags")[0]);
        EXPECT_EQ(reader->objectWithID(a)->toMany("tags").size(), 1u);
        EXPECT_TRUE(reader->save(nullptr));
    });
    EXPECT_EQ(members(freshChild(s), a), "3");
    s.root->performAndWait([&] { EXPECT_TRUE(s.root->save(nullptr)); });

    // The ids a and b still name the same networks in the new stack, because an object's id is its
    // primary key in the file.
    auto again = open(testModel());
    ASSERT_TRUE(again.opened);
    EXPECT_EQ(members(again.child, a), "3");
    EXPECT_EQ(members(again.child, b), "2");
}

// Each context answers from what it holds of an entity and from what its
// parent (and the store) hold, with sub-entities merged in object-id order:
// unsaved inserts, changes and deletions at every level, made between
// fetches of different entities, count where they were made and in the
// children, and only the changed objects travel up on a save.
TEST_F(StoreTest, FetchesSeeEveryLevelsUnsavedChangesInObjectOrder) {
    std::map<std::string, ObjectID> stored;
    {
        auto first = open(testModel());
        ASSERT_TRUE(first.opened);
        first.child->performAndWait([&] {
            // The digit in each name is the order of creation, and so the order of the ids. An
            // expected string below is in object order when its digits go up.
            for (const auto& [entity, name] : {std::pair{"RootNetwork", "r1"}, {"Blocked", "b2"}, {"RootNetwork", "r3"},
                                               {"Tag", "t4"}, {"Blocked", "b5"}}) {
                auto* o = first.child->insertNewObject(entity);
                setName(o, entity, name);
                stored[name] = o->objectID();
            }
        });
        saveBoth(first);
    }
    // A second coordinator over the file: its contexts hold nothing yet, and
    // its root comes to hold only some of the objects.
    auto s = open(testModel());
    ASSERT_TRUE(s.opened);
    // Lists the names a fetch returns, in its order and with a blank after each, so one string
    // checks both which objects are found and how they are sorted.
    auto names = [](const std::shared_ptr<ManagedObjectContext>& moc, const char* entity, const char* format = nullptr,
                    std::vector<Ref<prim::Value>> args = {}) {
        std::string text;
        moc->performAndWait([&] {
            FetchRequest r = FetchRequest::withEntityName(entity);
            if (format) r.predicate = Predicate::withFormat(format, args);
            auto found = moc->executeFetchRequest(r, nullptr);
            for (auto* o : found.value()) text += nameOf(o) + " ";
        });
        return text;
    };
    // The root now differs from the file in three ways, none of them saved: b2 is renamed, r3 is
    // gone and r6 is new.
    s.root->performAndWait([&] {
        setName(s.root->objectWithID(stored["b2"]), "Blocked", "b2'");
        s.root->deleteObject(s.root->objectWithID(stored["r3"]));
        setName(s.root->insertNewObject("RootNetwork"), "RootNetwork", "r6");
    });
    EXPECT_EQ(names(s.child, "Tag"), "t4 ");
    // Merges the file's rows with the root's changes. b2' stands at its old place because the
    // order goes by id, and r3 is missing although its row is still in the file.
    EXPECT_EQ(names(s.child, "Network"), "r1 b2' b5 r6 ");
    s.child->performAndWait([&] {
        // The list is r1, b2', b5, r6, so index 0 renames r1 and index 2 deletes b5.
        auto nets = *s.child->executeFetchRequest(FetchRequest::withEntityName("Network"), nullptr);
        setName(nets[0], "RootNetwork", "r1'");
        s.child->deleteObject(nets[2]);
        setName(s.child->insertNewObject("Blocked"), "Blocked", "b7");
        EXPECT_TRUE(s.child->hasChanges());
    });
    // Inside the child's unsaved change, and the parent changing beside it:
    // an object the child holds answers for itself, a new one shows.
    s.root->performAndWait([&] {
        // The root has r1 and r6 left as RootNetworks, so index 1 is r6. Renaming it here changes
        // an object that the child already holds from its earlier fetch.
        auto roots = *s.root->executeFetchRequest(FetchRequest::withEntityName("RootNetwork"), nullptr);
        ASSERT_EQ(roots.size(), 2u);
        setName(roots[1], "RootNetwork", "r6x");
        setName(s.root->insertNewObject("RootNetwork"), "RootNetwork", "r8");
    });
    // r6 keeps its old name because the child answers with the object it holds, while r8, which it
    // has never seen, comes from the root. b7 stands before r8 because it was made first.
    EXPECT_EQ(names(s.child, "Network"), "r1' b2' r6 b7 r8 ");
    EXPECT_EQ(names(s.child, "RootNetwork"), "r1' r6 r8 ");
    EXPECT_EQ(names(s.child, "Blocked"), "b2' b7 ");
    // The predicate has to look at the child's unsaved name, since the root and the file both
    // still say "r1".
    EXPECT_EQ(names(s.child, "Network", "ssid == %@", {prim::String::make("r1'")}), "r1' ");
    EXPECT_EQ(names(s.child, "Tag"), "t4 ");

    auto sibling = ManagedObjectContext::create("test.sibling");
    sibling->setParentContext(s.root);
    // The sibling sees the root's state, with r6x and r8, but nothing of the child's r1', b7 or
    // deleted b5.
    EXPECT_EQ(names(sibling, "Network"), "r1 b2' b5 r6x r8 ") << "the child's changes are its own until it saves";

    s.child->performAndWait([&] { EXPECT_TRUE(s.child->save(nullptr)); });
    bool changed = true;
    s.child->performAndWait([&] { changed = s.child->hasChanges(); });
    EXPECT_FALSE(changed);
    auto after = ManagedObjectContext::create("test.after");
    after->setParentContext(s.root);
    // r6x is the point here: the child still held the object as r6, but it had not changed it, so
    // its save must not put the old name back.
    EXPECT_EQ(names(after, "Network"), "r1' b2' r6x b7 r8 ") << "only what the child changed went up";
    // The sibling already held r1 and b5, so the rename and the deletion do not reach it. b7 was
    // new to it and shows up.
    EXPECT_EQ(names(sibling, "Network"), "r1 b2' b5 r6x b7 r8 ") << "the sibling keeps what it holds";
    s.root->performAndWait([&] { EXPECT_TRUE(s.root->save(nullptr)); });

    auto again = open(testModel());
    ASSERT_TRUE(again.opened);
    EXPECT_EQ(names(again.child, "Network"), "r1' b2' r6x b7 r8 ");
    EXPECT_EQ(names(again.child, "Tag"), "t4 ");
}

TEST_F(StoreTest, DeletionsReachTheFile) {
    auto s = open(testModel());
    ASSERT_TRUE(s.opened);
    s.child->performAndWait([&] {
        for (int i = 0; i < 3; ++i) s.child->insertNewObject("Tag")->setValue("bssid", prim::String::make(std::to_string(i)));
    });
    saveBoth(s);
    s.child->performAndWait([&] {
        auto tags = s.child->executeFetchRequest(FetchRequest::withEntityName("Tag"), nullptr);
        ASSERT_TRUE(tags && tags->size() == 3);
        // Index 1 is the tag named "1", which the fetch after the reopening looks for by name.
        s.child->deleteObject((*tags)[1]);
        auto* made = s.child->insertNewObject("Tag");
        s.child->deleteObject(made); // made and gone before any save: leaves nothing
    });
    // Counted before any save: the deleted tag is already gone for this context, and the one made
    // and deleted again does not count either.
    EXPECT_EQ(fetchCount(s, "Tag"), 2u);
    saveBoth(s);
    auto again = open(testModel());
    ASSERT_TRUE(again.opened);
    EXPECT_EQ(fetchCount(again, "Tag", "bssid == %@", {prim::String::make("1")}), 0u);
    EXPECT_EQ(fetchCount(again, "Tag"), 2u);
}

TEST_F(StoreTest, FileIsPrivateAndWriteAhead) {
    auto s = open(testModel());
    ASSERT_TRUE(s.opened);
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // and nothing for others, as prepareFile creates the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    sqlite3* db = nullptr;
    // Uses a connection of its own. Write-ahead logging is recorded in the database file, so any
    // later connection reports it, not just the one that switched it on.
    ASSERT_EQ(sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// A file that is not a database must make the open fail, leave the coordinator without a store and
// keep its bytes as they were.
TEST_F(StoreTest, DamagedFileIsKeptAndTheStoreStaysClosed) {
    const std::string junk(8192, 'x');
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the store opens the file.
    std::ofstream(file_, std::fstream::binary) << junk;
    auto s = open(testModel());
    EXPECT_FALSE(s.opened);
    ASSERT_TRUE(s.error);
    EXPECT_TRUE(s.error->is(kErrorDomain, kStoreOpenFailed));
    EXPECT_FALSE(s.psc->hasStore());
    // Without a store the context cannot make objects, and the insert returns null.
    s.child->performAndWait([&] { EXPECT_FALSE(s.child->insertNewObject("Tag")); });
    std::ifstream in(file_, std::fstream::binary);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, junk) << "the file is not overwritten";
}

TEST_F(StoreTest, AddedAttributesMigrate) {
    {
        // Writes a file with the older model, whose Tag table has no "latitude" column.
        auto old = open(testModel(false));
        ASSERT_TRUE(old.opened);
        old.child->performAndWait([&] { old.child->insertNewObject("Tag")->setValue("bssid", prim::String::make("aa")); });
        saveBoth(old);
    }
    // With both options off, the missing column refuses the store. The attempt is rolled back, so
    // the next open still finds the old tables and can migrate them.
    auto refused = open(testModel(true), StoreOptions{false, false});
    EXPECT_FALSE(refused.opened);
    ASSERT_TRUE(refused.error);
    EXPECT_TRUE(refused.error->is(kErrorDomain, kStoreIncompatible));

    auto migrated = open(testModel(true));
    ASSERT_TRUE(migrated.opened) << migrated.error->description();
    migrated.child->performAndWait([&] {
        auto tags = migrated.child->executeFetchRequest(FetchRequest::withEntityName("Tag"), nullptr);
        ASSERT_TRUE(tags && tags->size() == 1);
        EXPECT_EQ((*tags)[0]->stringValue("bssid")->value(), "aa");
        // The added column is NULL in the existing row, and that loads as no value, not as 0.
        EXPECT_FALSE((*tags)[0]->value("latitude")) << "an added attribute starts unset";
        EXPECT_TRUE((*tags)[0]->setValue("latitude", prim::Number::fromDouble(1.5)));
    });
    saveBoth(migrated);
    EXPECT_EQ(fetchCount(migrated, "Tag", "latitude == %f", {prim::Number::fromDouble(1.5)}), 1u);
}

TEST_F(StoreTest, SavesAreAnnouncedWithTheirCounts) {
    auto s = open(testModel());
    ASSERT_TRUE(s.opened);
    std::vector<std::tuple<int64_t, int64_t, int64_t>> seen;
    // Observes only the child's saves. The block writes to a local vector by reference, so the
    // observer has to be removed before the test ends.
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kDidSaveNotification, s.child.get(), nullptr, [&](const gnd::GndNotification& n) {
            seen.emplace_back(*n.userInfo->getInt("inserted"), *n.userInfo->getInt("updated"), *n.userInfo->getInt("deleted"));
        });
    s.child->performAndWait([&] {
        auto* t = s.child->insertNewObject("Tag");
        EXPECT_TRUE(s.child->save(nullptr));
        EXPECT_TRUE(s.child->save(nullptr)); // nothing to save: no notification
        t->setValue("bssid", prim::String::make("b"));
        EXPECT_TRUE(s.child->save(nullptr));
        s.child->deleteObject(t);
        EXPECT_TRUE(s.child->save(nullptr));
    });
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
    // Three entries for four saves: the save without changes must not add a {0, 0, 0}. Each save
    // counts only what changed since the one before.
    EXPECT_EQ(seen, (std::vector<std::tuple<int64_t, int64_t, int64_t>>{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
}

TEST_F(StoreTest, PerformRunsInOrderOnTheContextQueue) {
    auto s = open(testModel());
    ASSERT_TRUE(s.opened);
    std::vector<int> order;
    // i is captured by value because a block may run after the loop has moved on. The rest is
    // captured by reference, which holds because the performAndWait below does not return before
    // these blocks have run.
    for (int i = 0; i < 5; ++i)
        s.child->perform([&, i] {
            EXPECT_TRUE(s.child->queue()->isCurrent());
            order.push_back(i);
        });
    // Waiting from inside the queue runs at once instead of deadlocking.
    s.child->performAndWait([&] { s.child->performAndWait([&] { order.push_back(5); }); });
    // The 5 comes last because performAndWait takes its turn behind the five blocks already
    // queued. By now they have all run, so the vector can be read here without a lock.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

} // namespace
} // namespace tessel::objectgraph
