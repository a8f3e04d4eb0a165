// The host test binary's malloc counting.
#define TESK_MALLOC_COUNTER_IMPLEMENTATION
#include "MallocCounter.h"
