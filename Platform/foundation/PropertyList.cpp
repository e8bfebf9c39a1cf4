/*
 * Picks the codec for a property list and hands the work to it. Reading checks the size, looks at
 * the leading bytes and passes the buffer with the limits to the binary or XML reader; writing
 * goes by the format asked for. The detail functions give failures one message prefix and two
 * exception names, one for bad input and one for unwritable values.
 */
#include <Platform/foundation/PropertyList.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/UTF8.h>
#include <Platform/foundation/detail/PropertyListCodec.h>

#include <cstring>

namespace platform {

namespace detail {

// Always throws, so callers need no return after it.
void malformedPropertyList(const std::string& reason) {
    throw Exception(Exception::Malformed, "property list: " + reason);
}

void unwritablePropertyList(const std::string& reason) {
    throw Exception(Exception::InvalidArgument, "property list: " + reason);
}

// Returns null for acceptable text, otherwise a string literal the caller must not free.
const char* propertyListStringFault(std::string_view text) {
    if (!isValidUTF8(text)) return "string is not UTF-8";
    // NUL is valid UTF-8, so the check above lets it through.
    if (text.find('\0') != std::string_view::npos) return "string holds a NUL character";
    return nullptr;
}

}  // namespace detail

Value PropertyList::read(const Data& bytes, PropertyListFormat* format, const PropertyListLimits& limits) {
    return read(bytes.data(), bytes.size(), format, limits);
}

Value PropertyList::read(const void* bytes, size_t length, PropertyListFormat* format,
                         const PropertyListLimits& limits) {
    auto* p = static_cast<const uint8_t*>(bytes);
    if (length == 0) detail::malformedPropertyList("empty input");
    if (length > limits.maxBytes) detail::malformedPropertyList("input larger than the limit");
    // The length test keeps memcmp inside the buffer; a five-byte "bplis" therefore goes to the
    // XML reader.
    bool binary = length >= 6 && std::memcmp(p, "bplist", 6) == 0;
    Value value = binary ? detail::readBinaryPropertyList(p, length, limits)
                         : detail::readXMLPropertyList(p, length, limits);
    // Set only after decoding succeeds: when a reader throws, the caller's variable keeps its old
    // value.
    if (format) *format = binary ? PropertyListFormat::Binary : PropertyListFormat::XML;
    return value;
}

Data PropertyList::write(const Value& value, PropertyListFormat format) {
    return format == PropertyListFormat::XML ? detail::writeXMLPropertyList(value)
                                             : detail::writeBinaryPropertyList(value);
}

}  // namespace platform
