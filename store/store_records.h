// The records the station hands to the store, as the JSON objects that are
// queued, spooled and applied to the database. Applying one is idempotent:
// a record sent twice (a spool sent again, by two stations) is written once.
#pragma once

#include "store.h"
#include "store_db.h"

#include <nlohmann/json.hpp>

nlohmann::json RoundRecord(const StoreRound &round);
nlohmann::json BoardRecord(const std::string &round_uuid, const StoreBoard &board);
nlohmann::json PhaseRecord(const std::string &round_uuid, const StorePhase &event);
nlohmann::json RoundEndRecord(const std::string &round_uuid, const StoreRoundEnd &end);
nlohmann::json HeartbeatRecord(const std::string &round_uuid);

// Whether a record of this kind is kept in the spool when it cannot be
// written (phase events and heartbeats only matter while they are live).
bool RecordIsSpooled(const nlohmann::json &record);

// Writes a list of records in one transaction.
DbResult ApplyRecords(StoreDb *db, const std::vector<nlohmann::json> &records);
