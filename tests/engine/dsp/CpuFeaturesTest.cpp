/*
 * Checks that the lane cap matches what TESK_LANES and the processor call for, then that the
 * filter, sine table, oscillator, wheel, strings and reverb kernels refuse lanes wider than that
 * cap.
 */
#include "engine/dsp/CpuFeatures.h"
#include "engine/dsp/SectionFilter.h"
#include "engine/dsp/SineTable.h"
#include "engine/effects/MasterEffects.h"
#include "engine/sound/DivideDownLanes.h"
#include "engine/sound/Oscillators.h"
#include "engine/sound/Tonewheels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The suite runs again with TESK_LANES at "sse2" and at "scalar": every kernel choice then stops
// at the cap, so the narrower paths of the whole engine are what plays.
TEST (LaneCap, EveryKernelChoiceStopsAtTheNamedLanes)
{
    const char* named = std::getenv ("TESK_LANES");
    // An unset variable becomes an empty name, which, like an unknown one, falls to the last
    // branch: the cap is then AVX2 if the processor has it and SSE2 if not.
    const std::string cap = named != nullptr ? named : "";
    if (cap == "scalar")
        EXPECT_EQ (laneCap(), LaneKernel::scalar);
    else if (cap == "sse2")
        EXPECT_EQ (laneCap(), LaneKernel::sse2);
    else
        EXPECT_EQ (laneCap(), cpuHasAvx2() ? LaneKernel::avx2 : LaneKernel::sse2);

    struct Choice { const char* name; bool (*available) (LaneKernel); };
    const Choice choices[] = {
        { "filter", filterLaneKernelAvailable },
        { "sine table", sineKernelAvailable },
        { "oscillators", oscillatorKernelAvailable },
        { "wheels", Tonewheels::wheelKernelAvailable },
        { "strings", stringsLaneKernelAvailable },
        { "reverb", ReverbFdn::kernelAvailable },
    };
    for (const auto& c : choices)
    {
        for (const auto kernel : { LaneKernel::sse2, LaneKernel::avx2 })
        {
            // Only refusals are checked: a kernel within the cap may be unavailable without
            // failing here.
            if (! laneKernelRuns (kernel, laneCap()))
            {
                EXPECT_FALSE (c.available (kernel)) << c.name << " takes lanes wider than the cap";
            }
        }
    }
    EXPECT_EQ (fourLanesRun(), laneCap() != LaneKernel::scalar);
    EXPECT_TRUE (filterLaneKernelAvailable (LaneKernel::scalar));
}

