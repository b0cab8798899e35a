/*
 * Implements the release subcommand. It parses and checks the options, fills release_options,
 * loads the secret key and runs release_publish, then prints a summary of files, chunks and
 * bundles from release_summary. Option values are checked here only for form, as whole numbers
 * within a bound or as CHANNEL=GLOB pairs. Options not given leave their fields in release_options
 * as they are.
 */
#include <cstdio>

#include "publish/cli.h"
#include "publish/commands.h"
#include "publish/release.h"

static const char release_usage[] =
    "usage: kaldro-publish release --secret FILE --source DIR --out DIR --release ID [options]\n"
    "\n"
    "Cuts every file of DIR into content-defined chunks, keeps each distinct chunk once, compresses\n"
    "each as its own zstd frame and packs the new ones into bundles in first-use order. Writes\n"
    "OUT/manifests/ID.manifest, its .sig and OUT/bundles/<id>.bundle; nothing is written unless\n"
    "the whole release succeeds.\n"
    "\n"
    "  --base MANIFEST      previous release (its bundles already in OUT/bundles): its chunks keep\n"
    "                       their place, only new chunks go into new bundles; its launch block,\n"
    "                       project and build + 1 are the defaults\n"
    "  --level N            zstd level of the chunks, 1-22 (default 3)\n"
    "  --bundle-size BYTES  bundle size limit (default 67108864, at least 1048576)\n"
    "  --threads N          compression threads (default: one per processor)\n"
    "  --cwd TEXT           launch: working folder relative to the install folder (default Bin64)\n"
    "  --exe NAME           launch: executable inside --cwd (default Game.exe)\n"
    "  --exe-7acc NAME      launch: executable for the seven-accounts setting (default none)\n"
    "  --args TEXT          launch: command-line arguments (default none)\n"
    "  --block NAME         process name that blocks updates while it runs (repeatable;\n"
    "                       default: the executable names)\n"
    "  --no-block           no process blocks updates\n"
    "  --seed GLOB          matching files are seed files: installed when missing, then the\n"
    "                       player's (repeatable)\n"
    "  --overlay CHANNEL=GLOB  matching files belong to that channel only (repeatable; the\n"
    "                       first matching --overlay wins over --seed)\n"
    "  --ignore GLOB        matching files and folders are left out and the pattern is listed in\n"
    "                       the manifest (repeatable)\n"
    "  --project TEXT       project name (default: the base's, else the source folder's name)\n"
    "  --build N            build number (default: the base's + 1, else 1; above the replaced one's)\n"
    "  --marker TEXT        release marker (default: the release id)\n"
    "  --created SECONDS    creation time, unix seconds (default: now)\n"
    "  --force              replace an already published manifest of the same id\n"
    "  --quiet              no progress line\n"
    "\n"
    "GLOB is matched against the path relative to DIR with '/' separators, case-sensitively:\n"
    "'*' is any text within one folder name, '**' any text across folders ('**/' also none),\n"
    "'?' one character, [a-z] a set; a pattern that matches a folder covers all below it.\n";

