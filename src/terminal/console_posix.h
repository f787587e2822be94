// The Windows console on a real terminal: "CONIN$" and "CONOUT$" are the
// controlling terminal, whatever the standard handles point at.
//
// Its handles: the output (console_output_posix), the input
// (console_input_posix), and following resizes and stops
// (follow_signals_posix), on the terminal and its parts of
// terminal_state_posix.h. Every call below is the main thread's, but for
// NoteResize, NoteStop and RestoreFromSignal.
#pragma once

#include "win/win_api.h"

namespace terminal {

bool IsConsoleHandle(HANDLE handle);

// Opens "CONIN$" or "CONOUT$". Without a controlling terminal this fails.
HANDLE Open(LPCSTR name);
BOOL Close(HANDLE handle);

BOOL SetMode(HANDLE handle, DWORD mode);
BOOL GetInfo(HANDLE handle, CONSOLE_SCREEN_BUFFER_INFO* info);
BOOL WriteOutput(HANDLE handle, const CHAR_INFO* cells, COORD size, COORD origin,
                 SMALL_RECT* region);
BOOL Scroll(HANDLE handle, const SMALL_RECT* scroll, const SMALL_RECT* clip, COORD destination,
            const CHAR_INFO* fill);
BOOL SetCursor(HANDLE handle, COORD position);
// Waits for the next record; gives up with ERROR_OPERATION_ABORTED once
// `haltFd` (-1 for none) can be read.
BOOL ReadInput(HANDLE handle, INPUT_RECORD* records, DWORD count, DWORD* read, int haltFd);
BOOL Bell();
// Text as it is, where the console has no screen buffer to paint on (a dumb
// terminal).
BOOL WriteText(HANDLE handle, const void* data, DWORD size, DWORD* written);

// Writes out what is painted but not yet sent: called before anything that
// may take time or wait, so the screen is never behind the program.
void ShowPending();

// From the signal-waiting thread: the terminal was resized, or a stop
// (SIGTSTP) was asked for. The main thread follows, with the terminal's
// settings and colours given back to the shell for the stop.
void NoteResize();
void NoteStop();

// Puts the terminal back as it was found: its settings, its colours, and
// the cursor at the start of the row after our last text.
void RestoreForExit();
// The settings and colours on the way out of the process, from any thread,
// with only what a signal handler may call.
void RestoreFromSignal();

}  // namespace terminal
