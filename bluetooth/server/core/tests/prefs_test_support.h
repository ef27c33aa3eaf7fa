// Preference domains are one file each for the whole test root: a case that
// writes one starts and ends with it empty.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/prefs/prefs.h"

namespace kelp::testing {

inline void removeAllKeys(const char* domainName) {
    auto opened = tessel::prefs::Domain::open(domainName);
    ASSERT_TRUE(opened);
    auto& domain = *opened;
    for (const std::string& key : domain->copyKeyList()) ASSERT_TRUE(domain->removeValue(key));
    ASSERT_TRUE(domain->synchronize());
}

} // namespace kelp::testing
