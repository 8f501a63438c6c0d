#!/usr/bin/python3
"""make_font.py SOURCE_FONT OUT_FONT FAMILY TEXT_FILE...

Writes a TrueType font made from SOURCE_FONT with only the glyphs of the
characters found in the text files (every printable ASCII character and
every other character they contain), its family renamed to FAMILY.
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


def main(argv):
    if len(argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    source, out, family, texts = argv[1], argv[2], argv[3], argv[4:]
    options = subset.Options()
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.name_legacy = True
    options.notdef_outline = True
    options.glyph_names = False
    options.hinting = True
    font = TTFont(source)
    subsetter = subset.Subsetter(options=options)
    subsetter.populate(text=characters(texts))
    subsetter.subset(font)
    rename(font, family)
    font.save(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
