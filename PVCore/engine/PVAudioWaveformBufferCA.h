#pragma once
// PVAudioWaveformBufferCA: the waveform buffer for sound files outside the platform asset's
// audiovisual types. The first load opens the file as 16-bit mono at its own rate; the reader
// stays open until the buffer goes, and loads read it in chunks of kChunkFrames frames. The last
// chunk of a load may run past its range by up to one chunk; its samples are included.
//
// Threads: as PVAudioWaveformBuffer; loads take turns on the open file (a superseded load gives
// way at its next chunk).
#include <PVCore/engine/PVAudioWaveformBuffer.h>

#include <Platform/media/AudioFileReader.h>

#include <memory>
#include <mutex>

class PVAudioWaveformBufferCA : public PVAudioWaveformBuffer {
public:
    static constexpr int kChunkFrames = 8192;

    // The format the file is read in: 16-bit mono at the file's rate (0 before the first load).
    struct ClientFormat {
        double sampleRate = 0;
        int channels = 0;
        int bitsPerChannel = 0;
    };
    ClientFormat asbd() const;

protected:
    bool readWaveform(const Load& load, std::vector<uint8_t>& out) override;

private:
    mutable std::mutex fileMutex_;
    std::unique_ptr<platform::media::AudioFileReader> audioFileRef_;
    ClientFormat asbd_;
};
