// Which face draws the interface: the choice from what the system has, and the probe that tells it.
#include <gtest/gtest.h>

#include <string>

#include "app/resources.h"
#include "ui/font_choice.h"
#include "ui/surface_fixture.h"

TEST(FontChoice, SkinFontThenSegoeUiThenTahomaWithTheLettersThenTheBuiltInFace) {
  const family_probe with_letters = {true, true}, without_letters = {true, false}, absent = {false, false};
  struct row {
    bool skin_font;
    family_probe segoe_ui, tahoma;
    ui_face face;
    const char* reason;
  } const rows[] = {
      {false, with_letters, with_letters, face_segoe_ui, "Segoe UI (system)"},
      {false, with_letters, absent, face_segoe_ui, "Segoe UI (system)"},
      {false, absent, with_letters, face_tahoma, "Tahoma (system; no Segoe UI)"},
      {false, without_letters, with_letters, face_tahoma, "Tahoma (system; Segoe UI lacks Vietnamese letters)"},
      // Wine's own Tahoma in a prefix without Windows fonts
      {false, absent, without_letters, face_builtin, "Noto Sans (built-in; no Segoe UI, Tahoma lacks Vietnamese letters)"},
      {false, absent, absent, face_builtin, "Noto Sans (built-in; no Segoe UI, no Tahoma)"},
      // The skin's font draws; the family behind it (for the styles it lacks) is chosen all the same.
      {true, with_letters, absent, face_segoe_ui, "font_ui.ttf (skin folder)"},
      {true, absent, without_letters, face_builtin, "font_ui.ttf (skin folder)"},
  };
  for (const row& r : rows) {
    ui_font_choice choice = choose_ui_font(r.skin_font, r.segoe_ui, r.tahoma);
    EXPECT_EQ(choice.face, r.face) << r.reason;
    EXPECT_STREQ(choice.reason, r.reason);
  }
}

// Tahoma is a system family on both platforms (Wine has its own, fontconfig matches any name).
TEST(FontChoice, ProbeTellsPresenceAndTheLettersOfTheFace) {
  const char no_font_has_it[] = "a\xF4\x8F\xBF\xBD";  // "a" and U+10FFFD, a private-use code point
  family_probe plain = probe_system_family("Tahoma", "Kaldro");
  EXPECT_TRUE(plain.present);
  EXPECT_TRUE(plain.has_letters);
  family_probe missing_letter = probe_system_family("Tahoma", no_font_has_it);
  EXPECT_TRUE(missing_letter.present);
  EXPECT_FALSE(missing_letter.has_letters);
  if (running_under_wine()) {
    // Wine's Tahoma has the plain accented letters but none with the hook, dot below or horn.
    EXPECT_FALSE(probe_system_family("Tahoma", vietnamese_letters).has_letters);
    EXPECT_TRUE(probe_system_family("Tahoma", "àéô").has_letters);
  }
}

TEST(FontChoice, BuiltInFaceLoadsFromTheProgram) {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  ASSERT_TRUE(builtin_resource("FONT_UI_TTF", &bytes, &size));
  font_family* family = family_from_memory(bytes, size);
  ASSERT_NE(family, nullptr);
  EXPECT_TRUE(family_is_private(family));
  font* f = font_create(family, 15, style_regular);
  EXPECT_NE(f, nullptr);
  EXPECT_GT(text_width("Cài mới — tải game về máy", f, 2000, 100), 100);
  font_free(f);
  family_free(family);
}
