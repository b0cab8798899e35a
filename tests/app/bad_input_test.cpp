// Hostile or broken input to the launcher program: channel and news documents, channel URLs,
// launcher.json. The documented screen and exit code, never a crash, never a half-written game.
#include <filesystem>

#include "app/launcher_fixture.h"
#include "support/script_server.h"

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool built_with_address_sanitizer = true;
#else
constexpr bool built_with_address_sanitizer = false;
#endif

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
  // Wrong types count as absent; a member of most of the channel's 1 MiB ceiling is read and ignored.
  std::string extra =
      ", \"maintenance\": \"yes\", \"links\": [1], \"min_launcher\": 7, \"launcher\": {\"version\": 9},"
      " \"news\": 12, \"padding\": \"" +
      std::string(1000000, 'x') + "\"";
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

TEST_F(LauncherTest, HugeAnswersAreCutOffAtTheirCeilings) {
  // 1.5 GiB answers for the channel, its signature and the news, made while they are sent: each
  // leaves the launcher's memory small and ends on the screen of a document that cannot be had.
  script_server hostile;
  ASSERT_FALSE(hostile.url.empty());
  hostile.put("/live.json", read_text_file(channel_path()));
  hostile.put("/live.json.sig", read_text_file(channel_path() + ".sig"));
  struct row {
    const char* document;
    const char* path;   // the hostile server's path that answers too much
    int exit_code;
    const char* screen;
  };
  const row documents[] = {
      {"channel", "/live.json", 3, "Không tải được thông tin cập nhật"},
      {"signature", "/live.json.sig", 3, "Chữ ký của thông tin cập nhật không hợp lệ"},
      {"news", "/news.json", 0, "Sẵn sàng vào game"},
  };
  struct answer {
    const char* name;
    int64_t announce;
  };
  const answer answers[] = {{"with its length", -1}, {"endless without a length", -2}};
  for (const row& d : documents) {
    for (const answer& a : answers) {
      SCOPED_TRACE(std::string(d.document) + ", " + a.name);
      script_reply r;
      r.filler = 1610612736;
      r.announce = a.announce;
      hostile.set(d.path, r);
      std::string channel_at = hostile.url + "/live.json";
      if (std::string(d.document) == "news") {
        channel("v1", {"--news", hostile.url + "/news.json"});
        channel_at = channel_url();
      }
      write_text_file(launcher_dir + "/launcher.json",
                      "{\"channel_url\": \"" + channel_at + "\", \"pubkey\": \"" + pubkey +
                          "\", \"install_dir\": \"" + game + "\"}");
      program_result out = run();
      EXPECT_EQ(out.exit_code, d.exit_code) << LAUNCHER_CONTEXT(out);
      EXPECT_TRUE(contains(out.output, d.screen)) << out.output;
      EXPECT_TRUE(contains(log(), hostile.url + d.path + ": longer than its ceiling of")) << log();
      // AddressSanitizer's shadow memory alone is larger than the bound: the plain build measures.
      if (out.peak_kib >= 0 && !built_with_address_sanitizer) {
        EXPECT_LT(out.peak_kib, 64 * 1024);
      }
      hostile.set(d.path, script_reply{});
    }
  }
}

TEST_F(LauncherTest, ReplayedOlderChannelChangesNothing) {
  channel("v1", {"--issued", "1000"});
  program_result r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  std::string old_channel = read_text_file(channel_path());
  std::string old_sig = read_text_file(channel_path() + ".sig");

  write_source_file("Data/new.pak", sample_bytes("new", 70000));
  release("v2", "v1");
  channel("v2", {"--issued", "2000"});
  r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  auto installed = tree(game);
  ASSERT_EQ(installed, tree(source));

  // The older channel, validly signed, answers again: refused as a bad signature is, three times.
  write_text_file(channel_path(), old_channel);
  write_text_file(channel_path() + ".sig", old_sig);
  size_t from = settled_log().size();
  r = run();
  EXPECT_EQ(r.exit_code, 3) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(r.output, "Chữ ký của thông tin cập nhật không hợp lệ")) << r.output;
  EXPECT_TRUE(contains(log(), "is stale: issued 1000, older than 2000 accepted before")) << log();
  EXPECT_EQ(tree(game), installed);
  size_t channel_fetches = 0;
  auto entries = settled_log();
  for (size_t i = from; i < entries.size(); i++) channel_fetches += entries[i].path == "/channels/live.json";
  EXPECT_EQ(channel_fetches, 3u);

  // A repair forgets the state database, not the newest channel.
  r = run({"--headless", "--repair"});
  EXPECT_EQ(r.exit_code, 3) << LAUNCHER_CONTEXT(r);
  EXPECT_EQ(tree(game), installed);

  // Issue time 0 is never refused.
  channel("v1", {"--issued", "0"});
  r = run();
  EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
}
