// Trace texts: the code tables and their search, number and time texts, names,
// media types, samples, and the object texts over a real Wine graph.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "platform/streams.h"
#include <evcode.h>
#include <dvdevcod.h>
#include "filters/common/trace.h"
#include "filters/common/tracetables.h"
#include "filters/common/tracetext.h"
#include "support/host.h"

namespace {
// Tracing on (without file or debugger output) for the duration of a test.
class TraceTextTest : public ::testing::Test {
protected:
    // Bit 0x08 is what makes the text functions answer: with 0x10 alone, HResultToText and
    // RefTimeToText return empty strings. Bit 0x10 picks the grouped digits in ByteCountText, so
    // tests switch between these values on purpose.
    void SetUp() override { g_dwTraceFlags = 0x18; }
    // The flags are global, and several tests end with other values in them, so they are set back
    // here before the next test starts. The trace file is deleted last, after the facility has
    // been released.
    void TearDown() override {
        g_dwTraceFlags = 0x10;
        TraceRelease();
        DeleteFileW(L"c:\\VORNTrace.txt");
    }
    // Runs body with the file on and returns what it wrote.
    template <typename F>
    static std::string Written(F body) {
        // Starts from no file, so the result holds only what this call of body wrote. GraphTexts
        // calls Written several times and compares whole contents.
        DeleteFileW(L"c:\\VORNTrace.txt");
        DWORD old = g_dwTraceFlags;
        // 0x19 is the fixture's 0x18 plus bit 0x01, which sends the output to the file. This
        // overwrites whatever the caller had set, so a body that needs other flags must set them
        // itself, as the last case in HexDumps does.
        g_dwTraceFlags = 0x19;
        body();
        // Flushes while the file bit is still set, so that buffered text is on disk before the
        // file is read below. Restoring the flags has to come after this.
        TracePrintfAndFlush(nullptr);
        g_dwTraceFlags = old;
        // Write sharing is needed because the trace writer may still hold the file open for
        // writing; without it the open would then fail with a sharing violation.
        HANDLE h = CreateFileW(L"c:\\VORNTrace.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        std::string s;
        // A missing file counts as nothing written. A file with only the three BOM bytes gives the
        // same empty string through the last line.
        if (h == INVALID_HANDLE_VALUE) return s;
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got) s.append(chunk, got);
        CloseHandle(h);
        return s.size() >= 3 ? s.substr(3) : s;  // without the BOM
    }
};

// Puts a FourCC into the first field of the standard media subtype GUID,
// {code-0000-0010-8000-00AA00389B71}. MediaTypeText prints a GUID with this tail as its four
// letters, which the VISO case relies on.
GUID Fourcc(DWORD code) {
    GUID g = { code, 0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 } };
    return g;
}
}  // namespace

TEST_F(TraceTextTest, TablesAreAscendingAndEveryRowIsFound) {
    // A zero in rows means that the size of that table is not pinned; the order and the lookups
    // are still checked.
    struct { const CodeText* table; int count; int rows; } tables[] = {
        { g_HResultNames, g_HResultNamesCount, 121 },
        { g_WinsockErrors, g_WinsockErrorsCount, 89 },
        { g_EventNames, g_EventNamesCount, 0 },
        { g_WindowMessages, g_WindowMessagesCount, 0 },
    };
    for (const auto& t : tables) {
        if (t.rows) {
            EXPECT_EQ(t.rows, t.count);
        }
        // Strictly ascending order also rules out duplicate codes, so each code has exactly one
        // text. ASSERT ends the test at the first misplaced row, as the lookups below mean little
        // on an unsorted table.
        for (int i = 1; i < t.count; ++i) ASSERT_LT(t.table[i - 1].code, t.table[i].code) << t.table[i].text;
        for (int i = 0; i < t.count; ++i) {
            // Compares pointers, not characters: the search must hand back the table's own string.
            EXPECT_EQ(t.table[i].text, FindCodeText(t.table[i].code, t.table, t.count)) << t.table[i].text;
            // Probes the gap after a row, where a search could wrongly settle on a neighbour.
            // Adjacent codes have no gap and are skipped, and the test on i + 1 keeps the last row
            // from reading past the table.
            DWORD between = t.table[i].code + 1;
            if (i + 1 < t.count && between < t.table[i + 1].code) {
                EXPECT_EQ(nullptr, FindCodeText(between, t.table, t.count));
            }
        }
        EXPECT_EQ(nullptr, FindCodeText(0xFFFFFFFF, t.table, t.count));
    }
    EXPECT_EQ(10004u, g_WinsockErrors[0].code);
    EXPECT_EQ(11031u, g_WinsockErrors[g_WinsockErrorsCount - 1].code);
    // A count of zero must find nothing, even with a valid table pointer.
    EXPECT_EQ(nullptr, FindCodeText(5, g_HResultNames, 0));
}

