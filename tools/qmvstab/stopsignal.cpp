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
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
#else
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a read blocked on a stalled input returns EINTR
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaction(signo, &action, nullptr);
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
