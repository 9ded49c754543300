/*
 * Turns what is known about one board into a step, an optional code, an outcome and a sentence of
 * explanation. DecideOutcome first finds the step with StepReached and its code with StepCode,
 * then goes through the possible causes in order of priority, and the first that fits supplies the
 * meaning. The outcome starts as Fail, so a branch that does not set it reports a failure.
 */
#include "board_outcome.h"

#include <cstdio>

#include "VarnLink.h"
#include "result_codes.h"

namespace {

Step StepReached(const BoardFacts &facts)
{
    if (!facts.openReported || facts.openCode != VARN_OK)
        return Step::Open;
    // A board with another's UID is not burnt.
    bool notBurnt = !facts.burnReported && (!facts.duplicateOf.empty() || !facts.refusal.empty());
    // In a burn round a good UID moves the board on to Burn even if no burn result came, so a
    // worker lost while burning is reported at that step.
    if (!facts.uidReported || facts.uidCode != VARN_OK || !facts.burnRound || notBurnt)
        return Step::Uid;
    return Step::Burn;
}

// The code of the step the board ended at, if the worker reported one.
bool StepCode(const BoardFacts &facts, Step step, int *code)
{
    if (step == Step::Open && facts.openReported)
        *code = facts.openCode;
    else if (step == Step::Uid && facts.uidReported)
        *code = facts.uidCode;
    else if (step == Step::Burn && facts.burnReported)
        *code = facts.burnCode;
    else
        return false;
    return true;
}

// What the image said, for a board whose image ran.
std::string WithVerdict(const std::string &meaning, const BoardFacts &facts, const char *joint)
{
    // Without a poll the verdict is just its initial value and would mislead.
    return facts.polled ? meaning + joint + VerdictText(facts.verdict) : meaning;
}

std::string EndingWords(const BoardFacts &facts)
{
    std::string words = "stopped";
    if (facts.ending == Ending::TimedOut) {
        char seconds[32];
        // %g drops trailing zeros: 90 gives "90", 2.5 gives "2.5".
        std::snprintf(seconds, sizeof seconds, "%g", facts.timeoutSeconds);
        words = std::string("timed out after ") + seconds + " s";
    }
    return WithVerdict(words + " during " + facts.phaseAtEnd, facts, "; ");
}

}  // namespace

Decision DecideOutcome(const BoardFacts &facts)
{
    Decision decision;
    decision.step = StepReached(facts);
    decision.hasCode = StepCode(facts, decision.step, &decision.code);
    // A result that came before the stop still counts: a timed-out board whose burn code is
    // VARN_OK passes.
    bool stoppedByUs = facts.ending != Ending::None && (!decision.hasCode || decision.code == VARN_BURN_STOPPED);
    if (!facts.setupError.empty()) {
        decision.meaning = "worker: " + facts.setupError;
    } else if (facts.lost) {
        decision.hasCode = false;
        decision.meaning = "the line went dead during " + facts.phaseAtEnd + " (adapter pulled or target off)";
    } else if (!facts.duplicateOf.empty()) {
        decision.meaning = "duplicate UID (also on " + facts.duplicateOf + ")";
    } else if (!facts.refusal.empty() && !facts.burnReported) {
        decision.meaning = facts.refusal;
    } else if (stoppedByUs) {
        decision.outcome = facts.ending == Ending::Interrupted ? Outcome::Stopped : Outcome::Fail;
        decision.meaning = EndingWords(facts);
    } else if (!decision.hasCode) {
        decision.meaning = "the worker ended without a result (" + facts.howEnded + ")";
    } else if (decision.step == Step::Open && decision.code != VARN_OK) {
        decision.meaning = facts.nameTooLong ? "the library refuses a port name this long" : facts.openReason;
    } else {
        decision.meaning = CodeMeaning(decision.step, decision.code);
        if (decision.step == Step::Burn && decision.code == VARN_BURN_NO_PASS)
            decision.meaning = WithVerdict(decision.meaning, facts, ": ");
        decision.outcome = decision.code == VARN_OK ? Outcome::Pass : Outcome::Fail;
    }
    return decision;
}
