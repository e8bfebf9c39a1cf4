#pragma once
// A test fixture that drives the main run loop on a manual clock: tests advance the clock and pump
// instead of sleeping. Tear-down puts the system clock back.
#include <Platform/foundation/Clock.h>
#include <Platform/foundation/RunLoop.h>

#include <gtest/gtest.h>

#include <memory>

class MainLoopTest : public testing::Test {
protected:
    void SetUp() override { loop.setClock(clock); }
    void TearDown() override {
        loop.pump();
        loop.setClock(platform::Clock::system());
    }
    // Moves the clock on and runs one turn.
    void advanceAndPump(double seconds) {
        clock->advance(seconds);
        loop.pump();
    }

    platform::RunLoop& loop = platform::RunLoop::main();
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(100.0);
};
