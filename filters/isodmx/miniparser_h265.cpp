/*
 * Finds the H.265 parameter sets in a byte stream, decodes them and derives a picture description
 * and a media type. Parse collects input in the object's own buffer and tries ParseParameterSets
 * from each VPS it meets; that method hands the units to ParseVps, ParseSps and ParsePps, and
 * FillDescription combines their results. Every field is read in bitstream order through one bit
 * reader, so a field that is not kept must still be consumed. Once Parse has succeeded, the raw
 * sets stay in m_parameterSets, and GetMediaType places them behind the video header.
 */
#include "filters/isodmx/miniparser_h265.h"
#include "filters/isodmx/mediatypes.h"
#include <cstdlib>
#include <cstring>

namespace {

typedef CNalBitReader Bits;

// The target must be zeroed beforehand, because values of sub-layers without their presence flag
// are not written. maxSubLayersMinus1 comes from a 3-bit field, which bounds the per-sub-layer
// loops at 7.
void ParseProfileTierLevel(Bits& b, H265ProfileTierLevel* p, unsigned maxSubLayersMinus1) {
    p->profileSpace = (BYTE)b.Read(2);
    p->tier = (BYTE)b.Read(1);
    p->profileIdc = (BYTE)b.Read(5);
    p->compatibility = b.Read(32);
    p->progressive = (BYTE)b.Read(1);
    p->interlaced = (BYTE)b.Read(1);
    p->nonPacked = (BYTE)b.Read(1);
    p->frameOnly = (BYTE)b.Read(1);
    b.Skip(44);
    p->levelIdc = (BYTE)b.Read(8);
    const unsigned n = maxSubLayersMinus1;  // at most 7
    for (unsigned i = 0; i < n; ++i) {
        p->subProfilePresent[i] = (BYTE)b.Read(1);
        p->subLevelPresent[i] = (BYTE)b.Read(1);
    }
    // The flag pairs are padded as if there were 8 sub-layers: with n = 2, 4 flag bits and 12
    // skipped bits make 16. Without sub-layers there is no padding either.
    if (n > 0) b.Skip(2 * (8 - n));
    for (unsigned i = 0; i < n; ++i) {
        if (p->subProfilePresent[i]) {
            p->subProfileSpace[i] = (BYTE)b.Read(2);
            p->subTier[i] = (BYTE)b.Read(1);
            p->subProfileIdc[i] = (BYTE)b.Read(5);
            p->subCompatibility[i] = b.Read(32);
            p->subProgressive[i] = (BYTE)b.Read(1);
            p->subInterlaced[i] = (BYTE)b.Read(1);
            p->subNonPacked[i] = (BYTE)b.Read(1);
            p->subFrameOnly[i] = (BYTE)b.Read(1);
            b.Skip(44);
        }
        if (p->subLevelPresent[i]) p->subLevelIdc[i] = (BYTE)b.Read(8);
    }
}

// Without the flag only the highest sub-layer is coded, so the loop starts at its index and the
// lower entries keep their zeros. With maxSubLayersMinus1 = 2 that means one round, at index 2.
void ParseSubLayerOrdering(Bits& b, H265SubLayerOrdering* o, unsigned maxSubLayersMinus1) {
    o->present = (BYTE)b.Read(1);
    for (unsigned i = o->present ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        o->maxDecPicBufferingMinus1[i] = (BYTE)b.ReadUe();
        o->maxNumReorder[i] = (BYTE)b.ReadUe();
        o->maxLatencyIncreasePlus1[i] = (BYTE)b.ReadUe();
    }
}

bool ParseSubLayerHrd(Bits& b, H265SubLayerHrd* s, unsigned cpbCount, bool subPic) {
    // The count sizes the writes into the fixed arrays below, so it is checked before the first
    // read.
    if (cpbCount > kH265MaxCpb) return false;
    for (unsigned i = 0; i < cpbCount; ++i) {
        s->bitRateMinus1[i] = b.ReadUe();
        s->cpbSizeMinus1[i] = b.ReadUe();
        if (subPic) {
            s->cpbSizeDuMinus1[i] = b.ReadUe();
            s->bitRateDuMinus1[i] = b.ReadUe();
        }
        s->cbr[i] = (BYTE)b.Read(1);
    }
    return !b.Failed();
}

// Fields that are not coded keep what the caller put there, so the structure must start zeroed. A
// false result means the bit position is lost and the rest of the unit cannot be read.
bool ParseHrd(Bits& b, H265Hrd* h, bool commonInfo, unsigned maxSubLayersMinus1) {
    if (commonInfo) {
        h->nalPresent = (BYTE)b.Read(1);
        h->vclPresent = (BYTE)b.Read(1);
        if (h->nalPresent || h->vclPresent) {
            h->subPicPresent = (BYTE)b.Read(1);
            if (h->subPicPresent) {
                h->tickDivisorMinus2 = (BYTE)b.Read(8);
                h->duCpbRemovalDelayIncrementLengthMinus1 = (BYTE)b.Read(5);
                h->subPicCpbParamsInPicTimingSei = (BYTE)b.Read(1);
                h->dpbOutputDelayDuLengthMinus1 = (BYTE)b.Read(5);
            }
            h->bitRateScale = (BYTE)b.Read(4);
            h->cpbSizeScale = (BYTE)b.Read(4);
            if (h->subPicPresent) h->cpbSizeDuScale = (BYTE)b.Read(4);
            h->initialCpbRemovalDelayLengthMinus1 = (BYTE)b.Read(5);
            h->auCpbRemovalDelayLengthMinus1 = (BYTE)b.Read(5);
            h->dpbOutputDelayLengthMinus1 = (BYTE)b.Read(5);
        }
    }
    for (unsigned i = 0; i <= maxSubLayersMinus1; ++i) {
        h->fixedPicRateGeneral[i] = (BYTE)b.Read(1);
        // A rate fixed in general is also fixed within the sequence, so in that case the second
        // flag is not in the stream and is set to 1.
        h->fixedPicRateWithinCvs[i] = h->fixedPicRateGeneral[i] ? 1 : (BYTE)b.Read(1);
        h->lowDelay[i] = 0;
        if (h->fixedPicRateWithinCvs[i]) h->elementalDurationMinus1[i] = b.ReadUe();
        else h->lowDelay[i] = (BYTE)b.Read(1);
        // The count is coded only when low delay is off; otherwise one buffer is assumed.
        DWORD cpbCntMinus1 = 0;
        if (!h->lowDelay[i]) cpbCntMinus1 = b.ReadUe();
        // The check comes before the narrowing to BYTE, which would turn 256 into 0 and let it
        // pass.
        if (b.Failed() || cpbCntMinus1 >= kH265MaxCpb) return false;
        h->cpbCntMinus1[i] = (BYTE)cpbCntMinus1;
        // The NAL and VCL parameters of every sub-layer go into the same structure, so it ends up
        // with the last set read. Both calls are needed in this order to keep the bit position
        // right.
        if (h->nalPresent && !ParseSubLayerHrd(b, &h->subLayer, cpbCntMinus1 + 1, h->subPicPresent != 0)) return false;
        if (h->vclPresent && !ParseSubLayerHrd(b, &h->subLayer, cpbCntMinus1 + 1, h->subPicPresent != 0)) return false;
    }
    return !b.Failed();
}

// Nothing is stored: the lists are walked only to reach the fields behind them.
void ParseScalingList(Bits& b) {
    for (int sizeId = 0; sizeId < 4; ++sizeId) {
        const int matrices = sizeId == 3 ? 2 : 6;
        for (int m = 0; m < matrices; ++m) {
            // A cleared flag means the list is predicted from another one, and a single code
            // follows instead of coefficients.
            if (!b.Read(1)) {
                b.ReadUe();
            } else {
                // A list has at most 64 coefficients: sizeId 0 gives 16, sizeId 1 gives 64, and
                // sizeId 2 would give 256 but is capped. The two larger sizes carry one extra
                // value in front.
                const int coefNum = (1 << (4 + 2 * sizeId)) < 64 ? (1 << (4 + 2 * sizeId)) : 64;
                if (sizeId > 1) b.ReadSe();
                for (int i = 0; i < coefNum && !b.AtEnd(); ++i) b.ReadSe();
            }
        }
    }
}

// Fills set idx either from explicit deltas or by shifting an earlier set, so the sets must be
// parsed in ascending order. In the result deltaPocS0 holds negative distances and deltaPocS1
// positive ones, each with the nearest picture first when the reference set is in that order.
bool ParseStRps(Bits& b, H265Sps* s, unsigned idx) {
    H265StRps* r = &s->stRps[idx];
    std::memset(r, 0, sizeof(*r));
    const BYTE inter = idx != 0 ? (BYTE)b.Read(1) : 0;
    if (inter) {
        DWORD deltaIdxMinus1 = 0;
        // Only a set whose index equals the count in the sequence parameters codes its distance to
        // the reference. For the sets inside them the value stays 0, so the reference is the set
        // just before.
        if (idx == s->numShortTermRefPicSets) deltaIdxMinus1 = b.ReadUe();
        // The reference index must not fall below 0. The sum is made in 64 bits because 0xFFFFFFFF
        // + 1 would wrap to 0 in 32 and pass.
        if (b.Failed() || deltaIdxMinus1 + 1ULL > idx) return false;
        const H265StRps* ref = &s->stRps[idx - (deltaIdxMinus1 + 1)];
        const LONGLONG sign = b.Read(1);
        const LONGLONG absDelta = (LONGLONG)b.ReadUe() + 1;
        // A sign bit of 1 makes the shift negative: sign 1 with code 2 gives -3.
        const LONGLONG deltaRps = (1 - 2 * sign) * absDelta;
        const unsigned numDelta = ref->numNegative + ref->numPositive;
        // The flags cover the reference's negative entries, then its positive ones, then at index
        // numDelta the reference picture itself, hence the extra element.
        BYTE used[2 * kH265MaxRpsPics + 1], useDelta[2 * kH265MaxRpsPics + 1];
        for (unsigned j = 0; j <= numDelta; ++j) {
            used[j] = (BYTE)b.Read(1);
            // A picture that is used is also kept, so the second flag is coded only for an unused
            // one.
            useDelta[j] = used[j] ? 1 : (BYTE)b.Read(1);
        }
        unsigned i = 0;
        auto addS0 = [&](LONGLONG d, BYTE u) {
            if (i >= kH265MaxRpsPics) return false;
            r->deltaPocS0[i] = (LONG)d;
            r->usedS0[i++] = u;
            return true;
        };
        // Candidates are visited from the nearest to the farthest, and only those still negative
        // after the shift are taken. With a reference of S0 = -1, -3 and S1 = 2, a shift of -3 and
        // all flags set, S0 becomes -1, -3, -4, -6 and S1 stays empty.
        for (int j = ref->numPositive - 1; j >= 0; --j) {
            const LONGLONG d = ref->deltaPocS1[j] + deltaRps;
            if (d < 0 && useDelta[ref->numNegative + j] && !addS0(d, used[ref->numNegative + j])) return false;
        }
        if (deltaRps < 0 && useDelta[numDelta] && !addS0(deltaRps, used[numDelta])) return false;
        for (unsigned j = 0; j < ref->numNegative; ++j) {
            const LONGLONG d = ref->deltaPocS0[j] + deltaRps;
            if (d < 0 && useDelta[j] && !addS0(d, used[j])) return false;
        }
        r->numNegative = (BYTE)i;
        i = 0;
        auto addS1 = [&](LONGLONG d, BYTE u) {
            if (i >= kH265MaxRpsPics) return false;
            r->deltaPocS1[i] = (LONG)d;
            r->usedS1[i++] = u;
            return true;
        };
        // The mirrored walk for positive distances: the negative entries come from the far end
        // backwards, then the shift itself, then the positive entries.
        for (int j = ref->numNegative - 1; j >= 0; --j) {
            const LONGLONG d = ref->deltaPocS0[j] + deltaRps;
            if (d > 0 && useDelta[j] && !addS1(d, used[j])) return false;
        }
        if (deltaRps > 0 && useDelta[numDelta] && !addS1(deltaRps, used[numDelta])) return false;
        for (unsigned j = 0; j < ref->numPositive; ++j) {
            const LONGLONG d = ref->deltaPocS1[j] + deltaRps;
            if (d > 0 && useDelta[ref->numNegative + j] && !addS1(d, used[ref->numNegative + j])) return false;
        }
        r->numPositive = (BYTE)i;
    } else {
        const DWORD neg = b.ReadUe();
        const DWORD pos = b.ReadUe();
        // Both counts are checked here because they bound the writes into the fixed arrays and are
        // then narrowed to BYTE.
        if (b.Failed() || neg > kH265MaxRpsPics || pos > kH265MaxRpsPics) return false;
        r->numNegative = (BYTE)neg;
        r->numPositive = (BYTE)pos;
        LONGLONG poc = 0;
        for (DWORD k = 0; k < neg; ++k) {
            // Each code is the gap to the previous picture minus 1, so the distances add up: codes
            // 0 and 1 give -1 and -3.
            poc -= (LONGLONG)b.ReadUe() + 1;
            r->deltaPocS0[k] = (LONG)poc;
            r->usedS0[k] = (BYTE)b.Read(1);
        }
        poc = 0;
        for (DWORD k = 0; k < pos; ++k) {
            poc += (LONGLONG)b.ReadUe() + 1;
            r->deltaPocS1[k] = (LONG)poc;
            r->usedS1[k] = (BYTE)b.Read(1);
        }
    }
    return !b.Failed();
}

// The optional groups are read only behind their flags, and absent ones keep the zeros set by
// ParseSps. FillDescription later takes the sample aspect and the timing from here.
bool ParseVui(Bits& b, H265Vui* v, unsigned maxSubLayersMinus1) {
    v->aspectRatioInfoPresent = (BYTE)b.Read(1);
    if (v->aspectRatioInfoPresent) {
        v->aspectRatioIdc = (BYTE)b.Read(8);
        // The value 255 announces an explicit width and height; other values are resolved through
        // the table in FillDescription.
        if (v->aspectRatioIdc == 255) {
            v->sarWidth = (WORD)b.Read(16);
            v->sarHeight = (WORD)b.Read(16);
        }
    }
    v->overscanInfoPresent = (BYTE)b.Read(1);
    if (v->overscanInfoPresent) v->overscanAppropriate = (BYTE)b.Read(1);
    v->videoSignalTypePresent = (BYTE)b.Read(1);
    if (v->videoSignalTypePresent) {
        v->videoFormat = (BYTE)b.Read(3);
        v->fullRange = (BYTE)b.Read(1);
        v->colourDescriptionPresent = (BYTE)b.Read(1);
        if (v->colourDescriptionPresent) {
            v->colourPrimaries = (BYTE)b.Read(8);
            v->transferCharacteristics = (BYTE)b.Read(8);
            v->matrixCoeffs = (BYTE)b.Read(8);
        }
    }
    v->chromaLocInfoPresent = (BYTE)b.Read(1);
    if (v->chromaLocInfoPresent) {
        v->chromaSampleLocTop = b.ReadUe();
        v->chromaSampleLocBottom = b.ReadUe();
    }
    v->neutralChroma = (BYTE)b.Read(1);
    v->fieldSeq = (BYTE)b.Read(1);
    v->frameFieldInfoPresent = (BYTE)b.Read(1);
    v->defaultDisplayWindow = (BYTE)b.Read(1);
    if (v->defaultDisplayWindow) {
        v->defDispLeft = b.ReadUe();
        v->defDispRight = b.ReadUe();
        v->defDispTop = b.ReadUe();
        v->defDispBottom = b.ReadUe();
    }
    v->timingInfoPresent = (BYTE)b.Read(1);
    if (v->timingInfoPresent) {
        v->numUnitsInTick = b.Read(32);
        v->timeScale = b.Read(32);
        v->pocProportional = (BYTE)b.Read(1);
        if (v->pocProportional) v->numTicksPocDiffOneMinus1 = b.ReadUe();
        v->hrdPresent = (BYTE)b.Read(1);
        if (v->hrdPresent && !ParseHrd(b, &v->hrd, true, maxSubLayersMinus1)) return false;
    }
    v->bitstreamRestriction = (BYTE)b.Read(1);
    if (v->bitstreamRestriction) {
        v->tilesFixed = (BYTE)b.Read(1);
        v->mvsOverPicBoundaries = (BYTE)b.Read(1);
        v->restrictedRefPicLists = (BYTE)b.Read(1);
        v->minSpatialSegmentationIdc = b.ReadUe();
        v->maxBytesPerPicDenom = b.ReadUe();
        v->maxBitsPerMinCuDenom = b.ReadUe();
        v->log2MaxMvLengthHorizontal = b.ReadUe();
        v->log2MaxMvLengthVertical = b.ReadUe();
    }
    return !b.Failed();
}

// Rounds up, so a partly covered block counts: 1080 over 64 gives 17. The sum is made in 64 bits
// so that it cannot wrap near the top of the range; b must not be 0.
inline DWORD CeilDiv(DWORD a, DWORD b) { return (DWORD)(((ULONGLONG)a + b - 1) / b); }

}  // namespace

