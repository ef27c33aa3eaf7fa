/*
 * Carries out one request at a time for a copier: the options choose between unpacking a cpio
 * archive, packing one, and a plain recursive copy. Absolute paths are first moved below the root,
 * and the source must exist before a branch is taken. Packing sends contents through a writer into
 * a sink that hides whether gzip is used; unpacking reads through zlib and checks each entry's
 * header and name before creating anything for it. Inner steps return error numbers, which fail()
 * turns into one handler call and the return value. Output written before a failure stays on disk.
 */
#include "platform/payloadarchive/payload_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/paths.h"

namespace tessel::payloadarchive {

namespace fs = std::filesystem;

struct PayloadArchiveCopier {
    PayloadArchiveFatalErrorHandler fatal;
};

namespace {

fs::path systemPath(const char* path) {
    fs::path p(path ? path : "");
    // Joining an absolute path with / would replace the root, so the leading slash goes first:
    // "/pa/src" becomes root/"pa/src".
    if (p.is_absolute()) return paths::root() / p.relative_path();
    return p;
}

int fail(PayloadArchiveCopier* copier, int error, const std::string& what) {
    // Calling an empty std::function throws, so a copier without a handler just returns the
    // number.
    if (copier->fatal) {
        const std::string text = what + ": " + std::strerror(error);
        copier->fatal(copier, text.c_str());
    }
    return error;
}

bool option(const prim::Ref<prim::Dictionary>& options, const char* key) {
    return options && options->getBool(key).value_or(false);
}

// Where archive bytes go: a plain file or a gzip stream.
class Sink {
public:
    // A failed open cannot be returned from here: ok() must be asked before the first write, while
    // errno still holds the reason.
    Sink(const fs::path& path, bool gzip) : gzip_(gzip) {
        if (gzip_)
            gz_ = ::gzopen(path.c_str(), "wb");
        else
            file_ = std::fopen(path.c_str(), "wb");
    }
    // Closes the output on early returns, but the result is lost here; a caller that wants to
    // report success must call close() itself.
    ~Sink() { close(); }
    bool ok() const { return gzip_ ? gz_ != nullptr : file_ != nullptr; }
    bool write(const void* bytes, size_t size) {
        if (size == 0) return true;
        if (gzip_) return ::gzwrite(gz_, bytes, unsigned(size)) == int(size);
        return std::fwrite(bytes, 1, size, file_) == size;
    }
    bool close() {
        bool good = true;
        // Buffered bytes are flushed by the close, so a full disk may show up only in this result.
        if (gz_) good = ::gzclose(gz_) == Z_OK;
        if (file_) good = std::fclose(file_) == 0;
        // With both handles cleared, a second close(), such as the destructor's, does nothing and
        // returns true.
        gz_ = nullptr;
        file_ = nullptr;
        return good;
    }

private:
    bool gzip_;
    gzFile gz_ = nullptr;
    FILE* file_ = nullptr;
};

// Writes the "newc" form of cpio: per entry a 110-byte header of hex
// fields, the name with its NUL, then the data, each padded to 4 bytes.
class CpioWriter {
public:
    // Only a reference is kept, so the sink must outlive the writer.
    explicit CpioWriter(Sink& sink) : sink_(sink) {}

    // errno on failure.
    int add(const std::string& name, const fs::path& path) {
        struct stat st{};
        // lstat describes a link itself, so a link is stored as an entry whose data is its target
        // text.
        if (::lstat(path.c_str(), &st) != 0) return errno;
        std::string data;
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(path, std::ifstream::binary);
            if (!in) return EACCES;
            // The header comes before the data and holds its size, so the whole file is read
            // first. The size is then taken from these bytes and agrees with them even if the file
            // changes meanwhile.
            data.assign(std::istreambuf_iterator<char>(in), {});
            if (in.bad()) return EIO;
        } else if (S_ISLNK(st.st_mode)) {
            std::error_code ec;
            data = fs::read_symlink(path, ec).string();
            if (ec) return ec.value();
        } else if (!S_ISDIR(st.st_mode)) {
            return 0; // devices, sockets and pipes are not archived
        }
        return entry(name, uint32_t(st.st_mode), uint32_t(st.st_nlink), uint32_t(st.st_mtime), data) ? 0 : EIO;
    }

