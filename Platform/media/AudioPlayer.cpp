/*
 * Plays one audio file as a source of the mixer. AudioPlayer::open builds the demuxer, codec and
 * resampler and hands them to a Decoder, whose thread fills the source's ring with stereo chunks
 * that the mixer consumes. Seeks and changes of end or loop are left with the Decoder as commands,
 * and a counter in the source, the bell, wakes it. Each seek raises a generation number carried by
 * chunks and reports, so that deliver, on the main run loop, can drop stale reports. Closing ends
 * the decoder thread first, then takes the source from the mixer.
 */
#include <Platform/media/AudioPlayer.h>

#include <Platform/foundation/CaughtException.h>
#include <Platform/foundation/Log.h>
#include <Platform/foundation/RunLoop.h>
#include <Platform/media/MediaError.h>
#include <Platform/media/detail/FFmpegInput.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>

namespace platform::media {

namespace {

using detail::AudioChunk;

constexpr int kOutputRate = AudioMixer::kSampleRate;
constexpr int kOutputChannels = AudioMixer::kChannels;
// About half a second of decoded sound ahead of the mixer.
constexpr size_t kRingChunks = 24;
// Each read and decode step of the file may take this long before it counts as failed.
constexpr auto kReadDeadline = std::chrono::seconds(10);
// Larger than any real file frame, so comparisons with end_ need no special case for an unknown
// end.
constexpr int64_t kNoEnd = std::numeric_limits<int64_t>::max();

// Reads the same clock as the time the mixer's render passes to its sources, so a gain request and
// the start of its ramp can be compared.
int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// FFmpeg's free functions take the address of a pointer and null it. In these three deleters that
// is the parameter, a copy, which suits unique_ptr.
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ResamplerFree {
    void operator()(SwrContext* swr) const { swr_free(&swr); }
};

}  // namespace

// ---- The decoder thread ----

class AudioPlayer::Decoder {
public:
    // What the decoder plays, in file frames. A request replaces the whole plan, so callers pass
    // both values even when one has changed.
    struct Plan {
        int64_t end = 0;  // 0 or less: the file's end
        std::optional<int64_t> loopStart;
    };

    Decoder(AudioPlayer& owner, std::string path, std::unique_ptr<detail::FFmpegInput> input, int streamIndex,
            std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> codec, std::unique_ptr<SwrContext, ResamplerFree> swr,
            std::shared_ptr<detail::AudioSource> source, int64_t durationFrames, Plan plan)
        : owner_(owner),
          path_(std::move(path)),
          input_(std::move(input)),
          streamIndex_(streamIndex),
          stream_(input_->context()->streams[streamIndex]),
          codec_(std::move(codec)),
          swr_(std::move(swr)),
          source_(std::move(source)),
          fileRate_(source_->fileRate()),
          durationFrames_(durationFrames),
          requestedPlan_(plan) {
        // The thread starts last, when every member it uses is set. The seek to frame 0 with id 0
        // makes the first round of loop position the demuxer without reporting a completed seek.
        packet_.reset(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        pendingSeek_ = Seek{0, 0, 0};
        planChanged_ = true;
        thread_ = std::thread([this] { run(); });
    }

    // ring is needed because the thread may be asleep on the bell and would not notice quit_.
    // After the join nothing else touches damagedPackets_, so it is read without a lock.
    ~Decoder() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        ring();
        if (thread_.joinable()) thread_.join();
        if (damagedPackets_ > 0)
            logFormat("media::AudioPlayer: %llu damaged packets skipped in %s", (unsigned long long)damagedPackets_,
                      path_.c_str());
    }

    // Only the newest seek is kept: one that arrives before the thread has taken the last replaces
    // it, and the replaced id gets no completion event. The command count still rises for both.
    void requestSeek(int64_t frame, uint32_t generation, uint64_t id) {
        {
            std::lock_guard lock(mutex_);
            pendingSeek_ = Seek{frame, generation, id};
            ++issuedCommands_;
        }
        ring();
    }

    void requestPlan(Plan plan) {
        {
            std::lock_guard lock(mutex_);
            requestedPlan_ = plan;
            planChanged_ = true;
            ++issuedCommands_;
        }
        ring();
    }

    // True once the final chunk has been committed to the ring, not merely when the file has been
    // read; a later seek resets it.
    bool atEnd() const { return finishedFlag_.load(); }

    // Waits for commands issued during the wait as well, because issuedCommands_ is read afresh at
    // each wake-up. Answers false on a timeout; a decoder that is quitting also ends the wait with
    // true.
    bool waitUntilApplied(double seconds) const {
        std::unique_lock lock(mutex_);
        return applied_.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [&] { return appliedCommands_ == issuedCommands_ || quit_; });
    }

private:
    struct Seek {
        int64_t frame;
        uint32_t generation;
        uint64_t id;  // 0: nobody waits for a report
    };
    // A stretch of output from one pass: from output frame `start` (counted since the last seek)
    // on, frame j plays file position base + (j - start) * fileRate / outputRate.
    struct Segment {
        int64_t start;
        int64_t base;
        uint64_t pass;
    };

