/* Stub test plug-in, built once for each behaviour the tests need (see CMakeLists.txt): a
 * plug-in that refuses every log-on, and plug-ins the loader must refuse, each wrong in one
 * way. Its name X and behaviour come from compile definitions:
 *   LU_TEST_NAME          X; the loader looks for X_init
 *   LU_TEST_DESC_TYPE     the device type its descriptor claims
 *   LU_TEST_INIT_RESULT   what its Init returns
 *   LU_TEST_REFUSE_LOGON  Logon refuses (returns -1)
 *   LU_TEST_NO_PUSH       the descriptor lacks PushDefEvent
 *   LU_TEST_NO_DESC       X_init gives no descriptor
 *   LU_TEST_NULL_ENTRY    X_init is exported, but at a null address
 *   LU_TEST_MISSPELT      exports X_Init instead of X_init
 *   LU_TEST_HELD_INIT     with LU_TEST_HOLD_INIT in the environment, Init waits inside the
 *                         plug-in until the test lets it go (bounded)
 * Written in C with nothing but static data, so that dlclose really unloads it. */
#include "LuDevicePlugin.h"

#include <stddef.h>
#ifdef LU_TEST_HELD_INIT
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#endif

#define LU_TEST_CAT_(a, b) a##b
#define LU_TEST_CAT(a, b) LU_TEST_CAT_(a, b)
#define LU_TEST_STR_(a) #a
#define LU_TEST_STR(a) LU_TEST_STR_(a)

#ifdef LU_TEST_HELD_INIT
/* Init holds the loader while it waits here, so a test sees what else has to wait for a load.
 * Bounded: a test that never lets it go still ends. */
static pthread_mutex_t g_init_mutex_ = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_init_cv_ = PTHREAD_COND_INITIALIZER;
static int g_init_entered_;
static int g_init_released_;
enum { kInitLimitSeconds = 20 };

static void WaitUntil(const int* flag) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += kInitLimitSeconds;
    while (!*flag) {
        if (pthread_cond_timedwait(&g_init_cv_, &g_init_mutex_, &deadline) != 0) break;
    }
}
#endif

static int Init(void) {
#ifdef LU_TEST_HELD_INIT
    if (getenv("LU_TEST_HOLD_INIT") == NULL) return LU_TEST_INIT_RESULT;
    pthread_mutex_lock(&g_init_mutex_);
    g_init_entered_ = 1;
    pthread_cond_broadcast(&g_init_cv_);
    WaitUntil(&g_init_released_);
    g_init_entered_ = 0;
    pthread_mutex_unlock(&g_init_mutex_);
#endif
    return LU_TEST_INIT_RESULT;
}
static int Uninit(void) {
    return 0;
}
static int g_logon_calls_;

static int Logon(const char* ip, int port, const char* user, const char* pwd) {
    (void)ip, (void)port, (void)user, (void)pwd;
    __atomic_add_fetch(&g_logon_calls_, 1, __ATOMIC_SEQ_CST);
#ifdef LU_TEST_REFUSE_LOGON
    return -1;
#else
    return 1;
#endif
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
    .type = LU_TEST_DESC_TYPE,
    .name = "DEV_" LU_TEST_STR(LU_TEST_NAME),
    .Init = Init,
    .Uninit = Uninit,
    .Logon = Logon,
    .Logoff = Logoff,
    .GetState = GetState,
    .Start_Previewer = Start,
    .Stop_Previewer = Stop,
    .PushDefEvent = LU_TEST_PUSH,
};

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

/* Test query: how often Logon was asked. */
LU_PLUGIN_EXPORT int LU_TEST_CAT(LU_TEST_NAME, _TestLogonCalls)(void) {
    return __atomic_load_n(&g_logon_calls_, __ATOMIC_SEQ_CST);
}

#ifdef LU_TEST_HELD_INIT
/* Test queries: wait (bounded) until Init runs, and whether it still waits; let it go. */
LU_PLUGIN_EXPORT int LU_TEST_CAT(LU_TEST_NAME, _TestAwaitInit)(void) {
    pthread_mutex_lock(&g_init_mutex_);
    WaitUntil(&g_init_entered_);
    const int entered = g_init_entered_;
    pthread_mutex_unlock(&g_init_mutex_);
    return entered;
}
LU_PLUGIN_EXPORT int LU_TEST_CAT(LU_TEST_NAME, _TestInitWaits)(void) {
    pthread_mutex_lock(&g_init_mutex_);
    const int entered = g_init_entered_;
    pthread_mutex_unlock(&g_init_mutex_);
    return entered;
}
LU_PLUGIN_EXPORT void LU_TEST_CAT(LU_TEST_NAME, _TestReleaseInit)(void) {
    pthread_mutex_lock(&g_init_mutex_);
    g_init_released_ = 1;
    pthread_cond_broadcast(&g_init_cv_);
    pthread_mutex_unlock(&g_init_mutex_);
}
#endif
