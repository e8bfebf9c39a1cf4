/*
 * Turns an item's sound into peak bytes and, on request, amplifies them for display. A load or an
 * enhancement starts on the caller's thread, computes on the background queue without holding the
 * data lock, and returns to the main queue to write and to tell the delegate. Two counters decide
 * whether a result still counts: loadSessionCounter_ lets the newest load supersede older ones,
 * and changeCount_ reveals that the bytes were written since an enhancement copied them.
 */
#include <PVCore/engine/PVAudioWaveformBuffer.h>

#include <PVCore/document/PVFileRef.h>
#include <PVCore/engine/PVAudioWaveformBufferAV.h>
#include <PVCore/engine/PVAudioWaveformBufferCA.h>
#include <PVCore/model/PVBackgroundQueue.h>

#include <Platform/foundation/TypeIdentifier.h>
#include <Platform/media/MediaAsset.h>
#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <cmath>

namespace {

std::mutex gEnhanceHookMutex;
std::function<void()> gEnhanceHook;

// Gain 2.5 on sample 5 gives 12.5, plus 0.5 is 13. The clamp comes before the 0.5 is added, so the
// largest value, 127.5, truncates to 127 and still fits.
int8_t scaled(double gain, int8_t sample) {
    return int8_t(std::trunc(std::clamp(gain * sample, -127.0, 127.0) + 0.5));
}

}  // namespace

std::shared_ptr<PVAudioWaveformBuffer> PVAudioWaveformBuffer::audioWaveformBufferWithAudioItem(
    const std::shared_ptr<PVAudioItem>& item) {
    const auto fileRef = item ? item->fileRef() : nullptr;
    // A missing item or file reference becomes an invalid URL, so all three cases leave through
    // the one check below.
    const platform::URL url = fileRef ? fileRef->url() : platform::URL();
    if (!url.isValid()) {
        VQLog("%s ERROR url = nil for %s", __PRETTY_FUNCTION__, item ? item->description().c_str() : "(null)");
        return nullptr;
    }
    const std::string uti = fileRef->uti();
    VQTrace(kVQLogDomainAudio, 3, "%s %s %s", __PRETTY_FUNCTION__, fileRef->displayName().c_str(), uti.c_str());
    const auto& types = platform::media::MediaAsset::audiovisualTypes();
    const bool audiovisual = std::any_of(types.begin(), types.end(),
                                         [&](const std::string& type) { return platform::TypeIdentifier::conformsTo(uti, type); });
    std::shared_ptr<PVAudioWaveformBuffer> buffer;
    if (audiovisual)
        buffer = platform::make<PVAudioWaveformBufferAV>();
    else
        buffer = platform::make<PVAudioWaveformBufferCA>();
    buffer->initWithAudioItem(item);
    return buffer;
}

void PVAudioWaveformBuffer::initWithAudioItem(const std::shared_ptr<PVAudioItem>& item) {
    audioItem_.store(item);
    loadSessionCounter_.store(0);
    std::lock_guard lock(dataMutex_);
    totalBufferLength_ = 0;
    sampleRate_ = 0;
}

// The fallback of 1 makes each file sample its own bucket and avoids a division by zero.
double PVAudioWaveformBuffer::ratioFor(double fileRate, double waveformRate) {
    return fileRate > 0 && waveformRate > 0 ? fileRate / waveformRate : 1.0;
}

// A byte is pushed when the first sample at or past the boundary arrives, so the peak of an
// unfinished bucket waits in peak_ for the next block. Each boundary is computed afresh from the
// bucket number, so truncation does not add up: with ratio 2.5 the boundaries are 2.5, 5, 7 and
// 10, and the buckets hold 3, 2, 2 and 3 samples.
void PVAudioWaveformBuffer::PeakStep::run(const int16_t* samples, size_t count, std::vector<uint8_t>& out) {
    for (size_t j = 0; j < count; ++j, ++index_) {
        if (double(index_) >= boundary_) {
            out.push_back(uint8_t(peak_));
            peak_ = 0;
            ++produced_;
            boundary_ = std::trunc(double(produced_ + 1) * ratio_);
        }
        // Sample 0x1234 has the high byte 0x12 and counts as 18; -300 is 0xFED4, high byte -2, and
        // counts as 2. A magnitude of 128 would turn negative when enhanceBytes reads the byte as
        // signed.
        const int high = int8_t(uint16_t(samples[j]) >> 8);
        if (high != -128 && std::abs(high) > peak_) peak_ = std::abs(high);
    }
}