// Zeroing leaves the owned pointers null, so the release methods can run before anything is
// parsed. An id of 16 cannot come from a stream, where the field has 4 bits.
CMiniParserH265::CMiniParserH265() : m_spsDecoded(false) {
    std::memset(&m_vps, 0, sizeof(m_vps));
    std::memset(&m_sps, 0, sizeof(m_sps));
    std::memset(&m_pps, 0, sizeof(m_pps));
    m_vps.id = 16;
}

CMiniParserH265::~CMiniParserH265() {
    ReleaseVps();
    ReleasePps();
    m_vps.id = 16;
}

// Clearing the pointer and the count together lets this be called repeatedly and keeps the count
// from outliving its array.
void CMiniParserH265::ReleaseVps() {
    std::free(m_vps.hrd);
    m_vps.hrd = nullptr;
    m_vps.numHrdParameters = 0;
}

void CMiniParserH265::ReleasePps() {
    std::free(m_pps.columnWidthMinus1);
    std::free(m_pps.rowHeightMinus1);
    m_pps.columnWidthMinus1 = nullptr;
    m_pps.rowHeightMinus1 = nullptr;
}

// The old HRD array is freed before the memset, which would otherwise lose its pointer. S_FALSE
// stands for a unit that is cut short or out of range; an array allocated by then stays owned by
// m_vps until the next release.
HRESULT CMiniParserH265::ParseVps(const BYTE* begin, const BYTE* end) {
    ReleaseVps();
    std::memset(&m_vps, 0, sizeof(m_vps));
    // These values stand when the unit has no timing; FillDescription reads them only when
    // timingInfoPresent is set.
    m_vps.timeScale = 30;
    m_vps.numUnitsInTick = 1;
    Bits b(begin, end);
    H265Vps& v = m_vps;
    v.id = (BYTE)b.Read(4);
    b.Skip(2);
    v.maxLayersMinus1 = (BYTE)b.Read(6);
    v.maxSubLayersMinus1 = (BYTE)b.Read(3);
    v.temporalIdNesting = (BYTE)b.Read(1);
    b.Skip(16);
    ParseProfileTierLevel(b, &v.ptl, v.maxSubLayersMinus1);
    ParseSubLayerOrdering(b, &v.ordering, v.maxSubLayersMinus1);
    v.maxLayerId = (BYTE)b.Read(6);
    const DWORD numLayerSetsMinus1 = b.ReadUe();
    if (b.Failed() || numLayerSetsMinus1 >= kH265MaxLayerSets) return S_FALSE;
    // The layer id bounds the columns of layerIdIncluded, which are written only when there is a
    // set beyond the first.
    if (numLayerSetsMinus1 > 0 && v.maxLayerId >= kH265MaxLayerIds) return S_FALSE;
    v.numLayerSetsMinus1 = (BYTE)numLayerSetsMinus1;
    // Layer set 0 is not coded, so the flags start at set 1.
    for (DWORD i = 1; i <= numLayerSetsMinus1; ++i)
        for (DWORD j = 0; j <= v.maxLayerId; ++j) v.layerIdIncluded[i][j] = (BYTE)b.Read(1);
    v.timingInfoPresent = (BYTE)b.Read(1);
    if (v.timingInfoPresent) {
        v.numUnitsInTick = b.Read(32);
        v.timeScale = b.Read(32);
        v.pocProportional = (BYTE)b.Read(1);
        if (v.pocProportional) v.numTicksPocDiffOneMinus1 = b.ReadUe();
        // At most one set of HRD parameters per layer set.
        const DWORD numHrd = b.ReadUe();
        if (b.Failed() || numHrd > numLayerSetsMinus1 + 1) return S_FALSE;
        if (numHrd) {
            // The entries must start zeroed because ParseHrd writes only the fields that are
            // coded.
            v.hrd = (H265VpsHrdEntry*)std::calloc(numHrd, sizeof(H265VpsHrdEntry));
            if (!v.hrd) return E_OUTOFMEMORY;
            v.numHrdParameters = (BYTE)numHrd;
        }
        for (DWORD i = 0; i < numHrd; ++i) {
            v.hrd[i].layerSetIdx = b.ReadUe();
            // The first entry has no flag in the stream and always carries the common part.
            v.hrd[i].commonInfoPresent = i > 0 ? (BYTE)b.Read(1) : 1;
            if (!ParseHrd(b, &v.hrd[i].hrd, v.hrd[i].commonInfoPresent != 0, v.maxSubLayersMinus1)) return S_FALSE;
        }
    }
    v.extension = (BYTE)b.Read(1);
    return b.Failed() ? S_FALSE : S_OK;
}

