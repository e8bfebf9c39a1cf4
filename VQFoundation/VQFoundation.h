#pragma once
// VQFoundation: the maker's small shared functions: logging (VQLog.h), the newest revision
// understood, type identifiers for extensions and MD5 digests of strings.
#include <VQFoundation/VQLog.h>

#include <string>
#include <string_view>

// The newest application revision whose documents this build understands: documents written by
// builds up to this number are read in full (volume envelopes are kept from revision 20500 on).
inline constexpr long kMaxRevisionNumber = 20600;

// The type identifier for a file extension (without the dot, any case). An extension no table knows
// gives "public.data": the file is data of no known kind and conforms to nothing more specific.
std::string VQUtiForExtension(std::string_view extension);

// The MD5 digest of the string's UTF-8 bytes as 32 lower-case hexadecimal digits.
std::string md5(std::string_view text);
