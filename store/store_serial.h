// Serial numbers: one per UID, from the engine's own counter (PostgreSQL's
// sequence board_serial; SQLite's AUTOINCREMENT key under BEGIN IMMEDIATE),
// so that stations allocating at the same moment never get the same one.
#pragma once

#include "store_db.h"

#include <cstdint>
#include <optional>
#include <string>

bool AllocateSerial(StoreDb *db, const std::string &uid, const std::string &station,
                    std::optional<uint64_t> serial_first, uint64_t *serial, std::string *error);
