// TIdRawClient only publishes what TIdRawBase holds; this unit has no code of its own.
#include "IdRawClient.h"
