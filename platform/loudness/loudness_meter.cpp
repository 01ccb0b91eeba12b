/*
 * Wraps one libebur128 meter for 44.1 kHz stereo behind the private State, so the header never
 * names the library. The constructor turns the Measure bits into a library mode and drops the
 * state when the library cannot make a meter. From then on, every reading falls back to minus
 * infinity, or to 0 for peaks. add marks the meter as failed when a block is refused. integratedOf
 * combines the states of several meters into one gated loudness.
 */
#include "loudness_meter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>

// Owns the library's meter and destroys it with the State, so the defaulted moves and destructor
// of LoudnessMeter handle it.
struct LoudnessMeter::State {
    ebur128_state* meter = nullptr;
    ~State() {
        if (meter != nullptr) {
            ebur128_destroy(&meter);
        }
    }
};

namespace {

constexpr unsigned kChannels = 2;
constexpr unsigned long kRate = 44100;
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// Each Measure bit adds its own library flag, for example kShortTerm | kIntegrated (3) gives
// EBUR128_MODE_S | EBUR128_MODE_I.
int libraryMode(unsigned measures) {
    int mode = 0;
    if ((measures & LoudnessMeter::kShortTerm) != 0) {
        mode |= EBUR128_MODE_S;
    }
    if ((measures & LoudnessMeter::kIntegrated) != 0) {
        mode |= EBUR128_MODE_I;
    }
    if ((measures & LoudnessMeter::kTruePeak) != 0) {
        mode |= EBUR128_MODE_TRUE_PEAK;
    }
    if ((measures & LoudnessMeter::kSamplePeak) != 0) {
        mode |= EBUR128_MODE_SAMPLE_PEAK;
    }
    if ((measures & LoudnessMeter::kCompact) != 0) {
        mode |= EBUR128_MODE_HISTOGRAM;
    }
    return mode;
}

// The library answers -HUGE_VAL for silence; a failed call counts as silence.
double loudnessOr(int result, double value) {
    return result == EBUR128_SUCCESS ? value : kMinusInfinity;
}

}  // namespace

LoudnessMeter::LoudnessMeter(unsigned measures) : state_(std::make_unique<State>()) {
    state_->meter = ebur128_init(kChannels, kRate, libraryMode(measures));
    // Without a meter, state_ is null: ok() is false, and each reading returns its fallback
    // without calling the library.
    if (state_->meter == nullptr) {
        state_.reset();
    }
}

LoudnessMeter::~LoudnessMeter() = default;
LoudnessMeter::LoudnessMeter(LoudnessMeter&&) noexcept = default;
LoudnessMeter& LoudnessMeter::operator=(LoudnessMeter&&) noexcept = default;

void LoudnessMeter::add(const int16_t* interleaved, size_t pairs) {
    if (state_ == nullptr || pairs == 0) {
        return;
    }
    // The cast below is only sound while short and int16_t have the same size.
    static_assert(sizeof(short) == sizeof(int16_t));
    if (ebur128_add_frames_short(state_->meter, reinterpret_cast<const short*>(interleaved),
                                 pairs) != EBUR128_SUCCESS) {
        // Once set, the failure stays: nothing sets ok_ back to true.
        ok_ = false;
    }
}

double LoudnessMeter::shortTerm() const {
    double value = kMinusInfinity;
    if (state_ == nullptr) {
        return value;
    }
    const int result = ebur128_loudness_shortterm(state_->meter, &value);
    return loudnessOr(result, value);
}

double LoudnessMeter::integrated() const {
    double value = kMinusInfinity;
    if (state_ == nullptr) {
        return value;
    }
    const int result = ebur128_loudness_global(state_->meter, &value);
    return loudnessOr(result, value);
}

double LoudnessMeter::truePeak() const {
    double highest = 0;
    for (unsigned channel = 0; state_ != nullptr && channel < kChannels; ++channel) {
        double peak = 0;
        // A channel whose peak call fails is skipped, so with no meter or no successful channel
        // the result is 0.
        if (ebur128_true_peak(state_->meter, channel, &peak) == EBUR128_SUCCESS) {
            highest = std::max(highest, peak);
        }
    }
    return highest;
}

double LoudnessMeter::samplePeak() const {
    double highest = 0;
    for (unsigned channel = 0; state_ != nullptr && channel < kChannels; ++channel) {
        double peak = 0;
        if (ebur128_sample_peak(state_->meter, channel, &peak) == EBUR128_SUCCESS) {
            highest = std::max(highest, peak);
        }
    }
    return highest;
}

double LoudnessMeter::integratedOf(const std::vector<const LoudnessMeter*>& meters) {
    std::vector<ebur128_state*> states;
    for (const LoudnessMeter* meter : meters) {
        // Null meters and meters without state are left out; if none remain, the answer is
        // silence.
        if (meter != nullptr && meter->state_ != nullptr) {
            states.push_back(meter->state_->meter);
        }
    }
    if (states.empty()) {
        return kMinusInfinity;
    }
    double value = kMinusInfinity;
    const int result = ebur128_loudness_global_multiple(states.data(), states.size(), &value);
    return loudnessOr(result, value);
}

double ratioToDecibels(double ratio) {
    // For example, 0.5 gives about -6.02 dB; 0 and negative ratios give minus infinity.
    return ratio > 0 ? 20.0 * std::log10(ratio) : kMinusInfinity;
}

double decibelsToRatio(double decibels) {
    // The inverse of ratioToDecibels: -6.02 dB gives about 0.5, and minus infinity gives 0.
    return std::pow(10.0, decibels / 20.0);
}
