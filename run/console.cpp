#include "run/console.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace sga {

namespace {

// The wait as the signal handlers see it. Everything here is set while every signal is
// blocked, before the handlers are installed, and handlers run with the intercepted signals
// blocked, so no handler interrupts another.
volatile sig_atomic_t terminalFd = -1;
volatile sig_atomic_t echoOff = 0;    ///< the terminal holds waitSettings, not savedSettings
volatile sig_atomic_t leaveWait = 0;  ///< continued outside the foreground: wait no longer
termios savedSettings;
termios waitSettings;
sigset_t intercepted;              ///< signals that stop or end the process, handled by onSignal
struct sigaction interceptAction;  ///< onSignal, with the intercepted signals blocked
struct sigaction previousActions[NSIG];

bool inForeground(int fd) {
  return tcgetpgrp(fd) == getpgrp();
}

void restoreTerminal() {
  if (echoOff != 0) {
    tcsetattr(terminalFd, TCSANOW, &savedSettings);
    echoOff = 0;
  }
}

/// After a stop: turns echo off again in the foreground; in the background the wait ends.
void resumeWait() {
  if (!inForeground(terminalFd)) {
    leaveWait = 1;
  } else if (tcsetattr(terminalFd, TCSANOW, &waitSettings) == 0) {
    echoOff = 1;
  }
}

/// Restores the terminal, then lets the signal's default action happen. That returns only
/// after a stop, once the process is continued (or when the system discarded the stop).
void onSignal(int signal) {
  const int savedErrno = errno;
  restoreTerminal();
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  raise(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);  // the default action happens here

  sigaction(signal, &interceptAction, nullptr);
  resumeWait();
  errno = savedErrno;
}

/// Also after SIGSTOP, which cannot be intercepted: the terminal may have been reset meanwhile.
void onContinue(int) {
  const int savedErrno = errno;
  resumeWait();
  errno = savedErrno;
}

/// Whether the default action of `signal` stops or ends the process and can be intercepted.
bool stopsOrEnds(int signal) {
  switch (signal) {
    case SIGKILL:
    case SIGSTOP:
    case SIGCONT:
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH:
      return false;
    default:
      return true;
  }
}

/// Intercepts every signal that stops or ends the process and still has its default action;
/// an ignored signal stays ignored (as SIGHUP under nohup), a handled one keeps its handler.
void interceptSignals() {
  sigemptyset(&intercepted);
  for (int signal = 1; signal < NSIG; ++signal) {
    // Signals reserved by the C library cannot even be queried.
    if (stopsOrEnds(signal) && sigaction(signal, nullptr, &previousActions[signal]) == 0 &&
        (previousActions[signal].sa_flags & SA_SIGINFO) == 0 &&
        previousActions[signal].sa_handler == SIG_DFL) {
      sigaddset(&intercepted, signal);
    }
  }
  interceptAction = {};
  interceptAction.sa_handler = onSignal;
  interceptAction.sa_mask = intercepted;
  struct sigaction continueAction = interceptAction;
  continueAction.sa_handler = onContinue;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&intercepted, signal) == 1) {
      sigaction(signal, &interceptAction, nullptr);
    }
  }
  sigaction(SIGCONT, &continueAction, &previousActions[SIGCONT]);
}

void releaseSignals() {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGCONT || sigismember(&intercepted, signal) == 1) {
      sigaction(signal, &previousActions[signal], nullptr);
    }
  }
}

}  // namespace

bool occupyClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    // The lowest free descriptor is this one: those below it are open by now.
    if (open("/dev/null", O_RDONLY) != fd) {
      return false;
    }
  }
  return true;
}

void waitForKey() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return;  // no controlling terminal: nobody to wait for
  }
  // A background job (`sga ... &`) would be stopped by the terminal at the first read.
  if (!inForeground(fd) || tcgetattr(fd, &savedSettings) != 0) {
    close(fd);
    return;
  }
  waitSettings = savedSettings;
  waitSettings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  waitSettings.c_cc[VMIN] = 1;
  waitSettings.c_cc[VTIME] = 0;

  sigset_t everything;
  sigset_t callerMask;
  sigfillset(&everything);
  sigprocmask(SIG_BLOCK, &everything, &callerMask);
  terminalFd = fd;
  echoOff = 0;
  leaveWait = 0;
  interceptSignals();
  const bool waiting = inForeground(fd) && tcsetattr(fd, TCSAFLUSH, &waitSettings) == 0;
  echoOff = waiting ? 1 : 0;
  sigprocmask(SIG_SETMASK, &callerMask, nullptr);

  char key = 0;
  while (waiting && leaveWait == 0) {
    if (read(fd, &key, 1) >= 0 || errno != EINTR) {
      break;
    }
  }

  sigprocmask(SIG_BLOCK, &everything, nullptr);
  if (echoOff != 0) {
    // Discard the rest of a multi-byte key so it does not reach the shell.
    tcsetattr(fd, TCSAFLUSH, &savedSettings);
    echoOff = 0;
  }
  releaseSignals();
  terminalFd = -1;
  sigprocmask(SIG_SETMASK, &callerMask, nullptr);  // what arrived meanwhile acts by default now
  close(fd);
}

}  // namespace sga
