/*
 * Plays a movie by decoding ahead on a thread of its own into a short queue, from which the caller
 * takes the frame due at a given clock time. The clock is the sound's position when the file has
 * playable sound, else the steady clock. mutex_ guards the queue, the clock and the seek target;
 * seekGeneration_ tells the thread that what it is working on has become stale. open must succeed
 * before play or seek has an effect, and after close the player cannot be opened again.
 */
#include <Platform/media/MoviePlayer.h>

#include <Platform/foundation/Log.h>
#include <Platform/media/AudioPlayer.h>
#include <Platform/media/MediaError.h>
#include <Platform/media/detail/Deinterlacer.h>
#include <Platform/media/detail/VideoDecoder.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

namespace platform::media {

struct MoviePlayer::Decoding {
    std::unique_ptr<detail::VideoDecoder> decoder;
    std::unique_ptr<detail::Deinterlacer> deinterlacer;
    // Slice threads on every core; buffers for the queue, the frame handed out last and the one
    // being converted.
    detail::FrameConverter converter{SWS_POINT, 0, kQueuedFrames + 2};

    void seek(double seconds) {
        // Turns seconds into ticks of the track's time base: 1.5 s at 1/90000 is tick 135000. The
        // deinterlacer is reset as well, since what it holds belongs to the old position.
        decoder->seek(std::llround(std::max(0.0, seconds) / av_q2d(decoder->timeBase())));
        deinterlacer->reset();
    }
};

MoviePlayer::MoviePlayer(std::shared_ptr<AudioMixer> mixer) : mixer_(std::move(mixer)) {}

MoviePlayer::~MoviePlayer() { close(); }

bool MoviePlayer::open(const std::string& path, double inPoint) {
    auto fail = [&](std::shared_ptr<Error> error) {
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
        return false;
    };
    {
        std::lock_guard lock(mutex_);
        // A second open, or one after close, is refused without touching error_.
        if (asset_ || stopping_) return false;
    }
    std::shared_ptr<Error> error;
    auto asset = MediaAsset::open(path, &error);
    if (!asset) return fail(error);
    const auto& track = asset->firstVideoTrack();
    auto decoding = std::make_unique<Decoding>();
    decoding->decoder = detail::VideoDecoder::open(*asset, 0, &error);
    if (!decoding->decoder) return fail(error);
    decoding->deinterlacer = std::make_unique<detail::Deinterlacer>(decoding->decoder->timeBase());

    std::shared_ptr<AudioPlayer> sound;
    const auto& audio = asset->firstAudioTrack();
    if (audio && audio->decodable) {
        sound = AudioPlayer::make(mixer_);
        sound->setGain(0);
        if (sound->open(path) == AudioPlayer::Status::ReadyToPlay) {
            sound->seek(std::llround(std::max(0.0, inPoint) * sound->sampleRate()));
        } else {
            logLine("Movie: the sound of " + path + " does not play; the picture runs on its own clock");
            sound->close();
            sound.reset();
        }
    }

    std::lock_guard lock(mutex_);
    // The files were opened without the lock, so close() may have run in the meantime; no thread
    // may start after that.
    if (stopping_) return false;
    asset_ = std::move(asset);
    sound_ = std::move(sound);
    decoding_ = std::move(decoding);
    // track still refers to a live object: the move above passed on the pointer, not the asset
    // itself. A rate of 25 gives 0.04 s a frame; an unknown rate leaves frameSeconds_ as it was.
    if (track->frameRate.value() > 0) frameSeconds_ = 1.0 / track->frameRate.value();
    seekTarget_ = clockBase_ = std::max(0.0, std::isfinite(inPoint) ? inPoint : 0.0);
    // Counts the start as a seek, so the thread begins by going to seekTarget_.
    ++seekGeneration_;
    thread_ = std::thread([this] { decodeLoop(); });
    return true;
}

std::shared_ptr<Error> MoviePlayer::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::shared_ptr<MediaAsset> MoviePlayer::asset() const {
    std::lock_guard lock(mutex_);
    return asset_;
}

bool MoviePlayer::isPlaying() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

void MoviePlayer::play() {
    std::lock_guard lock(mutex_);
    if (playing_ || !asset_) return;
    playing_ = true;
    // Starts measuring afresh, so the time spent paused does not count; clockBase_ holds what had
    // elapsed before.
    clockSince_ = std::chrono::steady_clock::now();
    if (sound_) sound_->setRate(1);
    wake_.notify_all();
}

void MoviePlayer::pause() {
    std::lock_guard lock(mutex_);
    if (!playing_) return;
    // The clock must be read while playing_ is still true; afterwards clockLocked would return the
    // old clockBase_.
    clockBase_ = clockLocked();
    playing_ = false;
    if (sound_) sound_->setRate(0);
}

void MoviePlayer::seek(double seconds) {
    std::lock_guard lock(mutex_);
    if (!asset_) return;
    const double target = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    seekTarget_ = clockBase_ = target;
    clockSince_ = std::chrono::steady_clock::now();
    // Marks the frame the thread may be decoding right now as stale. Clearing the queue alone
    // would not stop that frame from being added afterwards.
    ++seekGeneration_;
    ready_.store(false);
    queue_.clear();
    lastHanded_.reset();
    if (sound_) sound_->seek(std::llround(target * sound_->sampleRate()));
    wake_.notify_all();
}

double MoviePlayer::clockLocked() const {
    // Paused, the clock stands where the pause found it (the sound device may still drain a period).
    if (!playing_) return clockBase_;
    // The picture follows the sound, so the two cannot drift apart; clockBase_ and clockSince_
    // matter here only without sound.
    if (sound_) return sound_->currentFrame() / sound_->sampleRate();
    return clockBase_ + std::chrono::duration<double>(std::chrono::steady_clock::now() - clockSince_).count();
}

double MoviePlayer::currentTime() const {
    std::lock_guard lock(mutex_);
    return clockLocked();
}

void MoviePlayer::setVolume(float volume) {
    std::lock_guard lock(mutex_);
    if (!std::isfinite(volume)) return;
    volume_ = std::max(0.0f, volume);
    if (sound_) sound_->setGain(volume_);
}

float MoviePlayer::volume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}

