// The drawing surface on GDI+ over GDI: a bitmap is a top-down DIB section that GDI can copy to
// the window, wrapped as a GDI+ premultiplied bitmap over the same pixels so that both libraries
// draw into one buffer without copies.
#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>
#include <gdiplus.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

#include "kit/file.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "kit/utf.h"
#include "ui/disc.h"
#include "ui/surface.h"
#include "ui/surface_win32.h"

using Gdiplus::Ok;

struct bitmap {
  HBITMAP dib;
  uint32_t* pixels;           // the section's memory: width * height premultiplied ARGB values
  int width;
  int height;
  Gdiplus::Bitmap* image;     // PixelFormat32bppPARGB over pixels
};

struct gfx {
  Gdiplus::Graphics* graphics;
  bitmap* target;
  int_rect clip;        // the target's pixels that drawing may change
  double shape_offset;  // as GDI+ places shapes: pixels centred on integer points when painting
};

struct font_family {
  Gdiplus::FontFamily* family;
  Gdiplus::PrivateFontCollection* collection;   // null for a system family
  const uint8_t* bytes;  // a private family's font bytes, for GDI (family_gdi_font)
  size_t size;
  HANDLE gdi_fonts;      // the bytes as GDI's private fonts, once a GDI font was asked for
};

struct font {
  Gdiplus::Font* font;
};

// Starts nest: GDI+ runs from the first start to the matching last stop, so that a test program
// may start the surface for the whole run and for one suite as well.
static ULONG_PTR gdiplus_token;
static int surface_starts;

bool surface_start(void) {
  if (surface_starts == 0) {
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&gdiplus_token, &input, nullptr) != Ok) return false;
  }
  surface_starts++;
  return true;
}

void surface_stop(void) {
  if (surface_starts == 0 || --surface_starts > 0) return;
  Gdiplus::GdiplusShutdown(gdiplus_token);
  gdiplus_token = 0;
}

// --- bitmaps -------------------------------------------------------------------------------------

bitmap* bitmap_create(int width, int height) {
  // The stride and the byte count must fit GDI's 32-bit sizes.
  if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > INT_MAX / 4) return nullptr;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;   // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!dib || !bits) {
    if (dib) DeleteObject(dib);
    return nullptr;
  }
  memset(bits, 0, static_cast<size_t>(width) * height * 4);
  auto* image = new Gdiplus::Bitmap(width, height, width * 4, PixelFormat32bppPARGB, static_cast<BYTE*>(bits));
  if (!image || image->GetLastStatus() != Ok) {
    delete image;
    DeleteObject(dib);
    return nullptr;
  }
  bitmap* b = static_cast<bitmap*>(must_alloc(sizeof(bitmap)));
  *b = bitmap{dib, static_cast<uint32_t*>(bits), width, height, image};
  return b;
}

bitmap* bitmap_decode_png(const uint8_t* bytes, size_t size) {
  // GDI+ reads other formats from a stream too; only PNG is an image asset.
  static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!bytes || size < sizeof png_signature || size > UINT_MAX || memcmp(bytes, png_signature, 8) != 0) {
    return nullptr;
  }
  IStream* stream = SHCreateMemStream(bytes, static_cast<UINT>(size));   // a copy: GDI+ reads lazily
  if (!stream) return nullptr;
  Gdiplus::Bitmap* decoded = Gdiplus::Bitmap::FromStream(stream);
  bitmap* out = nullptr;
  if (decoded && decoded->GetLastStatus() == Ok) {
    int width = static_cast<int>(decoded->GetWidth());
    int height = static_cast<int>(decoded->GetHeight());
    out = bitmap_create(width, height);
    // Converting while reading gives GDI+'s own premultiplication, pixel for pixel, without the
    // resolution scaling or filtering that a draw could bring.
    Gdiplus::Rect all(0, 0, width, height);
    Gdiplus::BitmapData data{};
    if (out && decoded->LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB, &data) == Ok) {
      for (int row = 0; row < height; row++) {
        memcpy(out->pixels + static_cast<size_t>(row) * width,
               static_cast<const uint8_t*>(data.Scan0) + static_cast<ptrdiff_t>(row) * data.Stride,
               static_cast<size_t>(width) * 4);
      }
      decoded->UnlockBits(&data);
    } else {
      bitmap_free(out);
      out = nullptr;
    }
  }
  delete decoded;
  stream->Release();
  return out;
}

void bitmap_free(bitmap* b) {
  if (!b) return;
  delete b->image;
  DeleteObject(b->dib);
  free(b);
}

int bitmap_width(const bitmap* b) { return b->width; }
int bitmap_height(const bitmap* b) { return b->height; }

uint32_t* bitmap_lock(bitmap* b) {
  GdiFlush();   // GDI may still be writing into the section
  return b->pixels;
}

