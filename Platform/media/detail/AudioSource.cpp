/*
 * Carries decoded audio from a decoder thread to the mixer's callback without locks. The writer
 * fills the slot writableChunk gives and publishes it with commitChunk; mix adds published chunks
 * into the output, gives their slots back and pushes events for seams, boundaries and the end. Two
 * ever-growing counters, written_ and read_, tell which slots belong to which side. A seek runs
 * beginExclusive, clearRing, new chunks and endExclusive in an order where clearRing stays inside
 * the pair, because it changes fields that mix otherwise owns.
 */
#include <Platform/media/detail/AudioSource.h>

#include <algorithm>
#include <thread>

namespace platform::media::detail {

AudioSource::AudioSource(uint64_t id, int fileRate, int outputRate, size_t chunkCount)
    : id_(id), fileRate_(fileRate), outputRate_(outputRate), chunks_(std::max<size_t>(chunkCount, 2)) {}

// Gives the same slot until commitChunk is called. The acquire load pairs with mix's release of
// read_, so the callback has finished with a slot's samples before they are overwritten.
AudioChunk* AudioSource::writableChunk() {
    const uint64_t written = written_.load(std::memory_order_relaxed);
    if (written - read_.load(std::memory_order_acquire) >= chunks_.size()) return nullptr;
    return &chunks_[written % chunks_.size()];
}

// Only the writer changes written_, so a plain load and store suffice. The release makes the
// filled chunk visible to mix before the new count is.
void AudioSource::commitChunk() {
    written_.store(written_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void AudioSource::beginExclusive() {
    // Dekker's handshake with mix(): both sides store their flag, then look at the other's
    // (sequentially consistent), so at most one of them goes on.
    exclusive_.store(true);
    while (inMix_.load()) std::this_thread::yield();
}

void AudioSource::clearRing() {
    read_.store(written_.load(std::memory_order_relaxed), std::memory_order_release);
    readOffset_ = 0;
    freshStretch_ = true;
    atEnd.store(false);
}

void AudioSource::endExclusive() {
    exclusive_.store(false);
}

// Counts whole chunks, even a partly played or short one: 5 written and 3 read give 2048 frames.
size_t AudioSource::bufferedFrames() const {
    const uint64_t read = read_.load(std::memory_order_acquire);
    const uint64_t written = written_.load(std::memory_order_acquire);
    return size_t(written - std::min(read, written)) * AudioChunk::kFrames;
}

void AudioSource::reachEnd(uint64_t outputFrame, uint32_t generation, int64_t frame, MixEventSink& events) {
    playing.store(false);
    atEnd.store(true);
    events.push({id_, MixEvent::Kind::ReachedEnd, generation, frame, outputFrame});
}

void AudioSource::mix(float* out, int frames, uint64_t outputFrame, int64_t nowNanos, MixEventSink& events) {
    inMix_.store(true);
    if (exclusive_.load()) {
        inMix_.store(false);
        return;
    }
    if (auto hook = mixHookForTesting.load(std::memory_order_relaxed)) hook();
    const float g1 = targetGain.load(std::memory_order_relaxed);
    const uint64_t request = gainRequest.load(std::memory_order_acquire);
    // Handled before the playing check, so a gain request is acknowledged while paused too.
    if (request != lastRampRequest_) {
        lastRampRequest_ = request;
        rampStartNanos.store(nowNanos, std::memory_order_relaxed);
        rampRequest.store(request, std::memory_order_release);
    }
    // A new source starts at its gain: there is nothing before it to ramp from.
    const float g0 = gainKnown_ ? currentGain_ : g1;
    // Taken over even while paused, so playback resumes directly at the latest gain instead of
    // ramping from an old one.
    currentGain_ = g1;
    gainKnown_ = true;
    if (!playing.load() || frames <= 0) {
        inMix_.store(false);
        return;
    }
    if (atEnd.load()) {
        // Asked to play on at the end: there is nothing more, say so again.
        const int64_t units = playedUnits.load(std::memory_order_relaxed);
        reachEnd(outputFrame, playedGeneration.load(std::memory_order_relaxed), units / outputRate_, events);
        inMix_.store(false);
        return;
    }
    const BoundaryList* list = boundaries.load(std::memory_order_acquire);
    // The ramp reaches g1 on the period's last frame: from 0 to 1 over 4 frames it gives 0.25,
    // 0.5, 0.75 and 1.
    const float step = (g1 - g0) / float(frames);
    int done = 0;
    while (done < frames) {
        const uint64_t read = read_.load(std::memory_order_relaxed);
        // An empty ring leaves the rest of out as it was. The source keeps playing and tries again
        // next period.
        if (read == written_.load(std::memory_order_acquire)) {
            underrunFrames.fetch_add(uint64_t(frames - done), std::memory_order_relaxed);
            break;
        }
        AudioChunk& chunk = chunks_[read % chunks_.size()];
        const bool seam = passKnown_ && chunk.pass > lastPass_ && readOffset_ == 0;
        if (seam)
            events.push({id_, MixEvent::Kind::Looped, chunk.generation, chunk.positionUnits / outputRate_,
                         outputFrame + uint64_t(done)});
        if (seam || freshStretch_) segmentStartUnits.store(chunk.positionUnits + int64_t(readOffset_) * fileRate_);
        freshStretch_ = false;
        lastPass_ = chunk.pass;
        passKnown_ = true;

        // A chunk with no frames gives a take of 0 and is still consumed below, so its endsStream
        // flag takes effect.
        const int take = std::min(frames - done, chunk.frames - readOffset_);
        // One output frame advances fileRate_ units and one file frame is outputRate_ units. At
        // 44100 to 48000, 480 output frames cover 21168000 units, exactly 441 file frames, so no
        // rounding error builds up.
        const int64_t u0 = chunk.positionUnits + int64_t(readOffset_) * fileRate_;
        const int64_t u1 = u0 + int64_t(take) * fileRate_;
        if (list && take > 0) {
            // Boundaries b with u0 <= b * outputRate < u1 play in this slice.
            auto it = std::lower_bound(list->frames.begin(), list->frames.end(), u0,
                                       [this](int64_t b, int64_t units) { return b * outputRate_ < units; });
            for (; it != list->frames.end() && *it * outputRate_ < u1; ++it) {
                // Rounds up to the first output frame at or past the boundary. With u0 at 0 and
                // the rates 44100 and 48000, file frame 1 lies at 48000 units, between output
                // frames 1 and 2, and is reported at 2.
                const int64_t offset = (*it * outputRate_ - u0 + fileRate_ - 1) / fileRate_;
                events.push({id_, MixEvent::Kind::BoundaryReached, chunk.generation, *it,
                             outputFrame + uint64_t(done) + uint64_t(offset)});
            }
        }
        const float* from = chunk.samples.data() + size_t(readOffset_) * kOutputChannels;
        float* to = out + size_t(done) * kOutputChannels;
        if (g0 == g1) {
            for (int i = 0; i < take * kOutputChannels; ++i) to[i] += g1 * from[i];
        } else {
            for (int k = 0; k < take; ++k) {
                const float g = g0 + step * float(done + k + 1);
                to[2 * k] += g * from[2 * k];
                to[2 * k + 1] += g * from[2 * k + 1];
            }
        }
        readOffset_ += take;
        done += take;
        playedUnits.store(u1, std::memory_order_relaxed);
        playedPass.store(chunk.pass, std::memory_order_relaxed);
        playedGeneration.store(chunk.generation, std::memory_order_relaxed);
        if (readOffset_ >= chunk.frames) {
            // Copied before read_ advances, since the writer may refill the slot from then on.
            const bool ends = chunk.endsStream;
            const uint32_t generation = chunk.generation;
            readOffset_ = 0;
            read_.store(read + 1, std::memory_order_release);
            // The decoder refills in bursts: woken when half the ring has been played.
            if (written_.load(std::memory_order_acquire) - (read + 1) == chunks_.size() / 2) {
                // The equality rings as the fill level falls through half, not for each later
                // chunk: with 8 slots, when 4 remain. The count changes before the notify so that
                // a waiter sees a new value.
                bell_.fetch_add(1);
                bell_.notify_one();
            }
            if (ends) {
                reachEnd(outputFrame + uint64_t(done), generation, u1 / outputRate_, events);
                break;
            }
        }
    }
    inMix_.store(false);
}

}  // namespace platform::media::detail
