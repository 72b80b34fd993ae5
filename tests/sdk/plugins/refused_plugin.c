/* Test plug-in the loader must refuse, built once for each way of being wrong (see
 * CMakeLists.txt). Its name X and the flaw come from compile definitions:
 *   LU_TEST_NAME        X; the loader looks for X_init
 *   LU_TEST_DESC_TYPE   the device type its descriptor claims
 *   LU_TEST_INIT_RESULT what its Init returns
 *   LU_TEST_NO_PUSH     the descriptor lacks PushDefEvent
 *   LU_TEST_NO_DESC     X_init gives no descriptor
 *   LU_TEST_NULL_ENTRY  X_init is exported, but at a null address
 *   LU_TEST_MISSPELT    exports X_Init instead of X_init
 * Written in C with nothing but static data, so that dlclose really unloads it. */
#include "LuDevicePlugin.h"

#include <stddef.h>

#define LU_TEST_CAT_(a, b) a##b
#define LU_TEST_CAT(a, b) LU_TEST_CAT_(a, b)

static int Init(void) {
    return LU_TEST_INIT_RESULT;
}
static int Uninit(void) {
    return 0;
}
static int Logon(const char* ip, int port, const char* user, const char* pwd) {
    (void)ip, (void)port, (void)user, (void)pwd;
    return 1;
}
static void Logoff(int login_id) {
    (void)login_id;
}
static int GetState(int login_id) {
    return login_id;
}
static int Start(int login_id, const char* channel, int r1, int r2, unsigned int window) {
    (void)channel, (void)r1, (void)r2, (void)window;
    return login_id;
}
static void Stop(int preview_id) {
    (void)preview_id;
}
#ifdef LU_TEST_NO_PUSH
#define LU_TEST_PUSH NULL
#else
static int Push(int preview_id, DEF_EVENT_ event, const char* data) {
    (void)event, (void)data;
    return preview_id;
}
#define LU_TEST_PUSH Push
#endif

__attribute__((used)) static _MSDeviceDesc g_desc_ = {
    LU_TEST_DESC_TYPE, "DEV_TEST", Init, Uninit, Logon,       Logoff,
    GetState,          Start,      Stop, {0},    LU_TEST_PUSH};

#if defined(LU_TEST_NULL_ENTRY)
/* An indirect function whose resolver finds nothing: dlsym answers null without an error. */
static PFN_DEV_ENTRY ResolveNothing(void) {
    return NULL;
}
LU_PLUGIN_EXPORT _MSDeviceDesc* LU_TEST_CAT(LU_TEST_NAME, _init)(void)
    __attribute__((ifunc("ResolveNothing")));
#elif defined(LU_TEST_MISSPELT)
LU_PLUGIN_EXPORT _MSDeviceDesc* LU_TEST_CAT(LU_TEST_NAME, _Init)(void) {
    return &g_desc_;
}
#else
LU_PLUGIN_EXPORT _MSDeviceDesc* LU_TEST_CAT(LU_TEST_NAME, _init)(void) {
#ifdef LU_TEST_NO_DESC
    return NULL;
#else
    return &g_desc_;
#endif
}
#endif
