// Trace levels defined by librulebook; the daemon sets them from its
// trace-flag file.
#pragma once

#include "Trace.h"

extern int appStoreFlowvalue;
extern int depGenFlowvalue;
extern int depStoreFlowvalue;
extern int pdcFlowvalue;
extern int hashGenFlagvalue;

// Trace levels: a line of level n is written when pdcFlowvalue >= n.
#define PDC_TRACE(level, ...) WARD_TRACE(pdcFlowvalue, (level)-1, __VA_ARGS__)
#define PDC_TRACING(level) WARD_TRACING(pdcFlowvalue, (level)-1)
