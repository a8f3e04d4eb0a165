/*
 * Turns a shape, corner, Q and gain into the five coefficients that Biquad::process runs on: the
 * inputs are bounded first, then the shapes share w, c and alpha, and a0 is divided out last.
 */
#include "engine/dsp/Biquad.h"

#include <cmath>

void makeBiquad (Biquad& biquad, int type, float frequency, float q, float gainDb, float sampleRate) noexcept
{
    // Designed in double: at low corners (a 55 Hz high-pass at 192 kHz) 1 - cos w loses most of its
    // digits in float.
    if (! (sampleRate > 0.0f))
    {
        // A zero, negative or NaN rate gives a wire, since w below divides by the rate.
        biquad.b0 = 1.0f;
        biquad.b1 = biquad.b2 = biquad.a1 = biquad.a2 = 0.0f;
        return;
    }

    // Keeps w at or below 0.9 pi, so its sine cannot turn negative and take alpha with it; at 48
    // kHz the limit is 21600 Hz.
    const double upper = 0.45 * (double) sampleRate;
    double f = (double) frequency < upper ? (double) frequency : upper;   // NaN takes the limit
    if (f < 0.0)
        f = 0.0;   // a negative corner would put the poles outside the unit circle
    // The floor keeps alpha finite; a NaN q fails the comparison and takes it too.
    const double safeQ = q > 1.0e-3f ? (double) q : 1.0e-3;

    const double w = 2.0 * 3.14159265358979323846 * f / (double) sampleRate;
    const double c = std::cos (w);
    const double s = std::sin (w);
    const double alpha = s / (2.0 * safeQ);
    // A is the square root of the linear gain, because the peak reaches A * A at its centre: 6 dB
    // gives A of about 1.41 and a gain of about 2.
    const double A = std::pow (10.0, (double) gainDb / 40.0);

    double b0, b1, b2, a0, a1, a2;
    switch (type)
    {
        case biquadLowPass:
            b0 = (1.0 - c) / 2.0; b1 = 1.0 - c; b2 = (1.0 - c) / 2.0;
            a0 = 1.0 + alpha; a1 = -2.0 * c; a2 = 1.0 - alpha;
            break;
        case biquadHighPass:
            b0 = (1.0 + c) / 2.0; b1 = -(1.0 + c); b2 = (1.0 + c) / 2.0;
            a0 = 1.0 + alpha; a1 = -2.0 * c; a2 = 1.0 - alpha;
            break;
        case biquadBandPass:
            b0 = alpha; b1 = 0.0; b2 = -alpha;
            a0 = 1.0 + alpha; a1 = -2.0 * c; a2 = 1.0 - alpha;
            break;
        case biquadPeak:
            b0 = 1.0 + alpha * A; b1 = -2.0 * c; b2 = 1.0 - alpha * A;
            a0 = 1.0 + alpha / A; a1 = -2.0 * c; a2 = 1.0 - alpha / A;
            break;
        default:
        {
            // With these terms the gain is 1 at DC and A * A at half the sample rate.
            const double r = 2.0 * std::sqrt (A) * alpha;
            b0 = A * ((A + 1.0) + (A - 1.0) * c + r);
            b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
            b2 = A * ((A + 1.0) + (A - 1.0) * c - r);
            a0 = (A + 1.0) - (A - 1.0) * c + r;
            a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c);
            a2 = (A + 1.0) - (A - 1.0) * c - r;
            break;
        }
    }

    biquad.b0 = (float) (b0 / a0);
    biquad.b1 = (float) (b1 / a0);
    biquad.b2 = (float) (b2 / a0);
    biquad.a1 = (float) (a1 / a0);
    biquad.a2 = (float) (a2 / a0);
}