    // The count is raised before the notification, so a thread about to wait on the older value
    // returns at once.
    void ring() {
        source_->bell().fetch_add(1);
        source_->bell().notify_all();
    }

    // An exception leaving a thread function would end the process. Here it is logged and only the
    // decoding stops.
    void run() {
        try {
            loop();
        } catch (...) {
            logCaughtException("media::AudioPlayer's decoder thread");
        }
    }

    void loop() {
        while (true) {
            // Read before the commands are looked at. If the bell is 7 here and a seek raises it
            // to 8 during this round, wait(7) below returns immediately and the seek is not
            // missed.
            const uint32_t bell = source_->bell().load();
            std::optional<Seek> seek;
            std::optional<Plan> plan;
            uint64_t taken;
            {
                std::lock_guard lock(mutex_);
                if (quit_) return;
                // Commands are copied out and carried out without the lock, so callers of
                // requestSeek and requestPlan do not wait for file reads. `taken` remembers which
                // commands this round covers.
                taken = issuedCommands_;
                seek = pendingSeek_;
                pendingSeek_.reset();
                if (planChanged_) plan = requestedPlan_;
                planChanged_ = false;
            }
            // The plan goes first because applySeek compares its frame with end_ and loopStart_.
            // When a seek follows, applyPlan leaves the repositioning to it.
            if (plan) applyPlan(*plan, seek.has_value());
            if (seek) applySeek(seek->frame, seek->generation, seek->id, true);
            if (seek || plan) {
                {
                    std::lock_guard lock(mutex_);
                    appliedCommands_ = taken;
                }
                applied_.notify_all();
            }

            bool progress = false;
            // Decoding resumes only when the staged output is gone, which bounds memory: with the
            // ring full, flushStaging reports no progress and the thread sleeps. It also sleeps
            // once the final chunk is written, until a command rings.
            if (!staged_.empty() || endPending_) progress = flushStaging();
            else if (!finished_) progress = decodeStep();
            if (!progress) source_->bell().wait(bell);
        }
    }

    // ---- Timeline ----

    int64_t resolvedEnd(const Plan& plan) const {
        // The earlier of the requested end and the known duration wins: 500000 in a file of 441000
        // frames gives 441000. With neither known the result is kNoEnd.
        int64_t end = plan.end > 0 ? plan.end : kNoEnd;
        if (durationFrames_ > 0) end = std::min(end, durationFrames_);
        return end;
    }

    // Installs a new end and loop start. If decoding has not yet passed a point that depends on
    // them, takeFrame simply meets the new values later. Otherwise the ring is emptied and
    // decoding restarts from the mixer's position, in the same generation, so the player does not
    // see it as a seek.
    void applyPlan(const Plan& plan, bool seekFollows) {
        const int64_t end = resolvedEnd(plan);
        std::optional<int64_t> loop;
        if (plan.loopStart) {
            if (*plan.loopStart >= 0 && *plan.loopStart < end)
                loop = plan.loopStart;
            else
                logFormat("media::AudioPlayer: loop start %lld is not before the end %lld in %s; playing to the end "
                          "without a loop",
                          (long long)*plan.loopStart, (long long)end, path_.c_str());
        }
        // Nothing needs decoding again when the values are the same, when a seek is about to clear
        // the ring anyway, or when the first seek has not yet been applied.
        const bool unchanged = end == end_ && loop == loopStart_;
        end_ = end;
        loopStart_ = loop;
        if (unchanged || seekFollows || !started_) return;
        // The ring may already hold what the old plan decided (samples past the new end, or a seam
        // or an end at the old one). When it does, decode again from where the mixer is.
        const bool wrappedAhead = pass_ != source_->playedPass.load();
        if (!wrappedAhead && !finished_ && !endPending_ && nextInput_ <= end_) return;
        source_->beginExclusive();
        // Position and pass are read as a pair inside one exclusive stretch, so that the restart
        // below does not combine the position of one pass with the number of another.
        const int64_t units = source_->playedUnits.load();
        const uint64_t pass = source_->playedPass.load();
        const bool played = source_->playedGeneration.load() == generation_ && units > 0;
        source_->endExclusive();
        // Units are 1/48000 of a file frame: one second into a 44100 Hz file is 2116800000 units,
        // which gives frame 44100. If nothing of this generation has been played, decoding starts
        // over at the oldest segment's base.
        int64_t frame = played ? units / kOutputRate : segments_.empty() ? 0 : segments_.front().base;
        pass_ = pass;
        applySeek(frame, generation_, 0, false);
    }

