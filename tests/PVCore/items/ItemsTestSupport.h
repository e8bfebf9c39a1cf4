#pragma once
// Fixtures of the item tests: a stand-in slide that answers what items ask of their slide by key
// ("duration", "transitionItem", its audio items' indexes), and a document of such slides.
#include <PVCore/document/PVDocument.h>
#include <PVCore/model/PVModelElement.h>
#include <PVCore/model/PVTransitionItem.h>

#include <Platform/foundation/Synchronized.h>

#include <atomic>
#include <memory>
#include <vector>

namespace pvtest {

class TestSlide : public PVModelElement {
public:
    double duration() const { return duration_.load(); }
    void setDuration(double duration) { duration_.store(duration); }
    std::shared_ptr<PVTransitionItem> transitionItem() const { return transition_.load(); }
    // A transition of the type and duration, with the slide as parent.
    void setTransition(long type, double duration) {
        auto transition = PVTransitionItem::transitionItemWithDocument(document(), shared_from_this());
        transition->setAtomic_type(static_cast<PVTransitionType>(type));
        transition->setAtomic_duration(duration);
        transition_.store(std::move(transition));
    }
    // Holds the item with the slide as parent (and the slide's document).
    void addAudioItem(const std::shared_ptr<PVModelElement>& item) {
        items_.push_back(item);
        item->setParentElement(shared_from_this());
        item->setDocument(document());
    }
    unsigned long indexOfElement(const PVModelElement& element) const override {
        for (size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].get() == &element) return i;
        }
        return platform::NotFound;
    }
    platform::Value valueForKey(const std::string& key) const override {
        if (key == "duration") return platform::Value(duration());
        if (key == "transitionItem") return platform::Value(transitionItem());
        return PVModelElement::valueForKey(key);
    }

protected:
    std::shared_ptr<PVModelElement> newInstance() const override { return platform::make<TestSlide>(); }

private:
    std::atomic<double> duration_{5.0};
    platform::Synchronized<std::shared_ptr<PVTransitionItem>> transition_;
    std::vector<std::shared_ptr<PVModelElement>> items_;
};

// A document of `count` slides of 5 s, each brought in by a Dissolve of 1 s.
inline std::shared_ptr<PVDocument> documentWithSlides(size_t count, bool allowsUndo = true) {
    auto document = PVDocument::make();
    document->setAllowsDataModelUndo(allowsUndo);
    PVDocument::Slides slides;
    for (size_t i = 0; i < count; ++i) slides.push_back(PVModelElement::make<TestSlide>(document, document));
    document->setSlides(slides);
    for (const auto& slide : slides) std::static_pointer_cast<TestSlide>(slide)->setTransition(2, 1.0);
    return document;
}

inline std::shared_ptr<TestSlide> slideAt(const std::shared_ptr<PVDocument>& document, unsigned long index) {
    return std::static_pointer_cast<TestSlide>(document->objectInSlidesAtIndex(index));
}

}  // namespace pvtest
