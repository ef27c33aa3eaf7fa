// Channel sets: legends read from the registry, filing by driver and group,
// walks, pruning, merging, filters, accessors, unit labels and scaling.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/deviceports/deviceports.h"
#include "platform/primlib/values.h"
#include "wifi/driverapi/ioreport/ioreport.h"

namespace tessel::ioreport {
namespace {

using prim::array;
using prim::dict;
using prim::Number;

// The arguments are format, category bits and element count. The two types differ in all three, so
// filters by format or by category can tell their channels apart.
constexpr uint64_t kSimple = IOReportMakeChannelType(kIOReportFormatSimple, 0x0001, 1);
constexpr uint64_t kState = IOReportMakeChannelType(kIOReportFormatState, 0x0002, 3);

Ref<prim::Value> u64(uint64_t v) { return Number::fromUInt(v); }

// A device whose service "wlan-reports" carries `properties`.
void describeDriver(const Ref<Dictionary>& properties, const char* name = "wlan-reports") {
    auto service = dict({{"name", name}, {"properties", properties}});
    auto d = dict({{"DeviceTree", dict({{"name", "device-tree"}})}, {"Services", array({service})}});
    // A fatal assertion in a helper returns from the helper alone. The calling test runs on after
    // a failed write, so its later failures may only be consequences of this one.
    ASSERT_TRUE(deviceports::writeDescription(*d).ok());
}

// Looks the service up anew on each call, so it has to follow the describeDriver() whose
// properties the test wants to see.
deviceports::Entry driver(const char* name = "wlan-reports") {
    return deviceports::matchingService(deviceports::Matching::byName(name));
}

// A null g or s leaves its key out altogether, which is how the tests build a legend group without
// a name or without a subgroup.
Ref<Dictionary> group(const char* g, const char* s, Ref<Array> channels) {
    auto e = Dictionary::make();
    if (g) e->set(kKeyGroupName, g);
    if (s) e->set(kKeySubGroupName, s);
    e->set(kKeyChannels, channels);
    return e;
}

Ref<String> s(const char* t) { return String::make(t); }

// The legend is present here, but the property that makes it public is not. That counts as a
// driver with nothing to report, whereas a public flag without a legend is an error, as the first
// case of the next test shows.
TEST(IOReportLegend, DriverWithoutPublicLegendGivesEmptySetAndNoError) {
    describeDriver(dict({{"IOReportLegend", array({})}}));
    Ref<Error> err;
    auto agg = IOReportCopyChannelsForDriver(driver(), 0, &err);
    ASSERT_TRUE(agg);
    EXPECT_FALSE(err);
    EXPECT_EQ(IOReportGetChannelCount(agg), 0);
    EXPECT_EQ(_getAggregateOpts(agg), 0u);
}

// Each case sets the public flag, so the copy goes on to read the legend and fails there. The last
// two cases have well-formed groups whose channel entry is an array with bad contents: one element
// only, or an ID that is a string.
TEST(IOReportLegend, ErrorsOfOneDriver) {
    struct Case {
        const char* what;
        Ref<Dictionary> properties;
        // Error codes are held as signed 64-bit numbers, so the expected values go through int32_t
        // to be sign-extended in the same way. Without the cast, 0xe00002f0 would compare as a
        // large positive number.
        int64_t code;
        // Null means that the message is not checked for this case, not that it is expected to be
        // empty.
        const char* reason;
    } cases[] = {
        {"no legend", dict({{"IOReportLegendPublic", true}}), int32_t(kIOReturnNotFound), "no legend"},
        {"legend not an array", dict({{"IOReportLegendPublic", true}, {"IOReportLegend", "x"}}),
         int32_t(kIOReturnInternalError), "bad legend"},
        {"legend of one element",
         dict({{"IOReportLegendPublic", true},
               {"IOReportLegend", array({group("g", nullptr, array({array({u64(1)})}))})}}),
         int32_t(kIOReturnError), nullptr},
        {"channel id not a number",
         dict({{"IOReportLegendPublic", true},
               {"IOReportLegend", array({group("g", nullptr, array({array({"id", u64(kSimple)})}))})}}),
         int32_t(kIOReturnError), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        describeDriver(c.properties);
        Ref<Error> err;
        EXPECT_FALSE(IOReportCopyChannelsForDriver(driver(), 0, &err));
        ASSERT_TRUE(err);
        EXPECT_EQ(err->code(), c.code);
        EXPECT_EQ(err->domain(), kIOReportErrorDomain);
        if (c.reason) EXPECT_EQ(err->message(), c.reason);
        // A null error out is allowed.
        EXPECT_FALSE(IOReportCopyChannelsForDriver(driver(), 0, nullptr));
    }
    Ref<Error> err;
    // A default-made entry refers to no service and is refused as a bad argument, apart from the
    // errors about a legend's contents.
    EXPECT_FALSE(IOReportCopyChannelsForDriver(deviceports::Entry(), 0, &err));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), int32_t(kIOReturnBadArgument));
    EXPECT_EQ(err->message(), "invalid driver");
}

// Channel 3 follows a string where an array belongs, 4 sits in a group without a name, and 5 comes
// after that group. None of them is read, yet the copy succeeds with 1 and 2. Compare the previous
// test, where an entry that is an array but has bad contents fails the whole copy.
TEST(IOReportLegend, ReadingStopsAtMalformedGroupEntriesWithWhatWasRead) {
    auto legend = array({group("Stats", "Tx", array({array({u64(1), u64(kSimple), "one"}), array({u64(2), u64(kSimple)}),
                                                     "not a legend", array({u64(3), u64(kSimple)})})),
                         group(nullptr, "orphan", array({array({u64(4), u64(kSimple)})})),
                         group("Later", nullptr, array({array({u64(5), u64(kSimple)})}))});
    describeDriver(dict({{"IOReportLegendPublic", true}, {"IOReportLegend", legend}}));
    Ref<Error> err;
    auto agg = IOReportCopyChannelsForDriver(driver(), 0, &err);
    ASSERT_TRUE(agg) << (err ? err->description() : "");
    std::vector<uint64_t> ids;
    IOReportIterate(agg, [&](const Ref<Dictionary>& ch) {
        ids.push_back(IOReportChannelGetChannelID(ch));
        EXPECT_EQ(IOReportChannelGetDriverID(ch), driver().registryId());
        EXPECT_EQ(IOReportChannelGetGroup(ch)->value(), "Stats");
        EXPECT_EQ(IOReportChannelGetSubGroup(ch)->value(), "Tx");
        return kIOReportIterOk;
    });
    EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2}));
    // Options 0 file channels flat, so the first one can be taken straight from the top-level
    // array without going through driver or group levels.
    auto name = IOReportChannelGetDriverName(agg->getArray(kKeyChannels)->get<Dictionary>(0));
    ASSERT_TRUE(name);
    // The registry ID is known only at run time, so the expected text is built from it, in
    // hexadecimal with a 0x prefix.
    EXPECT_EQ(name->value(), "wlan-reports <id " + std::string([&] {
                                 char b[32];
                                 snprintf(b, sizeof b, "%#llx", (unsigned long long)driver().registryId());
                                 return std::string(b);
                             }()) + ">");
}

