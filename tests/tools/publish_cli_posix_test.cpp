// The built program, run as a publisher would run it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "publish_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// KALDRO_PUBLISH_BIN wins; otherwise the binary is looked for two levels above this test binary:
// for build/tests/t it is build/tools/kaldro-publish. If /proc/self/exe cannot be read, the path
// becomes relative.
std::string publish_binary() {
  if (const char* env = getenv("KALDRO_PUBLISH_BIN")) return env;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "tools" / "kaldro-publish").string();
}

struct run_result {
  int rc;
  std::string out;
};

run_result run(const std::string& args) {
  // The binary path is single-quoted for the shell and stderr is discarded, so out holds stdout
  // only.
  std::string cmd = "'" + publish_binary() + "' " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  run_result r{-1, {}};
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  // rc is -1 when popen failed or the child did not exit normally.
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace

TEST(PublishProgram, KeygenReleaseChannelVerify) {
  // Skips rather than fails when the binary has not been built.
  if (!fs::exists(publish_binary())) GTEST_SKIP() << "build kaldro_publish first: " << publish_binary();
  temp_dir t;
  pub_write_file(t / "game/Bin64/Game.exe", pub_random_bytes(300000, 5));
  pub_write_file(t / "game/Data/Tiếng Việt.txt", pub_text_bytes(200000, 6));

  run_result key = run("keygen --secret '" + (t / "k.key") + "'");
  ASSERT_EQ(key.rc, 0);
  // 64 hex digits of the public key plus one more byte; pubkey on the same secret must print
  // exactly the same.
  ASSERT_EQ(key.out.size(), 65u);
  std::string pub = key.out.substr(0, 64);
  EXPECT_EQ(pub.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(run("pubkey --secret '" + (t / "k.key") + "'").out, key.out);

  std::string common = "--secret '" + (t / "k.key") + "' --out '" + (t / "out") + "'";
  EXPECT_EQ(run("release " + common + " --source '" + (t / "game") + "' --release r1 --quiet --ignore '*.tmp'").rc, 0);
  // Port 1 is never contacted: publishing a channel only writes the document.
  EXPECT_EQ(run("channel " + common + " --release r1 --base-url http://127.0.0.1:1/k --patch 'v1'").rc, 0);
  run_result ok = run("verify --quiet --pubkey " + pub + " --tree '" + (t / "out") + "'");
  EXPECT_EQ(ok.rc, 0);
  // rfind with position 0 checks that the output starts with "ok: release r1".
  EXPECT_EQ(ok.out.rfind("ok: release r1", 0), 0u) << ok.out;
  EXPECT_EQ(run("verify --quiet --pubkey " + pub + " --manifest '" + (t / "out/manifests/r1.manifest") + "' --install '" +
                (t / "game") + "'").rc,
            0);

  // "patched" is 7 bytes, hence the size 7 against 300000 in the single line verify prints.
  pub_write_file(t / "game/Bin64/Game.exe", "patched");
  run_result differs = run("verify --quiet --pubkey " + pub + " --manifest '" + (t / "out/manifests/r1.manifest") +
                           "' --install '" + (t / "game") + "'");
  EXPECT_EQ(differs.rc, 1);
  EXPECT_EQ(differs.out, "differs: Bin64/Game.exe (size 7, expected 300000)\n");
}
