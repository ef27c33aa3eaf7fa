// The same mailbox at the other domains of one mail service.
#include "platform/mailengine/support/mf_email_set.h"

#include <gtest/gtest.h>

namespace tessel::mail {
namespace {

// Checks that an address written with or without a display name yields itself first, its case
// kept, then its lower-case twins. An unlisted domain or a lone word yields just itself; two bare
// words or empty text yield nothing.
TEST(EquivalentDomains, TheAddressFirstThenItsTwins) {
    struct Case {
        const char* text;
        std::vector<std::string> addresses;
    } cases[] = {
        {"Zed <zed@MyNimbra.com>", {"zed@MyNimbra.com", "zed@nimbra.com", "zed@nimbramail.com"}},
        {"ann@nimbra.com", {"ann@nimbra.com", "ann@mynimbra.com", "ann@nimbramail.com"}},
        {"ann@example.org", {"ann@example.org"}},
        {"no-domain", {"no-domain"}},
        {"Ann Lee", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(mf_addressesWithEquivalentDomains(c.text), c.addresses) << c.text;
}

} // namespace
} // namespace tessel::mail
