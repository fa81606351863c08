// The final key wait, on a real pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>

#include "support/cases.hpp"
#include "support/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

/// The program running on the slave side of a fresh pseudo-terminal.
struct TerminalRun {
  int master = -1;
  pid_t pid = -1;
  std::string screen;  ///< everything the program has shown so far
};

/// The settings of a fresh pseudo-terminal.
termios freshSettings() {
  int master = -1;
  int slave = -1;
  termios settings{};
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(slave, &settings);
    close(slave);
    close(master);
  }
  return settings;
}

TerminalRun startOnTerminal(const TempDir& work, termios settings) {
  TerminalRun run;
  run.pid = forkpty(&run.master, nullptr, &settings, nullptr);
  if (run.pid == 0) {
    const rlimit noCore{0, 0};  // signals that dump core leave no file behind
    setrlimit(RLIMIT_CORE, &noCore);
    if (chdir(work.path().c_str()) == 0) {
      execl(SGA_BINARY, SGA_BINARY, "4", "12", "0", "75", "5", "3", "1", nullptr);
    }
    _exit(127);
  }
  return run;
}

/// Reads what the terminal shows until `done` holds, the program's side is closed, or ten
/// seconds pass; returns whether `done` holds.
template <typename Done>
bool readUntil(TerminalRun& run, Done done) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!done() && Clock::now() < deadline) {
    pollfd ready{run.master, POLLIN, 0};
    if (poll(&ready, 1, 20) > 0) {
      char buffer[4096];
      const ssize_t n = read(run.master, buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      run.screen.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return done();
}

bool echoIsOff(const TerminalRun& run) {
  termios settings{};
  return tcgetattr(run.master, &settings) == 0 && (settings.c_lflag & ECHO) == 0;
}

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

struct Ending {
  const char* name;
  const char* typed;  ///< bytes typed at the terminal, or nullptr to send `signal`
  int signal;         ///< signal sent when nothing is typed, and the one expected to end it

  friend std::ostream& operator<<(std::ostream& out, const Ending& ending) {
    return out << ending.name;
  }
};

class KeyWait : public testing::TestWithParam<Ending> {};

TEST_P(KeyWait, ShowsTheMessageWaitsWithoutEchoAndRestoresTheTerminal) {
  const Ending& ending = GetParam();
  TempDir work;
  const termios before = freshSettings();
  ASSERT_NE(before.c_lflag & ECHO, 0u);
  TerminalRun run = startOnTerminal(work, before);
  ASSERT_GT(run.pid, 0);

  ASSERT_TRUE(readUntil(run, [&] { return run.screen.find("Finished ...") != std::string::npos; }))
      << run.screen;
  ASSERT_TRUE(readUntil(run, [&] { return echoIsOff(run); }));

  // Still waiting: the program has not exited on its own.
  int status = 0;
  EXPECT_EQ(waitpid(run.pid, &status, WNOHANG), 0);

  const std::size_t shown = run.screen.size();
  if (ending.typed != nullptr) {
    ASSERT_GT(write(run.master, ending.typed, std::strlen(ending.typed)), 0);
  } else {
    kill(run.pid, ending.signal);
  }
  ASSERT_EQ(waitpid(run.pid, &status, 0), run.pid);
  if (ending.signal == 0) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending.signal) << status;
  }

  termios after{};
  ASSERT_EQ(tcgetattr(run.master, &after), 0);
  EXPECT_TRUE(sameSettings(before, after));

  readUntil(run, [] { return false; });  // the rest, up to the closed terminal
  EXPECT_EQ(run.screen.substr(shown), "") << "shown after the closing message";
  close(run.master);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, KeyWait,
    testing::Values(Ending{"letter", "x", 0}, Ending{"arrow_key", "\x1b[A", 0},
                    Ending{"ctrl_c", "\x03", SIGINT}, Ending{"ctrl_backslash", "\x1c", SIGQUIT},
                    Ending{"terminate", nullptr, SIGTERM}, Ending{"hangup", nullptr, SIGHUP},
                    Ending{"user_1", nullptr, SIGUSR1}, Ending{"user_2", nullptr, SIGUSR2},
                    Ending{"alarm", nullptr, SIGALRM}, Ending{"broken_pipe", nullptr, SIGPIPE},
                    Ending{"virtual_alarm", nullptr, SIGVTALRM},
                    Ending{"profiling_alarm", nullptr, SIGPROF},
                    Ending{"cpu_limit", nullptr, SIGXCPU},
                    Ending{"file_size_limit", nullptr, SIGXFSZ},
                    Ending{"real_time", nullptr, SIGRTMIN}),
    CaseName{});