TEST_F(TraceTextTest, HResultTexts) {
    // Exact names win over decoding, so 0x8007000E is E_OUTOFMEMORY and not a wrapped Win32 code.
    // Otherwise the low bits are decoded: 0x80070020 holds 0x20 = 32, ERROR_SHARING_VIOLATION;
    // 0x80072746 holds 0x2746 = 10054, WSAECONNRESET; 0x8005F00D holds 0x00D = 13, shown as -13.
    // What fits no rule comes back as plain hex.
    struct { DWORD hr; const char* text; } cases[] = {
        { 0x00000000, "S_OK" },
        { 0x00000001, "S_FALSE" },
        { 0x0000000B, "S_OFFSETADJUSTED" },
        { 0x00000008, "0x00000008" },
        { 0x00050055, "VXMM_S_WRONG_STATE" },
        { 0x80050055, "0x80050055" },  // the table has the success code only
        { 0x80004005, "E_FAIL" },
        { 0x80040227, "VFW_E_WRONG_STATE" },
        { 0x80070020, "HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)" },
        { 0x8007000E, "E_OUTOFMEMORY" },
        { 0xC00D0806, "ASF_E_BADMEDIATYPE" },
        { 0xC06D007E, "VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND)" },
        { 0xFEDCBA97, "E_ABORTED_BY_THIS_FILTER" },
        { 0xFEDCBA98, "E_ABORTED_BY_DOWNSTREAM_FILTER" },
        { 0x8005F00D, "Vornex Raster Error (-13)" },
        { 0x8005F000, "Vornex Raster Error (0)" },
        { 0x80072746, "WSAECONNRESET" },
        { 0x80072710, "Unknown Winsock error (10000=0x00002710)" },
        { 0x12345678, "0x12345678" },
    };
    for (const auto& c : cases) EXPECT_STREQ(c.text, HResultToText((HRESULT)c.hr)) << std::hex << c.hr;
    // Takes the bare error number, not an HRESULT. An unknown number gives the same wording that
    // HResultToText produces for 0x80072710.
    EXPECT_STREQ("WSAEINTR", WinsockErrorText(10004));
    EXPECT_STREQ("Unknown Winsock error (70000=0x00011170)", WinsockErrorText(70000));
    // Without bit 0x08 every case gives an empty string, never null, so callers can still pass the
    // result to a %s.
    g_dwTraceFlags = 0x10;
    for (const auto& c : cases) EXPECT_STREQ("", HResultToText((HRESULT)c.hr));
}

TEST_F(TraceTextTest, RefTimeTextsAndTheirRotation) {
    // The argument is in milliseconds. Magnitudes below 1000 stay in ms, and from 1000 on the text
    // has seconds with three decimals. The sign appears once, so -1500 is -1.500s. The last value
    // is the largest 64-bit count of 100 ns units divided by 10000.
    struct { LONGLONG ms; const char* text; } cases[] = {
        { 0, "0ms" }, { 999, "999ms" }, { 1000, "1.000s" }, { -1000, "-1.000s" }, { -999, "-999ms" },
        { -1500, "-1.500s" }, { 3723500, "3723.500s" }, { 922337203685477LL, "922337203685.477s" },
    };
    for (const auto& c : cases) EXPECT_STREQ(c.text, RefTimeToText(c.ms)) << c.ms;
    // Sixteen results stay valid together; the seventeenth reuses the first buffer.
    std::vector<char*> texts;
    // Keeps the raw pointers and reads them only after all sixteen calls, so a buffer reused too
    // early would show up. The eight calls above leave the rotation partway round, which does not
    // matter, as sixteen steps make one full turn from any start.
    for (int i = 0; i < 16; ++i) texts.push_back(RefTimeToText(i));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(std::to_string(i) + "ms", texts[i]);
    // Compares addresses, not texts: 99 now sits in the buffer that held "0ms".
    EXPECT_EQ(texts[0], RefTimeToText(99));
    g_dwTraceFlags = 0x10;
    EXPECT_STREQ("", RefTimeToText(1000));
}

