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
import contextlib
import errno
import fcntl
import io
import os
import secrets
import select
import stat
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


def _beside(target, tag):
    """A free name beside target: its own name (cut to what the folder
    allows, on a character's boundary), the tag and six random letters."""
    folder, base = os.path.split(os.fsencode(target))
    limit = os.pathconf(folder or b".", "PC_NAME_MAX")
    if limit < 32:
        limit = 255
    base = base[: limit - len(tag) - 6].decode("utf-8", "ignore").encode("utf-8", "surrogateescape")
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    for _ in range(100):
        name = os.path.join(folder, base + tag + "".join(secrets.choice(letters) for _ in range(6)).encode())
        try:
            return name, os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        except FileExistsError:
            continue
    raise OSError(errno.EEXIST, os.strerror(errno.EEXIST))


def _write_all(fd, data):
    view = memoryview(data)
    while view:
        try:
            view = view[os.write(fd, view):]
        except BlockingIOError:
            # A stream another process made non-blocking: wait for its room.
            poller = select.poll()
            poller.register(fd, select.POLLOUT)
            poller.poll()


def _own_descriptor(out):
    """The descriptor of this process that out leads to through its links
    (/dev/stdout, /dev/fd/N, /proc/self/fd/N), or None; and whether a link
    in /proc was met on the way (another process's descriptor, say)."""
    try:
        proc = os.stat("/proc").st_dev
    except OSError:
        proc = None
    at = out
    for _ in range(40):
        if not os.path.islink(at):
            return None, False
        folder, leaf = os.path.split(at)
        try:
            if proc is not None and os.stat(folder or ".").st_dev == proc:
                if os.path.samefile(folder or ".", "/proc/self/fd") and leaf.isdigit():
                    return int(leaf), True
                return None, True
        except OSError:
            return None, False
        at = os.path.join(folder, os.readlink(at))
    return None, False


def _pwrite_all(fd, data, at):
    view = memoryview(data)
    while view:
        done = os.pwrite(fd, view, at)
        view = view[done:]
        at += done


def _write_descriptor(own, data):
    """Writes into a descriptor this process holds, at its own position (its
    end when it appends), without closing it. In a regular file the part
    past the earlier end goes first: a failed write gives back what it added
    and leaves the earlier bytes and the stream's position as they were."""
    fd = os.dup(own)
    try:
        earlier = os.fstat(fd)
        if not stat.S_ISREG(earlier.st_mode):
            _write_all(fd, data)
            return
        appends = fcntl.fcntl(fd, fcntl.F_GETFL) & os.O_APPEND
        was = os.lseek(fd, 0, os.SEEK_CUR)
        at = earlier.st_size if appends else was
        try:
            if appends:
                # An appending descriptor writes only at its end.
                _write_all(fd, data)
            else:
                inside = min(len(data), max(earlier.st_size - at, 0))
                _pwrite_all(fd, data[inside:], at + inside)
                _pwrite_all(fd, data[:inside], at)
                os.lseek(fd, at + len(data), os.SEEK_SET)
            try:
                os.fsync(fd)
            except OSError as e:
                if e.errno not in (errno.EINVAL, errno.EROFS, errno.ENOTSUP):
                    raise
        except OSError:
            with contextlib.suppress(OSError):
                if os.fstat(fd).st_size > earlier.st_size:
                    os.ftruncate(fd, earlier.st_size)
                os.lseek(fd, was, os.SEEK_SET)
            raise
    finally:
        os.close(fd)


def write_whole(out, data):
    """Writes data to out whole or not at all: to a new file beside the file
    the name leads to (a symbolic link is followed and stays a link), which
    takes that file's name, mode and owner once every byte is on the disk.
    A pipe or a device is written straight into; a file with other hard
    links, of an owner the new file cannot have, or in a folder that takes
    no new file, where it stands."""
    # A descriptor already open (a shell's redirection) is written at its
    # own position, as the shell's stream expects; its file is never replaced.
    own, proc = _own_descriptor(out)
    if own is not None:
        _write_descriptor(own, data)
        return
    # Another process's open file, seen through /proc: written where it
    # stands, as a plain open of the name would.
    target = out if proc else os.path.realpath(out)
    try:
        earlier = os.stat(target)
    except FileNotFoundError:
        earlier = None
    if earlier is not None and stat.S_ISDIR(earlier.st_mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR))
    in_place = earlier is not None and (proc or not stat.S_ISREG(earlier.st_mode) or earlier.st_nlink > 1)
    # As a plain open for writing would, a file this user may not write is left alone.
    if earlier is not None and stat.S_ISREG(earlier.st_mode) and not os.access(target, os.W_OK, effective_ids=True):
        raise PermissionError(errno.EACCES, os.strerror(errno.EACCES))
    if not in_place:
        try:
            temp, fd = _beside(target, b".part")
        except PermissionError:
            # A folder that takes no new file: an earlier file is written where it stands.
            if earlier is None:
                raise
            in_place = True
    if not in_place:
        try:
            try:
                if earlier is not None:
                    if (earlier.st_uid, earlier.st_gid) != (os.geteuid(), os.getegid()):
                        try:
                            os.fchown(fd, earlier.st_uid, earlier.st_gid)
                        except PermissionError:
                            in_place = True
                    os.fchmod(fd, stat.S_IMODE(earlier.st_mode))
                if not in_place:
                    _write_all(fd, data)
                    os.fsync(fd)
            finally:
                os.close(fd)
            if not in_place:
                os.replace(temp, target)
                return
        finally:
            if os.path.lexists(temp):
                os.unlink(temp)
    # Where it stands: the room for the new bytes first, so that a full disk
    # leaves the earlier bytes as they were.
    fd = os.open(target, os.O_WRONLY | os.O_CLOEXEC | os.O_NOCTTY)
    try:
        if stat.S_ISREG(earlier.st_mode):
            try:
                os.posix_fallocate(fd, 0, max(len(data), 1))
            except OSError as e:
                if e.errno not in (errno.EOPNOTSUPP, errno.EINVAL, errno.ENOSYS):
                    raise
            _write_all(fd, data)
            os.ftruncate(fd, len(data))
            os.fsync(fd)
        else:
            _write_all(fd, data)
    finally:
        os.close(fd)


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
    data = io.BytesIO()
    font.save(data)
    try:
        write_whole(out, data.getvalue())
    except OSError as e:
        print("make_font.py: cannot write %s: %s" % (out, os.strerror(e.errno) if e.errno else e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
