// The input names of one run, kept for the copy after they were checked.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// An input's name, and where the list named it.
struct InputName {
  std::string path;
  uint64_t line = 0;  // from 1; 0 when the command line named it
};

// Holds names in memory while they are few, and in an unnamed temporary
// file beyond that, so that a list of any length costs memory for a few
// names only, and a list that can be read once (a pipe) still can be
// joined after every name was checked.
class NameSpool {
 public:
  // Adds a name (whose path holds no NUL). False, with the system's error
  // number in error, when the temporary file could not be made or written.
  bool Add(const InputName& name, int& error);

  uint64_t size() const { return count_; }

  // Goes back to the first name; false, with error set, when the
  // temporary file cannot be read from its start.
  bool Rewind(int& error);

  // The next name since Rewind; false after the last.
  bool Next(InputName& name);

 private:
  static constexpr size_t kInMemory = 64;

  using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

  std::vector<InputName> few_;
  File file_{nullptr, std::fclose};
  size_t next_few_ = 0;
  uint64_t count_ = 0;
};
