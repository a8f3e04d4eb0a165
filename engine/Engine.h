#pragma once

// INTERIM: the engine's outline until the voices, generators and chains exist. It only holds
// the sample rate so the processor can be prepared.
class Engine
{
public:
    void prepare (double newSampleRate, int maximumBlockSize)
    {
        if (newSampleRate > 0.0)
            sampleRate = newSampleRate;
        blockSize = maximumBlockSize;
    }

    double sampleRate = 48000.0;
    int blockSize = 64;
};
