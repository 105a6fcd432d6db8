/*
 * Converts H.264 parameter sets between the 'avcC' box, units behind start codes and units behind
 * 16-bit lengths. Towards the box, the input layout is detected, FindAvcUnit walks the units and
 * AppendAvcUnits writes them out; the other way, a box or bare record is read and its units are
 * appended to the caller's buffer behind start codes. AvcConversionState carries the input range,
 * the layout and the results between the steps, so its data, size and layout must be set before
 * units are searched.
 */
#include "filters/isodmx/miniparser_avc.h"
#include "filters/isodmx/mediatypes.h"
#include <cstring>

static inline unsigned Be16(const BYTE* p) { return ((unsigned)p[0] << 8) | p[1]; }

// Two leading zeros would also read as a 16-bit length of 0, so start codes are tested before
// lengths. For layout 3 the first unit must leave at least 4 bytes and the second must fit in
// them: with 20 bytes and a first length of 10, 8 bytes remain and the second length may be 6 at
// most.
int DetectAvcLayout(const BYTE* data, LONG size) {
    if (!data || size <= 0) return 0;
    if (FindFourCC(data, data + size, IsoCode("avcC"))) return 1;
    if (size < 4) return 0;
    if (data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1))) return 2;
    const LONG l1 = (LONG)Be16(data);
    if (l1 + 2 < size) {
        const LONG rest = size - (l1 + 2);
        if (rest >= 4) {
            const LONG l2 = (LONG)Be16(data + l1 + 2);
            if (l2 + 2 <= rest) return 3;
        }
    }
    return 0;
}

// In layout 3 start must lie on a length field, because the walk hops from length to length; in
// the other layouts it may be anywhere in the data.
const BYTE* FindAvcUnit(const AvcConversionState* st, const BYTE* start, int type, LONG* length) {
    *length = 0;
    if (!st->data || !start) return nullptr;
    const BYTE* end = st->data + st->size;
    if (start < st->data || start >= end) return nullptr;
    if (st->layout == 3) {
        const BYTE* p = start;
        while (end - p >= 2) {
            const LONG n = (LONG)Be16(p);
            if (n > end - p - 2) return nullptr;
            if (n >= 1 && (p[2] & 0x1F) == type) {
                *length = n - 1;
                return p + 3;
            }
            p += 2 + n;
        }
        return nullptr;
    }
    const BYTE* p = start;
    for (;;) {
        const BYTE* h = FindStartCode(p, (LONG)(end - p));
        if (!h || h >= end) return nullptr;
        if ((*h & 0x1F) == type) {
            const BYTE* payload = h + 1;
            const BYTE* next = FindStartCode(payload, (LONG)(end - payload));
            LONG n;
            if (next) {
                // next stands just behind the following 00 00 01, so the payload ends three bytes
                // earlier, or four when a zero precedes that start code.
                const BYTE* sc = next - 3;
                if (sc > payload && sc[-1] == 0) --sc;
                n = (LONG)(sc - payload);
            } else {
                n = (LONG)(end - payload);
            }
            *length = n < 0 ? 0 : n;
            return payload;
        }
        p = h;
    }
}

// The caller's count already includes the first unit, so only later ones raise it: 0xE1 becomes
// 0xE2 with a second SPS, and the mask 0x1F stops at 31. unit points behind the header byte, hence
// unit - 1 and length + 1 when copying.
HRESULT AppendAvcUnits(const AvcConversionState* st, const BYTE* unit, LONG length, int type, CBuffer* out,
                       BYTE* count, BYTE countMask) {
    bool first = true;
    while (unit) {
        if (length + 1 > 0xFFFF) return E_FAIL;
        if (!first) {
            if ((*count & countMask) == countMask) return S_OK;  // the count field is full
            ++*count;
        }
        const BYTE head[2] = { (BYTE)((length + 1) >> 8), (BYTE)(length + 1) };
        HRESULT hr = out->Append(head, 2);
        if (SUCCEEDED(hr)) hr = out->Append(unit - 1, length + 1);
        if (FAILED(hr)) return hr;
        first = false;
        // The end of this unit is the next length field or the next start code, so the search can
        // resume there in either form.
        const BYTE* next = unit + length;
        const BYTE* end = st->data + st->size;
        if (next >= end) break;
        unit = FindAvcUnit(st, next, type, &length);
    }
    return S_OK;
}

