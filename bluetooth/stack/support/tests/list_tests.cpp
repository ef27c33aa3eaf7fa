#include "bluetooth/stack/support/zb_list.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace {

struct Item {
  ZB_List link;  // first member: the node's address is the item's
  int value;
};

TEST(ListTest, AddRemoveAndRemoveHead) {
  ZB_List head;
  ZB_List_Init(&head);
  EXPECT_TRUE(ZB_List_IsEmpty(&head));
  EXPECT_EQ(ZB_List_RemoveHead(&head), nullptr);
  Item a{{}, 1}, b{{}, 2}, c{{}, 3};
  ZB_List_AddTail(&a.link, &head);
  ZB_List_AddTail(&b.link, &head);
  ZB_List_AddTail(&c.link, &head);
  EXPECT_EQ(head.next, &a.link);
  EXPECT_EQ(head.prev, &c.link);
  ZB_List_Remove(&b.link);
  EXPECT_EQ(a.link.next, &c.link);
  EXPECT_EQ(c.link.prev, &a.link);
  EXPECT_EQ(reinterpret_cast<Item*>(ZB_List_RemoveHead(&head))->value, 1);
  EXPECT_EQ(reinterpret_cast<Item*>(ZB_List_RemoveHead(&head))->value, 3);
  EXPECT_TRUE(ZB_List_IsEmpty(&head));
  EXPECT_EQ(head.prev, &head);
}

TEST(ListTest, RemovingAnElementNotInTheListIsLoggedAndChangesNothing) {
  ZB_List head;
  ZB_List_Init(&head);
  Item a{{}, 1}, b{{}, 2};
  ZB_List_AddTail(&a.link, &head);
  ZB_List_AddTail(&b.link, &head);
  ZB_List_Remove(&a.link);
  ZB_List_Remove(&a.link);  // its stale links no longer lead back to it
  EXPECT_NE(tessel::testing::readFile(tessel::log::logFilePath()).find("Attempt to delete element not in list"),
            std::string::npos);
  EXPECT_EQ(head.next, &b.link);
  EXPECT_EQ(b.link.prev, &head);
  EXPECT_EQ(b.link.next, &head);
  Item never{{nullptr, nullptr}, 3};
  ZB_List_Remove(&never.link);
  EXPECT_EQ(head.next, &b.link);
}

}  // namespace
