// The Wi-Fi pane's row differences between two scans.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagmode/shell/gnt_network_view_controller.h"
#include "diagmode/shell/gnt_wifi_manager.h"

namespace gantry {
namespace {

namespace prim = tessel::prim;

struct Scan {
    prim::Ref<prim::Array> list = prim::Array::make();
    prim::Ref<prim::Dictionary> byName = prim::Dictionary::make();
};

Scan scanOf(const std::vector<std::string>& names) {
    Scan scan;
    for (const auto& name : names) {
        auto record = prim::dict({{"SSID_STR", name}, {WiFiManagerNetworkName, name}});
        scan.list->append(record);
        scan.byName->set(name, record);
    }
    return scan;
}

TEST(GNTNetworkViewControllerTest, RowsDeletedAndInsertedBetweenScans) {
    struct Case {
        std::vector<std::string> previous, current;
        std::vector<int64_t> deleted, inserted;
    };
    const std::vector<Case> cases = {
        {{}, {"A", "B", "C"}, {}, {0, 1, 2}},             // the first scan inserts every row
        {{"A", "B", "C"}, {"A", "C", "D"}, {1}, {2}},     // B lost, D found, in one update
        {{"A", "B"}, {"A", "B"}, {}, {}},                 // rows in both are left alone
        {{"A", "B"}, {}, {0, 1}, {}},                     // everything lost
        {{"B", "C"}, {"A", "B", "C"}, {}, {0}},           // a new first row
    };
    for (const auto& c : cases) {
        const Scan previous = scanOf(c.previous), current = scanOf(c.current);
        const auto changes = GNTNetworkViewController::rowChanges(previous.list.get(), current.byName.get(),
                                                                 current.list.get(), previous.byName.get());
        EXPECT_EQ(changes.deleted, c.deleted) << c.previous.size() << " -> " << c.current.size();
        EXPECT_EQ(changes.inserted, c.inserted) << c.previous.size() << " -> " << c.current.size();
    }
    // No lists at all: nothing to do.
    const auto none = GNTNetworkViewController::rowChanges(nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(none.deleted.empty());
    EXPECT_TRUE(none.inserted.empty());
}

} // namespace
} // namespace gantry