TEST_F(TraceTextTest, ByteCounts) {
    // Units truncate towards zero: 10000 / 1024 = 9.77 gives 9KB and -20000 gives -19KB. Megabytes
    // are worked out from whole kilobytes: 1234567 is 1205 KB, and the 181 KB over 1024 give .176,
    // slightly under the exact 1.177. Grouping splits off at most three groups of three, so the
    // first part may be longer, as in 1234 567 890 123. Values at the int64 limits and their
    // fractions are named, and min + 1 already counts as MIN_INT64.
    struct { LONGLONG v; const char* grouped; const char* units; } cases[] = {
        { 0, "0", "0 bytes" },
        { 999, "999", "999 bytes" },
        { 1234, "1 234", "1234 bytes" },
        { -1234, "-1 234", "-1234 bytes" },
        { 10000, "10 000", "9KB" },
        { 1234567, "1 234 567", "1.176MB" },
        { -20000, "-20 000", "-19KB" },
        { -2000000, "-2 000 000", "-1.907MB" },
        { 1023999, "1 023 999", "999KB" },
        { 1234567890123LL, "1234 567 890 123", "1177375.688MB" },
        { 0x7FFFFFFFFFFFFFFFLL, "MAX_INT64", "MAX_INT64" },
        { 0x3FFFFFFFFFFFFFFFLL, "MAX_INT64/2+", "MAX_INT64/2+" },
        { 0x1FFFFFFFFFFFFFFFLL, "MAX_INT64/4+", "MAX_INT64/4+" },
        { (LONGLONG)0x8000000000000001ULL, "MIN_INT64", "MIN_INT64" },
        { -0x3FFFFFFFFFFFFFFFLL, "MIN_INT64/2-", "MIN_INT64/2-" },
    };
    for (const auto& c : cases) EXPECT_STREQ(c.grouped, ByteCountText(c.v)) << c.v;
    // Dropping 0x10 turns the same values from grouped digits into units; the named limits read
    // the same in both modes.
    g_dwTraceFlags = 0x08;
    for (const auto& c : cases) EXPECT_STREQ(c.units, ByteCountText(c.v)) << c.v;
    EXPECT_STREQ("-5", Int64Text(-5));
    // All bits set must read as unsigned; a signed reading would print -1.
    EXPECT_STREQ("18446744073709551615", UInt64Text(~0ULL));
    EXPECT_STREQ("2.500000", DoubleText(2.5));
}

