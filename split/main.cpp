#include <cstdio>
#include <string>
#include <vector>

#include "split.h"

int main(int argc, char** argv) {
  StderrReporter reporter;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = RunSplit(args, Console{reporter, stdout});
  if (std::fflush(stdout) != 0 && status == 0) return 1;
  return status;
}