std::shared_ptr<const MoviePlayer::Frame> MoviePlayer::frameForTime(double clock) {
    std::lock_guard lock(mutex_);
    std::shared_ptr<const Frame> due;
    // Takes every frame that is due and keeps the latest: with frames at 0, 0.04 and 0.08 s and a
    // clock of 0.05, the first is discarded, the second returned and the third stays. Null means
    // nothing new is due, not that the movie has ended.
    while (!queue_.empty() && queue_.front()->time.seconds() <= clock + 1e-9) {
        due = std::move(queue_.front());
        queue_.pop_front();
    }
    if (!due) return nullptr;
    wake_.notify_all();
    lastHanded_ = due;
    return due;
}

void MoviePlayer::close() {
    std::shared_ptr<AudioPlayer> sound;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Taken out under the lock but closed after the join, when the decoding thread can no
        // longer run.
        sound = std::move(sound_);
        wake_.notify_all();
    }
    // Joined without the lock, because the thread needs mutex_ to see stopping_ and return.
    if (thread_.joinable()) thread_.join();
    if (sound) sound->close();
}

void MoviePlayer::decodeLoop() {
    Decoding& d = *decoding_;
    const AVRational timeBase = d.decoder->timeBase();
    bool ended = false;
    uint64_t generation = 0;
    double target = 0;
    bool prerolled = false;
    detail::FramePtr held;  // the latest frame before the seek target
    while (true) {
        {
            std::unique_lock lock(mutex_);
            // Sleeps while the queue is full or the stream has ended. A seek wakes it in both
            // cases, so a movie played to its end can be taken up again.
            wake_.wait(lock, [&] {
                return stopping_ || seekGeneration_ != generation || (!ended && queue_.size() < kQueuedFrames);
            });
            if (stopping_) return;
            if (seekGeneration_ != generation) {
                generation = seekGeneration_;
                target = seekTarget_;
                prerolled = false;
                held.reset();
                // The seek runs unlocked so that callers need not wait for it; only this thread
                // uses the decoder. If another seek arrives meanwhile, the next pass finds the
                // generation changed again.
                lock.unlock();
                d.seek(target);
                ended = false;
                continue;
            }
        }
        auto frame = d.decoder->next();
        ended = !frame;
        if (frame) {
            frame = d.deinterlacer->filter(std::move(frame));
            if (!frame) continue;  // the deinterlacer waits for the next field
        } else {
            frame = d.deinterlacer->drain();
            if (!frame) frame = std::move(held);  // a target after the last frame: that frame shows
            if (!frame) {
                if (!prerolled) ready_.store(true);  // nothing to show there: ready with what there is
                continue;
            }
        }
        if (auto hook = decodedFrameHookForTesting.load()) hook();
        const int64_t pts = detail::VideoDecoder::presentationTime(*frame);
        if (pts == AV_NOPTS_VALUE) continue;
        const double seconds = double(pts) * av_q2d(timeBase);
        // Skips frames that are over by the target. At 25 frames a second and a target of 1.01 s,
        // the frame at 0.96 ends at 1.00 and is held, while the one at 1.00 lasts until 1.04 and
        // is shown. At the end of the stream the test is off, so the last frame gets through.
        if (!prerolled && seconds + frameSeconds_ <= target + 1e-9 && !ended) {
            held = std::move(frame);  // before the target: kept in case the next one starts after it
            continue;
        }
        held.reset();
        // The first frame after a seek skips this lateness test, so a picture appears even when
        // the clock has run on. A later frame at 1.00 s with 0.04 s a frame is dropped once the
        // clock passes 1.08, which saves its conversion.
        if (prerolled) {
            std::lock_guard lock(mutex_);
            if (generation != seekGeneration_) continue;
            // Late: its successor is already due.
            if (playing_ && seconds + 2 * frameSeconds_ < clockLocked()) {
                dropped_.fetch_add(1);
                continue;
            }
        }
        const int width = frame->width, height = frame->height;
        auto pixels = d.converter.convert(*frame, width, height);
        if (pixels.empty()) {
            logLine("Movie: a frame of " + asset_->path() + " cannot be converted");
            // One bad frame is passed over and playback goes on; the preroll, if unfinished,
            // continues with the next frame.
            continue;
        }
        auto converted = std::make_shared<Frame>(Frame{
            MediaTime{pts * timeBase.num, timeBase.den},
            image::Image::make(size_t(width), size_t(height), size_t(width) * 4, image::PixelFormat::ARGB,
                               std::move(pixels))});
        std::lock_guard lock(mutex_);
        if (generation != seekGeneration_) continue;  // a seek came while converting
        queue_.push_back(std::move(converted));
        if (!prerolled) {
            prerolled = true;
            // Set only once the frame is in the queue, and under the lock, so a seek that clears
            // ready_ cannot be overtaken by a stale frame.
            ready_.store(true);
        }
    }
}

}  // namespace platform::media
