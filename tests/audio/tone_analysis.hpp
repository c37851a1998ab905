#pragma once
// Measures what a recording holds: its level, and its strongest frequency among candidates.

#include <cmath>
#include <algorithm>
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

// The same under a Hann window. Tapering the ends keeps a strong tone that is cut off mid-period
// from spreading into the measure of another frequency, as a plain cut lets it.
inline double tapered_tone_amplitude(std::span<const float> samples, double frequency, double rate) {
    if (samples.size() < 2) return 0;
    const double n_1 = double(samples.size() - 1);
    double x = 0, y = 0, weight = 0;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(n) / n_1);
        const double phase = 2 * M_PI * frequency * double(n) / rate;
        x += samples[n] * w * std::cos(phase);
        y += samples[n] * w * std::sin(phase);
        weight += w;
    }
    return 2 * std::sqrt(x * x + y * y) / weight;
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

// Where each burst of a tone begins in a recording that may carry other sound beside it: the
// middle of the first 5 ms window whose amplitude at the frequency reaches `threshold` after at
// least `quiet_seconds` below it. It looks at the tone alone, so neither a louder hum under the
// bursts nor a gain that dips after each of them (a limiter recovering) moves or hides an onset.
inline std::vector<std::size_t> tone_onsets(std::span<const float> samples, double frequency, double rate,
                                            double threshold, double quiet_seconds = 0.2) {
    const std::size_t window = static_cast<std::size_t>(rate / 200);
    const std::size_t hop = std::max<std::size_t>(window / 10, 1);
    // A Hann window keeps a hum a few hundred hertz away out of the measure.
    std::vector<double> re(window), im(window);
    double weight = 0;
    for (std::size_t n = 0; n < window; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(n) / double(window - 1));
        re[n] = w * std::cos(2 * M_PI * frequency * double(n) / rate);
        im[n] = w * std::sin(2 * M_PI * frequency * double(n) / rate);
        weight += w;
    }
    const auto quiet_needed = static_cast<std::size_t>(quiet_seconds * rate);
    std::vector<std::size_t> out;
    std::size_t quiet = quiet_needed;  // the recording's start counts as quiet
    for (std::size_t at = 0; at + window <= samples.size(); at += hop) {
        double x = 0, y = 0;
        for (std::size_t n = 0; n < window; ++n) {
            x += samples[at + n] * re[n];
            y += samples[at + n] * im[n];
        }
        if (2 * std::sqrt(x * x + y * y) / weight >= threshold) {
            if (quiet >= quiet_needed) out.push_back(at + window / 2);
            quiet = 0;
        } else {
            quiet += hop;
        }
    }
    return out;
}

}  // namespace yurn::test
