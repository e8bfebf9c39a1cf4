#include <Platform/net/ServicePublisher.h>

namespace platform::net {

void ServicePublisher::publish(std::string_view type, std::string_view name, uint16_t port) {
    publishService(serviceType(type), serviceName(name), port);
}

std::string ServicePublisher::serviceType(std::string_view type) {
    if (!type.empty() && type.back() == '.') type.remove_suffix(1);
    return std::string(type);
}

std::string ServicePublisher::serviceName(std::string_view name) {
    if (name.size() <= MaxNameBytes) return std::string(name);
    size_t cut = MaxNameBytes;
    // Back off over continuation bytes (10xxxxxx) to the first byte of the character cut through.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

}  // namespace platform::net
