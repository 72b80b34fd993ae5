#include "stdafx.h"

QString path_process;
bool is_local_resources = false;