TEST_F(TraceTextTest, NameTexts) {
    EXPECT_STREQ("Paused", FilterStateText(1));
    EXPECT_STREQ("Unknown (7)", FilterStateText(7));
    EXPECT_STREQ("DLL_THREAD_DETACH", DllReasonText(3));
    EXPECT_STREQ("Unknown", DllReasonText(4));
    EXPECT_STREQ("DVD_DOMAIN_Stop", DvdDomainText(5));
    EXPECT_STREQ("Unknown domain (0)", DvdDomainText(0));
    EXPECT_STREQ("EC_COMPLETE", EventCodeName(EC_COMPLETE));
    EXPECT_STREQ("EC_DVD_KARAOKE_MODE", EventCodeName(0x11B));
    EXPECT_STREQ("0x00000999", EventCodeName(0x999));
    EXPECT_STREQ("WM_PAINT", WindowMessageText(WM_PAINT));
    EXPECT_STREQ("0x00007FFF", WindowMessageText(0x7FFF));
    // Windows assigns the number of a registered message at run time, so the expected text is
    // built from the returned value.
    UINT registered = RegisterWindowMessageA("VornTraceTestMessage");
    char expected[64];
    _snprintf(expected, sizeof expected, "Reg(0x%08X)=VornTraceTestMessage", registered);
    EXPECT_STREQ(expected, WindowMessageText(registered));
    // Compression codes 0 and 3 are the bitmap constants BI_RGB and BI_BITFIELDS, not letters, so
    // they have their own four-character names; RGB is padded with a space. Codes whose bytes are
    // not printable fall back to hex, as 0x01020304 does.
    EXPECT_STREQ("RGB ", CompressionText(0));
    EXPECT_STREQ("BITF", CompressionText(3));
    EXPECT_STREQ("H264", CompressionText(MAKEFOURCC('H', '2', '6', '4')));
    EXPECT_STREQ("Comp=0x01020304", CompressionText(0x01020304));
    EXPECT_STREQ("TIME_FORMAT_FRAME", TimeFormatText(&TIME_FORMAT_FRAME));
    EXPECT_STREQ("{00000000-0000-0000-0000-000000000000}", TimeFormatText(&GUID_NULL));
    // 0x41 is FD_READ (0x01) plus 0x40, which has no name here and is appended as hex, so no bit
    // is lost.
    EXPECT_STREQ("FD_READ | 0x00000040", SocketEventText(0x41));
    EXPECT_STREQ("0x00000000", SocketEventText(0));
    // The names come in a fixed order that is not the numeric one: FD_CONNECT (0x10) stands before
    // FD_OOB (0x04).
    EXPECT_STREQ("FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE | FD_OOB | FD_ACCEPT", SocketEventText(0x3F));

    AM_MEDIA_TYPE mt = {};
    EXPECT_EQ('?', MediaTypeLetter(&mt));
    mt.majortype = MEDIATYPE_Video;
    EXPECT_EQ('V', MediaTypeLetter(&mt));
    mt.majortype = MEDIATYPE_Audio;
    EXPECT_EQ('A', MediaTypeLetter(&mt));
    mt.majortype = MEDIATYPE_AUXLine21Data;
    EXPECT_EQ('C', MediaTypeLetter(&mt));
    mt.majortype = MEDIATYPE_Subtitle;
    EXPECT_EQ('S', MediaTypeLetter(&mt));

    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I2;
    V_I2(&v) = -7;
    EXPECT_STREQ("-7", VariantText(&v));
    V_VT(&v) = VT_UI8;
    // Needs more than 32 bits; a reading cut to the low half would print 0.
    V_UI8(&v) = 1ULL << 40;
    EXPECT_STREQ("1099511627776", VariantText(&v));
    V_VT(&v) = VT_R4;
    V_R4(&v) = 0.5f;
    EXPECT_STREQ("0.500000", VariantText(&v));
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(L"text");
    EXPECT_STREQ("text", VariantText(&v));
    // Frees the BSTR that the variant owns. It must run before the memset below, which would lose
    // the pointer.
    VariantClear(&v);
    // A VARIANT_BOOL fills only two bytes, while the fallback text shows four. Zeroing first makes
    // the upper half predictable: VARIANT_TRUE is -1, hence 0000FFFF. The type VT_BOOL is 11,
    // printed as B.
    memset(&v, 0, sizeof v);
    V_VT(&v) = VT_BOOL;
    V_BOOL(&v) = VARIANT_TRUE;
    EXPECT_STREQ("(Type=       B,val=0000FFFF)", VariantText(&v));
}

TEST_F(TraceTextTest, EventTexts) {
    // The size is packed into one parameter: low word 0x0140 = 320 wide, high word 0x00F0 = 240
    // high.
    EXPECT_STREQ("(EC_VIDEO_SIZE_CHANGED, 320 x 240)", EventText(EC_VIDEO_SIZE_CHANGED, 0x00F00140, 0));
    EXPECT_STREQ("(EC_VMR_RENDERDEVICE_SET, VMR_RENDER_DEVICE_VIDMEM)", EventText(EC_VMR_RENDERDEVICE_SET, 2, 0));
    EXPECT_STREQ("(EC_VMR_RENDERDEVICE_SET, Unknown device (3))", EventText(EC_VMR_RENDERDEVICE_SET, 3, 0));
    EXPECT_STREQ("(EC_DVD_DOMAIN_CHANGE, DVD_DOMAIN_Title)", EventText(EC_DVD_DOMAIN_CHANGE, 4, 0));
    // 01:02:03 and 15 frames: 500 ms at 30 frames a second, 600 ms at 25.
    EXPECT_STREQ("(EC_DVD_CURRENT_TIME, 01:02:03.500[3723.500s])", EventText(EC_DVD_CURRENT_TIME, 0x15030201, 1));
    // The time is packed as BCD with hours in the lowest byte, so 0x15 means 15 frames, not 21.
    // The second parameter chooses the rate: 0 gives 15 / 25 s = 600 ms, 1 gives 30 frames a
    // second. The bracket holds the total, 3600 + 120 + 3 = 3723 s.
    EXPECT_STREQ("(EC_DVD_CURRENT_TIME, 01:02:03.600[3723.600s])", EventText(EC_DVD_CURRENT_TIME, 0x15030201, 0));
    // Events without a layout of their own show both parameters in hex and signed decimal.
    EXPECT_STREQ("(EC_COMPLETE, 0x00000001[1], 0xFFFFFFFF[-1])", EventText(EC_COMPLETE, 1, -1));
}