void PVAudioWaveformBuffer::loadWaveformWithSampleRate(double sampleRate, PVTimeRange range) {
    VQTrace(kVQLogDomainAudio, 3, "%s %p %g %g %g", __PRETTY_FUNCTION__, static_cast<void*>(this), sampleRate,
            range.start, range.length);
    if (!(std::isfinite(sampleRate) && sampleRate > 0) || !(std::isfinite(range.start) && range.start >= 0) ||
        !(std::isfinite(range.length) && range.length > 0))
        return;
    const auto item = audioItem();
    if (!item) return;
    const double total = std::round(item->duration() * sampleRate);
    const double first = std::round(sampleRate * range.start);
    const double count = std::round(sampleRate * range.length);
    const auto limit = double(kMaxBufferLength);
    // The negated comparisons also refuse a NaN total, which a plain total > limit would let
    // through to the integer conversion.
    if (!(total <= limit) || !(first + count <= limit)) {
        VQLog("%s: a waveform of %.0f samples (from %.0f, %.0f) is more than %llu; not loaded", __PRETTY_FUNCTION__,
              total, first, count, (unsigned long long)kMaxBufferLength);
        return;
    }
    // fetch_add returns the old value, so adding 1 gives this load's own number. It is taken after
    // all checks, so a refused call leaves a running load alone.
    const Load load{loadSessionCounter_.fetch_add(1) + 1, sampleRate, range};
    auto self = std::static_pointer_cast<PVAudioWaveformBuffer>(shared_from_this());
    PVBackgroundQueue::dispatchAsync([self, load, total = uint64_t(total)] {
        std::vector<uint8_t> bytes;
        // This check spares the main queue a stale result; deliver checks again, because a newer
        // load may begin while the block waits there.
        if (!self->readWaveform(load, bytes) || !self->isLatest(load.session)) return;
        dispatch_async_main_queue([self, load, total, bytes = std::move(bytes)] { self->deliver(load, total, bytes); });
    });
}

void PVAudioWaveformBuffer::deliver(const Load& load, uint64_t total, const std::vector<uint8_t>& bytes) {
    if (!isLatest(load.session)) return;
    // Must round as loadWaveformWithSampleRate does, where the limit was checked. At rate 100, a
    // start of 1.25 s and a length of 0.5 s give first 125 and count 50.
    const auto first = uint64_t(std::round(load.rate * load.range.start));
    const auto count = uint64_t(std::round(load.rate * load.range.length));
    {
        std::lock_guard lock(dataMutex_);
        // Another total means that indices no longer stand for the same times, so the old bytes go
        // and a zeroed buffer replaces them. With an equal total, stretches loaded earlier stay.
        if (total != totalBufferLength_) data_.reset();
        if (!data_) {
            data_.emplace(total, uint8_t(0));
            totalBufferLength_ = total;
            sampleRate_ = load.rate;
        }
        if (first <= data_->size()) {
            // The reader may give bytes past the computed end: with 1000 bytes held, 20 bytes from
            // index 990 grow the buffer to 1010. totalBufferLength_ stays 1000, so the next load
            // with that total keeps the buffer.
            if (first + bytes.size() > data_->size()) data_->resize(first + bytes.size());
            std::copy(bytes.begin(), bytes.end(), data_->begin() + std::ptrdiff_t(first));
        }
        ++changeCount_;
    }
    // Called after the lock is released: sampleRate() here, and any accessor the delegate uses,
    // takes the same non-recursive mutex. The count is the one requested, even when fewer bytes
    // were read.
    if (auto delegate = this->delegate()) delegate->didLoadAudioWaveformBuffer(*this, sampleRate(), load.range, {first, count});
}

