// Hostile or broken input to the launcher program: channel and news documents, channel URLs,
// launcher.json. The documented screen and exit code, never a crash, never a half-written game.
#include <filesystem>

#include "app/launcher_fixture.h"

namespace fs = std::filesystem;

namespace {
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char unreadable[] = "Thông tin cập nhật không đọc được.";

// A channel document that names release v1 the way the publisher writes it, with extra members.
std::string channel_text(const std::string& url, const std::string& client, const std::string& extra = "") {
  return "{\"current\": {\"client\": \"" + client + "\"}, \"manifests\": [\"" + url +
         "/manifests\"], \"bundles\": [\"" + url + "/bundles\"]" + extra + "}";
}
}  // namespace

TEST_F(LauncherTest, SignedChannelThatCannotBeUsed) {
  struct row {
    const char* name;
    std::string text;
  };
  const row cases[] = {
      {"not JSON", "this is not json"},
      {"truncated", channel_text(server.url, "v1").substr(0, 30)},
      {"array root", "[1, 2, 3]"},
      {"current is a string", "{\"current\": \"v1\"}"},
      {"client is a number", "{\"current\": {\"client\": 5}}"},
      {"client climbs out of the work folder", channel_text(server.url, "../../escaped")},
      {"client with a backslash", channel_text(server.url, "..\\\\escaped")},
      {"client with a drive", channel_text(server.url, "C:escaped")},
      {"client is dot dot", channel_text(server.url, "..")},
      {"client is empty", channel_text(server.url, "")},
      {"deeply nested", std::string(100000, '[') + std::string(100000, ']')},
  };
  for (const row& c : cases) {
    SCOPED_TRACE(c.name);
    write_text_file(channel_path(), c.text);
    sign_file(key, channel_path());
    program_result r = run();
    EXPECT_EQ(r.exit_code, 3) << LAUNCHER_CONTEXT(r);
    EXPECT_TRUE(contains(r.output, unreadable)) << r.output;
    EXPECT_TRUE(tree(game).empty());
  }
  for (const auto& e : fs::recursive_directory_iterator(tmp.path))
    EXPECT_EQ(e.path().string().find("escaped"), std::string::npos) << e.path();
}

TEST_F(LauncherTest, ChannelWithWrongTypesAndAHugeMemberStillWorks) {
  // Wrong types count as absent; a 20 MB member is read and ignored.
  std::string extra =
      ", \"maintenance\": \"yes\", \"links\": [1], \"min_launcher\": 7, \"launcher\": {\"version\": 9},"
      " \"news\": 12, \"padding\": \"" +
      std::string(20 << 20, 'x') + "\"";
  write_text_file(channel_path(), channel_text(server.url, "v1", extra));
  sign_file(key, channel_path());
  program_result r = run();
  EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_EQ(tree(game), tree(source));
}

TEST_F(LauncherTest, BrokenNewsNeverStopsThePass) {
  struct row {
    const char* name;
    std::string text;
  };
  std::string many = "{\"items\": [";
  for (int i = 0; i < 100000; i++) many += std::string(i ? "," : "") + "{\"title\": \"tin " + std::to_string(i) + "\"}";
  many += "]}";
  const row cases[] = {
      {"not JSON", "<html>news</html>"},
      {"items is an object", "{\"items\": {\"title\": \"x\"}}"},
      {"items of wrong types",
       "{\"items\": [1, \"x\", null, {\"title\": 5, \"tags\": \"a\"}, {\"title\": \"ok\", \"tags\": [1, \"\", \"t\"]}]}"},
      {"deeply nested", "{\"items\": " + std::string(100000, '[') + std::string(100000, ']') + "}"},
      {"huge", many},
      {"empty", ""},
  };
  for (const row& c : cases) {
    SCOPED_TRACE(c.name);
    write_text_file(server.root + "/news.json", c.text);
    channel("v1", {"--news", server.url + "/news.json"});
    program_result r = run();
    EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  }
  // A news URL that does not answer is not reported either.
  channel("v1", {"--news", server.url + "/missing-news.json"});
  program_result r = run();
  EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_EQ(tree(game), tree(source));
}

TEST_F(LauncherTest, ChannelUrlThatIsALocalPath) {
  // A local path is read from the disk, its signature beside it; the rest is served as usual.
  write_text_file(launcher_dir + "/launcher.json", "{\"channel_url\": \"" + channel_path() + "\", \"pubkey\": \"" +
                                                       pubkey + "\", \"install_dir\": \"" + game + "\"}");
  program_result r = run();
  EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_EQ(tree(game), tree(source));

  std::string missing = tmp / "nowhere/live.json";
  write_text_file(launcher_dir + "/launcher.json", "{\"channel_url\": \"" + missing + "\", \"pubkey\": \"" + pubkey +
                                                       "\", \"install_dir\": \"" + game + "\"}");
  r = run();
  EXPECT_EQ(r.exit_code, 3) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(r.output, "Không tải được thông tin cập nhật\n" + missing)) << r.output;
}

TEST_F(LauncherTest, HostileLauncherJson) {
  // Repeated keys (the first counts), wrong types (defaults), numbers out of range, nesting.
  write_text_file(
      launcher_dir + "/launcher.json",
      "{\"channel_url\": \"" + channel_url() + "\", \"pubkey\": \"" + pubkey + "\", \"install_dir\": \"" + game +
          "\", \"channel_url\": \"%s%s%n\", \"pubkey\": \"00\", \"threads\": 1e300, \"poll_seconds\": \"x\","
          " \"seven_accounts\": \"yes\", \"skin_bg\": [], \"launch_args\": {\"a\": 1}, \"deep\": " +
          std::string(400, '[') + std::string(400, ']') + "}");
  program_result r = run();
  EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(log(), "threads -2147483648, launch_args (manifest)")) << log();
  EXPECT_EQ(tree(game), tree(source));

  // A format directive in the channel URL is printed as text, not interpreted.
  write_text_file(launcher_dir + "/launcher.json",
                  "{\"channel_url\": \"%s%n%s%n\", \"install_dir\": \"" + game + "\"}");
  r = run();
  EXPECT_EQ(r.exit_code, 3) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(r.output, "Không tải được thông tin cập nhật\n%s%n%s%n")) << r.output;
  EXPECT_EQ(tree(game), tree(source)) << "the installed game stays as it was";
}
