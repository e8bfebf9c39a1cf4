#pragma once
// PVError: constructors of the errors that the model and the document report to their callers.
//
// Each user-info dictionary takes its entries in the order of the arguments and stops at the first
// nil one: a nil title gives an error without description and suggestion, a nil message one
// without suggestion.
#include <Platform/foundation/Error.h>
#include <Platform/foundation/Object.h>
#include <Platform/foundation/Value.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class PVError {
public:
    PVError() = delete;

    // The product's error domain and the user-info key of recovery info.
    static constexpr const char* Domain = "Pictorello";
    static constexpr const char* RecoveryInfoKey = "PVRecoveryInfo";

    // Domain "Pictorello": the title as localized description, the message as recovery suggestion.
    static std::shared_ptr<platform::Error> errorWithCode(long code, const std::optional<std::string>& title,
                                                          const std::optional<std::string>& message);
    // Domain "Pictorello" with the underlying error's code (0 without one), the underlying error under
    // platform::Error::UnderlyingErrorKey, then the title and the message. Without an underlying
    // error the title and the message are kept.
    static std::shared_ptr<platform::Error> errorWithUnderlyingError(const std::shared_ptr<platform::Error>& error,
                                                                     const std::optional<std::string>& title,
                                                                     const std::optional<std::string>& message);
    // The given domain and code; header, body, recovery attempter, recovery options and recovery info
    // (under "PVRecoveryInfo"), in that order.
    static std::shared_ptr<platform::Error> errorWithDomain(
        const std::string& domain, long code, const std::optional<std::string>& header,
        const std::optional<std::string>& body, const std::shared_ptr<platform::Object>& recoveryAttempter,
        const std::optional<std::vector<std::string>>& recoveryOptions, const platform::Value& recoveryInfo);
};
