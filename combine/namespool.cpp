#include "namespool.h"

#include <cerrno>
#include <cstdlib>

#include "tempfile.h"

namespace {

struct FreeLine {
  void operator()(char* line) const { std::free(line); }
};

}  // namespace

bool NameSpool::Add(const InputName& name, int& error) {
  ++count_;
  if (!file_ && few_.size() < kInMemory) {
    few_.push_back(name);
    return true;
  }
  if (!file_) {
    // Unnamed: nothing is left behind, however the run ends.
    TempFile temp = MakeTempElsewhere();
    if (!temp.fd) {
      error = temp.error;
      return false;
    }
    file_.reset(fdopen(temp.fd.get(), "w+b"));
    if (!file_) {
      error = errno;
      return false;
    }
    temp.fd.Release();  // the stream closes it now
  }
  // The line number first, as the process holds it: the file is read back
  // by this process only. NUL ends each path: no path holds one, while a CR
  // or a Ctrl+Z may.
  const std::string& path = name.path;
  if (std::fwrite(&name.line, sizeof name.line, 1, file_.get()) != 1 ||
      std::fwrite(path.c_str(), 1, path.size() + 1, file_.get()) !=
          path.size() + 1) {
    error = errno;
    return false;
  }
  return true;
}

bool NameSpool::Rewind(int& error) {
  next_few_ = 0;
  if (file_ && (std::fflush(file_.get()) != 0 ||
                std::fseek(file_.get(), 0, SEEK_SET) != 0)) {
    error = errno;
    return false;
  }
  return true;
}

bool NameSpool::Next(InputName& name) {
  if (next_few_ < few_.size()) {
    name = few_[next_few_++];
    return true;
  }
  if (!file_) return false;
  if (std::fread(&name.line, sizeof name.line, 1, file_.get()) != 1)
    return false;
  char* path = nullptr;
  size_t capacity = 0;
  const ssize_t length = getdelim(&path, &capacity, '\0', file_.get());
  const std::unique_ptr<char, FreeLine> owned(path);
  if (length <= 0) return false;
  name.path.assign(path, static_cast<size_t>(length) - 1);
  return true;
}
