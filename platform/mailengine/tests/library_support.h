// Test support: a library of its own over an emptied mail directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mail_directory.h"

namespace tessel::mail::testing {

// Empties the mail directory and opens a library there; null, with the
// reason as a test failure, when it does not open.
inline MFMailMessageLibraryRef openFreshLibrary() {
    std::filesystem::remove_all(MFMailDirectory());
    auto r = MFMailMessageLibrary::open(MFMailDirectory());
    EXPECT_TRUE(r) << r.error()->message();
    return r ? *r : nullptr;
}

} // namespace tessel::mail::testing
