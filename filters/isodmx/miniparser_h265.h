// H.265 parameter sets (VPS, SPS, PPS) decoded into tables, the picture
// description derived from them, and the conversions between the HEVC decoder
// configuration record ('hvcC') and start-code form.
//
// Every count read from a bitstream that sizes a table is checked against the
// table (or, for heap arrays, against a bound that the stream itself implies)
// before it is used; a unit that breaks a bound does not decode.
#pragma once
#include "filters/isodmx/miniparser.h"
#include "filters/isodmx/bitreader.h"

struct H265ProfileTierLevel {
    BYTE profileSpace, tier, profileIdc, levelIdc;
    DWORD compatibility;
    BYTE progressive, interlaced, nonPacked, frameOnly;
    BYTE subProfilePresent[8], subLevelPresent[8];
    BYTE subProfileSpace[8], subTier[8], subProfileIdc[8], subLevelIdc[8];
    DWORD subCompatibility[8];
    BYTE subProgressive[8], subInterlaced[8], subNonPacked[8], subFrameOnly[8];
};

struct H265SubLayerOrdering {
    BYTE present;
    BYTE maxDecPicBufferingMinus1[8], maxNumReorder[8], maxLatencyIncreasePlus1[8];
};

enum { kH265MaxCpb = 32 };

struct H265SubLayerHrd {
    DWORD bitRateMinus1[kH265MaxCpb], cpbSizeMinus1[kH265MaxCpb];
    DWORD cpbSizeDuMinus1[kH265MaxCpb], bitRateDuMinus1[kH265MaxCpb];
    BYTE cbr[kH265MaxCpb];
};

struct H265Hrd {
    BYTE nalPresent, vclPresent, subPicPresent;
    BYTE tickDivisorMinus2, duCpbRemovalDelayIncrementLengthMinus1, subPicCpbParamsInPicTimingSei,
        dpbOutputDelayDuLengthMinus1;
    BYTE bitRateScale, cpbSizeScale, cpbSizeDuScale;
    BYTE initialCpbRemovalDelayLengthMinus1, auCpbRemovalDelayLengthMinus1, dpbOutputDelayLengthMinus1;
    BYTE fixedPicRateGeneral[8], fixedPicRateWithinCvs[8], lowDelay[8], cpbCntMinus1[8];
    DWORD elementalDurationMinus1[8];
    H265SubLayerHrd subLayer;  // NAL and VCL parameters share one store
};

struct H265VpsHrdEntry {
    DWORD layerSetIdx;
    BYTE commonInfoPresent;
    H265Hrd hrd;
};

enum { kH265MaxLayerSets = 32, kH265MaxLayerIds = 32 };

struct H265Vps {
    BYTE id, maxLayersMinus1, maxSubLayersMinus1, temporalIdNesting;
    H265ProfileTierLevel ptl;
    H265SubLayerOrdering ordering;
    BYTE maxLayerId;
    BYTE numLayerSetsMinus1;
    BYTE layerIdIncluded[kH265MaxLayerSets][kH265MaxLayerIds];
    BYTE timingInfoPresent;
    DWORD numUnitsInTick, timeScale;
    BYTE pocProportional;
    DWORD numTicksPocDiffOneMinus1;
    BYTE numHrdParameters;
    H265VpsHrdEntry* hrd;  // heap array of numHrdParameters entries
    BYTE extension;
};

struct H265Vui {
    BYTE aspectRatioInfoPresent, aspectRatioIdc;
    WORD sarWidth, sarHeight;
    BYTE overscanInfoPresent, overscanAppropriate;
    BYTE videoSignalTypePresent, videoFormat, fullRange, colourDescriptionPresent;
    BYTE colourPrimaries, transferCharacteristics, matrixCoeffs;
    BYTE chromaLocInfoPresent;
    DWORD chromaSampleLocTop, chromaSampleLocBottom;
    BYTE neutralChroma, fieldSeq, frameFieldInfoPresent;
    BYTE defaultDisplayWindow;
    DWORD defDispLeft, defDispRight, defDispTop, defDispBottom;
    BYTE timingInfoPresent;
    DWORD numUnitsInTick, timeScale;
    BYTE pocProportional;
    DWORD numTicksPocDiffOneMinus1;
    BYTE hrdPresent;
    H265Hrd hrd;
    BYTE bitstreamRestriction, tilesFixed, mvsOverPicBoundaries, restrictedRefPicLists;
    DWORD minSpatialSegmentationIdc, maxBytesPerPicDenom, maxBitsPerMinCuDenom;
    DWORD log2MaxMvLengthHorizontal, log2MaxMvLengthVertical;
};

enum { kH265MaxStRps = 65, kH265MaxRpsPics = 24, kH265MaxLtPics = 32 };

struct H265StRps {
    BYTE numNegative, numPositive;
    LONG deltaPocS0[kH265MaxRpsPics], deltaPocS1[kH265MaxRpsPics];
    BYTE usedS0[kH265MaxRpsPics], usedS1[kH265MaxRpsPics];
};

