// Manager behind the LU_SDK_* API: handle tables and plug-in loader.
#pragma once
