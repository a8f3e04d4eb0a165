// The host test binary's malloc counting; the processor tests carry their own in RealtimeSafetyTest.cpp.
#define TESK_MALLOC_COUNTER_IMPLEMENTATION
#include "common/MallocCounter.h"
