// tarvo: the desktop program.
#include "shell/startup.hpp"

int main(int argc, char** argv) { return tarvo::app::shell::run(argc, argv); }
