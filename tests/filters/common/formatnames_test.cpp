// Names of identifiers for trace lines.
#include <gtest/gtest.h>
#include <string>
#include "filters/common/formatnames.h"
#include "filters/common/videoguids.h"

namespace {
// Checks the text made for GUIDs, time formats and compression codes, and the sorting of subtypes
// into three classes. Known identifiers give their names and others fall back to the GUID in
// braces. GuidName returns pointers into four buffers used in turn, so a result must be copied if
// it is to outlast four further calls.
TEST(FormatNames, TablesAndFallbacks) {
    EXPECT_STREQ(MajorTypeName(MEDIATYPE_Video), "MEDIATYPE_Video");
    EXPECT_STREQ(MajorTypeName(MEDIATYPE_URL_STREAM), "MEDIATYPE_URL_STREAM");
    EXPECT_STREQ(MajorTypeName(MEDIATYPE_VMRT), "MEDIATYPE_VMRT");
    // A subtype is not in the table of major types, so it takes the fallback.
    EXPECT_STREQ(MajorTypeName(MEDIASUBTYPE_RGB24), "{E436EB7D-524F-11CE-9F53-0020AF0BA770}");
    EXPECT_STREQ(FormatTypeName(FORMAT_VGRYVideoInfo), "FORMAT_VGRYVideoInfo");
    EXPECT_STREQ(FormatTypeName(FORMAT_DolbyAC3), "FORMAT_DolbyAC3");
    EXPECT_STREQ(FormatTypeName(GUID_NULL), "GUID_NULL");
    EXPECT_STREQ(TimeFormatName(nullptr), "(NULL)");
    EXPECT_STREQ(TimeFormatName(&TIME_FORMAT_MEDIA_TIME), "Time");
    EXPECT_STREQ(TimeFormatName(&TIME_FORMAT_FIELD), "Field");
    EXPECT_STREQ(GuidName(MEDIASUBTYPE_UDPStream), "MEDIASUBTYPE_UDPStream");
    EXPECT_STREQ(CompressionName(FOURCCMap((DWORD)3)), "BITFIELDS");
    EXPECT_STREQ(CompressionName(FOURCCMap((DWORD)0)), "RGB");
    // The code is stored low byte first: 0x59, 0x55, 0x59, 0x32 read as YUY2.
    EXPECT_STREQ(CompressionName(FOURCCMap(FOURCC_YUY2)), "0x32595559 (YUY2)");
    EXPECT_STREQ(CompressionName(MEDIASUBTYPE_RGB24), "{E436EB7D-524F-11CE-9F53-0020AF0BA770}");
    // 38 characters of GUID text and the terminating zero.
    char text[39];
    EXPECT_EQ(GuidToText(text, FORMAT_VGRYVideoInfo), 38);
    EXPECT_STREQ(text, "{48799704-2735-4BE6-A0CE-DDC62C25A4F2}");
}

TEST(FormatNames, FourRotatingBuffers) {
    const GUID ids[5] = { MEDIASUBTYPE_RGB1, MEDIASUBTYPE_RGB4, MEDIASUBTYPE_RGB8, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32 };
    const char* names[5];
    std::string first;
    for (int i = 0; i < 5; ++i) {
        names[i] = GuidName(ids[i]);
        // Copies the text now, because the fifth call overwrites the buffer names[0] points to.
        if (i == 0) first = names[0];
    }
    EXPECT_STRNE(names[1], names[2]);
    EXPECT_EQ(names[4], names[0]);  // the fifth reuses the first
    EXPECT_NE(first, names[0]);
    const char* stamp = TimestampedName("trace_", ".log");
    // Prefix of 6, stamp of 12 and suffix of 4 make 22 characters.
    EXPECT_EQ(std::string(stamp).size(), 6 + 12 + 4);
    EXPECT_EQ(std::string(stamp).substr(0, 6), "trace_");
}

TEST(FormatNames, ClassifySubtype) {
    EXPECT_EQ(ClassifySubtype(FOURCCMap(FOURCC_YUY2)), 0);
    GUID priv = {};
    priv.Data1 = VideoFourCC('a', 'v', 'c', '1');
    // The twelve letters, without a terminator, fill the 12 bytes that follow Data1 in the 16-byte
    // GUID.
    memcpy((BYTE*)&priv + 4, "ISOMEDIATYPE", 12);
    EXPECT_EQ(ClassifySubtype(priv), 1);
    EXPECT_EQ(ClassifySubtype(MEDIASUBTYPE_RGB24), 2);
}
}  // namespace
