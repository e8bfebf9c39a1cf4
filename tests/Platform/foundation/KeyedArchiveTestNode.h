/*
 * Provides an object graph with strong and conditional links to put through an archive and back.
 * encodeWithCoder writes each field under a key, and initWithCoder reads that key back with the
 * matching decode call, so the two must change together. registerClass supplies the factory for
 * the empty instance that initWithCoder fills; the test suites call it before their first test.
 */
#pragma once
// A small codable class for the keyed-archive tests: a tree node with scalar fields, strong
// children, a weak parent and a weak document archived as conditional objects, and one free value.
#include <Platform/foundation/Coding.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/Object.h>

#include <memory>
#include <string>
#include <vector>

namespace pvtest {

class TestNode : public platform::Object, public platform::Coding {
public:
    static constexpr const char* ClassName = "TestNode";

    static void registerClass() {
        platform::Coding::registerClass(ClassName, {ClassName, "TestElement", "NSObject"},
                                        [] { return std::make_shared<TestNode>(); });
    }
    static std::shared_ptr<TestNode> make(std::string name) {
        auto node = std::make_shared<TestNode>();
        node->name = std::move(name);
        return node;
    }
    // The child is owned here while its parent link is weak, so the two do not keep each other
    // alive. shared_from_this needs this node to be held by a shared_ptr already, as make gives.
    void addChild(const std::shared_ptr<TestNode>& child) {
        children.push_back(child);
        child->parent = std::static_pointer_cast<TestNode>(shared_from_this());
    }

    std::string className() const override { return ClassName; }

    void encodeWithCoder(platform::KeyedArchiver& coder) const override {
        coder.encodeConditionalObject(document.lock(), "document");
        coder.encodeConditionalObject(parent.lock(), "parentElement");
        coder.encodeString(name, "name");
        coder.encodeInteger(count, "count");
        coder.encodeDouble(weight, "weight");
        coder.encodeBool(flag, "flag");
        coder.encodeData(blob, "blob");
        platform::Array list;
        for (const auto& child : children) list.push_back(child);
        coder.encodeObject(list, "children");
        // A null extra leaves no key at all, which is why decoding asks containsKey first.
        if (!extra.isNull()) coder.encodeObject(extra, "$extra");
    }

    bool initWithCoder(platform::KeyedUnarchiver& coder) override {
        document = coder.decodeConditionalObject("document");
        // An object of another class casts to null and leaves the parent empty.
        parent = std::dynamic_pointer_cast<TestNode>(coder.decodeConditionalObject("parentElement"));
        name = coder.decodeString("name");
        count = coder.decodeInteger("count");
        weight = coder.decodeDouble("weight");
        flag = coder.decodeBool("flag");
        blob = coder.decodeData("blob");
        platform::Value list = coder.decodeObject("children");
        // A null list adds no children. Entries are appended, so this counts on a fresh instance.
        if (!list.isNull())
            for (const platform::Value& child : list.asArray()) children.push_back(child.objectAs<TestNode>());
        if (coder.containsKey("$extra")) extra = coder.decodeObject("$extra");
        return true;
    }

    std::string name;
    int64_t count = 0;
    double weight = 0;
    bool flag = false;
    platform::Data blob;
    std::vector<std::shared_ptr<TestNode>> children;
    std::weak_ptr<TestNode> parent;
    std::weak_ptr<platform::Object> document;  // any object, codable or not
    platform::Value extra;
};

}  // namespace pvtest
