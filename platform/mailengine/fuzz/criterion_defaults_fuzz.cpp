// Stored criteria (the arrays of "FiltersPreference.plist" and the like) are
// property lists another version, or a damaged file, may have written: what
// is read must write back and read back the same, and every criterion read
// must evaluate against a library without failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/primlib/plist.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using tessel::testing::fuzzCheck;

namespace {

// One library with one message, made once: the library of the mail data
// directory, the one stored mailbox numbers are resolved in.
mail::MFMailMessageLibrary& library() {
    static auto lib = [] {
        auto l = mail::MFMailMessageLibrary::defaultInstance();
        if (!l) std::abort();
        auto inbox = l->mailboxUidForAccountPath("acct", "INBOX", mail::kMFMailboxTypeInbox);
        if (l->countMatchingCriterion(nullptr) == 0) {
            std::string raw = "From: Ann <ann@example.com>\r\nTo: me@example.com\r\nSubject: Lunch\r\n"
                              "Message-ID: <1@x>\r\n\r\nPizza on Friday?\r\n";
            mail::MFMessageImport i;
            i.rfc822.assign(raw.begin(), raw.end());
            i.dateReceived = 1000;
            if (!l->addMessages({i}, *inbox)) std::abort();
        }
        return l;
    }();
    return *lib;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& lib = library();
    auto value = prim::readPlist(std::span<const uint8_t>(data, size));
    if (!value.ok()) return 0;
    auto array = prim::cast<prim::Array>(value.value());
    if (!array) return 0;
    auto criteria = mail::MFMessageCriterion::criteriaFromDefaultsArray(*array);
    auto stored = mail::MFMessageCriterion::defaultsArrayFromCriteria(criteria);
    auto again = mail::MFMessageCriterion::criteriaFromDefaultsArray(*stored);
    fuzzCheck(again.size() == criteria.size());
    for (size_t i = 0; i < criteria.size(); ++i) {
        fuzzCheck(criteria[i] != nullptr);
        fuzzCheck(again[i]->isEqual(*criteria[i]));
        // Any stored text reaches SQL as a value: the query runs.
        fuzzCheck(lib.countMatchingCriterion(criteria[i].get()) <= 1);
        (void)criteria[i]->seekwellQueryString();
        (void)criteria[i]->description();
    }
    return 0;
}
