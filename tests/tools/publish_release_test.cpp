/*
 * Publishes small game folders, mostly through the fixture's pub_publish, and reads the outcome
 * back from out/manifests and out/bundles. Each manifest is opened through read_manifest, which
 * frees it at the end of its scope. pub_read_back rebuilds file contents from the bundles so they
 * can be compared with the sources. The tests cover chunk sharing between identical files, the
 * bundle size limit and frame order, seed, overlay and ignore patterns, and publishing on top of a
 * base release. They also cover refusals, which must leave the output untouched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "kit/mem.h"
#include "publish/release.h"
#include "publish_fixture.h"
#include "release/hash.h"
#include "release/manifest.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Reads the manifest on construction, failing the test unless manifest_read returns 0, and
// releases it with manifest_free when the scope ends.
struct read_manifest {
  manifest m{};
  explicit read_manifest(const std::string& path) { EXPECT_EQ(manifest_read(path.c_str(), &m), 0) << path; }
  ~read_manifest() { manifest_free(&m); }
};

// Bundle files are named by the hex of their 16-byte id: 32 digits plus the terminator fill hex,
// then ".bundle" is appended.
std::string bundle_name(const uint8_t id[16]) {
  char hex[33];
  hex_encode(id, 16, hex);
  return std::string(hex) + ".bundle";
}

// A small game folder: empty, tiny, text, random, a duplicate and a non-ASCII name.
std::map<std::string, std::string> sample_files() {
  std::map<std::string, std::string> f;
  f["Bin64/Game.exe"] = pub_random_bytes(700000, 1);
  f["Bin64/empty.dll"] = "";
  // 3 << 20 is 3 MiB of text, which compresses; copy.pak below is the same byte for byte.
  f["Data/Maps/world.pak"] = pub_text_bytes(3 << 20, 2);
  f["Data/Maps/copy.pak"] = f["Data/Maps/world.pak"];
  f["Data/Tiếng Việt.txt"] = "xin chào";
  f["readme.txt"] = "hello";
  return f;
}

void write_tree(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& [path, content] : files) pub_write_file(root + "/" + path, content);
}

}  // namespace

TEST(PublishRelease, EveryFileReadsBackFromItsChunks) {
  temp_dir t;
  auto files = sample_files();
  write_tree(t / "game", files);
  publish_key k = pub_key();
  release_options o = pub_release_options(t / "game", t / "out", "2024.1");
  release_summary s = pub_publish(o, k);

  read_manifest rm(t / "out/manifests/2024.1.manifest");
  const manifest& m = rm.m;
  // Every source file appears once, the empty one included.
  ASSERT_EQ(m.file_count, files.size());
  EXPECT_STREQ(m.release, "2024.1");
  EXPECT_STREQ(m.project, "game");
  EXPECT_STREQ(m.marker, "2024.1");
  // A first release without a base gets build 1; the base test below expects 2 on top of it.
  EXPECT_EQ(m.build, 1u);
  // created must be filled in, checked here only against a fixed lower bound.
  EXPECT_GT(m.created, 1600000000u);
  EXPECT_STREQ(m.launch.cwd, "Bin64");
  EXPECT_STREQ(m.launch.exe, "Game.exe");
  ASSERT_EQ(m.launch.block_while_running.count, 1u);
  EXPECT_STREQ(m.launch.block_while_running.items[0], "Game.exe");

  // pub_read_back gives each path's content rebuilt from the bundles; the loop compares it with
  // the source bytes.
  auto back = pub_read_back(t / "out", m);
  for (uint32_t i = 0; i < m.file_count; i++) {
    const manifest_file& f = m.files[i];
    ASSERT_TRUE(files.count(f.path)) << f.path;
    EXPECT_EQ(f.mode, file_mode_release);
    EXPECT_EQ(f.size, files[f.path].size());
    EXPECT_TRUE(back[f.path] == files[f.path]) << f.path;
    uint8_t h[32];
    hash32_bytes(files[f.path].data(), files[f.path].size(), h);
    // The stored hash is hash32_bytes over the file's raw content.
    EXPECT_EQ(memcmp(h, f.blake3, 32), 0) << f.path;
    if (i > 0) {
      // Strictly less: sorted, and no path is listed twice.
      EXPECT_LT(strcmp(m.files[i - 1].path, f.path), 0);   // sorted, byte order
    }
  }
  // The duplicate file shares every chunk; each distinct chunk is stored once.
  uint32_t world, copy;
  ASSERT_TRUE(manifest_find_file(&m, "Data/Maps/world.pak", &world));
  ASSERT_TRUE(manifest_find_file(&m, "Data/Maps/copy.pak", &copy));
  ASSERT_EQ(m.files[world].nchunks, m.files[copy].nchunks);
  // Chunk lists are arrays of 4-byte indexes into the chunk table, so equal bytes mean the same
  // chunks in the same order.
  EXPECT_EQ(memcmp(m.files[world].chunks, m.files[copy].chunks, 4 * m.files[copy].nchunks), 0);
  EXPECT_EQ(s.chunks, m.chunk_count);
  // With no base every chunk is new, so both counts match the manifest's chunk table.
  EXPECT_EQ(s.new_chunks, m.chunk_count);
  uint64_t comp = 0;
  for (uint32_t i = 0; i < m.chunk_count; i++) comp += m.chunks[i].comp;
  EXPECT_EQ(s.new_comp, comp);
  // The compressed sizes summed over the table equal new_comp and must stay below new_raw, which
  // the text data makes possible.
  EXPECT_LT(comp, s.new_raw);   // the text compresses

  // The signature is over the exact file; no temporary folder is left beside the output.
  std::string bytes = pub_read_file(t / "out/manifests/2024.1.manifest");
  // 64 bytes: the raw signature alone.
  EXPECT_EQ(pub_read_file(t / "out/manifests/2024.1.manifest.sig").size(), 64u);
  // pub_stage_left looks at the temp folder itself, not only inside out.
  EXPECT_FALSE(pub_stage_left(t.path));
  // out holds nothing but the two published folders.
  EXPECT_EQ(pub_list(t / "out"), (std::vector<std::string>{"bundles", "manifests"}));
}

TEST(PublishRelease, BundlesKeepEachFilesChunksTogetherWithinTheSizeLimit) {
  temp_dir t;
  pub_write_file(t / "src/a.bin", pub_random_bytes(1500000, 7));
  pub_write_file(t / "src/b.bin", pub_random_bytes(1500000, 8));
  pub_write_file(t / "src/c.bin", pub_random_bytes(300000, 9));
  release_options o = pub_release_options(t / "src", t / "out", "r1");
  // A 1 MiB limit against 3,300,000 random bytes, which do not shrink, forces several bundles.
  o.bundle_size = 1 << 20;
  pub_publish(o, pub_key());
  read_manifest rm(t / "out/manifests/r1.manifest");
  const manifest& m = rm.m;
  ASSERT_GE(m.bundle_count, 3u);
  for (uint32_t b = 0; b < m.bundle_count; b++) EXPECT_LE(m.bundles[b].size, uint64_t(1) << 20);
  // Each bundle in the manifest is a file in out/bundles, and there are no others.
  EXPECT_EQ(pub_list(t / "out/bundles").size(), m.bundle_count);
  // First-use order: walking the files in order walks the bundles front to back, frame after frame.
  uint32_t bundle = 0;
  uint64_t next = 0;
  for (uint32_t f = 0; f < m.file_count; f++) {
    for (uint32_t k = 0; k < m.files[f].nchunks; k++) {
      const manifest_chunk& c = m.chunks[m.files[f].chunks[k]];
      // On a change of bundle, the new one must be the very next index, and the old one must end
      // exactly where its last frame ended, so no bundle has gaps or spare bytes.
      if (c.bundle != bundle) {
        EXPECT_EQ(c.bundle, bundle + 1);
        EXPECT_EQ(next, m.bundles[bundle].size);   // the bundle before is full up to here
        bundle = c.bundle;
        next = 0;
      }
      // Within a bundle each frame starts right after the previous one; next restarts at 0 in a
      // new bundle.
      EXPECT_EQ(c.offset, next);
      next = c.offset + c.comp;
    }
  }
}

TEST(PublishRelease, PatternsChooseModesAndLeaveFilesOut) {
  temp_dir t;
  pub_write_file(t / "src/Bin64/Run.exe", "exe");
  pub_write_file(t / "src/Config/user.ini", "volume=3");
  pub_write_file(t / "src/Config/keys/map.ini", "w=up");
  pub_write_file(t / "src/Data/test.cfg", "test server");
  pub_write_file(t / "src/Logs/today.log", "noise");
  pub_write_file(t / "src/Logs/old/1.log", "noise");
  pub_write_file(t / "src/x.pdb", "symbols");
  release_options o = pub_release_options(t / "src", t / "out", "r1");
  o.seed = {"Config/**/*.ini", "Data/*.cfg", "nothing/*"};
  // Pairs of overlay name and pattern.
  o.overlay = {{"test", "Data/test.cfg"}};
  // Ignored files leave the manifest entirely, so neither Logs file nor x.pdb appears.
  o.ignore = {"Logs", "*.pdb"};
  o.exe = "Run.exe";
  // The exe_7acc value joins block_while_running after exe, as checked at the end.
  o.exe_7acc = "Run7.exe";
  o.args = "-fullscreen";
  release_summary s;
  publish_report r;
  publish_key k = pub_key();
  // release_publish is called directly to get the report's warnings, which pub_publish does not
  // return.
  ASSERT_EQ(release_publish(&o, &k, &s, &r), 0);
  bool warned_unused = false;
  for (const std::string& w : r.warnings) warned_unused |= w.find("nothing/*") != std::string::npos;
  EXPECT_TRUE(warned_unused);

  read_manifest rm(t / "out/manifests/r1.manifest");
  const manifest& m = rm.m;
  std::map<std::string, std::pair<int, std::string>> modes;
  for (uint32_t i = 0; i < m.file_count; i++)
    modes[m.files[i].path] = {m.files[i].mode, m.files[i].overlay ? m.files[i].overlay : "-"};
  // As the manifest stores them: mode 0 for a plain file, 1 for a seed match and 2 for an overlay
  // match.
  std::map<std::string, std::pair<int, std::string>> want = {
      {"Bin64/Run.exe", {0, "-"}},
      {"Config/user.ini", {1, "-"}},
      {"Config/keys/map.ini", {1, "-"}},
      {"Data/test.cfg", {2, "test"}},   // --overlay wins over --seed
  };
  EXPECT_EQ(modes, want);
  // The ignore patterns themselves are kept in the manifest, in the order given.
  ASSERT_EQ(m.ignore.count, 2u);
  EXPECT_STREQ(m.ignore.items[0], "Logs");
  EXPECT_STREQ(m.ignore.items[1], "*.pdb");
  EXPECT_STREQ(m.launch.args, "-fullscreen");
  ASSERT_EQ(m.launch.block_while_running.count, 2u);
  EXPECT_STREQ(m.launch.block_while_running.items[0], "Run.exe");
  EXPECT_STREQ(m.launch.block_while_running.items[1], "Run7.exe");
}

TEST(PublishRelease, BaseKeepsChunkPlacementAndOnlyNewChunksGoIntoNewBundles) {
  temp_dir t;
  // 4 << 20 is 4 MiB of random bytes; Game.exe uses seed 13 in both releases, so its bytes and
  // chunks repeat in v2.
  std::string big = pub_random_bytes(4 << 20, 11);
  pub_write_file(t / "v1/Data/big.pak", big);
  pub_write_file(t / "v1/Data/gone.pak", pub_random_bytes(200000, 12));
  pub_write_file(t / "v1/Bin64/Game.exe", pub_random_bytes(300000, 13));
  publish_key k = pub_key();
  release_options o1 = pub_release_options(t / "v1", t / "out", "v1");
  // Only v1 sets args; v2 sets none and must inherit them from the base.
  o1.args = "-v1";
  o1.bundle_size = 1 << 20;
  pub_publish(o1, k);
  std::map<std::string, std::string> before;
  // Snapshot of every v1 bundle's bytes, to show later that v2 leaves them alone.
  for (const std::string& n : pub_list(t / "out/bundles")) before[n] = pub_read_file(t / ("out/bundles/" + n));

  // v2: bytes inserted and removed inside the big file, one file gone, one new.
  std::string edited = big.substr(0, 1000000) + "INSERTED" + big.substr(1000000, 2000000) + big.substr(3100000);
  pub_write_file(t / "v2/Data/big.pak", edited);
  pub_write_file(t / "v2/Bin64/Game.exe", pub_random_bytes(300000, 13));
  pub_write_file(t / "v2/Data/new.pak", pub_random_bytes(500000, 14));
  release_options o2 = pub_release_options(t / "v2", t / "out", "v2");
  // base points at v1's manifest; o2 keeps the default bundle size.
  o2.base = t / "out/manifests/v1.manifest";
  release_summary s2 = pub_publish(o2, k);

  read_manifest m1(t / "out/manifests/v1.manifest"), m2(t / "out/manifests/v2.manifest");
  // The build number counts up from the base.
  EXPECT_EQ(m2.m.build, 2u);
  EXPECT_STREQ(m2.m.launch.args, "-v1");   // launch block from the base
  auto back = pub_read_back(t / "out", m2.m);
  EXPECT_TRUE(back["Data/big.pak"] == edited);
  // gone.pak is not in v2's source, so it must not be in v2.
  EXPECT_EQ(back.count("Data/gone.pak"), 0u);

  // Old bundles are untouched; the new ones hold exactly the chunks v1 lacks.
  for (const auto& [name, bytes] : before) EXPECT_TRUE(pub_read_file(t / ("out/bundles/" + name)) == bytes) << name;
  // new_bundles names the bundle files this publish added.
  std::set<std::string> fresh(s2.new_bundles.begin(), s2.new_bundles.end());
  for (const std::string& n : fresh) EXPECT_EQ(before.count(n), 0u);
  // The bundle folder holds exactly the old files plus the new ones.
  EXPECT_EQ(pub_list(t / "out/bundles").size(), before.size() + fresh.size());
  uint64_t new_comp = 0, fresh_bytes = 0;
  for (uint32_t i = 0; i < m2.m.chunk_count; i++) {
    const manifest_chunk& c = m2.m.chunks[i];
    std::string where = bundle_name(m2.m.bundles[c.bundle].id);
    uint32_t j;
    // A chunk id already in v1 must keep v1's bundle, offset and compressed size; any other chunk
    // must sit in a new bundle.
    if (id_map_get(&m1.m.chunk_map, c.id, &j)) {
      EXPECT_EQ(where, bundle_name(m1.m.bundles[m1.m.chunks[j].bundle].id));
      EXPECT_EQ(c.offset, m1.m.chunks[j].offset);
      EXPECT_EQ(c.comp, m1.m.chunks[j].comp);
    } else {
      EXPECT_TRUE(fresh.count(where)) << where;
      new_comp += c.comp;
    }
  }
  for (const std::string& n : fresh) fresh_bytes += pub_read_file(t / ("out/bundles/" + n)).size();
  // The new bundles' total size equals the new chunks' compressed sizes, so they hold nothing
  // else.
  EXPECT_EQ(fresh_bytes, new_comp);
  EXPECT_EQ(s2.new_comp, new_comp);
  // Some chunks must be reused from the base: Game.exe and the untouched parts of big.pak.
  EXPECT_GT(s2.base_chunks, 0u);
  // The 500,000-byte new file plus the chunks touched by the two edits must stay under 1,200,000
  // bytes; sending the 4 MiB file again would not.
  EXPECT_LT(new_comp, 1200000u);   // the new file plus a few chunks around the edits
}

TEST(PublishRelease, BaseWhoseBundlesAreNotPublishedIsRefused) {
  temp_dir t;
  pub_write_file(t / "v1/a.bin", pub_random_bytes(100000, 1));
  publish_key k = pub_key();
  pub_publish(pub_release_options(t / "v1", t / "out", "v1"), k);
  // With every bundle deleted, the v1 manifest names chunks that exist nowhere.
  for (const std::string& n : pub_list(t / "out/bundles")) fs::remove(t / ("out/bundles/" + n));
  release_options o = pub_release_options(t / "v1", t / "out", "v2");
  o.base = t / "out/manifests/v1.manifest";
  release_summary s;
  publish_report r;
  // Publishing on such a base fails with 1, names the missing pieces first, and writes no v2
  // manifest.
  EXPECT_EQ(release_publish(&o, &k, &s, &r), 1);
  ASSERT_FALSE(r.problems.empty());
  EXPECT_NE(r.problems[0].find("missing"), std::string::npos) << r.problems[0];
  EXPECT_FALSE(fs::exists(t / "out/manifests/v2.manifest"));
}

TEST(PublishRelease, UnsafeSourcesAreRefusedAndNothingIsWritten) {
  // Names every platform can hold on disk (names only POSIX can hold: the _posix test).
  std::string segment(200, 'd'), long_path;
  // Six 200-byte folders and "f" make 6 × 201 + 1 = 1207 bytes. Each name is short enough alone,
  // so only the total, over 1024, trips the rule.
  for (int i = 0; i < 6; i++) long_path += segment + "/";
  long_path += "f";
  // A valid file beside the bad one does not save the release.
  pub_expect_refused({"ok.txt", ".zrq/state.db"}, ".zrq");
  pub_expect_refused({"zrq~1/x"}, "zrq~1");
  pub_expect_refused({"Bin64/Game.exe.zrqnew"}, "Game.exe.zrqnew");
  pub_expect_refused({long_path}, "longer than 1024 bytes");
  // 249 one-byte characters, one over the per-name UTF-16 limit.
  pub_expect_refused({std::string(249, 'n')}, "UTF-16 units");
}

TEST(PublishRelease, SymbolicLinksAndSpecialFilesAreRefusedUnlessIgnored) {
  temp_dir t;
  pub_write_file(t / "src/real.txt", "x");
  std::error_code ec;
  fs::create_symlink("real.txt", t / "src/link.txt", ec);
  // Where links cannot be made, the test skips rather than fails.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  // A folder link back to the source itself would loop any walk that followed it.
  fs::create_directory_symlink(t / "src", t / "src/loop", ec);
  publish_key k = pub_key();
  release_options o = pub_release_options(t / "src", t / "out", "r1");
  release_summary s;
  publish_report r;
  EXPECT_EQ(release_publish(&o, &k, &s, &r), 1);
  // Both links are reported, not just the first one found, and out is never even created.
  ASSERT_EQ(r.problems.size(), 2u);
  EXPECT_NE(r.problems[0].find("symbolic link"), std::string::npos);
  EXPECT_FALSE(fs::exists(t / "out"));
  // Ignoring both links lets the same folder publish, with real.txt as its only file.
  o.ignore = {"link.txt", "loop"};
  publish_report r2;
  EXPECT_EQ(release_publish(&o, &k, &s, &r2), 0);
  EXPECT_EQ(s.files, 1u);
}

TEST(PublishRelease, BadOptionsAndRepublishingAreRefused) {
  temp_dir t;
  pub_write_file(t / "src/a.txt", "x");
  publish_key k = pub_key();
  // refused requires both the result 1 and at least one reported problem.
  auto refused = [&](release_options o) {
    release_summary s;
    publish_report r;
    return release_publish(&o, &k, &s, &r) == 1 && !r.problems.empty();
  };
  release_options base = pub_release_options(t / "src", t / "out", "r1");
  release_options o = base;
  // A release id that climbs out of the manifests folder; the next one starts with a dot.
  o.release_id = "../escape";
  EXPECT_TRUE(refused(o));
  o = base;
  o.release_id = ".hidden";
  EXPECT_TRUE(refused(o));
  o = base;
  o.level = 0;
  EXPECT_TRUE(refused(o));
  o = base;
  o.bundle_size = 4096;
  EXPECT_TRUE(refused(o));
  o = base;
  o.cwd = "../outside";
  EXPECT_TRUE(refused(o));
  o = base;
  // An exe with a folder part is refused; the launch folder belongs in cwd.
  o.exe = "Bin64/Game.exe";
  EXPECT_TRUE(refused(o));
  o = base;
  o.out = t / "src/published";   // would publish itself next time
  EXPECT_TRUE(refused(o));
  // None of the refused runs creates the output folder.
  EXPECT_FALSE(fs::exists(t / "out"));

  pub_publish(base, k);
  std::string first = pub_read_file(t / "out/manifests/r1.manifest");
  // Publishing the same release id again without force is refused, and the manifest stays the same
  // byte for byte.
  EXPECT_TRUE(refused(base));
  EXPECT_EQ(pub_read_file(t / "out/manifests/r1.manifest"), first);
  o = base;
  o.force = true;
  o.created = 12345;
  // With force the release is written again, and created takes the value from the options.
  pub_publish(o, k);
  read_manifest rm(t / "out/manifests/r1.manifest");
  EXPECT_EQ(rm.m.created, 12345u);
}