// m_spsDecoded is dropped first and raised only after the derived sizes are ready, so a failed
// parse cannot leave ParsePps checking tiles against a stale picture.
HRESULT CMiniParserH265::ParseSps(const BYTE* begin, const BYTE* end) {
    m_spsDecoded = false;
    std::memset(&m_sps, 0, sizeof(m_sps));
    Bits b(begin, end);
    H265Sps& s = m_sps;
    s.vpsId = (BYTE)b.Read(4);
    s.maxSubLayersMinus1 = (BYTE)b.Read(3);
    s.temporalIdNesting = (BYTE)b.Read(1);
    ParseProfileTierLevel(b, &s.ptl, s.maxSubLayersMinus1);
    s.spsId = (BYTE)b.ReadUe();
    s.chromaFormatIdc = (BYTE)b.ReadUe();
    if (s.chromaFormatIdc == 3) s.separateColourPlane = (BYTE)b.Read(1);
    s.width = b.ReadUe();
    s.height = b.ReadUe();
    s.conformanceWindow = (BYTE)b.Read(1);
    if (s.conformanceWindow) {
        s.confLeft = b.ReadUe();
        s.confRight = b.ReadUe();
        s.confTop = b.ReadUe();
        s.confBottom = b.ReadUe();
    }
    s.bitDepthLumaMinus8 = (BYTE)b.ReadUe();
    s.bitDepthChromaMinus8 = (BYTE)b.ReadUe();
    const DWORD log2MaxPocLsbMinus4 = b.ReadUe();
    // The POC LSB fields are read in (log2MaxPocLsbMinus4 + 4) bits, at most 32.
    if (b.Failed() || log2MaxPocLsbMinus4 > 28) return S_FALSE;
    s.log2MaxPocLsbMinus4 = (BYTE)log2MaxPocLsbMinus4;
    ParseSubLayerOrdering(b, &s.ordering, s.maxSubLayersMinus1);
    // These two stay in 32 bits until they have been checked, because narrowing to BYTE first
    // would hide large values.
    const DWORD log2MinCbMinus3 = b.ReadUe();
    const DWORD log2DiffMaxMinCb = b.ReadUe();
    s.log2MinTbMinus2 = (BYTE)b.ReadUe();
    s.log2DiffMaxMinTb = (BYTE)b.ReadUe();
    s.maxTransformHierarchyDepthInter = (BYTE)b.ReadUe();
    s.maxTransformHierarchyDepthIntra = (BYTE)b.ReadUe();
    // The coding tree block size must stay a shift the picture size can be divided by.
    if (b.Failed() || (ULONGLONG)log2MinCbMinus3 + 3 + log2DiffMaxMinCb > 31) return S_FALSE;
    s.log2MinCbMinus3 = (BYTE)log2MinCbMinus3;
    s.log2DiffMaxMinCb = (BYTE)log2DiffMaxMinCb;
    s.scalingListEnabled = (BYTE)b.Read(1);
    if (s.scalingListEnabled) {
        s.scalingListDataPresent = (BYTE)b.Read(1);
        if (s.scalingListDataPresent) ParseScalingList(b);
    }
    s.amp = (BYTE)b.Read(1);
    s.sao = (BYTE)b.Read(1);
    s.pcm = (BYTE)b.Read(1);
    if (s.pcm) {
        s.pcmBitDepthLumaMinus1 = (BYTE)b.Read(4);
        s.pcmBitDepthChromaMinus1 = (BYTE)b.Read(4);
        s.log2MinPcmCbMinus3 = b.ReadUe();
        s.log2DiffMaxMinPcmCb = b.ReadUe();
        s.pcmLoopFilterDisabled = (BYTE)b.Read(1);
    }
    const DWORD numStRps = b.ReadUe();
    // One slot is left free behind the coded sets, because ParseStRps also accepts an index equal
    // to the count.
    if (b.Failed() || numStRps > kH265MaxStRps - 1) return S_FALSE;
    s.numShortTermRefPicSets = (BYTE)numStRps;
    for (DWORD i = 0; i < numStRps; ++i)
        if (!ParseStRps(b, &s, i)) return S_FALSE;
    s.longTermRefPicsPresent = (BYTE)b.Read(1);
    if (s.longTermRefPicsPresent) {
        const DWORD numLt = b.ReadUe();
        if (b.Failed() || numLt > kH265MaxLtPics) return S_FALSE;
        s.numLongTermRefPics = (BYTE)numLt;
        for (DWORD i = 0; i < numLt; ++i) {
            // The width of the field depends on the value checked above: log2MaxPocLsbMinus4 = 4
            // means 8 bits each.
            s.ltRefPicPocLsb[i] = b.Read(s.log2MaxPocLsbMinus4 + 4);
            if (b.Read(1)) s.ltUsedByCurrPic |= 1u << i;
        }
    }
    s.temporalMvp = (BYTE)b.Read(1);
    s.strongIntraSmoothing = (BYTE)b.Read(1);
    s.vuiPresent = (BYTE)b.Read(1);
    if (s.vuiPresent && !ParseVui(b, &s.vui, s.maxSubLayersMinus1)) return S_FALSE;
    s.extensionPresent = (BYTE)b.Read(1);
    if (b.Failed()) return S_FALSE;

    // Minimum 8 (code 0) and a difference of 3 give a shift of 6, so blocks of 64. A 1920x1080
    // picture then has 30 x 17 = 510 blocks.
    const unsigned ctbLog2 = s.log2MinCbMinus3 + 3 + s.log2DiffMaxMinCb;
    const DWORD ctb = 1u << ctbLog2;
    s.picWidthInCtbs = CeilDiv(s.width, ctb);
    s.picHeightInCtbs = CeilDiv(s.height, ctb);
    const ULONGLONG ctbs = (ULONGLONG)s.picWidthInCtbs * s.picHeightInCtbs;
    // The smallest number of bits that can number every block: 510 blocks need 9 bits, a single
    // block needs 0.
    DWORD len = 0;
    while (len < 64 && (1ULL << len) < ctbs) ++len;
    s.sliceAddressLength = len;
    m_spsDecoded = true;
    return S_OK;
}