struct H265Sps {
    BYTE vpsId, maxSubLayersMinus1, temporalIdNesting;
    H265ProfileTierLevel ptl;
    BYTE spsId, chromaFormatIdc, separateColourPlane;
    DWORD width, height;
    BYTE conformanceWindow;
    DWORD confLeft, confRight, confTop, confBottom;
    BYTE bitDepthLumaMinus8, bitDepthChromaMinus8, log2MaxPocLsbMinus4;
    H265SubLayerOrdering ordering;
    BYTE log2MinCbMinus3, log2DiffMaxMinCb, log2MinTbMinus2, log2DiffMaxMinTb;
    BYTE maxTransformHierarchyDepthInter, maxTransformHierarchyDepthIntra;
    BYTE scalingListEnabled, scalingListDataPresent;
    BYTE amp, sao, pcm, pcmBitDepthLumaMinus1, pcmBitDepthChromaMinus1;
    DWORD log2MinPcmCbMinus3, log2DiffMaxMinPcmCb;
    BYTE pcmLoopFilterDisabled;
    BYTE numShortTermRefPicSets;
    H265StRps stRps[kH265MaxStRps];
    BYTE longTermRefPicsPresent, numLongTermRefPics;
    DWORD ltRefPicPocLsb[kH265MaxLtPics];
    DWORD ltUsedByCurrPic;  // one bit per picture
    BYTE temporalMvp, strongIntraSmoothing;
    BYTE vuiPresent;
    H265Vui vui;
    BYTE extensionPresent;
    // Derived.
    DWORD sliceAddressLength;
    DWORD picWidthInCtbs, picHeightInCtbs;
};

struct H265Pps {
    BYTE ppsId, spsId;
    BYTE dependentSliceSegments, outputFlagPresent, numExtraSliceHeaderBits, signDataHiding, cabacInitPresent;
    DWORD numRefIdxL0DefaultMinus1, numRefIdxL1DefaultMinus1;
    LONG initQpMinus26;
    BYTE constrainedIntraPred, transformSkip, cuQpDeltaEnabled;
    DWORD diffCuQpDeltaDepth;
    LONG cbQpOffset, crQpOffset;
    BYTE sliceChromaQpOffsetsPresent, weightedPred, weightedBipred, transquantBypass, tilesEnabled,
        entropyCodingSync;
    DWORD numTileColumnsMinus1, numTileRowsMinus1;
    BYTE uniformSpacing;
    DWORD* columnWidthMinus1;  // heap arrays of numTileColumnsMinus1 / numTileRowsMinus1 entries
    DWORD* rowHeightMinus1;
    BYTE loopFilterAcrossTiles, loopFilterAcrossSlices;
    BYTE deblockingControlPresent, deblockingOverrideEnabled, deblockingDisabled;
    LONG betaOffsetDiv2, tcOffsetDiv2;
    BYTE scalingListDataPresent, listsModificationPresent;
    DWORD log2ParallelMergeLevelMinus2;
    BYTE sliceSegmentHeaderExtensionPresent;
};

// The CBuffer base holds the bytes carried over between streaming calls.
class CMiniParserH265 : public CMiniParser, public CBuffer {
public:
    CMiniParserH265();
    ~CMiniParserH265() override;

    int Parse(const BYTE* data, LONG size) override;
    HRESULT GetMediaType(CMediaType* mt) override;

    // 0 when a VPS, an SPS and a PPS decoded and desc is filled; 2 when the data
    // does not hold all three (or one does not decode); E_OUTOFMEMORY.
    HRESULT ParseParameterSets(MiniPictureDescription* desc, const BYTE* data, LONG size);

    // Single-unit decoders over a payload without its start code and 2-byte
    // header: S_OK, S_FALSE when the unit breaks a bound, E_OUTOFMEMORY.
    HRESULT ParseVps(const BYTE* begin, const BYTE* end);
    HRESULT ParseSps(const BYTE* begin, const BYTE* end);
    HRESULT ParsePps(const BYTE* begin, const BYTE* end);

    const H265Vps& Vps() const { return m_vps; }
    const H265Sps& Sps() const { return m_sps; }
    const H265Pps& Pps() const { return m_pps; }

private:
    bool FillDescription(MiniPictureDescription* desc) const;
    void ReleaseVps();
    void ReleasePps();

    H265Vps m_vps;
    H265Sps m_sps;
    H265Pps m_pps;
    bool m_spsDecoded;
};

// Configuration record (or data holding an 'hvcC' box) to start-code form.
HRESULT HevcRecordToAnnexB(const BYTE* data, LONG size, CBuffer* out);
// 'hvcC' record (forms 1, 3) or box (forms 0, 2) from parameter sets in
// start-code form; forms 0 and 1 are the 'hvc1' forms, 2 and 3 the 'hev1' forms.
HRESULT BuildHevcRecord(const BYTE* data, LONG size, CBuffer* out, int form);
// Converts a video type between 0 'hvc1' sample-entry type (box), 1 'hvc1'
// FOURCC (record), 2 'hev1' sample-entry type, 3 'hev1' FOURCC, 4 'h265'
// FOURCC (start codes).
HRESULT ConvertHevcMediaType(CMediaType* mt, int target);

// 1 intra picture, 2 P, 3 B or not the first slice of a picture, 6 unknown.
int GetHevcFrameType(const CMiniParserH265* parser, const BYTE* data, LONG size);
int GetHevcSliceType(const CMiniParserH265* parser, const BYTE* unit, LONG size);
// The slice's first-segment flag; 0 for a unit under 5 bytes, 6 on a read failure.
int IsFirstSliceSegment(const CMiniParserH265* parser, const BYTE* unit, LONG size);

BOOL IsH265Code(DWORD code);          // 'H265' or 'h265'
BOOL IsHevcEntryCode(DWORD code);     // 'hvc1', 'HVC1', 'hev1', 'HEV1'
BOOL IsH265FourccSubtype(const GUID& g);
BOOL IsHev1Subtype(const GUID& g);    // 'hev1'/'HEV1' in either form
BOOL IsHevcSubtype(const GUID& g);    // the four entry codes in either form
