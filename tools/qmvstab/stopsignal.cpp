#include "stopsignal.h"

extern "C" {
#include <libavformat/avio.h>
}

#include <csignal>
#include <string>

namespace {

volatile std::sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int signo) {
    if (g_stopSignal == 0) g_stopSignal = signo;
}

int InterruptRequested(void*) { return g_stopSignal != 0 ? 1 : 0; }

}  // namespace

void InstallStopHandlers() {
#ifdef _WIN32
    // A signal ignored when the run started stays ignored.
    for (int signo : {SIGINT, SIGTERM})
        if (std::signal(signo, OnStopSignal) == SIG_IGN) std::signal(signo, SIG_IGN);
#else
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a read blocked on a stalled input returns EINTR
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        // Ignored at the start (nohup, a background job of a shell without
        // job control): the user asked for the run to outlive it.
        struct sigaction previous {};
        if (sigaction(signo, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signo, &action, nullptr);
    }
    // A reader of standard error that went away is no reason to stop: a
    // write to a closed pipe fails with EPIPE instead, as in ffmpeg.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

int StopSignal() { return g_stopSignal; }

const char* StopSignalName(int signo) {
    switch (signo) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
#ifdef SIGHUP
        case SIGHUP: return "SIGHUP";
#endif
        default: return "a signal";
    }
}

AVIOInterruptCB StopInterruptCallback() { return AVIOInterruptCB{InterruptRequested, nullptr}; }

void ThrowIfStopRequested() {
    if (g_stopSignal != 0) throw StopRequested(g_stopSignal);
}

StopRequested::StopRequested(int signo) : MediaError(std::string("stopped by ") + StopSignalName(signo)), m_signo(signo) {}

void SimulateStopSignal(int signo) { g_stopSignal = signo; }
