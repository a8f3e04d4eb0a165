/*
 * Supplies the recipes for the catalogue waves as a constant table whose rows pair a name and
 * category with either a harmonic law or a drawn-shape code. The laws are pure functions with one
 * common signature, so a row can hold any of them as a function pointer and tune it through p1 and
 * p2. The bank builder calls a row's law for harmonics 1 to 1023, or samples shapeValue over one
 * cycle and takes its spectrum. Several laws divide by k, so callers must start at k = 1. Only the
 * ratios between harmonics matter, because the builder rescales each finished table.
 */
#include "engine/sound/WaveDefinitions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

bool isOdd (int k) noexcept { return (k & 1) != 0; }

// Thresholds such as "k <= p1" compare with the parameter's whole part.
int whole (float p) noexcept { return static_cast<int> (p); }

// Peaks at 1 on the centre and falls to about 0.37 one width away on either side. The width is a
// divisor and must not be zero.
float bell (int k, float centre, float width) noexcept
{
    const auto x = (static_cast<float> (k) - centre) / width;
    return std::exp (-x * x);
}

// Keeps harmonic 1 present in laws whose bell sits higher up, where the bell alone would leave it
// almost silent.
float fundamentalBoost (int k, float amount) noexcept { return k == 1 ? amount : 0.0f; }

// Falls by the square root, so with p1 = 64 the last harmonic kept still has amplitude 1/8;
// harmonic 65 is cut to 0.
float bright (int k, float p1, float)     { return k <= whole (p1) ? 1.0f / std::sqrt (static_cast<float> (k)) : 0.0f; }
float power (int k, float p1, float)      { return 1.0f / std::pow (static_cast<float> (k), p1); }
float flat (int k, float p1, float)       { return k <= whole (p1) ? 1.0f : 0.0f; }
// The odd variants reuse the full laws and only mask the even harmonics, so p1 still counts
// harmonic numbers: a limit of 9 leaves 1, 3, 5, 7 and 9, five harmonics.
float oddBright (int k, float p1, float p2) { return isOdd (k) ? bright (k, p1, p2) : 0.0f; }
float oddPower (int k, float p1, float p2)  { return isOdd (k) ? power (k, p1, p2) : 0.0f; }
float oddFlat (int k, float p1, float p2)   { return isOdd (k) ? flat (k, p1, p2) : 0.0f; }

float even (int k, float, float)
{
    // The fundamental stays although it is odd: even harmonics alone would repeat twice per cycle
    // and sound an octave up.
    if (k == 1)
        return 1.0f;
    return isOdd (k) ? 0.0f : 1.0f / static_cast<float> (k);
}

// Footages 8', 4', 2' (harmonics 1, 2, 4); the full organ adds 2 2/3', 1 1/3' and 1' (3, 6, 8).
float organ (int k, float p1, float)
{
    // p1 acts as a switch here, not as a harmonic number: the table passes 0 for the short set and
    // 1 for the full one.
    const bool full = p1 > 0.0f;
    switch (k)
    {
        case 1: return 1.0f;
        case 2: return 0.8f;
        case 3: return full ? 0.6f : 0.0f;
        case 4: return 0.6f;
        case 6:
        case 8: return full ? 0.4f : 0.0f;
        default: return 0.0f;
    }
}

float formant (int k, float p1, float)
{
    // The width grows with the centre, from 1.3 harmonics at p1 = 2 to 4 at p1 = 20, so high
    // formants spread over more harmonics.
    return bell (k, p1, 0.15f * p1 + 1.0f) + fundamentalBoost (k, 0.5f);
}

float resonant (int k, float p1, float)
{
    // The fixed narrow width singles out one harmonic: with p1 = 4, harmonic 4 gets 1.5 + 0.125 =
    // 1.625, while harmonic 5 gets only about 0.3.
    return 1.5f * bell (k, p1, 0.7f) + 0.5f / static_cast<float> (k);
}

