/*
 * Runs the verify subcommand in one of two modes: a published tree, or an install folder checked
 * against a manifest. It parses and cross-checks the options, parses the public key, then hands
 * off to verify_tree or verify_install. Whatever either reports is printed before the verdict. The
 * exit code is publish_ok, publish_refused, or publish_usage, the last from any option error.
 */
#include <cstdio>

#include "publish/cli.h"
#include "publish/commands.h"
#include "publish/keys.h"
#include "publish/verify.h"

// Printed to stdout for --help, and to stderr after the reason on every usage error.
static const char verify_usage[] =
    "usage: kaldro-publish verify --pubkey HEX --tree DIR [--name live] [--release ID]\n"
    "       kaldro-publish verify --pubkey HEX --manifest FILE --install DIR [--channel NAME]\n"
    "\n"
    "--tree checks a published tree: the channel document channels/NAME.json and its signature\n"
    "(or, with --release, that release instead of the channel's), the release's manifest and\n"
    "signature, that every chunk decompresses to its length and hashes to its id, and that every\n"
    "file's chunks hash to its BLAKE3.\n"
    "\n"
    "--manifest checks an install folder against a manifest (FILE.sig beside it) by the launcher's\n"
    "rules: release files must match, seed files must exist, overlay files count only for the\n"
    "--channel named. Every file that differs is listed on stdout.\n"
    "\n"
    "  --quiet   no progress line\n";

int cmd_verify(int argc, char** argv) {
  // The table is passed to every cli_has and cli_get lookup below, so an option name missing from
  // it cannot be queried.
  const std::vector<cli_option> opts = {{"pubkey", true, false},   {"tree", true, false},    {"name", true, false},
                                        {"release", true, false},  {"manifest", true, false}, {"install", true, false},
                                        {"channel", true, false},  {"quiet", false, false}};
  cli_args a;
  std::string err;
  // Every misuse path goes through here, so each one prints its reason plus the full usage and
  // exits with publish_usage.
  auto usage = [&](const std::string& why) {
    fprintf(stderr, "kaldro-publish verify: %s\n%s", why.c_str(), verify_usage);
    return publish_usage;
  };
  if (cli_parse(argc, argv, opts, &a, &err) != 0) return usage(err);
  if (a.help) {
    fputs(verify_usage, stdout);
    return publish_ok;
  }
  if (!cli_has(opts, a, "pubkey")) return usage("--pubkey is required");
  uint8_t pub[32];
  // The key is parsed before the mode is chosen, so a malformed key is refused in both modes.
  if (!key_parse_pub(cli_get(opts, a, "pubkey", ""), pub)) return usage("--pubkey takes 64 hex digits");
  bool tree = cli_has(opts, a, "tree");
  bool install = cli_has(opts, a, "manifest") || cli_has(opts, a, "install");
  // Both flags true or both false are refused. For example, --tree with --install sets both;
  // giving neither sets neither.
  if (tree == install) return usage("give either --tree, or --manifest with --install");
  if (tree && (cli_has(opts, a, "channel"))) return usage("--channel goes with --install");
  if (install && (cli_has(opts, a, "name") || cli_has(opts, a, "release"))) return usage("--name and --release go with --tree");
  // A lone --manifest or a lone --install still selects install mode, so this check requires both.
  if (install && !(cli_has(opts, a, "manifest") && cli_has(opts, a, "install"))) return usage("--manifest and --install go together");
  bool quiet = cli_has(opts, a, "quiet");

  publish_report r;
  verify_summary s;
  if (tree) {
    // Without --name the channel is "live". A null --release lets verify_tree take the release
    // from the channel document.
    int rc = verify_tree(pub, cli_get(opts, a, "tree", ""), cli_get(opts, a, "name", "live"), cli_get(opts, a, "release", nullptr),
                         quiet, &s, &r);
    // The report is printed even on success, so warnings stay visible ahead of the "ok" line.
    report_print(&r);
    if (rc != 0) {
      fprintf(stderr, "kaldro-publish: the tree does not verify (%zu problems)\n", r.problems.size());
      return publish_refused;
    }
    // The size is in MiB, bytes over 1048576; for example 3145728 bytes prints as 3.0 MiB.
    printf("ok: release %s, %llu files (%.1f MiB), %llu chunks in %llu bundles\n", s.release.c_str(),
           (unsigned long long)s.files, double(s.bytes) / 1048576.0, (unsigned long long)s.chunks, (unsigned long long)s.bundles);
    return publish_ok;
  }
  std::vector<std::string> differences;
  int rc = verify_install(pub, cli_get(opts, a, "manifest", ""), cli_get(opts, a, "install", ""), cli_get(opts, a, "channel", nullptr),
                          quiet, &s, &differences, &r);
  report_print(&r);
  // Differences go to stdout one per line, even when verification failed, so they can be captured
  // apart from the diagnostics.
  for (const std::string& d : differences) printf("%s\n", d.c_str());
  if (rc != 0) {
    // The count is printed only when no problem was reported, so a failure caused by reported
    // problems is not mislabelled as differing files.
    if (r.problems.empty()) fprintf(stderr, "kaldro-publish: %zu files differ\n", differences.size());
    return publish_refused;
  }
  printf("ok: %s matches release %s (%llu files)\n", cli_get(opts, a, "install", ""), s.release.c_str(), (unsigned long long)s.files);
  return publish_ok;
}
