#include "DeviceDescMgr.h"
