#!/usr/bin/python3
"""make_font.py SOURCE_FONT OUT_FONT FAMILY [--width=FACTOR] TEXT_FILE...

Writes a TrueType font made from SOURCE_FONT with only the glyphs of the
characters found in the text files (every printable ASCII character and
every other character they contain), its family renamed to FAMILY.

--width=FACTOR narrows (or widens) every glyph and its advance by FACTOR,
half-width and full-width forms alike, so that they keep their proportions;
the height stays. The source's hinting is left out then: its programs were
written for the unscaled outlines, and the rasteriser's own hinter serves
the scaled ones.
"""
import sys

from fontTools import subset
from fontTools.ttLib import TTFont


def characters(paths):
    chars = set(chr(c) for c in range(0x20, 0x7F))
    chars.add("\u3000")
    for path in paths:
        with open(path, encoding="utf-8") as f:
            chars.update(ch for ch in f.read() if ord(ch) >= 0x80)
    return "".join(sorted(chars))


def rename(font, family):
    ascii_name = "Nubera"
    names = font["name"]
    # Old Macintosh records cannot hold the family's characters.
    names.names = [r for r in names.names if r.platformID != 1]
    for record in list(names.names):
        if record.nameID in (1, 4, 16, 21):
            names.setName(family, record.nameID, record.platformID, record.platEncID, record.langID)
        elif record.nameID == 3:
            names.setName(ascii_name + "-Regular-subset", 3, record.platformID, record.platEncID, record.langID)
        elif record.nameID == 6:
            names.setName(ascii_name + "-Regular", 6, record.platformID, record.platEncID, record.langID)
        elif record.nameID in (2, 17, 22):
            names.setName("Regular", record.nameID, record.platformID, record.platEncID, record.langID)
    # The family in the Windows Japanese and English records, whatever the
    # source held.
    for lang in (0x409, 0x411):
        names.setName(family, 1, 3, 1, lang)
        names.setName(family, 4, 3, 1, lang)
        names.setName("Regular", 2, 3, 1, lang)


def condense(font, factor):
    glyf = font["glyf"]
    hmtx = font["hmtx"]
    order = font.getGlyphOrder()
    for name in order:
        glyph = glyf[name]
        if glyph.isComposite():
            for component in glyph.components:
                component.x = round(component.x * factor)
        elif glyph.numberOfContours > 0:
            glyph.coordinates.scale((factor, 1))
            glyph.coordinates.toInt()
    # Composites take their bounds from their (already scaled) components.
    for name in order:
        glyph = glyf[name]
        glyph.recalcBounds(glyf)
        advance, lsb = hmtx[name]
        has_outline = glyph.isComposite() or glyph.numberOfContours > 0
        hmtx[name] = (round(advance * factor), glyph.xMin if has_outline else round(lsb * factor))
    font["hhea"].advanceWidthMax = max(hmtx[name][0] for name in order)
    os2 = font["OS/2"]
    os2.xAvgCharWidth = round(os2.xAvgCharWidth * factor)


def main(argv):
    args = list(argv[1:])
    factor = None
    for arg in list(args):
        if arg.startswith("--width="):
            factor = float(arg[len("--width="):])
            args.remove(arg)
    if len(args) < 4 or (factor is not None and not 0.25 <= factor <= 4.0):
        print(__doc__, file=sys.stderr)
        return 2
    source, out, family, texts = args[0], args[1], args[2], args[3:]
    options = subset.Options()
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.name_legacy = True
    options.notdef_outline = True
    options.glyph_names = False
    options.hinting = factor is None
    font = TTFont(source)
    subsetter = subset.Subsetter(options=options)
    subsetter.populate(text=characters(texts))
    subsetter.subset(font)
    if factor is not None:
        condense(font, factor)
    rename(font, family)
    font.save(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
