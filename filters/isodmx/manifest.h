// Smooth Streaming manifests: how a stream's "src" text becomes the name of a
// file or URL to open.
#pragma once
#include "platform/streams.h"

// Resolves a manifest stream's src against the manifest's own name (a local
// path, a "file:" URL or an http, https or ftp URL) into out (cch wide
// characters): a local path for a file next to the manifest, or an http,
// https or ftp URL. The manifest is outside input, so only two forms are
// taken: a name relative to the manifest (no scheme, no drive, not rooted;
// ".." is allowed) and an absolute http, https or ftp URL. Any other form (an
// absolute or network path, a "file:" URL, another scheme) gives
// E_ACCESSDENIED, and so does a relative name under a manifest that is itself
// neither local nor on http, https or ftp. A failed URL combination gives the
// last error as an HRESULT (never S_OK).
HRESULT IsoManifestStreamName(const WCHAR* manifestName, const WCHAR* src, WCHAR* out, DWORD cch);

// The manifest's name as a URL: http, https, ftp and "file:" URLs as they are
// (S_OK), a local path (made absolute) as a "file:" URL whose special
// characters are escaped so that it reads back as the same path (S_OK), any
// other URL as it is (S_FALSE).
HRESULT IsoManifestUrl(const WCHAR* manifestName, WCHAR* url, DWORD cch);

// A decimal integer as the manifest writes bit rates and track IDs: leading
// white space, an optional sign, then digits up to the first other character;
// text without digits reads as 0 and values beyond the 64-bit range saturate.
LONGLONG IsoManifestDecimal(const WCHAR* text);
