#pragma once
// StringsTable: the parser of ".strings" text files, the localized strings of a bundle.
//
// Entries are `"key" = "value";` or `"key";` (the value is the key); strings may also stand
// unquoted when they consist of letters, digits and "_.$:/-". Blanks, /* */ and // comments may
// stand between tokens. Quoted strings take the escapes \" \\ \n \t \r and \Uxxxx (or \uxxxx, a
// UTF-16 code unit; surrogate pairs combine); any other escaped character stands for itself.
// Text is UTF-8, with or without a byte-order mark. A later entry replaces an earlier one.
#include <map>
#include <string>
#include <string_view>

namespace platform {

class StringsTable {
public:
    // Parses `text`. On malformed text, `entries` keeps what came before the fault and `error`
    // says where and what ("line 3: expected ';'").
    static StringsTable parse(std::string_view text);

    const std::map<std::string, std::string>& entries() const { return entries_; }
    const std::string& error() const { return error_; }  // "" when the text was well formed

    // The value for `key`, or nullptr.
    const std::string* find(const std::string& key) const;

private:
    std::map<std::string, std::string> entries_;
    std::string error_;
};

}  // namespace platform