void bitmap_unlock(bitmap* b) {}

HBITMAP bitmap_hbitmap(bitmap* b) { return b->dib; }

bool png_encoder_clsid(CLSID* out) {
  UINT count = 0;
  UINT size = 0;
  if (Gdiplus::GetImageEncodersSize(&count, &size) != Ok || count == 0 || size == 0) return false;
  auto* codecs = static_cast<Gdiplus::ImageCodecInfo*>(must_alloc(size));
  bool found = false;
  if (Gdiplus::GetImageEncoders(count, size, codecs) == Ok) {
    for (UINT i = 0; i < count && !found; i++) {
      if (codecs[i].MimeType && wcscmp(codecs[i].MimeType, L"image/png") == 0) {
        *out = codecs[i].Clsid;
        found = true;
      }
    }
  }
  free(codecs);
  return found;
}

// The encoded bytes go to memory first so that the file is written whole or not at all.
static bool save_png_atomic(Gdiplus::Bitmap* image, const char* path) {
  CLSID png;
  if (!png_encoder_clsid(&png)) return false;
  IStream* stream = nullptr;
  if (CreateStreamOnHGlobal(nullptr, TRUE, &stream) != S_OK) return false;
  bool ok = false;
  STATSTG stat{};
  HGLOBAL memory = nullptr;
  if (image->Save(stream, &png, nullptr) == Ok && stream->Stat(&stat, STATFLAG_NONAME) == S_OK &&
      GetHGlobalFromStream(stream, &memory) == S_OK) {
    if (const void* bytes = GlobalLock(memory)) {
      ok = write_file_atomic(path, bytes, stat.cbSize.QuadPart);
      GlobalUnlock(memory);
    }
  }
  stream->Release();
  return ok;
}

bool bitmap_save_png(bitmap* b, const char* path, bool opaque) {
  // As a save to a file name, the folder must exist (the atomic write would make it).
  char* folder = path_parent(path);
  bool folder_exists = !*folder || is_folder(folder);
  free(folder);
  if (!folder_exists) return false;
  GdiFlush();
  if (!opaque) return save_png_atomic(b->image, path);
  // The same pixels read as RGB with the alpha byte ignored: what the window would show.
  Gdiplus::Bitmap rgb(b->width, b->height, b->width * 4, PixelFormat32bppRGB, reinterpret_cast<BYTE*>(b->pixels));
  return rgb.GetLastStatus() == Ok && save_png_atomic(&rgb, path);
}

// --- drawing -------------------------------------------------------------------------------------

gfx* gfx_begin(bitmap* target, gfx_mode mode) {
  GdiFlush();
  auto* graphics = new Gdiplus::Graphics(target->image);
  if (!graphics || graphics->GetLastStatus() != Ok) {
    delete graphics;
    return nullptr;
  }
  graphics->SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  if (mode == gfx_paint) {
    graphics->SetTextRenderingHint(Gdiplus::TextRenderingHintClearTypeGridFit);
    graphics->SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  } else {
    graphics->SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  }
  gfx* g = static_cast<gfx*>(must_alloc(sizeof(gfx)));
  *g = gfx{graphics, target, {0, 0, target->width, target->height}, mode == gfx_paint ? 0.5 : 0.0};
  return g;
}

void gfx_end(gfx* g) {
  if (!g) return;
  g->graphics->Flush(Gdiplus::FlushIntentionSync);
  delete g->graphics;
  free(g);
}

void gfx_clip(gfx* g, int x, int y, int width, int height) {
  g->graphics->SetClip(Gdiplus::Rect(x, y, width, height));
  g->clip = {std::max(x, 0), std::max(y, 0), std::min(x + width, g->target->width),
             std::min(y + height, g->target->height)};
}

void gfx_reset_clip(gfx* g) {
  g->graphics->ResetClip();
  g->clip = {0, 0, g->target->width, g->target->height};
}

void gfx_draw_image(gfx* g, const bitmap* image, int x, int y, int width, int height) {
  // Scaling samples around the image's border; by default GDI+ takes transparency from outside it
  // and fades the outer pixels of every scaled image. Mirroring at the border keeps them whole.
  Gdiplus::ImageAttributes border;
  border.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
  g->graphics->DrawImage(image->image, Gdiplus::Rect(x, y, width, height), 0, 0, image->width, image->height,
                         Gdiplus::UnitPixel, &border);
}