float vowel (int k, float p1, float p2)
{
    // Two peaks, at p1 and p2; the second is weaker and widens with its centre, to 2.6 harmonics
    // at p2 = 11.
    return bell (k, p1, 1.2f) + fundamentalBoost (k, 0.5f) + 0.7f * bell (k, p2, 0.1f * p2 + 1.5f);
}

float strings (int k, float, float)
{
    // The bells lift a 1/k slope instead of replacing it: harmonic 5 comes to about 0.36 rather
    // than 0.2.
    return (1.0f + 0.8f * bell (k, 5.0f, 2.0f) + 0.5f * bell (k, 11.0f, 3.0f)) / static_cast<float> (k);
}

float brass (int k, float, float)
{
    // The added 0.5 keeps the harmonics far above the bell from vanishing, leaving them a plain
    // power-law tail.
    return (bell (k, 4.0f, 2.5f) + 0.5f) / std::pow (static_cast<float> (k), 0.8f);
}

float reed (int k, float, float)
{
    return (bell (k, 7.0f, 3.0f) + 0.4f) * (isOdd (k) ? 1.0f : 0.35f) / std::pow (static_cast<float> (k), 0.9f);
}

float clarinet (int k, float, float)
{
    // Even harmonics are kept at a twentieth of the odd level instead of being removed: harmonic 2
    // gets 0.025.
    return (isOdd (k) ? 1.0f : 0.05f) / static_cast<float> (k);
}

float oboe (int k, float, float)
{
    // The fundamental gets only about 0.3 against 1.05 at harmonic 6, so the peak dominates the
    // wave.
    return bell (k, 6.0f, 2.0f) + 0.3f / static_cast<float> (k);
}

float flute (int k, float, float)
{
    switch (k)
    {
        case 1: return 1.0f;
        case 2: return 0.25f;
        case 3: return 0.12f;
        default: return 0.02f / static_cast<float> (k);
    }
}

float pipe (int k, float, float)
{
    switch (k)
    {
        case 1: return 1.0f;
        case 2: return 0.5f;
        case 3: return 0.3f;
        case 4: return 0.15f;
        default: return 0.02f / static_cast<float> (k);
    }
}

float harpsichord (int k, float, float)
{
    // Multiples of 6 nearly drop out, as on a string plucked a sixth of the way along.
    return (k % 6 != 0 ? 1.0f : 0.05f) / std::pow (static_cast<float> (k), 0.75f);
}

float glass (int k, float, float)
{
    // Keeps only perfect squares. Rounding the root and squaring it again as an integer makes the
    // test exact: k = 9 gives 3 and passes with amplitude 1/3, while k = 8 also rounds to 3 but
    // fails, since 9 is not 8.
    const auto root = static_cast<int> (std::lround (std::sqrt (static_cast<double> (k))));
    return root * root == k ? 1.0f / std::sqrt (static_cast<float> (k)) : 0.0f;
}

bool isPrime (int k) noexcept
{
    if (k < 2)
        return false;
    // Trial divisors up to the square root are enough, as a larger factor would have a smaller
    // partner. For 2 and 3 the loop never runs and they count as prime.
    for (int d = 2; d * d <= k; ++d)
        if (k % d == 0)
            return false;
    return true;
}

float metal (int k, float, float)
{
    // 1 is not a prime, so without this case the wave would have no fundamental.
    if (k == 1)
        return 0.6f;
    return isPrime (k) && k <= 61 ? 1.0f / std::pow (static_cast<float> (k), 0.6f) : 0.0f;
}

float fifths (int k, float, float)
{
    switch (k)
    {
        case 1: case 2: case 3: case 4: case 6: case 8: case 12:
            return 1.0f / std::sqrt (static_cast<float> (k));
        default:
            return 0.0f;
    }
}

