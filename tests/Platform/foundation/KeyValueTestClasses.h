/*
 * Supplies key-value tests with objects on which access by key and typed calls end in the same
 * methods. In the transform and the node, a key goes first to a static table of getter and setter
 * lambdas that call the public accessors, and on to the Object base when the table has no answer.
 * The announcing setters open a KeyValueChangeScope and then store under the object's lock; the
 * quiet setters just store. The forwarding item has no table and passes undefined keys to a node
 * it creates itself.
 */
#pragma once
// Small observable classes for the key-value coding and observing tests: a transform with a
// position, the dependent keys "x" and "y" and a clamped "zoom"; a node with a name, a child node, a
// transform and an ordered list "points"; an item that forwards unknown keys to a helper node.
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/Object.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvtest {

using platform::KeyTable;
using platform::KeyValueChangeKind;
using platform::KeyValueChangeScope;
using platform::Value;

class TestTransform : public platform::Object {
public:
    double x() const { std::lock_guard g(lock()); return x_; }
    double y() const { std::lock_guard g(lock()); return y_; }
    double zoom() const { std::lock_guard g(lock()); return zoom_; }

    void setPosition(double x, double y) {
        // Declared before the guard and so destroyed after it: this method holds no lock when the
        // change begins or ends, and code run at either moment can use the getters, which take the
        // same lock.
        KeyValueChangeScope change(*this, "position");
        std::lock_guard g(lock());
        x_ = x;
        y_ = y;
    }
    // Announces "position", not "x", because it goes through setPosition with the current y: at
    // (1, 2), setX(5) becomes setPosition(5, 2). The lock y() takes is released before setPosition
    // takes it.
    void setX(double x) { setPosition(x, y()); }
    void setY(double y) { setPosition(x(), y); }
    void setZoom(double zoom) {
        KeyValueChangeScope change(*this, "zoom");
        std::lock_guard g(lock());
        zoom_ = zoom;
    }

    Value valueForKey(const std::string& key) const override {
        if (auto value = keys().get(*this, key)) return *value;
        return Object::valueForKey(key);
    }
    void setValueForKey(const Value& value, const std::string& key) override {
        if (!keys().set(*this, key, value)) Object::setValueForKey(value, key);
    }
    // Nil has no double to stand for it, so "zoom" goes back to 1, its initial value, through the
    // announcing setter.
    void setNilValueForKey(const std::string& key) override {
        if (key == "zoom") setZoom(1);
        else Object::setNilValueForKey(key);
    }
    // Corrects the value in place for the caller to store; nothing is set here, and setZoom itself
    // applies no bound. For "zoom", 0 and -3 become 1e-6, 2.5 stays as it is, and a non-number is
    // refused and left unchanged.
    bool validateValue(Value& value, const std::string& key) override {
        if (key != "zoom") return Object::validateValue(value, key);
        if (!value.isNumber()) return false;
        value = std::max(value.doubleValue(), 1e-6);
        return true;
    }
    // Needed because setX, setY and setPosition announce only "position"; this ties the two
    // coordinates to it.
    std::vector<std::string> keyPathsForValuesAffectingValueForKey(const std::string& key) const override {
        if (key == "x" || key == "y") return {"position"};
        return Object::keyPathsForValuesAffectingValueForKey(key);
    }

private:
    static const KeyTable<TestTransform>& keys() {
        // Built once, on first use, and shared by all instances, which is why each lambda takes
        // the object as an argument. "position" reads as a two-element array and has no setter
        // lambda.
        static const KeyTable<TestTransform> table{
            {"position", [](const TestTransform& t) -> Value { return Value::array({t.x(), t.y()}); }, nullptr},
            {"x", [](const TestTransform& t) -> Value { return t.x(); },
             [](TestTransform& t, const Value& v) { t.setX(v.doubleValue()); }},
            {"y", [](const TestTransform& t) -> Value { return t.y(); },
             [](TestTransform& t, const Value& v) { t.setY(v.doubleValue()); }},
            {"zoom", [](const TestTransform& t) -> Value { return t.zoom(); },
             [](TestTransform& t, const Value& v) { t.setZoom(v.doubleValue()); }},
        };
        return table;
    }

    double x_ = 0, y_ = 0, zoom_ = 1;
};

class TestNode : public platform::Object {
public:
    std::string name() const { std::lock_guard g(lock()); return name_; }
    void setName(std::string name) {
        KeyValueChangeScope change(*this, "name");
        std::lock_guard g(lock());
        name_ = std::move(name);
    }
    std::shared_ptr<TestNode> child() const { std::lock_guard g(lock()); return child_; }
    void setChild(std::shared_ptr<TestNode> child) {
        KeyValueChangeScope change(*this, "child");
        setChildQuietly(std::move(child));
    }
    // Storage setter: changes the child without announcing it.
    void setChildQuietly(std::shared_ptr<TestNode> child) {
        std::lock_guard g(lock());
        child_ = std::move(child);
    }
    std::shared_ptr<TestTransform> transform() const { std::lock_guard g(lock()); return transform_; }
    void setTransform(std::shared_ptr<TestTransform> transform) {
        KeyValueChangeScope change(*this, "transform");
        setTransformQuietly(std::move(transform));
    }
    void setTransformQuietly(std::shared_ptr<TestTransform> transform) {
        std::lock_guard g(lock());
        transform_ = std::move(transform);
    }

    std::vector<std::string> points() const { std::lock_guard g(lock()); return points_; }
    // index may equal the size, which appends; a larger one is outside the list. With points a, b,
    // inserting c at 1 gives a, c, b, and the announced index 1 is c's place in the new list.
    void insertPoint(std::string point, size_t index) {
        KeyValueChangeScope change(*this, "points", KeyValueChangeKind::Insertion, {index});
        std::lock_guard g(lock());
        points_.insert(points_.begin() + long(index), std::move(point));
    }
    // Here index must be below the size, and the announced index is the place the point had before
    // later points move down by one.
    void removePoint(size_t index) {
        KeyValueChangeScope change(*this, "points", KeyValueChangeKind::Removal, {index});
        std::lock_guard g(lock());
        points_.erase(points_.begin() + long(index));
    }
    void replacePoint(size_t index, std::string point) {
        KeyValueChangeScope change(*this, "points", KeyValueChangeKind::Replacement, {index});
        std::lock_guard g(lock());
        points_[index] = std::move(point);
    }

    Value valueForKey(const std::string& key) const override {
        if (auto value = keys().get(*this, key)) return *value;
        return Object::valueForKey(key);
    }
    void setValueForKey(const Value& value, const std::string& key) override {
        if (!keys().set(*this, key, value)) Object::setValueForKey(value, key);
    }

private:
    static const KeyTable<TestNode>& keys() {
        static const KeyTable<TestNode> table{
            {"name", [](const TestNode& n) -> Value { return n.name(); },
             [](TestNode& n, const Value& v) { n.setName(v.asString()); }},
            {"child", [](const TestNode& n) -> Value { return n.child(); },
             [](TestNode& n, const Value& v) { n.setChild(v.objectAs<TestNode>()); }, false},
            {"transform", [](const TestNode& n) -> Value { return n.transform(); },
             [](TestNode& n, const Value& v) { n.setTransform(v.objectAs<TestTransform>()); }, false},
            {"points",
             [](const TestNode& n) -> Value {
                 platform::Array list;
                 for (const auto& p : n.points()) list.push_back(p);
                 return list;
             },
             nullptr, false},
        };
        return table;
    }

    std::string name_;
    std::shared_ptr<TestNode> child_;
    std::shared_ptr<TestTransform> transform_;
    std::vector<std::string> points_;
};

// Answers "title" itself and forwards every other key to its helper node.
class TestForwardingItem : public platform::Object {
public:
    TestForwardingItem() : helper_(platform::make<TestNode>()) {}
    const std::shared_ptr<TestNode>& helper() const { return helper_; }

    Value valueForKey(const std::string& key) const override {
        if (key == "title") return std::string("item");
        return Object::valueForKey(key);
    }
    // Restarts the lookup on the helper: "name" is answered by the node's table, and a key the
    // node lacks ends in the node's own Object fallback.
    Value valueForUndefinedKey(const std::string& key) const override { return helper_->valueForKey(key); }
    // A forwarded write is announced on the helper, not on this item, since the helper's own
    // setter opens the scope.
    void setValueForUndefinedKey(const Value& value, const std::string& key) override {
        helper_->setValueForKey(value, key);
    }

private:
    std::shared_ptr<TestNode> helper_;
};

}  // namespace kvtest