// Solid, or the vertical gradient over the shape's rectangle (solid top when none can be made,
// as for a rectangle without height). GDI+ tiles a gradient beyond its rectangle by default, so
// the anti-aliased row just outside the bottom edge would take the top colour and the row above
// the top the bottom colour; mirroring instead keeps each edge in its own colour.
static std::unique_ptr<Gdiplus::Brush> fill_brush(float x, float y, float width, float height, gfx_fill fill) {
  if (fill.top != fill.bottom) {
    auto gradient = std::make_unique<Gdiplus::LinearGradientBrush>(
        Gdiplus::RectF(x, y, width, height), Gdiplus::Color(fill.top), Gdiplus::Color(fill.bottom),
        Gdiplus::LinearGradientModeVertical);
    if (gradient->GetLastStatus() == Ok && gradient->SetWrapMode(Gdiplus::WrapModeTileFlipXY) == Ok) return gradient;
  }
  return std::make_unique<Gdiplus::SolidBrush>(Gdiplus::Color(fill.top));
}

static void rounded_path(Gdiplus::GraphicsPath* path, float x, float y, float width, float height, float radius) {
  if (radius <= 0) {
    path->AddRectangle(Gdiplus::RectF(x, y, width, height));
    return;
  }
  float d = radius * 2;
  path->AddArc(x, y, d, d, 180, 90);
  path->AddArc(x + width - d, y, d, d, 270, 90);
  path->AddArc(x + width - d, y + height - d, d, d, 0, 90);
  path->AddArc(x, y + height - d, d, d, 90, 90);
  path->CloseFigure();
}

void gfx_fill_rect(gfx* g, float x, float y, float width, float height, gfx_fill fill) {
  g->graphics->FillRectangle(fill_brush(x, y, width, height, fill).get(), x, y, width, height);
}

void gfx_fill_rounded(gfx* g, float x, float y, float width, float height, float radius, gfx_fill fill) {
  Gdiplus::GraphicsPath path;
  rounded_path(&path, x, y, width, height, radius);
  g->graphics->FillPath(fill_brush(x, y, width, height, fill).get(), &path);
}

void gfx_stroke_rounded(gfx* g, float x, float y, float width, float height, float radius, argb colour,
                        float pen_width) {
  Gdiplus::GraphicsPath path;
  rounded_path(&path, x, y, width, height, radius);
  Gdiplus::Pen pen(Gdiplus::Color(colour), pen_width);
  g->graphics->DrawPath(&pen, &path);
}

void gfx_line(gfx* g, float x1, float y1, float x2, float y2, argb colour, float pen_width) {
  Gdiplus::Pen pen(Gdiplus::Color(colour), pen_width);
  g->graphics->DrawLine(&pen, x1, y1, x2, y2);
}

void gfx_fill_ellipse(gfx* g, float x, float y, float width, float height, argb colour) {
  if (width == height && width > 0 && width <= small_disc_max) {
    if (g->clip.left < g->clip.right && g->clip.top < g->clip.bottom) {
      g->graphics->Flush(Gdiplus::FlushIntentionSync);  // what GDI+ drew before lies below the disc
      double radius = width / 2.0;
      blend_disc(g->target->pixels, g->target->width, g->clip, x + radius + g->shape_offset,
                 y + radius + g->shape_offset, radius, colour);
    }
    return;
  }
  Gdiplus::SolidBrush brush{Gdiplus::Color(colour)};
  g->graphics->FillEllipse(&brush, x, y, width, height);
}

void gfx_stroke_ellipse(gfx* g, float x, float y, float width, float height, argb colour, float pen_width) {
  Gdiplus::Pen pen(Gdiplus::Color(colour), pen_width);
  g->graphics->DrawEllipse(&pen, x, y, width, height);
}

// --- fonts and text ------------------------------------------------------------------------------

font_family* family_by_name(const char* name) {
  char16_t* wide = utf8_to_utf16(name);
  auto* family = new Gdiplus::FontFamily(reinterpret_cast<const WCHAR*>(wide));
  free(wide);
  if (!family || family->GetLastStatus() != Ok) {
    delete family;
    return nullptr;
  }
  font_family* f = static_cast<font_family*>(must_alloc(sizeof(font_family)));
  *f = font_family{family, nullptr, nullptr, 0, nullptr};
  return f;
}

font_family* family_from_memory(const uint8_t* bytes, size_t size) {
  if (!bytes || size == 0 || size > INT_MAX) return nullptr;
  auto* collection = new Gdiplus::PrivateFontCollection();
  Gdiplus::FontFamily* family = nullptr;
  if (collection && collection->GetLastStatus() == Ok && collection->AddMemoryFont(bytes, static_cast<INT>(size)) == Ok &&
      collection->GetFamilyCount() > 0) {
    Gdiplus::FontFamily first;
    INT found = 0;
    if (collection->GetFamilies(1, &first, &found) == Ok && found == 1) family = first.Clone();
  }
  if (!family || family->GetLastStatus() != Ok) {
    delete family;
    delete collection;
    return nullptr;
  }
  font_family* f = static_cast<font_family*>(must_alloc(sizeof(font_family)));
  *f = font_family{family, collection, bytes, size, nullptr};   // the collection lives as long as the family
  return f;
}

