// Replacing an existing output: the old file stays as it was until the new
// one is whole, the new one keeps what cp keeps, and nothing is left behind;
// inputs that could hang a run or swell its memory are bounded. These run
// the folioknit program itself, some of them as another user.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "fixtures.h"

namespace {

constexpr uid_t kOwner = 4242;   // owns files that others replace
constexpr uid_t kRunner = 4243;  // runs the program where root would not do

struct WatchedRun {
  int status = -1;  // exit status, -1 when a signal ended the run
  int signal = 0;
  std::string err;
  uint64_t lines = 0;   // progress lines seen
  long max_rss_kb = 0;  // the run's peak resident size
};

struct RunOptions {
  std::optional<uid_t> user;  // run as this user (and group of that number)
  mode_t umask = 022;
  unsigned seconds = 120;   // SIGALRM ends a run that hangs
  uint64_t kill_after = 0;  // SIGKILL once this many progress lines came
  std::string program = FOLIOKNIT_PATH;
  std::vector<std::string> strace;  // run under strace with these options
  std::string threads = "1";        // FOLIOKNIT_THREADS
  std::string tmpdir;               // TMPDIR, when not empty
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = pread(fd, buffer, sizeof buffer, text.size())) > 0)
    text.append(buffer, static_cast<size_t>(got));
  return text;
}

