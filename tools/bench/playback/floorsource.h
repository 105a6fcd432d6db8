// The floors of the graph machinery for the playback benchmark: a source filter
// whose output pins push a given sequence of samples straight into their peers,
// one worker thread per pin, with time stamps and end of stream like a
// demultiplexer's. Without a reader it pushes sizes only (no file, no parsing,
// no copying); with one, each sample's bytes are read into its buffer from the
// sample's file position by one SyncRead. What a demultiplexer spends above
// them is its own.
#pragma once
#include "platform/streams.h"
#include <vector>

struct FloorStream {
    CMediaType type;
    std::vector<long> sizes;  // one per sample, in order
    std::vector<LONGLONG> positions;  // the samples' file positions, for a reading floor
    long bufferSize = 0;      // the allocator's buffer size
    long bufferCount = 2;
};

class CFloorPin;

// Lock: m_lock is the filter and pin lock; the workers take none.
class CFloorSource : public CBaseFilter {
public:
    // With a reader (held while the filter lives), each pin reads its samples through it.
    explicit CFloorSource(const std::vector<FloorStream>& streams, IAsyncReader* reader = nullptr);
    ~CFloorSource() override;
    int GetPinCount() override { return (int)m_pins.size(); }
    CBasePin* GetPin(int n) override;

private:
    CCritSec m_lock;
    std::vector<CFloorPin*> m_pins;
    CComPtr<IAsyncReader> m_reader;
};
