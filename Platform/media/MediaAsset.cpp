/*
 * Describes a media file and takes still pictures from it, both through one FFmpeg input that the
 * asset owns. Opening creates that input, and the constructor then records the container's facts
 * and the first audio and first video track. A poster request relies on that video record: it
 * seeks, decodes up to the wanted time, scales the picture and turns it upright. Since this moves
 * the input's read position, poster requests hold a mutex and run one at a time.
 */
#include <Platform/media/MediaAsset.h>

#include <Platform/media/MediaError.h>
#include <Platform/media/detail/FFmpegInput.h>
#include <Platform/media/detail/VideoFrames.h>

extern "C" {
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform::media {

namespace {

Rational rationalOf(AVRational r) {
    return {r.num, r.den};
}

// An unknown timestamp counts as 0. Otherwise ticks become seconds: 180000 at a time base of
// 1/90000 gives 2.0.
double seconds(int64_t value, AVRational timeBase) {
    return value == AV_NOPTS_VALUE ? 0.0 : double(value) * av_q2d(timeBase);
}

// FFmpeg presents embedded artwork as a video stream, so without this test a song with a cover
// would gain a video track.
bool isCoverArt(const AVStream& stream) {
    return (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

// The clockwise turn of a display matrix in degrees, 0 <= r < 360 (0 for a degenerate matrix).
double clockwiseRotation(const int32_t* matrix) {
    // FFmpeg answers counterclockwise degrees from -180 to 180, or NaN for a singular matrix.
    // Negating and wrapping gives the clockwise turn: -90 becomes 90, and 90 becomes -90, then
    // 270.
    const double counterclockwise = av_display_rotation_get(matrix);
    if (!std::isfinite(counterclockwise)) return 0;
    double rotation = std::fmod(-counterclockwise, 360.0);
    if (rotation < 0) rotation += 360.0;
    // Rounding can leave a tiny negative angle just under 360 after the wrap; it means no turn, so
    // it snaps to 0.
    if (rotation >= 360.0 - 1e-9) rotation = 0;
    return rotation + 0.0;  // no -0
}

}  // namespace

std::shared_ptr<MediaAsset> MediaAsset::open(const std::string& path, std::shared_ptr<Error>* error) {
    return open(path, Options{}, error);
}

// Null comes back only when the input does not open. A file without audio or video still yields an
// asset, one that is not playable.
std::shared_ptr<MediaAsset> MediaAsset::open(const std::string& path, Options options,
                                             std::shared_ptr<Error>* error) {
    auto input = detail::FFmpegInput::open(path, options.deadline, error);
    if (!input) return nullptr;
    return std::make_shared<MediaAsset>(path, std::move(input), options);
}

MediaAsset::MediaAsset(std::string path, std::unique_ptr<detail::FFmpegInput> input, Options options)
    : path_(std::move(path)), input_(std::move(input)), options_(options) {
    readTracks();
}

MediaAsset::~MediaAsset() = default;

void MediaAsset::readTracks() {
    const AVFormatContext* context = input_->context();
    formatName_ = context->iformat ? context->iformat->name : "";
    // The container's duration is in microseconds (AV_TIME_BASE per second): 2500000 gives 2.5. An
    // unknown one becomes 0.
    duration_ = context->duration == AV_NOPTS_VALUE ? 0.0 : double(context->duration) / AV_TIME_BASE;
    bool anyMedia = false;
    bool allDecodable = true;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream& stream = *context->streams[i];
        const AVMediaType type = stream.codecpar->codec_type;
        if ((type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) || isCoverArt(stream)) continue;
        // The decoder is opened only to learn whether it can be, then released. This comes before
        // the slot test below, so streams that never become a track still count towards playable_.
        const bool decodable = input_->openDecoder(stream) != nullptr;
        anyMedia = true;
        allDecodable = allDecodable && decodable;

        auto& slot = type == AVMEDIA_TYPE_AUDIO ? audio_ : video_;
        // The first stream of each kind wins, even when it is not decodable and a later one is.
        if (slot) continue;
        MediaTrack track;
        track.kind = type == AVMEDIA_TYPE_AUDIO ? MediaTrack::Kind::Audio : MediaTrack::Kind::Video;
        track.streamIndex = int(i);
        track.codecName = avcodec_get_name(stream.codecpar->codec_id);
        track.decodable = decodable;
        track.timeBase = rationalOf(stream.time_base);
        // Without a usable duration of its own, the stream takes the container's and its start
        // keeps the default.
        if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
            track.start = seconds(stream.start_time, stream.time_base);
            track.duration = seconds(stream.duration, stream.time_base);
        } else {
            track.duration = duration_;
        }
        if (type == AVMEDIA_TYPE_VIDEO) {
            AVRational aspect = av_guess_sample_aspect_ratio(const_cast<AVFormatContext*>(context),
                                                             const_cast<AVStream*>(&stream), nullptr);
            // FFmpeg answers 0/1 for an unknown aspect, which would make the width 0; square
            // pixels are assumed instead.
            if (aspect.num <= 0 || aspect.den <= 0) aspect = {1, 1};
            // Only the width is stretched: 1440x1080 with 4:3 pixels becomes 1920x1080. Rotation
            // is not applied here.
            track.naturalSize = {std::round(stream.codecpar->width * av_q2d(aspect)), double(stream.codecpar->height)};
            size_t size = 0;
            const uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
            if (matrix && size >= 9 * sizeof(int32_t)) {
                const auto* m = reinterpret_cast<const int32_t*>(matrix);
                // Every third entry (k = 2, 5, 8) is 2.30 fixed point and the others are 16.16, so
                // 65536 in the first entry reads as 1.0.
                for (int k = 0; k < 9; ++k) track.displayMatrix[size_t(k)] = m[k] / double(k % 3 == 2 ? 1 << 30 : 1 << 16);
                track.rotation = clockwiseRotation(m);
            }
            const AVRational rate = stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0
                                        ? stream.avg_frame_rate
                                        : stream.r_frame_rate;
            track.frameRate = rate.num > 0 && rate.den > 0 ? rationalOf(rate) : Rational{0, 1};
        } else {
            track.sampleRate = stream.codecpar->sample_rate;
            track.channels = stream.codecpar->ch_layout.nb_channels;
        }
        slot = std::move(track);
    }
    // One undecodable audio or video stream is enough to make the file not playable, and so is
    // having neither kind.
    playable_ = anyMedia && allDecodable;
}

}  // namespace platform::media

// ---- Poster frames ----

namespace platform::media {

namespace {

using detail::FramePtr;
using detail::PacketPtr;

// The size a picture of `size` takes in `box` without growing; sides of at least 1 pixel.
std::pair<int, int> fitted(double width, double height, Size box) {
    // Starting at 1 prevents growth, and a box side of 0 or less sets no limit. 1920x1080 in
    // 640x640 takes the smaller scale, 1/3, giving 640x360.
    double scale = 1;
    if (box.width > 0) scale = std::min(scale, box.width / width);
    if (box.height > 0) scale = std::min(scale, box.height / height);
    return {std::max(1, int(std::lround(width * scale))), std::max(1, int(std::lround(height * scale)))};
}

// Copies ARGB pixels turned clockwise by quarter turns.
image::PixelBuffer turned(const uint8_t* source, int width, int height, int quarterTurns) {
    auto pixels = image::PixelBuffer::allocate(size_t(width) * size_t(height) * 4);
    if (pixels.empty()) return pixels;
    const int outWidth = quarterTurns % 2 ? height : width;
    auto* target = reinterpret_cast<uint32_t*>(pixels.data());
    const auto* from = reinterpret_cast<const uint32_t*>(source);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int tx = x, ty = y;
            // Each case maps a source pixel to its place after the turn. With a 3x2 source and one
            // turn, pixel (0,0) lands at (1,0), the top right of the 2x3 result.
            switch (quarterTurns) {
            case 1: tx = height - 1 - y, ty = x; break;
            case 2: tx = width - 1 - x, ty = height - 1 - y; break;
            case 3: tx = y, ty = width - 1 - x; break;
            default: break;
            }
            target[size_t(ty) * size_t(outWidth) + size_t(tx)] = from[size_t(y) * size_t(width) + size_t(x)];
        }
    }
    return pixels;
}

}  // namespace

