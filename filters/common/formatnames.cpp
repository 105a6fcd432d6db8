// Names of major types, format types, time formats and compressions.
#include "filters/common/formatnames.h"
#include <cstdio>
#include <cstring>

namespace {
// {FB77E152-53B2-499C-B79B-2A2B8DE2C3C4}
const GUID kMediaTypeDTVCCData = { 0xFB77E152, 0x53B2, 0x499C, { 0xB7, 0x9B, 0x2A, 0x2B, 0x8D, 0xE2, 0xC3, 0xC4 } };
// {B88B8A89-B049-4C80-ADCF-5898985E22C1}
const GUID kMediaTypeMSTVCaption = { 0xB88B8A89, 0xB049, 0x4C80, { 0xAD, 0xCF, 0x58, 0x98, 0x98, 0x5E, 0x22, 0xC1 } };
// {7B785575-8C82-11CF-BC0C-00AA00AC74F6}
const GUID kTimeFormatAbsolute = { 0x7B785575, 0x8C82, 0x11CF, { 0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6 } };

// Rows point at the identifiers instead of copying them, so those must be objects that live as
// long as the tables.
struct NamedGuid { const GUID* id; const char* name; };

const NamedGuid kMajorTypes[] = {
    { &MEDIATYPE_Video, "MEDIATYPE_Video" },
    { &MEDIATYPE_Audio, "MEDIATYPE_Audio" },
    { &MEDIATYPE_Text, "MEDIATYPE_Text" },
    { &MEDIATYPE_Midi, "MEDIATYPE_Midi" },
    { &MEDIATYPE_Stream, "MEDIATYPE_Stream" },
    { &MEDIATYPE_Interleaved, "MEDIATYPE_Interleaved" },
    { &MEDIATYPE_File, "MEDIATYPE_File" },
    { &MEDIATYPE_ScriptCommand, "MEDIATYPE_ScriptCommand" },
    { &MEDIATYPE_AUXLine21Data, "MEDIATYPE_AUXLine21Data" },
    { &kMediaTypeDTVCCData, "MEDIATYPE_DTVCCData" },
    { &kMediaTypeMSTVCaption, "MEDIATYPE_MSTVCaption" },
    { &MEDIATYPE_VBI, "MEDIATYPE_VBI" },
    { &MEDIATYPE_Timecode, "MEDIATYPE_Timecode" },
    { &MEDIATYPE_VMRT, "MEDIATYPE_VMRT" },
    { &MEDIATYPE_URL_STREAM, "MEDIATYPE_URL_STREAM" },
};

const GUID kFormatVGRYVideoInfo = { 0x48799704, 0x2735, 0x4BE6, { 0xA0, 0xCE, 0xDD, 0xC6, 0x2C, 0x25, 0xA4, 0xF2 } };
const NamedGuid kFormatTypes[] = {
    { &FORMAT_VideoInfo, "FORMAT_VideoInfo" },
    { &FORMAT_VideoInfo2, "FORMAT_VideoInfo2" },
    { &FORMAT_WaveFormatEx, "FORMAT_WaveFormatEx" },
    { &FORMAT_MPEG2Video, "FORMAT_MPEG2Video" },
    { &FORMAT_MPEG2Audio, "FORMAT_MPEG2Audio" },
    { &FORMAT_DVD_LPCMAudio, "FORMAT_DVD_LPCMAudio" },
    { &FORMAT_DolbyAC3, "FORMAT_DolbyAC3" },
    { &FORMAT_DvInfo, "FORMAT_DvInfo" },
    { &FORMAT_None, "FORMAT_None" },
    { &FORMAT_MPEGVideo, "FORMAT_MPEGVideo" },
    { &kFormatVGRYVideoInfo, "FORMAT_VGRYVideoInfo" },
    { &FORMAT_MPEGStreams, "FORMAT_MPEGStreams" },
};

const NamedGuid kTimeFormats[] = {
    { &TIME_FORMAT_MEDIA_TIME, "Time" },
    { &TIME_FORMAT_FRAME, "Frame" },
    { &TIME_FORMAT_BYTE, "Byte" },
    { &TIME_FORMAT_SAMPLE, "Sample" },
    { &TIME_FORMAT_FIELD, "Field" },
    { &TIME_FORMAT_NONE, "None" },
    { &kTimeFormatAbsolute, "Absolute time" },
};

// The row count comes from the array type, so a new row needs no other change. Without a match the
// result is null, and the callers fall back to the GUID text.
template <size_t N>
const char* Lookup(const NamedGuid (&table)[N], const GUID& id) {
    for (const NamedGuid& row : table)
        if (IsEqualGUID(*row.id, id)) return row.name;
    return nullptr;
}

// The bytes behind Data1 in memory order, ready for memcmp in ClassifySubtype.
const BYTE kFourccTail[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };

// The text form takes 38 characters, and the terminating zero makes 39.
char g_guidNames[4][39];
LONG g_guidNext;
char g_compressionNames[4][30];
LONG g_compressionNext;
char g_timestampNames[4][260];
LONG g_timestampNext;

template <size_t N, size_t M>
char* NextBuffer(char (&buffers)[N][M], LONG* next) {
    // The interlocked step gives concurrent callers different slots, but a slot is reused after
    // four calls, whether or not its text is still being read.
    const LONG i = InterlockedIncrement(next) - 1;
    // The unsigned cast keeps the index in range once the counter is negative: -2 becomes
    // 4294967294, and the remainder by 4 is 2.
    return buffers[(unsigned)i % N];
}
}  // namespace

