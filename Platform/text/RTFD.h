#pragma once
// RTFD: rich text with attachments, in its flattened form (one block of bytes) and as a ".rtfd"
// folder. Both hold "TXT.rtf", the RTF of the text (see RTFWriter), and one file per attachment,
// named by the "\NeXTGraphic" references of the RTF.
//
// The flattened form, all numbers 32-bit little-endian: "rtfd", 0, then a folder node:
//   3, count, count names (each its length and bytes), count entry lengths, the entries;
// each entry is a node of its own: 1 and the file's bytes, or a folder node. Entries named "." and
// "__@PreferredName@__" are the container's own and are passed over; nested folders are not read.
//
// Outside input, read within bounds: at most 64 MiB, counts and lengths never beyond the bytes
// left, attachment names one path component (a name such as "../x" is refused); attachment bytes
// are carried, never opened. Data that begins "{\rtf" is read as plain RTF. Broken data gives
// nothing (logged). Pure functions, safe on any thread.
#include <Platform/foundation/Range.h>
#include <Platform/foundation/Types.h>
#include <Platform/text/MutableAttributedString.h>

#include <filesystem>
#include <memory>

namespace platform::text {

class RTFD {
public:
    static constexpr size_t kMaxBytes = size_t(64) << 20;

    static Data dataFromAttributedString(const AttributedString& text, Range range);
    static std::shared_ptr<MutableAttributedString> attributedStringFromData(const Data& data);
    // A ".rtfd" folder: its "TXT.rtf" and the regular files beside it.
    static std::shared_ptr<MutableAttributedString> attributedStringFromFolder(const std::filesystem::path& folder);
};

}  // namespace platform::text