    // Throws away everything decoded so far and starts output numbering at 0 from `frame`.
    // `external` marks a seek by the player, which takes the pass from the source; applyPlan has
    // already set the pass that goes with its frame.
    void applySeek(int64_t frame, uint32_t generation, uint64_t id, bool external) {
        started_ = true;
        source_->beginExclusive();
        // The decoder may have wrapped ahead of playback. Continuing from the pass last played
        // keeps passes that were decoded but never heard out of the count.
        if (external) pass_ = source_->playedPass.load();
        source_->clearRing();
        source_->endExclusive();
        // It pointed into the ring that was just cleared, so writing on through it would corrupt
        // new chunks.
        fillChunk_ = nullptr;
        generation_ = generation;
        staged_.clear();
        stagedStart_ = 0;
        segments_.clear();
        produced_ = 0;
        fed_ = 0;
        endPending_ = false;
        finished_ = false;
        finishedFlag_.store(false);
        // The completion event reports the frame as requested, before it is clamped or moved to
        // the loop start below.
        reportSeek_ = id;
        reportSeekFrame_ = frame;
        frame = std::max<int64_t>(frame, 0);
        // With end 1000 and loop start 200, a seek to 1500 plays from 200 in the next pass.
        // applyPlan accepts only a loop start before the end, so the new frame is always inside
        // the pass.
        if (frame >= end_) {
            if (loopStart_) {
                // Past the end of this pass: the next pass begins.
                frame = *loopStart_;
                ++pass_;
            } else {
                // Nothing to play: an empty, final chunk ends the stream at once.
                segments_.push_back({0, std::min(frame, end_), pass_});
                nextInput_ = std::min(frame, end_);
                // flushStaging sees endPending_ and writes a chunk without samples that ends the
                // stream. Committing it also reports the seek.
                finished_ = true;
                endPending_ = true;
                return;
            }
        }
        segments_.push_back({0, frame, pass_});
        swr_init(swr_.get());  // a seek starts the resampler afresh
        positionDemuxer(frame);
        wrapping_ = false;
    }

    // Sets the exact frame wanted next. The demuxer usually lands earlier, and dropping_ makes
    // takeFrame discard samples up to dropUntil_.
    void positionDemuxer(int64_t frame) {
        dropUntil_ = frame;
        nextInput_ = frame;
        dropping_ = true;
        seekBackoff_ = 0;
        seekDemuxer(frame);
    }

