#pragma once

#include "host_abi/module_info.h"

// The module information record the host reads; defined with the plug-in entry.
extern "C" ModuleInfo g_maxon;
