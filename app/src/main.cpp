// tarvo: the desktop program. For now it only reports its version.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") != 0) {
    std::fprintf(stderr, "usage: tarvo [--version]\n");
    return 2;
  }
  std::printf("tarvo %s\n", TARVO_VERSION);
  return 0;
}
