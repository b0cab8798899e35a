// The subcommands of kaldro-publish. Each takes the arguments after its own name and returns the
// process exit code: 0 success, 1 refused input or failed verification, 2 wrong usage.
#pragma once

int cmd_keygen(int argc, char** argv);
int cmd_pubkey(int argc, char** argv);
int cmd_release(int argc, char** argv);
int cmd_channel(int argc, char** argv);
int cmd_verify(int argc, char** argv);

// The whole tool: argv[0] is the program name, argv[1] the subcommand.
int publish_run(int argc, char** argv);
