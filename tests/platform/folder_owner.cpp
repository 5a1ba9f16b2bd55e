// A process that makes a harness (and with it the harness's temporary
// folder), prints that folder on one line and waits until its input
// closes; then it ends at once, without the harness's end, as a process
// that dies does: its folder stays behind.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/harness/harness.h"

int main() {
  platform_test::Harness h;
  const std::string root = h.root();
  std::printf("%s\n", root.substr(0, root.rfind('/')).c_str());
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  ::_exit(0);
}
