// The Windows station keeps JSON and CSV results only: no store yet.
#include "round_store.h"

// Succeeds with a null store, which the header also gives for "none", so a station without a store
// starts like one told to use none. The functions below ignore the null pointer.
bool OpenRoundStore(const StationOptions &, const std::string &, RoundStore **store, std::string *)
{
    *store = nullptr;
    return true;
}

void CloseRoundStore(RoundStore *) {}
void StoreRoundBegins(RoundStore *, const RoundInfo &, const std::string &) {}
void StoreHeartbeatIfDue(RoundStore *, int64_t) {}
void StoreBoardPhase(RoundStore *, int, const std::string &, const std::string &, const std::string &, int, bool) {}
void StoreBoardFinished(RoundStore *, int, const BoardResult &, const std::string &, const std::string &) {}
void StoreRoundEnds(RoundStore *, const std::vector<BoardResult> &) {}
// The request is dropped. TakeSerialAnswers below returns an empty list, so no answer comes for
// the board, not even one with an error.
void AskSerial(RoundStore *, int, const std::string &) {}

std::vector<SerialAnswer> TakeSerialAnswers(RoundStore *)
{
    return {};
}

std::vector<std::string> TakeStoreNotices()
{
    return {};
}
