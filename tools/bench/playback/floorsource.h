// The floor of the graph machinery for the playback benchmark: a source filter
// whose output pins push a given sequence of samples (sizes only: no file, no
// parsing, no copying) straight into their peers, one worker thread per pin,
// with time stamps and end of stream like a demultiplexer's. What a demultiplexer
// spends above it is its own.
#pragma once
#include "platform/streams.h"
#include <vector>

struct FloorStream {
    CMediaType type;
    std::vector<long> sizes;  // one per sample, in order
    long bufferSize = 0;      // the allocator's buffer size
    long bufferCount = 2;
};

class CFloorPin;

// Lock: m_lock is the filter and pin lock; the workers take none.
class CFloorSource : public CBaseFilter {
public:
    explicit CFloorSource(const std::vector<FloorStream>& streams);
    ~CFloorSource() override;
    int GetPinCount() override { return (int)m_pins.size(); }
    CBasePin* GetPin(int n) override;

private:
    CCritSec m_lock;
    std::vector<CFloorPin*> m_pins;
};
