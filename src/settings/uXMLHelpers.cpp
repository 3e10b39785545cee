#include "uXMLHelpers.h"
