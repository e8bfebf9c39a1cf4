#pragma once
// The readable name of a C++ type ("PVColor", "platform::Error", "std::runtime_error"), for class
// names and log lines.
#include <string>
#include <typeinfo>

namespace platform {

std::string demangledTypeName(const std::type_info& type);

}  // namespace platform
