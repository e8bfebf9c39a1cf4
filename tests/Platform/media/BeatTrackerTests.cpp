// BeatTracker on click tracks: the beats it reports lie on the clicks (its delay taken off) over
// silence as over noise, and its first onset is the first click, not the start of the sound.
// (Under white noise at -30 dB aubio's default onset function, high-frequency content, does not
// see 1-kHz clicks at all; the onset is asserted over silence.)
#include <Platform/media/BeatTracker.h>

#include <tests/support/MediaFixtures.h>

#include <gtest/gtest.h>

#include <cmath>

using platform::media::BeatTracker;

TEST(BeatTrackerTest, BeatsAndFirstOnsetLieOnTheClicks) {
    for (const bool noise : {false, true}) {
        SCOPED_TRACE(noise ? "over noise" : "over silence");
        const pvtest::ClickTrackSpec spec{.bpm = 120, .seconds = 20, .firstClick = 0.30, .noise = noise};
        const auto samples = pvtest::clickTrack(spec);
        auto tracker = BeatTracker::make(spec.sampleRate);
        ASSERT_TRUE(tracker);
        for (size_t at = 0; at + BeatTracker::kHop <= samples.size(); at += BeatTracker::kHop)
            tracker->process(&samples[at]);

        if (!noise) {
            ASSERT_TRUE(tracker->firstOnset());
            EXPECT_NEAR(*tracker->firstOnset(), 0.30, 0.025);
        }
        EXPECT_NEAR(tracker->tempo(), 120, 3);
        // Beats over most of the track, each on a click.
        ASSERT_GE(tracker->beats().size(), 25u);
        for (const double beat : tracker->beats()) EXPECT_LT(std::abs(std::remainder(beat - 0.30, 0.5)), 0.03) << beat;
    }
}

TEST(BeatTrackerTest, NoRateNoTracker) {
    EXPECT_FALSE(BeatTracker::make(0));
}
