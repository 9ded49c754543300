// The decision of a board's outcome from what its worker reported and how
// the round ended it: a pure function of the facts.
#pragma once

#include <string>

#include "board_result.h"
#include "image_reply.h"

enum class Ending {
    None,
    Interrupted,  // Ctrl-C, SIGTERM, SIGHUP
    TimedOut,
};

struct BoardFacts {
    bool burnRound = false;
    bool openReported = false, uidReported = false, burnReported = false;
    int openCode = 0, uidCode = 0, burnCode = 0;
    std::string openReason;    // the worker's words for a failed open
    bool nameTooLong = false;  // the library said so
    bool lost = false;         // the line went dead under the library
    std::string setupError;    // the worker could not do its work
    std::string howEnded;      // "exit status 3", "killed by SIGSEGV"
    Ending ending = Ending::None;
    double timeoutSeconds = 0;
    std::string phaseAtEnd;  // "polling 3 of 502"
    bool polled = false;     // the image ran and was polled
    ImageVerdict verdict = ImageVerdict::NeverAnswered;
    std::string duplicateOf;  // the other port with the same UID
    std::string refusal;      // why the station did not burn it: no serial number
};

struct Decision {
    Outcome outcome = Outcome::Fail;
    Step step = Step::Open;
    bool hasCode = false;
    int code = 0;
    std::string meaning;
};

Decision DecideOutcome(const BoardFacts &facts);
