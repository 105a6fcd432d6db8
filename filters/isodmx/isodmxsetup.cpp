// The class-factory row, the filter's setup data, and the rows and check bytes
// of the ISO stream type and its extensions.
#include "filters/isodmx/isodmxsetup.h"
#include "filters/isodmx/isodmx.h"

namespace {
// The last pair, GUID_NULL twice, names no particular type. The pin row takes its count from
// sizeof, so a further pair needs no other edit.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    { &MEDIATYPE_Stream, &MEDIASUBTYPE_VISO },
    { &MEDIATYPE_Stream, &MEDIASUBTYPE_VFLV },
    { &MEDIATYPE_Stream, &MEDIASUBTYPE_QTMovie },
    { &MEDIATYPE_Stream, &MEDIASUBTYPE_VISM },
    { &MEDIATYPE_Stream, &MEDIASUBTYPE_IsoStreamExtra },
    { &GUID_NULL, &GUID_NULL },
};

// The four flags are bRendered, bOutput, bZero and bMany. The output row lists no media types,
// hence the count of 0 with a null pointer.
const AMOVIESETUP_PIN kPins[] = {
    { const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, const_cast<LPWSTR>(L""),
      (UINT)(sizeof kInputTypes / sizeof kInputTypes[0]), kInputTypes },
    { const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, TRUE, &GUID_NULL, const_cast<LPWSTR>(L""), 0, nullptr },
};
}  // namespace

const AMOVIESETUP_FILTER sudIsoDmx = {
    &CLSID_IsoDmx, L"VORN ISO Demultiplexer", 0x00800102, (UINT)(sizeof kPins / sizeof kPins[0]), kPins,
};

// Registration and unregistration use the class ID of row 0 to decide whether this module is the
// registered server, so the filter's row has to stay first.
CFactoryTemplate g_Templates[] = {
    { L"VORN ISO Demultiplexer", &CLSID_IsoDmx, CIsoDmx::CreateInstance, nullptr, &sudIsoDmx },
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

// Registration and unregistration pass this same table with MEDIASUBTYPE_VISO, so an extension
// dropped from it is no longer taken back where it was registered earlier.
const ExtensionRow g_IsoExtensionRows[] = {
    { "AVC/H.264 Format (*.avc)", "AVC/H.264 Format", "*.avc", ".avc" },
    { "MPEG-4 Format (*.mp4)", "MPEG-4 Format", "*.mp4", ".mp4" },
    { "MPEG-4 Audio (*.m4a)", "MPEG-4 Audio", "*.m4a", ".m4a" },
    { "MPEG-4 Video Format (*.m4v)", "MPEG-4 Video Format Format", "*.m4v", ".m4v" },
    { "3GPP Format (*.3gp)", "3GPP Format", "*.3gp", ".3gp" },
    { "3GPP Format (*.3gp)", "3GPP Format", "*.3gpp", ".3gpp" },
    { "3GPP2 Format (*.3g2)", "3GPP2 Format", "*.3g2", ".3g2" },
    { "QuickTime Format (*.mov)", "QuickTime Format", "*.mov", ".mov" },
    { "Motion JPEG 2000 Format (*.mj2)", "Motion JPEG 2000 Format", "*.mj2", ".mj2" },
    { "IIS Smooth Streaming Video Format (*.ismv)", "IIS Smooth Streaming Video Format", "*.ismv", ".ismv" },
    { "IIS Smooth Streaming Audio Format (*.isma)", "IIS Smooth Streaming Audio Format", "*.isma", ".isma" },
};
const int g_cIsoExtensionRows = sizeof g_IsoExtensionRows / sizeof g_IsoExtensionRows[0];

// Kept apart from the table because it goes under MEDIASUBTYPE_VISM; callers pass its address with
// a count of 1.
const ExtensionRow g_IsoManifestRow = {
    "IIS Smooth Streaming Manifest (*.ism)", "IIS Smooth Streaming Manifest", "*.ism", ".ism",
};
