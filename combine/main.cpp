#include <cstdio>
#include <string>
#include <vector>

#include "combine.h"

int main(int argc, char** argv) {
  StderrReporter reporter;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = RunCombine(args, Console{reporter, stdout});
  if (std::fflush(stdout) != 0 && status == 0) return 1;
  return status;
}
