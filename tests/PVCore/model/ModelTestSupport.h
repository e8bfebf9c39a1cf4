#pragma once
// Helpers of the model tests: a small observable PVObject.
#include <PVCore/model/PVObject.h>

#include <Platform/foundation/KeyValueChangeScope.h>
#include <VQFoundation/VQLog.h>
#include <tests/support/TestSupport.h>

#include <memory>
#include <string>

namespace pvtest {

// A PVObject with an integer "value" and an object "child", both announced by their setters.
class Node : public PVObject {
public:
    static std::shared_ptr<Node> make() { return platform::make<Node>(); }

    long value() const { return value_; }
    void setValue(long value) {
        platform::KeyValueChangeScope change(*this, "value");
        value_ = value;
    }
    std::shared_ptr<Node> child() const { return child_; }
    void setChild(std::shared_ptr<Node> child) {
        platform::KeyValueChangeScope change(*this, "child");
        child_ = std::move(child);
    }
    // Storage setter: changes the child without announcing it.
    void setChildQuietly(std::shared_ptr<Node> child) { child_ = std::move(child); }

    platform::Value valueForKey(const std::string& key) const override {
        if (key == "value") return platform::Value(value_);
        if (key == "child") return platform::Value(child_);
        return PVObject::valueForKey(key);
    }

private:
    long value_ = 0;
    std::shared_ptr<Node> child_;
};

}  // namespace pvtest
