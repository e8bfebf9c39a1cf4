#pragma once
// NSLocale(PVAdditions): the language of the user, for the document's language code and the
// localized title tokens. Safe on any thread; read afresh from the environment on each call.
#include <optional>
#include <string>

// The language code of the user's first preferred language ("de" for "de-CH"); nothing when the
// user has none.
std::optional<std::string> preferredUserLanguage();