/// One report of the job-control leader about its job.
struct JobEvent {
  char kind = '?';  ///< 'p' started (value: pid), 's' stopped, 'x' exited, 'k' killed (value:
                    ///< the signal or exit code), '?' nothing in ten seconds
  int value = 0;

  friend bool operator==(const JobEvent&, const JobEvent&) = default;
  friend std::ostream& operator<<(std::ostream& out, const JobEvent& event) {
    return out << event.kind << ' ' << event.value;
  }
};

/// The program as a job of a minimal job-control shell on a fresh pseudo-terminal: the shell
/// leads the session and runs the program in a process group of its own, in the foreground or
/// in the background. Like a shell it takes the terminal back when the job stops, and on
/// command continues it with `fg` ('f') or `bg` ('b').
struct Job {
  TerminalRun terminal;  ///< the terminal; its pid is the shell's
  pid_t pid = -1;        ///< the program, leader of its own process group
  int events = -1;       ///< JobEvents from the shell
  int commands = -1;     ///< commands to the shell

  Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  // The job is never signalled by its pid here: the shell may have reaped it already. Ending
  // the shell ends it: a stopped job's group is orphaned (the kernel sends SIGHUP and SIGCONT),
  // a foreground job gets SIGHUP from the terminal's hangup, and a read then fails.
  ~Job() {
    if (terminal.pid > 0) {
      kill(terminal.pid, SIGKILL);
      waitpid(terminal.pid, nullptr, 0);
    }
    for (const int fd : {terminal.master, events, commands}) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }
};

enum class Place { foreground, background };

void report(int fd, char kind, int value) {
  const JobEvent event{kind, value};
  if (write(fd, &event, sizeof event) != static_cast<ssize_t>(sizeof event)) {
    _exit(1);
  }
}

/// The shell's part, in the forked session leader: only calls that are safe after fork.
[[noreturn]] void runShell(const TempDir& work, Place place, const char* outputFile, int events,
                           int commands) {
  signal(SIGTTOU, SIG_IGN);  // a shell hands the terminal around from any process group
  const pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    if (place == Place::foreground) {
      tcsetpgrp(STDIN_FILENO, getpid());
    }
    signal(SIGTTOU, SIG_DFL);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (chdir(work.path().c_str()) != 0) {
      _exit(127);
    }
    if (outputFile != nullptr) {
      const int out = open(outputFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || dup2(out, STDOUT_FILENO) < 0) {
        _exit(127);
      }
    }
    execl(SGA_BINARY, SGA_BINARY, "4", "12", "0", "75", "5", "3", "1", nullptr);
    _exit(127);
  }
  setpgid(job, job);
  if (place == Place::foreground) {
    tcsetpgrp(STDIN_FILENO, job);
  }
  report(events, 'p', job);
  for (;;) {
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) != job) {
      _exit(1);
    }
    if (WIFEXITED(status)) {
      report(events, 'x', WEXITSTATUS(status));
      _exit(0);
    }
    if (WIFSIGNALED(status)) {
      report(events, 'k', WTERMSIG(status));
      _exit(0);
    }
    if (WIFSTOPPED(status)) {
      tcsetpgrp(STDIN_FILENO, getpgrp());
      report(events, 's', WSTOPSIG(status));
      char command = 0;
      if (read(commands, &command, 1) != 1) {
        _exit(1);
      }
      if (command == 'f') {
        tcsetpgrp(STDIN_FILENO, job);
      }
      kill(-job, SIGCONT);
    }
  }
}

/// The next report of the shell, showing what the terminal shows meanwhile.
JobEvent nextEvent(Job& job) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    pollfd ready[] = {{job.events, POLLIN, 0}, {job.terminal.master, POLLIN, 0}};
    if (poll(ready, 2, 20) <= 0) {
      continue;
    }
    if ((ready[1].revents & POLLIN) != 0) {
      char buffer[4096];
      const ssize_t n = read(job.terminal.master, buffer, sizeof buffer);
      if (n > 0) {
        job.terminal.screen.append(buffer, static_cast<std::size_t>(n));
      }
    }
    if ((ready[0].revents & POLLIN) != 0) {
      JobEvent event;
      if (read(job.events, &event, sizeof event) == static_cast<ssize_t>(sizeof event)) {
        return event;
      }
      break;
    }
  }
  return {};
}

