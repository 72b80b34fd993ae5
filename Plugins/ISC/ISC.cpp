#include "LuDevicePlugin.h"

extern "C" LU_PLUGIN_EXPORT _MSDeviceDesc* TQISC_init(void) { return nullptr; }
