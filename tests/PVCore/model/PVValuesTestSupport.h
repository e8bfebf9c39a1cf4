#pragma once
// Fixtures shared by the colour, transform and transition-item tests: a document whose flags the
// test chooses, a holder element that counts its updates, the main loop on a manual clock, and the
// VQLog lines of a test.
#include <PVCore/document/PVDocument.h>
#include <PVCore/model/PVModelElement.h>

#include <Platform/foundation/Clock.h>
#include <Platform/foundation/RunLoop.h>

#include <VQFoundation/VQLog.h>

#include <tests/support/TestSupport.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>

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

// The main run loop on a manual clock for the life of the object.
class ManualRunLoopClock {
public:
    ManualRunLoopClock() : clock_(std::make_shared<platform::ManualClock>()) {
        platform::RunLoop::main().setClock(clock_);
    }
    ~ManualRunLoopClock() { platform::RunLoop::main().setClock(platform::Clock::system()); }
    ManualRunLoopClock(const ManualRunLoopClock&) = delete;
    ManualRunLoopClock& operator=(const ManualRunLoopClock&) = delete;

    // Moves the clock and runs every turn that has work.
    void advance(double seconds) {
        clock_->advance(seconds);
        while (platform::RunLoop::main().pump()) {
        }
    }

private:
    std::shared_ptr<platform::ManualClock> clock_;
};

// VQLog lines written while the object lives, in a log file of its own.
class VQLogLines {
public:
    VQLogLines() : path_(dir_ / "test.log") { VQLogOpen(path_.string()); }
    ~VQLogLines() { VQLogClose(); }
    VQLogLines(const VQLogLines&) = delete;
    VQLogLines& operator=(const VQLogLines&) = delete;

    // How many lines contain the text.
    int count(const std::string& text) const {
        std::ifstream in(path_);
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
        return n;
    }

private:
    TemporaryDirectory dir_;
    std::filesystem::path path_;
};

}  // namespace pvtest
