// Synthetic board records for the benchmarks, loaded by the database itself
// in a few statements: millions in minutes, not hours.
#pragma once

#include "store_db.h"

// Boards [from, to): 32 a round, 8 stations, one board every 0.47 s back
// from now, 5 % failed (the image's "FAIL"), each with serial number g and
// a UID of its own (on PostgreSQL md5 of g as text); then their summary
// rows. The schema must be there; db is opened for writing.
bool LoadSyntheticRecords(StoreDb *db, long from, long to);
