#pragma once
// AudioFileReader: reads the PCM samples of a file's first audio track in order, from any frame:
// at the file's own rate, as float or 16-bit samples, interleaved in the file's channels or mixed
// to mono (the mean of the channels). It decodes the way AudioPlayer does (detail::AudioStream:
// the same opening rules, seeking and packet reading) and works through fixed buffers: what it
// holds is one packet and one decoded frame, whatever the file's length.
//
// A damaged stretch inside the file is skipped (counted, logged once when the reader goes); a
// truncated file reads what it holds; a read error ends the samples early.
//
// Threads: open() probes the file and blocks; never call it, or read, on the main loop. One
// thread at a time uses a reader.
#include <Platform/foundation/Error.h>

#include <cstdint>
#include <memory>
#include <string>

namespace platform::media {

namespace detail {
class AudioStream;
}

class AudioFileReader {
public:
    enum class SampleFormat { Float, Int16 };
    struct Options {
        SampleFormat format = SampleFormat::Float;
        bool mono = false;
    };

    // A reader at frame 0, or null with `error` set (MediaError.h) when the file is not one we
    // read or holds no audio we decode.
    static std::unique_ptr<AudioFileReader> open(const std::string& path, Options options,
                                                 std::shared_ptr<Error>* error = nullptr);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    const std::string& path() const;
    int sampleRate() const;
    // Channels of what read() gives: 1 when mono, else the file's.
    int channels() const { return outputChannels_; }
    int fileChannels() const;
    // The track's length as the file states it (0 when it does not): frames and seconds.
    int64_t durationFrames() const;
    double duration() const;
    // The frame the next read starts at.
    int64_t position() const { return position_; }

    // The next read starts at `frame` (0 for a negative one).
    void seek(int64_t frame);
    // Reads up to `frames` frames into `out` (room for frames x channels() samples); answers how
    // many. Fewer than asked only at the end of the track or when reading failed; none from the
    // overload of the other sample format than the reader was opened with.
    int read(float* out, int frames);
    int read(int16_t* out, int frames);

    AudioFileReader(std::unique_ptr<detail::AudioStream> audio, Options options, int outputChannels);

private:
    class Decoding;
    int readSamples(uint8_t* out, int frames, SampleFormat format);

    std::unique_ptr<Decoding> decoding_;
    const Options options_;
    const int outputChannels_;
    int64_t position_ = 0;
};

}  // namespace platform::media