// block, seed, overlay and ignore are repeatable; force, no-block and quiet are bare flags; every
// other option takes one value.
int cmd_release(int argc, char** argv) {
  const std::vector<cli_option> opts = {
      {"secret", true, false},     {"source", true, false},   {"out", true, false},     {"release", true, false},
      {"base", true, false},       {"level", true, false},    {"bundle-size", true, false}, {"threads", true, false},
      {"cwd", true, false},        {"exe", true, false},      {"exe-7acc", true, false}, {"args", true, false},
      {"block", true, true},       {"no-block", false, false}, {"seed", true, true},     {"overlay", true, true},
      {"ignore", true, true},      {"project", true, false},  {"build", true, false},   {"marker", true, false},
      {"created", true, false},    {"force", false, false},   {"quiet", false, false}};
  cli_args a;
  std::string err;
  auto usage = [&](const std::string& why) {
    fprintf(stderr, "kaldro-publish release: %s\n%s", why.c_str(), release_usage);
    return publish_usage;
  };
  // A parse error is reported before --help is looked at, so "--help --bogus" still fails.
  if (cli_parse(argc, argv, opts, &a, &err) != 0) return usage(err);
  if (a.help) {
    fputs(release_usage, stdout);
    return publish_ok;
  }
  for (const char* need : {"secret", "source", "out", "release"})
    if (!cli_has(opts, a, need)) return usage(std::string("--") + need + " is required");
  // Giving both a block list and no-block is refused rather than letting one override the other.
  if (cli_has(opts, a, "block") && cli_has(opts, a, "no-block")) return usage("--block and --no-block exclude each other");

  release_options o;
  o.source = cli_get(opts, a, "source", "");
  o.out = cli_get(opts, a, "out", "");
  o.release_id = cli_get(opts, a, "release", "");
  o.base = cli_get(opts, a, "base", "");
  o.force = cli_has(opts, a, "force");
  o.quiet = cli_has(opts, a, "quiet");
  // v is reused by every numeric option below; each one assigns its field only when parsing
  // succeeded.
  unsigned long long v;
  if (cli_has(opts, a, "level")) {
    // This parse accepts any whole number up to 1000, so "0" and "23" get through it, while "-1"
    // and "3x" do not.
    if (!cli_parse_u64(cli_get(opts, a, "level", ""), 1000, &v)) return usage("--level takes a number");
    o.level = int(v);
  }
  if (cli_has(opts, a, "bundle-size")) {
    // Any whole number that fits in 64 bits passes this parse.
    if (!cli_parse_u64(cli_get(opts, a, "bundle-size", ""), ~0ull, &v)) return usage("--bundle-size takes a number of bytes");
    o.bundle_size = v;
  }
  if (cli_has(opts, a, "threads")) {
    // "0" passes as well as 1 to 64; "65" fails with the message below.
    if (!cli_parse_u64(cli_get(opts, a, "threads", ""), 64, &v)) return usage("--threads takes a number up to 64");
    o.threads = int(v);
  }
  if (cli_has(opts, a, "build")) {
    // The bound 0xFFFFFFFF keeps the uint32_t cast from changing the value; "4294967295" is the
    // largest accepted.
    if (!cli_parse_u64(cli_get(opts, a, "build", ""), 0xFFFFFFFFull, &v)) return usage("--build takes a number below 2^32");
    o.build = uint32_t(v);
  }
  if (cli_has(opts, a, "created")) {
    if (!cli_parse_u64(cli_get(opts, a, "created", ""), ~0ull, &v)) return usage("--created takes unix seconds");
    o.created = v;
  }
  // Each text option that was given overwrites its optional; the rest stay unset.
  const std::pair<const char*, std::optional<std::string>*> texts[] = {
      {"cwd", &o.cwd}, {"exe", &o.exe}, {"exe-7acc", &o.exe_7acc}, {"args", &o.args}, {"project", &o.project}, {"marker", &o.marker}};
  for (const auto& [name, field] : texts)
    if (cli_has(opts, a, name)) *field = std::string(cli_get(opts, a, name, ""));
  // o.block is set only when block or no-block is given; no-block assigns an empty list, which is
  // distinct from leaving it unset.
  if (cli_has(opts, a, "block")) o.block = cli_all(opts, a, "block");
  if (cli_has(opts, a, "no-block")) o.block = std::vector<std::string>{};
  o.seed = cli_all(opts, a, "seed");
  o.ignore = cli_all(opts, a, "ignore");
  for (const std::string& spec : cli_all(opts, a, "overlay")) {
    size_t eq = spec.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == spec.size()) return usage("--overlay takes CHANNEL=GLOB, not '" + spec + "'");
    o.overlay.emplace_back(spec.substr(0, eq), spec.substr(eq + 1));
  }

  // The key file is read only after all option checks, so a usage error leaves it unopened.
  publish_key k;
  if (key_load(cli_get(opts, a, "secret", ""), &k, &err) != 0) {
    fprintf(stderr, "kaldro-publish: %s\n", err.c_str());
    return publish_refused;
  }
  release_summary s;
  publish_report r;
  int rc = release_publish(&o, &k, &s, &r);
  // Printed on success and failure alike, since a refusal's reasons are in the report.
  report_print(&r);
  if (rc != 0) {
    fprintf(stderr, "kaldro-publish: release %s not published\n", o.release_id.c_str());
    return publish_refused;
  }
  // Byte counts are shown in MiB of 1048576 bytes: 67108864 bytes prints as 64.0.
  const double mib = 1048576.0;
  printf("release %s: %llu files, %.1f MiB in %llu chunks\n", o.release_id.c_str(), (unsigned long long)s.files,
         double(s.bytes) / mib, (unsigned long long)s.chunks);
  // The plural s is dropped only for exactly one new bundle; zero prints "0 new bundles".
  printf("  new: %llu chunks, %.1f MiB -> %.1f MiB compressed in %zu new bundle%s\n", (unsigned long long)s.new_chunks,
         double(s.new_raw) / mib, double(s.new_comp) / mib, s.new_bundles.size(), s.new_bundles.size() == 1 ? "" : "s");
  // The count of reused chunks only means something with a base, so this line is printed only when
  // --base was given.
  if (!o.base.empty()) printf("  kept where the base release put them: %llu chunks\n", (unsigned long long)s.base_chunks);
  printf("  manifest: %s (+ .sig), %llu bundles\n", s.manifest_path.c_str(), (unsigned long long)s.bundles);
  return publish_ok;
}
