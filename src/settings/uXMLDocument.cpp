#include "uXMLDocument.h"
