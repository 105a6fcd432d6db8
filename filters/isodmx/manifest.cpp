// Smooth Streaming manifests (.ism): the filter loads the manifest that the
// upstream source has open with the platform's XML DOM document, picks the
// "video" and the "audio" stream of the highest "systemBitrate", and opens each
// picked stream's file as a source of its own that keeps only the track its
// "trackID" param names. The bytes behind the input pin are not parsed.
//
// Runs on the graph's thread during the input connection; no lock is taken.
#include "filters/isodmx/manifest.h"
#include "filters/isodmx/isodmx.h"
#include "filters/isodmx/sourcefile.h"
#include "filters/common/trace.h"
#include <msxml.h>
#include <shlwapi.h>
#include <wininet.h>
#include <cwchar>
#include <cwctype>

namespace {
// URL combination and path conversion work in buffers of this many characters.
const DWORD kNameChars = 1024;

BOOL StartsWithNoCase(const WCHAR* s, const WCHAR* prefix) { return _wcsnicmp(s, prefix, wcslen(prefix)) == 0; }

BOOL IsRemoteName(const WCHAR* s) {
    return StartsWithNoCase(s, L"http:") || StartsWithNoCase(s, L"https:") || StartsWithNoCase(s, L"ftp:");
}

// A scheme is letters, digits, '+', '-' or '.' after a first letter, ended by
// ':' before any '/', '\', '?' or '#'. A drive letter ("C:") reads as one.
BOOL HasScheme(const WCHAR* s) {
    if (!iswalpha(s[0])) return FALSE;
    for (const WCHAR* p = s + 1; *p; ++p) {
        if (*p == L':') return TRUE;
        if (!iswalnum(*p) && *p != L'+' && *p != L'-' && *p != L'.') return FALSE;
    }
    return FALSE;
}

BOOL CopyName(const WCHAR* from, WCHAR* to, DWORD cch) {
    const size_t n = wcslen(from);
    if (n >= cch) return FALSE;
    wmemcpy(to, from, n + 1);
    return TRUE;
}

// The text of a node's attribute: S_OK with the text (which may be empty),
// S_FALSE (*text null) when the node has no such attribute.
HRESULT AttributeText(IXMLDOMNode* node, const WCHAR* name, BSTR* text) {
    *text = nullptr;
    CComPtr<IXMLDOMNamedNodeMap> attributes;
    HRESULT hr = node->get_attributes(&attributes);
    if (FAILED(hr)) return hr;
    if (!attributes) return S_FALSE;
    CComBSTR attributeName(name);
    if (!attributeName) return E_OUTOFMEMORY;
    CComPtr<IXMLDOMNode> attribute;
    hr = attributes->getNamedItem(attributeName, &attribute);
    if (FAILED(hr)) return hr;
    if (!attribute) return S_FALSE;
    if (FAILED(hr = attribute->get_text(text))) return hr;
    return *text ? S_OK : S_FALSE;
}

BOOL HasText(BSTR s) { return s && s[0]; }

// The track ID of a stream element: the "value" of its first child "param"
// named "trackID" (both names in any case); 0 when there is none, and also
// when the value is not a track ID (0, negative or beyond 32 bits).
HRESULT StreamTrackId(IXMLDOMNode* element, DWORD* trackId) {
    *trackId = 0;
    CComPtr<IXMLDOMNodeList> children;
    HRESULT hr = element->get_childNodes(&children);
    if (FAILED(hr)) return hr;
    if (!children) return S_OK;
    for (long i = 0;; ++i) {
        CComPtr<IXMLDOMNode> child;
        if (children->get_item(i, &child) != S_OK || !child) break;
        CComBSTR nodeName;
        if (FAILED(child->get_nodeName(&nodeName)) || !nodeName || _wcsicmp(nodeName, L"param") != 0) continue;
        CComBSTR paramName;
        if (FAILED(hr = AttributeText(child, L"name", &paramName))) return hr;
        if (!paramName || _wcsicmp(paramName, L"trackID") != 0) continue;
        CComBSTR value;
        if (FAILED(hr = AttributeText(child, L"value", &value))) return hr;
        const LONGLONG id = value ? IsoManifestDecimal(value) : 0;
        if (id > 0 && id <= 0xFFFFFFFFLL) *trackId = (DWORD)id;
        break;
    }
    return S_OK;
}
}  // namespace

