// Stack statuses as client results.
#include <gtest/gtest.h>

#include "bluetooth/server/core/stack_manager.h"

namespace kelp {
namespace {

TEST(MapStackStatus, FixedResultsAndTheBaseForEverythingElse) {
    struct Case {
        ZB_STATUS status;
        int32_t base;
        int32_t result;
    } cases[] = {
        {0, 10000, 0},        {0, 20000, 0},
        {112, 10000, 307},    {150, 20000, 307},  {151, 10000, 307},  {437, 10000, 307},  {558, 10000, 307},
        {559, 10000, 307},    {704, 10000, 307},  {708, 10000, 307},  {716, 10000, 307},  {734, 10000, 307},
        {832, 10000, 307},    {834, 10000, 307},  {1217, 10000, 307}, {1334, 10000, 307}, {1814, 10000, 307},
        {2043, 10000, 307},   {2604, 10000, 307}, {3312, 10000, 307}, {5014, 20000, 307},
        {122, 10000, 312},    {705, 10000, 158},  {925, 20000, 158},  {706, 10000, 151},  {711, 10000, 314},
        {714, 10000, 162},    {724, 10000, 162},  {723, 10000, 166},  {1339, 20000, 310},
        // Neighbours of the fixed ones take the base.
        {111, 10000, 10111},  {113, 20000, 20113}, {707, 10000, 10707}, {1, 10000, 10001},
        {0xFFFF, 10000, 10000 + 0xFFFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MapStackStatus(c.status, c.base), c.result) << c.status << " base " << c.base;
}

} // namespace
} // namespace kelp
