// "FiltersPreference.plist" is read back at every start of a message list's
// filter store: whatever bytes are there, the store starts, restores only
// filters its lists offer, and its next save writes a file that a new store
// reads back to the same selection.
#include <cstddef>
#include <cstdint>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "mail/app/model/mailbox_filter_store.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using tessel::testing::fuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    runloop::RunLoop::main(); // the store belongs to the main thread
    const auto path = mail::MFMailDirectory() / quillon::kMFMailboxFilterStoreFileName;
    std::error_code ec;
    std::filesystem::remove(path.string() + quillon::kMFMailboxFilterStoreCorruptSuffix, ec);
    {
        std::ofstream out(path, std::fstream::binary | std::fstream::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // The lists of the seeds: two inboxes merged, and one of them alone.
    auto a = std::make_shared<mail::MFMailboxUid>(1, "acct-a", "INBOX", mail::kMFMailboxTypeInbox);
    auto b = std::make_shared<mail::MFMailboxUid>(2, "acct-b", "INBOX", mail::kMFMailboxTypeInbox);
    auto both = quillon::MFMailboxFilterContext::contextWithMailboxesSourceType(std::vector{a, b}, 0);
    auto one = quillon::MFMailboxFilterContext::contextWithMailboxesSourceType(std::vector{a}, 0);

    quillon::MFMailboxFilterArray kept;
    {
        auto store = quillon::MFMailboxFilterPersistedStore::init();
        auto vm = store->filterViewModelForContext(both);
        vm->setFilterEnabled(true);
        kept = vm->selectedFilters();
        fuzzCheck(!kept.empty()); // restored or the defaults
        for (const auto& f : kept) fuzzCheck(vm->provider()->groupContainingFilter(*f) != nullptr);
        auto vm1 = store->filterViewModelForContext(one);
        vm1->setFilterEnabled(true);
        fuzzCheck(!vm1->selectedFilters().empty());
        // Saving rewrites the whole file.
        auto toMe = vm->provider()->filterMatchingCriterion(*mail::MFMessageCriterion::toMeCriterion());
        fuzzCheck(toMe != nullptr);
        kept.push_back(toMe);
        vm->setSelectedFilters(kept);
        kept = vm->selectedFilters();
    }
    auto store = quillon::MFMailboxFilterPersistedStore::init();
    auto vm = store->filterViewModelForContext(both);
    vm->setFilterEnabled(true);
    fuzzCheck(quillon::MFMailboxFilterArraysEqual(vm->selectedFilters(), kept));
    return 0;
}