// Three channels serve all the filters: 1 is simple with category 0x0001, 2 is a state channel
// with category 0x0002, 3 has format 4 and category 0x0004. The first two share the group Stats,
// the subgroup Rx and a unit in milliseconds; the third has neither subgroup nor unit.
TEST(IOReportLegend, AllChannelsAndFiltersOverTheRegistry) {
    auto info = IOReportCreateUnitInfo(kIOReportUnitMilliseconds);
    auto stats = group("Stats", "Rx", array({array({u64(1), u64(kSimple), "RxFrames"}), array({u64(2), u64(kState)})}));
    // Unit information is set on the group, not on a channel, and still reaches both channels in
    // it: the filter by unit below finds two.
    stats->set(kKeyChannelInfo, info);
    auto other = group("Power", nullptr, array({array({u64(3), u64(IOReportMakeChannelType(4, 0x0004, 2))})}));
    describeDriver(dict({{"IOReportLegendPublic", true}, {"IOReportLegend", array({stats, other})}}));
    Ref<Error> err;
    // Options 3 file by driver and by group at once. The count is still 3 because counting walks
    // the nested levels too.
    auto all = IOReportCopyAllChannels(3, &err);
    ASSERT_TRUE(all);
    EXPECT_EQ(IOReportGetChannelCount(all), 3);
    EXPECT_EQ(IOReportGetChannelCount(IOReportCopyChannelsOfFormat(kIOReportFormatState, 0, &err)), 1);
    // A channel passes if it shares at least one bit with the mask. 0x0005 takes 0x0001 and 0x0004
    // but not 0x0002, giving 2; a zero mask shares no bit with a channel and gives 0.
    EXPECT_EQ(IOReportGetChannelCount(IOReportCopyChannelsInCategories(0x0005, 0, &err)), 2);
    EXPECT_EQ(IOReportGetChannelCount(IOReportCopyChannelsInCategories(0, 0, &err)), 0);
    EXPECT_EQ(IOReportGetChannelCount(IOReportCopyChannelsWithUnit(kIOReportUnitMilliseconds, 0, &err)), 2);
    EXPECT_EQ(IOReportGetChannelCount(IOReportCopyChannelsInGroup("Stats", "Rx", 3, &err)), 2);
    // Either name may be null and then does not restrict the search, but not both, as the failure
    // below shows. Names match by case, so "stats" finds nothing.
    EXPECT_EQ(IOReportGetChannelCount(IOReportCopyChannelsInGroup(nullptr, "Rx", 0, &err)), 2);
    EXPECT_EQ(IOReportGetChannelCount(IOReportCopyChannelsInGroup("stats", nullptr, 0, &err)), 0);
    // Cleared so that the assertion after the next call can be met only by an error which that
    // call stored.
    err = nullptr;
    EXPECT_FALSE(IOReportCopyChannelsInGroup(nullptr, nullptr, 0, &err));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "no group or subgroup!");

    auto matching = deviceports::Matching::byName("wlan-reports");
    auto byDrivers = IOReportCopyChannelsForDrivers(&matching, 1, &err);
    ASSERT_TRUE(byDrivers);
    EXPECT_EQ(IOReportGetChannelCount(byDrivers), 3);
    EXPECT_TRUE(byDrivers->getDict(kKeyDrivers));
    err = nullptr;
    EXPECT_FALSE(IOReportCopyChannelsForDrivers(nullptr, 0, &err));
    EXPECT_EQ(err->message(), "no matching dict");

    // No legend entry has ID 0x42. The channel is made from the matched driver and the given ID
    // alone, so its format is unknown, and the count is one for the one matching driver.
    auto withID = IOReportCopyChannelsWithID(&matching, 0x42, &err);
    ASSERT_TRUE(withID);
    ASSERT_EQ(IOReportGetChannelCount(withID), 1);
    auto ch = withID->getArray(kKeyChannels)->get<Dictionary>(0);
    EXPECT_EQ(IOReportChannelGetChannelID(ch), 0x42u);
    EXPECT_EQ(IOReportChannelGetFormat(ch), kIOReportFormatUnknown);
    EXPECT_FALSE(IOReportCopyChannelsWithID(nullptr, 1, &err));
}

