/*
 * Reads waveform peaks from one sound file that stays open between loads. The first readWaveform
 * opens the reader and records its format; later ones only seek and read. fileMutex_ is held for
 * the whole load because the read position is shared, so asbd waits while a load runs.
 */
#include <PVCore/engine/PVAudioWaveformBufferCA.h>

#include <PVCore/document/PVFileRef.h>

#include <VQFoundation/VQLog.h>

#include <array>
#include <cmath>

using platform::media::AudioFileReader;

PVAudioWaveformBufferCA::ClientFormat PVAudioWaveformBufferCA::asbd() const {
    std::lock_guard lock(fileMutex_);
    return asbd_;
}

bool PVAudioWaveformBufferCA::readWaveform(const Load& load, std::vector<uint8_t>& out) {
    std::lock_guard lock(fileMutex_);
    if (!audioFileRef_) {
        const auto item = audioItem();
        const auto fileRef = item ? item->fileRef() : nullptr;
        if (!fileRef) return false;
        VQTrace(kVQLogDomainAudio, 3, "%s %p %s", __PRETTY_FUNCTION__, static_cast<void*>(this), fileRef->displayName().c_str());
        audioFileRef_ = AudioFileReader::open(fileRef->path(), {.format = AudioFileReader::SampleFormat::Int16, .mono = true});
        // A failed open leaves the pointer null, so the next load tries again.
        if (!audioFileRef_) return false;
        asbd_ = {double(audioFileRef_->sampleRate()), 1, 16};
    }
    const double fileRate = asbd_.sampleRate;
    // The peak carries over from chunk to chunk, so a bucket that spans two chunks holds the peak
    // of all its samples.
    PeakStep peaks(ratioFor(fileRate, load.rate));
    const auto start = int64_t(std::trunc(load.range.start * fileRate));
    const int64_t end = start + int64_t(std::trunc(load.range.length * fileRate));
    audioFileRef_->seek(start);
    std::array<int16_t, kChunkFrames> chunk;
    // The test is on the position before a read, and reads are whole chunks. For the first second
    // at 44100 Hz the sixth chunk starts at 40960 and runs to 49152. A range of length 0 still
    // reads one chunk.
    while (audioFileRef_->position() <= end && isLatest(load.session)) {
        const int n = audioFileRef_->read(chunk.data(), kChunkFrames);
        if (n == 0) break;
        peaks.run(chunk.data(), size_t(n), out);
    }
    return true;
}
