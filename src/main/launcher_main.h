#pragma once

// Start-up and the chosen face; returns the process's exit code. argc/argv are the C entry's
// (ignored on Windows, which reads its own command line).
int launcher_main(int argc, char** argv);
