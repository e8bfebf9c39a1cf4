/*
 * Opens a media file on a descriptor of its own and serves FFmpeg's reads, seeks and interrupt
 * checks through callbacks. open() tests the path, wraps the descriptor in an AVIOContext, sets
 * the limits on the format context and then probes the file. The callbacks get the FFmpegInput
 * back as their opaque pointer and share its position_ and deadline_. openDecoder() makes decoders
 * for the streams found, and the log callback joins FFmpeg's message pieces into whole lines.
 */
#include <Platform/media/detail/FFmpegInput.h>

#include <Platform/foundation/Log.h>
#include <Platform/media/MediaError.h>

extern "C" {
#include <libavutil/log.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace platform::media {

std::shared_ptr<Error> makeMediaError(MediaErrorCode code, const std::string& path, const std::string& description) {
    Dictionary info{{Error::LocalizedDescriptionKey, Value(description)}};
    if (!path.empty()) info.set(Error::FilePathKey, path);
    return Error::make(kMediaErrorDomain, code, std::move(info));
}

}  // namespace platform::media

namespace platform::media::detail {

const char* const kPlayableFormats =
    "mov,mp4,m4a,matroska,webm,avi,mpeg,mpegts,wav,w64,aiff,caf,mp3,aac,flac,ogg,asf";

namespace {

constexpr int kIOBufferSize = 64 * 1024;
constexpr int kMaxStreams = 64;

// The context a sub-context logs for (a scaler's slice contexts log for the scaler); null when the
// context speaks for itself.
const void* logParentOf(void* context) {
    // FFmpeg's loggable contexts start with a pointer to their AVClass, so it can be read without
    // knowing the context's type. The class gives the byte offset of the field that points to the
    // parent; 0 means there is no such field.
    const AVClass* type = context ? *static_cast<AVClass**>(context) : nullptr;
    if (!type || type->parent_log_context_offset <= 0) return nullptr;
    return *reinterpret_cast<void**>(static_cast<uint8_t*>(context) + type->parent_log_context_offset);
}

void logCallback(void* context, int level, const char* format, va_list args) {
    // Lower levels are more severe: AV_LOG_ERROR (16) and AV_LOG_WARNING (24) pass, AV_LOG_INFO
    // (32) is dropped.
    if (level > AV_LOG_WARNING) return;
    // FFmpeg may build one line from several calls; the pieces are collected per thread, with and
    // without the contexts' names.
    thread_local std::string pending, pendingText;
    // av_log_format_line2 keeps its state here between calls: it writes the context's name while
    // this is 1, then sets it to whether the piece ended a line.
    thread_local int printPrefix = 1;
    // The last line logged for a parent: its sub-contexts repeat it one after another (one a slice
    // thread), and only the first says it.
    thread_local std::string lastText;
    thread_local const void* lastParent = nullptr;
    char piece[1024];
    // Set to 0 anew for each piece, so pendingText never gets a name. The name includes the
    // context's address, which would make equal messages from two slice contexts differ.
    int noPrefix = 0;
    va_list copy;
    // Formatting uses up a va_list, and the message is formatted twice, so each pass gets its own
    // copy.
    va_copy(copy, args);
    av_log_format_line2(context, level, format, copy, piece, sizeof piece, &printPrefix);
    va_end(copy);
    pending += piece;
    va_copy(copy, args);
    av_log_format_line2(context, level, format, copy, piece, sizeof piece, &noPrefix);
    va_end(copy);
    pendingText += piece;
    if (pending.empty() || pending.back() != '\n') return;
    pending.pop_back();
    const void* parent = logParentOf(context);
    // If four slice contexts of one scaler give the same warning in a row on this thread, the
    // first is logged and the other three match both lastParent and lastText. A context without a
    // parent is logged each time, and it also ends such a run because lastParent becomes null.
    if (!parent || parent != lastParent || pendingText != lastText) logLine("FFmpeg: " + pending);
    lastParent = parent;
    lastText = std::move(pendingText);
    pending.clear();
    pendingText.clear();
}

// A demuxer's request to open another resource (a playlist entry, a reference, a concat list).
int refuseNestedOpen(AVFormatContext* context, AVIOContext**, const char* url, int, AVDictionary**) {
    // Warning is the quietest level that logCallback still lets through.
    av_log(context, AV_LOG_WARNING, "refused to open %s from inside a media file\n", url ? url : "(null)");
    return AVERROR(EPERM);
}

std::shared_ptr<Error> notRegularFile(const std::string& path, const char* what) {
    return makeMediaError(MediaErrorNotRegularFile, path, "Not a regular file (" + std::string(what) + ")");
}

const char* fileKind(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

}  // namespace

void routeFFmpegLog() {
    // The callback is one setting for the whole process; call_once keeps threads that open files
    // at the same moment from installing it twice.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(logCallback); });
}

std::string averrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // For a code it does not know, av_strerror still writes a generic text, so its result needs no
    // check.
    av_strerror(code, text, sizeof text);
    return text;
}

// ---- Deadline ----

void Deadline::restart(std::chrono::nanoseconds length) {
    // Held as a plain tick count so that it fits an atomic. The steady clock does not jump when
    // the system time is changed.
    end_.store((std::chrono::steady_clock::now() + length).time_since_epoch().count());
}

bool Deadline::passed() const {
    return std::chrono::steady_clock::now().time_since_epoch().count() >= end_.load();
}

// ---- FFmpegInput ----

FFmpegInput::FFmpegInput(int fd, int64_t size, std::chrono::nanoseconds deadline)
    : fd_(fd), size_(size), deadline_(deadline) {}

FFmpegInput::~FFmpegInput() {
    // The format context goes first, since it still points to io_, and the descriptor last, since
    // reads go through it.
    if (context_) avformat_close_input(&context_);
    if (io_) {
        // The buffer is freed through io_ because FFmpeg may have replaced the one it was given;
        // avio_context_free does not free it.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    ::close(fd_);
}

std::unique_ptr<FFmpegInput> FFmpegInput::open(const std::string& path, std::chrono::nanoseconds deadline,
                                               std::shared_ptr<Error>* error) {
    routeFFmpegLog();
    auto fail = [&](std::shared_ptr<Error> e) -> std::unique_ptr<FFmpegInput> {
        if (error) *error = std::move(e);
        return nullptr;
    };
    struct stat status {};
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (::stat(path.c_str(), &status) != 0) return fail(Error::posix(errno, path));
    if (!S_ISREG(status.st_mode)) return fail(notRegularFile(path, fileKind(status.st_mode)));
    // O_NONBLOCK: should the path have become a FIFO since the test, opening it does not block;
    // the descriptor is tested again below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(Error::posix(errno, path));
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return fail(notRegularFile(path, fileKind(status.st_mode)));
    }
    // From here the input owns the descriptor, and each early return closes it through the
    // destructor.
    std::unique_ptr<FFmpegInput> input(new FFmpegInput(fd, status.st_size, deadline));

    auto* buffer = static_cast<unsigned char*>(av_malloc(kIOBufferSize));
    // FFmpeg keeps this raw pointer for its callbacks, so the object must stay at its address
    // while io_ and the format context live.
    input->io_ = buffer ? avio_alloc_context(buffer, kIOBufferSize, 0, input.get(), readPacket, nullptr, seek) : nullptr;
    AVFormatContext* context = input->io_ ? avformat_alloc_context() : nullptr;
    if (!context) {
        // Without an AVIOContext nothing owns the buffer yet; otherwise the destructor frees it
        // through io_.
        if (!input->io_) av_free(buffer);
        return fail(makeMediaError(MediaErrorUnreadable, path, "Out of memory"));
    }
    context->pb = input->io_;
    // Tells FFmpeg that pb belongs to us, so that closing the format context leaves it for the
    // destructor.
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->interrupt_callback = {interrupted, input.get()};
    context->io_open = refuseNestedOpen;
    context->max_streams = kMaxStreams;
    // The context frees these strings along with itself, so it needs copies made by FFmpeg's
    // allocator.
    context->protocol_whitelist = av_strdup("file");
    context->format_whitelist = av_strdup(kPlayableFormats);

    int result = avformat_open_input(&context, path.c_str(), nullptr, nullptr);  // frees context on failure
    if (result >= 0) {
        // Stored only after success: a failed avformat_open_input has already freed the context,
        // and the destructor would close it again.
        input->context_ = context;
        result = avformat_find_stream_info(context, nullptr);
    }
    if (result < 0) {
        // The clock is asked rather than the code, since a demuxer may answer an aborted read with
        // an error of its own.
        if (input->deadlinePassed())
            return fail(makeMediaError(MediaErrorTimedOut, path, "Timed out while reading the file"));
        return fail(makeMediaError(MediaErrorUnrecognized, path,
                                   "Not a media file we can read: " + averrorText(result)));
    }
    return input;
}

std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> FFmpegInput::openDecoder(const AVStream& stream,
                                                                                 int threads) const {
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(
        nullptr, [](AVCodecContext* c) { avcodec_free_context(&c); });
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (!codec) return decoder;
    decoder.reset(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream.codecpar) < 0) {
        decoder.reset();
        return decoder;
    }
    // These fields have to be set before avcodec_open2, which sets the decoder up from them.
    decoder->pkt_timebase = stream.time_base;
    decoder->max_pixels = kMaxDecodedPixels;
    decoder->thread_count = threads;
    // With frame threads, pictures come out later than their packets, so the last ones appear only
    // when the decoder is drained.
    if (threads != 1) decoder->thread_type = FF_THREAD_FRAME;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) decoder.reset();
    return decoder;
}

