#pragma once
// Error: a recoverable failure reported to a caller, with a domain, a code and user info.
// The user info is a dictionary; the underlying error and a recovery attempter are held in it as
// object references.
#include <Platform/foundation/Object.h>
#include <Platform/foundation/Value.h>

#include <memory>
#include <string>

namespace platform {

class Error : public Object {
public:
    // Keys of the user info.
    static constexpr const char* LocalizedDescriptionKey = "LocalizedDescription";
    static constexpr const char* LocalizedRecoverySuggestionKey = "LocalizedRecoverySuggestion";
    static constexpr const char* LocalizedRecoveryOptionsKey = "LocalizedRecoveryOptions";
    static constexpr const char* RecoveryAttempterKey = "RecoveryAttempter";
    static constexpr const char* UnderlyingErrorKey = "UnderlyingError";
    static constexpr const char* FilePathKey = "FilePath";

    // Domains of the platform layer: POSIX errno values and our own decoders.
    static constexpr const char* PosixDomain = "POSIX";
    static constexpr const char* PlatformDomain = "platform";

    // Codes of the platform domain.
    static constexpr long MalformedDataCode = 1;  // input a decoder refused (a property list, an archive)

    static std::shared_ptr<Error> make(std::string domain, long code, Dictionary userInfo = {});
    // A platform-domain error for input a decoder refused: its reason as the description.
    static std::shared_ptr<Error> malformed(const std::string& reason, const std::string& path = {});
    // An error of the POSIX domain for an errno value, its text as the description.
    static std::shared_ptr<Error> posix(int errnoValue, const std::string& path = {});

    Error(std::string domain, long code, Dictionary userInfo);

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }
    const Dictionary& userInfo() const { return userInfo_; }

    // The description from the user info, else a generic text naming domain and code.
    std::string localizedDescription() const;
    std::string localizedRecoverySuggestion() const;  // "" when there is none
    std::shared_ptr<Error> underlyingError() const;

    std::string description() const override;

private:
    std::string domain_;
    long code_;
    Dictionary userInfo_;
};

}  // namespace platform