BOOL BuildAvcConfigurationBox(AvcConversionState* st, const BYTE* data, LONG size) {
    st->box.Free();
    if (!data || size <= 0) return FALSE;
    st->data = data;
    st->size = size;
    st->layout = DetectAvcLayout(data, size);
    LONG spsLen = 0, ppsLen = 0;
    const BYTE* sps = FindAvcUnit(st, data, 7, &spsLen);
    const BYTE* pps = FindAvcUnit(st, data, 8, &ppsLen);
    // The record repeats the three bytes that follow the SPS header, so a shorter SPS cannot fill
    // it.
    if (!sps || !pps || spsLen < 3) return FALSE;
    CBuffer& b = st->box;
    if (!b.Reserve(size + 15)) return FALSE;
    const BYTE head[8] = { 0, 0, 0, 0, 'a', 'v', 'c', 'C' };
    const BYTE rec[6] = { 1, sps[0], sps[1], sps[2], 0xFF, 0xE1 };
    if (FAILED(b.Append(head, 8)) || FAILED(b.Append(rec, 6))) return FALSE;
    BYTE spsCount = 0xE1;
    if (FAILED(AppendAvcUnits(st, sps, spsLen, 7, &b, &spsCount, 0x1F))) { b.Free(); return FALSE; }
    // The SPS count is byte 13: 8 bytes of box header and 5 of the record precede it.
    b.GetData()[13] = spsCount;
    const LONG ppsCountAt = b.GetLength();
    BYTE ppsCount = 1;
    if (FAILED(b.AppendByte(ppsCount)) || FAILED(AppendAvcUnits(st, pps, ppsLen, 8, &b, &ppsCount, 0xFF))) {
        b.Free();
        return FALSE;
    }
    b.GetData()[ppsCountAt] = ppsCount;
    // The size field covers the whole box with its own 8 header bytes and can be filled in only
    // after the last unit is written.
    const DWORD total = (DWORD)b.GetLength();
    BYTE* p = b.GetData();
    p[0] = (BYTE)(total >> 24); p[1] = (BYTE)(total >> 16); p[2] = (BYTE)(total >> 8); p[3] = (BYTE)total;
    return TRUE;
}

int AvcBoxToAnnexB(AvcConversionState* st, const BYTE* begin, const BYTE* end, CBuffer* out) {
    if (!begin || !end || end <= begin) return 0;
    const BYTE* at = FindFourCC(begin, end, IsoCode("avcC"));
    if (!at || at - begin < 4) return 0;
    const BYTE* box = at - 4;
    const DWORD size = ((DWORD)box[0] << 24) | ((DWORD)box[1] << 16) | ((DWORD)box[2] << 8) | box[3];
    // A size below its own header, or one that runs past the range, counts as no box.
    if (size < 8 || size > (DWORD)(end - box)) return 0;
    return AvcRecordToAnnexB(st, box + 8, box + size, out);
}

// One array of the record: count units, each behind a 16-bit length.
static bool ConvertAvcArray(const BYTE** pp, const BYTE* end, unsigned count, CBuffer* copies, CBuffer* out,
                            int* written) {
    static const BYTE kStart[4] = { 0, 0, 0, 1 };
    const BYTE* p = *pp;
    for (unsigned i = 0; i < count; ++i) {
        if (end - p < 2) return false;
        const LONG n = (LONG)Be16(p);
        p += 2;
        if (n > end - p) return false;
        // The length kept with the copy includes the start code: a 10-byte unit is stored behind
        // 00 0E and adds 14 bytes to out.
        const BYTE len[2] = { (BYTE)((n + 4) >> 8), (BYTE)(n + 4) };
        if (FAILED(copies->Append(len, 2)) || FAILED(copies->Append(kStart, 4)) || FAILED(copies->Append(p, n)))
            return false;
        if (FAILED(out->Append(kStart, 4)) || FAILED(out->Append(p, n))) return false;
        *written += 4 + n;
        p += n;
    }
    *pp = p;
    return true;
}

// On -1, out may already hold units converted before the failure, so the caller must not take its
// content as complete.
int AvcRecordToAnnexB(AvcConversionState* st, const BYTE* record, const BYTE* end, CBuffer* out) {
    st->sps.Free();
    st->pps.Free();
    if (!record || !end || end - record < 6) return -1;
    st->version = record[0];
    st->profile = record[1];
    st->compatibility = record[2];
    st->level = record[3];
    st->nalLengthSize = (record[4] & 3) + 1;
    const BYTE* p = record + 5;
    int written = 0;
    const unsigned spsCount = *p++ & 31;
    if (!ConvertAvcArray(&p, end, spsCount, &st->sps, out, &written)) return -1;
    if (p >= end) return -1;
    const unsigned ppsCount = *p++;
    if (!ConvertAvcArray(&p, end, ppsCount, &st->pps, out, &written)) return -1;
    return written;
}

int LengthPrefixedToAnnexB(AvcConversionState* st, const BYTE* begin, const BYTE* end, CBuffer* out) {
    static const BYTE kStart[4] = { 0, 0, 0, 1 };
    st->nalLengthSize = 4;
    if (!begin || !end) return 0;
    int written = 0;
    const BYTE* p = begin;
    while (end - p >= 2) {
        const LONG n = (LONG)Be16(p);
        if (n > end - p - 2) break;
        if (FAILED(out->Append(kStart, 4)) || FAILED(out->Append(p + 2, n))) return -1;
        written += 4 + n;
        p += 2 + n;
    }
    return written;
}

// The buffer needs length + 3 free bytes at the cursor, and length + 1 must fit in 16 bits. A
// length of 9 writes 00 0A and 10 bytes, and returns 12.
LONG WriteLengthPrefixedUnit(BYTE** cursor, const BYTE* unit, LONG length) {
    BYTE* c = *cursor;
    c[0] = (BYTE)((length + 1) >> 8);
    c[1] = (BYTE)(length + 1);
    std::memcpy(c + 2, unit, (size_t)length + 1);
    *cursor = c + length + 3;
    return length + 3;
}
