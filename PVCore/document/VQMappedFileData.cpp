/*
 * Maps a byte range of a file at any offset and hands out a pointer to its first byte. The static
 * functions do the work and return status numbers, while an object wraps one mapping, with an
 * optional copy, and unmaps it on destruction. Callers keep only the range's own address and
 * length; unmapping and changing protection work out the page-aligned start again through
 * pageRange, so both need the values that mapFileAtPath gave.
 */
#include <PVCore/document/VQMappedFileData.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int32_t kParameterError = -50;

uint64_t pageSize() {
    static const uint64_t size = uint64_t(sysconf(_SC_PAGESIZE));
    return size;
}

// The page-aligned start and length that cover [address, address + length); false on overflow.
bool pageRange(void* data, uint64_t length, void** start, size_t* total) {
    // With pages of 4096 bytes, address 0x5010 and length 100 give a slack of 16, a start of
    // 0x5000 and a total of 116.
    const uintptr_t address = reinterpret_cast<uintptr_t>(data);
    const uintptr_t slack = address % pageSize();
    uint64_t sum = 0;
    if (__builtin_add_overflow(length, uint64_t(slack), &sum) || sum > SIZE_MAX) return false;
    *start = reinterpret_cast<void*>(address - slack);
    *total = size_t(sum);
    return true;
}

}  // namespace

std::shared_ptr<VQMappedFileData> VQMappedFileData::dataWithContentsOfFile(const std::string& path, uint64_t offset,
                                                                           uint64_t length, int32_t mode, bool copyData) {
    auto data = std::make_shared<VQMappedFileData>();
    data->initWithContentsOfFile(path, offset, length, mode, copyData);
    return data;
}

bool VQMappedFileData::initWithContentsOfFile(const std::string& path, uint64_t offset, uint64_t length, int32_t mode,
                                              bool copyData) {
    void* mapped = nullptr;
    uint64_t mappedLength = 0;
    // On failure the members keep their null and 0, so the destructor's unmapData does nothing.
    if (mapFileAtPath(path, offset, length, mode, &mapped, &mappedLength) != 0) return false;
    mappedData_ = mapped;
    mappedLength_ = mappedLength;
    // The mapping stays beside the copy until destruction, so mappedData() remains usable while
    // bytes() prefers the copy.
    if (copyData) {
        const auto* p = static_cast<const uint8_t*>(mapped);
        copy_ = std::make_shared<const platform::Data>(p, p + mappedLength);
    }
    return true;
}

VQMappedFileData::~VQMappedFileData() { unmapData(mappedData_, mappedLength_); }

const uint8_t* VQMappedFileData::bytes() const {
    if (copy_) return copy_->data();
    return static_cast<const uint8_t*>(mappedData_);
}

uint64_t VQMappedFileData::length() const { return copy_ ? copy_->size() : mappedLength_; }

int32_t VQMappedFileData::mapFileAtPath(const std::string& path, uint64_t offset, uint64_t length, int32_t mode,
                                        void** data, uint64_t* mappedLength) {
    if (data) *data = nullptr;
    if (mappedLength) *mappedLength = 0;
    if (path.empty() || !data || !mappedLength) return kParameterError;
    // Without blocking: a FIFO opens at once and then has no size to map.
    const int fd = ::open(path.c_str(), (mode == kModeShared ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    // Closes the descriptor on every return below. A mapping outlives its descriptor, and a
    // returned errno is read before the destructor runs, so close cannot change it.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (fstat(fd, &info) != 0) return errno;
    const uint64_t size = info.st_size > 0 ? uint64_t(info.st_size) : 0;
    uint64_t end = 0;
    if (length > 0) {
        // In a file of 1000 bytes, offset 900 with length 100 ends at 1000 and passes; length 101
        // is refused, not shortened.
        if (__builtin_add_overflow(offset, length, &end) || end > size) return kParameterError;
    } else {
        if (size <= offset) return kParameterError;  // an empty file cannot be mapped
        length = size - offset;
    }
    // Checked only after the file is opened and measured, so a bad mode on a missing file gives
    // the system's error number, not -50.
    if (mode < kModeReadOnly || mode > kModeShared) return kParameterError;
    // mmap takes only page-aligned offsets. With 4096-byte pages, offset 5000 and length 100 give
    // a slack of 904: 1004 bytes are mapped from 4096, and the caller gets base + 904.
    const uint64_t slack = offset % pageSize();
    uint64_t total = 0;
    if (__builtin_add_overflow(length, slack, &total) || total > SIZE_MAX) return kParameterError;
    // The private mode may ask for PROT_WRITE on a descriptor opened read-only, since its writes
    // go to private copies of the pages.
    const int protection = mode == kModeReadOnly ? PROT_READ : PROT_READ | PROT_WRITE;
    const int sharing = mode == kModeShared ? MAP_SHARED : MAP_PRIVATE;
    void* base = mmap(nullptr, size_t(total), protection, sharing, fd, off_t(offset - slack));
    if (base == MAP_FAILED) return errno;
    *data = static_cast<uint8_t*>(base) + slack;
    *mappedLength = length;
    return 0;
}

int32_t VQMappedFileData::unmapData(void* data, uint64_t length) {
    if (!data || length == 0) return 0;
    void* start = nullptr;
    size_t total = 0;
    if (!pageRange(data, length, &start, &total)) return kParameterError;
    return munmap(start, total) == 0 ? 0 : errno;
}

int32_t VQMappedFileData::enableWriting(bool writable, void* data, uint64_t length) {
    if (!data || length == 0) return 0;
    void* start = nullptr;
    size_t total = 0;
    if (!pageRange(data, length, &start, &total)) return kParameterError;
    // Protection changes by whole pages, so bytes beside the range in its first and last page
    // change with it. A range mapped read-only is MAP_PRIVATE, so writes enabled here stay in
    // memory.
    return mprotect(start, total, writable ? PROT_READ | PROT_WRITE : PROT_READ) == 0 ? 0 : errno;
}
