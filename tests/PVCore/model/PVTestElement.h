/*
 * Carries a number and a child through the life of a model element: defaults, dictionary, archive,
 * copy, undo and document changes. Most overrides call the base version first and then handle
 * these two fields under the same two keys, so a new field has to be added to each of those forms.
 * setAmount() is the path for edits, while loading and copying store the number directly through
 * the atomic accessor. The number needs no lock; the child pointer is read through child(), which
 * takes it.
 */
#pragma once
// PVTestElement: a model class written the way every model class is, for the model-element tests:
// one undoable, lock-aware double ("amount") that asks for a long-delayed update, and one child
// element ("child"), with its keys in every form. It counts its update() calls.
#include <PVCore/model/PVModelElement.h>

#include <Platform/foundation/KeyValueChangeScope.h>

#include <atomic>
#include <memory>
#include <string>

class PVTestElement : public PVModelElement {
public:
    double amount() const { return atomic_amount(); }
    // Refused and equal values return before anything is recorded. Undo calls this same setter
    // with the old value, so it obeys the lock too and records its own reverse step. NaN never
    // equals itself, so setting it again counts as a change.
    void setAmount(double amount) {
        if (isInLockedTree()) return;
        double old = atomic_amount();
        if (old == amount) return;
        recordUndoInvocation<PVTestElement>([old](PVTestElement& e) { e.setAmount(old); });
        // The scope has to be opened before the store so that it surrounds the change; it closes
        // when the method returns.
        platform::KeyValueChangeScope change(*this, "amount");
        setAtomic_amount(amount);
        setNeedsUpdateAfterDelay(kUpdateDelayLong);
    }
    double atomic_amount() const { return amount_.load(); }
    // Stores without lock check, undo step, change notice or update request, as loading and
    // copying need.
    void setAtomic_amount(double amount) { amount_.store(amount); }

    std::shared_ptr<PVTestElement> child() const {
        std::lock_guard guard(lock());
        return child_;
    }
    // Detaches the old child, attaches the new one.
    void setChild(std::shared_ptr<PVTestElement> child) {
        // The old child is detached before the new one is attached, so passing the current child
        // again still leaves it attached. shared_from_this() needs an element already owned by a
        // shared pointer, so this cannot be called from a constructor.
        std::lock_guard guard(lock());
        if (child_) {
            child_->setDocument(nullptr);
            child_->setParentElement(nullptr);
        }
        if (child) {
            child->setDocument(document());
            child->setParentElement(shared_from_this());
        }
        child_ = std::move(child);
    }

    int updateCount() const { return updates_.load(); }

    void initDataFields() override {
        PVModelElement::initDataFields();
        setAtomic_amount(0.5);
        child_.reset();
    }

    platform::Value plist() const override {
        platform::Value plist = PVModelElement::plist();
        plist.set("amount", amount());
        if (auto c = child()) plist.set("child", c->plist());
        return plist;
    }

    bool initWithPlist(const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
                       const std::shared_ptr<platform::Object>& parent) override {
        if (!PVModelElement::initWithPlist(plist, document, parent)) return false;
        // An absent key leaves the field as it was, and a child that cannot be read ends up as
        // none.
        if (const platform::Value* amount = plist.find("amount")) setAtomic_amount(amount->doubleValue());
        if (const platform::Value* child = plist.find("child"))
            setChild(makeWithPlist<PVTestElement>(*child, document, shared_from_this()));
        return true;
    }

    void encodeWithCoder(platform::KeyedArchiver& coder) const override {
        PVModelElement::encodeWithCoder(coder);
        coder.encodeDouble(amount(), "amount");
        if (auto c = child()) coder.encodeObject(platform::Value(c), "child");
    }

    bool initWithCoder(platform::KeyedUnarchiver& coder) override {
        if (!PVModelElement::initWithCoder(coder)) return false;
        setAtomic_amount(coder.decodeDouble("amount"));
        child_ = coder.decodeObject("child").objectAs<PVTestElement>();
        return true;
    }

    static std::vector<std::string> codingClasses() {
        auto classes = PVModelElement::codingClasses();
        // A child has the same class as its parent, so this one name admits a tree of any depth.
        classes.insert(classes.begin(), "PVTestElement");
        return classes;
    }

    void setDocument(const std::shared_ptr<PVDocument>& document) override {
        PVModelElement::setDocument(document);
        // child() hands out its own pointer and releases the lock before the call goes down the
        // tree.
        if (auto c = child()) c->setDocument(document);
    }

    unsigned long indexOfElement(const PVModelElement& element) const override {
        // With no child the pointer is null and cannot match, so the answer is NotFound.
        auto c = child();
        return c.get() == &element ? 0 : platform::NotFound;
    }

    void update() override {
        PVModelElement::update();
        ++updates_;
    }

    std::string description() const override {
        std::string text = descriptionHeader() + descriptionField("amount", std::to_string(amount()));
        if (auto c = child()) text += c->description();
        return text;
    }

protected:
    std::shared_ptr<PVModelElement> newInstance() const override { return platform::make<PVTestElement>(); }

    void copyFieldsFrom(const PVModelElement& source) override {
        PVModelElement::copyFieldsFrom(source);
        auto& s = static_cast<const PVTestElement&>(source);
        setAtomic_amount(s.atomic_amount());
        // The child is copied as well, so the two trees share no elements.
        if (auto c = s.child()) setChild(std::static_pointer_cast<PVTestElement>(c->copy()));
    }

private:
    std::atomic<double> amount_{0.5};
    std::shared_ptr<PVTestElement> child_;  // guarded by lock()
    std::atomic<int> updates_{0};
};
