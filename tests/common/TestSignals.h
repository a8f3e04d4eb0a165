#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Test signals and the measurements the sound tests read them with. Plain C++, so that engine
// tests need nothing beyond the engine.
namespace TestSignals
{
inline double noteHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

//==============================================================================
// One step of xorshift32: the generator behind every repeatable test noise.
inline std::uint32_t xorshift32 (std::uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Repeatable noise in -1 .. 1, one value a call.
struct Noise
{
    explicit Noise (std::uint32_t seed) : state (seed) {}

    float next() { return (float) xorshift32 (state) / 2147483648.0f - 1.0f; }

    std::uint32_t state;
};

struct Stereo
{
    Stereo() = default;
    explicit Stereo (std::size_t n) : left (n, 0.0f), right (n, 0.0f) {}
    std::size_t size() const { return left.size(); }
    std::vector<float> left, right;
};

// amplitude * sin (2 pi hz i / rate) for i = 0 .. n - 1.
inline std::vector<float> sineWave (double hz, float amplitude, double rate, std::size_t n)
{
    std::vector<float> x (n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amplitude * (float) std::sin (2.0 * M_PI * hz * (double) i / rate);
    return x;
}

// Stereo noise in -amplitude .. amplitude: each draw gives the left sample its low 16 bits and
// the right its high 16.
inline Stereo noise (std::size_t n, std::uint32_t seed, float amplitude = 1.0f)
{
    Stereo s (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        xorshift32 (seed);
        s.left[i] = amplitude * ((float) (seed & 0xffff) / 32767.5f - 1.0f);
        s.right[i] = amplitude * ((float) (seed >> 16) / 32767.5f - 1.0f);
    }
    return s;
}

// Full-scale impulses every 4801 samples, the right channel's 77 samples after the left's
// (wrapping round the end).
inline Stereo impulses (std::size_t n)
{
    Stereo s (n);
    for (std::size_t i = 0; i < n; i += 4801)
        s.left[i] = s.right[(i + 77) % n] = 1.0f;
    return s;
}

// Full-scale DC of opposite signs: +1 left, -1 right.
inline Stereo oppositeDc (std::size_t n)
{
    Stereo s (n);
    std::fill (s.left.begin(), s.left.end(), 1.0f);
    std::fill (s.right.begin(), s.right.end(), -1.0f);
    return s;
}

//==============================================================================
enum class Window { hann, rectangular };

// Amplitude (peak) of the component at hz over the whole signal, by the Goertzel recursion. The
// Hann window spans the signal end to end; a signal of a whole number of cycles reads exactly
// without one.
inline double goertzelAmplitude (const std::vector<float>& x, double hz, double rate, Window window = Window::hann)
{
    const double w = 2.0 * M_PI * hz / rate;
    const double coeff = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0, weight = 0.0;
    const std::size_t n = x.size();
    for (std::size_t i = 0; i < n; ++i)
    {
        const double h = window == Window::hann ? 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) (n - 1))
                                                : 1.0;
        weight += h;
        const double s = (double) x[i] * h + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double re = s1 - s2 * std::cos (w);
    const double im = s2 * std::sin (w);
    return 2.0 * std::sqrt (re * re + im * im) / weight;
}

// Amplitude (peak) of the component at hz in x[start, start + length), projected onto the tone
// through a Hann window sampled at the middle of each sample; the tone's phase counts from x[0].
inline double windowedAmplitude (const std::vector<float>& x, double hz, double rate, int start, int length)
{
    double re = 0.0, im = 0.0, weight = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * (i + 0.5) / length);
        const double phase = 2.0 * M_PI * hz * (start + i) / rate;
        re += w * x[(std::size_t) (start + i)] * std::cos (phase);
        im += w * x[(std::size_t) (start + i)] * std::sin (phase);
        weight += w;
    }
    return 2.0 * std::sqrt (re * re + im * im) / weight;
}

// RMS of n samples; none reads as 0.
inline double rms (const float* x, std::size_t n)
{
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        total += (double) x[i] * x[i];
    return std::sqrt (total / (double) std::max<std::size_t> (1, n));
}