// A driver whose copy fails is skipped by the copy of all channels.
TEST(IOReportLegend, AllChannelsSkipsABrokenDriver) {
    auto good = dict({{"name", "good"},
                      {"properties", dict({{"IOReportLegendPublic", true},
                                           {"IOReportLegend", array({group("g", nullptr, array({array({u64(1), u64(kSimple)})}))})}})}});
    // The legend is a number instead of an array. This driver is listed ahead of the good one, so
    // the test covers going on after a failure and not merely stopping at it.
    auto bad = dict({{"name", "bad"}, {"properties", dict({{"IOReportLegendPublic", true}, {"IOReportLegend", 7}})}});
    auto d = dict({{"DeviceTree", dict({{"name", "device-tree"}})}, {"Services", array({bad, good})}});
    ASSERT_TRUE(deviceports::writeDescription(*d).ok());
    Ref<Error> err;
    auto all = IOReportCopyAllChannels(kIOReportPrintDriverErrors, &err);
    ASSERT_TRUE(all);
    EXPECT_EQ(IOReportGetChannelCount(all), 1);
    // Named drivers: the broken one fails the copy as a general error.
    auto matching = deviceports::Matching::byProperty(kKeyLegendPublic, true);
    // The property matches both drivers. The message of the broken one comes through unchanged,
    // but the code is kIOReturnError where the copy for a single driver gives
    // kIOReturnInternalError.
    EXPECT_FALSE(IOReportCopyChannelsForDrivers(&matching, 0, &err));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), int32_t(kIOReturnError));
    EXPECT_EQ(err->message(), "bad legend");
}

// ---- Aggregates made by hand ------------------------------------------------------