[[noreturn]] void StartChild(const std::vector<std::string>& args,
                             const RunOptions& options, int out, int err) {
  std::vector<std::string> words;
  if (!options.strace.empty()) {
    // LeakSanitizer, in a sanitizer build, cannot work under strace.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string no_leaks =
        (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
        "detect_leaks=0";
    setenv("ASAN_OPTIONS", no_leaks.c_str(), 1);
    words = {"strace", "-f", "-o", "/dev/null"};
    words.insert(words.end(), options.strace.begin(), options.strace.end());
  }
  words.push_back(options.program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  alarm(options.seconds);
  umask(options.umask);
  setenv("FOLIOKNIT_THREADS", options.threads.c_str(), 1);
  if (!options.tmpdir.empty()) setenv("TMPDIR", options.tmpdir.c_str(), 1);
  if (options.user &&
      (setgroups(0, nullptr) != 0 || setgid(*options.user) != 0 ||
       setuid(*options.user) != 0))
    _exit(126);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  execvp(argv[0], argv.data());
  _exit(127);
}

WatchedRun RunFolioknit(const std::vector<std::string>& args,
                        const RunOptions& options = {}) {
  WatchedRun run;
  int out[2];
  const int err = memfd_create("stderr", MFD_CLOEXEC);
  if (err < 0 || pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe";
    return run;
  }
  // A small pipe keeps the program at most a few hundred lines ahead of
  // what was read, so that a kill lands near the line it was meant for.
  fcntl(out[0], F_SETPIPE_SZ, 4096);
  const pid_t child = fork();
  if (child == 0) StartChild(args, options, out[1], err);
  close(out[1]);
  char buffer[4096];
  ssize_t got = 0;
  bool killed = false;
  while ((got = read(out[0], buffer, sizeof buffer)) > 0) {
    run.lines += static_cast<uint64_t>(std::count(buffer, buffer + got, '\n'));
    if (options.kill_after > 0 && run.lines >= options.kill_after && !killed) {
      kill(child, SIGKILL);
      killed = true;
    }
  }
  close(out[0]);
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  run.max_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.err = ReadAll(err);
  close(err);
  return run;
}

// Starts the program and returns at once; what it prints goes nowhere.
pid_t StartFolioknit(const std::vector<std::string>& args,
                     const RunOptions& options) {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t child = fork();
  if (child == 0) StartChild(args, options, null, null);
  close(null);
  return child;
}

// The exit status of a started run, -1 when a signal ended it.
int ExitStatus(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// True while `pid` waits for a flock(2), as /proc/locks shows it.
bool WaitsForALock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  const std::string mark = " " + std::to_string(pid) + " ";
  std::string line;
  while (std::getline(locks, line)) {
    if (line.find("-> FLOCK") != std::string::npos &&
        line.find(mark) != std::string::npos)
      return true;
  }
  return false;
}

// True where strace can run a program here (it is installed, and the
// system lets it trace).
bool StraceWorks() {
  return std::system("strace -o /dev/null true >/dev/null 2>&1") == 0;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct stat StatOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status;
}

std::string Attribute(const std::string& path, const char* name) {
  char value[256];
  const ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? "" : std::string(value, static_cast<size_t>(size));
}

// A POSIX ACL as the kernel stores it in system.posix_acl_access or
// system.posix_acl_default: owner, a named user, group, mask, others.
std::string AclFor(uid_t user, uint16_t user_perm, uint16_t mask) {
  struct Entry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
  };
  const Entry entries[] = {{0x01, 6, ~0u},
                           {0x02, user_perm, user},
                           {0x04, 4, ~0u},
                           {0x10, mask, ~0u},
                           {0x20, 0, ~0u}};
  std::string acl(4, '\0');
  acl[0] = 2;  // version
  for (const Entry& entry : entries)
    acl.append(reinterpret_cast<const char*>(&entry), sizeof entry);
  return acl;
}

// True when `user` can run `program`: every folder above it lets that
// user in.
bool CanRun(uid_t user, const std::string& program) {
  const pid_t child = fork();
  if (child == 0)
    _exit(setuid(user) == 0 && access(program.c_str(), X_OK) == 0 ? 0 : 1);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child &&
         WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class ReplaceTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    chmod(dir.path().c_str(), 0755);
    // The build may lie in a folder only its owner can enter (a clone in
    // /root, or under mktemp -d): the other users run a copy from here.
    std::filesystem::copy_file(FOLIOKNIT_PATH, program);
    chmod(program.c_str(), 0755);
    if (!CanRun(kRunner, program))
      GTEST_SKIP() << "user " << kRunner << " cannot enter " << dir.path()
                   << ", where the tests run: $TMPDIR lies in a private "
                      "folder";
    WriteTiff(a, NumberedPages(2, 10));  // seeds 10, 11
    WriteTiff(b, NumberedPages(1, 20));  // seed 20
    WriteWholeFile(garbage, "not a TIFF file");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  }
  // A good TIFF that the runs must either leave as it is or replace.
  void WriteOld(const std::string& path) {
    WriteTiff(path, NumberedPages(1, 99));
  }
  WatchedRun Run(const std::vector<std::string>& args,
                 RunOptions options = {}) const {
    options.program = program;
    return RunFolioknit(args, options);
  }
  TempDir dir;
  std::string program = dir.File("folioknit");
  std::string a = dir.File("a.tif");
  std::string b = dir.File("b.tif");
  std::string garbage = dir.File("garbage.bin");
  std::string work = dir.File("work");
  std::string out = dir.File("work/out.tif");
};

