/* Test plug-in for device type 5 (SN): a complete descriptor, but no SN_init to reach it. */
#include "LuDevicePlugin.h"

static int Init(void) {
    return 1;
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
static int Push(int preview_id, DEF_EVENT_ event, const char* data) {
    (void)event, (void)data;
    return preview_id;
}

static _MSDeviceDesc g_desc_ = {5,        "DEV_SN", Init, Uninit, Logon, Logoff,
                                GetState, Start,    Stop, {0},    Push};

/* Misspelt on purpose: the loader looks for SN_init. */
LU_PLUGIN_EXPORT _MSDeviceDesc* SN_Init(void) {
    return &g_desc_;
}