float sync (int k, float p1, float)
{
    // A fractional p1 falls between two harmonics and raises both: at 2.5, harmonics 2 and 3 get
    // the same bell value, then 1/k leaves them near 0.78 and 0.52. The width scales with p1, so
    // p1 must not be zero.
    return (1.6f * bell (k, p1, 0.35f * p1) + 0.4f) / static_cast<float> (k);
}

// Reproducible pseudo-random amplitudes over the first 40 harmonics.
float digital (int k, float p1, float)
{
    if (k > 40)
        return 0.0f;
    // p1 seeds the hash, which gives each numbered variant its own pattern. The arithmetic is
    // unsigned 32-bit, where overflow wraps by definition, so the same k and p1 give the same hash
    // each time. Changing a constant here changes the sound of these tables.
    auto h = (static_cast<std::uint32_t> (k) * 0x9E3779B1u) ^ static_cast<std::uint32_t> (static_cast<int> (p1 * 977.0f));
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    // The remainder gives steps of 0.001 from 0 to 0.999, so a harmonic may be silent; the power
    // then tilts the pattern gently downwards.
    return static_cast<float> (h % 1000u) / 1000.0f / std::pow (static_cast<float> (k), 0.4f);
}

constexpr int drawn = WaveDefinition::drawnShape;
constexpr int law = WaveDefinition::harmonicLaw;
} // namespace

// Position is identity: inserting or moving a row renumbers the tables after it.
// numWaveDefinitions must follow the row count, because a missing row would still compile as a
// zero-filled entry with a null name, treated as a drawn shape of code 0.
const std::array<WaveDefinition, numWaveDefinitions> waveDefinitions { {
    // name               category                 kind   p1    p2    law
    { "Peaked sine",      "Shaped sines",          drawn, 1.0f, 0.0f, nullptr },
    { "Half sine",        "Shaped sines",          drawn, 2.0f, 0.0f, nullptr },
    { "Half peaked",      "Shaped sines",          drawn, 3.0f, 0.0f, nullptr },
    { "Double sine",      "Shaped sines",          drawn, 4.0f, 0.0f, nullptr },
    { "Double peaked",    "Shaped sines",          drawn, 5.0f, 0.0f, nullptr },
    { "Double rect.",     "Shaped sines",          drawn, 6.0f, 0.0f, nullptr },
    { "Double rect. pk",  "Shaped sines",          drawn, 7.0f, 0.0f, nullptr },
    { "All bright",       "Harmonic series",       law,  64.0f, 0.0f, bright },
    { "All 1/n",          "Harmonic series",       law,   1.0f, 0.0f, power },
    { "All soft",         "Harmonic series",       law,   2.0f, 0.0f, power },
    { "All flat 16",      "Harmonic series",       law,  16.0f, 0.0f, flat },
    { "Odd bright",       "Harmonic series",       law,  63.0f, 0.0f, oddBright },
    { "Odd 1/n",          "Harmonic series",       law,   1.0f, 0.0f, oddPower },
    { "Odd soft",         "Harmonic series",       law,   2.0f, 0.0f, oddPower },
    { "Odd flat 9",       "Harmonic series",       law,   9.0f, 0.0f, oddFlat },
    { "Even",             "Harmonic series",       law,   0.0f, 0.0f, even },
    { "Organ 8' 4' 2'",   "Harmonic series",       law,   0.0f, 0.0f, organ },
    { "Organ full",       "Harmonic series",       law,   1.0f, 0.0f, organ },
    { "Formant 2",        "Formants",              law,   2.0f, 0.0f, formant },
    { "Formant 3",        "Formants",              law,   3.0f, 0.0f, formant },
    { "Formant 4",        "Formants",              law,   4.0f, 0.0f, formant },
    { "Formant 5",        "Formants",              law,   5.0f, 0.0f, formant },
    { "Formant 6",        "Formants",              law,   6.0f, 0.0f, formant },
    { "Formant 8",        "Formants",              law,   8.0f, 0.0f, formant },
    { "Formant 11",       "Formants",              law,  11.0f, 0.0f, formant },
    { "Formant 15",       "Formants",              law,  15.0f, 0.0f, formant },
    { "Formant 20",       "Formants",              law,  20.0f, 0.0f, formant },
    { "Resonant 4",       "Formants",              law,   4.0f, 0.0f, resonant },
    { "Resonant 8",       "Formants",              law,   8.0f, 0.0f, resonant },
    { "Resonant 16",      "Formants",              law,  16.0f, 0.0f, resonant },
    { "Resonant 32",      "Formants",              law,  32.0f, 0.0f, resonant },
    { "Vowel A",          "Formants",              law,   7.0f, 11.0f, vowel },
    { "Vowel E",          "Formants",              law,   4.0f, 19.0f, vowel },
    { "Vowel I",          "Formants",              law,   2.0f, 24.0f, vowel },
    { "Vowel O",          "Formants",              law,   3.0f, 8.0f, vowel },
    { "Vowel U",          "Formants",              law,   3.0f, 6.0f, vowel },
    { "Strings",          "Instruments & digital", law,   0.0f, 0.0f, strings },
    { "Brass",            "Instruments & digital", law,   0.0f, 0.0f, brass },
    { "Reed",             "Instruments & digital", law,   0.0f, 0.0f, reed },
    { "Clarinet",         "Instruments & digital", law,   0.0f, 0.0f, clarinet },
    { "Oboe",             "Instruments & digital", law,   0.0f, 0.0f, oboe },
    { "Flute",            "Instruments & digital", law,   0.0f, 0.0f, flute },
    { "Pipe",             "Instruments & digital", law,   0.0f, 0.0f, pipe },
    { "Harpsichord",      "Instruments & digital", law,   0.0f, 0.0f, harpsichord },
    { "Glass",            "Instruments & digital", law,   0.0f, 0.0f, glass },
    { "Metal",            "Instruments & digital", law,   0.0f, 0.0f, metal },
    { "Fifths",           "Instruments & digital", law,   0.0f, 0.0f, fifths },
    { "Sync 2.5",         "Instruments & digital", law,   2.5f, 0.0f, sync },
    { "Sync 3.5",         "Instruments & digital", law,   3.5f, 0.0f, sync },
    { "Sync 5.5",         "Instruments & digital", law,   5.5f, 0.0f, sync },
    { "Digital 1",        "Instruments & digital", law,   1.0f, 0.0f, digital },
    { "Digital 2",        "Instruments & digital", law,   2.0f, 0.0f, digital },
    { "Digital 3",        "Instruments & digital", law,   3.0f, 0.0f, digital },
} };

