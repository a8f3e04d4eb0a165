#pragma once

#include "engine/dsp/CpuFeatures.h"

#include <array>

struct DelayLine;

// The organ's 91 shared tonewheels: wheel w sounds MIDI note w + 24 in equal temperament, from
// 32.70 Hz (wheel 0) to 5919.9 Hz (wheel 90).
namespace Tonewheels
{
constexpr int count = 91;
constexpr int lowestNote = 24;

// Drawbars in panel order 16', 5 1/3', 8', 4', 2 2/3', 2', 1 3/5', 1 1/3', 1': the wheel of each
// for key k is k plus this offset, so the 8' wheel (k - 24) sounds the key's own note.
constexpr int numDrawbars = 9;
constexpr std::array<int, numDrawbars> drawbarOffset { -36, -17, -24, -12, -5, 0, 4, 7, 12 };

// Percussion takes the second harmonic (4') or the third (2 2/3') of the key.
constexpr int percussionSecondOffset = -12;
constexpr int percussionThirdOffset = -5;

// Leakage comes from the 8' wheel's neighbours a semitone up and down.
constexpr int leakageUpOffset = -23;
constexpr int leakageDownOffset = -25;
}

// Brings any wheel number onto the 91 wheels while keeping its pitch class: above the top the last
// octave (79 .. 90) repeats, below the bottom it is raised by whole octaves into 0 .. 11.
constexpr int foldTonewheel (int w) noexcept
{
    if (w > 90)
        w = (w - 79) % 12 + 79;
    if (w < 0)
        w = 11 - ((11 - w) % 12);
    return w;
}

namespace Tonewheels
{
// Whether turn and leap run on the kernel here: two wheels to a register with SSE2, four with AVX2
// (taken only where the processor has it). Every one gives the very values of the scalar one.
bool wheelKernelAvailable (LaneKernel kernel) noexcept;

// Turns the first `wheels` wheels on by n samples one sample at a time: phase += increment, less
// one cycle once it has reached 1. With rows, the new phase of wheel w after sample i goes, in
// single precision, to rows[w * rowStride + i], for every wheel or, given wanted, for the wheels
// it marks (others' rows may be written too). The lane form takes the widest kernel the processor
// has; a kernel it lacks falls back to the plain one.
void turn (double* phase, const double* increment, int wheels, int n, float* rows, int rowStride,
           const bool* wanted, bool lanes) noexcept;
void turn (LaneKernel kernel, double* phase, const double* increment, int wheels, int n, float* rows, int rowStride,
           const bool* wanted) noexcept;

// Turns the first `wheels` wheels on by n samples in one step: phase + n * increment less its
// whole cycles. The phases of turn but for the last bits of their double precision; every kernel
// gives the same ones.
void leap (LaneKernel kernel, double* phase, const double* increment, int wheels, int n) noexcept;

// The table sines of n phases already in [0, 1] (in place if out is phase): the very values
// sineAtUnit gives, four at a time in the lane form.
void sines (const float* phase, float* out, int n, bool lanes) noexcept;

// What one key adds in a sub-block, term by term in the order they are summed: its drawbars' wheel
// sines times their levels, the two leakage wheels times the leak, the percussion wheel times its
// falling level, the click noise; all of it times the key's envelope.
struct KeyMix
{
    std::array<const float*, numDrawbars> bar {};   // the sounding drawbars' sine rows, panel order
    std::array<float, numDrawbars> barLevel {};
    int numBars = 0;
    const float* leakUp = nullptr;                  // both or neither
    const float* leakDown = nullptr;
    float leak = 0.0f;
    // The percussion and click rows count for their first lengths' samples. The lane form reads
    // them in whole fours, so they must hold numbers up to n.
    const float* percussionSine = nullptr;
    const float* percussionLevel = nullptr;
    int percussionLength = 0;
    const float* click = nullptr;
    int clickLength = 0;
    const float* gain = nullptr;                    // the envelope sample by sample, or else
    float constantGain = 1.0f;                      // one held value
};

// The key's n samples into out, or added onto out with accumulate. The lane form (four samples at
// a time) gives the very values of the plain one.
void mixKey (const KeyMix& mix, float* out, int n, bool accumulate, bool lanes) noexcept;

// The scanner's line: pushes in[0 .. n) and reads each sample's delay just after it went in, as
// line.push (in[i]) and then out[i] = line.read (delay[i]). The lane form pushes the whole run
// first and reads four at a time when every delay reaches back past the samples still to come and
// no further than the line holds unchanged, which gives the same values; otherwise it goes sample
// by sample.
void scan (DelayLine& line, const float* in, const float* delay, float* out, int n, bool lanes) noexcept;
}
