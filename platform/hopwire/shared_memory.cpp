/*
 * Creates sealed in-memory files for passing between processes and maps the ones received. The
 * creator sets the size and then seals it; the receiver checks seals, type, size and access before
 * mapping, and the mapping object unmaps on destruction.
 */
#include "platform/hopwire/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessel::hopwire {

namespace {
constexpr int kRequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW;

bool refuse(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}
} // namespace

Ref<Fd> createSharedMemory(size_t size, const char* name) {
    if (size == 0 || size > kMaxSharedMemory) return nullptr;
    UniqueFd fd(::memfd_create(name ? name : "hopwire", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) return nullptr;
    if (::ftruncate(fd.get(), off_t(size)) != 0) return nullptr;
    // Sealed after ftruncate, because the grow seal would refuse the resize from 0. F_SEAL_SEAL
    // then blocks further seals, such as a write seal that would make the receiver's writable
    // mapping fail.
    if (::fcntl(fd.get(), F_ADD_SEALS, kRequiredSeals | F_SEAL_SEAL) != 0) return nullptr;
    return Fd::adopt(std::move(fd));
}

SharedMapping::~SharedMapping() {
    if (address_) ::munmap(address_, size_);
}

std::unique_ptr<SharedMapping> mapSharedMemory(const Ref<Object>& value, std::string* why) {
    auto fd = prim::cast<Fd>(value);
    if (!fd) return refuse(why, "not a descriptor"), nullptr;
    // Only a memory file takes seals; an ordinary file or a pipe answers
    // with an error here.
    const int seals = ::fcntl(fd->get(), F_GET_SEALS);
    if (seals < 0 || (seals & kRequiredSeals) != kRequiredSeals)
        return refuse(why, "not a sealed memory file"), nullptr;
    // Read after the seal check, so the size found here can no longer change before or after mmap.
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse(why, "not a memory file"), nullptr;
    if (st.st_size <= 0) return refuse(why, "empty region"), nullptr;
    if (uint64_t(st.st_size) > kMaxSharedMemory) return refuse(why, "region too large"), nullptr;
    const int access = ::fcntl(fd->get(), F_GETFL);
    if (access < 0 || (access & O_ACCMODE) != O_RDWR) return refuse(why, "region not writable"), nullptr;
    void* address = ::mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd->get(), 0);
    if (address == MAP_FAILED) return refuse(why, "mapping failed"), nullptr;
    // The mapping stays valid after the descriptor closes, so address and size are enough to keep.
    return std::make_unique<SharedMapping>(address, size_t(st.st_size));
}

} // namespace tessel::hopwire