// The tile arrays are freed before the memset that clears their pointers. The unit may come before
// its sequence parameters, and then the tile counts are only bounded roughly here and checked
// again in FillDescription.
HRESULT CMiniParserH265::ParsePps(const BYTE* begin, const BYTE* end) {
    ReleasePps();
    std::memset(&m_pps, 0, sizeof(m_pps));
    Bits b(begin, end);
    H265Pps& p = m_pps;
    p.ppsId = (BYTE)b.ReadUe();
    p.spsId = (BYTE)b.ReadUe();
    p.dependentSliceSegments = (BYTE)b.Read(1);
    p.outputFlagPresent = (BYTE)b.Read(1);
    p.numExtraSliceHeaderBits = (BYTE)b.Read(3);
    p.signDataHiding = (BYTE)b.Read(1);
    p.cabacInitPresent = (BYTE)b.Read(1);
    p.numRefIdxL0DefaultMinus1 = b.ReadUe();
    p.numRefIdxL1DefaultMinus1 = b.ReadUe();
    p.initQpMinus26 = b.ReadSe();
    p.constrainedIntraPred = (BYTE)b.Read(1);
    p.transformSkip = (BYTE)b.Read(1);
    p.cuQpDeltaEnabled = (BYTE)b.Read(1);
    if (p.cuQpDeltaEnabled) p.diffCuQpDeltaDepth = b.ReadUe();
    p.cbQpOffset = b.ReadSe();
    p.crQpOffset = b.ReadSe();
    p.sliceChromaQpOffsetsPresent = (BYTE)b.Read(1);
    p.weightedPred = (BYTE)b.Read(1);
    p.weightedBipred = (BYTE)b.Read(1);
    p.transquantBypass = (BYTE)b.Read(1);
    p.tilesEnabled = (BYTE)b.Read(1);
    p.entropyCodingSync = (BYTE)b.Read(1);
    if (p.tilesEnabled) {
        const DWORD cols = b.ReadUe();
        const DWORD rows = b.ReadUe();
        p.uniformSpacing = (BYTE)b.Read(1);
        if (b.Failed()) return S_FALSE;
        // A picture has at most one tile per coding tree block in each direction. When the
        // sequence parameters are not known yet, the unit itself bounds the counts: every
        // width and height takes at least one bit. The picture bound is checked once both are there.
        ULONGLONG maxCols = b.BitsLeft(), maxRows = b.BitsLeft();
        if (m_spsDecoded) {
            maxCols = m_sps.picWidthInCtbs;
            maxRows = m_sps.picHeightInCtbs;
        }
        // Adding 1 in 64 bits keeps a count of 0xFFFFFFFF from wrapping to 0. With 30 blocks
        // across, cols may be 29 at most.
        if ((ULONGLONG)cols + 1 > maxCols || (ULONGLONG)rows + 1 > maxRows) return S_FALSE;
        p.numTileColumnsMinus1 = cols;
        p.numTileRowsMinus1 = rows;
        if (!p.uniformSpacing) {
            // Each size takes at least one bit, so more sizes than bits left cannot be real; this
            // also limits the allocations below.
            if (!p.uniformSpacing && (ULONGLONG)cols + rows > b.BitsLeft()) return S_FALSE;
            // Only cols widths are coded for cols + 1 columns, as the last one takes what remains;
            // the rows work the same way. A zero count leaves the pointer null.
            if (cols) {
                p.columnWidthMinus1 = (DWORD*)std::calloc(cols, sizeof(DWORD));
                if (!p.columnWidthMinus1) return E_OUTOFMEMORY;
            }
            if (rows) {
                p.rowHeightMinus1 = (DWORD*)std::calloc(rows, sizeof(DWORD));
                if (!p.rowHeightMinus1) return E_OUTOFMEMORY;
            }
            for (DWORD i = 0; i < cols; ++i) p.columnWidthMinus1[i] = b.ReadUe();
            for (DWORD i = 0; i < rows; ++i) p.rowHeightMinus1[i] = b.ReadUe();
        }
        p.loopFilterAcrossTiles = (BYTE)b.Read(1);
    }
    p.loopFilterAcrossSlices = (BYTE)b.Read(1);
    p.deblockingControlPresent = (BYTE)b.Read(1);
    if (p.deblockingControlPresent) {
        p.deblockingOverrideEnabled = (BYTE)b.Read(1);
        p.deblockingDisabled = (BYTE)b.Read(1);
        // The two offsets are coded only while the deblocking filter is on.
        if (!p.deblockingDisabled) {
            p.betaOffsetDiv2 = b.ReadSe();
            p.tcOffsetDiv2 = b.ReadSe();
        }
    }
    p.scalingListDataPresent = (BYTE)b.Read(1);
    if (p.scalingListDataPresent) ParseScalingList(b);
    p.listsModificationPresent = (BYTE)b.Read(1);
    p.log2ParallelMergeLevelMinus2 = b.ReadUe();
    p.sliceSegmentHeaderExtensionPresent = (BYTE)b.Read(1);
    return b.Failed() ? S_FALSE : S_OK;
}

