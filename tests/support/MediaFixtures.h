#pragma once
// Media fixtures written by the tests themselves: WAV files (16-bit or float samples, any format
// tag), H.264 + AAC movies and AAC sound files encoded with FFmpeg, and the reading of the frame
// number that every movie frame shows.
//
// Every movie frame shows its number in 8 vertical bars across the picture, most significant bit
// on the left, white for 1 and black for 0; frameNumberInPixels reads it back from a picture,
// turned or scaled as it may be. Below the bars' middle sits a flat red patch (kMoviePatch*), and
// the top left corner holds a white square (kMovieCorner*), so a picture turned or flipped the
// wrong way shows.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pvtest {

struct WAVSpec {
    enum class Signal {
        Tone,  // a sine of `frequency` Hz at `amplitude`
        Ramp,  // sample k is k / 2^20 (the first channel; the second has -k / 2^20), exact in floats
    };
    double seconds = 1.0;
    int sampleRate = 44100;
    int channels = 2;
    bool floatSamples = false;  // 32-bit IEEE float instead of 16-bit integers
    uint16_t formatTag = 0;     // 0: the tag of the sample kind (1 or 3); else written as given
    Signal signal = Signal::Tone;
    double frequency = 440;
    double amplitude = 0.5;
};

// The signal of the given length.
void writeWAV(const std::filesystem::path& path, const WAVSpec& spec);
// Interleaved samples of -1..1 as a WAV file: 16-bit (scaled by 32767, rounded) or 32-bit float;
// `formatTag` 0 writes the tag of the sample kind.
void writeWAVSamples(const std::filesystem::path& path, int sampleRate, int channels, const std::vector<float>& samples,
                     bool floatSamples = false, uint16_t formatTag = 0);
// The ramp signal's sample k (first channel).
inline float rampSample(int64_t k) { return float(k) / float(1 << 20); }

struct ClickTrackSpec {
    double bpm = 120;
    double seconds = 20;          // after the leading silence
    double firstClick = 0.30;     // after the leading silence
    double leadingSilence = 0;    // seconds without clicks before the track's time 0
    bool noise = false;           // white noise at -30 dB from the first sample on, under everything
    int sampleRate = 44100;
};
// Mono samples: a 1-kHz burst of 20 ms with an exponential decay on every beat from the first
// click on, over silence or noise (the same noise every time).
std::vector<float> clickTrack(const ClickTrackSpec& spec);

struct MovieSpec {
    double seconds = 2.0;
    bool video = true;
    int width = 320;
    int height = 240;
    int framesPerSecond = 30;       // frames per `frameRateDen` seconds: 30000 / 1001 for 29.97
    int frameRateDen = 1;
    int timescale = 0;              // the video track's time scale in the container; 0: the muxer's
    bool interlaced = false;
    bool indexInFront = false;      // QuickTime and MPEG-4: the index before the media data        // coded as fields: the bottom field shows the bars inverted
    int keyframeInterval = 30;      // frames between keyframes
    int sampleAspectNum = 1;        // pixel aspect written into the track
    int sampleAspectDen = 1;
    double rotation = 0;            // clockwise degrees of the display matrix
    bool audio = true;              // a stereo 44.1-kHz tone as long as the movie
    // With notes: the sound plays them in turn (frequencies in Hz, each `noteSeconds` long, a soft
    // attack and release, over again until the end); without, a steady 440-Hz tone.
    std::vector<double> melody = {};
    double noteSeconds = 0.5;
    int audioBitRate = 96000;
    // The container's tags ("title", "artist", "album", ...).
    std::vector<std::pair<std::string, std::string>> tags = {};
};

// Where the patch and the corner square lie, as fractions of the encoded frame's width and height,
// and the patch's colour as a BT.601 limited-range decoder shows it (R, G, B).
inline constexpr double kMoviePatchLeft = 0.4, kMoviePatchTop = 0.7, kMoviePatchRight = 0.6, kMoviePatchBottom = 0.9;
inline constexpr double kMovieCornerSide = 0.1;
inline constexpr int kMoviePatchRed = 254, kMoviePatchGreen = 0, kMoviePatchBlue = 0;

// An H.264 (+ AAC) movie; the container follows the extension (".mov", ".mp4"; ".m4a" for AAC
// sound only and ".mp3" for MP3 sound only with ID3 tags, with spec.video false).
void writeMovie(const std::filesystem::path& path, const MovieSpec& spec);

// Replaces every occurrence of `from` by `to` (same length) in the file; answers how many.
size_t replaceBytes(const std::filesystem::path& path, const std::string& from, const std::string& to);

// The number shown by a frame in bytes A,R,G,B (rows `rowBytes` apart), the picture turned
// clockwise by `rotation` degrees (0, 90, 180, 270) from the frame as encoded; -1 when a bar is
// neither clearly black nor clearly white.
int frameNumberInPixels(const uint8_t* argb, size_t width, size_t height, size_t rowBytes, int rotation = 0);

}  // namespace pvtest