    bool finish() { return entry("TRAILER!!!", 0, 1, 0, {}); }

private:
    bool pad(size_t written) {
        static const char zeros[4] = {};
        // The outer % 4 turns a padding of 4 into 0. The name "link" gives 110 + 5 = 115 bytes and
        // one zero; 116 bytes need none.
        return sink_.write(zeros, (4 - written % 4) % 4);
    }
    bool entry(const std::string& name, uint32_t mode, uint32_t nlink, uint32_t mtime, const std::string& data) {
        // 6 bytes of magic and 13 fields of 8 digits make 110; the last byte holds snprintf's NUL
        // and is not written.
        char header[111];
        // Each entry gets a fresh inode number and its own data, so files that are hard links of
        // each other are stored as separate full copies. Owner and group are written as 0.
        std::snprintf(header, sizeof header,
                      "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", ++inode_, mode, 0u, 0u, nlink,
                      mtime, uint32_t(data.size()), 0u, 0u, 0u, 0u, uint32_t(name.size() + 1), 0u);
        // Header and name are padded together, then the data, so each entry's length is a multiple
        // of 4 and no stream offset has to be tracked.
        return sink_.write(header, 110) && sink_.write(name.c_str(), name.size() + 1) && pad(110 + name.size() + 1) &&
               sink_.write(data.data(), data.size()) && pad(data.size());
    }
    Sink& sink_;
    uint32_t inode_ = 0;
};

int archive(PayloadArchiveCopier* copier, const fs::path& source, const fs::path& destination, bool gzip,
            bool keepParent) {
    Sink sink(destination, gzip);
    // errno may still be 0 when zlib fails to open, and returning 0 would mean success.
    if (!sink.ok()) return fail(copier, errno ? errno : EIO, "cannot create " + destination.string());
    CpioWriter cpio(sink);
    std::error_code ec;
    const std::string top = source.filename().string();
    // The status is that of the link itself, so a link to a folder is stored as a link and not
    // walked.
    if (!fs::is_directory(fs::symlink_status(source, ec))) {
        if (int e = cpio.add(top, source)) return fail(copier, e, "cannot archive " + source.string());
    } else {
        if (keepParent) {
            if (int e = cpio.add(top, source)) return fail(copier, e, "cannot archive " + source.string());
        } else if (int e = cpio.add(".", source)) {
            return fail(copier, e, "cannot archive " + source.string());
        }
        // Without the follow option the walk does not enter linked folders, so a link back to a
        // parent cannot make it endless.
        fs::recursive_directory_iterator it(source, fs::directory_options::none, ec), end;
        if (ec) return fail(copier, ec.value(), "cannot read " + source.string());
        for (; it != end; it.increment(ec)) {
            if (ec) return fail(copier, ec.value(), "cannot read " + source.string());
            // Lexically: a link inside is named as itself, not as what it points to.
            const std::string relative = it->path().lexically_relative(source).string();
            // For the source "/pa/src", its file "sub/b.bin" is named "src/sub/b.bin" with
            // keepParent and "sub/b.bin" without.
            const std::string name = keepParent ? top + "/" + relative : relative;
            if (int e = cpio.add(name, it->path())) return fail(copier, e, "cannot archive " + it->path().string());
        }
    }
    // The trailer must be written before the close, and both results count: either failure leaves
    // an incomplete archive.
    if (!cpio.finish() || !sink.close()) return fail(copier, EIO, "cannot write " + destination.string());
    return 0;
}

// Gives `to` the permission bits and times of `from`.
void keepAttributes(const fs::path& from, const fs::path& to) {
    struct stat st{};
    if (::lstat(from.c_str(), &st) != 0) return;
    // chmod follows links and would change the file a link points to, so links are left out.
    if (!S_ISLNK(st.st_mode)) ::chmod(to.c_str(), st.st_mode & 07777);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Copies a file, a link or a folder with its contents, keeping times.
void copyTree(const fs::path& from, const fs::path& to, std::error_code& ec) {
    const auto status = fs::symlink_status(from, ec);
    if (ec) return;
    if (fs::is_symlink(status)) {
        fs::copy_symlink(from, to, ec);
    } else if (fs::is_directory(status)) {
        fs::create_directories(to, ec);
        if (ec) return;
        fs::directory_iterator it(from, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            copyTree(it->path(), to / it->path().filename(), ec);
            if (ec) return;
        }
    } else if (fs::is_regular_file(status)) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    } else {
        return; // devices, sockets and pipes are not copied
    }
    // Attributes come after the contents: adding entries would renew a folder's modification time,
    // and a read-only mode set earlier could block them.
    if (!ec) keepAttributes(from, to);
}

int copy(PayloadArchiveCopier* copier, const fs::path& source, fs::path destination) {
    std::error_code ec;
    // Only a source that is not a folder moves inside: "/pa/src/a.txt" onto "/pa/out" becomes
    // "/pa/out/a.txt". A folder's contents are merged into the destination itself.
    if (!fs::is_directory(fs::symlink_status(source, ec)) && fs::is_directory(destination, ec))
        destination /= source.filename();
    ec.clear();
    copyTree(source, destination, ec);
    if (ec) return fail(copier, ec.value(), "cannot copy " + source.string() + " to " + destination.string());
    return 0;
}

// Reads a cpio archive (gzip-compressed or not) and writes its folders and
// files below a destination folder. The archive comes from elsewhere, so
// every field is checked: a name that is absolute, holds "..", or an entry
// that is neither a folder nor a file refuses the archive.
class CpioReader {
public:
    // The stream is borrowed; the caller opens and closes it.
    explicit CpioReader(gzFile in) : in_(in) {}