// Each way an output can stand: a failing run leaves everything as it was,
// a good run replaces the content and keeps owner, mode, links and
// attributes, and neither leaves anything else in the folder.
TEST_F(ReplaceTest, ReplacesOnlyWhenWholeAndKeepsWhatTheOldFileHad) {
  struct Case {
    const char* what;
    std::function<void(ReplaceTest&)> setup;
    std::optional<uid_t> runner;
    mode_t umask;
    mode_t mode;     // of the output afterwards
    uid_t owner;     // of the output afterwards
    bool same_file;  // the old file took the content, its inode kept
  };
  const std::vector<Case> cases = {
      {"plain replacement",
       [](ReplaceTest& t) {
         t.WriteOld(t.out);
         chmod(t.out.c_str(), 0640);
       },
       std::nullopt, 022, 0640, 0, false},
      {"folder that takes no new file",
       [](ReplaceTest& t) {
         t.WriteOld(t.out);
         chown(t.out.c_str(), kRunner, kRunner);
         chown(t.work.c_str(), kRunner, kRunner);
         chmod(t.work.c_str(), 0555);
       },
       kRunner, 022, 0644, kRunner, true},
      {"another user's setuid file, as root",
       [](ReplaceTest& t) {
         t.WriteOld(t.out);
         chown(t.out.c_str(), kOwner, kOwner);
         chmod(t.out.c_str(), 04755);
       },
       std::nullopt, 022, 04755, kOwner, false},
      {"another user's writable file in a sticky folder",
       [](ReplaceTest& t) {
         t.WriteOld(t.out);
         chown(t.out.c_str(), kOwner, kOwner);
         chmod(t.out.c_str(), 0666);
         chmod(t.work.c_str(), 01777);
       },
       kRunner, 022, 0666, kOwner, true},
      {"file with a second hard link",
       [](ReplaceTest& t) {
         t.WriteOld(t.out);
         link(t.out.c_str(), t.dir.File("work/other.tif").c_str());
       },
       std::nullopt, 022, 0644, 0, true},
      {"symbolic link to a file",
       [](ReplaceTest& t) {
         t.WriteOld(t.dir.File("target.tif"));
         symlink("../target.tif", t.out.c_str());
       },
       std::nullopt, 022, 0644, 0, true},
      {"ACL and extended attribute",
       [](ReplaceTest& t) {
         t.WriteOld(t.out);
         chmod(t.out.c_str(), 0640);
         const std::string acl = AclFor(kRunner, 6, 6);
         setxattr(t.out.c_str(), "system.posix_acl_access", acl.data(),
                  acl.size(), 0);
         setxattr(t.out.c_str(), "user.note", "kept", 4, 0);
       },
       std::nullopt, 022, 0660, 0, false},
      {"new file under the umask", [](ReplaceTest&) {}, std::nullopt, 027, 0640,
       0, false},
      {"new file in a folder with a default ACL",
       [](ReplaceTest& t) {
         const std::string acl = AclFor(kRunner, 6, 6);
         setxattr(t.work.c_str(), "system.posix_acl_default", acl.data(),
                  acl.size(), 0);
       },
       std::nullopt, 077, 0660, 0, false},
      {"dangling symbolic link",
       [](ReplaceTest& t) {
         mkdir(t.dir.File("sub").c_str(), 0755);
         symlink("../sub/new.tif", t.out.c_str());
       },
       std::nullopt, 022, 0644, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(work);
    std::filesystem::remove_all(dir.File("sub"));
    std::filesystem::remove(dir.File("target.tif"));
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    c.setup(*this);
    const bool existed = access(out.c_str(), F_OK) == 0;
    const std::string old_bytes = existed ? ReadWholeFile(out) : "";
    const ino_t old_inode = existed ? StatOf(out).st_ino : 0;
    const std::vector<std::string> entries = Entries(work);
    const std::string old_acl = Attribute(out, "system.posix_acl_access");
    const std::string old_note = Attribute(out, "user.note");
    RunOptions options;
    options.user = c.runner;
    options.umask = c.umask;

    const WatchedRun failed = Run({garbage, garbage, out}, options);
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_EQ(access(out.c_str(), F_OK) == 0, existed);
    if (existed) {
      EXPECT_TRUE(ReadWholeFile(out) == old_bytes);
    }
    EXPECT_EQ(Entries(work), entries);

    const WatchedRun good = Run({a, b, out}, options);
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.err, "");
    EXPECT_EQ(PageSeeds(out), (std::vector<int>{10, 11, 20}));
    const struct stat now = StatOf(out);
    EXPECT_EQ(now.st_mode & 07777, c.mode);
    EXPECT_EQ(now.st_uid, c.owner);
    EXPECT_EQ(now.st_gid, c.owner);
    if (existed) {
      EXPECT_EQ(now.st_ino == old_inode, c.same_file);
    }
    EXPECT_EQ(Entries(work),
              existed ? entries : std::vector<std::string>{"out.tif"});
    EXPECT_EQ(Attribute(out, "system.posix_acl_access"),
              existed ? old_acl : Attribute(work, "system.posix_acl_default"));
    EXPECT_EQ(Attribute(out, "user.note"), old_note);
    const std::string other = dir.File("work/other.tif");
    if (access(other.c_str(), F_OK) == 0) {
      EXPECT_TRUE(ReadWholeFile(other) == ReadWholeFile(out));
    }
  }
}

