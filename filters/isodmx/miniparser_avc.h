// H.264 configuration layouts: the decoder configuration record ('avcC'), units
// behind start codes, and units behind 16-bit lengths; conversions between them.
#pragma once
#include "filters/isodmx/miniparser.h"

// 1 holds an 'avcC' box, 2 starts with a start code, 3 two or more units behind
// 16-bit lengths, 0 anything else.
int DetectAvcLayout(const BYTE* data, LONG size);

struct AvcConversionState {
    // Input being walked.
    const BYTE* data = nullptr;
    LONG size = 0;
    int layout = 0;
    // Fields of the last record converted.
    BYTE version = 0, profile = 0, compatibility = 0, level = 0;
    int nalLengthSize = 0;
    // Copies of the parameter sets of the last record: per unit a 16-bit length,
    // 00 00 00 01 and the unit.
    CBuffer sps, pps;
    // The last box built.
    CBuffer box;
};

// The first unit of the type (low 5 bits of its header) at or after start: the
// position behind its header byte and (*length) its payload length; null when none.
const BYTE* FindAvcUnit(const AvcConversionState* state, const BYTE* start, int type, LONG* length);
// Writes the unit found and every further unit of its type, each behind its
// 16-bit length; *count is raised for each unit after the first, up to maxCount.
HRESULT AppendAvcUnits(const AvcConversionState* state, const BYTE* unit, LONG length, int type, CBuffer* out,
                       BYTE* count, BYTE countMask);
// Builds an 'avcC' box from parameter sets in any layout into state->box; FALSE
// when an SPS or a PPS is missing (or memory runs out).
BOOL BuildAvcConfigurationBox(AvcConversionState* state, const BYTE* data, LONG size);
// The parameter sets of the 'avcC' box in [begin, end) in start-code form,
// appended to out: bytes written, 0 without a box, -1 on failure.
int AvcBoxToAnnexB(AvcConversionState* state, const BYTE* begin, const BYTE* end, CBuffer* out);
// The same for a bare record.
int AvcRecordToAnnexB(AvcConversionState* state, const BYTE* record, const BYTE* end, CBuffer* out);
// Units behind 16-bit lengths to start-code form; stops at the first unit that does not fit.
int LengthPrefixedToAnnexB(AvcConversionState* state, const BYTE* begin, const BYTE* end, CBuffer* out);
// Writes length + 1 (header byte and payload, unit points at the header) behind a
// 16-bit length at *cursor, advances it and returns the bytes written.
LONG WriteLengthPrefixedUnit(BYTE** cursor, const BYTE* unit, LONG length);