TEST_F(TraceTextTest, MediaTypeTexts) {
    // A null pointer reads NULL, while a zeroed media type reads (NULL) in parentheses.
    EXPECT_STREQ("NULL", MediaTypeText(nullptr));
    AM_MEDIA_TYPE mt = {};
    EXPECT_STREQ("(NULL)", MediaTypeText(&mt));

    // One stack buffer serves all the formats below, larger than any of them. mt only borrows it
    // through pbFormat, so mt must never be passed to FreeMediaType.
    BYTE block[200] = {};
    VIDEOINFOHEADER* vih = (VIDEOINFOHEADER*)block;
    vih->AvgTimePerFrame = 400000;
    vih->bmiHeader.biWidth = 320;
    vih->bmiHeader.biHeight = -240;
    vih->bmiHeader.biBitCount = 24;
    vih->bmiHeader.biCompression = MAKEFOURCC('H', '2', '6', '4');
    vih->bmiHeader.biSizeImage = 1000;
    // A target rectangle that covers the whole picture is left out of the text. biHeight is -240
    // here, so the comparison has to ignore the sign of a top-down height.
    vih->rcTarget = RECT{ 0, 0, 320, 240 };
    mt.majortype = MEDIATYPE_Video;
    mt.formattype = FORMAT_VideoInfo;
    mt.pbFormat = block;
    mt.cbFormat = sizeof(VIDEOINFOHEADER);
    EXPECT_STREQ("Vid H264 320 x -240 x 24 400000 (1000 bytes)", MediaTypeText(&mt));
    vih->rcTarget = RECT{ 0, 0, 160, 240 };
    EXPECT_STREQ("Vid H264 320 x -240 x 24 400000 (1000 bytes) rcTarget=(0,0,160,240)", MediaTypeText(&mt));
    // An empty rectangle is left out as well.
    vih->rcTarget = RECT{};
    vih->bmiHeader.biCompression = MAKEFOURCC('V', 'G', 'R', 'Y');
    ((DWORD*)(block + sizeof(VIDEOINFOHEADER)))[0] = 2;
    ((DWORD*)(block + sizeof(VIDEOINFOHEADER)))[1] = 11;
    EXPECT_STREQ("Vid VGRY 320 x -240 x 24 400000 (1000 bytes)", MediaTypeText(&mt));  // fields outside the block
    // The two values after the header are read only once cbFormat covers them: 88 + 8 = 96 bytes.
    // The same bytes were in memory for the case above, but cbFormat did not include them.
    mt.cbFormat = sizeof(VIDEOINFOHEADER) + 8;
    EXPECT_STREQ("Vid VGRY 320 x -240 x 24 400000 (1000 bytes) lowBit=2, highBit=11", MediaTypeText(&mt));
    // One byte short of the 88-byte VIDEOINFOHEADER, so no field of it may be read and only the
    // size and address are reported.
    mt.cbFormat = 87;
    char small[80];
    _snprintf(small, sizeof small, "Vid cbFormat = 87 pbFormat=0x%p", block);
    EXPECT_STREQ(small, MediaTypeText(&mt));

    memset(block, 0, sizeof block);
    VIDEOINFOHEADER2* v2 = (VIDEOINFOHEADER2*)block;
    v2->AvgTimePerFrame = 333667;
    v2->dwPictAspectRatioX = 16;
    v2->dwPictAspectRatioY = 9;
    v2->bmiHeader.biWidth = 1920;
    v2->bmiHeader.biHeight = 1080;
    v2->bmiHeader.biBitCount = 12;
    v2->bmiHeader.biCompression = MAKEFOURCC('a', 'v', 'c', '1');
    // 1088 differs from the height of 1080, so the rectangle is shown. This format prints it as
    // left,right top,bottom, unlike the left,top,right,bottom order of FORMAT_VideoInfo.
    v2->rcTarget = RECT{ 0, 0, 1920, 1088 };
    mt.formattype = FORMAT_VideoInfo2;
    mt.cbFormat = sizeof(VIDEOINFOHEADER2);
    EXPECT_STREQ("Vid avc1 1920 x 1080 x 12 333667 (16:9) rcTarget=(0,1920 0,1088)", MediaTypeText(&mt));
    mt.formattype = FORMAT_MPEG2Video;
    mt.cbFormat = sizeof(MPEG2VIDEOINFO);
    v2->bmiHeader.biCompression = 0;
    EXPECT_STREQ("MPEG2Vid RGB  1920 x 1080 x 12 333667 (16:9)", MediaTypeText(&mt));
    // For MPEG-2 the rectangle goes straight to the trace and is not part of the returned text, so
    // it can be seen only through the file.
    std::string traced = Written([&] { MediaTypeText(&mt); });
    EXPECT_EQ(" rcTarget=(0,1920 0,1088)", traced);
    // One byte short of MPEG2VIDEOINFO; here a short block gives an empty text, not the size and
    // address that a short VIDEOINFOHEADER gives.
    mt.cbFormat = 135;
    EXPECT_STREQ("", MediaTypeText(&mt));

    memset(block, 0, sizeof block);
    WAVEFORMATEX* wf = (WAVEFORMATEX*)block;
    wf->wFormatTag = 1;
    wf->nChannels = 2;
    wf->nSamplesPerSec = 48000;
    wf->wBitsPerSample = 16;
    wf->nAvgBytesPerSec = 192000;
    wf->cbSize = 0;
    mt.majortype = MEDIATYPE_Audio;
    mt.formattype = FORMAT_WaveFormatEx;
    // 16 bytes end just before cbSize, as in a PCMWAVEFORMAT, so that field must not be read or
    // shown. With 18 bytes it is included, even when zero.
    mt.cbFormat = 16;
    EXPECT_STREQ("Aud tag=1, chan=2, 48000Hz, 16 bits, 192000 bytes/s", MediaTypeText(&mt));
    mt.cbFormat = 18;
    EXPECT_STREQ("Aud tag=1, chan=2, 48000Hz, 16 bits, 192000 bytes/s, cbSize=0", MediaTypeText(&mt));

    mt.majortype = MEDIATYPE_Stream;
    mt.subtype = Fourcc(MAKEFOURCC('V', 'I', 'S', 'O'));
    mt.formattype = FORMAT_None;
    EXPECT_STREQ("Type=MEDIATYPE_Stream, Subtype=VISO, Format=FORMAT_None", MediaTypeText(&mt));
    // This GUID lacks the FourCC tail, so it is printed in full.
    mt.subtype = CLSID_NullRenderer;
    EXPECT_STREQ("Type=MEDIATYPE_Stream, Subtype={C1F400A4-3F08-11D3-9F0B-006008039E37}, Format=FORMAT_None",
                 MediaTypeText(&mt));
    EXPECT_EQ("\r\nlabel: Type=MEDIATYPE_Stream, Subtype={C1F400A4-3F08-11D3-9F0B-006008039E37}, Format=FORMAT_None",
              Written([&] { TraceMediaType("label", &mt); }));
}

