#include "engine/dsp/DelayLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
// n samples of noise in [-1, 1).
std::vector<float> noiseSamples (size_t n, std::uint32_t seed)
{
    std::vector<float> x (n);
    for (auto& v : x)
    {
        seed = seed * 1664525u + 1013904223u;
        v = (float) (seed >> 8) / 8388608.0f - 1.0f;
    }
    return x;
}
} // namespace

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
        { "far back, across the end", 300, 280, 64, 150.37f },
        { "beyond the line", 32, 0, 10, 40.0f },
        { "not a delay", 32, 0, 10, -3.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::vector<float> input = noiseSamples ((size_t) (c.start + 3 * c.run), 0x9e3779b9u);

        DelayLine oneByOne, pushed, pushedAndRead, inPlace;
        for (auto* line : { &oneByOne, &pushed, &pushedAndRead, &inPlace })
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
        // The reads may go into the very buffer the pushes come from.
        std::vector<float> readInPlace (input.begin() + c.start, input.begin() + c.start + c.run);
        inPlace.pushThenRead (readInPlace.data(), readInPlace.data(), c.run, c.delay);

        EXPECT_EQ (read, expected);
        EXPECT_EQ (readInPlace, expected);
        EXPECT_EQ (inPlace.buffer, oneByOne.buffer);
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

// The runs of reads at one delay give what interpolated() gives for each write position in turn,
// from one line and from two: across the end of the line, reads that wrap behind its start, the
// last sample (whose neighbour is the first), fractions at positions large enough to round, runs
// that are no whole number of lanes, and no delay at all.
TEST (DelayLine, InterpolatedRunsGiveWhatInterpolatedGivesOneByOne)
{
    struct Case { const char* name; int size; int write; float delay; int run; };
    const Case cases[] = {
        { "plain", 100, 40, 12.25f, 16 },
        { "across the end", 100, 90, 30.5f, 23 },
        { "behind the start", 100, 3, 20.75f, 17 },
        { "onto the last sample", 64, 10, 10.5f, 8 },
        { "fractions that round", 120000, 119950, 33333.33f, 64 },
        { "no delay", 50, 45, 0.0f, 11 },
        { "shorter than a lane", 50, 20, 7.5f, 3 },
        { "a tiny line", 3, 1, 1.5f, 7 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::vector<float> lines[2] = { noiseSamples ((size_t) c.size, 0x2545f491u), noiseSamples ((size_t) c.size, 0x1234567u) };

        std::vector<float> expected[2];
        int write = c.write;
        for (int k = 0; k < c.run; ++k)
        {
            for (int j = 0; j < 2; ++j)
                expected[j].push_back (DelayLine::interpolated (lines[j].data(), c.size, write, c.delay));
            write = write + 1 >= c.size ? 0 : write + 1;
        }

        std::vector<float> one ((size_t) c.run), a ((size_t) c.run), b ((size_t) c.run);
        DelayLine::interpolatedRun (lines[0].data(), c.size, c.write, c.delay, one.data(), c.run);
        DelayLine::interpolatedRun (lines[0].data(), lines[1].data(), c.size, c.write, c.delay, a.data(), b.data(), c.run);
        EXPECT_EQ (one, expected[0]);
        EXPECT_EQ (a, expected[0]);
        EXPECT_EQ (b, expected[1]);
    }
}

// Clearing in pieces zeros exactly the samples asked for, in order, and tells when the line is
// all zeros; finishing zeros the rest; a line not being cleared is left as it is.
TEST (DelayLine, ClearingInPiecesZerosTheLineOnePieceAtATime)
{
    const std::vector<float> noise = noiseSamples (1000, 7);
    auto countZeros = [] (const DelayLine& line)
    {
        return std::count (line.buffer.begin(), line.buffer.end(), 0.0f);
    };

    DelayLine line;
    line.resize (1000);
    line.pushBlock (noise.data(), 1000);
    EXPECT_TRUE (line.clearSome (300)) << "nothing was being cleared";
    EXPECT_EQ (countZeros (line), 0);

    line.startClearing();
    EXPECT_FALSE (line.clearSome (300));
    EXPECT_EQ (countZeros (line), 300);
    EXPECT_EQ (line.buffer[300], noise[300]);
    EXPECT_FALSE (line.clearSome (300));
    EXPECT_FALSE (line.clearSome (300));
    EXPECT_EQ (countZeros (line), 900);
    EXPECT_TRUE (line.clearSome (300));
    EXPECT_EQ (countZeros (line), 1000);
    EXPECT_TRUE (line.clearSome (300));

    line.pushBlock (noise.data(), 1000);
    line.startClearing();
    line.clearSome (10);
    line.finishClearing();
    EXPECT_EQ (countZeros (line), 1000);
    EXPECT_TRUE (line.clearSome (1));
}
