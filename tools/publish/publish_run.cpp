/*
 * Dispatches the tool's commands. The first argument picks a command, and that command's function
 * receives only the arguments after its name. Help and a missing command are answered before
 * libsodium is started, so the usage text still prints if the library cannot start. An unknown
 * name prints the usage to stderr and ends with the usage exit code.
 */
#include <sodium.h>

#include <cstdio>
#include <cstring>

#include "publish/commands.h"
#include "publish/report.h"

static const char tool_usage[] =
    "usage: kaldro-publish COMMAND [OPTIONS]\n"
    "\n"
    "  keygen    make a new signing key pair\n"
    "  pubkey    print the public key of a secret key file\n"
    "  release   cut a folder into a signed release: manifest and bundles\n"
    "  channel   write and sign the channel document that names the current release\n"
    "  verify    check a published tree, or an install folder against a manifest\n"
    "\n"
    "'kaldro-publish COMMAND --help' lists the options of a command.\n"
    "Exit codes: 0 success, 1 refused input or failed verification, 2 wrong usage.\n";

int publish_run(int argc, char** argv) {
  if (argc < 2) {
    fputs(tool_usage, stderr);
    return publish_usage;
  }
  const char* cmd = argv[1];
  if (strcmp(cmd, "--help") == 0 || strcmp(cmd, "-h") == 0 || strcmp(cmd, "help") == 0) {
    fputs(tool_usage, stdout);
    return publish_ok;
  }
  if (sodium_init() < 0) {
    fprintf(stderr, "kaldro-publish: libsodium cannot start\n");
    return publish_refused;
  }
  struct {
    const char* name;
    int (*run)(int, char**);
  } const table[] = {{"keygen", cmd_keygen}, {"pubkey", cmd_pubkey}, {"release", cmd_release},
                     {"channel", cmd_channel}, {"verify", cmd_verify}};
  // Names match exactly and case-sensitively. The command sees argc - 2 arguments starting just
  // after its own name: for "kaldro-publish release --base x", argc is 4, so release gets argc 2
  // and the array ["--base", "x"].
  for (const auto& c : table)
    if (strcmp(cmd, c.name) == 0) return c.run(argc - 2, argv + 2);
  fprintf(stderr, "kaldro-publish: unknown command '%s'\n%s", cmd, tool_usage);
  return publish_usage;
}
