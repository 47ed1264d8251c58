// Placeholder; the driver follows.
#include "pipeline/pipeline.h"