class AggregateTest : public ::testing::Test {
protected:
    // Null names are passed on as null references, not as empty strings. No error is asked for, so
    // a test that needs the message calls IOReportAddChannelDescription itself.
    Return add(const Ref<Dictionary>& agg, uint64_t driverID, const char* driverName, uint64_t id, const char* g,
               const char* sg, uint64_t type = kSimple) {
        return IOReportAddChannelDescription(agg, driverID, driverName ? s(driverName) : nullptr, id, type, nullptr,
                                             g ? s(g) : nullptr, sg ? s(sg) : nullptr, nullptr, nullptr);
    }
};

// Option 1 files by driver and 2 by group; 3 does both, with the driver level outermost. Subgroups
// nest under the same key as groups, so the path to the channel passes through kKeyChannelGroups
// twice.
TEST_F(AggregateTest, FilingFollowsTheOptions) {
    auto filed = IOReportCreateAggregate(3);
    ASSERT_EQ(add(filed, 7, "d", 1, "g", "s"), kIOReturnSuccess);
    auto level = filed->getDict(kKeyDrivers)->getDict("d")->getDict(kKeyChannelGroups)->getDict("g")
                     ->getDict(kKeyChannelGroups)->getDict("s");
    ASSERT_TRUE(level);
    EXPECT_EQ(level->getArray(kKeyChannels)->size(), 1u);

    auto flat = IOReportCreateAggregate(0);
    ASSERT_EQ(add(flat, 7, "d", 1, "g", "s"), kIOReturnSuccess);
    EXPECT_EQ(flat->getArray(kKeyChannels)->size(), 1u);
    EXPECT_FALSE(flat->get(kKeyDrivers));

    // By driver without a driver name fails.
    Ref<Error> err;
    // The driver's name is the key of its level, so the ID 7 alone is not enough to file the
    // channel.
    EXPECT_EQ(IOReportAddChannelDescription(filed, 7, nullptr, 2, kSimple, nullptr, nullptr, nullptr, nullptr, &err),
              kIOReturnError);
    EXPECT_EQ(err->message(), "_addChannel() failed");
    // Something in the way that is not a dictionary.
    auto blocked = IOReportCreateAggregate(1);
    blocked->set(kKeyDrivers, "x");
    EXPECT_EQ(add(blocked, 7, "d", 1, nullptr, nullptr), kIOReturnError);
}

// The three channels lie at different depths: in a group of driver a, directly under driver a, and
// in a subgroup of driver b. The count has to add up all of these levels.
TEST_F(AggregateTest, CountsAtEveryLevelAndFailsOnMalformedLevels) {
    auto agg = IOReportCreateAggregate(3);
    add(agg, 1, "a", 1, "g", nullptr);
    add(agg, 1, "a", 2, nullptr, nullptr);
    add(agg, 2, "b", 3, "g", "s");
    EXPECT_EQ(IOReportGetChannelCount(agg), 3);

    auto broken = IOReportCreateAggregate(0);
    broken->set(kKeyChannels, "x");
    EXPECT_EQ(IOReportGetChannelCount(broken), -1);
    auto emptyDriver = IOReportCreateAggregate(0);
    // An empty dictionary of drivers counts as malformed, not as a set without channels: the walk
    // fails although the callback would have returned 0.
    emptyDriver->set(kKeyDrivers, Dictionary::make());
    EXPECT_EQ(IOReportIterate(emptyDriver, [](const Ref<Dictionary>&) { return 0; }), kIOReportWalkFailed);
    EXPECT_EQ(IOReportGetChannelCount(nullptr), -1);
}

// Channel 1 returns 0x20, which lets the walk go on; channel 2 returns 0x101, which ends it.
// Channels 3 and 4 are not visited, and the result is 0x20 | 0x101 = 0x121, so bits from before
// the failure are kept.
TEST_F(AggregateTest, IterateStopsAtFailureAndOrsResults) {
    auto agg = IOReportCreateAggregate(0);
    for (uint64_t id = 1; id <= 4; ++id) add(agg, 1, "a", id, nullptr, nullptr);
    int seen = 0;
    int r = IOReportIterate(agg, [&](const Ref<Dictionary>& ch) {
        ++seen;
        return IOReportChannelGetChannelID(ch) == 2 ? 0x101 : 0x20;
    });
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(r, 0x121);
}