// A link that another user planted in a shared sticky folder is opened as
// any program opens it, so the kernel's fs.protected_symlinks refuses to
// follow it for root, and the file it leads to stays as it was.
TEST_F(ReplaceTest, PlantedLinkInAStickyFolderIsLeftToTheKernel) {
  if (ReadWholeFile("/proc/sys/fs/protected_symlinks") != "1\n")
    GTEST_SKIP() << "fs.protected_symlinks is off here";
  const std::string secret = dir.File("secret");
  ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
  const std::string target = dir.File("secret/report.tif");
  WriteOld(target);
  const std::string before = ReadWholeFile(target);
  chmod(work.c_str(), 01777);
  ASSERT_EQ(symlink(target.c_str(), out.c_str()), 0);
  ASSERT_EQ(lchown(out.c_str(), kOwner, kOwner), 0);
  const WatchedRun run = Run({a, b, out});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Folioknit: Could not open output file " + out +
                         ": Permission denied\n");
  EXPECT_TRUE(ReadWholeFile(target) == before);
  EXPECT_EQ(Entries(secret), std::vector<std::string>{"report.tif"});
}

// A file with a second hard link is rewritten in place from a copy in the
// temporary folder; when that folder is unusable the user is told which
// folder failed, not only that the output did, and the old file stays.
TEST_F(ReplaceTest, UnusableTemporaryFolderIsNamed) {
  WriteOld(out);
  ASSERT_EQ(link(out.c_str(), dir.File("work/other.tif").c_str()), 0);
  const std::string before = ReadWholeFile(out);
  RunOptions options;
  options.tmpdir = dir.File("no/such/folder");
  const WatchedRun run = Run({a, b, out}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Folioknit: Could not open output file " + out +
                         ": no temporary file could be made in " +
                         options.tmpdir + ": No such file or directory\n");
  EXPECT_TRUE(ReadWholeFile(out) == before);
  EXPECT_EQ(Entries(work), (std::vector<std::string>{"other.tif", "out.tif"}));
}

// A run killed outright at any point of a long join leaves the old output
// as it was and no temporary file, whether the new file was to be renamed
// over it or copied into it.
TEST_F(ReplaceTest, KilledJoinLeavesTheOldOutputAndNothingElse) {
  const std::string many = dir.File("many.tif");
  WriteTiff(many, NumberedPages(2000, 1));
  struct Case {
    const char* what;
    std::optional<uid_t> runner;
    mode_t folder_mode;
  };
  for (const Case& c : {Case{"renamed", std::nullopt, 0755},
                        Case{"copied into", kRunner, 0555}}) {
    SCOPED_TRACE(c.what);
    WriteOld(out);
    chown(out.c_str(), kRunner, kRunner);
    chown(work.c_str(), kRunner, kRunner);
    chmod(work.c_str(), c.folder_mode);
    const std::string old_bytes = ReadWholeFile(out);
    for (const uint64_t lines : {1, 700, 1500}) {
      SCOPED_TRACE(lines);
      RunOptions options;
      options.user = c.runner;
      options.kill_after = lines;
      const WatchedRun run = Run({many, a, out}, options);
      EXPECT_EQ(run.signal, SIGKILL) << run.err;
      EXPECT_TRUE(ReadWholeFile(out) == old_bytes);
      EXPECT_EQ(Entries(work), std::vector<std::string>{"out.tif"});
    }
  }
}