// Needs all three parameter sets decoded. Every check that can fail comes before the first write,
// so on false *d is untouched.
bool CMiniParserH265::FillDescription(MiniPictureDescription* d) const {
    const H265Sps& s = m_sps;
    // Tiles of a PPS decoded before its SPS are checked against the picture now.
    if (m_pps.tilesEnabled &&
        ((ULONGLONG)m_pps.numTileColumnsMinus1 + 1 > s.picWidthInCtbs ||
         (ULONGLONG)m_pps.numTileRowsMinus1 + 1 > s.picHeightInCtbs))
        return false;
    ULONGLONG w = s.width, h = s.height;
    if (s.conformanceWindow) {
        // The window offsets count chroma samples: 4:2:0 doubles them in both directions and 4:2:2
        // only across. A coded height of 1088 with confBottom = 4 loses 8 lines and gives 1080.
        const unsigned subW = (s.chromaFormatIdc == 1 || s.chromaFormatIdc == 2) ? 2 : 1;
        const unsigned subH = (s.chromaFormatIdc == 1 && !s.separateColourPlane) ? 2 : 1;
        const ULONGLONG cropW = ((ULONGLONG)s.confLeft + s.confRight) * subW;
        const ULONGLONG cropH = ((ULONGLONG)s.confTop + s.confBottom) * subH;
        // A window that takes the whole picture or more describes no picture.
        if (cropW >= w || cropH >= h) return false;
        w -= cropW;
        h -= cropH;
    }
    std::memset(d, 0, sizeof(*d));
    d->width = (DWORD)w;
    d->height = (DWORD)h;
    d->lumaBitDepth = s.bitDepthLumaMinus8 + 8u;
    d->chromaBitDepth = s.bitDepthChromaMinus8 + 8u;
    // The VPS timing wins over the one in the SPS, and 30 is used when neither has two nonzero
    // values. The zero tests also protect the division. 60000 over 1001 gives about 59.94.
    if (m_vps.timingInfoPresent && m_vps.numUnitsInTick && m_vps.timeScale)
        d->frameRate = (double)m_vps.timeScale / (double)m_vps.numUnitsInTick;
    else if (s.vuiPresent && s.vui.timingInfoPresent && s.vui.numUnitsInTick && s.vui.timeScale)
        d->frameRate = (double)s.vui.timeScale / (double)s.vui.numUnitsInTick;
    else
        d->frameRate = 30.0;
    static const WORD kSar[17][2] = { { 0, 0 },   { 1, 1 },   { 12, 11 }, { 10, 11 }, { 16, 11 }, { 40, 33 },
                                      { 24, 11 }, { 20, 11 }, { 32, 11 }, { 80, 33 }, { 18, 11 }, { 15, 11 },
                                      { 64, 33 }, { 160, 99 }, { 4, 3 },  { 3, 2 },   { 2, 1 } };
    // An index of 14 gives 4:3. Indexes 0 and 1, and those from 17 to 254, leave
    // sampleAspectPresent at 0.
    if (s.vuiPresent && s.vui.aspectRatioInfoPresent) {
        const BYTE idc = s.vui.aspectRatioIdc;
        if (idc == 255) {
            d->sampleAspectPresent = 1;
            d->sampleAspectWidth = s.vui.sarWidth;
            d->sampleAspectHeight = s.vui.sarHeight;
        } else if (idc >= 2 && idc <= 16) {
            d->sampleAspectPresent = 1;
            d->sampleAspectWidth = kSar[idc][0];
            d->sampleAspectHeight = kSar[idc][1];
        }
    }
    // The scan type, profile and level are taken from the VPS, not from the copy in the SPS.
    d->interlaced = m_vps.ptl.progressive ? 0 : 1;
    d->reserved0 = 0;
    d->reserved1 = 1;
    d->profile = m_vps.ptl.profileIdc;
    d->level = m_vps.ptl.levelIdc;
    return true;
}

