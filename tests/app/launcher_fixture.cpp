/*
 * Builds and drives the end-to-end launcher world. SetUp makes a publisher key with
 * kaldro-publish, writes a sample source folder, publishes it as release v1 on channel live under
 * the nginx root, places the launcher binary in its own folder and writes its launcher.json. Tests
 * then call release and channel to publish more, and run to start the launcher with test hooks in
 * its environment. They check the outcome with log, tree and the nginx log helpers; settled_log
 * waits until nginx stops logging, so byte counts taken from it include the last requests.
 */
#include "app/launcher_fixture.h"

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>

#include "kit/mem.h"

namespace fs = std::filesystem;

void LauncherTest::SetUp() {
  // Without a running nginx there is nothing to publish to, so the whole test is skipped and the
  // server's reason is given.
  if (server.url.empty()) GTEST_SKIP() << server.why;
  publish_bin = built_program("KALDRO_PUBLISH_BIN", publish_build_name);
  launcher_bin = built_program("KALDRO_LAUNCHER_BIN", launcher_build_name);
  ASSERT_TRUE(fs::exists(publish_bin)) << publish_bin << " is not built";
  ASSERT_TRUE(fs::exists(launcher_bin)) << launcher_bin << " is not built";
  key = tmp / "publisher.key";
  source = tmp / "source";
  game = tmp / "game";
  launcher_dir = tmp / "launcher";
  exe = launcher_dir + "/" + launcher_copy_name;
  fs::create_directories(game);
  fs::create_directories(launcher_dir);

  program_result k = run_program({publish_bin, "keygen", "--secret", key}, {});
  ASSERT_EQ(k.exit_code, 0) << k.output;
  // keygen prints the public key first; its first 64 characters are the 64 hex digits that go into
  // launcher.json.
  pubkey = k.output.substr(0, 64);

  write_source_file("Bin64/Game.exe", "MZ game client v1\n");
  // 3 << 20 is 3,145,728 bytes of seeded data, so every run publishes the same bytes.
  write_source_file("Data/world.pak", sample_bytes("world", 3 << 20));
  write_source_file("Data/sound.pak", sample_bytes("sound", 700000));
  write_source_file("readme.txt", "KALDRO sample release\n");
  release("v1");
  channel("v1");

  std::error_code ec;
  // A hard link is tried first; when it cannot be made, the binary is copied, overwriting any file
  // already at exe.
  fs::create_hard_link(launcher_bin, exe, ec);
  if (ec) fs::copy_file(launcher_bin, exe, fs::copy_options::overwrite_existing);
  // Settings are written last, once pubkey is known.
  write_settings();
}

void LauncherTest::publish(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {publish_bin};
  argv.insert(argv.end(), args.begin(), args.end());
  program_result r = run_program(argv, {});
  ASSERT_EQ(r.exit_code, 0) << r.output;
}

void LauncherTest::release(const std::string& id, const std::string& base) {
  std::vector<std::string> args = {"release", "--quiet",   "--secret",  key, "--source", source,
                                   "--out",   server.root, "--release", id,  "--level",  "1"};
  if (!base.empty()) {
    args.push_back("--base");
    // A base of "v1" names the manifest that release v1 wrote, which is server.root +
    // "/manifests/v1.manifest".
    args.push_back(server.root + "/manifests/" + base + ".manifest");
  }
  publish(args);
}

void LauncherTest::channel(const std::string& id, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"channel",   "--secret", key,          "--out",   server.root,
                                   "--release", id,         "--base-url", server.url};
  // extra goes after the fixed options, for example the --launcher-* options that
  // SelfUpdateTest::offer passes.
  args.insert(args.end(), extra.begin(), extra.end());
  publish(args);
}

void LauncherTest::write_settings(const std::string& extra) {
  // The JSON is built by plain concatenation. When extra is given it must start with "," because
  // it is appended right after the install_dir member.
  std::string text = "{\n  \"channel_url\": \"" + channel_url() + "\",\n  \"pubkey\": \"" + pubkey +
                     "\",\n  \"install_dir\": \"" + game + "\"" + extra + "\n}\n";
  write_text_file(launcher_dir + "/launcher.json", text);
}

