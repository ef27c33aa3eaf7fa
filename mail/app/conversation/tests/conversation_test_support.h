// Shared by the conversation's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/content/mf_message_display_metrics.h"
#include "platform/mailengine/mf_library.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_responder.h"

namespace tessel::quillon::testing_support {

// The display metrics of a phone with 16-point side margins, at the
// user's text size as the screen's traits carry it.
inline MFMessageDisplayMetricsRef phoneMetrics() {
    tv::TVTraitCollection phone;
    phone.userInterfaceIdiom = tv::TVUserInterfaceIdiom::Phone;
    phone.preferredContentSizeCategory = tv::TVFont::preferredContentSizeCategory();
    return MFMessageDisplayMetrics::displayMetricsWithTraitCollectionLayoutMargins(phone, {0, 16, 0, 16});
}

// A key press as the application hands it to the key-command registry:
// the first of the commands that matches input and modifiers runs. Whether
// one did.
inline bool pressKeyCommand(const std::vector<tv::TVKeyCommandPtr>& commands, const std::string& input, uint32_t modifiers) {
    for (const auto& command : commands) {
        if (command->input() != input || command->modifierFlags() != modifiers) continue;
        command->action()(*command);
        return true;
    }
    return false;
}

// A case's own inbox in the default library (the cases of one program
// share the library): "INBOX/<prefix><n>" of account "acct-1".
class LocalMailboxTest : public ::testing::Test {
protected:
    void setUpMailbox(const std::string& prefix) {
        runloop::RunLoop::setMainThread();
        library = mail::MFMailMessageLibrary::defaultInstance();
        ASSERT_TRUE(library);
        static int serial = 0;
        tag = prefix + std::to_string(++serial);
        inbox = library->mailboxUidForAccountPath("acct-1", "INBOX/" + tag, mail::kMFMailboxTypeInbox);
    }

    std::string tag;
    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox;
};

} // namespace tessel::quillon::testing_support