// Returns 0 when all three sets are decoded and fit together, E_OUTOFMEMORY when an allocation
// fails, and 2 otherwise, including when more data is needed. *desc is written only on success.
HRESULT CMiniParserH265::ParseParameterSets(MiniPictureDescription* desc, const BYTE* data, LONG size) {
    if (!data || size < 1) return 2;
    const BYTE* end = data + size;
    bool vps = false, sps = false, pps = false;
    // A PPS that precedes its SPS in this data must not be measured against the picture of an
    // earlier call.
    m_spsDecoded = false;
    const BYTE* h = FindStartCode(data, size);
    while (h) {
        // Counted from the start code, 9 bytes are 3 for the code, 2 for the unit header and 4 of
        // content.
        if (end - (h - 3) < 9) return 2;
        const BYTE header = *h;
        // The type is the six bits below the top one: 0x40 gives 32 (VPS), 0x42 gives 33 (SPS) and
        // 0x44 gives 34 (PPS). A set top bit gives -1, which matches no type.
        const int type = (header & 0x80) ? -1 : (header >> 1);
        const BYTE* payload = h + 2;
        const BYTE* next = FindStartCode(h, (LONG)(end - h));
        HRESULT hr = S_OK;
        if (type == 32 || type == 33) {
            // A following start code proves that the VPS or SPS has arrived whole. A PPS may be
            // the last unit, so it can run to the end of the data.
            if (!next) return 2;
            hr = type == 32 ? ParseVps(payload, next) : ParseSps(payload, next);
            if (hr == S_OK) (type == 32 ? vps : sps) = true;
        } else if (type == 34) {
            hr = ParsePps(payload, next ? next : end);
            if (hr == S_OK) pps = true;
        } else if (vps && sps && pps) {
            break;
        }
        if (hr == E_OUTOFMEMORY) return E_OUTOFMEMORY;
        // One unit that cannot be decoded ends the attempt; units of other types leave hr at S_OK
        // and are passed over.
        if (hr != S_OK) return 2;
        if (vps && sps && pps) break;
        h = next;
    }
    if (!(vps && sps && pps)) return 2;
    MiniPictureDescription d;
    if (!FillDescription(&d)) return 2;
    if (desc) *desc = d;
    return 0;
}

