// The one include for Windows interfaces. On Windows it is the SDK; elsewhere it is
// our stand-in layer, which declares only what this system calls.
#pragma once

#ifdef _WIN32
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#  include <setupapi.h>
#  include <dbt.h>
#  include <shellapi.h>
extern "C" {
#  include <hidsdi.h>
#  include <hidpi.h>
}
#else
#  include "win/types.h"
#  include "win/kernel.h"
#endif
