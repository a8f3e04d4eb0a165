#include "engine/dsp/DelayLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// The run operations give, sample for sample, what push and readFast give one by one: for delays
// shorter and longer than the run, across the end of the line, for runs longer than the line, and
// for a delay the line cannot hold.
TEST (DelayLine, RunsGiveWhatPushAndReadGiveOneByOne)
{
    struct Case { const char* name; int size; int start; int run; float delay; };
    const Case cases[] = {
        { "just pushed", 50, 3, 17, 1.0f },
        { "shorter than the run", 50, 10, 17, 2.75f },
        { "longer than the run", 200, 5, 64, 123.3f },
        { "across the end", 40, 36, 9, 12.5f },
        { "run longer than the line", 16, 7, 45, 5.25f },
        { "longest the line holds", 64, 20, 30, 63.9f },
        { "beyond the line", 32, 0, 10, 40.0f },
        { "not a delay", 32, 0, 10, -3.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::uint32_t seed = 0x9e3779b9u;
        std::vector<float> input ((size_t) (c.start + 3 * c.run));
        for (auto& x : input)
        {
            seed = seed * 1664525u + 1013904223u;
            x = (float) (seed >> 8) / 8388608.0f - 1.0f;
        }

        DelayLine oneByOne, pushed, pushedAndRead;
        for (auto* line : { &oneByOne, &pushed, &pushedAndRead })
        {
            line->resize (c.size);
            for (int k = 0; k < c.start; ++k)
                line->push (input[(size_t) k]);
        }

        std::vector<float> expected, read ((size_t) c.run);
        for (int k = 0; k < c.run; ++k)
        {
            oneByOne.push (input[(size_t) (c.start + k)]);
            expected.push_back (oneByOne.readFast (c.delay));
        }
        pushedAndRead.pushThenRead (input.data() + c.start, read.data(), c.run, c.delay);
        pushed.pushBlock (input.data() + c.start, c.run);

        EXPECT_EQ (read, expected);
        EXPECT_EQ (pushedAndRead.writeIndex, oneByOne.writeIndex);
        EXPECT_EQ (pushed.writeIndex, oneByOne.writeIndex);
        EXPECT_EQ (pushed.buffer, oneByOne.buffer);
        EXPECT_EQ (pushedAndRead.buffer, oneByOne.buffer);
    }

    // An empty line takes nothing and reads silence.
    DelayLine empty;
    const float in[3] = { 1.0f, 2.0f, 3.0f };
    float out[3] = { 9.0f, 9.0f, 9.0f };
    empty.pushBlock (in, 3);
    empty.pushThenRead (in, out, 3, 1.0f);
    EXPECT_EQ (empty.writeIndex, 0);
    for (const float x : out)
        EXPECT_EQ (x, 0.0f);
}