// Runs copying into one file (here one with a second hard link) take
// turns: a run waits while another holds the file, writes nothing into it
// meanwhile, and then leaves it whole.
TEST_F(ReplaceTest, CopiesIntoOneFileTakeTurns) {
  if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "no /proc/locks here";
  const std::string other = dir.File("work/other.tif");
  WriteOld(out);
  ASSERT_EQ(link(out.c_str(), other.c_str()), 0);
  const std::string old_bytes = ReadWholeFile(out);
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    WriteOld(out);  // in place: the hard link stays
    const int held = open(out.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    RunOptions options;
    options.program = program;
    options.threads = threads;
    const pid_t child = StartFolioknit({a, b, out}, options);
    bool waiting = false;
    bool ended = false;
    for (int i = 0; i < 600 && !waiting && !ended; ++i) {  // a minute
      int status = 0;
      ended = waitpid(child, &status, WNOHANG) == child;
      waiting = !ended && WaitsForALock(child);
      if (!waiting && !ended) usleep(100 * 1000);
    }
    EXPECT_TRUE(waiting) << "the run did not wait for the file";
    EXPECT_TRUE(ReadWholeFile(out) == old_bytes);
    flock(held, LOCK_UN);
    close(held);
    if (!ended) {
      EXPECT_EQ(ExitStatus(child), 0);
    }
    EXPECT_EQ(PageSeeds(out), (std::vector<int>{10, 11, 20}));
    EXPECT_TRUE(ReadWholeFile(other) == ReadWholeFile(out));
  }
}

// Two runs that copy into one file at the same time both succeed, and the
// file ends as one of them made it. Large pages make the copies long
// enough to meet.
TEST_F(ReplaceTest, ConcurrentCopiesIntoOneFileLeaveOneWholeResult) {
  const std::string large = dir.File("large.tif");
  PageSpec page;
  page.width = 2000;
  page.height = 2000;
  std::vector<PageSpec> pages(4, page);
  for (size_t i = 0; i < pages.size(); ++i)
    pages[i].seed = static_cast<uint8_t>(40 + i);
  WriteTiff(large, pages);
  WriteOld(out);
  ASSERT_EQ(link(out.c_str(), dir.File("work/other.tif").c_str()), 0);
  RunOptions options;
  options.program = program;
  for (int trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE(trial);
    options.threads = trial % 2 == 0 ? "1" : "8";
    const pid_t first = StartFolioknit({large, b, out}, options);
    const pid_t second = StartFolioknit({b, large, out}, options);
    EXPECT_EQ(ExitStatus(first), 0);
    EXPECT_EQ(ExitStatus(second), 0);
    const std::vector<int> seeds = PageSeeds(out);
    EXPECT_TRUE(seeds == (std::vector<int>{40, 41, 42, 43, 20}) ||
                seeds == (std::vector<int>{20, 40, 41, 42, 43}))
        << testing::PrintToString(seeds);
  }
}