program_result LauncherTest::run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv = {exe};
  argv.insert(argv.end(), args.begin(), args.end());
  // The test hooks and the shortened waits come first and the caller's env entries follow them;
  // XDG_DATA_HOME is pointed into the test folder.
  std::vector<std::string> all_env = {"KALDRO_TEST_HOOKS=1", "KALDRO_TEST_SIGNATURE_WAIT_MS=20",
                                      "KALDRO_TEST_HTTP_WAIT_SCALE=0.01", "XDG_DATA_HOME=" + tmp / "xdg"};
  all_env.insert(all_env.end(), env.begin(), env.end());
  program_result r = run_program(argv, all_env);
  // Windows' C runtime writes each line feed as CR LF.
  for (size_t at = r.output.find("\r\n"); at != std::string::npos; at = r.output.find("\r\n", at))
    r.output.erase(at, 1);
  return r;
}

std::string LauncherTest::log() const {
  // The launcher logs its own folder as the platform names it ("Z:\\..." under Wine); the tests
  // compare paths in '/' form.
  std::string text = read_text_file(launcher_dir + "/launcher.log");
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string LauncherTest::sample_bytes(const std::string& seed, size_t size) {
  // std::seed_seq and mt19937_64 are fully specified by the standard, so a seed gives the same
  // bytes on every platform and run.
  std::seed_seq seq(seed.begin(), seed.end());
  std::mt19937_64 gen(seq);
  std::string out(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    uint64_t v = gen();
    // Each 64-bit draw fills eight bytes, lowest byte first. The last draw is cut short when size
    // is not a multiple of 8: size 10 takes two draws and uses 2 bytes of the second.
    for (size_t j = 0; j < 8 && i + j < size; j++) out[i + j] = (char)(v >> (8 * j));
  }
  return out;
}

void LauncherTest::write_source_file(const std::string& rel, const std::string& content) {
  write_text_file(source + "/" + rel, content);
}

std::vector<std::pair<std::string, std::string>> LauncherTest::tree(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> out;
  std::error_code ec;
  // With the error_code overload, a folder that does not exist yields the end iterator, so tree
  // returns an empty list instead of throwing.
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".zrq") {
      // The .zrq folder itself is neither listed nor entered.
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    out.emplace_back(fs::relative(it->path(), folder).generic_string(), read_text_file(it->path().string()));
  }
  // Sorting by relative path makes two trees comparable with ==.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<nginx_log_entry> LauncherTest::settled_log() const {
  std::vector<nginx_log_entry> entries = server.log_entries();
  // Polls every 30 ms, at most 100 times (about 3 s), and stops once two reads in a row have the
  // same number of entries.
  for (int i = 0; i < 100; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::vector<nginx_log_entry> again = server.log_entries();
    if (again.size() == entries.size()) break;
    entries = std::move(again);
  }
  return entries;
}

uint64_t LauncherTest::bundle_bytes_since(size_t from) const {
  std::vector<nginx_log_entry> entries = settled_log();
  uint64_t sum = 0;
  for (size_t i = from; i < entries.size(); i++)
    if (entries[i].path.rfind("/bundles/", 0) == 0) sum += entries[i].body_bytes;
  return sum;
}

void sign_file(const std::string& key_file, const std::string& path) {
  // The key file holds the 64-byte secret key as 128 hex digits and a line feed.
  std::string text = read_text_file(key_file);
  uint8_t secret[64];
  // Only the first 128 characters are decoded, which leaves out the trailing line feed.
  ASSERT_TRUE(hex_decode(text.substr(0, 128).c_str(), secret, sizeof secret)) << key_file;
  std::string bytes = read_text_file(path);
  unsigned char sig[64];
  // The detached 64-byte Ed25519 signature covers the whole file. nullptr skips the length output,
  // and the .sig file gets the raw bytes, not hex.
  crypto_sign_ed25519_detached(sig, nullptr, (const unsigned char*)bytes.data(), bytes.size(), secret);
  write_text_file(path + ".sig", std::string((const char*)sig, sizeof sig));
}
