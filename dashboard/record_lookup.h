// Whether a round or a board is in the store, so that a page asking for one
// that is not gets a 404 rather than the store's error.
#pragma once

#include <string>

struct StoreDb;

// False with the reason when the store cannot be read; *found says whether
// the record is there.
bool RoundExists(StoreDb *db, const std::string &uuid, bool *found, std::string *error);
bool BoardExists(StoreDb *db, const std::string &uuid, int boardIndex, bool *found, std::string *error);
