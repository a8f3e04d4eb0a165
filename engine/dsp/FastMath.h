#pragma once

// Fast stand-ins for library calls on the audio thread's hottest paths.

// The rational minimax fit behind fastTanh: a p(a^2) / q(a^2) with a clamped to +-limit, the
// polynomials' coefficients from the highest power down. Lane code evaluates the same fit with the
// same operations in the same order, so it gives the very same values.
namespace FastTanhFit
{
constexpr double limit = 7.90531110763549805;
constexpr int numeratorTerms = 7;
constexpr int denominatorTerms = 4;
constexpr double numerator[numeratorTerms] = { -2.76076847742355e-16, 2.00018790482477e-13, -8.60467152213735e-11,
                                               5.12229709037114e-08, 1.48572235717979e-05, 6.37261928875436e-04,
                                               4.89352455891786e-03 };
constexpr double denominator[denominatorTerms] = { 1.19825839466702e-06, 1.18534705686654e-04, 2.26843463243900e-03,
                                                   4.89352518554385e-03 };
} // namespace FastTanhFit

// Hyperbolic tangent: odd, monotonic, within 2.5e-7 of the exact value everywhere, exactly +-1
// from |x| = 9 on. A rational minimax fit evaluated in double precision: in single precision the
// division's rounding would make it step back by an ulp here and there.
constexpr float fastTanh (float input) noexcept
{
    const double x = input;
    if (! (x < 9.0))
        return x >= 9.0 ? 1.0f : input;   // NaN goes through as it came
    if (x <= -9.0)
        return -1.0f;

    using namespace FastTanhFit;
    const double a = x > limit ? limit : (x < -limit ? -limit : x);
    const double a2 = a * a;
    double p = numerator[0];
    for (int i = 1; i < numeratorTerms; ++i)
        p = p * a2 + numerator[i];
    double q = denominator[0];
    for (int i = 1; i < denominatorTerms; ++i)
        q = q * a2 + denominator[i];
    return (float) (a * p / q);
}