float WaveDefinition::shapeValue (float x) const noexcept
{
    const double phase = x;
    const double s = std::sin (twoPi * phase);
    const bool firstHalf = phase < 0.5;
    // Runs through a whole sine in half the time and is back at zero at phase 0.5, so the silent
    // second half joins without a jump.
    const double s2 = std::sin (twoPi * 2.0 * phase); // only used on the first half of the cycle

    double value = s;
    // Codes 1 to 7 match the drawn rows of the table; any other code gives the plain sine.
    // Multiplying by the absolute value squares the sine but keeps its sign: at phase 0.125, code
    // 1 turns 0.707 into 0.5. The rectified shapes have a non-zero mean, which the bank builder
    // discards with bin 0.
    switch (static_cast<int> (p1))
    {
        case 1: value = std::abs (s) * s; break;
        case 2: value = std::max (s, 0.0); break;
        case 3: value = std::max (std::abs (s) * s, 0.0); break;
        case 4: value = firstHalf ? s2 : 0.0; break;
        case 5: value = firstHalf ? std::abs (s2) * s2 : 0.0; break;
        case 6: value = firstHalf ? std::abs (s2) : 0.0; break;
        case 7: value = firstHalf ? s2 * s2 : 0.0; break;
        default: break;
    }
    return static_cast<float> (value);
}