// Both channels of drop/s go, which empties the subgroup and in turn its group, while "keep"
// stays. The second prune takes the last channel, and then the kKeyChannelGroups key itself has to
// disappear.
TEST_F(AggregateTest, PruningRemovesEmptiedGroupsAndKeys) {
    auto agg = IOReportCreateAggregate(2);
    add(agg, 1, "a", 1, "keep", nullptr);
    add(agg, 1, "a", 2, "drop", "s");
    add(agg, 1, "a", 3, "drop", "s");
    int r = IOReportPrune(agg, [](const Ref<Dictionary>& ch) {
        return IOReportChannelGetGroup(ch)->value() == "drop" ? kIOReportIterSkipped : kIOReportIterOk;
    });
    // Tests the failure bit alone instead of comparing with zero, so the skipped results of the
    // callback may show up in r.
    EXPECT_FALSE(r & kIOReportIterFailed);
    auto groups = agg->getDict(kKeyChannelGroups);
    ASSERT_TRUE(groups);
    EXPECT_TRUE(groups->getDict("keep"));
    EXPECT_FALSE(groups->get("drop"));
    EXPECT_EQ(IOReportGetChannelCount(agg), 1);

    IOReportPrune(agg, [](const Ref<Dictionary>&) { return kIOReportIterSkipped; });
    EXPECT_FALSE(agg->get(kKeyChannelGroups));
    EXPECT_EQ(IOReportGetChannelCount(agg), 0);
}

// The source is flat and the destination files by driver, so the two channels end up under two
// driver entries: the layout follows the destination.
TEST_F(AggregateTest, MergeRefilesWithTheDestinationsOptionsAndRejectsSelf) {
    auto src = IOReportCreateAggregate(0);
    add(src, 1, "a", 1, "g", nullptr);
    add(src, 2, "b", 2, nullptr, nullptr);
    auto dst = IOReportCreateAggregate(1);
    EXPECT_EQ(IOReportMergeChannels(dst, src, nullptr), 0);
    EXPECT_EQ(dst->getDict(kKeyDrivers)->size(), 2u);
    EXPECT_EQ(IOReportGetChannelCount(dst), 2);
    Ref<Error> err;
    // Merging a set into itself is refused with the same result as a null destination.
    EXPECT_EQ(IOReportMergeChannels(dst, dst, &err), kIOReportWalkFailed);
    EXPECT_EQ(err->message(), "bad argument");
    EXPECT_EQ(IOReportMergeChannels(nullptr, src, nullptr), kIOReportWalkFailed);
    // A failing add stops the merge and keeps what came before.
    auto nameless = IOReportCreateAggregate(0);
    add(nameless, 1, "a", 1, nullptr, nullptr);
    add(nameless, 1, nullptr, 2, nullptr, nullptr);
    add(nameless, 1, "a", 3, nullptr, nullptr);
    auto byDriver = IOReportCreateAggregate(1);
    // Channel 2 has no driver name, which the flat source accepts but filing by driver does not.
    // Channel 1 is already in place by then and 3 is never reached, so the count is 1.
    EXPECT_NE(IOReportMergeChannels(byDriver, nameless, nullptr), 0);
    EXPECT_EQ(IOReportGetChannelCount(byDriver), 1);
}

