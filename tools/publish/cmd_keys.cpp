/*
 * Implements keygen, which makes and saves a new key pair and prints its public key, and pubkey,
 * which loads an existing secret file and prints the same hex public key.
 */
#include <cstdio>

#include "publish/cli.h"
#include "publish/commands.h"
#include "publish/keys.h"
#include "publish/report.h"

static const char keygen_usage[] =
    "usage: kaldro-publish keygen --secret FILE [--force]\n"
    "\n"
    "Makes a new Ed25519 key pair. The secret key goes to FILE (mode 0600; an existing FILE is\n"
    "kept unless --force), as 128 hex digits: the 64-byte libsodium secret key (seed, then public\n"
    "key). The public key is printed on stdout as the 64 hex digits of launcher.json's \"pubkey\".\n";

static const char pubkey_usage[] =
    "usage: kaldro-publish pubkey --secret FILE\n"
    "\n"
    "Prints the public key of a secret key file as 64 hex digits.\n";

// Shared by both subcommands, so parse errors and a missing --secret go to stderr with that
// command's usage text and the usage exit code.
static int usage_error(const char* usage, const std::string& err) {
  fprintf(stderr, "kaldro-publish: %s\n%s", err.c_str(), usage);
  return publish_usage;
}

int cmd_keygen(int argc, char** argv) {
  const std::vector<cli_option> opts = {{"secret", true, false}, {"force", false, false}};
  cli_args a;
  std::string err;
  if (cli_parse(argc, argv, opts, &a, &err) != 0) return usage_error(keygen_usage, err);
  if (a.help) {
    fputs(keygen_usage, stdout);
    return publish_ok;
  }
  const char* secret = cli_get(opts, a, "secret", nullptr);
  if (!secret) return usage_error(keygen_usage, "--secret is required");
  publish_key k;
  key_generate(&k);
  // --force is passed through to key_save, which decides whether an existing file is replaced.
  if (key_save(secret, &k, cli_has(opts, a, "force"), &err) != 0) {
    fprintf(stderr, "kaldro-publish: %s\n", err.c_str());
    return publish_refused;
  }
  // Only the public key goes to stdout, on one line, so a script can capture it.
  printf("%s\n", key_pub_hex(k.pub).c_str());
  return publish_ok;
}

int cmd_pubkey(int argc, char** argv) {
  const std::vector<cli_option> opts = {{"secret", true, false}};
  cli_args a;
  std::string err;
  if (cli_parse(argc, argv, opts, &a, &err) != 0) return usage_error(pubkey_usage, err);
  if (a.help) {
    fputs(pubkey_usage, stdout);
    return publish_ok;
  }
  const char* secret = cli_get(opts, a, "secret", nullptr);
  if (!secret) return usage_error(pubkey_usage, "--secret is required");
  publish_key k;
  // A load failure is a refusal, not a usage error, and prints only the error text.
  if (key_load(secret, &k, &err) != 0) {
    fprintf(stderr, "kaldro-publish: %s\n", err.c_str());
    return publish_refused;
  }
  printf("%s\n", key_pub_hex(k.pub).c_str());
  return publish_ok;
}
