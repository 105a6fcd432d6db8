// A compressed movie header ('cmov'): its compression type from 'dcom' and the
// memory reader that serves the inflated movie from 'cmvd' while it is parsed.
#pragma once
#include "filters/isodmx/box.h"
#include "filters/isodmx/sourcefile.h"

class cmovBox : public Box {
public:
    // From the 'cmov' header; the memory reader starts empty, held by the box.
    // m_memory is null when it could not be made.
    explicit cmovBox(Box& header);
    ~cmovBox() override;
    cmovBox(const cmovBox&) = delete;
    cmovBox& operator=(const cmovBox&) = delete;

    DWORD m_compressionType;   // from 'dcom'; 0 until read
    CReadFromBuffer* m_memory; // one reference, the box's
};
