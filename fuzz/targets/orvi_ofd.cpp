// Orvi OFD font files: the head, the code map of every Shift_JIS character,
// the texture names and the glyph records, then glyph lookups.
#include <initializer_list>

#include "fuzz/fuzz_target.h"
#include "orvi/graphics/font_sprite.h"

FUZZ_TARGET(orvi_ofd) {
  CFontSprite2D font(nullptr);
  if (font.ParseOFD(data, static_cast<std::uint32_t>(size), nullptr, 12)) {
    if (font.GetTextureCount() > CFontSpriteBase::kMaxTextures) fuzz::Fail("more atlas textures than kept");
    std::uint8_t a = 0, width = 0, c = 0;
    font.FindGlyph("A", &a, &width, &c);
    font.FindGlyph("\x82\xa0", &a, &width, &c);
    for (std::uint32_t code : {0x20u, 0x41u, 0x7Eu, 0x8140u, 0x82A0u, 0x889Fu, 0xEAA4u, 0xFFFFu}) {
      const GlyphRecord* glyph = font.Glyph(static_cast<std::uint16_t>(code));
      if (glyph != nullptr && glyph->texture >= font.GetTextureCount()) fuzz::Fail("a glyph on a missing texture");
    }
  }
  return 0;
}
