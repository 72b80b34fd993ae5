// Flat C API of libLuSdk: log on to devices and show their channels in native windows.
#pragma once

#include "LuDevicePlugin.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LU_SDK_API __attribute__((visibility("default")))

// Opaque to the library; only passed through.
typedef struct _S_ALARM_BASE_INFO _S_ALARM_BASE_INFO;
typedef enum _E_PTZ_COMMAND_ { PTZ_COMMAND_NONE_ = 0 } _E_PTZ_COMMAND_;

typedef void (*LU_SDK_MESSAGE_CALLBACK)(int, int, _S_ALARM_BASE_INFO*, char*, unsigned int, void*);

LU_SDK_API int LU_SDK_Init(void);
LU_SDK_API void LU_SDK_UnInit(void);
LU_SDK_API int LU_SDK_SetMessageCallBack(LU_SDK_MESSAGE_CALLBACK callback, void* user);
LU_SDK_API int LU_SDK_LogOn(int dev_type, const char* ip, int port, const char* user,
                            const char* pwd);
LU_SDK_API int LU_SDK_GetChannelNum(int device_handle);
LU_SDK_API void LU_SDK_LogOff(int device_handle);
LU_SDK_API int LU_SDK_GetState(int device_handle);
LU_SDK_API int LU_SDK_StartPreview(int device_handle, const char* channel, int reserved1,
                                   int reserved2, unsigned int window);
LU_SDK_API void LU_SDK_StopPreview(int preview_handle);
LU_SDK_API int LU_SDK_CapturePicture(int preview_handle, int type, char* path);
LU_SDK_API int LU_SDK_StartPTZControl(int handle, _E_PTZ_COMMAND_ command, int speed);
LU_SDK_API int LU_SDK_StopPTZControl(int handle, _E_PTZ_COMMAND_ command, int speed);
LU_SDK_API int LU_SDK_StartTalkback(int a, int b, int c);
LU_SDK_API int LU_SDK_StopTalkback(int a);
LU_SDK_API int LU_SDK_PushDevEvent(int preview_handle, DEF_EVENT_ event, const char* data);

#ifdef __cplusplus
}  // extern "C"
#endif
