/*
 * A board's moves between states are rows in a table, and NextState returns the target of the row
 * that matches the current state and event. Nothing is remembered here: the caller keeps the state
 * and passes it in again with the next event.
 */
#include "board_state.h"

namespace {

struct Transition {
    BoardState from;
    BoardEvent event;
    BoardState to;
};

// No row leaves Finished, and apart from a failed start the only way there is through Draining, so
// WorkerExited changes nothing while the pipes are still open.
constexpr Transition kTransitions[] = {
    {BoardState::Working, BoardEvent::StartFailed, BoardState::Finished},
    {BoardState::Working, BoardEvent::StopPolling, BoardState::Stopping},
    {BoardState::Working, BoardEvent::StopAtOnce, BoardState::Ending},
    {BoardState::Working, BoardEvent::PipesClosed, BoardState::Draining},
    {BoardState::Stopping, BoardEvent::GraceOver, BoardState::Ending},
    {BoardState::Stopping, BoardEvent::PipesClosed, BoardState::Draining},
    {BoardState::Ending, BoardEvent::PipesClosed, BoardState::Draining},
    {BoardState::Draining, BoardEvent::WorkerExited, BoardState::Finished},
};

}  // namespace

BoardState NextState(BoardState state, BoardEvent event)
{
    for (const Transition &transition : kTransitions)
        if (transition.from == state && transition.event == event)
            return transition.to;
    return state;
}

const char *BoardStateName(BoardState state)
{
    switch (state) {
    case BoardState::Working:
        return "working";
    case BoardState::Stopping:
        return "stopping";
    case BoardState::Ending:
        return "ending";
    case BoardState::Draining:
        return "draining";
    case BoardState::Finished:
        return "finished";
    }
    return "";
}
