// Outputs appear whole or not at all.
#include "staged.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "fixtures.h"

namespace {

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What the tests write into an output: any bytes do.
const std::string kContent = "new content, written whole";

void WriteContent(BufferedOutput* output) {
  std::string bytes = kContent;
  BufferedOutput::Seek(output, 0, SEEK_SET);
  ASSERT_EQ(BufferedOutput::Write(output, bytes.data(),
                                  static_cast<tmsize_t>(bytes.size())),
            static_cast<tmsize_t>(bytes.size()));
}

TEST(StagedOutput, ReplacesTheOldFileOnlyWhenFinished) {
  TempDir dir;
  const std::string name = dir.File("out.tif");
  WriteWholeFile(name, "previous");
  StagedOutput output = StagedOutput::Create(name);
  ASSERT_TRUE(output);
  WriteContent(output.get());
  EXPECT_EQ(ReadWholeFile(name), "previous");
  ASSERT_TRUE(output.Commit());
  EXPECT_EQ(ReadWholeFile(name), kContent);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"out.tif"});
}

TEST(StagedOutput, DiscardLeavesNothingBehind) {
  TempDir dir;
  const std::string name = dir.File("out.tif");
  WriteWholeFile(name, "previous");
  {
    StagedOutput output = StagedOutput::Create(name);
    ASSERT_TRUE(output);
    WriteContent(output.get());
  }  // neither committed nor discarded: as good as discarded
  EXPECT_EQ(ReadWholeFile(name), "previous");
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"out.tif"});
}

TEST(StagedOutput, WritesThroughASymbolicLink) {
  TempDir dir;
  const std::string target = dir.File("target.tif");
  WriteWholeFile(target, "previous");
  ASSERT_EQ(symlink(target.c_str(), dir.File("link.tif").c_str()), 0);
  StagedOutput output = StagedOutput::Create(dir.File("link.tif"));
  ASSERT_TRUE(output);
  WriteContent(output.get());
  ASSERT_TRUE(output.Commit());
  struct stat status {};
  ASSERT_EQ(lstat(dir.File("link.tif").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(ReadWholeFile(target), kContent);
}

TEST(StagedOutput, DanglingLinkCreatesTheFileItLeadsTo) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("sub/target.tif", dir.File("link.tif").c_str()), 0);
  StagedOutput output = StagedOutput::Create(dir.File("link.tif"));
  ASSERT_TRUE(output);
  WriteContent(output.get());
  ASSERT_TRUE(output.Commit());
  struct stat status {};
  ASSERT_EQ(lstat(dir.File("link.tif").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(ReadWholeFile(dir.File("sub/target.tif")), kContent);
}

// A new output, or the missing file a chain of links leads to, is given its
// name at the end in one step; a file that took that name meanwhile is
// replaced, as an old file would have been.
TEST(StagedOutput, NewNamesAreGivenAtTheEnd) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> links;  // name, target
    const char* target;    // the file the output ends up in
    bool taken_meanwhile;  // a file takes the target's name during the run
  };
  const std::vector<Case> cases = {
      {"free name", {}, "out.tif", false},
      {"free name taken meanwhile", {}, "out.tif", true},
      {"dangling link whose target is made meanwhile",
       {{"out.tif", "sub/new.tif"}},
       "sub/new.tif",
       true},
      {"chain of links",
       {{"out.tif", "sub/link.tif"}, {"sub/link.tif", "../new.tif"}},
       "new.tif",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
    for (const auto& [name, target] : c.links)
      ASSERT_EQ(symlink(target, dir.File(name).c_str()), 0);
    StagedOutput output = StagedOutput::Create(dir.File("out.tif"));
    ASSERT_TRUE(output);
    WriteContent(output.get());
    EXPECT_FALSE(FileExists(dir.File(c.target)));
    if (c.taken_meanwhile) WriteWholeFile(dir.File(c.target), "other");
    ASSERT_TRUE(output.Commit());
    EXPECT_EQ(ReadWholeFile(dir.File(c.target)), kContent);
    for (const auto& [name, target] : c.links) {
      char text[256] = {};
      EXPECT_EQ(readlink(dir.File(name).c_str(), text, sizeof text - 1),
                static_cast<ssize_t>(std::strlen(target)));
      EXPECT_STREQ(text, target);
    }
    for (const std::string& folder : {dir.path(), dir.File("sub")}) {
      for (const std::string& name : FolderEntries(folder))
        EXPECT_EQ(name.find(".folioknit-"), std::string::npos) << name;
    }
  }
}

// A link leading into a folder that does not exist is refused at once, as
// the file it leads to could not be made at the end.
TEST(StagedOutput, DanglingLinkIntoNoFolderIsRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(symlink("no/folder/new.tif", dir.File("out.tif").c_str()), 0);
  const StagedOutput output = StagedOutput::Create(dir.File("out.tif"));
  EXPECT_FALSE(output);
  EXPECT_EQ(output.error(), ENOENT);
}

// The temporary name is longer than the output's; a name near the limit of
// the folder must still be written.
TEST(StagedOutput, NameNearTheLengthLimitIsWritten) {
  TempDir dir;
  const std::string name = dir.File(std::string(250, 'n') + ".tif");
  StagedOutput output = StagedOutput::Create(name);
  ASSERT_TRUE(output);
  WriteContent(output.get());
  ASSERT_TRUE(output.Commit());
  EXPECT_EQ(ReadWholeFile(name), kContent);
  EXPECT_EQ(FolderEntries(dir.path()).size(), 1u);
}

TEST(StagedOutput, RefusesWhatOpeningForWritingWouldRefuse) {
  TempDir dir;
  const StagedOutput no_folder =
      StagedOutput::Create(dir.File("no/folder/out.tif"));
  EXPECT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), ENOENT);
  EXPECT_FALSE(StagedOutput::Create(""));
  const StagedOutput folder = StagedOutput::Create(dir.path());
  EXPECT_FALSE(folder);
  EXPECT_EQ(folder.error(), EISDIR);
  if (geteuid() != 0) {  // root may write anything
    const std::string locked = dir.File("locked.tif");
    WriteWholeFile(locked, "previous");
    chmod(locked.c_str(), 0444);
    EXPECT_FALSE(StagedOutput::Create(locked));
    EXPECT_EQ(ReadWholeFile(locked), "previous");
  }
}

TEST(StagedOutput, KeepsTheModeOfTheFileItReplaces) {
  TempDir dir;
  const std::string name = dir.File("out.tif");
  WriteWholeFile(name, "previous");
  chmod(name.c_str(), 0640);
  StagedOutput output = StagedOutput::Create(name);
  ASSERT_TRUE(output);
  WriteContent(output.get());
  ASSERT_TRUE(output.Commit());
  struct stat status {};
  ASSERT_EQ(stat(name.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

// A run killed while writing leaves the old file and no temporary file.
TEST(StagedOutput, InterruptionRemovesTheUnfinishedFile) {
  TempDir dir;
  const std::string name = dir.File("out.tif");
  WriteWholeFile(name, "previous");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    StagedOutput output = StagedOutput::Create(name);
    if (output) WriteContent(output.get());
    raise(SIGTERM);
    _exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(ReadWholeFile(name), "previous");
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"out.tif"});
}

}  // namespace
