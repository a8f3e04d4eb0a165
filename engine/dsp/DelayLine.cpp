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

void DelayLine::pushThenRead (const float* in, float* out, int n, float delay) noexcept
{
    const int size = capacity();
    if (! (delay >= 0.0f && delay < (float) size))
    {
        for (int k = 0; k < n; ++k)
        {
            push (in[k]);
            out[k] = readFast (delay);
        }
        return;
    }
    float* line = buffer.data();
    int write = writeIndex;
    for (int k = 0; k < n; ++k)
    {
        line[write] = in[k];
        if (++write >= size)
            write = 0;
        out[k] = interpolated (line, size, write, delay);
    }
    writeIndex = write;
}

void DelayLine::pushBlock (const float* x, int n) noexcept
{
    const int size = capacity();
    if (size == 0)
        return;
    int write = writeIndex;
    while (n > 0)
    {
        const int run = std::min (n, size - write);
        std::copy_n (x, run, buffer.data() + write);
        x += run;
        n -= run;
        write = write + run >= size ? 0 : write + run;
    }
    writeIndex = write;
}
