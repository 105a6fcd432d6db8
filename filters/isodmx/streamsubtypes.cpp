/*
 * Defines the demultiplexer's input subtypes: four are built from a tag by one macro, the fifth is
 * written out.
 */
#include "filters/isodmx/streamsubtypes.h"

// The first character goes into the lowest byte: 'VISO' gives 0x4F534956, stored little-endian as
// 56 49 53 4F.
#define VORN_FOURCC_SUBTYPE(a, b, c, d)                                                              \
    { (DWORD)(BYTE)(a) | ((DWORD)(BYTE)(b) << 8) | ((DWORD)(BYTE)(c) << 16) | ((DWORD)(BYTE)(d) << 24), \
      0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 } }

const GUID MEDIASUBTYPE_VISO = VORN_FOURCC_SUBTYPE('V', 'I', 'S', 'O');
const GUID MEDIASUBTYPE_OSIV = VORN_FOURCC_SUBTYPE('O', 'S', 'I', 'V');
const GUID MEDIASUBTYPE_VFLV = VORN_FOURCC_SUBTYPE('V', 'F', 'L', 'V');
const GUID MEDIASUBTYPE_VISM = VORN_FOURCC_SUBTYPE('V', 'I', 'S', 'M');
const GUID MEDIASUBTYPE_IsoStreamExtra = { 0x49952F4C, 0x3EDC, 0x4A9B, { 0x89, 0x06, 0x1D, 0xE0, 0x2A, 0x3D, 0x4B, 0xC2 } };
