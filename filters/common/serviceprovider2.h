// The family's dispatch-style service provider: IDispatch's four operations,
// then GetService with a type object whose GUID names the service.
#pragma once
#include "platform/streams.h"
#include <oaidl.h>

// {8F10F540-7F5D-3F37-8D79-1E0AEB074AA0}
static const IID IID_IServiceProvider2 = { 0x8F10F540, 0x7F5D, 0x3F37, { 0x8D, 0x79, 0x1E, 0x0A, 0xEB, 0x07, 0x4A, 0xA0 } };

struct IServiceProvider2 : public IDispatch {
    // typeObject: an automation type object; its GUID accessor sits in slot 18 of its table.
    virtual HRESULT STDMETHODCALLTYPE GetService(IUnknown* typeObject, VARIANT* result) = 0;
};
__CRT_UUID_DECL(IServiceProvider2, 0x8F10F540, 0x7F5D, 0x3F37, 0x8D, 0x79, 0x1E, 0x0A, 0xEB, 0x07, 0x4A, 0xA0)
