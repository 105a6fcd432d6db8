// The media SDK's base layer as the module uses it: one include for filter code.
#pragma once
#include <windows.h>
#include <ole2.h>
#include <dshow.h>
#include <amvideo.h>
#include <dvdmedia.h>
#include <mmreg.h>
#include <uuids.h>
#include "platform/critsec.h"
#include "platform/combase.h"
#include "platform/mtype.h"
#include "platform/fourcc.h"
#include "platform/arith.h"
#include "platform/comptr.h"
#include "platform/bstr.h"
#include "platform/growarray.h"
#include "platform/guids.h"
