/*
 * Checks verify_tree and verify_install against releases made with pub_publish. verify_tree checks
 * a published folder, including the channel signature, the manifest signature and the bundles. Its
 * report lists problems that name what failed. verify_install compares an installed game folder
 * with a manifest and lists each file that differs or is missing. Each damage case starts from a
 * fresh tree so that one fault cannot hide another.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "publish/channel_doc.h"
#include "publish/keys.h"
#include "publish/verify.h"
#include "publish_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A published tree with a channel: three files, one chunk shared by two of them.
struct tree {
  // Each tree gets its own temp folder and key, so two instances share no files.
  temp_dir t;
  publish_key k = pub_key();
  tree() {
    pub_write_file(t / "game/Bin64/Game.exe", pub_random_bytes(400000, 21));
    pub_write_file(t / "game/Data/a.pak", pub_text_bytes(600000, 22));
    // Same seed as a.pak, so b.pak starts with the same bytes.
    pub_write_file(t / "game/Data/b.pak", pub_text_bytes(600000, 22) + "tail");
    pub_publish(pub_release_options(t / "game", t / "out", "r1"), k);
    channel_options o;
    o.out = t / "out";
    o.release_id = "r1";
    o.base_url = "http://127.0.0.1:8080";
    std::string path;
    publish_report r;
    // channel_publish adds channels/live.json and its .sig beside manifests and bundles; the
    // damage cases below edit these files.
    EXPECT_EQ(channel_publish(&o, &k, &path, &r), 0);
  }
  int verify(const uint8_t* pub, publish_report* r) {
    verify_summary s;
    // Checks the "live" channel of this tree's out folder against the given public key.
    return verify_tree(pub, (t / "out").c_str(), "live", nullptr, true, &s, r);
  }
};

// Joins all problems, one per line, for substring checks and failure messages.
std::string joined(const publish_report& r) {
  std::string all;
  for (const std::string& p : r.problems) all += p + "\n";
  return all;
}

// Toggles bit 0x20 of the byte at `at` in place; the file keeps its size.
void flip_byte(const std::string& path, uint64_t at) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(std::streamoff(at));
  char c = 0;
  f.get(c);
  // Reading moved the position, so seekp goes back before writing.
  f.seekp(std::streamoff(at));
  f.put(char(c ^ 0x20));
}

}  // namespace

TEST(PublishVerify, PublishedTreeVerifies) {
  tree tr;
  publish_report r;
  verify_summary s;
  ASSERT_EQ(verify_tree(tr.k.pub, (tr.t / "out").c_str(), "live", nullptr, true, &s, &r), 0) << joined(r);
  EXPECT_EQ(s.release, "r1");
  EXPECT_EQ(s.files, 3u);
  EXPECT_GT(s.chunks, 3u);
}

TEST(PublishVerify, CorruptedBundleByteIsFoundAndTheFilesNamed) {
  tree tr;
  std::vector<std::string> bundles = pub_list(tr.t / "out/bundles");
  // At the default bundle size a single bundle is expected, so the flipped byte lands in it.
  ASSERT_EQ(bundles.size(), 1u);
  std::string path = tr.t / ("out/bundles/" + bundles[0]);
  flip_byte(path, fs::file_size(path) / 2);
  publish_report r;
  EXPECT_EQ(tr.verify(tr.k.pub, &r), 1);
  std::string all = joined(r);
  EXPECT_NE(all.find("chunk "), std::string::npos) << all;
  // The report must name the damaged chunk and also the files built from it.
  EXPECT_NE(all.find("built from a damaged chunk"), std::string::npos) << all;
}

TEST(PublishVerify, WrongSignaturesAndMissingPiecesFail) {
  struct damage {
    const char* what;
    void (*apply)(const std::string& out);
    const char* expect;
  };
  const damage cases[] = {
      {"channel signature of another document",
       [](const std::string& out) { pub_write_file(out + "/channels/live.json", pub_read_file(out + "/channels/live.json") + " "); },
       "live.json.sig"},
      {"manifest signature missing", [](const std::string& out) { fs::remove(out + "/manifests/r1.manifest.sig"); }, "missing"},
      {"manifest signature truncated",
       [](const std::string& out) { pub_write_file(out + "/manifests/r1.manifest.sig", pub_read_file(out + "/manifests/r1.manifest.sig").substr(0, 63)); },
       "not a signature"},
      {"bundle missing",
       [](const std::string& out) {
         // Removes every bundle file, so the manifest points at nothing.
         for (const std::string& n : pub_list(out + "/bundles")) fs::remove(out + "/bundles/" + n);
       },
       "bundle missing"},
      {"bundle cut short",
       [](const std::string& out) {
         // Every bundle is cut to 1000 bytes, shorter than the size the manifest records.
         for (const std::string& n : pub_list(out + "/bundles")) fs::resize_file(out + "/bundles/" + n, 1000);
       },
       "the manifest says"},
  };
  // Each case damages a fresh tree, so its fault is the only one present.
  for (const damage& d : cases) {
    tree tr;
    d.apply(tr.t / "out");
    publish_report r;
    EXPECT_EQ(tr.verify(tr.k.pub, &r), 1) << d.what;
    EXPECT_NE(joined(r).find(d.expect), std::string::npos) << d.what << ":\n" << joined(r);
  }
  tree tr;
  publish_key other = pub_key();
  publish_report r;
  // Undamaged files checked with a different key must still fail.
  EXPECT_EQ(tr.verify(other.pub, &r), 1);
}

TEST(PublishVerify, InstallFolderIsJudgedByTheEngineModeRules) {
  temp_dir t;
  const std::map<std::string, std::string> game = {
      {"Bin64/Game.exe", "game"},       {"Bin64/changed.dll", "original"}, {"Bin64/resized.dll", "original"},
      {"Bin64/gone.dll", "x"},          {"Config/user.ini", "defaults"},   {"Config/gone.ini", "defaults"},
      {"Test/test.cfg", "test channel"}, {"Beta/beta.cfg", "beta channel"}};
  // Every file goes into both the source and the install folder with the same bytes, so the
  // install starts out identical.
  for (const auto& [path, content] : game) {
    pub_write_file(t / ("game/" + path), content);
    pub_write_file(t / ("install/" + path), content);
  }
  publish_key k = pub_key();
  release_options o = pub_release_options(t / "game", t / "out", "r1");
  // Config is a seed folder; Test and Beta are the overlays of the channels test and beta.
  o.seed = {"Config"};
  o.overlay = {{"test", "Test"}, {"beta", "Beta"}};
  pub_publish(o, k);

  // Only a content check can find this one.
  pub_write_file(t / "install/Bin64/changed.dll", "ORIGINAL");   // same size, other bytes
  pub_write_file(t / "install/Bin64/resized.dll", "longer text");
  fs::remove(t / "install/Bin64/gone.dll");
  pub_write_file(t / "install/Config/user.ini", "the player's own settings");   // a seed may differ
  fs::remove(t / "install/Config/gone.ini");
  fs::remove(t / "install/Beta/beta.cfg");   // another channel's overlay: not looked at
  fs::remove(t / "install/Test/test.cfg");
  // A file the release does not know about is not reported.
  pub_write_file(t / "install/extra.txt", "not in the release");

  std::string manifest = t / "out/manifests/r1.manifest";
  auto check = [&](const char* channel, std::vector<std::string>* diff) {
    verify_summary s;
    publish_report r;
    return verify_install(k.pub, manifest.c_str(), (t / "install").c_str(), channel, true, &s, diff, &r);
  };
  std::vector<std::string> diff;
  // check("test") returns 1 and fills diff in path order. extra.txt, the changed user.ini and the
  // Beta overlay are all left out.
  EXPECT_EQ(check("test", &diff), 1);
  // "size 11, expected 8" compares "longer text" with "original".
  std::vector<std::string> want = {"differs: Bin64/changed.dll (content)", "missing: Bin64/gone.dll",
                                   "differs: Bin64/resized.dll (size 11, expected 8)", "missing: Config/gone.ini (seed)",
                                   "missing: Test/test.cfg"};
  EXPECT_EQ(diff, want);

  // Restores every Bin64 file; gone.ini comes back with other content, which a seed allows.
  for (const auto& [path, content] : game)
    if (path.rfind("Bin64/", 0) == 0) pub_write_file(t / ("install/" + path), content);
  pub_write_file(t / "install/Config/gone.ini", "back");
  diff.clear();
  // Test/test.cfg is still missing, yet the check passes.
  EXPECT_EQ(check(nullptr, &diff), 0) << (diff.empty() ? "" : diff[0]);   // no channel: no overlay counts

  publish_key other = pub_key();
  verify_summary s;
  publish_report r;
  diff.clear();
  // With another key the manifest itself fails, and problems are reported.
  EXPECT_EQ(verify_install(other.pub, manifest.c_str(), (t / "install").c_str(), nullptr, true, &s, &diff, &r), 1);
  EXPECT_FALSE(r.problems.empty());
}
