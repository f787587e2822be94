// Console control events from POSIX signals.
//
// The signals are blocked in every thread and taken by one thread with
// sigwait, which starts a new thread for each event, as Windows does, to run
// the handlers. A resize or a stop it only notes for the main thread. Fatal
// signals first put the terminal back.
//
// What runs in a fatal signal's handler, and what the events' threads do
// once no handler took the event, reaches the terminal only through its
// published pointer, and takes no lock and allocates nothing.
#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "coverage/coverage_counts.h"
#include "terminal/control_signals_posix.h"
#include "terminal/terminal_posix.h"
#include "win/last_error_posix.h"

namespace terminal::signals {
namespace {

// Few are ever registered; a fixed list lets an event's thread take its
// copy without allocating.
using Handlers = std::array<PHANDLER_ROUTINE, 16>;
std::mutex handlersLock;
Handlers handlers{};
std::size_t handlerCount = 0;

constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previous[sizeof FatalSignals / sizeof FatalSignals[0]];

DWORD EventFor(int signal) {
  switch (signal) {
    case SIGINT:
      return CTRL_C_EVENT;
    case SIGQUIT:
      return CTRL_BREAK_EVENT;
    default:
      return CTRL_CLOSE_EVENT;  // SIGHUP, SIGTERM
  }
}

// Dies of `signal` as if nothing had caught it.
[[noreturn]] void DieOf(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  coverage::WriteCounts();
  ::raise(signal);
  ::_exit(128 + signal);
}

void RestoreTerminal() {
  if (Terminal* terminal = Terminal::Published()) terminal->RestoreFromSignal();
}

void Deliver(int signal) {
  Handlers current;
  std::size_t count = 0;
  {
    std::lock_guard guard(handlersLock);
    current = handlers;
    count = handlerCount;
  }
  const DWORD event = EventFor(signal);
  // The last registered handler is asked first.
  while (count > 0) {
    if (current[--count](event)) return;
  }
  // No handler took it: the default, which ends the process, from here.
  RestoreTerminal();
  DieOf(signal);
}

void NoteResize() {
  if (Terminal* terminal = Terminal::Published()) terminal->NoteResize();
}

void NoteStop() {
  if (Terminal* terminal = Terminal::Published()) {
    terminal->NoteStop();
  } else {
    ::kill(::getpid(), SIGSTOP);  // nothing to give back yet
  }
}

void WaitForSignals(sigset_t wanted) {
  for (;;) {
    int signal = 0;
    if (sigwait(&wanted, &signal) != 0) continue;
    if (signal == SIGWINCH) {
      NoteResize();
    } else if (signal == SIGTSTP) {
      NoteStop();
    } else {
      try {
        std::thread(Deliver, signal).detach();
      } catch (...) {
        // No thread to be had, for want of a thread or of the memory for
        // one: the event is delivered from here, and the process is ending
        // anyway.
        Deliver(signal);
      }
    }
  }
}

void OnFatalSignal(int signal, siginfo_t* info, void* context) {
  RestoreTerminal();
  for (std::size_t i = 0; i < std::size(FatalSignals); ++i) {
    if (FatalSignals[i] != signal) continue;
    const struct sigaction& before = previous[i];
    if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
      before.sa_sigaction(signal, info, context);
      return;
    }
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
      before.sa_handler(signal);
      return;
    }
  }
  DieOf(signal);
}

// On the main thread alone, before any other starts.
bool started = false;
// Once only, even where the thread was refused and Start is called again: a
// second time, the handlers found would be our own.
bool fatalSignalsTaken = false;

}  // namespace

bool Start() {
  if (started) return true;
  for (std::size_t i = 0; i < std::size(FatalSignals) && !fatalSignalsTaken; ++i) {
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(FatalSignals[i], &action, &previous[i]);
  }
  fatalSignalsTaken = true;
  sigset_t wanted;
  sigemptyset(&wanted);
  for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGWINCH, SIGTSTP}) {
    sigaddset(&wanted, signal);
  }
  pthread_sigmask(SIG_BLOCK, &wanted, nullptr);
  try {
    std::thread(WaitForSignals, wanted).detach();
  } catch (...) {
    // Without the thread (or the memory for it) the signals must not stay
    // blocked: each gets its default again, and the caller hears of it.
    pthread_sigmask(SIG_UNBLOCK, &wanted, nullptr);
    return false;
  }
  started = true;
  return true;
}

BOOL SetCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  if (!Start()) return win::posix::FailWith(ERROR_NOT_ENOUGH_MEMORY);
  if (handler == nullptr) return TRUE;
  std::lock_guard guard(handlersLock);
  if (add) {
    if (handlerCount == handlers.size()) return win::posix::FailWith(ERROR_NOT_ENOUGH_MEMORY);
    handlers[handlerCount++] = handler;
  } else {
    const auto end = std::remove(handlers.begin(), handlers.begin() + handlerCount, handler);
    handlerCount = static_cast<std::size_t>(end - handlers.begin());
  }
  return TRUE;
}

}  // namespace terminal::signals
