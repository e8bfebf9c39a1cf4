#include <Platform/media/MediaAsset.h>

#include <Platform/media/MediaError.h>
#include <Platform/media/detail/FFmpegInput.h>

extern "C" {
#include <libavutil/display.h>
}

#include <cmath>

namespace platform::media {

namespace {

Rational rationalOf(AVRational r) {
    return {r.num, r.den};
}

double seconds(int64_t value, AVRational timeBase) {
    return value == AV_NOPTS_VALUE ? 0.0 : double(value) * av_q2d(timeBase);
}

bool isCoverArt(const AVStream& stream) {
    return (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

// The clockwise turn of a display matrix in degrees, 0 <= r < 360 (0 for a degenerate matrix).
double clockwiseRotation(const int32_t* matrix) {
    const double counterclockwise = av_display_rotation_get(matrix);
    if (!std::isfinite(counterclockwise)) return 0;
    double rotation = std::fmod(-counterclockwise, 360.0);
    if (rotation < 0) rotation += 360.0;
    if (rotation >= 360.0 - 1e-9) rotation = 0;
    return rotation + 0.0;  // no -0
}

}  // namespace

std::shared_ptr<MediaAsset> MediaAsset::open(const std::string& path, std::shared_ptr<Error>* error) {
    return open(path, Options{}, error);
}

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
    duration_ = context->duration == AV_NOPTS_VALUE ? 0.0 : double(context->duration) / AV_TIME_BASE;
    bool anyMedia = false;
    bool allDecodable = true;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream& stream = *context->streams[i];
        const AVMediaType type = stream.codecpar->codec_type;
        if ((type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) || isCoverArt(stream)) continue;
        const bool decodable = input_->openDecoder(stream) != nullptr;
        anyMedia = true;
        allDecodable = allDecodable && decodable;

        auto& slot = type == AVMEDIA_TYPE_AUDIO ? audio_ : video_;
        if (slot) continue;
        MediaTrack track;
        track.kind = type == AVMEDIA_TYPE_AUDIO ? MediaTrack::Kind::Audio : MediaTrack::Kind::Video;
        track.streamIndex = int(i);
        track.codecName = avcodec_get_name(stream.codecpar->codec_id);
        track.decodable = decodable;
        track.timeBase = rationalOf(stream.time_base);
        if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
            track.start = seconds(stream.start_time, stream.time_base);
            track.duration = seconds(stream.duration, stream.time_base);
        } else {
            track.duration = duration_;
        }
        if (type == AVMEDIA_TYPE_VIDEO) {
            AVRational aspect = av_guess_sample_aspect_ratio(const_cast<AVFormatContext*>(context),
                                                             const_cast<AVStream*>(&stream), nullptr);
            if (aspect.num <= 0 || aspect.den <= 0) aspect = {1, 1};
            track.naturalSize = {std::round(stream.codecpar->width * av_q2d(aspect)), double(stream.codecpar->height)};
            size_t size = 0;
            const uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
            if (matrix && size >= 9 * sizeof(int32_t)) {
                const auto* m = reinterpret_cast<const int32_t*>(matrix);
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
    playable_ = anyMedia && allDecodable;
}

}  // namespace platform::media
