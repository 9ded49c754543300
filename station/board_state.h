// A board's life in the round, as one state and a table of transitions on
// the events that move it, in the style of a supervisor's state table.
#pragma once

enum class BoardState {
    Working,   // the worker runs and its pipes are open
    Stopping,  // asked to stop its poll; ended if it takes too long
    Ending,    // ended by the station; its pipes close as it goes
    Draining,  // both pipes closed: the worker is about to exit
    Finished,  // the worker is gone and the board has its result
};

enum class BoardEvent {
    StartFailed,   // the worker could not be started
    StopPolling,   // stop or time-out while polling: the stop message went out
    StopAtOnce,    // stop or time-out at any other phase: the worker is ended
    GraceOver,     // a stopping worker took too long: ended
    PipesClosed,   // both of the worker's pipes reached their end
    WorkerExited,  // the worker process is gone
};

// The state after event; an event that does not apply leaves it as it is.
BoardState NextState(BoardState state, BoardEvent event);
const char *BoardStateName(BoardState state);
