/*
 * Picks the face that draws the interface from the skin-font flag and the probes of the two system
 * families, and writes a log reason naming the choice and what was passed over.
 */
#include "ui/font_choice.h"

#include <cstdio>

const char vietnamese_letters[] =
    "aàáảãạăằắẳẵặâầấẩẫậeèéẻẽẹêềếểễệiìíỉĩịoòóỏõọôồốổỗộơờớởỡợuùúủũụưừứửữựyỳýỷỹỵđ"
    "AÀÁẢÃẠĂẰẮẲẴẶÂẦẤẨẪẬEÈÉẺẼẸÊỀẾỂỄỆIÌÍỈĨỊOÒÓỎÕỌÔỒỐỔỖỘƠỜỚỞỠỢUÙÚỦŨỤƯỪỨỬỮỰYỲÝỶỸỴĐ";

const char* const ui_system_names[2] = {"Segoe UI", "Tahoma"};
const char builtin_ui_name[] = "Noto Sans";

namespace {

// Why a system family was passed over: "no Tahoma", "Tahoma lacks Vietnamese letters".
void passed_over(char* out, size_t size, const char* name, family_probe probe) {
  // An absent family and a present family that lacks the letters get different wording.
  snprintf(out, size, probe.present ? "%s lacks Vietnamese letters" : "no %s", name);
}

}  // namespace

ui_font_choice choose_ui_font(bool skin_font, family_probe segoe_ui, family_probe tahoma) {
  const family_probe probes[2] = {segoe_ui, tahoma};
  ui_font_choice out = {};
  out.face = face_builtin;
  // Stops at the first family that is present and has the letters; index i casts to ui_face
  // because ui_system_names follows the enum's order.
  for (int i = 0; i < 2 && out.face == face_builtin; i++) {
    if (probes[i].present && probes[i].has_letters) out.face = (ui_face)i;
  }
  // The face is still chosen with a skin font, since it stands behind that font's missing styles.
  if (skin_font) {
    snprintf(out.reason, sizeof out.reason, "font_ui.ttf (skin folder)");
    return out;
  }
  char first[64], second[64];
  passed_over(first, sizeof first, ui_system_names[0], segoe_ui);
  passed_over(second, sizeof second, ui_system_names[1], tahoma);
  if (out.face == face_segoe_ui) {
    snprintf(out.reason, sizeof out.reason, "%s (system)", ui_system_names[0]);
  } else if (out.face == face_tahoma) {
    // Example: Segoe UI present without the letters and Tahoma complete gives "Tahoma (system;
    // Segoe UI lacks Vietnamese letters)".
    snprintf(out.reason, sizeof out.reason, "%s (system; %s)", ui_system_names[1], first);
  } else {
    snprintf(out.reason, sizeof out.reason, "%s (built-in; %s, %s)", builtin_ui_name, first, second);
  }
  return out;
}
