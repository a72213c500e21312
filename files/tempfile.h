// Files for outputs in the making: unnamed wherever the file system allows,
// so that a run killed outright leaves nothing behind.
#pragma once

#include <sys/types.h>

#include <string>

#include "uniquefd.h"

// The part that marks our temporary names: ".NAME.folioknit-XXXXXX", or
// ".folioknit-XXXXXX" beside a name too long for that.
inline constexpr char kTempMark[] = ".folioknit-";

struct TempFile {
  UniqueFd fd;       // open for reading and writing
  std::string name;  // empty while no name leads to the file
  int error = 0;     // the reason when fd is not open
};

// The folder that holds `path`: "." for a bare file name.
std::string FolderOf(const std::string& path);

// A new file in folder for the output `path`, given permissions as
// open(path, O_CREAT, mode) would give them (umask, the folder's default
// ACL). Unnamed where the file system can; elsewhere under a hidden name
// beside `path` that carries kTempMark.
TempFile MakeTempBeside(const std::string& path, mode_t mode);

// The system's temporary folder: $TMPDIR, else /tmp.
std::string TempFolder();

// An unnamed file in TempFolder().
TempFile MakeTempElsewhere();

// Puts the file temp, made by MakeTempBeside(path), under the name `path`
// in one step, and only while no file has that name. Returns 0, or the
// system's error number: EEXIST when the name is taken. temp.name is empty
// afterwards on success.
int LinkTempAsNew(TempFile& temp, const std::string& path);

// Gives the unnamed file temp a hidden name beside `path`, for renaming
// onto it; fills temp.name, or temp.error on failure.
bool NameTemp(TempFile& temp, const std::string& path);
