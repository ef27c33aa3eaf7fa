// metadata.plist is read back from disk at every start: whatever bytes are
// there, loading gives a store (damaged files are set aside), every accessor
// answers, and a save writes a file the next start reads without complaint.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "mail/app/shell/mail_persistent_storage.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using tessel::testing::fuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The store's own place under TESSEL_ROOT.
    const auto path = quillon::MailPersistentStorage::defaultFilePath();
    std::error_code ec;
    std::filesystem::remove(path + quillon::kMailPersistentStorageCorruptSuffix, ec);
    {
        std::ofstream out(path, std::fstream::binary | std::fstream::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto store = quillon::MailPersistentStorage::initWithFilePath(path);
    (void)store->fetchDateForSource("x-corvex-mailbox://a/INBOX");
    (void)store->bodyBackfillDateForSource("x-corvex-mailbox://a/INBOX");
    (void)store->lastAdditionalMailboxesFetchDate();
    (void)store->lastLoadOlder();
    (void)store->searchedServerDate();
    (void)store->sceneRestorationDictionary();
    // Writes into groups the file may hold as anything but dictionaries.
    store->setFetchDateForSource(prim::Date::make(1), "x-corvex-mailbox://a/INBOX");
    store->touchLastLoadOlder();
    store->searchedServer();
    store->setSceneRestorationDictionary(prim::Dictionary::make());
    store->save();
    store->waitForPendingSaves();

    auto reread = quillon::MailPersistentStorage::initWithFilePath(path);
    fuzzCheck(!reread->didSetAsideCorruptFile());
    auto date = reread->fetchDateForSource("x-corvex-mailbox://a/INBOX");
    fuzzCheck(date && date->secondsSinceReferenceDate() == 1);
    fuzzCheck(reread->lastLoadOlder() && reread->searchedServerDate() && reread->sceneRestorationDictionary());
    return 0;
}
