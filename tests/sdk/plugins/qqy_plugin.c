/* Test plug-in for device type 7 (QQY): refuses every log-on. */
#include "LuDevicePlugin.h"

static int g_logon_calls_;

static int Init(void) {
    return 1;
}
static int Uninit(void) {
    return 0;
}
static int Logon(const char* ip, int port, const char* user, const char* pwd) {
    (void)ip, (void)port, (void)user, (void)pwd;
    __atomic_add_fetch(&g_logon_calls_, 1, __ATOMIC_SEQ_CST);
    return -1;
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
static int Push(int preview_id, DEF_EVENT_ event, const char* data) {
    (void)event, (void)data;
    return preview_id;
}

static _MSDeviceDesc g_desc_ = {7,        "DEV_QQY", Init, Uninit, Logon, Logoff,
                                GetState, Start,     Stop, {0},    Push};

LU_PLUGIN_EXPORT _MSDeviceDesc* QQY_init(void) {
    return &g_desc_;
}

/* Test query: how often Logon was asked. */
LU_PLUGIN_EXPORT int QQY_TestLogonCalls(void) {
    return __atomic_load_n(&g_logon_calls_, __ATOMIC_SEQ_CST);
}