    // Each retry aims further back: at 44100 Hz, step 1 goes back 88200 frames (2 s) and step 6
    // goes back 64 s, but not before frame 0. dropUntil_ stays at the wanted frame, so the extra
    // samples are discarded.
    void seekDemuxer(int64_t frame) {
        // Decoding starts at a packet at or before the frame; earlier samples are dropped.
        const int64_t target = std::max<int64_t>(0, frame - (seekBackoff_ > 0 ? (int64_t(fileRate_) << seekBackoff_) : 0));
        // A stream's timestamps need not begin at 0, so its start time is added here; takeFrame
        // subtracts the same origin.
        const int64_t ts = av_rescale_q(target, AVRational{1, fileRate_}, stream_->time_base) +
                           (stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0);
        input_->restartDeadline(kReadDeadline);
        // If the seek fails, decoding starts from the stream's beginning and takeFrame drops
        // everything before the target.
        if (av_seek_frame(input_->context(), streamIndex_, ts, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame(input_->context(), streamIndex_, stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0,
                          AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        // Drops frames the codec still holds from the old position. It also ends the draining
        // state entered at the end of the file, without which a loop could not decode again.
        avcodec_flush_buffers(codec_.get());
        eof_ = false;
        haveFirstFrame_ = false;
    }

    // ---- Decoding ----

    bool decodeStep() {
        // Reads at most one packet, then takes all the frames the codec has ready. The answer is
        // true on every path, even for another stream's packet, so loop keeps stepping until
        // reachStreamEnd sets finished_.
        if (!eof_) {
            input_->restartDeadline(kReadDeadline);
            const int read = av_read_frame(input_->context(), packet_.get());
            if (read < 0) {
                if (read != AVERROR_EOF)
                    logFormat("media::AudioPlayer: reading %s stopped: %s", path_.c_str(), detail::averrorText(read).c_str());
                eof_ = true;
                // A null packet starts draining: the codec hands out its delayed frames and then
                // answers AVERROR_EOF. A read error is treated like the end of the file, so what
                // was read before it still plays.
                avcodec_send_packet(codec_.get(), nullptr);
            } else {
                if (packet_->stream_index == streamIndex_) {
                    const int sent = avcodec_send_packet(codec_.get(), packet_.get());
                    if (sent < 0 && sent != AVERROR(EAGAIN)) noteDamage();
                }
                av_packet_unref(packet_.get());
            }
        }
        while (true) {
            const int received = avcodec_receive_frame(codec_.get(), frame_.get());
            if (received == AVERROR(EAGAIN)) break;
            if (received == AVERROR_EOF) {
                reachStreamEnd();
                return true;
            }
            if (received < 0) {
                noteDamage();
                // Before the end of the file a bad frame is skipped and the next packet tried.
                // While draining there is no next packet, so the stream ends here.
                if (eof_) {
                    reachStreamEnd();
                    return true;
                }
                break;
            }
            // True also when takeFrame moved the demuxer, which flushed the codec; the next step
            // then reads from the new place.
            const bool stop = takeFrame(*frame_);
            av_frame_unref(frame_.get());
            if (stop) break;
        }
        return true;
    }

    void noteDamage() {
        // Only the first failure is logged at once; the destructor logs the total, so a badly
        // damaged file does not flood the log.
        if (damagedPackets_++ == 0)
            logFormat("media::AudioPlayer: skipping damaged audio in %s", path_.c_str());
    }

    // Feeds the frame's samples that belong to the plan; answers true when the pass or the
    // stream ended inside it (the rest of the decoder's output is stale then).
    bool takeFrame(const AVFrame& frame) {
        const int count = frame.nb_samples;
        if (count <= 0) return false;
        // Once the first wanted sample is found, positions are counted in samples and timestamps
        // are ignored, so small timestamp errors cause neither gaps nor overlaps. A frame without
        // a timestamp is taken to start at nextInput_.
        int64_t start = nextInput_;
        if (dropping_) {
            const int64_t pts = frame.best_effort_timestamp;
            if (pts != AV_NOPTS_VALUE) {
                const int64_t origin = stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0;
                start = av_rescale_q(pts - origin, stream_->time_base, AVRational{1, fileRate_});
            }
            // Only the first frame after a demuxer seek is tested. For target 100000 at 44100 Hz,
            // a frame starting at 103000 leads to a new seek at 11800. After six steps back a late
            // start is accepted, and for target 0 there is nothing earlier to try.
            if (!haveFirstFrame_ && start > dropUntil_ && seekBackoff_ < 6 && dropUntil_ > 0) {
                // The demuxer landed after the target (an estimated seek): start further back.
                ++seekBackoff_;
                seekDemuxer(dropUntil_);
                return true;
            }
            haveFirstFrame_ = true;
            // The whole frame lies before the target; dropping goes on with the next one.
            if (start + count <= dropUntil_) return false;
        }
        int offset = 0;
        if (dropping_) {
            // For target 100000, a frame of 1152 samples starting at 99000 loses its first 1000
            // samples, and the remaining 152 are used. A frame that starts after the target has
            // offset 0, and nextInput_ moves to its real start.
            offset = int(std::max<int64_t>(0, dropUntil_ - start));
            dropping_ = false;
            nextInput_ = start + offset;
            // The first segment after a seek takes the position where sound really begins, so that
            // reported positions match the samples. After a loop seam the segment keeps the loop
            // start as its base.
            if (!wrapping_ && segments_.size() == 1 && produced_ == 0) segments_.front().base = nextInput_;
            wrapping_ = false;
        }
        int take = count - offset;
        bool ended = false;
        // With nextInput_ 440000, 1152 samples left and end 441000, only 1000 are fed and the pass
        // ends. A frame that stops exactly at the end also ends the pass, without waiting for
        // another frame.
        if (nextInput_ + take >= end_) {
            take = int(std::max<int64_t>(0, end_ - nextInput_));
            ended = true;
        }
        if (take > 0) feed(frame, offset, take);
        if (ended) {
            reachPassEnd();
            return true;
        }
        return false;
    }

    // Skips `offset` samples by moving the plane pointers. For 16-bit stereo and offset 1000 that
    // is 2000 bytes in each plane of a planar format, but 4000 bytes in the single plane of an
    // interleaved one.
    void feed(const AVFrame& frame, int offset, int count) {
        const auto format = AVSampleFormat(frame.format);
        const int bytes = av_get_bytes_per_sample(format);
        const int channels = frame.ch_layout.nb_channels;
        const uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
        if (av_sample_fmt_is_planar(format)) {
            for (int c = 0; c < channels && c < AV_NUM_DATA_POINTERS; ++c)
                planes[c] = frame.extended_data[c] + size_t(offset) * size_t(bytes);
        } else {
            planes[0] = frame.extended_data[0] + size_t(offset) * size_t(bytes) * size_t(channels);
        }
        convert(planes, count);
        fed_ += count;
        nextInput_ += count;
    }

    // Resamples `count` input frames (none: drains the resampler) onto the staged output.
    void convert(const uint8_t** planes, int count) {
        // swr_get_out_samples gives an upper bound, so the buffer is grown to it plus a small
        // reserve and then cut to what was made. A failed conversion adds nothing.
        const int room = swr_get_out_samples(swr_.get(), count) + 16;
        if (room <= 0) return;
        const size_t at = staged_.size();
        staged_.resize(at + size_t(room) * kOutputChannels);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(staged_.data() + at)};
        const int made = swr_convert(swr_.get(), out, room, planes, count);
        staged_.resize(at + size_t(std::max(made, 0)) * kOutputChannels);
        produced_ += std::max(made, 0);
    }

    void reachPassEnd() {
        if (loopStart_) {
            // The seam: the output frame where the next pass's first sample plays.
            const int64_t seam = (fed_ * kOutputRate + fileRate_ - 1) / fileRate_;
            ++pass_;
            segments_.push_back({seam, *loopStart_, pass_});
            wrapping_ = true;
            positionDemuxer(*loopStart_);
            return;
        }
        reachStreamEnd();
    }

    void reachStreamEnd() {
        // Progress past the loop start is required. If nothing after it could be decoded,
        // nextInput_ still equals it, and wrapping again would repeat forever; the stream ends
        // instead.
        if (loopStart_ && !finished_ && nextInput_ > *loopStart_) {
            // The file ended before the end time: the pass ends here.
            end_ = std::min(end_, nextInput_);
            reachPassEnd();
            return;
        }
        convert(nullptr, 0);  // the resampler's last frames
        // finished_ stops further decoding, while endPending_ stays set until flushStaging has
        // found room for the final chunk.
        finished_ = true;
        endPending_ = true;
    }

    // ---- Into the ring ----

    // Position of output frame j, in units of 1 / output rate file frames, and its pass.
    const Segment& segmentOf(int64_t j) {
        while (segments_.size() > 1 && segments_[1].start <= j) segments_.pop_front();
        // There is always a segment here: applySeek adds one before output is staged, and the loop
        // above keeps the last. Output frames are asked for in rising order, so dropped segments
        // are not needed again.
        return segments_.front();
    }

    // Moves staged samples into ring chunks until the staging is empty or the ring is full. A
    // chunk carries a single position and pass, so it must not cross a loop seam.
    bool flushStaging() {
        bool progress = false;
        const size_t stagedFrames = staged_.size() / kOutputChannels;
        size_t taken = 0;
        while (taken < stagedFrames) {
            const int64_t j = stagedStart_ + int64_t(taken);
            if (!fillChunk_ && !openChunk(j)) break;
            int limit = AudioChunk::kFrames - fillChunk_->frames;
            bool seamAhead = false;
            // With room for 300 frames and the seam 100 frames ahead, only 100 are copied and the
            // chunk is committed short. A seam exactly at j gives a limit of 0, which just commits
            // the open chunk.
            if (segments_.size() > 1 && segments_[1].start - j <= limit) {
                limit = int(segments_[1].start - j);
                seamAhead = true;
            }
            const int n = int(std::min<size_t>(size_t(limit), stagedFrames - taken));
            std::copy_n(staged_.data() + taken * kOutputChannels, size_t(n) * kOutputChannels,
                        fillChunk_->samples.data() + size_t(fillChunk_->frames) * kOutputChannels);
            fillChunk_->frames += n;
            taken += size_t(n);
            if (fillChunk_->frames == AudioChunk::kFrames || (seamAhead && n == limit)) commitChunk();
            progress = true;
        }
        if (taken > 0) {
            // stagedStart_ moves on by the frames removed, so the remaining samples keep their
            // output frame numbers.
            staged_.erase(staged_.begin(), staged_.begin() + std::ptrdiff_t(taken * kOutputChannels));
            stagedStart_ += int64_t(taken);
        }
        if (staged_.empty() && endPending_) {
            // The last chunk may be partly filled or hold no samples at all. If the ring has no
            // room, endPending_ stays set and this is tried again after the next bell.
            if (fillChunk_ || openChunk(stagedStart_)) {
                fillChunk_->endsStream = true;
                commitChunk();
                endPending_ = false;
                finishedFlag_.store(true);
                progress = true;
            }
        } else if (staged_.empty() && fillChunk_ && reportSeek_ != 0) {
            // A waiting seek is reported as soon as samples from its target are in the ring.
            commitChunk();
        }
        return progress;
    }

    // Starts a chunk at output frame j, or answers false when the ring has no free one.
    bool openChunk(int64_t j) {
        fillChunk_ = source_->writableChunk();
        if (!fillChunk_) return false;
        const Segment& segment = segmentOf(j);
        fillChunk_->generation = generation_;
        fillChunk_->pass = segment.pass;
        fillChunk_->endsStream = false;
        // Whole units of 1/48000 file frame avoid rounding. With base 44100, start 0, j 480 and a
        // 44100 Hz file this is 2137968000 units, which is file frame 44541.
        fillChunk_->positionUnits = segment.base * kOutputRate + (j - segment.start) * fileRate_;
        fillChunk_->frames = 0;
        return true;
    }

    void commitChunk() {
        source_->commitChunk();
        fillChunk_ = nullptr;
        // The first chunk committed after a seek proves that its samples, or its end, are in the
        // ring. Clearing the id afterwards makes the report happen once.
        if (reportSeek_ != 0) {
            Event event;
            event.kind = Event::Kind::SeekCompleted;
            event.seek = reportSeek_;
            event.frame = reportSeekFrame_;
            owner_.post(event, generation_);
            reportSeek_ = 0;
        }
    }

    // Stays valid because the player's close, which its destructor also calls, joins this thread
    // before the player goes.
    AudioPlayer& owner_;
    const std::string path_;
    std::unique_ptr<detail::FFmpegInput> input_;
    const int streamIndex_;
    AVStream* const stream_;
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> codec_;
    std::unique_ptr<SwrContext, ResamplerFree> swr_;
    const std::shared_ptr<detail::AudioSource> source_;
    const int fileRate_;
    const int64_t durationFrames_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
    std::unique_ptr<AVFrame, FrameFree> frame_;

    // Commands, under mutex_.
    mutable std::mutex mutex_;
    bool quit_ = false;
    std::optional<Seek> pendingSeek_;
    Plan requestedPlan_;
    bool planChanged_ = false;
    uint64_t issuedCommands_ = 1;  // the first seek, to frame 0
    // Equal to issuedCommands_ when nothing is outstanding; it starts lower so that the first seek
    // is waited for too.
    uint64_t appliedCommands_ = 0;
    mutable std::condition_variable applied_;

    // The decoder thread's own state.
    bool started_ = false;
    int64_t end_ = kNoEnd;
    std::optional<int64_t> loopStart_;
    uint32_t generation_ = 0;
    // The pass being decoded, which can be ahead of the source's playedPass by what the ring
    // holds.
    uint64_t pass_ = 0;
    uint64_t reportSeek_ = 0;
    int64_t reportSeekFrame_ = 0;
    // The demuxer has no more packets, though the codec may still hold frames.
    bool eof_ = false;
    // Set by a repositioning until the first sample at or after dropUntil_ arrives.
    bool dropping_ = false;
    // Set at a loop seam until the next pass's first sample arrives; it protects that segment's
    // base.
    bool wrapping_ = false;
    bool haveFirstFrame_ = false;
    int seekBackoff_ = 0;
    int64_t dropUntil_ = 0;
    int64_t nextInput_ = 0;  // file frame of the next sample fed to the resampler
    int64_t fed_ = 0;        // input frames fed since the last seek
    int64_t produced_ = 0;   // output frames made since the last seek
    std::deque<Segment> segments_;
    std::vector<float> staged_;  // output not yet in the ring, from output frame stagedStart_ on
    int64_t stagedStart_ = 0;
    // The ring chunk being filled, owned by the source; null when none is open.
    AudioChunk* fillChunk_ = nullptr;
    bool finished_ = false;    // decoding reached the end; only staged output remains
    bool endPending_ = false;  // the final chunk is still to be written
    // Mirrors the end of the stream for other threads, which must not read finished_.
    std::atomic<bool> finishedFlag_{false};
    uint64_t damagedPackets_ = 0;
    std::thread thread_;
};

// ---- AudioPlayer ----

std::shared_ptr<AudioPlayer> AudioPlayer::make(std::shared_ptr<AudioMixer> mixer) {
    // Players are created as shared_ptr because open and post need weak_from_this.
    return std::make_shared<AudioPlayer>(mixer ? std::move(mixer) : AudioMixer::shared());
}

AudioPlayer::AudioPlayer(std::shared_ptr<AudioMixer> mixer) : mixer_(std::move(mixer)) {}

AudioPlayer::~AudioPlayer() {
    close();
}

void AudioPlayer::setListener(Listener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

AudioPlayer::Status AudioPlayer::open(const std::string& path) {
    {
        std::lock_guard lock(mutex_);
        // An open that has already succeeded or failed is not repeated; the caller gets the
        // earlier status.
        if (closed_ || status_ != Status::Unknown || decoder_) return closed_ ? Status::Failed : status_;
    }
    // The file is probed without mutex_, so slow storage does not block the getters. close may run
    // meanwhile, which is why closed_ is tested again before anything is stored.
    std::shared_ptr<Error> error;
    auto fail = [&](std::shared_ptr<Error> e) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return Status::Failed;
            status_ = Status::Failed;
            error_ = e;
        }
        Event event;
        event.kind = Event::Kind::StatusChanged;
        event.status = Status::Failed;
        post(event, generation_.load());
        return Status::Failed;
    };
    auto input = detail::FFmpegInput::open(path, kReadDeadline, &error);
    if (!input) return fail(error);
    AVFormatContext* context = input->context();
    const int streamIndex = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (streamIndex < 0) return fail(makeMediaError(MediaErrorNoAudio, path, "No audio track"));
    const AVStream& stream = *context->streams[streamIndex];
    auto codec = input->openDecoder(stream);
    if (!codec) return fail(makeMediaError(MediaErrorNoAudio, path, "No decoder for the audio track"));
    const int fileRate = codec->sample_rate > 0 ? codec->sample_rate : stream.codecpar->sample_rate;
    if (fileRate <= 0 || codec->ch_layout.nb_channels <= 0)
        return fail(makeMediaError(MediaErrorNoAudio, path, "The audio track has no sample rate or channels"));

    // Resampled to the mixer's stereo float; every layout is mixed down or up to stereo.
    SwrContext* raw = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    AVChannelLayout inLayout{};
    // Some files give only a channel count without positions; the resampler then gets the usual
    // layout for that count.
    if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, codec->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&inLayout, &codec->ch_layout);
    const int made = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, kOutputRate, &inLayout, codec->sample_fmt,
                                         fileRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    std::unique_ptr<SwrContext, ResamplerFree> swr(raw);
    if (made < 0 || !swr || swr_init(swr.get()) < 0)
        return fail(makeMediaError(MediaErrorNoAudio, path, "The audio cannot be converted for playback"));

