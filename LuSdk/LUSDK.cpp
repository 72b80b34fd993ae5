#include "LUSDK.h"

int LU_SDK_Init(void) { return 0; }
void LU_SDK_UnInit(void) {}
