// Self-update and the launcher's own files, end to end with the real launcher program.
#include <filesystem>

#include "app/launcher_fixture.h"

namespace fs = std::filesystem;

namespace {
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
}  // namespace

TEST_F(SelfUpdateTest, AnOfferThatDoesNotMatchIsIgnored) {
  struct row {
    const char* name;
    std::string served;  // what the server hands out instead of the described file
    std::string expect;
  };
  std::string described = read_text_file(offered);
  std::string flipped = described;
  flipped[flipped.size() / 2] ^= 1;
  std::string shorter = described.substr(0, described.size() - 1);
  const row cases[] = {
      {"another hash", flipped,
       " does not match the channel (" + std::to_string(described.size()) + " bytes, expected " +
           std::to_string(described.size()) + ", or another hash), ignored"},
      {"one byte short", shorter,
       " does not match the channel (" + std::to_string(shorter.size()) + " bytes, expected " +
           std::to_string(described.size()) + ", or another hash), ignored"},
  };
  std::string description = tmp / "described.exe";
  write_text_file(description, described);
  for (const row& c : cases) {
    SCOPED_TRACE(c.name);
    offer("9.0.0", description);
    write_text_file(offered, c.served);
    std::string own = read_text_file(exe);
    program_result r = run();
    EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
    EXPECT_TRUE(contains(log(), "self-update: " + server.url + "/launcher/next.exe" + c.expect)) << log();
    EXPECT_FALSE(contains(log(), "restarting"));
    EXPECT_EQ(read_text_file(exe), own);
    EXPECT_FALSE(fs::exists(exe + ".zrqnew"));
    EXPECT_FALSE(fs::exists(exe + ".old"));
    EXPECT_TRUE(contains(log(), "status[3]: Sẵn sàng vào game. Bản v1")) << "the pass goes on";
  }
}

TEST_F(SelfUpdateTest, OffersThatAreNotNewerAreLeftAlone) {
  for (const char* version : {"1.1.2", "1.0.9", "1.1.2.0"}) {
    SCOPED_TRACE(version);
    offer(version, offered);
    std::string own = read_text_file(exe);
    program_result r = run();
    EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
    EXPECT_FALSE(contains(log(), "self-update")) << log();
    EXPECT_EQ(read_text_file(exe), own);
  }
}

TEST_F(SelfUpdateTest, OfferWithoutAValidSizeOrHashIsIgnored) {
  offer("9.0.0", offered);
  std::string doc = read_text_file(channel_path());
  std::string size = "\"size\": " + std::to_string(fs::file_size(offered));
  size_t hash_at = doc.find("\"blake3\": \"") + 11;
  ASSERT_NE(doc.find(size), std::string::npos) << doc;
  struct row {
    const char* name;
    std::string from, to;
  };
  const row cases[] = {
      {"size 0", size, "\"size\": 0"},
      {"size missing", size, "\"sizes\": 1"},
      {"hash of 63 digits", doc.substr(hash_at, 64), doc.substr(hash_at, 63)},
      {"hash with a non-hex digit", doc.substr(hash_at, 64), std::string("g").append(doc, hash_at + 1, 63)},
  };
  for (const row& c : cases) {
    SCOPED_TRACE(c.name);
    std::string spoiled = doc;
    size_t at = spoiled.find(c.from);
    ASSERT_NE(at, std::string::npos);
    spoiled.replace(at, c.from.size(), c.to);
    write_text_file(channel_path(), spoiled);
    sign_file(key, channel_path());
    std::string own = read_text_file(exe);
    program_result r = run();
    EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
    EXPECT_TRUE(contains(log(), "self-update: launcher 9.0.0 has no valid size/blake3 in the channel, ignored"))
        << log();
    EXPECT_EQ(read_text_file(exe), own);
  }
}

TEST_F(SelfUpdateTest, OldLauncherFilesAreRemoved) {
  write_text_file(exe + ".old", "previous launcher");
  write_text_file(launcher_dir + "/KALDRO_Launcher.exe.old", "retired download");
  program_result r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_FALSE(fs::exists(exe + ".old"));
  EXPECT_FALSE(fs::exists(launcher_dir + "/KALDRO_Launcher.exe.old"));
  EXPECT_TRUE(contains(log(), "self-update: " + exe + ".old removed")) << log();
  EXPECT_TRUE(contains(log(), "self-update: " + launcher_dir + "/KALDRO_Launcher.exe.old removed")) << log();
}