HRESULT IsoManifestUrl(const WCHAR* manifestName, WCHAR* url, DWORD cch) {
    if (!manifestName || !url) return E_POINTER;
    if (cch == 0) return E_INVALIDARG;
    url[0] = 0;
    if (IsRemoteName(manifestName) || StartsWithNoCase(manifestName, L"file:")) {
        return CopyName(manifestName, url, cch) ? S_OK : HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    if (HasScheme(manifestName) && !(iswalpha(manifestName[0]) && manifestName[1] == L':')) {
        return CopyName(manifestName, url, cch) ? S_FALSE : HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    WCHAR full[kNameChars];
    const DWORD n = GetFullPathNameW(manifestName, kNameChars, full, nullptr);
    if (n == 0) return IsoLastErrorResult();
    if (n >= kNameChars) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    DWORD urlChars = cch;
    const HRESULT hr = UrlCreateFromPathW(full, url, &urlChars, 0);
    if (FAILED(hr)) {
        url[0] = 0;
        return hr;
    }
    return S_OK;
}

LONGLONG IsoManifestDecimal(const WCHAR* text) {
    if (!text) return 0;
    const WCHAR* p = text;
    while (iswspace(*p)) ++p;
    BOOL negative = FALSE;
    if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
    ULONGLONG v = 0;
    const ULONGLONG limit = negative ? 0x8000000000000000ULL : 0x7FFFFFFFFFFFFFFFULL;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        const unsigned d = (unsigned)(*p - L'0');
        v = v > (limit - d) / 10 ? limit : v * 10 + d;
    }
    if (!negative) return (LONGLONG)v;
    return v == 0x8000000000000000ULL ? (LONGLONG)0x8000000000000000LL : -(LONGLONG)v;
}

HRESULT IsoManifestStreamName(const WCHAR* manifestName, const WCHAR* src, WCHAR* out, DWORD cch) {
    if (!manifestName || !src || !out) return E_POINTER;
    if (cch == 0) return E_INVALIDARG;
    out[0] = 0;
    const BOOL remoteSrc = IsRemoteName(src);
    // A relative name only: no other scheme ("file:", drive letters), not rooted,
    // not a network path. An empty src would name the manifest's folder.
    if (!remoteSrc && (!src[0] || HasScheme(src) || src[0] == L'/' || src[0] == L'\\')) return E_ACCESSDENIED;

    WCHAR base[kNameChars];
    const BOOL remoteBase = IsRemoteName(manifestName);
    HRESULT hr = IsoManifestUrl(manifestName, base, kNameChars);
    if (FAILED(hr)) return hr;
    // A manifest behind another kind of URL: only absolute URLs of its streams are taken.
    if (hr == S_FALSE && !remoteSrc) return E_ACCESSDENIED;

    // The combination is refused names that cannot fit its buffer before it
    // sees them: given a very long relative name, the platform's combination
    // has been seen to answer success with the manifest's folder.
    if (wcslen(src) >= kNameChars || wcslen(base) >= kNameChars) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

    // An absolute URL combines to itself.
    WCHAR combined[kNameChars];
    DWORD combinedChars = kNameChars;
    SetLastError(0);
    if (!InternetCombineUrlW(base, src, combined, &combinedChars, ICU_NO_ENCODE)) return IsoLastErrorResult();
    if (combinedChars >= kNameChars || wmemchr(combined, 0, kNameChars) == nullptr)
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

    if (IsRemoteName(combined)) {
        if (!CopyName(combined, out, cch)) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        return S_OK;
    }
    // A relative name under a local manifest: the "file:" URL back to a path
    // (unescaped, with the platform's separators; "file:///C:/x" is C:\x).
    if (remoteBase || !StartsWithNoCase(combined, L"file:")) return E_ACCESSDENIED;
    DWORD pathChars = cch;
    hr = PathCreateFromUrlW(combined, out, &pathChars, 0);
    if (FAILED(hr)) {
        out[0] = 0;
        return hr;
    }
    return S_OK;
}

HRESULT CIsoDmx::GetUpstreamFileName(IPin* peer, BSTR* name) {
    if (name) *name = nullptr;
    if (!name || !peer) return E_POINTER;
    PIN_INFO info;
    info.pFilter = nullptr;
    HRESULT hr = peer->QueryPinInfo(&info);
    if (FAILED(hr)) return hr;
    if (!info.pFilter) return E_UNEXPECTED;
    IFileSourceFilter* fileSource = nullptr;
    hr = info.pFilter->QueryInterface(IID_IFileSourceFilter, (void**)&fileSource);
    info.pFilter->Release();
    if (FAILED(hr) || !fileSource) return E_NOINTERFACE;
    LPOLESTR current = nullptr;
    hr = fileSource->GetCurFile(&current, nullptr);
    fileSource->Release();
    if (FAILED(hr)) {
        CoTaskMemFree(current);
        return hr;
    }
    if (!current) return E_UNEXPECTED;
    *name = SysAllocString(current);
    CoTaskMemFree(current);
    return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT CIsoDmx::ParseIsmManifest(IXMLDOMDocument* document, const WCHAR* elementName, const WCHAR* manifestName,
                                  CIsoDmxSourceList* sources) {
    if (!document || !elementName || !manifestName || !sources) return E_POINTER;
    CComBSTR tag(elementName);
    if (!tag) return E_OUTOFMEMORY;
    CComPtr<IXMLDOMNodeList> elements;
    HRESULT hr = document->getElementsByTagName(tag, &elements);
    if (FAILED(hr)) return hr;
    if (!elements) return S_FALSE;

    // The element of the highest bit rate with both attributes; the first of equals.
    LONGLONG bestRate = 0;
    CComPtr<IXMLDOMNode> best;
    CComBSTR bestSrc;
    for (long i = 0;; ++i) {
        CComPtr<IXMLDOMNode> element;
        if (elements->get_item(i, &element) != S_OK || !element) break;
        CComBSTR src, rate;
        if (FAILED(hr = AttributeText(element, L"src", &src))) return hr;
        if (!HasText(src)) continue;
        if (FAILED(hr = AttributeText(element, L"systemBitrate", &rate))) return hr;
        if (!HasText(rate)) continue;
        const LONGLONG bitrate = IsoManifestDecimal(rate);
        if (bitrate > bestRate) {
            bestRate = bitrate;
            best = element;
            bestSrc.Swap(src);
        }
    }
    if (!best) return S_FALSE;

    DWORD trackId = 0;
    if (FAILED(hr = StreamTrackId(best, &trackId))) return hr;
    if (trackId == 0) return S_FALSE;

    WCHAR name[kNameChars];
    if (FAILED(hr = IsoManifestStreamName(manifestName, bestSrc, name, kNameChars))) {
        TracePrintf("\nCIsoDmx::ParseIsmManifest(%ls): the stream name is not taken: %08lx", elementName, (unsigned long)hr);
        return hr;
    }
    return OpenSourceByName(name, trackId, sources);
}

HRESULT CIsoDmx::OpenManifestSources(IAsyncReader*, IPin* upstream, CIsoDmxSourceList* sources) {
    if (!sources) return E_POINTER;
    CComBSTR name;
    HRESULT hr = GetUpstreamFileName(upstream, &name);
    if (FAILED(hr)) return hr;
    CComPtr<IXMLDOMDocument> document;
    hr = CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, (void**)&document);
    if (FAILED(hr)) return hr;
    if (!document) return E_NOINTERFACE;
    document->put_async(VARIANT_FALSE);
    document->put_validateOnParse(VARIANT_FALSE);
    document->put_resolveExternals(VARIANT_FALSE);
    document->put_preserveWhiteSpace(VARIANT_FALSE);
    // A local manifest is loaded through its "file:" URL: the document takes
    // its name as a URL, and a '%' of a path would read as an escape there.
    WCHAR url[kNameChars];
    CComBSTR location;
    hr = IsoManifestUrl(name, url, kNameChars);
    if (hr == S_OK) {
        location.Attach(SysAllocString(url));
        if (!location) return E_OUTOFMEMORY;
    }
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BSTR;
    source.bstrVal = location ? (BSTR)location : (BSTR)name;  // still owned by its holder
    VARIANT_BOOL loaded = VARIANT_FALSE;
    hr = document->load(source, &loaded);
    if (FAILED(hr)) return hr;
    if (loaded != VARIANT_TRUE) return E_UNEXPECTED;
    // The video stream's source first, then the audio stream's.
    if (FAILED(hr = ParseIsmManifest(document, L"video", name, sources))) return hr;
    if (FAILED(hr = ParseIsmManifest(document, L"audio", name, sources))) return hr;
    return S_OK;
}
