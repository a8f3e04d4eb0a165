#pragma once

// What the engine did since the processor last emptied these (at the start of each block): plain
// counts for the block-times bench to set beside a long block. Bumped and read on the audio thread
// only, so nothing here is atomic, and nothing a block renders depends on them.
struct BlockEvents
{
    int keysStarted = 0;          // organ or strings key voices
    int synthStarted = 0;         // synth voices, counting a steal
    int synthStolen = 0;          // of those, taken from a note still sounding
    int chainsWoke = 0, chainsSlept = 0;
    int insertsEntered = 0;       // insert effects entering a slot, reset from silence
    int mastersWoke = 0, mastersSlept = 0;   // echo and reverb
    int lineSamplesCleared = 0;   // samples of the echo's and reverb's lines zeroed while they sleep or wake
    int settingsBuilt = 0;        // snapshots of the parameters built
};