TEST_F(TraceTextTest, HexDumps) {
    // Twenty bytes make one full row of sixteen and a short row of four. They include a control
    // byte, a space, 0x7F and zeros to test the character column.
    const BYTE bytes[20] = { 'A', 'B', 'C', 1, ' ', 0x7F, 'z', 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x', 'y', 'z', '!' };
    // A short row is padded by three characters for each of the 12 absent bytes, which keeps the
    // character column aligned.
    std::string pad(12 * 3, ' ');
    EXPECT_EQ("\r\n 41 42 43 01 " + pad + " ABC.", Written([&] { TraceHexLine(bytes, 4); }));
    std::string full = "\r\n 41 42 43 01 20 7F 7A 00 00 00 00 00 00 00 00 00  ABC...z.........";
    std::string tail = "\r\n 78 79 7A 21 " + pad + " xyz!";
    // The caller's title brings its own line break, and "\n" reaches the file as "\r\n".
    // TraceHexHeadTail starts the line itself and adds the length.
    EXPECT_EQ("\r\ntitle" + full + tail, Written([&] { TraceHexDump("\ntitle", bytes, 20); }));
    EXPECT_EQ("\r\nhead (20):" + full + tail, Written([&] { TraceHexHeadTail("head", bytes, 20); }));
    EXPECT_EQ("\r\nhead (4):\r\n 41 42 43 01 " + pad + " ABC.", Written([&] { TraceHexHeadTail("head", bytes, 4); }));
    // TraceHexBytes writes lower-case digits, with no line break and no character column.
    EXPECT_EQ(" 41 42 7f", Written([&] {
                  const BYTE b[] = { 0x41, 0x42, 0x7F };
                  TraceHexBytes(b, 3);
              }));
    g_dwTraceFlags = 0x11;
    // The flags are set again inside the body because Written replaces them with 0x19. With the
    // file bit on but 0x08 off, nothing may be written.
    EXPECT_EQ("", Written([&] {
                  g_dwTraceFlags = 0x11;
                  TraceHexLine(bytes, 4);
              }));
}

TEST_F(TraceTextTest, WideToAnsiAndRegistryNames) {
    char out[16];
    EXPECT_EQ(nullptr, WideToAnsi(nullptr, L"x", 16, CP_ACP));
    EXPECT_EQ(nullptr, WideToAnsi(out, nullptr, 16, CP_ACP));
    EXPECT_EQ(out, WideToAnsi(out, L"abc", 16, CP_ACP));
    EXPECT_STREQ("abc", out);
    // Nineteen characters and the terminator do not fit into 16, and the result is null rather
    // than a shortened string.
    EXPECT_EQ(nullptr, WideToAnsi(out, L"longer than sixteen", 16, CP_ACP));
    char name[260];
    EXPECT_TRUE(ClsidNameA(CLSID_FilterGraph, name, sizeof name));
    EXPECT_GT(strlen(name), 0u);
    // A CLSID that is not registered; the string passed to ClsidNameW below spells the same one.
    GUID unknown = { 0x12345678, 0x1234, 0x1234, { 1, 2, 3, 4, 5, 6, 7, 8 } };
    EXPECT_FALSE(ClsidNameA(unknown, name, sizeof name));
    EXPECT_EQ(nullptr, ClsidNameW(L"{12345678-1234-1234-0102-030405060708}"));
}

TEST_F(TraceTextTest, SampleTexts) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        // The inner block makes the smart pointers release their objects before CoUninitialize
        // runs.
        CComPtr<IMemAllocator> alloc;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                         (void**)&alloc.p));
        // One buffer of 100 bytes. The properties must be set before Commit, and GetBuffer works
        // only after it.
        ALLOCATOR_PROPERTIES want = { 1, 100, 1, 0 }, got = {};
        ASSERT_EQ(S_OK, alloc->SetProperties(&want, &got));
        ASSERT_EQ(S_OK, alloc->Commit());
        CComPtr<IMediaSample> sample;
        ASSERT_EQ(S_OK, alloc->GetBuffer(&sample.p, nullptr, nullptr, 0));
        EXPECT_STREQ("NULL", MediaSampleText(nullptr));
        // Sample times count 100 ns units, so 10000000 is 1.000s and 25000000 is 2.500s.
        REFERENCE_TIME start = 10000000, stop = 25000000;
        sample->SetTime(&start, &stop);
        sample->SetActualDataLength(50);
        sample->SetSyncPoint(TRUE);
        sample->SetPreroll(FALSE);
        EXPECT_STREQ("1.000s, 50, Sync", MediaSampleText(sample));
        EXPECT_STREQ("1.000s, 2.500s", SampleTimesText(sample));
        EXPECT_STREQ("1.000s", SampleStartText(sample));
        // A start without a stop is a valid state of a sample and must read NULL for the stop, not
        // as a missing time.
        sample->SetTime(&start, nullptr);
        sample->SetPreroll(TRUE);
        EXPECT_STREQ("1.000s, NULL", SampleTimesText(sample));
        EXPECT_STREQ("1.000s, 50, Preroll, Sync", MediaSampleText(sample));
        REFERENCE_TIME max = 0x7FFFFFFFFFFFFFFFLL;
        sample->SetTime(&max, &max);
        EXPECT_STREQ("MAX_INT64, MAX_INT64", SampleTimesText(sample));
        // Two null pointers clear the times, which reads NO TIME rather than 0ms.
        sample->SetTime(nullptr, nullptr);
        sample->SetSyncPoint(FALSE);
        sample->SetPreroll(FALSE);
        EXPECT_STREQ("NO TIME, 50", MediaSampleText(sample));
        EXPECT_STREQ("NO TIME, NO TIME", SampleTimesText(sample));
        // Gives the only buffer back first, so that Decommit can free the memory at once.
        sample.Release();
        alloc->Decommit();
    }
    CoUninitialize();
}