int ClassifySubtype(const GUID& id) {
    // Data1 holds the codec code and is left out of the comparison.
    const BYTE* tail = (const BYTE*)&id + 4;
    if (std::memcmp(tail, kFourccTail, 12) == 0) return 0;
    if (std::memcmp(tail, "ISOMEDIATYPE", 12) == 0) return 1;
    return 2;
}

int GuidToText(char* buffer, const GUID& id) {
    if (!buffer) return 0;
    // Returns the number of characters without the terminator, 38 here; a null buffer gives 0.
    return std::snprintf(buffer, 39, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned long)id.Data1,
                         id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4],
                         id.Data4[5], id.Data4[6], id.Data4[7]);
}

const char* GuidName(const GUID& id) {
    // The fixed names are literals and use up no buffer.
    if (IsEqualGUID(id, GUID_NULL)) return "GUID_NULL";
    if (IsEqualGUID(id, MEDIASUBTYPE_UDPStream)) return "MEDIASUBTYPE_UDPStream";
    char* buffer = NextBuffer(g_guidNames, &g_guidNext);
    GuidToText(buffer, id);
    return buffer;
}

const char* MajorTypeName(const GUID& id) {
    const char* name = Lookup(kMajorTypes, id);
    // A table name stays valid for good, but the fallback takes a slot of GuidName. All the name
    // functions share those four slots, so one trace line can show at most four unknown
    // identifiers at once.
    return name ? name : GuidName(id);
}

const char* FormatTypeName(const GUID& id) {
    const char* name = Lookup(kFormatTypes, id);
    return name ? name : GuidName(id);
}

const char* TimeFormatName(const GUID* id) {
    // The time format comes as a pointer, and null is accepted and given a text of its own.
    if (!id) return "(NULL)";
    const char* name = Lookup(kTimeFormats, *id);
    return name ? name : GuidName(*id);
}

const char* CompressionName(const GUID& id) {
    if (ClassifySubtype(id) != 0) return GuidName(id);
    static const char* const kNames[] = { "RGB", "RLE8", "RLE4", "BITFIELDS", "JPEG", "PNG" };
    const DWORD code = id.Data1;
    // Codes below 6 are the numeric compression values and index the table directly; larger ones
    // are treated as four characters.
    if (code < 6) return kNames[code];
    char chars[5];
    // Copies the code in memory order: 0x32595559 gives the characters YUY2, and the result reads
    // "0x32595559 (YUY2)".
    std::memcpy(chars, &code, 4);
    chars[4] = 0;
    char* buffer = NextBuffer(g_compressionNames, &g_compressionNext);
    // A zero byte within the code ends the characters early, and the field is then padded with
    // spaces to four.
    std::snprintf(buffer, 30, "0x%08lX (%4s)", (unsigned long)code, chars);
    return buffer;
}

const char* TimestampedName(const char* prefix, const char* suffix) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char* buffer = NextBuffer(g_timestampNames, &g_timestampNext);
    // At 9:05:07.042 the prefix "a_" and suffix ".log" give "a_09_05_07_042.log". Null parts count
    // as empty, and a longer text is cut to 259 characters.
    std::snprintf(buffer, 260, "%s%02d_%02d_%02d_%03d%s", prefix ? prefix : "", t.wHour, t.wMinute, t.wSecond,
                  t.wMilliseconds, suffix ? suffix : "");
    return buffer;
}
