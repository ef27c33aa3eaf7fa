// The purgeable figure over 20,000 message files beside a plain
// std::filesystem walk summing the same files' sizes; compressing a
// 5,000-message mailbox's files beside the same work done plainly: each
// file read, deflated with zlib, written under a name of its own, synced
// and renamed over its target, then the directory synced once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "mail/app/background/storage/mf_mail_purgeable_storage.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"

namespace {

using namespace tessel;
namespace fs = std::filesystem;

// The text depends on the number alone, so each run imports the same bytes. The 40 nearly
// identical lines make it highly compressible.
std::string message(int n) {
    std::string body;
    for (int line = 0; line < 40; ++line)
        body += "Line " + std::to_string(line) + " of message " + std::to_string(n) + ": the quarterly figures are attached.\r\n";
    return "From: ann@example.com\r\nTo: bob@example.com\r\nSubject: Report " + std::to_string(n) +
           "\r\nMessage-ID: <bench" + std::to_string(n) + "@example.com>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain\r\n\r\n" + body;
}

// The mail store the benchmarks share. It keeps the small mailbox's original bytes in memory,
// which lets the compression benchmark reset its files before each pass and gives the zlib
// baseline the same input.
struct Library {
    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef big, small;
    std::map<uint32_t, std::vector<uint8_t>> smallFiles;

    static Library& shared() {
        // Built on the first call and reused afterwards, so the import of 20,000 messages is paid
        // once. Each benchmark calls this ahead of its loop to keep that cost out of the timing.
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
        // Numbering goes on where the big mailbox stopped, 0 to 14999 there and 15000 to 19999
        // here, so no Message-ID occurs twice.
        add(*small, 5000, 15000);
        // Must run before anything compresses the mailbox, as these bytes stand for its
        // uncompressed state.
        for (const auto& m : library->messagesMatchingCriterion(mail::MFMessageCriterion::criterionForMailbox(*small).get()))
            smallFiles[m->libraryID()] = library->messageDataForLibraryID(m->libraryID());
    }
    void add(const mail::MFMailboxUid& mailbox, int count, int first) {
        // Imports in groups of 1,000 so that the texts of a whole mailbox are not held at once.
        // The second test in the inner loop ends a last group that is not full.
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
            // Drops the compressed copy so that a pass does not start with both forms of a
            // message. On the first pass there is none, and remove simply returns false.
            fs::remove(dir / (name + ".pdz"));
            FILE* f = std::fopen((dir / name).c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
};

void BM_PurgeableSpace(benchmark::State& state) {
    state.SetLabel("vs BM_BaselineFilesystemWalk; goal <= 3x");
    auto& l = Library::shared();
    // Made once outside the loop, so constructing it is not part of the measured time.
    quillon::MFMailPurgeableStorage storage(nullptr);
    int64_t figure = 0;
    for (auto _ : state) benchmark::DoNotOptimize(figure = storage.purgeableSpace());
    state.counters["files"] = 20000;
    state.counters["bytes"] = double(figure);
    (void)l;
}
// Benchmarks run in the order they are registered by default, so this one and the walk below see
// the small mailbox before BM_CompressMailbox leaves its files compressed.
BENCHMARK(BM_PurgeableSpace)->Unit(benchmark::kMillisecond);

void BM_BaselineFilesystemWalk(benchmark::State& state) {
    auto& l = Library::shared();
    uint64_t total = 0;
    for (auto _ : state) {
        // Reset on every pass so that the reported figure is the sum of one walk, not of all
        // iterations.
        total = 0;
        for (const auto& e : fs::recursive_directory_iterator(l.library->directory() / "Messages"))
            if (e.is_regular_file()) total += e.file_size();
        benchmark::DoNotOptimize(total);
    }
    state.counters["bytes"] = double(total);
}
BENCHMARK(BM_BaselineFilesystemWalk)->Unit(benchmark::kMillisecond);

void BM_CompressMailbox(benchmark::State& state) {
    state.SetLabel("vs BM_BaselineZlibDeflate; goal <= 3x");
    auto& l = Library::shared();
    for (auto _ : state) {
        // Putting the plain files back rewrites 5,000 files, and timing that would hide the cost
        // of the compression itself.
        state.PauseTiming();
        l.restoreSmall();
        state.ResumeTiming();
        auto done = l.library->compressMessageFilesForMailbox(*l.small, nullptr);
        // A false result counts as a failure just like an error status, since the time of a
        // compression that did not finish would mean nothing.
        if (!done.ok() || !*done) {
            // The loop may not turn again once it is skipped.
            state.SkipWithError("compression failed");
            break;
        }
    }
    state.counters["messages"] = double(l.smallFiles.size());
}
// A fixed count keeps the untimed restoring, which every pass repeats, from being multiplied by an
// iteration count the library picks. The baseline uses the same three passes.
BENCHMARK(BM_CompressMailbox)->Unit(benchmark::kMillisecond)->Iterations(3);

// The baseline works in a scratch directory of its own, over the same
// bytes: the originals are put there once, and every pass compresses them
// into their own targets.
void BM_BaselineZlibDeflate(benchmark::State& state) {
    auto& l = Library::shared();
    // Lies beside the Messages directory, not inside it, so these files stay out of what
    // BM_BaselineFilesystemWalk sums.
    const fs::path dir = l.library->directory() / "PlainCompression";
    fs::create_directories(dir);
    for (const auto& [id, bytes] : l.smallFiles) {
        // The stream is a temporary, so it is flushed and closed at the end of the statement,
        // before the timed loop reads the file.
        std::ofstream(dir / (std::to_string(id) + ".eml"), std::ofstream::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Opened once for the directory sync that ends each pass: syncing a file does not by itself
    // make its new name durable.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<uint8_t> out;
    for (auto _ : state) {
        for (const auto& [id, ignored] : l.smallFiles) {
            const std::string name = std::to_string(id) + ".eml";
            std::ifstream in(dir / name, std::ifstream::binary);
            const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            // Goes in as the room available and comes back as the compressed length. The buffer
            // keeps its larger size, so the write below has to use this value and not out.size().
            uLongf size = compressBound(static_cast<uLong>(bytes.size()));
            out.resize(size);
            if (compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
                state.SkipWithError("deflate failed");
                break;
            }
            // Both names are in the same directory, so the rename replaces the target in one step.
            // Later passes overwrite the earlier .z files, while the .eml originals stay as input.
            const fs::path temporary = dir / (name + ".tmp"), target = dir / (name + ".z");
            const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            // The order matters: the sync is tried only after a complete write, and a short write
            // counts as a failure, so a partial file is not renamed over its target.
            const bool written = fd >= 0 && ::write(fd, out.data(), size) == static_cast<ssize_t>(size) && ::fsync(fd) == 0;
            if (fd >= 0) ::close(fd);
            if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
                state.SkipWithError("cannot write the compressed file");
                break;
            }
        }
        ::fsync(dirFd);
    }
    if (dirFd >= 0) ::close(dirFd);
    state.counters["messages"] = double(l.smallFiles.size());
}
BENCHMARK(BM_BaselineZlibDeflate)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
