#include "engine/dsp/DelayLine.h"

#include <algorithm>

void DelayLine::resize (int n)
{
    buffer.assign ((size_t) std::max (0, n), 0.0f);
    writeIndex = 0;
}

void DelayLine::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
}
