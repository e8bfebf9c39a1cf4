#pragma once
// PVPlaybackToolbar: the playback buttons an authoring host may give a document. While a show plays,
// the engine presses these buttons for the viewer's keys instead of acting itself, so that the host
// sees every action. The player's documents offer none. Main thread only.
#include <memory>

class PVToolbarButton {
public:
    virtual ~PVToolbarButton() = default;
    virtual void performClick() = 0;
};

// A button that the toolbar lacks is none, and its key then does nothing.
class PVPlaybackToolbar {
public:
    virtual ~PVPlaybackToolbar() = default;
    virtual std::shared_ptr<PVToolbarButton> pauseButton() const { return nullptr; }
    virtual std::shared_ptr<PVToolbarButton> stopButton() const { return nullptr; }
    virtual std::shared_ptr<PVToolbarButton> prevButton() const { return nullptr; }
    virtual std::shared_ptr<PVToolbarButton> succButton() const { return nullptr; }
};