// RMS of x[from, to); an empty or reversed range reads as 0.
inline double rms (const std::vector<float>& x, std::size_t from, std::size_t to)
{
    return rms (x.data() + std::min (from, to), to > from ? to - from : 0);
}

inline double rms (const std::vector<float>& x) { return rms (x.data(), x.size()); }

inline float peakOf (const float* x, std::size_t n)
{
    float peak = 0.0f;
    for (std::size_t i = 0; i < n; ++i)
        peak = std::max (peak, std::abs (x[i]));
    return peak;
}

inline float peakOf (const std::vector<float>& left, const std::vector<float>& right)
{
    float peak = 0.0f;
    for (std::size_t i = 0; i < left.size(); ++i)
        peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });
    return peak;
}

inline float peakOf (const Stereo& s) { return peakOf (s.left, s.right); }

inline bool allFinite (const Stereo& s)
{
    for (std::size_t i = 0; i < s.size(); ++i)
        if (! std::isfinite (s.left[i]) || ! std::isfinite (s.right[i]))
            return false;
    return true;
}

// Whether every sample is a number and how far the largest one reaches.
struct Bounds
{
    bool finite = true;
    float peak = 0.0f;

    void include (float x)
    {
        finite = finite && std::isfinite (x);
        peak = std::max (peak, std::abs (x));
    }
};

inline Bounds boundsOf (const std::vector<float>& left, const std::vector<float>& right)
{
    Bounds b;
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        b.finite = b.finite && std::isfinite (left[i]) && std::isfinite (right[i]);
        b.peak = std::max ({ b.peak, std::abs (left[i]), std::abs (right[i]) });
    }
    return b;
}

inline Bounds boundsOf (const Stereo& s) { return boundsOf (s.left, s.right); }

// The DC of a signal: its mean weighted by a four-term Blackman-Harris window, so that nothing
// more than 4 / duration hertz away leaks into it by more than -92 dB.
inline double dcOf (const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0, weights = 0.0;
    const double length = (double) (to - from);
    for (std::size_t i = from; i < to && i < x.size(); ++i)
    {
        const double t = 2.0 * M_PI * (double) (i - from) / length;
        const double w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2.0 * t) - 0.01168 * std::cos (3.0 * t);
        sum += w * x[i];
        weights += w;
    }
    return weights > 0.0 ? sum / weights : 0.0;
}

inline double decibels (double x) { return 20.0 * std::log10 (std::max (std::abs (x), 1.0e-12)); }

// Index of the first sample louder than the threshold, or -1 when there is none.
inline int firstAbove (const std::vector<float>& x, float threshold = 1.0e-6f)
{
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) > threshold)
            return (int) i;
    return -1;
}
// The frequency over each run of some periods, from upward zero crossings placed by linear
// interpolation (several at high pitches, so that the placement's small errors average out).
inline std::vector<double> periodFrequencies (const std::vector<float>& x, double rate, std::size_t from,
                                              std::size_t periods = 1)
{
    std::vector<double> crossings, frequencies;
    for (std::size_t i = from + 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            crossings.push_back ((double) (i - 1) + x[i - 1] / (double) (x[i - 1] - x[i]));
    for (std::size_t k = periods; k < crossings.size(); ++k)
        frequencies.push_back (rate * (double) periods / (crossings[k] - crossings[k - periods]));
    return frequencies;
}

// The largest relative deviation of the period frequencies from their mean, up and down.
inline std::pair<double, double> frequencyDeviation (const std::vector<float>& x, double rate, std::size_t from,
                                                     std::size_t periods = 1)
{
    const auto f = periodFrequencies (x, rate, from, periods);
    if (f.empty())
        return { 0.0, 0.0 };
    double mean = 0.0;
    for (double v : f)
        mean += v / (double) f.size();
    const auto [low, high] = std::minmax_element (f.begin(), f.end());
    return { *high / mean - 1.0, 1.0 - *low / mean };
}
} // namespace TestSignals
