/*
 * Builds errors and derives their texts from the user info. posix and malformed put a description,
 * and a path when it is not empty, into a dictionary and hand it to make. localizedDescription
 * reads that entry back, and description() quotes the result between domain and code.
 */
#include <Platform/foundation/Error.h>

#include <cstring>

namespace platform {

std::shared_ptr<Error> Error::make(std::string domain, long code, Dictionary userInfo) {
    return std::make_shared<Error>(std::move(domain), code, std::move(userInfo));
}

std::shared_ptr<Error> Error::posix(int errnoValue, const std::string& path) {
    Dictionary info{{LocalizedDescriptionKey, Value(std::strerror(errnoValue))}};
    if (!path.empty()) info.set(FilePathKey, path);
    return make(PosixDomain, errnoValue, std::move(info));
}

std::shared_ptr<Error> Error::malformed(const std::string& reason, const std::string& path) {
    Dictionary info{{LocalizedDescriptionKey, Value(reason)}};
    if (!path.empty()) info.set(FilePathKey, path);
    return make(PlatformDomain, MalformedDataCode, std::move(info));
}

Error::Error(std::string domain, long code, Dictionary userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

std::string Error::localizedDescription() const {
    const Value& v = userInfo_.get(LocalizedDescriptionKey);
    // A missing entry, or one that is not a string, falls through to the generic text: domain
    // "POSIX" with code 2 ends in "(POSIX error 2.)".
    if (v.isString()) return v.asString();
    return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string Error::localizedRecoverySuggestion() const {
    return userInfo_.get(LocalizedRecoverySuggestionKey).stringValue();
}

std::shared_ptr<Error> Error::underlyingError() const {
    const Value& v = userInfo_.get(UnderlyingErrorKey);
    // The dynamic cast also gives null for an object that is not an Error.
    return v.isObject() ? std::dynamic_pointer_cast<Error>(v.asObject()) : nullptr;
}

std::string Error::description() const {
    return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() + "\"";
}

}  // namespace platform