// The result follows the newer set and has one channel for each of its three. Paired channels go
// to the callback with a copy to fill in; a channel without a counterpart is copied along with its
// values.
TEST_F(AggregateTest, ComparePairsMovedChannelsAndCopiesUnpairedOnes) {
    auto channelWithElements = [](uint64_t id) {
        auto agg = IOReportCreateAggregate(0);
        IOReportAddChannelDescription(agg, 1, s("a"), id, kSimple, nullptr, nullptr, nullptr, nullptr, nullptr);
        auto ch = agg->getArray(kKeyChannels)->get<Dictionary>(0);
        // The value is ten times the ID, so a result shows which channel it came from: 90 can only
        // be channel 9. One element is enough because kSimple has an element count of 1.
        IOReportElement e{1, id, kSimple, 0, {id * 10, 0, 0, 0}};
        ch->set(kKeyRawElements, Data::make(&e, sizeof e));
        return ch;
    };
    auto older = IOReportCreateAggregate(0);
    auto newer = IOReportCreateAggregate(0);
    auto olderChannels = Array::make(), newerChannels = Array::make();
    // Channel 2 is third here but second in the newer set, so finding it means searching past
    // channel 3. Channel 9 is missing here and stays unpaired.
    for (uint64_t id : {1, 3, 2}) olderChannels->append(channelWithElements(id));
    for (uint64_t id : {1, 2, 9}) newerChannels->append(channelWithElements(id));
    older->set(kKeyChannels, olderChannels);
    newer->set(kKeyChannels, newerChannels);
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    // The newer set comes first in the call, but the callback gets the older channel first, then
    // the newer one, then the copy.
    auto out = compareAggregates(newer, older,
                                 [&](const Ref<Dictionary>& counterpart, const Ref<Dictionary>& ch,
                                     const Ref<Dictionary>& copy) {
                                     pairs.emplace_back(IOReportChannelGetChannelID(counterpart),
                                                        IOReportChannelGetChannelID(ch));
                                     // The copy's elements are fresh: no values.
                                     EXPECT_EQ(IOReportSimpleGetIntegerValue(copy, nullptr), kIOReportNoValueSigned);
                                     return 0;
                                 });
    ASSERT_TRUE(out);
    EXPECT_EQ(pairs, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 1}, {2, 2}}));
    ASSERT_EQ(IOReportGetChannelCount(out), 3);
    auto unpaired = out->getArray(kKeyChannels)->get<Dictionary>(2);
    EXPECT_EQ(IOReportSimpleGetIntegerValue(unpaired, nullptr), 90);
    // Without an older set the result is null, not a copy of the newer set.
    EXPECT_FALSE(compareAggregates(newer, nullptr, [](auto&, auto&, auto&) { return 0; }));

    // Searches never go back before the first one's start: a counterpart
    // that lies before it is not found, even when no search found anything.
    auto before = IOReportCreateAggregate(0);
    auto after = IOReportCreateAggregate(0);
    auto beforeChannels = Array::make(), afterChannels = Array::make();
    // Channel 3 is in both sets, first here and last in the newer one. Channels 1 and 2 are
    // searched for without success before it, and it is then not paired either, so the callback
    // does not run at all.
    for (uint64_t id : {3, 5, 6}) beforeChannels->append(channelWithElements(id));
    for (uint64_t id : {1, 2, 3}) afterChannels->append(channelWithElements(id));
    before->set(kKeyChannels, beforeChannels);
    after->set(kKeyChannels, afterChannels);
    pairs.clear();
    out = compareAggregates(after, before, [&](const Ref<Dictionary>& counterpart, const Ref<Dictionary>& ch,
                                               const Ref<Dictionary>&) {
        pairs.emplace_back(IOReportChannelGetChannelID(counterpart), IOReportChannelGetChannelID(ch));
        return 0;
    });
    ASSERT_TRUE(out);
    EXPECT_TRUE(pairs.empty());
    ASSERT_EQ(IOReportGetChannelCount(out), 3);
    // 3 * 10 = 30, the value from the newer set. A paired copy would have had no value here, since
    // this callback fills in nothing.
    EXPECT_EQ(IOReportSimpleGetIntegerValue(out->getArray(kKeyChannels)->get<Dictionary>(2), nullptr), 30)
        << "unpaired, it keeps its own value";
}

// ---- Accessors --------------------------------------------------------------------------

