/*
 * Opens a named file as a sample source and appends it to the caller's list. Reads go through a
 * buffered reader: a clone if the file reader already offers one, otherwise a new one created
 * around it. The source is built on that reader and joins the list last.
 */
#include "filters/isodmx/isodmx.h"
#include "filters/isodmx/sourcefile.h"
#include "filters/common/bufferedreader.h"

HRESULT CIsoDmx::OpenSourceByName(const WCHAR* name, DWORD wantedTrackId, CIsoDmxSourceList* sources) {
    if (!name || !sources) return E_POINTER;
    HRESULT hr = S_OK;
    CIsoDmxSourceFile* file = new CIsoDmxSourceFile(name, &hr);
    if (!file) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete file;
        return hr;
    }
    IAsyncReader* reader = nullptr;
    if (FAILED(hr = file->NonDelegatingQueryInterface(IID_IAsyncReader, (void**)&reader))) {
        delete file;
        return hr;
    }
    // From here the file reader lives by its references.
    IBufferedAsyncReader* cached = nullptr;
    IBufferedAsyncReader* existing = nullptr;
    if (SUCCEEDED(reader->QueryInterface(IID_IBufferedAsyncReader, (void**)&existing)) && existing) {
        hr = existing->Clone(&cached);
        existing->Release();
    } else {
        hr = CBufferedAsyncReader::Create(reader, &cached);
    }
    reader->Release();
    if (FAILED(hr)) return hr;
    if (!cached) return E_OUTOFMEMORY;
    CIsoDmxSource* source = new CIsoDmxSource(cached, wantedTrackId);
    cached->Release();
    if (!source) return E_OUTOFMEMORY;
    // After a failed append the source still belongs to this function, which has to delete it.
    if (FAILED(hr = sources->Append(&source))) {
        delete source;
        return hr;
    }
    return S_OK;
}
