// Finding clicks in a recording the way the voice figures do: what the receiving mixer does to a
// voice (master gain, leveling, the limiter's recovery after a loud click) must not hide or move
// a click.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "audio/tone_analysis.hpp"

namespace {

using yurn::test::tone_onsets;

constexpr double kRate = 48000;

struct Recording {
    double hum = 0;               // amplitude of a 300 Hz hum under everything
    double click = 0.9;           // amplitude of the 20 ms 1 kHz clicks
    bool limiter_dip = false;     // the gain falls to 0.25 at each click and recovers over 0.2 s
    std::vector<double> at = {0.5, 1.5, 2.5};  // click starts, seconds
};

std::vector<float> record(const Recording& r) {
    std::vector<float> out(static_cast<std::size_t>(3 * kRate));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / kRate;
        double v = r.hum * std::sin(2 * M_PI * 300 * t), gain = 1;
        for (double start : r.at) {
            if (t >= start && t < start + 0.02) v += r.click * std::sin(2 * M_PI * 1000 * (t - start));
            if (r.limiter_dip && t >= start) gain = std::min(gain, 1 - 0.75 * std::exp(-(t - start) / 0.2));
        }
        out[i] = static_cast<float>(v * gain);
    }
    return out;
}

TEST(ToneOnsets, FindsEveryClickWhereItStartsWhateverTheMixerDidAroundIt) {
    struct Case {
        const char* name;
        Recording recording;
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {"clicks alone", {}, {0.5, 1.5, 2.5}},
        {"a quiet click", {.click = 0.1}, {0.5, 1.5, 2.5}},
        // The receiver's master gain and leveling lift the hum above a plain level threshold.
        {"a loud hum", {.hum = 0.24}, {0.5, 1.5, 2.5}},
        {"a loud hum that the limiter lowers after each click", {.hum = 0.24, .limiter_dip = true}, {0.5, 1.5, 2.5}},
        // A second click within the quiet span belongs to the first.
        {"two clicks 100 ms apart", {.hum = 0.03, .at = {0.5, 0.6, 2.0}}, {0.5, 2.0}},
        {"a hum alone", {.hum = 0.5, .at = {}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> samples = record(c.recording);
        const std::vector<std::size_t> found = tone_onsets(samples, 1000, kRate, 0.05);
        ASSERT_EQ(found.size(), c.expected.size());
        for (std::size_t k = 0; k < found.size(); ++k)
            EXPECT_NEAR(double(found[k]) / kRate, c.expected[k], 0.0015) << "click " << k;
    }
}

}  // namespace
