#include "engine/dsp/SineTable.h"

#include <cmath>

SineTableData buildSineTable()
{
    SineTableData table {};
    const double twoPi = 6.283185307179586476925286766559;
    for (int i = 0; i <= sineTableIntervals; ++i)
        table[(size_t) i] = (float) std::sin (twoPi * (double) i / (double) sineTableIntervals);
    return table;
}
