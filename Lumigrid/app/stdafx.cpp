/*
 * Holds the shared application directory, empty until start-up sets it.
 */
#include "app/stdafx.h"

QString path_process;
