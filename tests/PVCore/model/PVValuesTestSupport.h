#pragma once
// Fixtures shared by the colour, transform and transition-item tests: a document whose flags the
// test chooses and a holder element that counts its updates.
#include <PVCore/document/PVDocument.h>
#include <PVCore/model/PVModelElement.h>

#include <atomic>
#include <memory>

namespace pvtest {

// A document that records undo and runs updates as told.
inline std::shared_ptr<PVDocument> makeDocument(bool allowsUndo, bool allowsUpdates) {
    auto document = PVDocument::make();
    document->setAllowsDataModelUndo(allowsUndo);
    document->setAllowsUpdatingDataModel(allowsUpdates);
    return document;
}

// An element that holds value elements in the tests and counts its update() calls.
class PVHolderElement : public PVModelElement {
public:
    int updateCount() const { return updates_.load(); }
    void update() override {
        PVModelElement::update();
        ++updates_;
    }

protected:
    std::shared_ptr<PVModelElement> newInstance() const override { return platform::make<PVHolderElement>(); }

private:
    std::atomic<int> updates_{0};
};

}  // namespace pvtest
