#pragma once
// Coding: the interface of classes whose objects go into keyed archives, and the process-wide
// registry of those classes.
//
// A codable class derives from platform::Object and from Coding, and registers itself once (before
// its first archive is read) with its class chain, most derived first, as the archive's "$classes"
// record gives it ({"PVColor", "PVModelElement", "PVObject", "NSObject"}), and a factory that makes
// an object with its defaults. The archiver names an object by Object::className(), which must
// match the registered name.
//
// Decoding is two steps: the factory makes the object, the unarchiver records it, and only then
// `initWithCoder` reads its keys. So a child that refers back to an ancestor still being decoded
// (KeyedUnarchiver::decodeConditionalObject) gets the ancestor itself.
#include <Platform/foundation/Object.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class KeyedArchiver;
class KeyedUnarchiver;

class Coding {
public:
    virtual ~Coding() = default;

    // Writes the object's keys; each class writes its keys after its base class's.
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
    // Reads the keys back into an object made by the registered factory. Throws platform::Exception
    // for bad input (the unarchiver's decode calls do); false makes the decoded value null.
    virtual bool initWithCoder(KeyedUnarchiver& coder) = 0;

    using Factory = std::function<std::shared_ptr<Object>()>;
    struct ClassInfo {
        std::vector<std::string> classes;  // the class chain, most derived first
        Factory make;
    };

    // Registers (or replaces) a class. Throws Exception::InvalidArgument when `classes` does not begin
    // with `className` or `make` is empty. Thread-safe.
    static void registerClass(const std::string& className, std::vector<std::string> classes, Factory make);
    static std::optional<ClassInfo> registeredClass(std::string_view className);
};

}  // namespace platform
