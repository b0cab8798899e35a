// What only the Windows surface has: the GDI DIB section behind a bitmap that the window copies
// with GDI, GDI+'s PNG encoder, and the PNG files GDI+ writes.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlwapi.h>
#include <gdiplus.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/resources.h"
#include "kit/buf.h"
#include "kit/file.h"
#include "support/temp_dir.h"
#include "ui/surface.h"
#include "ui/surface_win32.h"

namespace {

class surface_win32 : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(surface_start()); }
  static void TearDownTestSuite() { surface_stop(); }
};

uint32_t pixel(bitmap* b, int x, int y) {
  uint32_t value = bitmap_lock(b)[y * bitmap_width(b) + x];
  bitmap_unlock(b);
  return value;
}

// The bitmap's pixels are the DIB section's memory, top-down, so GDI and the surface see one
// picture: what GDI paints into the section is read through the lock, and what GDI+ draws is
// what GDI copies out of the section (the window's path to the screen).
TEST_F(surface_win32, bitmap_is_a_top_down_dib_section_shared_with_gdi) {
  bitmap* b = bitmap_create(7, 5);
  ASSERT_NE(b, nullptr);
  DIBSECTION section{};
  ASSERT_EQ(GetObject(bitmap_hbitmap(b), sizeof section, &section), static_cast<int>(sizeof section));
  EXPECT_EQ(section.dsBm.bmBits, bitmap_lock(b));
  bitmap_unlock(b);
  EXPECT_EQ(section.dsBmih.biWidth, 7);
  EXPECT_EQ(section.dsBm.bmHeight, 5);   // GetObject reports the height positive either way
  EXPECT_EQ(section.dsBm.bmBitsPixel, 32);
  EXPECT_EQ(section.dsBm.bmWidthBytes, 7 * 4);

  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap_hbitmap(b));
  RECT corner = {5, 3, 6, 4};   // pixel (5, 3) only
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(dc, &corner, red);
  DeleteObject(red);
  EXPECT_EQ(pixel(b, 5, 3) & 0xFFFFFF, 0xFF0000u);   // row 3 from the top; GDI leaves alpha alone
  EXPECT_EQ(pixel(b, 5, 1), 0u);

  gfx* g = gfx_begin(b, gfx_paint);
  ASSERT_NE(g, nullptr);
  gfx_fill_rect(g, 0, 0, 3, 5, {0xFF00FF00, 0xFF00FF00});   // pixel (1, 2) lies wholly inside
  gfx_end(g);
  EXPECT_EQ(GetPixel(dc, 1, 2), RGB(0, 255, 0));

  bitmap* copy = bitmap_create(7, 5);
  ASSERT_NE(copy, nullptr);
  HDC copy_dc = CreateCompatibleDC(nullptr);
  HGDIOBJ copy_old = SelectObject(copy_dc, bitmap_hbitmap(copy));
  ASSERT_TRUE(BitBlt(copy_dc, 0, 0, 7, 5, dc, 0, 0, SRCCOPY));
  uint32_t* from = bitmap_lock(b);
  uint32_t* to = bitmap_lock(copy);
  for (int i = 0; i < 7 * 5; i++) EXPECT_EQ(to[i] & 0xFFFFFF, from[i] & 0xFFFFFF) << "pixel " << i;
  bitmap_unlock(copy);
  bitmap_unlock(b);

  SelectObject(copy_dc, copy_old);
  DeleteDC(copy_dc);
  SelectObject(dc, old);
  DeleteDC(dc);
  bitmap_free(copy);
  bitmap_free(b);
}

// Found by MIME type, it must be the encoder GDI+ lists for the PNG file format.
TEST_F(surface_win32, png_encoder_is_the_one_for_the_png_format) {
  CLSID found;
  ASSERT_TRUE(png_encoder_clsid(&found));
  UINT count = 0;
  UINT size = 0;
  ASSERT_EQ(Gdiplus::GetImageEncodersSize(&count, &size), Gdiplus::Ok);
  std::vector<uint8_t> buf(size);
  auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buf.data());
  ASSERT_EQ(Gdiplus::GetImageEncoders(count, size, codecs), Gdiplus::Ok);
  int matches = 0;
  for (UINT i = 0; i < count; i++) {
    if (IsEqualGUID(codecs[i].FormatID, Gdiplus::ImageFormatPNG)) {
      matches++;
      EXPECT_TRUE(IsEqualGUID(codecs[i].Clsid, found));
    }
  }
  EXPECT_EQ(matches, 1);
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  byte_buf buf{};
  std::vector<uint8_t> out;
  if (read_whole_file(path.c_str(), &buf)) out.assign(buf.data, buf.data + buf.len);
  buf_free(&buf);
  return out;
}