    // errno on failure; `what` says of which entry.
    int extractInto(const fs::path& destination, std::string& what) {
        std::error_code ec;
        fs::create_directories(destination, ec);
        if (ec) return ec.value();
        // Only the trailer ends the loop with success, so an archive that stops earlier fails on a
        // short read.
        for (;;) {
            char header[110];
            if (!read(header, sizeof header)) return EINVAL;
            if (std::memcmp(header, "070701", 6) != 0 && std::memcmp(header, "070702", 6) != 0) return EINVAL;
            uint32_t field[13];
            for (int i = 0; i < 13; ++i)
                if (!hex(header + 6 + 8 * i, &field[i])) return EINVAL;
            const uint32_t mode = field[1], fileSize = field[6], nameSize = field[11];
            // The limit, which counts the NUL, is checked before the name is allocated, since the
            // field could claim almost 4 GiB.
            if (nameSize == 0 || nameSize > 4096) return EINVAL;
            std::string name(nameSize, '\0');
            if (!read(name.data(), nameSize) || !skip(pad(110 + nameSize))) return EINVAL;
            if (name.back() != '\0') return EINVAL;
            name.pop_back();
            // Set before the name is checked, so that a refusal can say which entry caused it.
            what = name;
            if (name == "TRAILER!!!") return 0;
            const fs::path relative(name);
            if (relative.empty() || relative.is_absolute()) return EINVAL;
            // Whole path parts are compared: "a..b" passes, while "a/../b" is refused although it
            // would stay inside.
            for (const auto& part : relative)
                if (part == "..") return EINVAL;
            const fs::path target = destination / relative;
            if (S_ISDIR(mode)) {
                // This branch reads no data, so a folder's claimed bytes would otherwise be taken
                // for the next header.
                if (fileSize != 0) return EINVAL;
                fs::create_directories(target, ec);
                if (ec) return ec.value();
            } else if (S_ISREG(mode)) {
                fs::create_directories(target.parent_path(), ec);
                if (ec) return ec.value();
                if (int e = copyOut(target, fileSize)) return e;
                ::chmod(target.c_str(), mode & 0777);
            } else {
                return EINVAL; // links and devices are not taken from elsewhere
            }
            if (!skip(pad(fileSize))) return EINVAL;
        }
    }

private:
    static size_t pad(size_t n) { return (4 - n % 4) % 4; }
    static bool hex(const char* text, uint32_t* value) {
        uint32_t v = 0;
        for (int i = 0; i < 8; ++i) {
            const char c = text[i];
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return false;
            // Eight digits of four bits fill the 32-bit value exactly, so it cannot overflow.
            v = v << 4 | uint32_t(d);
        }
        *value = v;
        return true;
    }
    bool read(void* bytes, size_t size) { return size == 0 || ::gzread(in_, bytes, unsigned(size)) == int(size); }
    bool skip(size_t size) {
        // Room for padding only: pad() gives 0 to 3, and a larger size would overrun this.
        char scratch[4];
        return read(scratch, size);
    }
    int copyOut(const fs::path& target, uint32_t size) {
        std::ofstream out(target, std::ofstream::binary | std::ofstream::trunc);
        if (!out) return EACCES;
        char buffer[64 * 1024];
        // Data moves in blocks, so the claimed size never decides how much memory is used. 150000
        // bytes go as 65536, 65536 and 18928.
        for (uint32_t left = size; left > 0;) {
            const uint32_t n = std::min<uint32_t>(left, sizeof buffer);
            if (!read(buffer, n)) return EINVAL;
            out.write(buffer, n);
            left -= n;
        }
        out.close();
        // A failed write leaves the stream in its failed state, so this one test covers all the
        // writes and the close.
        return out ? 0 : EIO;
    }

