// Progress on a terminal: a status line instead of a flood of strip lines,
// while redirected output keeps exactly the lines scripts rely on.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "fixtures.h"
#include "statusline.h"

namespace {

TEST(StatusLine, DrawsPagesAndFileThenClears) {
  CapturedStream terminal;
  {
    StatusLine status(terminal.get(), std::chrono::seconds(0));
    status.SetTotal(3);
    status.PageDone("scan.tif");
    status.PageDone("scan.tif");  // within the redraw interval: not drawn
  }
  EXPECT_EQ(terminal.Text(), "\r\x1b[Kpage 1 of 3: scan.tif\r\x1b[K");
}

// Whether text is `start`, then seconds with one decimal (as "12.3"), then
// " s" and `end`.
bool IsSummary(const std::string& text, const std::string& start,
               const std::string& end) {
  const std::string tail = " s" + end;
  if (text.size() < start.size() + tail.size() + 3 ||
      text.compare(0, start.size(), start) != 0 ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string seconds =
      text.substr(start.size(), text.size() - start.size() - tail.size());
  const size_t point = seconds.size() - 2;
  const auto digits = [](const std::string& part) {
    return !part.empty() &&
           part.find_first_not_of("0123456789") == std::string::npos;
  };
  return seconds[point] == '.' && digits(seconds.substr(0, point)) &&
         digits(seconds.substr(point + 1));
}

TEST(StatusLine, SumsUpPagesFilesAndTime) {
  struct Case {
    int pages;
    int files;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{
           {1, 1, "1 page written to 1 file in "},
           {42, 3, "42 pages written to 3 files in "},
       }) {
    CapturedStream terminal;
    {
      StatusLine status(terminal.get());
      for (int i = 0; i < c.pages; ++i) status.PageDone("scan.tif");
      for (int i = 0; i < c.files; ++i) status.FileWritten();
      status.Summarize();
    }
    EXPECT_TRUE(IsSummary(terminal.Text(), c.line, "\n")) << terminal.Text();
  }
}

TEST(StatusLine, QuickRunOrNoTerminalShowsNothing) {
  CapturedStream terminal;
  {
    StatusLine quick(terminal.get());  // waits a second before drawing
    StatusLine none(nullptr, std::chrono::seconds(0));
    quick.PageDone("scan.tif");
    none.PageDone("scan.tif");
  }
  EXPECT_EQ(terminal.Text(), "");
}

struct ProgramOutput {
  int status = -1;
  std::string terminal;  // what the pseudo-terminal showed
  std::string piped;     // standard output, when it went to a pipe
};

// Runs folioknit with standard error on a pseudo-terminal, and standard
// output on it too or on a pipe.
ProgramOutput RunOnTerminal(const std::vector<std::string>& args,
                            bool stdout_on_terminal) {
  ProgramOutput result;
  int master = -1;
  int replica = -1;
  if (openpty(&master, &replica, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return result;
  }
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(stdout_on_terminal ? replica : pipe_ends[1], STDOUT_FILENO);
    dup2(replica, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(FOLIOKNIT_PATH)};
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(replica);
  close(pipe_ends[1]);
  const auto drain = [](int fd, std::string& into) {
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0)
      into.append(chunk, static_cast<size_t>(got));
  };
  drain(pipe_ends[0], result.piped);
  drain(master, result.terminal);  // ends with EIO once the child is gone
  int status = 0;
  waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  close(master);
  close(pipe_ends[0]);
  return result;
}

// A quick run shows no status line, only the line that sums it up (the
// terminal ends it with CR LF).
bool IsJoinSummary(const std::string& text) {
  return IsSummary(text, "4 pages written to 1 file in ", "\r\n");
}

TEST(Terminal, NoStripLinesOnATerminal) {
  TempDir dir;
  WriteTiff(dir.File("a.tif"), NumberedPages(2));
  const ProgramOutput run = RunOnTerminal(
      {dir.File("a.tif"), dir.File("a.tif"), dir.File("out.tif")}, true);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(IsJoinSummary(run.terminal)) << run.terminal;
  EXPECT_EQ(CountPages(dir.File("out.tif")), 4);
}

TEST(Terminal, RedirectedOutputKeepsEveryStripLine) {
  TempDir dir;
  WriteTiff(dir.File("a.tif"), NumberedPages(2));
  const ProgramOutput run = RunOnTerminal(
      {dir.File("a.tif"), dir.File("a.tif"), dir.File("out.tif")}, false);
  EXPECT_EQ(run.status, 0);
  std::string expected;
  for (int i = 0; i < 4; ++i) expected += "Strip read: 128, Strip wrote: 128\n";
  EXPECT_EQ(run.piped, expected);
  EXPECT_TRUE(IsJoinSummary(run.terminal)) << run.terminal;
}

// A failed run ends with its messages, not with a summary.
TEST(Terminal, MessagesStillReachTheTerminal) {
  TempDir dir;
  const ProgramOutput run = RunOnTerminal(
      {dir.File("missing.tif"), dir.File("missing.tif"), dir.File("out.tif")},
      true);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.terminal, "Folioknit: Could not read input file " +
                              dir.File("missing.tif") +
                              ": No such file or directory\r\n");
}

}  // namespace
