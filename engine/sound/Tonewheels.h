#pragma once

#include <array>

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