    // The audio stream's own duration is preferred to the container's. If neither is known it
    // stays 0, which the decoder and endTime treat as unknown.
    int64_t duration = 0;
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
        duration = av_rescale_q(stream.duration, stream.time_base, AVRational{1, fileRate});
    else if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        duration = av_rescale_q(context->duration, AV_TIME_BASE_Q, AVRational{1, fileRate});
    const unsigned bits = unsigned(std::max(0, av_get_bits_per_sample(stream.codecpar->codec_id)));
    const int channels = codec->ch_layout.nb_channels;

    std::lock_guard lock(mutex_);
    if (closed_) return Status::Failed;
    source_ = std::make_shared<detail::AudioSource>(mixer_->nextSourceId(), fileRate, kOutputRate, kRingChunks);
    // Gain, boundaries and play state set before opening live in the player and take effect here,
    // before the mixer can see the source.
    source_->targetGain.store(gain_);
    source_->boundaries.store(boundaries_.get());
    source_->playing.store(playing_);
    fileRate_ = fileRate;
    channels_ = channels;
    durationFrames_ = duration;
    bits_ = bits;
    decoder_ = std::make_unique<Decoder>(*this, path, std::move(input), streamIndex, std::move(codec), std::move(swr),
                                         source_, duration, Decoder::Plan{endTime_, loopStart_});
    // The mixer keeps this handler until removeSource. A strong pointer in it would keep the
    // player alive, and its destructor would never get to remove the source.
    std::weak_ptr<AudioPlayer> weak = weak_from_this();
    mixer_->addSource(source_, [weak](const detail::MixEvent& event) {
        if (auto self = weak.lock()) self->handleMixEvent(event);
    });
    status_ = Status::ReadyToPlay;
    Event event;
    event.kind = Event::Kind::StatusChanged;
    event.status = Status::ReadyToPlay;
    // Allowed with mutex_ held, since post only queues the event and does not take that lock.
    post(event, generation_.load());
    return status_;
}

