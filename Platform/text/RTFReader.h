#pragma once
// RTFReader: reads RTF into attributed text: the words RTFWriter writes (see there) and what other
// writers commonly produce. RTF is outside input, read within bounds:
// - at most 64 MiB, groups nested at most 256 deep, numbers within 32 bits (a word with a larger
//   number is ignored), "\bin" data only as long as the bytes that are left;
// - "\'hh" bytes are decoded in the code page of "\ansicpg" (or of the font's "\fcharset") with
//   iconv, "\uN" with its "\ucN" fallback characters skipped; bytes that are not text in that code
//   page, code points out of range and NUL characters become U+FFFD (NULs are dropped from font
//   and attachment names): text must stay writable as a property list, which holds no NUL;
// - destinations it does not read ("\*" groups, pictures, style sheets, document information) are
//   skipped whole.
// Input that is not RTF gives nothing; input that breaks off, or nests too deep, gives the text up
// to that point. Both are logged. Pure functions of their arguments, safe on any thread.
#include <Platform/foundation/Types.h>
#include <Platform/text/MutableAttributedString.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::text {

class RTFReader {
public:
    static constexpr size_t kMaxBytes = size_t(64) << 20;
    static constexpr int kMaxDepth = 256;

    // The bytes of an attachment file named by a "\NeXTGraphic" reference, or null when there is
    // none of that name (the attachment character then carries no attachment).
    using AttachmentSource = std::function<std::shared_ptr<const Data>(const std::string& fileName)>;

    static std::shared_ptr<MutableAttributedString> read(std::string_view rtf,
                                                         const AttachmentSource& attachments = {});
    static std::shared_ptr<MutableAttributedString> read(const Data& rtf, const AttachmentSource& attachments = {});

    // Whether the bytes begin as RTF does ("{\rtf").
    static bool looksLikeRTF(std::string_view bytes);
};

}  // namespace platform::text
