/*
 * Packs attributed text and its attachments into one block of bytes, and reads them back from such
 * a block or from a folder. Writing lets RTFWriter make the RTF and list the attachments, then
 * lays out names, lengths and contents in that order. Both ways of reading gather a map from file
 * name to bytes, which textFromFiles hands to RTFReader: the RTF as the text, the rest as the
 * source its attachment names are looked up in. A block that is plain RTF skips the map.
 */
#include <Platform/text/RTFD.h>

#include <Platform/foundation/FileNames.h>
#include <Platform/foundation/Log.h>
#include <Platform/text/RTFReader.h>
#include <Platform/text/RTFWriter.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::text {

namespace {

constexpr const char* kTextFileName = "TXT.rtf";
constexpr uint32_t kFileNode = 1;
constexpr uint32_t kFolderNode = 3;

using Files = std::map<std::string, std::shared_ptr<const Data>>;

void appendUInt32(Data& out, uint32_t value) {
    // Low byte first, whatever the machine's own order: 3 becomes 03 00 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// Reads the flattened form front to back; every read is checked against the bytes left.
class Reader {
public:
    explicit Reader(const Data& data) : data_(data) {}

    // The text file and the attachment files of the container; nothing when it is broken.
    std::optional<Files> read() {
        std::optional<uint32_t> version;
        // The operands run in order: the number is read once the four letters have matched and
        // moved position_ past them.
        if (!bytes("rtfd") || !(version = number()) || *version != 0) return fail("not a flattened RTFD container");
        std::optional<uint32_t> type = number();
        if (!type || *type != kFolderNode) return fail("the container does not hold a folder");
        std::optional<uint32_t> count = number();
        // Each entry takes at least 8 bytes (its name length and its entry length).
        if (!count || *count > left() / 8) return fail("the folder announces more entries than it can hold");
        // The names of all entries come first, then all lengths, then the contents, so each part
        // has its own loop.
        std::vector<std::string> names;
        for (uint32_t i = 0; i < *count; ++i) {
            std::optional<uint32_t> length = number();
            if (!length || *length > left()) return fail("a name runs past the end");
            names.emplace_back(reinterpret_cast<const char*>(data_.data() + position_), *length);
            position_ += *length;
        }
        std::vector<uint32_t> lengths;
        // Summed in 64 bits: two lengths near 4 GiB would wrap a 32-bit total and pass the check
        // below.
        uint64_t total = 0;
        for (uint32_t i = 0; i < *count; ++i) {
            std::optional<uint32_t> length = number();
            if (!length) return fail("the entry lengths run past the end");
            lengths.push_back(*length);
            total += *length;
        }
        if (total > left()) return fail("the entries run past the end");
        Files files;
        for (uint32_t i = 0; i < *count; ++i) {
            size_t start = position_;
            // Moved on before the checks, so that an entry passed over still leaves position_ at
            // the start of the next. The total checked above keeps this within the data.
            position_ += lengths[i];
            const std::string& name = names[i];
            if (name == "." || name == "__@PreferredName@__") continue;
            if (!isSinglePathComponent(name) || name.find('\0') != std::string::npos) {
                logFormat("RTFD: the entry name \"%s\" is not one file name; the entry is passed over", name.c_str());
                continue;
            }
            // Without its 4 type bytes an entry would make the copy below start past its own end.
            if (lengths[i] < 4) return fail("an entry is shorter than its type");
            uint32_t nodeType = 0;
            for (int k = 0; k < 4; ++k) nodeType |= uint32_t(data_[start + k]) << (8 * k);
            if (nodeType != kFileNode) {
                logFormat("RTFD: the entry \"%s\" is not a file; it is passed over", name.c_str());
                continue;
            }
            // The first entry of a name wins; later ones are not copied.
            if (!files.contains(name))
                files.emplace(name, std::make_shared<const Data>(data_.begin() + start + 4, data_.begin() + start + lengths[i]));
        }
        return files;
    }

private:
    size_t left() const { return data_.size() - position_; }

    bool bytes(const char* expected) {
        size_t length = std::strlen(expected);
        if (left() < length || std::memcmp(data_.data() + position_, expected, length) != 0) return false;
        position_ += length;
        return true;
    }

    std::optional<uint32_t> number() {
        if (left() < 4) return std::nullopt;
        uint32_t value = 0;
        for (int k = 0; k < 4; ++k) value |= uint32_t(data_[position_ + k]) << (8 * k);
        position_ += 4;
        return value;
    }

    std::nullopt_t fail(const char* problem) {
        logFormat("RTFD: %s; nothing is read", problem);
        return std::nullopt;
    }

    // A reference: the data must outlive the reader.
    const Data& data_;
    size_t position_ = 0;
};

std::shared_ptr<MutableAttributedString> textFromFiles(const Files& files) {
    auto text = files.find(kTextFileName);
    if (text == files.end() || !text->second) {
        logFormat("RTFD: no \"%s\"; nothing is read", kTextFileName);
        return nullptr;
    }
    // The callback borrows `files`, which lasts through the read. The text file itself is never
    // given out as an attachment.
    return RTFReader::read(*text->second, [&](const std::string& name) -> std::shared_ptr<const Data> {
        if (name == kTextFileName) return nullptr;
        auto file = files.find(name);
        return file == files.end() ? nullptr : file->second;
    });
}

std::optional<Data> readRegularFile(const std::filesystem::path& path, size_t limit) {
    struct stat info;
    // lstat does not follow links, so a symbolic link is not a regular file here and gives
    // nothing.
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || size_t(info.st_size) > limit) return std::nullopt;
    std::ifstream stream(path, std::ios::binary);
    Data bytes(size_t(info.st_size));
    if (!stream.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) return std::nullopt;
    return bytes;
}

}  // namespace