AudioPlayer::Status AudioPlayer::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::shared_ptr<Error> AudioPlayer::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

int AudioPlayer::sampleRate() const {
    std::lock_guard lock(mutex_);
    return fileRate_;
}

int AudioPlayer::channels() const {
    std::lock_guard lock(mutex_);
    return channels_;
}

int64_t AudioPlayer::durationFrames() const {
    std::lock_guard lock(mutex_);
    return durationFrames_;
}

unsigned AudioPlayer::bitsPerSample() const {
    std::lock_guard lock(mutex_);
    return bits_;
}

// Negative values become 0, which stands for the file's own end.
void AudioPlayer::setEndTime(int64_t frame) {
    std::lock_guard lock(mutex_);
    endTime_ = std::max<int64_t>(frame, 0);
    if (decoder_) decoder_->requestPlan({endTime_, loopStart_});
}

int64_t AudioPlayer::endTime() const {
    std::lock_guard lock(mutex_);
    // An end beyond a known duration has no effect: 500000 in a file of 441000 frames answers
    // 441000. With an unknown duration the requested end is returned as it is.
    if (endTime_ > 0 && (durationFrames_ <= 0 || endTime_ < durationFrames_)) return endTime_;
    return durationFrames_;
}

void AudioPlayer::setLoopStart(std::optional<int64_t> frame) {
    std::lock_guard lock(mutex_);
    loopStart_ = frame;
    if (decoder_) decoder_->requestPlan({endTime_, loopStart_});
}