    gzFile in_;
};

int extract(PayloadArchiveCopier* copier, const fs::path& source, const fs::path& destination) {
    gzFile in = ::gzopen(source.c_str(), "rb");
    if (!in) return fail(copier, errno ? errno : EIO, "cannot open " + source.string());
    std::string entry;
    const int error = CpioReader(in).extractInto(destination, entry);
    ::gzclose(in);
    // The entry is empty if nothing was named yet, and then the archive is reported. Later it is
    // the last name read, even when the header after it is the damaged one.
    if (error) return fail(copier, error, "cannot extract " + (entry.empty() ? source.string() : entry));
    return 0;
}

} // namespace

PayloadArchiveCopier* PayloadArchiveCopierNew() { return new PayloadArchiveCopier; }

void PayloadArchiveCopierSetFatalErrorHandler(PayloadArchiveCopier* copier, PayloadArchiveFatalErrorHandler handler) {
    if (copier) copier->fatal = std::move(handler);
}

int PayloadArchiveCopierCopyWithOptions(PayloadArchiveCopier* copier, const char* source, const char* destination,
                                        const prim::Ref<prim::Dictionary>& options) {
    // These refusals skip the handler, as there may be no copier to ask for one.
    if (!copier || !source || !destination || !*source || !*destination) return EINVAL;
    const fs::path from = systemPath(source);
    const fs::path to = systemPath(destination);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(from, ec))) return fail(copier, ENOENT, std::string("no source ") + source);
    // Tested first, so extracting wins when both cpio options are set.
    if (option(options, "extractCPIO")) return extract(copier, from, to);
    if (option(options, "createCPIO")) {
        const bool gzip = options->getString("compressCPIO").value_or("") == "gzip";
        return archive(copier, from, to, gzip, option(options, "keepParent"));
    }
    return copy(copier, from, to);
}

void PayloadArchiveCopierFree(PayloadArchiveCopier* copier) { delete copier; }

} // namespace tessel::payloadarchive
