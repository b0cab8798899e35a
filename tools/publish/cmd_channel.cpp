/*
 * Implements the channel subcommand. It parses its options, requires secret, out, release and
 * base-url, copies the rest into channel_options, loads the secret key and hands both to
 * channel_publish. It then prints the report and maps success and refusal to exit codes.
 */
#include <cstdio>

#include "publish/channel_doc.h"
#include "publish/cli.h"
#include "publish/commands.h"

static const char channel_usage[] =
    "usage: kaldro-publish channel --secret FILE --out DIR --release ID --base-url URL [options]\n"
    "\n"
    "Writes OUT/channels/NAME.json naming release ID as current, and its .sig over the exact\n"
    "bytes. The release must already be published in OUT and signed by the same key.\n"
    "manifests = [URL/manifests, MIRROR/manifests...], bundles = [URL/bundles, MIRROR/bundles...].\n"
    "\n"
    "  --mirror URL           another host serving the same tree (repeatable, tried in order)\n"
    "  --name NAME            file name under channels/ (default live)\n"
    "  --channel NAME         the channel's name; selects its overlay files\n"
    "  --patch TEXT           patch label shown in the launcher\n"
    "  --maintenance MESSAGE  maintenance on, with this message\n"
    "  --min-launcher V       oldest launcher version allowed to update (e.g. 1.1.2)\n"
    "  --news URL             news document\n"
    "  --home URL, --register URL   the launcher's link buttons\n"
    "  --launcher-version V --launcher-file FILE --launcher-url URL\n"
    "                         offer a launcher: its size and BLAKE3 are taken from FILE\n"
    "  --product TEXT, --project TEXT, --status TEXT, --next ID, --intro-video NAME\n"
    "                         the document's other keys\n"
    "  --issued SECONDS       issue time, unix seconds (default: now)\n"
    "Keys without an option are left out of the document.\n";

int cmd_channel(int argc, char** argv) {
  const std::vector<cli_option> opts = {
      {"secret", true, false},       {"out", true, false},          {"release", true, false},   {"base-url", true, false},
      {"mirror", true, true},        {"name", true, false},         {"channel", true, false},   {"patch", true, false},
      {"maintenance", true, false},  {"min-launcher", true, false}, {"news", true, false},      {"home", true, false},
      {"register", true, false},     {"launcher-version", true, false}, {"launcher-file", true, false},
      {"launcher-url", true, false}, {"product", true, false},      {"project", true, false},   {"status", true, false},
      {"next", true, false},         {"intro-video", true, false},  {"issued", true, false}};
  cli_args a;
  std::string err;
  // Usage errors print the reason and the full usage text on stderr and return publish_usage,
  // which is kept apart from publish_refused for key or publishing failures.
  auto usage = [&](const std::string& why) {
    fprintf(stderr, "kaldro-publish channel: %s\n%s", why.c_str(), channel_usage);
    return publish_usage;
  };
  if (cli_parse(argc, argv, opts, &a, &err) != 0) return usage(err);
  // --help wins over missing required options because it is checked first, but an unknown or
  // malformed option is still reported before it.
  if (a.help) {
    fputs(channel_usage, stdout);
    return publish_ok;
  }
  for (const char* need : {"secret", "out", "release", "base-url"})
    if (!cli_has(opts, a, need)) return usage(std::string("--") + need + " is required");
  // Checked here as well as in channel_publish so that the mistake is reported as a usage error
  // with the help text.
  int launcher_parts = cli_has(opts, a, "launcher-version") + cli_has(opts, a, "launcher-file") + cli_has(opts, a, "launcher-url");
  if (launcher_parts != 0 && launcher_parts != 3)
    return usage("--launcher-version, --launcher-file and --launcher-url go together");

  channel_options o;
  o.out = cli_get(opts, a, "out", "");
  o.release_id = cli_get(opts, a, "release", "");
  o.base_url = cli_get(opts, a, "base-url", "");
  o.mirrors = cli_all(opts, a, "mirror");
  o.name = cli_get(opts, a, "name", "live");
  const std::pair<const char*, std::optional<std::string>*> texts[] = {
      {"channel", &o.channel},       {"patch", &o.patch},           {"maintenance", &o.maintenance},
      {"min-launcher", &o.min_launcher}, {"news", &o.news},         {"home", &o.home},
      {"register", &o.register_},    {"product", &o.product},       {"project", &o.project},
      {"status", &o.status},         {"next", &o.next},             {"intro-video", &o.intro_video},
      {"launcher-version", &o.launcher_version}, {"launcher-file", &o.launcher_file}, {"launcher-url", &o.launcher_url}};
  // Only options actually given are copied, so the others stay unset optionals and are left out of
  // the document.
  for (const auto& [name, field] : texts)
    if (cli_has(opts, a, name)) *field = std::string(cli_get(opts, a, name, ""));
  if (cli_has(opts, a, "issued")) {
    unsigned long long v;
    // Any whole decimal that fits in 64 bits is accepted as the issue time.
    if (!cli_parse_u64(cli_get(opts, a, "issued", ""), ~0ull, &v)) return usage("--issued takes unix seconds");
    o.issued = v;
  }

  publish_key k;
  // The key is loaded only after all options are checked, so a usage error never opens the secret
  // file.
  if (key_load(cli_get(opts, a, "secret", ""), &k, &err) != 0) {
    fprintf(stderr, "kaldro-publish: %s\n", err.c_str());
    return publish_refused;
  }
  publish_report r;
  std::string path;
  int rc = channel_publish(&o, &k, &path, &r);
  // The report is printed whether or not publishing succeeded, since refusals carry their reasons
  // in it.
  report_print(&r);
  if (rc != 0) {
    fprintf(stderr, "kaldro-publish: channel %s not written\n", o.name.c_str());
    return publish_refused;
  }
  // On success prints the committed document path, with the signature file beside it.
  printf("channel %s: current release %s\n  document: %s (+ .sig)\n", o.name.c_str(), o.release_id.c_str(), path.c_str());
  return publish_ok;
}
