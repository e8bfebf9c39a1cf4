#pragma once
// Object: the root of every reference-counted class that is observed, addressed by key or archived.
// Objects live in std::shared_ptr; back pointers are std::weak_ptr.
#include <memory>
#include <string>

namespace platform {

class Object : public std::enable_shared_from_this<Object> {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object();

    // The name of the object's class, "PVColor" or "platform::Error".
    virtual std::string className() const;
    // Text for logs; "<ClassName: 0x...>" unless a class says more.
    virtual std::string description() const;
};

}  // namespace platform
