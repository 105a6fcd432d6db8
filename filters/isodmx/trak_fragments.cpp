// Movie fragments read on demand. An unfragmented track has nothing to load.
#include "filters/isodmx/trak.h"

HRESULT trakBox::SeekFragment(LONGLONG) { return S_OK; }
HRESULT trakBox::LoadFragmentsToTime(LONGLONG) { return S_OK; }
HRESULT trakBox::LoadFragmentsToSample(LONGLONG) { return S_OK; }