uint64_t AudioPlayer::seek(int64_t frame) {
    std::lock_guard lock(mutex_);
    const uint64_t id = nextSeekId_.fetch_add(1) + 1;
    // From here on currentFrame answers the target and deliver drops reports of the older
    // generation, even though the decoder has not acted yet.
    const uint32_t generation = generation_.fetch_add(1) + 1;
    seekTarget_ = std::max<int64_t>(frame, 0);
    if (decoder_) decoder_->requestSeek(seekTarget_, generation, id);
    return id;
}

// Only playing or stopped is supported: a rate of 0.5 plays at normal speed and is reported as
// 1.0. An event is posted only when the state really changes.
void AudioPlayer::setRate(double rate) {
    const bool play = rate > 0;
    bool changed;
    {
        std::lock_guard lock(mutex_);
        // The mixer stops a source at its end: the source holds the rate in force.
        changed = play != (source_ ? source_->playing.load() : playing_);
        playing_ = play;
        if (source_) source_->playing.store(play);
    }
    if (!changed) return;
    Event event;
    event.kind = Event::Kind::RateChanged;
    event.rate = play ? 1.0 : 0.0;
    post(event, generation_.load());
}

double AudioPlayer::rate() const {
    std::lock_guard lock(mutex_);
    if (source_) return source_->playing.load() ? 1.0 : 0.0;
    return playing_ ? 1.0 : 0.0;
}

double AudioPlayer::currentFrame() const {
    std::lock_guard lock(mutex_);
    if (!source_) return double(seekTarget_);
    // Until the mixer plays from the latest seek, its target is the position.
    if (source_->playedGeneration.load() != generation_.load()) return double(seekTarget_);
    const double taken = double(source_->playedUnits.load()) / kOutputRate;
    if (!source_->playing.load()) return taken;
    // While playing, the device still holds a period of what the mixer took.
    const double held = double(mixer_->deviceLatencyFrames()) * fileRate_ / kOutputRate;
    return std::max(taken - held, double(source_->segmentStartUnits.load()) / kOutputRate);
}

// NaN and infinity are ignored, and negative gains become 0.
void AudioPlayer::setGain(float gain) {
    if (!std::isfinite(gain)) return;
    gain = std::max(gain, 0.0f);
    std::lock_guard lock(mutex_);
    gain_ = gain;
    if (source_) {
        source_->targetGain.store(gain);
        source_->gainRequestNanos.store(steadyNanos());
        // Raised last, so that a mixer which sees the new request number also finds its gain and
        // time.
        source_->gainRequest.fetch_add(1);
    }
}

