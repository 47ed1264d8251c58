/*
 * Resets a folding-point record, which must not be null, to zeros.
 */
#include "common/bcc_records.h"

void BccClearFoldingPoints(BccFoldingPoints* points) { *points = BccFoldingPoints{{0, 0}, {0, 0}, {0, 0}}; }
