/*
 * Holds the definition of the global path_process, which is empty until assigned.
 */
#include "stdafx.h"

QString path_process;
