// SIGINT, SIGTERM and SIGHUP (Ctrl-C on Windows) stop a file-mode run: the
// handler only records the signal; the run notices it between frames,
// between flushed packets and, through FFmpeg's interrupt callback, inside
// blocking reads and writes, then removes what it created.
#pragma once

#include "mediaerror.h"

struct AVIOInterruptCB;

// Installs the handlers, without SA_RESTART so that a blocked read returns;
// a signal ignored at the start stays ignored. SIGPIPE is ignored.
void InstallStopHandlers();

// The signal that asked the run to stop, 0 if none.
int StopSignal();

// The name of a signal ("SIGTERM").
const char* StopSignalName(int signo);

// For AVFormatContext::interrupt_callback: non-zero once a stop was asked.
AVIOInterruptCB StopInterruptCallback();

// Throws StopRequested if a stop was asked.
void ThrowIfStopRequested();

class StopRequested : public MediaError {
public:
    explicit StopRequested(int signo);
    int Signal() const { return m_signo; }

private:
    int m_signo;
};

// Test hook: as if `signo` had arrived (0 clears).
void SimulateStopSignal(int signo);