// A run killed as its output is put in place leaves nothing it was making,
// but where an old file is replaced, which takes two steps (a hidden name
// for the new file, then the rename over the old one): a kill between them
// leaves the finished file under its hidden name, as the manual says.
TEST_F(ReplaceTest, KillAsTheOutputIsPutInPlace) {
  if (!StraceWorks()) GTEST_SKIP() << "needs strace, to kill at a system call";
  const std::string sub = dir.File("sub");
  const auto dangling = [](ReplaceTest& t) {
    symlink("../sub/new.tif", t.out.c_str());
  };
  struct Case {
    const char* what;
    std::function<void(ReplaceTest&)> setup;
    const char* call;    // the system call that is killed
    bool killed;         // else the run makes no such call
    size_t hidden_left;  // hidden files left in work/
  };
  const std::vector<Case> cases = {
      {"new name, while it is written", [](ReplaceTest&) {}, "pwrite64", true,
       0},
      {"new name, as it is given", [](ReplaceTest&) {}, "linkat", true, 0},
      {"dangling link, as its target is given its name", dangling, "linkat",
       true, 0},
      {"dangling link, where its target was filled", dangling,
       "copy_file_range", false, 0},
      {"old file, between its naming and the rename",
       [](ReplaceTest& t) { t.WriteOld(t.out); }, "rename", true, 1},
  };
  for (const char* threads : {"1", "8"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + threads + " threads");
      std::filesystem::remove_all(work);
      std::filesystem::remove_all(sub);
      ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
      ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
      c.setup(*this);
      const std::vector<std::string> before = Entries(work);
      const std::string old_bytes = FileExists(out) ? ReadWholeFile(out) : "";
      RunOptions options;
      options.threads = threads;
      options.strace = {
          "-e", std::string("inject=") + c.call + ":signal=SIGKILL:when=1"};
      const WatchedRun run = Run({a, b, out}, options);
      const std::vector<std::string> sub_after = Entries(sub);
      if (!c.killed) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(sub_after, std::vector<std::string>{"new.tif"});
        EXPECT_EQ(PageSeeds(out), (std::vector<int>{10, 11, 20}));
        continue;
      }
      EXPECT_NE(run.status, 0);
      EXPECT_EQ(sub_after, std::vector<std::string>{});
      EXPECT_TRUE((FileExists(out) ? ReadWholeFile(out) : "") == old_bytes);
      std::vector<std::string> left;
      for (const std::string& name : Entries(work)) {
        if (std::find(before.begin(), before.end(), name) == before.end())
          left.push_back(name);
      }
      ASSERT_EQ(left.size(), c.hidden_left);
      for (const std::string& name : left) {
        EXPECT_EQ(name.rfind(".out.tif.folioknit-", 0), 0u) << name;
        EXPECT_EQ(PageSeeds(dir.File("work/" + name)),
                  (std::vector<int>{10, 11, 20}));
      }
    }
  }
}

// The system calls that make an output last and put it in place, in the
// order the run made them, as strace saw them: "fsync", "fdatasync",
// "rename" (a rename of any kind), "link" (a new name linked in).
std::vector<std::string> SyncCalls(const std::string& log) {
  std::vector<std::string> calls;
  std::istringstream lines(ReadWholeFile(log));
  std::string pid;
  std::string call;
  while (lines >> pid >> std::ws && std::getline(lines, call)) {
    call = call.substr(0, call.find('('));
    if (call.rfind("rename", 0) == 0) calls.push_back("rename");
    if (call.rfind("link", 0) == 0) calls.push_back("link");
    if (call == "fsync" || call == "fdatasync") calls.push_back(call);
  }
  return calls;
}

// A power cut must leave an old file or its replacement: the new content
// is on the disk before it takes the name, and the folder after; where it
// is copied into the old file, that file is synced before the run ends.
// A new name puts nothing old at stake, and costs no wait.
TEST_F(ReplaceTest, ReplacementsAreOnTheDiskBeforeTheyTakeTheName) {
  if (!StraceWorks()) GTEST_SKIP() << "needs strace, to see the syncs";
  struct Case {
    const char* what;
    std::function<void(ReplaceTest&)> setup;
    std::vector<std::string> calls;
  };
  const std::string link = dir.File("work/link.tif");
  const std::vector<Case> cases = {
      {"new name", [](ReplaceTest&) {}, {"link"}},
      {"old file, renamed over",
       [](ReplaceTest& t) { t.WriteOld(t.out); },
       {"fsync", "link", "rename", "fsync"}},
      {"old file with a second link, copied into",
       [&link](ReplaceTest& t) {
         t.WriteOld(t.out);
         ASSERT_EQ(::link(t.out.c_str(), link.c_str()), 0);
       },
       {"fdatasync"}},
  };
  const std::string log = dir.File("strace.log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(work);
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    c.setup(*this);
    RunOptions options;
    options.strace = {"-o", log, "-e",
                      "trace=fsync,fdatasync,rename,renameat,renameat2,link,"
                      "linkat"};
    const WatchedRun run = Run({a, b, out}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(PageSeeds(out), (std::vector<int>{10, 11, 20}));
    EXPECT_EQ(SyncCalls(log), c.calls);
  }
}

// What could hang a run or make it read without end is refused at once.
TEST_F(ReplaceTest, EndlessOrUnrereadableInputsEndQuickly) {
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RunOptions limited;
  limited.seconds = 20;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{a, fifo, out},
        std::vector<std::string>{"/L", "/dev/zero", out},
        std::vector<std::string>{"/L", "/dev/urandom", out}}) {
    SCOPED_TRACE(args[1]);
    const WatchedRun run = Run(args, limited);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_LT(run.max_rss_kb, 200 * 1024);
  }
}