std::shared_ptr<const image::Image> MediaAsset::posterFrame(double time, Size box, std::shared_ptr<Error>* error) {
    auto fail = [&](MediaErrorCode code, const std::string& text) -> std::shared_ptr<const image::Image> {
        if (error) *error = makeMediaError(code, path_, text);
        return nullptr;
    };
    if (!video_ || !video_->decodable) return fail(MediaErrorNoVideo, "No decodable video track");
    std::lock_guard guard(inputMutex_);
    input_->restartDeadline(options_.deadline);
    AVFormatContext* context = input_->context();
    const AVStream& stream = *context->streams[video_->streamIndex];
    auto decoder = input_->openDecoder(stream);
    if (!decoder) return fail(MediaErrorNoVideo, "The video decoder does not open");

    // NaN, infinite and negative times all mean the start.
    const double seconds = std::isfinite(time) && time > 0 ? time : 0.0;
    const int64_t target = std::llround(seconds / av_q2d(stream.time_base));
    // Seeking backward lands at or before the target, usually on a keyframe, so decoding can run
    // forward to it. If that fails, reading restarts from the beginning.
    if (av_seek_frame(context, video_->streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(context, video_->streamIndex, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);

    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc()), chosen;
    int decoded = 0;
    bool done = false, draining = false;
    while (!done && packet && frame) {
        if (input_->deadlinePassed()) return fail(MediaErrorTimedOut, "Timed out while decoding a frame");
        if (!draining) {
            const int read = av_read_frame(context, packet.get());
            if (read < 0) {
                // Any read error counts as the end of the file. The null packet makes the decoder
                // release the frames it still holds.
                draining = true;
                avcodec_send_packet(decoder.get(), nullptr);
            } else {
                // A packet the decoder rejects is passed over, so one damaged packet does not end
                // the search.
                if (packet->stream_index == video_->streamIndex) avcodec_send_packet(decoder.get(), packet.get());
                av_packet_unref(packet.get());
            }
        }
        while (!done) {
            const int result = avcodec_receive_frame(decoder.get(), frame.get());
            if (result == AVERROR(EAGAIN)) break;
            if (result < 0) {  // drained, or the decoder gave up
                done = true;
                break;
            }
            ++decoded;
            const int64_t pts = frame->best_effort_timestamp;
            const bool atOrBefore = pts == AV_NOPTS_VALUE || pts <= target;
            // Keeps the latest frame at or before the target, and a later one only when there is
            // nothing else. With target 100 and frames at 80, 95 and 110, 95 is kept and 110 ends
            // the search.
            if (atOrBefore || !chosen) chosen.reset(av_frame_clone(frame.get()));
            av_frame_unref(frame.get());
            // The decode limit bounds the work when the keyframe lies far back; the newest frame
            // so far then serves.
            if (!atOrBefore || decoded >= kMaxPosterDecodeFrames) done = true;
        }
        if (draining && !done) done = true;
    }
    if (!chosen || chosen->width <= 0 || chosen->height <= 0) return fail(MediaErrorDecodeFailed, "No frame decoded");

    // Scale to the box at the display aspect (before the turn, with the box turned alike).
    const int quarterTurns = int(std::lround(video_->rotation / 90.0)) % 4;
    // Scaling happens before the turn, so for odd turns a 100x200 box is applied as 200x100.
    const Size turnedBox = quarterTurns % 2 ? Size{box.height, box.width} : box;
    // Recovers the pixel aspect from the recorded track size, to apply it to the width of the
    // decoded frame.
    const double aspect = video_->naturalSize.width > 0 && stream.codecpar->width > 0
                              ? video_->naturalSize.width / stream.codecpar->width
                              : 1.0;
    const auto [width, height] = fitted(chosen->width * aspect, chosen->height, turnedBox);
    auto scaled = detail::FrameConverter(SWS_AREA).convert(*chosen, width, height);
    if (scaled.empty()) return fail(MediaErrorDecodeFailed, "The frame cannot be converted");
    if (quarterTurns == 0)
        return image::Image::make(size_t(width), size_t(height), size_t(width) * 4, image::PixelFormat::ARGB,
                                  std::move(scaled));
    auto pixels = turned(scaled.data(), width, height, quarterTurns);
    if (pixels.empty()) return fail(MediaErrorDecodeFailed, "Out of memory");
    const int outWidth = quarterTurns % 2 ? height : width, outHeight = quarterTurns % 2 ? width : height;
    return image::Image::make(size_t(outWidth), size_t(outHeight), size_t(outWidth) * 4, image::PixelFormat::ARGB,
                              std::move(pixels));
}

const std::vector<std::string>& MediaAsset::audiovisualTypes() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::vector<std::string> types{
        "com.apple.quicktime-movie", "public.mpeg-4", "com.apple.m4v-video", "public.3gpp",
        "public.mp3", "public.aac-audio", "com.microsoft.waveform-audio", "public.aiff-audio",
        "public.aifc-audio", "com.apple.coreaudio-format",
    };
    return types;
}

}  // namespace platform::media
