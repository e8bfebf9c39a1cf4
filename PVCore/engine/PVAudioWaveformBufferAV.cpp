/*
 * Turns a time range of a sound file into waveform peaks. readWaveform finds the file through the
 * audio item, fills the kept track and stream description under trackMutex_ if they are not yet
 * set, then decodes with a reader local to the call, so loads hold the lock only for the setup.
 * track and asbd copy the kept values out under the same lock.
 */
#include <PVCore/engine/PVAudioWaveformBufferAV.h>

#include <PVCore/document/PVFileRef.h>

#include <Platform/media/AudioFileReader.h>

#include <array>
#include <cmath>

using platform::media::AudioFileReader;

namespace {

// Frames a load reads at a time.
constexpr int kBlockFrames = 4096;

}  // namespace

std::optional<platform::media::MediaTrack> PVAudioWaveformBufferAV::track() const {
    std::lock_guard lock(trackMutex_);
    return track_;
}

PVAudioWaveformBufferAV::StreamDescription PVAudioWaveformBufferAV::asbd() const {
    std::lock_guard lock(trackMutex_);
    return asbd_;
}

bool PVAudioWaveformBufferAV::readWaveform(const Load& load, std::vector<uint8_t>& out) {
    const auto item = audioItem();
    const auto fileRef = item ? item->fileRef() : nullptr;
    if (!fileRef) return false;
    const std::string path = fileRef->path();
    double fileRate;
    {
        std::lock_guard lock(trackMutex_);
        if (!track_) {
            const auto asset = platform::media::MediaAsset::open(path);
            if (!asset || !asset->firstAudioTrack()) return false;
            track_ = asset->firstAudioTrack();
        }
        // A rate of 1 or less counts as not set. If the track gives no positive rate either, the
        // reader's rate steps in below.
        if (asbd_.sampleRate <= 1) asbd_ = {double(track_->sampleRate), track_->channels};
        fileRate = asbd_.sampleRate;
    }
    auto reader = AudioFileReader::open(path, {.format = AudioFileReader::SampleFormat::Int16, .mono = true});
    if (!reader) return false;
    if (fileRate <= 0) fileRate = reader->sampleRate();
    PeakStep peaks(ratioFor(fileRate, load.rate));
    const auto start = int64_t(std::llround(load.range.start * reader->sampleRate()));
    // The end is rounded from the summed time, not from a rounded length, so ranges that meet in
    // time meet on the same frame. At 44100 Hz, 1.5 s plus 0.5 s gives frames 66150 to 88200: five
    // full blocks and one of 1570.
    const auto end = int64_t(std::llround((load.range.start + load.range.length) * reader->sampleRate()));
    reader->seek(start);
    std::array<int16_t, kBlockFrames> block;
    while (reader->position() < end) {
        // A superseded load stops between blocks and still returns true, with the peaks so far in
        // out.
        if (!isLatest(load.session)) break;
        const int n = reader->read(block.data(), int(std::min<int64_t>(kBlockFrames, end - reader->position())));
        if (n == 0) break;
        peaks.run(block.data(), size_t(n), out);
    }
    return true;
}