// A page of 65,536 x 131,072 blank fax pixels in one strip of 16 KB: every
// row codes as a single bit, "same as the row above".
void WriteHugeFaxPage(const std::string& path) {
  TiffPtr tiff(TIFFOpen(path.c_str(), "w"));
  ASSERT_TRUE(tiff);
  TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, 65536);
  TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, 131072);
  TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tiff.get(), TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, 131072);
  std::vector<uint8_t> rows(131072 / 8, 0xff);
  ASSERT_GT(TIFFWriteRawStrip(tiff.get(), 0, rows.data(), rows.size()), 0);
}

// An RGB page of 20,000 x 3,000 pixels in one LZW strip: 180 MB decoded.
void WriteLongRgbStrip(const std::string& path) {
  TiffPtr tiff(TIFFOpen(path.c_str(), "w"));
  ASSERT_TRUE(tiff);
  constexpr uint32_t kWidth = 20000;
  constexpr uint32_t kHeight = 3000;
  TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, kHeight);
  TIFFWriteBufferSetup(tiff.get(), nullptr, 1 << 20);
  std::vector<uint8_t> row(kWidth * 3);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (size_t x = 0; x < row.size(); ++x)
      row[x] = static_cast<uint8_t>((x / 600 + y / 100) * 40);
    ASSERT_EQ(TIFFWriteScanline(tiff.get(), row.data(), y, 0), 1);
  }
}

// True when both files' first pages decode to the same rows.
bool SameRows(const std::string& first, const std::string& second) {
  TiffPtr a(TIFFOpen(first.c_str(), "r"));
  TiffPtr b(TIFFOpen(second.c_str(), "r"));
  if (!a || !b || TIFFScanlineSize(a.get()) != TIFFScanlineSize(b.get()))
    return false;
  uint32_t height = 0;
  TIFFGetField(a.get(), TIFFTAG_IMAGELENGTH, &height);
  std::vector<uint8_t> row_a(static_cast<size_t>(TIFFScanlineSize(a.get())));
  std::vector<uint8_t> row_b(row_a.size());
  for (uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(a.get(), row_a.data(), y, 0) < 0 ||
        TIFFReadScanline(b.get(), row_b.data(), y, 0) < 0 || row_a != row_b)
      return false;
  }
  return true;
}

// Memory follows what a page needs, not what its one strip decodes to:
// these pages decode to 1 GiB and 180 MB.
TEST_F(ReplaceTest, HugeStripsAreCopiedInLittleMemory) {
  const std::string fax = dir.File("fax.tif");
  const std::string rgb = dir.File("rgb.tif");
  WriteHugeFaxPage(fax);
  WriteLongRgbStrip(rgb);
  for (const std::string& page : {fax, rgb}) {
    SCOPED_TRACE(page);
    const WatchedRun run = Run({page, b, out});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LT(run.max_rss_kb, 120 * 1024);
    EXPECT_TRUE(SameRows(page, out));
    EXPECT_EQ(CountPages(out), 2);
  }
}

}  // namespace
