/*
 * Builds immutable byte buffers from memory, text or a file, and releases them. Each factory
 * points bytes_ and length_ either at storage_, which the object owns, or at a read-only mapping;
 * mapped_ records which, so that the destructor knows whether to unmap. A file is mapped when its
 * size reaches the process-wide threshold and is otherwise copied in by read calls.
 */
#include "platform/mailengine/support/mf_data.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>


namespace tessel::mail {

namespace {
// Atomic, so one thread may change the threshold while another loads a file.
std::atomic<uint64_t> gThreshold{MFData::kDefaultMappingThreshold};

// The errno value arrives as an argument, so it is fixed before building the message or closing
// the descriptor can change it.
prim::Ref<prim::Error> fileError(int64_t code, const std::filesystem::path& path, int err) {
    return prim::Error::make(kMFDataErrorDomain, code, path.string() + ": " + std::strerror(err));
}
} // namespace

void MFData::setDefaultMappingThresholdInBytes(uint64_t threshold) { gThreshold.store(threshold); }
uint64_t MFData::defaultMappingThresholdInBytes() { return gThreshold.load(); }

std::shared_ptr<MFData> MFData::dataWithBytes(const void* bytes, size_t length) {
    std::shared_ptr<MFData> d(new MFData);
    // A zero length never touches the pointer, so null with 0 gives an empty object.
    if (length) d->storage_.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
    d->bytes_ = d->storage_.data();
    d->length_ = d->storage_.size();
    return d;
}

std::shared_ptr<MFData> MFData::dataWithString(std::string_view text) {
    return dataWithBytes(text.data(), text.size());
}

prim::Result<std::shared_ptr<MFData>> MFData::dataWithContentsOfFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fileError(errno == ENOENT ? kMFDataFileNotFound : kMFDataReadFailed, path, errno);
    // Closes the descriptor on every return below, the mapped one included: a mapping stays valid
    // after its descriptor is closed.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fileError(kMFDataReadFailed, path, errno);
    // Opening a directory for reading can succeed, so the file type is checked here.
    if (!S_ISREG(st.st_mode)) return fileError(kMFDataReadFailed, path, EINVAL);
    std::shared_ptr<MFData> d(new MFData);
    uint64_t size = static_cast<uint64_t>(st.st_size);
    // mmap refuses a zero length, so an empty file is read even at threshold 0. With the default,
    // 1048576 bytes are mapped and 1048575 are read.
    if (size > 0 && size >= gThreshold.load()) {
        void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            d->bytes_ = static_cast<const uint8_t*>(p);
            d->length_ = size;
            d->mapped_ = true;
            return d;
        }
        // Fall back to reading when the file cannot be mapped.
    }
    // Read to the end rather than trusting the size: the file may change.
    uint8_t buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fileError(kMFDataReadFailed, path, errno);
        }
        if (n == 0) break;
        d->storage_.insert(d->storage_.end(), buf, buf + n);
    }
    // Set only after the last insert, because growth can move the vector's storage.
    d->bytes_ = d->storage_.data();
    d->length_ = d->storage_.size();
    return d;
}

MFData::~MFData() {
    if (mapped_) ::munmap(const_cast<uint8_t*>(bytes_), length_);
}

} // namespace tessel::mail
