// The launcher program's entry on Linux.
#include "app/startup.h"

int main(int argc, char** argv) { return launcher_main(argc, argv); }
