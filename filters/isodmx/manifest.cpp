// Smooth Streaming manifests: not opened yet.
#include "filters/isodmx/isodmx.h"

HRESULT CIsoDmx::OpenManifestSources(IAsyncReader*, IPin*, CIsoDmxSourceList*) { return E_NOTIMPL; }
