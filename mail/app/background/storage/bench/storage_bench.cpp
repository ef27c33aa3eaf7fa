// The purgeable figure over 20,000 message files beside a plain
// std::filesystem walk summing the same files' sizes; compressing a
// 5,000-message mailbox beside a plain zlib deflate of the same bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "mail/app/background/storage/mf_mail_purgeable_storage.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"

namespace {

using namespace tessel;
namespace fs = std::filesystem;

std::string message(int n) {
    std::string body;
    for (int line = 0; line < 40; ++line)
        body += "Line " + std::to_string(line) + " of message " + std::to_string(n) + ": the quarterly figures are attached.\r\n";
    return "From: ann@example.com\r\nTo: bob@example.com\r\nSubject: Report " + std::to_string(n) +
           "\r\nMessage-ID: <bench" + std::to_string(n) + "@example.com>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain\r\n\r\n" + body;
}

struct Library {
    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef big, small;
    std::map<uint32_t, std::vector<uint8_t>> smallFiles;

    static Library& shared() {
        static Library l;
        return l;
    }
    Library() {
        library = mail::MFMailMessageLibrary::defaultInstance();
        auto account = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                                {mail::MailAccountUniqueIdKey, "bench"},
                                                                {mail::MailAccountHostname, "imap.invalid"}});
        (void)mail::MailAccount::setMailAccounts({account});
        big = library->mailboxUidForAccountPath("bench", "INBOX", mail::kMFMailboxTypeInbox);
        small = library->mailboxUidForAccountPath("bench", "Archive", mail::kMFMailboxTypeArchive);
        add(*big, 15000, 0);
        add(*small, 5000, 15000);
        for (const auto& m : library->messagesMatchingCriterion(mail::MFMessageCriterion::criterionForMailbox(*small).get()))
            smallFiles[m->libraryID()] = library->messageDataForLibraryID(m->libraryID());
    }
    void add(const mail::MFMailboxUid& mailbox, int count, int first) {
        for (int batch = 0; batch < count; batch += 1000) {
            std::vector<mail::MFMessageImport> imports;
            for (int i = batch; i < batch + 1000 && i < count; ++i) {
                auto text = message(first + i);
                imports.push_back({{text.begin(), text.end()}, "b" + std::to_string(first + i), 0, std::nullopt});
            }
            (void)library->addMessages(imports, mailbox);
        }
    }
    // The small mailbox's files as they were before a compression.
    void restoreSmall() {
        const fs::path dir = library->directory() / "Messages";
        for (const auto& [id, bytes] : smallFiles) {
            const std::string name = std::to_string(id) + ".eml";
            fs::remove(dir / (name + ".pdz"));
            FILE* f = std::fopen((dir / name).c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
};

void BM_PurgeableSpace(benchmark::State& state) {
    auto& l = Library::shared();
    quillon::MFMailPurgeableStorage storage(nullptr);
    int64_t figure = 0;
    for (auto _ : state) benchmark::DoNotOptimize(figure = storage.purgeableSpace());
    state.counters["files"] = 20000;
    state.counters["bytes"] = double(figure);
    (void)l;
}
BENCHMARK(BM_PurgeableSpace)->Unit(benchmark::kMillisecond);

void BM_BaselineFilesystemWalk(benchmark::State& state) {
    auto& l = Library::shared();
    uint64_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (const auto& e : fs::recursive_directory_iterator(l.library->directory() / "Messages"))
            if (e.is_regular_file()) total += e.file_size();
        benchmark::DoNotOptimize(total);
    }
    state.counters["bytes"] = double(total);
}
BENCHMARK(BM_BaselineFilesystemWalk)->Unit(benchmark::kMillisecond);

void BM_CompressMailbox(benchmark::State& state) {
    auto& l = Library::shared();
    for (auto _ : state) {
        state.PauseTiming();
        l.restoreSmall();
        state.ResumeTiming();
        auto done = l.library->compressMessageFilesForMailbox(*l.small, nullptr);
        if (!done.ok() || !*done) state.SkipWithError("compression failed");
    }
    state.counters["messages"] = double(l.smallFiles.size());
}
BENCHMARK(BM_CompressMailbox)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BaselineZlibDeflate(benchmark::State& state) {
    auto& l = Library::shared();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        for (const auto& [id, bytes] : l.smallFiles) {
            uLongf size = compressBound(static_cast<uLong>(bytes.size()));
            out.resize(size);
            compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), Z_DEFAULT_COMPRESSION);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.counters["messages"] = double(l.smallFiles.size());
}
BENCHMARK(BM_BaselineZlibDeflate)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