// Returns 0 only in the call that completes the sets. After that m_state is 1, and later calls
// return 1 without looking at their data.
int CMiniParserH265::Parse(const BYTE* data, LONG size) {
    if (m_state == 1) return 1;
    // Sets that are already stored are tried before the stream; if they do not decode, the search
    // goes on in the incoming data.
    if (m_parameterSets.GetLength() != 0) {
        if (ParseParameterSets(&m_desc, m_parameterSets.GetData(), m_parameterSets.GetLength()) == 0) {
            m_state = 1;
            return 0;
        }
    }
    if (data && size > 0 && FAILED(Append(data, size))) return 1;
    const BYTE* buf = GetData();
    const LONG len = GetLength();
    const BYTE* end = buf + len;
    for (const BYTE* h = FindStartCode(buf, len); h; h = FindStartCode(h, (LONG)(end - h))) {
        // The mask ignores the lowest bit, which is not part of the type, so 0x40 and 0x41 both
        // count as a VPS.
        if ((*h & 0xFE) != 0x40) continue;
        const BYTE* sc = h - 3;
        // A VPS whose sets cannot be decoded is not final: the loop goes on to the next one in the
        // buffer.
        if (ParseParameterSets(&m_desc, sc, (LONG)(end - sc)) != 0) continue;
        // Keep the parameter sets: up to the third start code after the VPS.
        const BYTE* stop = h;
        // Starting at the VPS header, the first two hits are normally the SPS and the PPS, and the
        // third is the unit behind them. With fewer start codes everything up to the end is kept.
        for (int i = 0; i < 3 && stop; ++i) stop = FindStartCode(stop, (LONG)(end - stop));
        const BYTE* last = end;
        if (stop) {
            last = stop - 3;
            // Drops the leading zero of a four-byte start code, which belongs to the next unit.
            if (last > sc && last[-1] == 0) --last;
        }
        if (FAILED(m_parameterSets.Assign(sc, (LONG)(last - sc)))) return 1;
        m_state = 1;
        // The stream buffer may go only now, because sc and last point into it.
        CBuffer::Free();
        return 0;
    }
    if (len >= 4) {
        BYTE tail[3];
        // The last three bytes are carried over so that a start code split between two calls is
        // still found. They pass through a local array because end points into the buffer that
        // Assign replaces.
        std::memcpy(tail, end - 3, 3);
        Assign(tail, 3);
    } else {
        Clear();
    }
    return 1;
}

