// The ISO filter's own rules apart from a graph: buffer decisions, accepted
// input types, seeking answers without pins, the 'yuv2' converter.
#include <gtest/gtest.h>
#include "filters/common/sampleconverter.h"
#include "filters/isodmx/isodmx.h"
#include "support/graph.h"
#include "support/memreader.h"

namespace {

// Grants what it is asked, or fewer buffers when told to.
class FakeAllocator : public IMemAllocator {
public:
    // SetProperties stores the request here unreduced, so a test can check what the filter wanted
    // even when the grant is smaller.
    ALLOCATOR_PROPERTIES asked = {};
    LONG grantFewer = 0;
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The counts are fixed and Release deletes nothing, because the tests keep this object on the
    // stack.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* r, ALLOCATOR_PROPERTIES* a) override {
        asked = *r;
        *a = *r;
        a->cBuffers -= grantFewer;
        // Success is returned even for a reduced grant, so a caller learns of the shortfall only
        // by comparing cBuffers.
        return S_OK;
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit() override { return S_OK; }
    STDMETHODIMP Decommit() override { return S_OK; }
    STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
};

// Holds one reference to the filter for the length of a test. Declare it after the ComScope, as
// the tests do, so that it is destroyed first.
struct Filter {
    Filter() {
        HRESULT hr = S_OK;
        f = static_cast<CIsoDmx*>(static_cast<CBaseFilter*>(CIsoDmx::CreateInstance(nullptr, &hr)));
        static_cast<IBaseFilter*>(f)->AddRef();
    }
    ~Filter() { static_cast<IBaseFilter*>(f)->Release(); }
    CIsoDmx* f;
};

}  // namespace

TEST(IsoDmx, BufferCountsFollowTheSampleSize) {
    graph::ComScope com;
    Filter h;
    ASSERT_EQ(h.f->AddOutputPin(FALSE), S_OK);
    CBaseDmxOutputPin* pin = h.f->GetOutputPin(0);
    // size -> buffers asked; a pin whose samples are all empty gets 2 of 4096 bytes.
    const struct { int size; LONG count; LONG bytes; } cases[] = {
        { 2000000, 5, 2000000 }, { 1000000, 10, 1000000 }, { 312500, 32, 312500 }, { 10, 32, 10 },
        { 3333334, 2, 3333334 }, { 0, 2, 4096 } };
    // The expected counts fit 10,000,000 bytes divided by the sample size, rounded down and capped
    // at 32: 2000000 gives 5, 3333334 gives 2 (three would pass the total), and 10 stops at 32.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        pin->SetBufferSize(c.size);
        FakeAllocator alloc;
        // One buffer of one byte is requested, so the larger numbers expected below can only come
        // from the pin's size.
        ALLOCATOR_PROPERTIES req = { 1, 1, 8, 4 };
        EXPECT_EQ(h.f->DecideBufferSize(1, &alloc, &req), S_OK);
        EXPECT_EQ(alloc.asked.cBuffers, c.count);
        EXPECT_EQ(alloc.asked.cbBuffer, c.bytes);
        EXPECT_EQ(alloc.asked.cbAlign, 8);  // alignment and prefix as the caller gave them
        EXPECT_EQ(alloc.asked.cbPrefix, 4);
        EXPECT_EQ(pin->BufferCount(), c.count);
    }
    // This size asks for 5 buffers and the allocator grants 4 with S_OK; the filter must notice
    // the difference and fail.
    pin->SetBufferSize(2000000);
    FakeAllocator stingy;
    stingy.grantFewer = 1;
    ALLOCATOR_PROPERTIES req = {};
    EXPECT_EQ(h.f->DecideBufferSize(1, &stingy, &req), E_FAIL);
}

