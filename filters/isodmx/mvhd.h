// The movie header box 'mvhd': the movie's duration, timescale and matrix.
#pragma once
#include "filters/isodmx/box.h"

class mvhdBox : public FullBox {
public:
    // From a header read into a generic box: duration and timescale 0, the identity matrix.
    explicit mvhdBox(Box& header);

    // File view: the payload must fit in *remaining (ISO_E_FORMAT) and is consumed
    // from it at once; the fields are then taken from the payload size
    // (ISO_E_SHORT when it is too small). The position ends past the box.
    HRESULT ReadPayload(IAsyncReader* reader, LONGLONG* position, LONGLONG* remaining) override;
    // Memory view: the times only (no matrix); the cursor ends past the box.
    HRESULT ParsePayload(const BYTE** cursor, LONGLONG* remaining) override;

    LONGLONG m_duration;  // movie duration in 100-ns units (0 when the timescale is 0)
    DWORD m_timescale;    // units per second of the movie's own times (file view only)
    DWORD m_matrix[9];    // as stored (file view only)

    // Duration in timescale units to 100-ns units, truncated; 0 for a timescale of 0.
    static LONGLONG ToRefTime(ULONGLONG duration, DWORD timescale);
};
