#include "LuDevicePlugin.h"

extern "C" LU_PLUGIN_EXPORT _MSDeviceDesc* TQ_init(void) { return nullptr; }