Data RTFD::dataFromAttributedString(const AttributedString& text, Range range) {
    std::vector<TextAttachment> attachments;
    // Runs first, since it fills `attachments`. The entries hold pointers to `rtf` and to the
    // attachments' bytes, so neither may change or go until the block is written.
    Data rtf = RTFWriter::write(text, range, &attachments);
    std::vector<std::pair<std::string, const Data*>> entries{{kTextFileName, &rtf}};
    static const Data kNoBytes;
    for (const TextAttachment& attachment : attachments)
        entries.emplace_back(attachment.fileName, attachment.contents ? attachment.contents.get() : &kNoBytes);

    Data out{'r', 't', 'f', 'd'};
    appendUInt32(out, 0);
    appendUInt32(out, kFolderNode);
    appendUInt32(out, uint32_t(entries.size()));
    for (const auto& [name, bytes] : entries) {
        appendUInt32(out, uint32_t(name.size()));
        out.insert(out.end(), name.begin(), name.end());
    }
    // The 4 bytes of the node type count too: a file of 10 bytes is announced as 14.
    for (const auto& [name, bytes] : entries) appendUInt32(out, uint32_t(bytes->size() + 4));
    for (const auto& [name, bytes] : entries) {
        appendUInt32(out, kFileNode);
        out.insert(out.end(), bytes->begin(), bytes->end());
    }
    return out;
}

std::shared_ptr<MutableAttributedString> RTFD::attributedStringFromData(const Data& data) {
    if (data.size() > kMaxBytes) {
        logFormat("RTFD: %zu bytes is more than the %zu read; nothing is read", data.size(), kMaxBytes);
        return nullptr;
    }
    if (RTFReader::looksLikeRTF(std::string_view(reinterpret_cast<const char*>(data.data()), data.size())))
        return RTFReader::read(data);
    std::optional<Files> files = Reader(data).read();
    return files ? textFromFiles(*files) : nullptr;
}

std::shared_ptr<MutableAttributedString> RTFD::attributedStringFromFolder(const std::filesystem::path& folder) {
    Files files;
    // One budget for the whole folder: after 60 MiB a file of 5 MiB is passed over, and smaller
    // ones may still fit.
    size_t budget = kMaxBytes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        if (!isSinglePathComponent(name)) continue;
        std::optional<Data> bytes = readRegularFile(entry.path(), budget);
        if (!bytes) {
            logFormat("RTFD: \"%s\" is not a regular file within the size limit; it is passed over", name.c_str());
            continue;
        }
        // Cannot go below 0: readRegularFile refuses a file larger than the budget.
        budget -= bytes->size();
        files.emplace(std::move(name), std::make_shared<const Data>(std::move(*bytes)));
    }
    // When the folder cannot be opened the loop above has no entries, and the error is seen here.
    if (error) {
        logFormat("RTFD: the folder %s cannot be read (%s)", folder.c_str(), error.message().c_str());
        return nullptr;
    }
    return textFromFiles(files);
}

}  // namespace platform::text
