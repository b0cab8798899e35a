/*
 * Tests the publisher's name rules. release_path_problem returns an empty string for a path every
 * player's file system can hold, and otherwise a reason. case_index_add returns the earlier
 * spelling of any path part that would fall together with the new path if letter case were
 * ignored. glob_match decides which relative paths a pattern covers.
 */
#include <gtest/gtest.h>

#include "publish/glob.h"
#include "publish/names.h"

TEST(PublishNames, PathsPlayersCannotHoldAreRefusedWithTheReason) {
  struct refused {
    std::string path;
    const char* why;   // part of the reason
  };
  const refused cases[] = {
      {"a<b.txt", "'<'"},
      {"a>b", "'>'"},
      {"Data/x:y", "':'"},
      {"q\"uote", "'\"'"},
      {"pi|pe", "'|'"},
      {"what?", "'?'"},
      {"st*r", "'*'"},
      {"back\\slash", "'\\'"},
      {"tab\there", "control"},
      {std::string("del\x01x"), "control"},
      {"dot.", "dot or a space"},
      {"space ", "dot or a space"},
      {"folder./file", "dot or a space"},
      {"CON", "device"},
      {"con.txt", "device"},
      {"Data/Aux.tar.gz", "device"},
      {"nul", "device"},
      {"COM1", "device"},
      {"lpt9.log", "device"},
      {"CONOUT$", "device"},
      {"PRN .txt", "device"},
      {".zrq/state.db", "work folder"},
      {".ZRQ", "work folder"},
      {"zrq~1/x", "short name"},
      {"Bin64/Game.exe.zrqnew", "temporary"},
      {"a.ZRQTMP", "temporary"},
      {"\xff\xfe.bin", "UTF-8"},
      {"\xc0\xaf", "UTF-8"},                 // overlong '/'
      {"\xed\xa0\x80.txt", "UTF-8"},         // a UTF-16 surrogate
      {"a//b", "empty"},
      {"/abs", "empty"},
      {"a/../b", "'.' or '..'"},
      {std::string(1025, 'a'), "longer than 1024 bytes"},
      {std::string(249, 'n'), "UTF-16 units"},
  };
  for (const refused& c : cases) {
    // The reason is matched by substring, so its wording around the quoted part may change freely.
    std::string why = release_path_problem(c.path.c_str());
    EXPECT_NE(why.find(c.why), std::string::npos) << "'" << c.path << "' gave '" << why << "'";
  }
  // These pass because each rule is narrow. A device name must be the whole name or the part
  // before the first dot, so COM10, CONX and console do not count. The work folder counts only at
  // the top, the short name only as a whole name, and the temporary suffix only at the very end.
  const char* accepted[] = {"Bin64/Game.exe", "Data/Tiếng Việt/Đà Nẵng.pak", "COM10", "console.log", "CONX/a", "a.b.c",
                            "zrq~1x/ok", "Data/.zrq/nested", ".hidden", "x.zrqnew.bak", "日本語/ファイル.dat"};
  for (const char* p : accepted) EXPECT_EQ(release_path_problem(p), "") << p;
  // 248 units is the longest name accepted, one below the refused 249.
  EXPECT_EQ(release_path_problem(std::string(248, 'n').c_str()), "");
  // Two 200-byte names, 401 bytes in all: the UTF-16 limit applies to each name, not to the whole
  // path.
  EXPECT_EQ(release_path_problem((std::string(200, 'n') + "/" + std::string(200, 'm')).c_str()), "");
}

TEST(PublishNames, CaseCollisionsOfFilesAndFoldersAreFound) {
  case_index ci;
  EXPECT_EQ(case_index_add(&ci, "Data/Maps/a.pak"), "");
  EXPECT_EQ(case_index_add(&ci, "Data/Maps/b.pak"), "");
  // The reply is the spelling recorded first for the colliding part, here the folder, not the new
  // path.
  EXPECT_EQ(case_index_add(&ci, "Data/MAPS/c.pak"), "Data/Maps");   // one folder on Windows
  EXPECT_EQ(case_index_add(&ci, "data/x"), "Data");
  // When both the folder and the file collide, the folder is reported.
  EXPECT_EQ(case_index_add(&ci, "Data/maps/A.PAK"), "Data/Maps");
  // This time the folder is spelled the same, so the clash is with the file itself, and its full
  // first path comes back.
  EXPECT_EQ(case_index_add(&ci, "Data/Maps/A.pak"), "Data/Maps/a.pak");
  EXPECT_EQ(case_index_add(&ci, "Readme"), "");
  // A file and a folder whose names fold alike clash too.
  EXPECT_EQ(case_index_add(&ci, "README/x"), "Readme");               // a file and a folder
  EXPECT_EQ(case_index_add(&ci, "Đà/ơ.txt"), "");
  // Folding covers Vietnamese letters with stacked marks, not only ASCII.
  EXPECT_EQ(case_index_add(&ci, "đÀ/Ơ.txt"), "Đà");
  // Latin letters with diacritics, ÿ against its capital, Greek and Cyrillic all fold to the same
  // string.
  EXPECT_EQ(case_fold("Ắc Quy ÿ Ω ж"), case_fold("ắC qUY Ÿ ω Ж"));
  EXPECT_NE(case_fold("a"), case_fold("b"));
}

TEST(PublishGlob, PatternsMatchRelativePaths) {
  struct row {
    const char* pattern;
    const char* path;
    bool match;
  };
  // The bool in each row is the expected result. The table also pins the syntax: '*' and '?' stay
  // within one name, '**' crosses folders, a plain name covers everything below it, '\' separates
  // like '/', and an unclosed '[' is read literally.
  const row rows[] = {
      {"*.ini", "game.ini", true},
      {"*.ini", "Config/game.ini", false},          // '*' stays within one name
      {"**/*.ini", "game.ini", true},               // "**/" may be no folder at all
      {"**/*.ini", "Config/a/game.ini", true},
      {"Config/**", "Config/a/b.txt", true},
      {"Config/**", "Configs/a", false},
      {"Config/*/x", "Config/a/b/x", false},
      {"Config/**/x", "Config/x", true},
      {"Config/**/x", "Config/a/b/x", true},
      {"a**b", "a/x/b", true},
      {"Logs", "Logs/today/1.txt", true},           // a folder covers everything below it
      {"Logs", "LogsOld/1.txt", false},
      {"Logs/", "Logs/today/1.txt", true},
      {"Cache*", "Cache2/x/y", true},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"?.txt", "ệ.txt", true},                    // one character, not one byte
      {"[abc].dat", "b.dat", true},
      {"[!abc].dat", "b.dat", false},
      {"[a-c].dat", "d.dat", false},
      {"[*].dat", "*.dat", true},
      {"Bin64\\*.dll", "Bin64/x.dll", true},        // '\' is a separator
      {"*.INI", "game.ini", false},                 // case-sensitive
      {"**", "any/thing", true},
      {"[unterminated", "[unterminated", true},
  };
  for (const row& r : rows) EXPECT_EQ(glob_match(r.pattern, r.path), r.match) << r.pattern << " vs " << r.path;
  // glob_match_exact does not extend a name to what lies below it, unlike glob_match with "Logs"
  // in the table.
  EXPECT_FALSE(glob_match_exact("Logs", "Logs/a"));
}
