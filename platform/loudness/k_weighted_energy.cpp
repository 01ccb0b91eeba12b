#include "k_weighted_energy.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

constexpr double kRate = 44100.0;
constexpr double kFullScale = 32768.0;

}  // namespace

KWeightedEnergy::KWeightedEnergy() {
    // The high shelf of the head's effect, then the high pass, as BS.1770
    // gives them and libebur128 works them out for a sample rate.
    double f0 = 1681.974450955533;
    const double gain = 3.999843853973347;
    double q = 0.7071752369554196;
    double k = std::tan(M_PI * f0 / kRate);
    const double vh = std::pow(10.0, gain / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    const double pb[3] = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0,
                          (vh - vb * k / q + k * k) / a0};
    const double pa[3] = {1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = std::tan(M_PI * f0 / kRate);
    const double rb[3] = {1.0, -2.0, 1.0};
    const double ra[3] = {1.0, 2.0 * (k * k - 1.0) / (1.0 + k / q + k * k),
                          (1.0 - k / q + k * k) / (1.0 + k / q + k * k)};
    // The two second-order stages as one fourth-order filter.
    for (int i = 0; i < 5; ++i) {
        b_[i] = 0;
        a_[i] = 0;
        for (int j = 0; j <= i; ++j) {
            if (j < 3 && i - j < 3) {
                b_[i] += pb[j] * rb[i - j];
                a_[i] += pa[j] * ra[i - j];
            }
        }
    }
}

double KWeightedEnergy::add(const int16_t* interleaved, size_t pairs) {
    double energy = 0;
    for (int c = 0; c < 2; ++c) {
        double* v = state_[c];
        for (size_t i = 0; i < pairs; ++i) {
            v[0] = interleaved[2 * i + c] / kFullScale - a_[1] * v[1] - a_[2] * v[2] -
                   a_[3] * v[3] - a_[4] * v[4];
            const double y =
                b_[0] * v[0] + b_[1] * v[1] + b_[2] * v[2] + b_[3] * v[3] + b_[4] * v[4];
            v[4] = v[3];
            v[3] = v[2];
            v[2] = v[1];
            v[1] = v[0];
            energy += y * y;
        }
        // Values that decay below the smallest normal double are silence:
        // denormals would only slow the filter down.
        for (int i = 1; i < 5; ++i) {
            if (std::fabs(v[i]) < DBL_MIN) {
                v[i] = 0;
            }
        }
    }
    return energy;
}

double KWeightedEnergy::loudnessOf(double energy, uint64_t pairs) {
    if (pairs == 0 || !(energy > 0)) {
        return -std::numeric_limits<double>::infinity();
    }
    return 10.0 * std::log10(energy / double(pairs)) - 0.691;
}
