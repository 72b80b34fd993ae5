/* Test plug-in for device type 6 (HB): HB_init gives no descriptor. */
#include "LuDevicePlugin.h"

static int g_entry_calls_;

LU_PLUGIN_EXPORT _MSDeviceDesc* HB_init(void) {
    __atomic_add_fetch(&g_entry_calls_, 1, __ATOMIC_SEQ_CST);
    return NULL;
}

/* Test query: how often HB_init ran. */
LU_PLUGIN_EXPORT int HB_TestEntryCalls(void) {
    return __atomic_load_n(&g_entry_calls_, __ATOMIC_SEQ_CST);
}