// Filters, pins and graphs as the platform's graph presents them.
TEST_F(TraceTextTest, GraphTexts) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        std::string file = host::ScratchDir() + "/trace_source.bin";
        ASSERT_TRUE(host::WriteFile(file, std::vector<uint8_t>(1000, 7)));
        CComPtr<IGraphBuilder> graph;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         (void**)&graph.p));
        CComPtr<IBaseFilter> source, sink;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         (void**)&source.p));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         (void**)&sink.p));
        // Before it joins a graph.
        std::string text = FilterText(sink);
        // Only the start is compared, because a Name2 from the registry may follow.
        EXPECT_EQ(0u, text.find("Filter=(Name=, CLSID={C1F400A4-3F08-11D3-9F0B-006008039E37}")) << text;
        ASSERT_EQ(S_OK, graph->AddFilter(sink, L"Sink"));
        CComPtr<IFileSourceFilter> load;
        ASSERT_EQ(S_OK, source->QueryInterface(IID_IFileSourceFilter, (void**)&load.p));
        // The reader has an output pin only once it has loaded a file, and the enumeration below
        // needs that pin.
        ASSERT_EQ(S_OK, load->Load(host::WinPath(file).c_str(), nullptr));
        ASSERT_EQ(S_OK, graph->AddFilter(source, L"Source"));

        wchar_t registered[260] = L"";
        // Whether the class has a registered name depends on the installation, so the expected
        // text gets its Name2 part only when the lookup succeeds.
        bool hasName = ClsidRegistryName(L"{C1F400A4-3F08-11D3-9F0B-006008039E37}", registered, 260);
        std::string sinkText = FilterText(sink);
        std::string expected = "Filter=(Name=Sink, CLSID={C1F400A4-3F08-11D3-9F0B-006008039E37}";
        if (hasName) {
            char a[260];
            WideToAnsi(a, registered, 260, CP_ACP);
            expected += std::string(", Name2=") + a;
        }
        EXPECT_EQ(expected + ")", sinkText);

        CComPtr<IEnumPins> pins;
        ASSERT_EQ(S_OK, source->EnumPins(&pins.p));
        CComPtr<IPin> out;
        ASSERT_EQ(S_OK, pins->Next(1, &out.p, nullptr));
        std::string pinText = PinText(out);
        EXPECT_NE(std::string::npos, pinText.find("Filter=(Name=Source, CLSID=")) << pinText;
        EXPECT_NE(std::string::npos, pinText.find(") PinName=Output")) << pinText;
        EXPECT_STREQ("(NULL)", PinText(nullptr));
        // ObjectText recognises pins and filters and must give the same text as PinText and
        // FilterText; a graph is neither and reads Unknown.
        EXPECT_EQ(pinText, std::string(ObjectText(out)));
        EXPECT_EQ(sinkText, std::string(ObjectText(sink)));
        EXPECT_STREQ("Unknown", ObjectText(graph));

        std::string lines = Written([&] { TraceGraph("lbl", graph); });
        EXPECT_EQ(0u, lines.find("\r\nTraceGraph: lbl - Filters:")) << lines;
        EXPECT_NE(std::string::npos, lines.find("\r\nTraceFilterInfo: lbl - Filter=(Name=Sink,")) << lines;
        EXPECT_NE(std::string::npos, lines.find("\r\nTraceFilterInfo: lbl - Filter=(Name=Source,")) << lines;
        // The pin alone is enough: the trace goes from it to its filter and on to that filter's
        // graph, then lists the graph as TraceGraph does.
        lines = Written([&] { TraceContainingGraph("pin", out); });
        EXPECT_EQ(0u, lines.find("\r\nTraceContainingGraph: pin. PinName=Output, FilterName=Source"
                                 "\r\nTraceGraph: TraceContainingGraph - Filters:"))
            << lines;
        EXPECT_EQ("\r\nlbl: " + pinText, Written([&] { TracePinLine("lbl", out); }));
        EXPECT_EQ("\r\nTraceFilterInfo: f - " + sinkText, Written([&] { TraceFilterInfo("f", sink); }));
        // The filter outlives its removal, as source still holds it, but it loses its name and its
        // graph. The trace must cope with a null graph and stop after its first line.
        graph->RemoveFilter(source);
        lines = Written([&] { TraceContainingGraph("gone", out); });
        EXPECT_EQ("\r\nTraceContainingGraph: gone. PinName=Output, FilterName=, pGraph=NULL", lines);
        out.Release();
        pins.Release();
        DeleteFileW(host::WinPath(file).c_str());
    }
    CoUninitialize();
}
