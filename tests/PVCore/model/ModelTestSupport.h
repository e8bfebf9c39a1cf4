#pragma once
// Helpers of the model tests: a log file to read back, and a small observable PVObject.
#include <PVCore/model/PVObject.h>

#include <Platform/foundation/KeyValueChangeScope.h>
#include <VQFoundation/VQLog.h>
#include <tests/support/TestSupport.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace pvtest {

// Sends the VQLog lines to a file of its own while it lives; `text()` reads what was written. (The
// platform layer's own lines are collected by LogCapture in tests/support.)
class VQLogCapture {
public:
    VQLogCapture() { VQLogOpen((directory_ / "test.log").string()); }
    ~VQLogCapture() { VQLogClose(); }
    std::string text() const {
        std::ifstream in(directory_ / "test.log");
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    size_t count(const std::string& needle) const {
        const std::string all = text();
        size_t n = 0;
        for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) ++n;
        return n;
    }

private:
    TemporaryDirectory directory_;
};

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
