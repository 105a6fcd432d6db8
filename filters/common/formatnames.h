// Names of media-type identifiers for trace lines. The texts are returned in
// process-wide rotating buffers (four per operation, unguarded): a name stays
// valid until three further names of the same operation have been made.
#pragma once
#include "platform/streams.h"

// The family's own major type, named "MEDIATYPE_VMRT".
// {E2B7DF01-38C5-11D5-91F6-00104BDB8FF9}
static const GUID MEDIATYPE_VMRT = { 0xE2B7DF01, 0x38C5, 0x11D5, { 0x91, 0xF6, 0x00, 0x10, 0x4B, 0xDB, 0x8F, 0xF9 } };
// The family's UDP stream subtype. {5FE31118-25FB-4D77-BC62-3D9CC32BBE67}
static const GUID MEDIASUBTYPE_UDPStream = { 0x5FE31118, 0x25FB, 0x4D77, { 0xBC, 0x62, 0x3D, 0x9C, 0xC3, 0x2B, 0xBE, 0x67 } };

// 0 a FOURCC subtype, 1 a private codec subtype ("ISOMEDIATYPE" tail), 2 anything else.
int ClassifySubtype(const GUID& id);
// The registry text form of the identifier; the buffer holds at least 39 characters.
int GuidToText(char* buffer, const GUID& id);
const char* GuidName(const GUID& id);
const char* MajorTypeName(const GUID& id);
const char* FormatTypeName(const GUID& id);
const char* TimeFormatName(const GUID* id);
const char* CompressionName(const GUID& id);
// prefix, then the local time as HH_MM_SS_mmm, then suffix (at most 260 bytes).
const char* TimestampedName(const char* prefix, const char* suffix);
