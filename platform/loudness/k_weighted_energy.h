// The K-weighting of ITU-R BS.1770, the filter in front of every EBU R128
// meter, run over CD audio, and the energy it leaves. libebur128 gives one
// window's loudness per call and adds up the whole window each time: the
// loudest of the thousands of 3-second windows of a track's half, found that
// way, took most of a run of samples re-adding the same values. This fills
// only that gap: the filter has the coefficients libebur128 derives for
// 44.1 kHz, so that energies summed over a window give the meter's own
// short-term loudness (a test holds the two together).
#pragma once

#include <cstddef>
#include <cstdint>

class KWeightedEnergy {
  public:
    KWeightedEnergy();

    // Filters `pairs` stereo sample pairs (left first), carrying on from the
    // pairs before, and returns the sum over both channels of the squared
    // filtered values (full scale 1.0).
    double add(const int16_t* interleaved, size_t pairs);

    // The loudness in LUFS of `energy` over `pairs` pairs; minus infinity
    // for silence.
    static double loudnessOf(double energy, uint64_t pairs);

  private:
    double b_[5];
    double a_[5];
    double state_[2][5] = {};  // per channel, the filter's last values
};