float AudioPlayer::gain() const {
    std::lock_guard lock(mutex_);
    return gain_;
}

// Sorted and without duplicates: 300, 100, 300 becomes 100, 300. The source gets only a raw
// pointer, while the player owns the list.
void AudioPlayer::setBoundaryTimes(std::vector<int64_t> frames) {
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    auto list = std::make_unique<detail::BoundaryList>();
    list->frames = std::move(frames);
    std::shared_ptr<const void> old;
    {
        std::lock_guard lock(mutex_);
        // The new list is in place before the old one is retired below; otherwise a callback
        // starting after the retirement could still pick up the old pointer.
        if (source_) source_->boundaries.store(list.get());
        old = std::shared_ptr<const detail::BoundaryList>(boundaries_.release());
        boundaries_ = std::move(list);
    }
    mixer_->retire(std::move(old));
}

// Everything is moved out under the lock and torn down without it, so joining the decoder does not
// block other callers. Later calls find closed_ set and return.
void AudioPlayer::close() {
    std::unique_ptr<Decoder> decoder;
    std::shared_ptr<detail::AudioSource> source;
    std::shared_ptr<const void> boundaries;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        listener_ = nullptr;
        decoder = std::move(decoder_);
        source = std::move(source_);
        boundaries = std::shared_ptr<const detail::BoundaryList>(boundaries_.release());
    }
    // First, because the decoder thread writes to the source until it is joined.
    decoder.reset();  // joins the decoder thread
    if (source) {
        source->playing.store(false);
        mixer_->removeSource(source.get());
        // Retired only after removal from the published list, when no new callback can reach it;
        // one still running may be using the source and its boundaries.
        mixer_->retire(std::move(source));
    }
    mixer_->retire(std::move(boundaries));
}

size_t AudioPlayer::bufferedFrames() const {
    std::lock_guard lock(mutex_);
    return source_ ? source_->bufferedFrames() : 0;
}

bool AudioPlayer::decoderAtEnd() const {
    std::lock_guard lock(mutex_);
    return decoder_ && decoder_->atEnd();
}

AudioPlayer::GainRamp AudioPlayer::lastGainRamp() const {
    std::lock_guard lock(mutex_);
    if (!source_) return {};
    const uint64_t request = source_->rampRequest.load(std::memory_order_acquire);
    // Empty until the source has taken up the newest request, so the two times returned belong to
    // the same setGain call.
    if (request == 0 || request != source_->gainRequest.load()) return {};
    return {source_->gainRequestNanos.load(), source_->rampStartNanos.load()};
}

// True at once when there is no decoder. The wait itself runs without mutex_, so other threads can
// go on issuing commands.
bool AudioPlayer::waitUntilCommandsApplied(double seconds) const {
    Decoder* decoder;
    {
        std::lock_guard lock(mutex_);
        decoder = decoder_.get();
        if (!decoder) return true;
    }
    return decoder->waitUntilApplied(seconds);
}

uint64_t AudioPlayer::underrunFrames() const {
    std::lock_guard lock(mutex_);
    return source_ ? source_->underrunFrames.load() : 0;
}

// ---- Events ----

void AudioPlayer::handleMixEvent(const detail::MixEvent& mixed) {
    Event event;
    event.frame = mixed.frame;
    event.outputFrame = mixed.outputFrame;
    switch (mixed.kind) {
    case detail::MixEvent::Kind::BoundaryReached: event.kind = Event::Kind::BoundaryReached; break;
    case detail::MixEvent::Kind::Looped: event.kind = Event::Kind::Looped; break;
    case detail::MixEvent::Kind::ReachedEnd: event.kind = Event::Kind::ReachedEnd; break;
    }
    // Uses the generation the samples were decoded for, not the current one, so a report overtaken
    // by a seek can be recognised.
    post(event, mixed.generation);
}

// May be called from any of the threads involved. The queued task holds only a weak reference, so
// an event waiting in the run loop does not keep the player alive and is dropped once it is gone.
void AudioPlayer::post(Event event, uint32_t generation) {
    std::weak_ptr<AudioPlayer> weak = weak_from_this();
    if (weak.expired()) return;
    RunLoop::main().post([weak, event, generation] {
        if (auto self = weak.lock()) self->deliver(event, generation);
    });
}

void AudioPlayer::deliver(const Event& event, uint32_t generation) {
    Listener listener;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        // Reports of the mixer and of seeks from before the latest seek are stale.
        const bool fromMixerOrSeek = event.kind != Event::Kind::StatusChanged && event.kind != Event::Kind::RateChanged;
        // If a ReachedEnd of generation 4 arrives after a seek has raised the number to 5, it is
        // dropped. Status and rate changes do not depend on a position and always pass.
        if (fromMixerOrSeek && generation != generation_.load()) return;
        listener = listener_;
    }
    // Called on a copy without the lock, so the listener may call back into the player, even to
    // replace itself or close it.
    if (listener) listener(event);
}

}  // namespace platform::media
