// The title face: checked, then copied unchanged into the skin. Windows draws text only with
// TrueType outlines and clips every glyph above the face's Windows ascent, so a face passes only
// with glyf outlines, regular weight, every Vietnamese letter in both cases, and a Windows ascent
// above the tallest of them (the capitals with stacked accents, like Ắ and Ẩ).
#include "skin_art.h"

#include <fontconfig/fontconfig.h>
#include <fontconfig/fcfreetype.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

// Every Vietnamese letter: the twelve vowels with their five tones, and đ, in both cases.
const char32_t vietnamese_letters[] =
    U"aàáảãạăằắẳẵặâầấẩẫậeèéẻẽẹêềếểễệiìíỉĩịoòóỏõọôồốổỗộơờớởỡợuùúủũụưừứửữựyỳýỷỹỵđ"
    U"AÀÁẢÃẠĂẰẮẲẴẶÂẦẤẨẪẬEÈÉẺẼẸÊỀẾỂỄỆIÌÍỈĨỊOÒÓỎÕỌÔỒỐỔỖỘƠỜỚỞỠỢUÙÚỦŨỤƯỪỨỬỮỰYỲÝỶỸỴĐ";
// The interface's own title texts, checked too.
const char32_t interface_texts[] = U"Bảng Tin BẮT ĐẦU THỬ LẠI CÀI ĐẶT ĐANG CẬP NHẬT BẢO TRÌ Trang chủ Hội quán Đăng ký Nạp thẻ KALDRO ORVANTH";

std::u32string letters_to_check() {
  std::u32string all(vietnamese_letters);
  for (const char32_t* p = interface_texts; *p; ++p)
    if (*p != U' ') all += *p;
  return all;
}

}  // namespace

int check_and_copy_title_font(const std::string& font_path, const std::string& res_dir) {
  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, font_path.c_str(), 0, &face) != 0) {
    std::fprintf(stderr, "skin_art: cannot open %s\n", font_path.c_str());
    return 1;
  }
  int failures = 0;
  FT_ULong glyf_length = 0;
  if (FT_Load_Sfnt_Table(face, TTAG_glyf, 0, nullptr, &glyf_length) != 0 || glyf_length == 0) {
    std::fprintf(stderr, "skin_art: %s has no TrueType outlines\n", font_path.c_str());
    ++failures;
  }
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (!os2) {
    std::fprintf(stderr, "skin_art: %s has no OS/2 table\n", font_path.c_str());
    return 1;
  }
  if (os2->usWeightClass != 400 || (face->style_flags & FT_STYLE_FLAG_ITALIC)) {
    std::fprintf(stderr, "skin_art: %s is not the regular face (weight %u)\n", font_path.c_str(),
                 os2->usWeightClass);
    ++failures;
  }

  // Coverage as fontconfig sees it (what the Linux build draws with), and the tallest glyph.
  int count = 0;
  FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(font_path.c_str()), 0, nullptr, &count);
  FcCharSet* charset = nullptr;
  if (!pattern || FcPatternGetCharSet(pattern, FC_CHARSET, 0, &charset) != FcResultMatch) {
    std::fprintf(stderr, "skin_art: fontconfig cannot read %s\n", font_path.c_str());
    return 1;
  }
  long tallest = 0;
  char32_t tallest_letter = 0;
  int checked = 0;
  for (char32_t c : letters_to_check()) {
    ++checked;
    if (!FcCharSetHasChar(charset, c) || FT_Get_Char_Index(face, c) == 0) {
      std::fprintf(stderr, "skin_art: %s lacks U+%04X\n", font_path.c_str(), static_cast<unsigned>(c));
      ++failures;
      continue;
    }
    if (FT_Load_Char(face, c, FT_LOAD_NO_SCALE) == 0 && face->glyph->metrics.horiBearingY > tallest) {
      tallest = face->glyph->metrics.horiBearingY;
      tallest_letter = c;
    }
  }
  if (tallest > os2->usWinAscent) {
    std::fprintf(stderr, "skin_art: %s clips U+%04X: top %ld above the Windows ascent %u\n", font_path.c_str(),
                 static_cast<unsigned>(tallest_letter), tallest, os2->usWinAscent);
    ++failures;
  }
  std::printf("skin_art: title font %s: %d letters, tallest U+%04X at %ld of %u units em, Windows ascent %u\n",
              face->family_name, checked, static_cast<unsigned>(tallest_letter), tallest, face->units_per_EM,
              os2->usWinAscent);
  FcPatternDestroy(pattern);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  if (failures != 0) return 1;

  std::ifstream in(font_path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return 1;
  return file_write(res_dir + "/skin/font_title.ttf", bytes);
}