TEST(IOReportChannel, NamesFromLegendOrPrintableID) {
    struct Case {
        uint64_t id;
        const char* legendName;
        const char* want; // null: no name
    } cases[] = {
        {0x426c616e6b696e67, nullptr, "Blanking"},
        {0x4274435332472020, nullptr, "BtCS2G  "},
        {0x0000000000414243, nullptr, "ABC"},
        {0x4142070000000000, nullptr, nullptr},
        {0, nullptr, nullptr},
        {0x0700000000000000, "Named", "Named"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto agg = IOReportCreateAggregate(0);
        IOReportAddChannelDescription(agg, 1, s("d"), c.id, kSimple, c.legendName ? s(c.legendName) : nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
        auto ch = agg->getArray(kKeyChannels)->get<Dictionary>(0);
        auto name = IOReportChannelGetChannelName(ch);
        if (!c.want) {
            EXPECT_FALSE(name);
            continue;
        }
        ASSERT_TRUE(name);
        EXPECT_EQ(name->value(), c.want);
        EXPECT_TRUE(ch->get<String>(kKeyChannelName)); // cached
    }
}

TEST(IOReportChannel, TypeFieldsAndUnreadableTypes) {
    auto agg = IOReportCreateAggregate(0);
    // Each field has a value of its own, so that mixed-up positions in the packed type would show
    // in the accessors below.
    IOReportAddChannelDescription(agg, 5, s("d"), 9, IOReportMakeChannelType(3, 0xabcd, 12), nullptr, s("g"), nullptr,
                                  IOReportCreateUnitInfo(kIOReportUnitMilliseconds), nullptr);
    auto ch = agg->getArray(kKeyChannels)->get<Dictionary>(0);
    EXPECT_EQ(IOReportChannelGetFormat(ch), 3);
    EXPECT_EQ(IOReportChannelGetCategories(ch), 0xabcd);
    EXPECT_EQ(IOReportChannelGetDriverID(ch), 5u);
    EXPECT_EQ(IOReportChannelGetUnit(ch), kIOReportUnitMilliseconds);
    EXPECT_EQ(IOReportChannelGetUnitLabel(ch)->value(), "ms");
    EXPECT_FALSE(IOReportChannelGetSubGroup(ch));
    auto d = IOReportChannelCopyDescription(ch, nullptr, "> ");
    ASSERT_TRUE(d);
    // Missing names print as (none): here the channel's, as ID 9 is not printable text and the
    // legend gave no name, and the subgroup's. The given prefix starts the line and a newline ends
    // it.
    EXPECT_EQ(d->value(), "> d (none) < 0x9 (ms) | G/g g/(none) | cat 0xabcd | format 0x03 | elts 12 >\n");
    // The type is replaced in the channel itself, so the next read of the format already sees the
    // new one.
    EXPECT_EQ(setChannelType(ch, kSimple), kIOReturnSuccess);
    EXPECT_EQ(IOReportChannelGetFormat(ch), 1);

    // An empty dictionary has no type or IDs to read. Each accessor then returns its own fallback:
    // format 0, categories with all bits set, and kIOReportNoValue for IDs. Setting a type does
    // not create what is missing; it fails.
    auto broken = Dictionary::make();
    EXPECT_EQ(IOReportChannelGetFormat(broken), 0);
    EXPECT_EQ(IOReportChannelGetCategories(broken), 0xffff);
    EXPECT_EQ(IOReportChannelGetChannelID(broken), kIOReportNoValue);
    EXPECT_EQ(IOReportChannelGetDriverID(broken), kIOReportNoValue);
    EXPECT_EQ(IOReportChannelGetUnit(nullptr), kIOReportNoValue);
    EXPECT_EQ(setChannelType(broken, 1), kIOReturnError);
    uint64_t t;
    EXPECT_EQ(getChannelType(broken, &t), kIOReturnError);
    EXPECT_FALSE(IOReportChannelCopyDescription(broken, nullptr, nullptr));
    // A channel with an unreadable type survives a non-zero category mask.
    auto withBroken = IOReportCreateAggregate(0);
    withBroken->set(kKeyChannels, array({broken}));
    // The fallback categories are 0xffff, and 0xffff & 0x8000 is not zero, so the callback keeps
    // the channel. A fallback of 0 would have had it pruned.
    IOReportPrune(withBroken, [](const Ref<Dictionary>& c) {
        return (IOReportChannelGetCategories(c) & 0x8000) ? kIOReportIterOk : kIOReportIterSkipped;
    });
    EXPECT_EQ(IOReportGetChannelCount(withBroken), 1);
}

// In these cases bits 32 to 39 act as a power of ten and bits 40 to 47 as a power of two, both
// offset by 0x7f, with zero for no scaling. 0x79 is 10^-6, hence "uW"; 0x82 is 2^3 bits, hence
// "B"; 0x8c is 2^13 bits, or 1024 bytes, hence "KiB".
TEST(IOReportUnits, Labels) {
    struct Case {
        uint64_t unit;
        const char* label;
    } cases[] = {
        {kIOReportUnitMilliseconds, "ms"},
        {kIOReportUnitSeconds, "s"},
        {0, ""},
        {0x0900820000000000, "B"},
        {0x0900000000000000, "b"},
        {0x09008c0000000000, "KiB"},
        // Four-character prefixes are kept whole: "4Ki" would name another size.
        {0x09008c0000000004, "4KiB"},
        {0x09008c0000000008, "8KiB"},
        {0x0900900000000000, ""},
        {0x0200007900000000, "uW"},
        {0x0100007600000001, "1Gticks"},
        {0x0100007980000018, "24Mticks"},
        {0x0101000000000000, "hwticks?"},
        {0x0002000000000000, "hwpage?"},
        {0x6400000000000000, "events"},
        {0x6500008200000000, "kpackets"},
        {0x0800008800000000, "GHz"},
        {0x0b00000000000000, "??"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        auto l = copyUnitLabel(c.unit);
        ASSERT_TRUE(l);
        EXPECT_EQ(l->value(), c.label);
    }
    // No unit at all gives null. A unit that is known but has no label, such as 0 in the table,
    // gives an empty string instead, so callers can tell the two apart.
    EXPECT_FALSE(copyUnitLabel(kIOReportNoValue));
}

// Both units are reduced to the same base before dividing: 1 KiB is 8192 bits and a byte is 8, so
// the result is 1024. The low bits hold a multiplier, as in 3 * 60 = 180, or with bit 31 set a
// divisor, as in 10 / 4 = 2.5.
TEST(IOReportUnits, Scaling) {
    const double nan = std::nan("");
    struct Case {
        uint64_t value, from, to;
        // NaN stands for a conversion that cannot be made, either between different quantities or
        // from hardware ticks, whose length the unit does not give. The last row checks that the
        // value is taken as unsigned: as a signed number it would come out as -1.
        double want;
    } cases[] = {
        {1500, kIOReportUnitMilliseconds, kIOReportUnitSeconds, 1.5},
        {2, kIOReportUnitSeconds, kIOReportUnitMilliseconds, 2000},
        {3, 0x0100000000000000 | 60, kIOReportUnitSeconds, 180},           // minutes
        {10, 0x0100000080000004, kIOReportUnitSeconds, 2.5},               // quarter seconds
        {8, 0x0900000000000000, 0x0900820000000000, 1},                    // bits to bytes
        {1, 0x09008c0000000000, 0x0900820000000000, 1024},                 // KiB to bytes
        {1, kIOReportUnitSeconds, 0x0200000000000000, nan},                // other quantity
        {1, 0x0101000000000000, kIOReportUnitSeconds, nan},                // hardware ticks
        {~0ull, kIOReportUnitSeconds, kIOReportUnitSeconds, 18446744073709551615.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        double got = IOReportScaleValue(c.value, c.from, c.to);
        // NaN does not compare equal even to itself, so these rows need a test of their own.
        if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(got));
        else EXPECT_DOUBLE_EQ(got, c.want);
    }
    uint64_t n = 0, d = 0;
    // 0x7c is 3 below 0x7f, so the scale is 10^-3, returned as the fraction 1/1000 to keep it
    // exact.
    EXPECT_EQ(getFactorsFromScale(0x7c00000000, &n, &d), kIOReturnSuccess);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(d, 1000u);
    // This scale is the one labelled "hwpage?" above. It depends on the hardware, so there is no
    // fraction to return.
    EXPECT_EQ(getFactorsFromScale(0x02000000000000, &n, &d), kIOReturnBadArgument);
}

TEST(IOReportUtilities, ErrorsNamesAndWrites) {
    auto e = createPlbErr(kIOReturnNotFound, nullptr);
    EXPECT_EQ(e->code(), -536870160); // 0xe00002f0 sign-extended
    // A null reason is replaced by a fixed text, so the message can be read without a null check.
    EXPECT_EQ(e->message(), kIOReportNullReason);
    auto p = IOReportCopyCurrentProcessName();
    EXPECT_NE(p->value().find(" <pid "), std::string::npos);
    EXPECT_FALSE(IOReportCopyDriverName(deviceports::Entry()));

    int fds[2];
    // The few bytes written fit in the pipe's buffer, so writing before anyone reads does not
    // block.
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(IOReportWriteStringUTF8(fds[1], s("héllo")), kIOReturnSuccess);
    char buf[16] = {};
    // Five characters make six bytes because é takes two in UTF-8. The terminator is not sent; the
    // zeroed buffer supplies it for the string comparison below.
    EXPECT_EQ(read(fds[0], buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "héllo");
    EXPECT_EQ(IOReportWriteStringUTF8(fds[1], nullptr), kIOReturnBadArgument);
    close(fds[0]);
    close(fds[1]);
    // Descriptor -1 makes the system's write fail, which is reported as an I/O error, unlike the
    // bad argument for a null string.
    EXPECT_EQ(IOReportWriteStringUTF8(-1, s("x")), kIOReturnIOError);
}

} // namespace
} // namespace tessel::ioreport