// Can be called before Parse has succeeded; the format block then has no parameter sets behind its
// header. What mt held before is released first, so it is already reset when the allocation fails.
HRESULT CMiniParserH265::GetMediaType(CMediaType* mt) {
    if (!mt) return E_POINTER;
    const LONG extra = m_parameterSets.GetLength();
    FreeMediaType(*mt);
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Video);
    const GUID sub = FourccSubtype(IsoCode("H265"));
    mt->SetSubtype(&sub);
    mt->SetFormatType(&FORMAT_VideoInfo);
    mt->SetTemporalCompression(TRUE);
    // The block is the header followed directly by the parameter sets: 88 bytes and 80 bytes of
    // sets make 168.
    BYTE* block = mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER) + extra);
    if (!block) return E_OUTOFMEMORY;
    std::memset(block, 0, sizeof(VIDEOINFOHEADER));
    VIDEOINFOHEADER* vih = (VIDEOINFOHEADER*)block;
    FillVideoInfoHeader(vih);
    vih->bmiHeader.biCompression = CodeToFourcc(IsoCode("H265"));
    // biSize counts the appended sets as well, 40 + 80 = 120 in the same case. It is set after
    // FillVideoInfoHeader so that this value stands.
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER) + extra;
    if (extra) std::memcpy(block + sizeof(VIDEOINFOHEADER), m_parameterSets.GetData(), extra);
    return S_OK;
}
