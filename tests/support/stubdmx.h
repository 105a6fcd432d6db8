// A demultiplexer on the framework whose format hooks are stubs: it accepts any
// stream, keeps the input reader, and makes one output pin offering a stream type.
#pragma once
#include "filters/common/basedmx.h"
#include "filters/common/dmxinputpin.h"
#include "filters/common/dmxoutputpin.h"

// {6A1C6E1D-9D43-4C7E-8E55-3F1B2C7A0D01}
static const CLSID CLSID_StubDmx = { 0x6A1C6E1D, 0x9D43, 0x4C7E, { 0x8E, 0x55, 0x3F, 0x1B, 0x2C, 0x7A, 0x0D, 0x01 } };

// An output pin without a track: it offers what the filter's media-type hook
// gives, reads through the filter's input reader and ends its stream at once
// when it runs.
class CStubOutputPin : public CBaseDmxOutputPin {
public:
    CStubOutputPin(CBaseDmx* filter, int index, HRESULT* phr, LPCWSTR name) : CBaseDmxOutputPin(filter, index, phr, name) {}
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        return m_pDmx->GetPinMediaType(OutputIndex() + 1, position, mt);
    }
    HRESULT Process() override {
        ++processRuns;
        if (endOnRun) DeliverEndOfStream();
        return S_OK;
    }
    bool endOnRun = true;
    int processRuns = 0;
protected:
    IAsyncReader* GetSourceReader() override { return m_pDmx->GetInputReader(); }
};

class CStubDmx : public CBaseDmx {
public:
    explicit CStubDmx(HRESULT* phr, int capacity = 16, int outputsOnConnect = 1)
        : CBaseDmx(CLSID_StubDmx, L"Stub Demultiplexer", nullptr, phr, capacity), m_outputsOnConnect(outputsOnConnect) {}

    HRESULT CompleteInputConnect(int pinIndex, IPin* peer) override {
        HRESULT hr = CBaseDmx::CompleteInputConnect(pinIndex, peer);
        if (FAILED(hr) || pinIndex != 0) return hr;
        ++connects;
        if (failConnect) return E_FAIL;
        for (int i = 0; i < m_outputsOnConnect; ++i) AddOutputPin(FALSE);
        return S_OK;
    }
    HRESULT BreakInputConnect(int pinIndex) override {
        if (pinIndex == 0) RemoveOutputPins();
        return CBaseDmx::BreakInputConnect(pinIndex);
    }
    HRESULT GetPinMediaType(int pinIndex, int position, CMediaType* mt) override {
        if (pinIndex < 1 || position != 0) return VFW_S_NO_MORE_ITEMS;
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_Stream);
        mt->SetSubtype(&MEDIASUBTYPE_NULL);
        return S_OK;
    }
    CStubOutputPin* StubPin(int i) { return static_cast<CStubOutputPin*>(GetOutputPin(i)); }
    int connects = 0;
    bool failConnect = false;
protected:
    CBaseDmxOutputPin* NewOutputPin(int index, HRESULT* phr, LPCWSTR name) override {
        return new CStubOutputPin(this, index, phr, name);
    }
private:
    int m_outputsOnConnect;
};
