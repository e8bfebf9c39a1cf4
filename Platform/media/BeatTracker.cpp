#include <Platform/media/BeatTracker.h>

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace platform::media {

namespace {

// FFTW's planner, which aubio calls when it makes and deletes its objects, is not thread-safe.
std::mutex& planningMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

struct BeatTracker::Aubio {
    aubio_tempo_t* tempo = nullptr;
    aubio_onset_t* onset = nullptr;
    fvec_t* input = nullptr;
    fvec_t* tempoOut = nullptr;
    fvec_t* onsetOut = nullptr;

    ~Aubio() {
        std::lock_guard lock(planningMutex());
        if (tempo) del_aubio_tempo(tempo);
        if (onset) del_aubio_onset(onset);
        if (input) del_fvec(input);
        if (tempoOut) del_fvec(tempoOut);
        if (onsetOut) del_fvec(onsetOut);
    }
};

std::unique_ptr<BeatTracker> BeatTracker::make(int sampleRate) {
    if (sampleRate <= 0) return nullptr;
    auto aubio = std::make_unique<Aubio>();
    {
        std::lock_guard lock(planningMutex());
        char method[] = "default";
        aubio->tempo = new_aubio_tempo(method, kWindow, kHop, uint_t(sampleRate));
        aubio->onset = new_aubio_onset(method, kWindow, kHop, uint_t(sampleRate));
        aubio->input = new_fvec(kHop);
        aubio->tempoOut = new_fvec(2);
        aubio->onsetOut = new_fvec(2);
    }
    if (!aubio->tempo || !aubio->onset || !aubio->input || !aubio->tempoOut || !aubio->onsetOut) return nullptr;
    // aubio drops beats and onsets that fall in a hop it takes for silence. A beat predicted
    // between two clicks lies in such a hop, so sparse sounds lost most of their beats: nothing
    // counts as silence here (-inf dB only is below -inf).
    aubio_tempo_set_silence(aubio->tempo, -INFINITY);
    aubio_onset_set_silence(aubio->onset, -INFINITY);
    return std::unique_ptr<BeatTracker>(new BeatTracker(std::move(aubio)));
}

BeatTracker::BeatTracker(std::unique_ptr<Aubio> aubio) : aubio_(std::move(aubio)) {}

BeatTracker::~BeatTracker() = default;

void BeatTracker::process(const float* hop) {
    std::copy_n(hop, kHop, aubio_->input->data);
    aubio_tempo_do(aubio_->tempo, aubio_->input, aubio_->tempoOut);
    if (aubio_->tempoOut->data[0] != 0) {
        // aubio_tempo_get_last_s is the beat's time with the tracker's delay taken off.
        const double beat = aubio_tempo_get_last_s(aubio_->tempo);
        if (beat >= 0 && (beats_.empty() || beat > beats_.back())) beats_.push_back(beat);
    }
    const uint64_t before = fed_;
    fed_ += kHop;
    if (!firstOnset_) {
        aubio_onset_do(aubio_->onset, aubio_->input, aubio_->onsetOut);
        // Within its delay from the start aubio reports an onset at 0 for any sound at all (the
        // file's start); a real onset cannot be known that early.
        if (aubio_->onsetOut->data[0] != 0 && before > aubio_onset_get_delay(aubio_->onset))
            firstOnset_ = std::max(0.0, double(aubio_onset_get_last_s(aubio_->onset)));
    }
}

double BeatTracker::tempo() const {
    return aubio_tempo_get_bpm(aubio_->tempo);
}

}  // namespace platform::media