void family_free(font_family* f) {
  if (!f) return;
  if (f->gdi_fonts) RemoveFontMemResourceEx(f->gdi_fonts);
  delete f->family;
  delete f->collection;
  free(f);
}

bool family_is_private(const font_family* f) { return f && f->collection; }

family_probe probe_system_family(const char* name, const char* letters) {
  family_probe probe = {};
  font_family* family = family_by_name(name);
  probe.present = family != nullptr;
  family_free(family);
  if (!probe.present) return probe;
  // GDI+ has no glyph query; GDI's font of the same face name answers for it.
  wchar_t* face = reinterpret_cast<wchar_t*>(utf8_to_utf16(name));
  wchar_t* text = reinterpret_cast<wchar_t*>(utf8_to_utf16(letters));
  int length = static_cast<int>(wcslen(text));
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = CreateFontW(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
  WORD* glyphs = static_cast<WORD*>(must_alloc((static_cast<size_t>(length) + 1) * sizeof(WORD)));
  if (dc && font) {
    HGDIOBJ old = SelectObject(dc, font);
    probe.has_letters = GetGlyphIndicesW(dc, text, length, glyphs, GGI_MARK_NONEXISTING_GLYPHS) ==
                        static_cast<DWORD>(length);
    for (int i = 0; i < length && probe.has_letters; i++) probe.has_letters = glyphs[i] != 0xFFFF;
    SelectObject(dc, old);
  }
  free(glyphs);
  if (font) DeleteObject(font);
  if (dc) DeleteDC(dc);
  free(text);
  free(face);
  return probe;
}

HFONT family_gdi_font(font_family* f, int pixel_height) {
  if (!f) return nullptr;
  if (f->collection && !f->gdi_fonts) {
    DWORD count = 0;   // private to this process, as the GDI+ collection is
    f->gdi_fonts = AddFontMemResourceEx(const_cast<uint8_t*>(f->bytes), static_cast<DWORD>(f->size), nullptr, &count);
  }
  WCHAR face[LF_FACESIZE] = {};
  if (f->family->GetFamilyName(face) != Ok) return nullptr;
  return CreateFontW(-pixel_height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

font* font_create(const font_family* family, float pixel_size, font_style style) {
  if (!(pixel_size > 0)) return nullptr;
  INT gdiplus_style = style == style_bold ? Gdiplus::FontStyleBold : Gdiplus::FontStyleRegular;
  auto* made = new Gdiplus::Font(family->family, pixel_size, gdiplus_style, Gdiplus::UnitPixel);
  if (!made || made->GetLastStatus() != Ok) {
    delete made;
    return nullptr;
  }
  font* f = static_cast<font*>(must_alloc(sizeof(font)));
  f->font = made;
  return f;
}

void font_free(font* f) {
  if (!f) return;
  delete f->font;
  free(f);
}

void gfx_draw_text(gfx* g, const char* text, float x, float y, float width, float height, const font* f,
                   argb colour, text_align align) {
  // GDI+ reads a zero width or height as no limit at all; a box without room shows nothing.
  if (!text || !*text || !f || !(width > 0) || !(height > 0)) return;
  static const Gdiplus::StringAlignment alignments[] = {Gdiplus::StringAlignmentNear, Gdiplus::StringAlignmentCenter,
                                                        Gdiplus::StringAlignmentFar};
  Gdiplus::StringFormat format;   // GDI+'s default format: wrapping on, line breaks honoured
  format.SetAlignment(alignments[align <= align_far ? align : align_near]);
  format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
  format.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
  Gdiplus::SolidBrush brush{Gdiplus::Color(colour)};
  char16_t* wide = utf8_to_utf16(text);
  g->graphics->DrawString(reinterpret_cast<const WCHAR*>(wide), -1, f->font, Gdiplus::RectF(x, y, width, height),
                          &format, &brush);
  free(wide);
}

float text_width(const char* text, const font* f, float box_width, float box_height) {
  if (!text || !*text || !f) return 0;
  // Measured with the format and text settings that draw it (the default format, so its padding
  // is included): a box of the measured width then holds the text without trimming or wrapping.
  Gdiplus::Bitmap scratch(1, 1, PixelFormat32bppPARGB);
  Gdiplus::Graphics graphics(&scratch);
  graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintClearTypeGridFit);
  Gdiplus::StringFormat format;
  format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
  char16_t* wide = utf8_to_utf16(text);
  Gdiplus::RectF bounds;
  Gdiplus::Status status = graphics.MeasureString(reinterpret_cast<const WCHAR*>(wide), -1, f->font,
                                                  Gdiplus::RectF(0, 0, box_width, box_height), &format, &bounds);
  free(wide);
  return status == Ok ? bounds.Width : 0;
}
