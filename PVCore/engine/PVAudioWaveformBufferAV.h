#pragma once
// PVAudioWaveformBufferAV: the waveform buffer for the platform asset's audiovisual types. The
// first load reads the file's first audio track (kept, with its stream description); each load
// then reads its time range with a reader of its own, 16-bit mono at the file's rate.
//
// Threads: as PVAudioWaveformBuffer; loads share the kept track under a lock.
#include <PVCore/engine/PVAudioWaveformBuffer.h>

#include <Platform/media/MediaAsset.h>

#include <mutex>
#include <optional>

class PVAudioWaveformBufferAV : public PVAudioWaveformBuffer {
public:
    // The sound's stream description as the buffer reads it.
    struct StreamDescription {
        double sampleRate = 0;
        int channels = 0;
    };
    std::optional<platform::media::MediaTrack> track() const;
    StreamDescription asbd() const;

protected:
    bool readWaveform(const Load& load, std::vector<uint8_t>& out) override;

private:
    mutable std::mutex trackMutex_;
    std::optional<platform::media::MediaTrack> track_;
    StreamDescription asbd_;
};
