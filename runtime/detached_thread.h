// Threads that run on by themselves, for VarnCmd's port threads and VarnLine's
// watch thread. Part of the platform layer: detached_thread_posix.cpp or
// detached_thread_win32.cpp is linked in.
#pragma once

// Body of a detached thread.
typedef void (*ThreadEntry)(void *argument);

// Starts entry(argument) on a new detached thread with the default stack
// size. False when the thread could not be started. Nothing about the thread
// is kept; argument must outlive it.
bool RuntimeStartThread(ThreadEntry entry, void *argument);
