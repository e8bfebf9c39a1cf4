#pragma once
// VQMappedFileData: a range of a file mapped into memory, with the bytes either copied out (the
// copy neither depends on the file nor on the mapping) or read in place. Offsets need not be page
// aligned: the mapping starts at the page below and the slack is hidden from callers. Mapping
// failures are status numbers: 0, a system error number, or -50 for bad arguments and ranges.
//
// Immutable after construction; any thread. A file truncated under a mapping read in place raises
// SIGBUS on access: whole-file reads copy (or use readFileContents) instead.
#include <Platform/foundation/Types.h>

#include <cstdint>
#include <memory>
#include <string>

class VQMappedFileData {
public:
    // Modes: 1 read-only; 2 private copy-on-write (writes never reach the file); 3 shared writable.
    enum : int32_t { kModeReadOnly = 1, kModePrivate = 2, kModeShared = 3 };

    // The range (length 0: to the end of the file) mapped in the mode; with copyData the bytes are
    // copied out. A failed mapping gives an object without data.
    static std::shared_ptr<VQMappedFileData> dataWithContentsOfFile(const std::string& path, uint64_t offset,
                                                                    uint64_t length, int32_t mode, bool copyData);
    VQMappedFileData() = default;
    ~VQMappedFileData();
    VQMappedFileData(const VQMappedFileData&) = delete;
    VQMappedFileData& operator=(const VQMappedFileData&) = delete;
    bool initWithContentsOfFile(const std::string& path, uint64_t offset, uint64_t length, int32_t mode, bool copyData);

    void* mappedData() const { return mappedData_; }
    uint64_t mappedLength() const { return mappedLength_; }
    // The copy (copyData), else null.
    const std::shared_ptr<const platform::Data>& data() const { return copy_; }
    // The copy's bytes, or the mapping's; null without data.
    const uint8_t* bytes() const;
    uint64_t length() const;

    // Maps the range; on success the out-parameters hold the first byte of the range and its length.
    static int32_t mapFileAtPath(const std::string& path, uint64_t offset, uint64_t length, int32_t mode, void** data,
                                 uint64_t* mappedLength);
    // Unmaps a range mapFileAtPath gave; null or 0 does nothing and gives 0.
    static int32_t unmapData(void* data, uint64_t length);
    // Read and write (YES) or read only (NO) for a mapped range; null or 0 does nothing.
    static int32_t enableWriting(bool writable, void* data, uint64_t length);

private:
    void* mappedData_ = nullptr;
    uint64_t mappedLength_ = 0;
    std::shared_ptr<const platform::Data> copy_;
};