// Premultiplied pixels of every kind of alpha: GDI+ writes them un-premultiplied and the decoder
// premultiplies them again, so they come back within rounding; an opaque save shows the stored
// colour values as they are, at full alpha.
TEST_F(surface_win32, png_written_by_gdiplus_decodes_back) {
  const uint32_t pixels[] = {0x00000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80402010,
                             0x40404040, 0xFFFFFFFF, 0x01010101, 0xC0C00060, 0x20000020};
  const int width = 5, height = 2;
  bitmap* b = bitmap_create(width, height);
  ASSERT_NE(b, nullptr);
  memcpy(bitmap_lock(b), pixels, sizeof pixels);
  bitmap_unlock(b);

  temp_dir dir;
  struct case_ {
    bool opaque;
    const char* name;
  } cases[] = {{false, "alpha.png"}, {true, "opaque.png"}};
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / c.name;
    ASSERT_TRUE(bitmap_save_png(b, path.c_str(), c.opaque));
    EXPECT_FALSE(file_exists((path + ".zrqtmp").c_str()));
    std::vector<uint8_t> bytes = read_bytes(path);
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    bitmap* back = bitmap_decode_png(bytes.data(), bytes.size());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(bitmap_width(back), width);
    ASSERT_EQ(bitmap_height(back), height);
    const uint32_t* got = bitmap_lock(back);
    for (int i = 0; i < width * height; i++) {
      uint32_t want = c.opaque ? pixels[i] | 0xFF000000 : pixels[i];
      for (int shift = 0; shift < 32; shift += 8) {
        int a = (got[i] >> shift) & 0xFF, e = (want >> shift) & 0xFF;
        EXPECT_NEAR(a, e, 1) << "pixel " << i << " byte " << shift / 8 << std::hex << " got " << got[i]
                             << " want " << want;
      }
    }
    bitmap_unlock(back);
    bitmap_free(back);
  }
  bitmap_free(b);
}

// A failed write reports false and leaves neither the file nor a part of it.
TEST_F(surface_win32, png_save_into_a_folder_fails_without_leftovers) {
  bitmap* b = bitmap_create(3, 3);
  ASSERT_NE(b, nullptr);
  temp_dir dir;
  std::string folder = dir / "taken";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  EXPECT_FALSE(bitmap_save_png(b, folder.c_str(), true));
  EXPECT_TRUE(is_folder(folder.c_str()));
  EXPECT_FALSE(file_exists((folder + ".zrqtmp").c_str()));
  bitmap_free(b);
}

// GDI+ reads BMP, GIF and JPEG from a stream as well; an image asset must be a PNG.
TEST_F(surface_win32, decode_refuses_images_that_are_no_png) {
  const int width = 2, height = 2;
  BITMAPFILEHEADER file{};
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 32;
  info.biCompression = BI_RGB;
  file.bfType = 0x4D42;   // "BM"
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + width * height * 4;
  std::vector<uint8_t> bmp(file.bfSize, 0x7F);
  memcpy(bmp.data(), &file, sizeof file);
  memcpy(bmp.data() + sizeof file, &info, sizeof info);

  IStream* stream = SHCreateMemStream(bmp.data(), static_cast<UINT>(bmp.size()));
  ASSERT_NE(stream, nullptr);
  Gdiplus::Bitmap* direct = Gdiplus::Bitmap::FromStream(stream);
  bool gdiplus_reads_it = direct && direct->GetLastStatus() == Gdiplus::Ok;
  delete direct;
  stream->Release();
  EXPECT_TRUE(gdiplus_reads_it) << "the fixture should be an image GDI+ decodes";

  EXPECT_EQ(bitmap_decode_png(bmp.data(), bmp.size()), nullptr);
}

// Windows names families exactly: a name no font carries is absent (fontconfig would match it).
// A private family is GDI's to draw with too, under its own name: the dialog's edit controls use it.
TEST_F(surface_win32, absent_family_and_a_private_one_for_gdi) {
  family_probe absent = probe_system_family("Kaldro No Such Family", "a");
  EXPECT_FALSE(absent.present);
  EXPECT_FALSE(absent.has_letters);

  const uint8_t* bytes = nullptr;
  size_t size = 0;
  ASSERT_TRUE(builtin_resource("FONT_UI_TTF", &bytes, &size));
  font_family* family = family_from_memory(bytes, size);
  ASSERT_NE(family, nullptr);
  HFONT font = family_gdi_font(family, 15);
  ASSERT_NE(font, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  WORD glyphs[2] = {};
  DWORD found = GetGlyphIndicesW(dc, L"\x1EAE\x1EF1", 2, glyphs, GGI_MARK_NONEXISTING_GLYPHS);  // Ắ ự
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(font);
  family_free(family);
  EXPECT_STREQ(face, L"Noto Sans");
  EXPECT_EQ(found, 2u);
  EXPECT_NE(glyphs[0], 0xFFFF);
  EXPECT_NE(glyphs[1], 0xFFFF);
}

}  // namespace
