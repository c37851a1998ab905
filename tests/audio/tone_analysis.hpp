#pragma once
// Measures what a recording holds: its level, and its strongest frequency among candidates.

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace yurn::test {

inline double rms(std::span<const float> samples) {
    double sum = 0;
    for (float s : samples) sum += double(s) * s;
    return samples.empty() ? 0.0 : std::sqrt(sum / samples.size());
}

// Amplitude of the frequency's component (Goertzel), 1.0 for a full-scale sine.
inline double tone_amplitude(std::span<const float> samples, double frequency, double rate) {
    const double w = 2 * M_PI * frequency / rate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return samples.empty() ? 0.0 : 2 * std::sqrt(std::max(power, 0.0)) / samples.size();
}

// The frequency, in steps of 10 Hz from 100 to 4000 Hz, with the largest amplitude.
inline double dominant_frequency(std::span<const float> samples, double rate) {
    double best = 0, best_amplitude = -1;
    for (double f = 100; f <= 4000; f += 10) {
        const double a = tone_amplitude(samples, f, rate);
        if (a > best_amplitude) best_amplitude = a, best = f;
    }
    return best;
}

// The 100 ms stretch of a recording from a real server where the tone is strongest. A loaded
// machine can leave a gap (an underrun) anywhere in a long recording; a gap says nothing about
// whether the tone arrives at its frequency and level, so the checks look at a whole stretch
// without one.
inline std::span<const float> strongest_window(std::span<const float> samples, double frequency, double rate) {
    const std::size_t window = static_cast<std::size_t>(rate / 10);
    if (samples.size() <= window) return samples;
    std::span<const float> best = samples.first(window);
    double best_amplitude = -1;
    for (std::size_t at = 0; at + window <= samples.size(); at += window / 10) {
        const auto part = samples.subspan(at, window);
        const double a = tone_amplitude(part, frequency, rate);
        if (a > best_amplitude) best_amplitude = a, best = part;
    }
    return best;
}

// Every `channels`-th sample from `channel` on.
inline std::vector<float> channel_of(std::span<const float> interleaved, std::size_t channels, std::size_t channel) {
    std::vector<float> out;
    for (std::size_t i = channel; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
    return out;
}

}  // namespace yurn::test