int FFmpegInput::readPacket(void* opaque, uint8_t* buffer, int size) {
    auto& input = *static_cast<FFmpegInput*>(opaque);
    if (input.deadline_.passed()) return AVERROR_EXIT;
    ssize_t count;
    do {
        // pread leaves the descriptor's own offset alone; position_ is the only read position,
        // which is why seek() needs no system call.
        count = ::pread(input.fd_, buffer, size_t(size), input.position_);
    } while (count < 0 && errno == EINTR);
    if (count < 0) return AVERROR(errno);
    // FFmpeg expects AVERROR_EOF at the end of the data, not a count of 0.
    if (count == 0) return AVERROR_EOF;
    input.position_ += count;
    return int(count);
}

int64_t FFmpegInput::seek(void* opaque, int64_t offset, int whence) {
    auto& input = *static_cast<FFmpegInput*>(opaque);
    // AVSEEK_FORCE is a flag that may be combined with whence and would keep the cases below from
    // matching.
    whence &= ~AVSEEK_FORCE;
    int64_t position;
    switch (whence) {
    // A question about the size, not a move: it answers the size taken at opening and leaves
    // position_ as it is.
    case AVSEEK_SIZE: return input.size_;
    case SEEK_SET: position = offset; break;
    case SEEK_CUR: position = input.position_ + offset; break;
    case SEEK_END: position = input.size_ + offset; break;
    default: return AVERROR(EINVAL);
    }
    // With a size of 1000, SEEK_END and -100 give 900, while -1001 is refused. A position past the
    // end is accepted, and the next read there reports the end of the file.
    if (position < 0) return AVERROR(EINVAL);
    input.position_ = position;
    return position;
}

int FFmpegInput::interrupted(void* opaque) {
    return static_cast<FFmpegInput*>(opaque)->deadline_.passed() ? 1 : 0;
}

}  // namespace platform::media::detail
