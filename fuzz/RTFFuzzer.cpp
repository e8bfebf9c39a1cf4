// libFuzzer target: each input is rich text as a title stores it, read as the text system reads
// it (flattened RTFD, or plain RTF when it begins "{\rtf"). What reads is written again and reads
// back with the same characters, but for attachment characters that carry no attachment (a
// reference to a file the text does not hold), which writing leaves out.
#include <fuzz/FuzzProcess.h>

#include <Platform/text/Attributes.h>
#include <Platform/text/RTFD.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::u16string keptCharacters(const platform::text::AttributedString& text) {
    using namespace platform::text;
    std::u16string kept;
    const std::u16string& units = text.utf16();
    for (unsigned long i = 0; i < units.size(); ++i)
        if (units[i] != AttachmentCharacter || text.attributeAtIndex(AttachmentAttributeName, i)) kept += units[i];
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using platform::text::RTFD;
    const auto text = RTFD::attributedStringFromData(platform::Data(data, data + size));
    if (!text) return 0;
    const platform::Data written = RTFD::dataFromAttributedString(*text, platform::Range{0, text->length()});
    const auto back = RTFD::attributedStringFromData(written);
    if (!back || back->utf16() != keptCharacters(*text)) {
        std::fprintf(stderr, "RTF fuzzer: the text read does not read back as written:\n%s\nbecame\n%s\n",
                     text->string().c_str(), back ? back->string().c_str() : "nothing");
        std::abort();
    }
    return 0;
}