/// Starts the job; returns false when the shell could not start it.
bool startJob(Job& job, const TempDir& work, termios settings, Place place,
              const char* outputFile) {
  int events[2];
  int commands[2];
  if (pipe2(events, O_CLOEXEC) != 0) {
    return false;
  }
  job.events = events[0];
  if (pipe2(commands, O_CLOEXEC) != 0) {
    close(events[1]);
    return false;
  }
  job.commands = commands[1];
  job.terminal.pid = forkpty(&job.terminal.master, nullptr, &settings, nullptr);
  if (job.terminal.pid == 0) {
    runShell(work, place, outputFile, events[1], commands[0]);
  }
  close(events[1]);
  close(commands[0]);
  if (job.terminal.pid < 0) {
    return false;
  }
  const JobEvent started = nextEvent(job);
  job.pid = started.kind == 'p' ? started.value : -1;
  return job.pid > 0;
}

TEST(KeyWait, IsSkippedByABackgroundJob) {
  TempDir work;
  const termios before = freshSettings();
  Job job;
  ASSERT_TRUE(startJob(job, work, before, Place::background, "out"));

  EXPECT_EQ(nextEvent(job), (JobEvent{'x', 0})) << "the job did not end by itself";
  termios after{};
  ASSERT_EQ(tcgetattr(job.terminal.master, &after), 0);
  EXPECT_TRUE(sameSettings(before, after));
  EXPECT_TRUE(readFile(work.path() / "out").ends_with("\n\nFinished ..."));
}

struct Stop {
  const char* name;
  const char* typed;  ///< bytes typed at the terminal, or nullptr to send `signal`
  int signal;         ///< the signal that stops the job
  char resume;        ///< 'f' to continue the job in the foreground, 'b' in the background

  friend std::ostream& operator<<(std::ostream& out, const Stop& stop) { return out << stop.name; }
};

class StoppedKeyWait : public testing::TestWithParam<Stop> {};

TEST_P(StoppedKeyWait, RestoresTheTerminalWhileStoppedAndWaitsAgainInTheForeground) {
  const Stop& stop = GetParam();
  TempDir work;
  const termios before = freshSettings();
  Job job;
  ASSERT_TRUE(startJob(job, work, before, Place::foreground, nullptr));
  TerminalRun& terminal = job.terminal;
  ASSERT_TRUE(readUntil(terminal, [&] {
    return terminal.screen.find("Finished ...") != std::string::npos;
  })) << terminal.screen;
  ASSERT_TRUE(readUntil(terminal, [&] { return echoIsOff(terminal); }));

  if (stop.typed != nullptr) {
    ASSERT_GT(write(terminal.master, stop.typed, std::strlen(stop.typed)), 0);
  } else {
    kill(job.pid, stop.signal);
  }
  ASSERT_EQ(nextEvent(job), (JobEvent{'s', stop.signal}));
  termios stopped{};
  ASSERT_EQ(tcgetattr(terminal.master, &stopped), 0);
  EXPECT_TRUE(sameSettings(before, stopped)) << "terminal left changed while stopped";

  ASSERT_EQ(write(job.commands, &stop.resume, 1), 1);
  if (stop.resume == 'f') {
    ASSERT_TRUE(readUntil(terminal, [&] { return echoIsOff(terminal); }))
        << "not waiting without echo again";
    ASSERT_GT(write(terminal.master, "x", 1), 0);
  }
  EXPECT_EQ(nextEvent(job), (JobEvent{'x', 0}));
  termios after{};
  ASSERT_EQ(tcgetattr(terminal.master, &after), 0);
  EXPECT_TRUE(sameSettings(before, after));
}

INSTANTIATE_TEST_SUITE_P(Stops, StoppedKeyWait,
                         testing::Values(Stop{"ctrl_z", "\x1a", SIGTSTP, 'f'},
                                         Stop{"terminal_stop", nullptr, SIGTSTP, 'f'},
                                         Stop{"terminal_input", nullptr, SIGTTIN, 'f'},
                                         Stop{"terminal_output", nullptr, SIGTTOU, 'f'},
                                         Stop{"ctrl_z_then_background", "\x1a", SIGTSTP, 'b'}),
                         CaseName{});

TEST(KeyWait, DoesNotWaitWithoutAControllingTerminal) {
  TempDir work;
  const ProcessResult result =
      runProcess(SGA_BINARY, {"4", "12", "0", "75", "5", "3", "1"}, work.path());
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.out.ends_with("\n\nFinished ..."));
}

}  // namespace