void PVAudioWaveformBuffer::enhanceBytes(std::vector<uint8_t>& bytes, double sampleRate, double interval,
                                         double maximumAmplification) {
    const size_t n = bytes.size();
    auto s = [&](size_t j) { return int8_t(bytes[j]); };
    // Gains above 127 make every non-zero byte 127, as 127 does; NaN counts as no gain.
    const double most = std::isnan(maximumAmplification) ? 1.0 : std::min(maximumAmplification, 127.0);
    const double span = sampleRate * interval;
    // Limiting the span to n before the cast keeps a huge or infinite value out of size_t. A span
    // below 1 or NaN gives no window, and the gain stays 1.
    const size_t window = span >= 1 ? std::min(size_t(std::min(span, double(n))), n) : 0;
    double gain = 1;
    size_t p = 0;
    if (window > 0) {
        double sum = 0;
        for (size_t j = 0; j < window; ++j) sum += double(s(j)) * s(j);
        // Slides the sum of squares instead of adding each window up afresh. Working in place is
        // sound because the sum takes out the old value of the byte just scaled and takes in only
        // bytes not yet scaled.
        for (; p + window <= n; ++p) {
            const double rms = std::sqrt(std::max(sum, 0.0) / double(window));
            // A window of 16s has RMS 16 and gain 4, which brings it to 64; one of 100s would get
            // 0.64 and is held at 1. The cap comes last, so a maximum below 1 wins over that
            // floor.
            gain = rms > 0 ? 64 / rms : most;
            if (gain < 1) gain = 1;
            if (gain > most) gain = most;
            const int8_t old = s(p);
            bytes[p] = uint8_t(scaled(gain, old));
            sum -= double(old) * old;
            if (p + window < n) sum += double(s(p + window)) * s(p + window);
        }
    }
    // The last window - 1 bytes have no full window and keep the last gain: with 100 bytes and a
    // window of 10, bytes 91 to 99 use the gain of byte 90.
    for (; p < n; ++p) bytes[p] = uint8_t(scaled(gain, s(p)));
}

void PVAudioWaveformBuffer::setEnhanceHookForTesting(std::function<void()> hook) {
    std::lock_guard lock(gEnhanceHookMutex);
    gEnhanceHook = std::move(hook);
}

void PVAudioWaveformBuffer::enhanceWaveformWithInterval(double interval, double maximumAmplification) {
    VQTrace(kVQLogDomainAudio, 3, "%s %p", __PRETTY_FUNCTION__, static_cast<void*>(this));
    std::vector<uint8_t> bytes;
    uint64_t change;
    double rate;
    {
        std::lock_guard lock(dataMutex_);
        if (!data_) return;
        bytes = *data_;
        // Taken under the same lock as the copy, so the number belongs to exactly these bytes.
        change = changeCount_;
        rate = sampleRate_;
    }
    if (auto delegate = this->delegate()) delegate->willEnhanceAudioWaveformBuffer(*this);
    auto self = std::static_pointer_cast<PVAudioWaveformBuffer>(shared_from_this());
    PVBackgroundQueue::dispatchAsync([self, bytes = std::move(bytes), change, rate, interval, maximumAmplification]() mutable {
        enhanceBytes(bytes, rate, interval, maximumAmplification);
        {
            // The hook runs with this mutex held, so it must not call setEnhanceHookForTesting,
            // and replacing the hook waits until a running one returns.
            std::lock_guard lock(gEnhanceHookMutex);
            if (gEnhanceHook) gEnhanceHook();
        }
        dispatch_async_main_queue([self, bytes = std::move(bytes), change] {
            bool written = false;
            {
                std::lock_guard lock(self->dataMutex_);
                // If the copy was taken at change 4 and a delivery made it 5, the result is
                // dropped. Of two enhancements started from the same bytes, only the first to get
                // here is written.
                if (self->data_ && self->changeCount_ == change) {
                    *self->data_ = bytes;
                    ++self->changeCount_;
                    written = true;
                }
            }
            if (!written)
                VQTrace(kVQLogDomainAudio, 3, "%s %p: the waveform changed meanwhile; enhancement dropped",
                        "PVAudioWaveformBuffer::enhanceWaveformWithInterval", static_cast<void*>(self.get()));
            if (auto delegate = self->delegate()) delegate->didEnhanceAudioWaveformBuffer(*self);
        });
    });
}

std::optional<std::vector<uint8_t>> PVAudioWaveformBuffer::sampleData() const {
    std::lock_guard lock(dataMutex_);
    return data_;
}

double PVAudioWaveformBuffer::sampleRate() const {
    std::lock_guard lock(dataMutex_);
    return sampleRate_;
}

size_t PVAudioWaveformBuffer::sampleCount() const {
    std::lock_guard lock(dataMutex_);
    return data_ ? data_->size() : 0;
}

uint8_t* PVAudioWaveformBuffer::sampleBuffer() {
    // The lock covers only fetching the pointer. Its use relies on the main thread, where
    // deliveries and enhancements write.
    std::lock_guard lock(dataMutex_);
    return data_ ? data_->data() : nullptr;
}

uint64_t PVAudioWaveformBuffer::totalBufferLength() const {
    std::lock_guard lock(dataMutex_);
    return totalBufferLength_;
}
