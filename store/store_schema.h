// The store's schema, one for both engines, and its migrations. A migration
// only adds (tables, columns with defaults, indexes), so a writer that
// knows an older version keeps writing; a migration that older writers
// could not live with raises the schema's "oldest writer" mark instead.
#pragma once

#include "store_db.h"

#include <string>

constexpr int kStoreSchemaVersion = 2;

// Brings the schema up to target_version (kStoreSchemaVersion unless a test
// asks for an older one). False with a message when the database needs a
// newer writer, or when this role may not create or change the schema.
bool SchemaMigrate(StoreDb *db, int target_version, std::string *error);
// Checks without changing anything: false when the schema is missing, older
// than this program needs, or needs a newer writer.
bool SchemaCheck(StoreDb *db, std::string *error);
// The version stored in the database, 0 when there is none.
int SchemaVersion(StoreDb *db);
