/*
 * Builds platform::Error objects from optional texts and recovery details. The three factories
 * chain their entries through UserInfo, which keeps them up to the first null and drops the rest,
 * so the order of the add calls decides what survives a missing argument. Two factories use this
 * class's own Domain, while errorWithDomain takes the domain from its caller.
 */
#include <PVCore/model/PVError.h>

#include <utility>

namespace {

// User info built in order that stops at the first nil entry.
class UserInfo {
public:
    // The null test comes before the store, so the null itself is not kept, and the flag stays set
    // for the rest of the chain. With A, null, B added in turn, the dictionary holds A alone.
    UserInfo& add(const char* key, platform::Value value) {
        if (value.isNull()) complete_ = true;
        if (!complete_) entries_.emplace_back(key, std::move(value));
        return *this;
    }
    // Missing text becomes a null value, which ends the list in the other overload.
    UserInfo& add(const char* key, const std::optional<std::string>& text) {
        return add(key, text ? platform::Value(*text) : platform::Value());
    }
    platform::Dictionary dictionary() const { return platform::Dictionary::fromEntries(entries_); }

private:
    std::vector<platform::Dictionary::Entry> entries_;
    bool complete_ = false;
};

}  // namespace

// The title goes in first: without it the message is dropped too, while a title without a message
// is kept.
std::shared_ptr<platform::Error> PVError::errorWithCode(long code, const std::optional<std::string>& title,
                                                        const std::optional<std::string>& message) {
    return platform::Error::make(Domain, code,
                                 UserInfo()
                                     .add(platform::Error::LocalizedDescriptionKey, title)
                                     .add(platform::Error::LocalizedRecoverySuggestionKey, message)
                                     .dictionary());
}

std::shared_ptr<platform::Error> PVError::errorWithUnderlyingError(const std::shared_ptr<platform::Error>& error,
                                                                   const std::optional<std::string>& title,
                                                                   const std::optional<std::string>& message) {
    UserInfo userInfo;
    // Without an underlying error the entry is left out rather than ending the list, so that the
    // title and the message are kept.
    if (error) userInfo.add(platform::Error::UnderlyingErrorKey, platform::Value(error));
    // The new error repeats the underlying error's code, or 0 without one, but under Domain, so
    // the code has to be read together with the underlying error.
    return platform::Error::make(Domain, error ? error->code() : 0,
                                 userInfo.add(platform::Error::LocalizedDescriptionKey, title)
                                     .add(platform::Error::LocalizedRecoverySuggestionKey, message)
                                     .dictionary());
}

std::shared_ptr<platform::Error> PVError::errorWithDomain(const std::string& domain, long code,
                                                          const std::optional<std::string>& header,
                                                          const std::optional<std::string>& body,
                                                          const std::shared_ptr<platform::Object>& recoveryAttempter,
                                                          const std::optional<std::vector<std::string>>& recoveryOptions,
                                                          const platform::Value& recoveryInfo) {
    // Stays null when no options are given, which ends the list and drops recoveryInfo as well. A
    // list that is present but empty gives an empty array, so recoveryInfo still follows.
    platform::Value options;
    if (recoveryOptions) {
        options = platform::Value::array();
        for (const auto& option : *recoveryOptions) options.push_back(option);
    }
    return platform::Error::make(domain, code,
                                 UserInfo()
                                     .add(platform::Error::LocalizedDescriptionKey, header)
                                     .add(platform::Error::LocalizedRecoverySuggestionKey, body)
                                     .add(platform::Error::RecoveryAttempterKey, platform::Value(recoveryAttempter))
                                     .add(platform::Error::LocalizedRecoveryOptionsKey, options)
                                     .add(RecoveryInfoKey, recoveryInfo)
                                     .dictionary());
}
