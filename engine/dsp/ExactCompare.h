#pragma once

// Exact comparison of floating-point values, for where nothing but the same value will do: a
// setting compared with the one a cache was computed for, a value held by assignment and asked
// whether it moved, a gain that arrived exactly at its target, a sample that is exactly zero (of
// either sign), a result that must not differ by a bit. Written out where it is meant, so that a
// plain == between floats stays a question to ask. The meaning is that of ==: a NaN equals
// nothing, itself included, and +0 equals -0. A float and a double compare as doubles, as with ==.

#if defined(__GNUC__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wfloat-equal"
#endif

constexpr bool exactlyEqual (float a, float b) noexcept { return a == b; }
constexpr bool exactlyEqual (double a, double b) noexcept { return a == b; }
constexpr bool exactlyEqual (float a, double b) noexcept { return a == b; }
constexpr bool exactlyEqual (double a, float b) noexcept { return a == b; }

// True for +0 and -0 alone: silence, or a level or amount that is switched off.
constexpr bool isExactlyZero (float x) noexcept { return x == 0.0f; }
constexpr bool isExactlyZero (double x) noexcept { return x == 0.0; }

#if defined(__GNUC__)
 #pragma GCC diagnostic pop
#endif
