// Loudness and peaks of CD audio (44.1 kHz, stereo, 16-bit) by EBU R128 and
// ITU-R BS.1770, measured by libebur128. The interface is the standard
// library's only, so the core never sees the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class LoudnessMeter {
  public:
    // What a meter measures; the fewer, the faster.
    enum Measure : unsigned {
        kShortTerm = 1u << 0,   // the last 3 seconds
        kIntegrated = 1u << 1,  // the whole programme, gated
        kTruePeak = 1u << 2,    // oversampled peak (also the sample peak)
        kSamplePeak = 1u << 3,
        // The integrated loudness kept as a histogram of fixed size rather
        // than one value per 100 ms block: for long programmes kept open
        // together (an album), at a resolution of 0.1 LU.
        kCompact = 1u << 4,
    };

    explicit LoudnessMeter(unsigned measures);
    ~LoudnessMeter();
    LoudnessMeter(LoudnessMeter&&) noexcept;
    LoudnessMeter& operator=(LoudnessMeter&&) noexcept;

    // False when the library had no memory for the meter, or a block could
    // not be added; every reading is then meaningless.
    bool ok() const { return state_ != nullptr && ok_; }

    // Adds `pairs` stereo sample pairs, left first.
    void add(const int16_t* interleaved, size_t pairs);

    // Loudness in LUFS; minus infinity for silence.
    double shortTerm() const;
    double integrated() const;
    // The highest peak of both channels as a ratio to full scale (1.0 = 0 dBFS).
    double truePeak() const;
    double samplePeak() const;

    // The integrated loudness of several programmes as one (an album's), in
    // LUFS: each meter must measure kIntegrated.
    static double integratedOf(const std::vector<const LoudnessMeter*>& meters);

  private:
    struct State;
    std::unique_ptr<State> state_;
    bool ok_ = true;
};

// 20 log10(ratio); minus infinity for 0.
double ratioToDecibels(double ratio);
double decibelsToRatio(double decibels);