TEST(IsoDmx, InputTypesAndSeekingWithoutPins) {
    graph::ComScope com;
    Filter h;
    const struct { const GUID* major; const GUID* sub; HRESULT want; } cases[] = {
        { &MEDIATYPE_Stream, &MEDIASUBTYPE_VISO, S_OK },  { &MEDIATYPE_Stream, &MEDIASUBTYPE_OSIV, S_OK },
        { &MEDIATYPE_Stream, &MEDIASUBTYPE_VISM, S_OK },  { &MEDIATYPE_Stream, &MEDIASUBTYPE_QTMovie, S_OK },
        { &GUID_NULL, &GUID_NULL, S_OK },                 { &MEDIATYPE_Stream, &MEDIASUBTYPE_IsoStreamExtra, S_OK },
        { &MEDIATYPE_Video, &MEDIASUBTYPE_VISO, S_FALSE }, { &MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System, S_FALSE },
    };
    // S_FALSE is a success code too, so the results are compared exactly. The VISO subtype under a
    // video major type shows that a known subtype alone is not enough.
    for (const auto& c : cases) {
        CMediaType mt(c.major);
        mt.SetSubtype(c.sub);
        EXPECT_EQ(h.f->CheckInputType(0, &mt), c.want);
    }
    CMediaType offered;
    EXPECT_EQ(h.f->GetPinMediaType(0, 0, &offered), S_OK);
    EXPECT_TRUE(IsEqualGUID(*offered.Subtype(), MEDIASUBTYPE_VISO));
    EXPECT_EQ(h.f->GetPinMediaType(0, 1, &offered), VFW_S_NO_MORE_ITEMS);

    LONGLONG v = 0;
    EXPECT_EQ(h.f->GetCurrentPosition(&v), E_UNEXPECTED);
    // The null pointer is reported ahead of the missing pins, which would give E_UNEXPECTED.
    EXPECT_EQ(h.f->GetCurrentPosition(nullptr), E_POINTER);
    EXPECT_EQ(h.f->ConvertFromReferenceTime(10, &v), E_NOTIMPL);
    EXPECT_EQ(h.f->ConvertToReferenceTime(7, &v), S_OK);  // without a video pin: unchanged
    EXPECT_EQ(v, 7);
    // v still holds 7 from the conversion above, so the zero checked next must have been written
    // by this call.
    EXPECT_EQ(h.f->GetDuration(&v), S_OK);
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(h.f->CheckRate(0.0));
    EXPECT_TRUE(h.f->CheckRate(-1.0));
    // The filter answers its seeking only under the private identifier.
    IMediaSeeking* ms = nullptr;
    EXPECT_EQ(static_cast<IBaseFilter*>(h.f)->QueryInterface(IID_IMediaSeeking, (void**)&ms), E_NOINTERFACE);
    ASSERT_EQ(static_cast<IBaseFilter*>(h.f)->QueryInterface(IID_IVornFilterSeeking, (void**)&ms), S_OK);
    // Gives back the reference from QueryInterface; otherwise the filter would outlive h.
    ms->Release();
}

TEST(SampleConverter, Yuv2BecomesYuy2) {
    MemReader* reader = new MemReader({ 0x10, 0x20, 0x30, 0x40, 0x00, 0x80, 0xFF, 0x7F, 0x55 });
    for (BOOL toRenderer : { FALSE, TRUE }) {
        CYUY2SampleConverter c(toRenderer);
        BYTE out[9] = {};
        ASSERT_EQ(c.Convert(reader, 0, out, 9), S_OK);
        // The second byte of each pair has its top bit flipped, which turns signed chroma into
        // unsigned: 0x20 becomes 0xA0, 0x80 becomes 0x00 and 0x7F becomes 0xFF. The first byte,
        // luma, is unchanged, and both values of toRenderer must give the same result.
        const BYTE want[9] = { 0x10, 0xA0, 0x30, 0xC0, 0x00, 0x00, 0xFF, 0xFF, 0x55 };  // the odd byte stays
        EXPECT_EQ(0, memcmp(out, want, 9)) << toRenderer;
    }
    // The base class converts nothing itself and says so with an error.
    CBaseSampleConverter plain;
    BYTE b[1];
    EXPECT_EQ(plain.Convert(reader, 0, b, 1), E_NOTIMPL);
    reader->Release();
}
