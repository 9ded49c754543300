// Loads synthetic board records into a store, for the dashboard's benchmark:
//
//   store_synthetic_load DB FROM TO   (DB as --db gives it, opened by its owner)
//
// Creates the schema when it is missing, then boards [FROM, TO) as
// synthetic_records.h describes them.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "store.h"
#include "store_db.h"
#include "synthetic_records.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: store_synthetic_load DB FROM TO\n");
        return 2;
    }
    const long from = std::atol(argv[2]), to = std::atol(argv[3]);
    std::string error;
    StoreTarget target;
    StoreDb db;
    if (!StoreInit(argv[1], &error) || !StoreParseTarget(argv[1], &target, &error) ||
        !DbOpen(target, false, StoreOptions{}, &db, &error)) {
        std::fprintf(stderr, "store_synthetic_load: %s\n", error.c_str());
        return 1;
    }
    const bool loaded = LoadSyntheticRecords(&db, from, to);
    DbClose(&db);
    return loaded ? 0 : 1;
}
