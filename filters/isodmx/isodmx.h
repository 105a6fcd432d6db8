// The ISO demultiplexer filter.
#pragma once
#include "filters/isodmx/source.h"

class CIsoDmx {
public:
    // Opens a file name or an http, https or ftp URL as a new source behind a
    // cached reader and appends it to sources (taking it over). wantedTrackId 0
    // keeps every track of the file. Nothing is appended on failure.
    static HRESULT OpenSourceByName(const WCHAR* name, DWORD wantedTrackId, CIsoDmxSourceList* sources);
};
