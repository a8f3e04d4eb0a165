#pragma once

// Fast stand-ins for library calls on the audio thread's hottest paths.

// Hyperbolic tangent: odd, monotonic, within 2.5e-7 of the exact value everywhere, exactly +-1
// from |x| = 9 on. A rational minimax fit evaluated in double precision: in single precision the
// division's rounding would make it step back by an ulp here and there.
inline float fastTanh (float input) noexcept
{
    const double x = input;
    if (! (x < 9.0))
        return x >= 9.0 ? 1.0f : input;   // NaN goes through as it came
    if (x <= -9.0)
        return -1.0f;

    constexpr double limit = 7.90531110763549805;
    const double a = x > limit ? limit : (x < -limit ? -limit : x);
    const double a2 = a * a;
    double p = -2.76076847742355e-16;
    p = p * a2 + 2.00018790482477e-13;
    p = p * a2 - 8.60467152213735e-11;
    p = p * a2 + 5.12229709037114e-08;
    p = p * a2 + 1.48572235717979e-05;
    p = p * a2 + 6.37261928875436e-04;
    p = p * a2 + 4.89352455891786e-03;
    double q = 1.19825839466702e-06;
    q = q * a2 + 1.18534705686654e-04;
    q = q * a2 + 2.26843463243900e-03;
    q = q * a2 + 4.89352518554385e-03;
    return (float) (a * p / q);
}
