"""Packages written by other zip programs, and the checks an updated package must pass.

The engine is judged by programs that share no code with it: packages are made
with Info-ZIP zip, 7-Zip and Python's zipfile, the engine adds to them through
the zipadd driver, and unzip, 7-Zip, zipfile and bsdtar (reading the package
as a stream, front to back) read the result: each must list exactly the
expected entries and extract exactly their bytes, without a warning. The byte-level
comparison parses the zip records here, with struct, so that it sees exactly
what each writer put on disk rather than what a reader library makes of it.
"""
import contextlib
import hashlib
import os
import random
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile
import zlib

# The tests call these as zf.main(), zf.build_dir(), zf.find_program(), zf.injector_env().
import own_texts
from tarnwick_fixtures import TITLE, build_dir, find_program, injector_env, main  # noqa: F401

# ---------------------------------------------------------------- the driver


def zipadd_path():
    """Path of the zipadd driver; raises when the build has none."""
    found = find_program("zipadd")
    if not found:
        raise FileNotFoundError(f"zipadd is not built in {build_dir()}")
    return found


MESSAGE_PREFIX = TITLE.decode()


def zipadd(archive, root, *specs, timeout=600, env=None):
    """Runs zipadd with one add per spec; returns the CompletedProcess (text stderr)."""
    return subprocess.run([zipadd_path(), archive, root, *specs], capture_output=True,
                          timeout=timeout, text=True, errors="replace", env=env)


def messages(result):
    """The component's messages in a zipadd run's stderr."""
    return [line[len(MESSAGE_PREFIX):] for line in result.stderr.splitlines()
            if line.startswith(MESSAGE_PREFIX)]


def describe(result):
    return f"exit {result.returncode}, stderr:\n{result.stderr}"


def work_dir(prefix):
    """A fresh scratch folder on the build's disk (packages here can be large)."""
    base = os.environ.get("TARNWICK_TEST_TMP") or os.path.join(build_dir(), "test-work")
    os.makedirs(base, exist_ok=True)
    return tempfile.mkdtemp(prefix=prefix, dir=base)


def remove_work(path):
    """Removes a scratch folder, unless TARNWICK_KEEP_WORK asks to keep it for a look."""
    if not os.environ.get("TARNWICK_KEEP_WORK"):
        shutil.rmtree(path, ignore_errors=True)


def leftovers(archive):
    """The engine's side files that are still beside the package."""
    return [p for p in (archive + ".dzundo", archive + ".dztmp") if os.path.exists(p)]


# ------------------------------------------------------------- file content

_VOCABULARY = None


def _text_pool():
    global _VOCABULARY
    if _VOCABULARY is None:
        rng = random.Random(179)
        letters = "etaoinshrdlucmfwypvbgkqjxz"
        words = ["".join(rng.choices(letters, weights=range(26, 0, -1), k=rng.randint(2, 9)))
                 for _ in range(3000)]
        lines = []
        for n in range(60000):
            key = rng.choice(words)
            text = " ".join(rng.choices(words, k=rng.randint(3, 14)))
            lines.append(f'{key}_{n % 977} = "{text.capitalize()}."\n')
        _VOCABULARY = "".join(lines).encode()
    return _VOCABULARY


def text_bytes(rng, size):
    """Game-like text (dialogue tables) that deflates to roughly a third."""
    pool = _text_pool()
    parts, have = [], 0
    while have < size:
        start = rng.randrange(len(pool) - 70000)
        piece = pool[start:start + min(size - have, rng.randint(4096, 65536))]
        parts.append(piece)
        have += len(piece)
    return b"".join(parts)


def noise_bytes(rng, size):
    """Incompressible data (pictures, sound)."""
    return rng.randbytes(size)


def write_tree(root, files):
    """Writes {relative name with '/': bytes} below root."""
    for name, data in files.items():
        path = os.path.join(root, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


# ------------------------------------------------------------------ writers

def _run(cmd, **kw):
    result = subprocess.run(cmd, capture_output=True, **kw)
    if result.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed ({result.returncode}): {result.stderr!r}")
    return result


def make_infozip(path, files, stored=(), comments=None, archive_comment=None, stream=False, zip64=False):
    """A package written by Info-ZIP zip -9 (with its UT/ux extra fields).

    stored: names written with method 0; comments: {name: str} entry comments
    (set through zipnote); stream: zip writes to a pipe, so every entry gets a
    data descriptor; zip64: zip -fz, zip64 records whatever the size (zip
    writes them anyway past 65,535 entries).
    """
    src = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(path)))
    try:
        write_tree(src, files)
        cmd = ["zip", "-q", "-9"] + (["-fz"] if zip64 else [])
        if stored:
            cmd += ["-n", ":".join(stored)]
        names = list(files)
        if stream:
            out = _run(cmd + ["-"] + names, cwd=src).stdout
            with open(path, "wb") as f:
                f.write(out)
        else:
            _run(cmd + [os.path.abspath(path)] + names, cwd=src)
    finally:
        shutil.rmtree(src)
    if comments:
        listing = _run(["zipnote", path], text=True).stdout
        notes = []
        for line in listing.splitlines():
            if line.startswith("@ ") and not line.startswith("@ ("):
                current = line[2:]
            if line == "@ (comment above this line)" and current in comments:
                notes.append(comments[current])
            notes.append(line)
        _run(["zipnote", "-w", path], input="\n".join(notes) + "\n", text=True)
    if archive_comment:
        _run(["zip", "-q", "-z", path], input=archive_comment)


def make_7zip(path, files, stored=()):
    """A package written by 7-Zip (7zz a -tzip), with NTFS time extra fields."""
    src = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(path)))
    try:
        write_tree(src, files)
        target = os.path.abspath(path)
        for level, names in (("-mx=9", [n for n in files if n not in stored]),
                             ("-mx=0", [n for n in files if n in stored])):
            if names:
                _run(["7zz", "a", "-tzip", level, "-mtc=on", "-bd", target] + names, cwd=src)
    finally:
        shutil.rmtree(src)


class _Unseekable:
    """A write-only stream: zipfile then writes a data descriptor after each entry."""

    def __init__(self, f):
        self._f = f

    def write(self, data):
        return self._f.write(data)

    def flush(self):
        self._f.flush()


@contextlib.contextmanager
def _zipfile_zip64_thresholds(limit):
    """zipfile with its zip64 thresholds (2 GiB, 65,535 entries) lowered to
    `limit`, so that it writes zip64 fields for every value above it."""
    saved = zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT
    zipfile.ZIP64_LIMIT = zipfile.ZIP_FILECOUNT_LIMIT = limit
    try:
        yield
    finally:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = saved


def make_pyzip(path, files, stored=(), comments=None, archive_comment=None,
               descriptors=True, extra=True, level=9, force_zip64=(), all_zip64=False):
    """A package written by Python's zipfile.

    descriptors: written to an unseekable stream, so every entry carries a data
    descriptor; extra: each entry gets a private extra field (id 0xCAFE) in
    both its local and central record; comments: {name: bytes}.
    zipfile writes zip64 records past 65,535 entries or 2 GiB; besides,
    force_zip64: names written with force_zip64 (a zip64 extra field with
    both sizes in the local header, 0xFFFFFFFF in its size fields, and
    64-bit sizes in a data descriptor); all_zip64: every size, offset and
    count above 0 goes into zip64 fields (central zip64 extra fields, the
    zip64 end record, zip64 local headers), as if each passed zipfile's limits.
    """
    with open(path, "wb") as raw, _zipfile_zip64_thresholds(0) if all_zip64 else contextlib.nullcontext():
        target = _Unseekable(raw) if descriptors else raw
        with zipfile.ZipFile(target, "w") as zf:
            for n, (name, data) in enumerate(files.items()):
                info = zipfile.ZipInfo(name, date_time=(2009, 5, 17, 12, 30, n % 60))
                info.compress_type = zipfile.ZIP_STORED if name in stored else zipfile.ZIP_DEFLATED
                info.external_attr = 0o644 << 16
                if extra:
                    info.extra = struct.pack("<HH", 0xCAFE, 4) + struct.pack("<I", n)
                if comments and name in comments:
                    info.comment = comments[name]
                if all_zip64 or name in force_zip64:
                    info.file_size = len(data)
                    for attr in ("_compresslevel", "compress_level"):  # its name before and since Python 3.13
                        if attr in zipfile.ZipInfo.__slots__:
                            setattr(info, attr, level)
                    with zf.open(info, "w", force_zip64=True) as out:
                        out.write(data)
                else:
                    zf.writestr(info, data, compresslevel=level)
            if archive_comment:
                zf.comment = archive_comment


def make_many_empty(path, count, prefix="e/"):
    """A package of `count` stored empty entries, quickly (for the entry limit)."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as zf:
        for n in range(count):
            zf.writestr(zipfile.ZipInfo(f"{prefix}{n:05d}", date_time=(2009, 1, 1, 0, 0, 0)), b"")


def many_empty(count, prefix="e/"):
    """{name: b""} of `count` empty files, named as make_many_empty names them."""
    return {f"{prefix}{n:05d}": b"" for n in range(count)}


ZIP64_BULK_BLOB = "media/blob.jpg"


def with_zip64_bulk(files):
    """files with 65,600 empty entries more, which take a package past the
    classic limit (zipfile then writes zip64 records), and a stored 8 MiB
    picture ZIP64_BULK_BLOB, so that the directory is not most of the
    package (an add then appends, unless it replaces most of the rest)."""
    return dict(files, **many_empty(65_600), **{ZIP64_BULK_BLOB: noise_bytes(random.Random(64), 8 << 20)})


# ------------------------------------------------------ an installed game

class InstalledGame:
    """A game folder <work>/Game/ whose data.pak (written by zipfile from
    `files`, the names in `stored` stored) the real program installed each
    of `versions` (a translation's {name: bytes}, from Hun/) into, in turn.
    Hun/ then holds three scripts: INSTALL (the last version's install),
    UNINSTALL (the give-back of data.pak) and OPEN (an install whose line
    matches nothing: it only opens the package, finishing what an earlier
    run left). original and installed: the package's entries
    ({name: bytes}) and SHA-256, before the first install and after the
    last."""

    INSTALL, UNINSTALL, OPEN = b"telepit.txt", b"eltavolit.txt", b"megnyit.txt"

    def __init__(self, work, files, versions, stored=()):
        self.game = os.path.join(work, "Game")
        self.hun = os.path.join(self.game, "Hun")
        os.makedirs(self.hun)
        self.pkg = os.path.join(self.game, "data.pak")
        make_pyzip(self.pkg, files, stored)
        self.original, self.original_sha = dict(files), file_digest(self.pkg)
        self.installed = dict(files)
        self._read = {}  # digest: the readers' failures
        self._script(self.OPEN, [b"!data.pak", b"nothing\\*.none"])
        self._script(self.UNINSTALL, [b"!data.pak"])
        for version in versions:
            write_tree(self.hun, version)
            tops = sorted({n.split("/")[0] for n in version})
            self._script(self.INSTALL, [b"!data.pak"] + [top.encode() + b"\\*.*" for top in tops])
            self.installed.update(version)
            done = self.run(self.INSTALL)
            if done.returncode != 0:
                raise AssertionError(f"the install failed: {done.stderr!r}")
        self.installed_sha = file_digest(self.pkg)

    def _script(self, name, lines):
        with open(os.path.join(self.hun, os.fsdecode(name)), "wb") as f:
            f.write(b"".join(line + b"\r\n" for line in lines))

    def run(self, script, game=None, env=None, options=()):
        """The real program runs `script` on the game (a copy of it at
        `game`), headless, with `options`; UNINSTALL runs as --uninstall."""
        from tarnwick_fixtures import run
        target = os.fsencode(game or self.game) + b"/"
        options = [*options, b"--uninstall"] if script == self.UNINSTALL else list(options)
        return run([*options, script, target, b"Hun\\"], env=env, timeout=600)

    def state(self, pkg):
        """"original", "installed", or None for any other bytes."""
        digest = file_digest(pkg)
        return {self.original_sha: "original", self.installed_sha: "installed"}.get(digest)

    def settle(self, test, left, what):
        """What an uninstall cut short left in the folder `left` (a copy of
        the game), run on by the next run, on a copy each: an install that
        only opens the package must leave it as installed or as the
        original, an uninstall as the original, byte for byte, with no side
        file, and every reader must read it as that. Returns the state the
        install found."""
        finished = not leftovers(os.path.join(left, "data.pak")) and self.state(os.path.join(left, "data.pak"))
        found = None
        for script in (self.OPEN, self.UNINSTALL):
            folder = f"{left}-{script.decode()}"
            shutil.copytree(left, folder)
            pkg = os.path.join(folder, "data.pak")
            done = self.run(script, folder)
            said = f"{what}, then {script.decode()}: {done.stderr!r}"
            state = self.state(pkg)
            test.assertIn(state, ["original"] if script == self.UNINSTALL else ["original", "installed"], said)
            if script == self.UNINSTALL:
                # It gives the package back, or finishes the give-back cut
                # short; when the run cut short had finished it, journal and
                # all, nothing of ours is left in it: nothing to give back,
                # which counts as done.
                test.assertEqual(done.returncode, 0, said)
                if finished == "original":
                    with open(os.path.join(folder, "Quillmarsh.log"), "rb") as f:
                        test.assertIn(b"\r\n" + own_texts.text("kLogUntouched").encode("cp1250"), f.read(), said)
            else:
                found = state
            test.assertEqual(leftovers(pkg), [], said)
            digest = file_digest(pkg)
            if digest not in self._read:  # identical bytes are read alike
                expected = self.original if state == "original" else self.installed
                self._read[digest] = readers_report(pkg, names=[n for n in expected if not n.startswith("e/")],
                                                    expected=expected)
            test.assertEqual(self._read[digest], [], f"{said}: the readers fail the package")
            shutil.rmtree(folder)
        return found


# ----------------------------------------------------- large sparse packages

_ZERO_BLOCK = 1 << 20
_zero_block_crc = None


def zeros_crc32(size):
    """zlib's CRC-32 of `size` zero bytes, without running zlib over all of them.

    A block's CRC is an affine function of the CRC before it (over GF(2)), so
    zlib gives it once for each bit of the CRC before, and the blocks are
    chained through that map; zlib runs on the last part block.
    """
    global _zero_block_crc
    if _zero_block_crc is None:
        zero = bytes(_ZERO_BLOCK)
        base = zlib.crc32(zero, 0)
        _zero_block_crc = base, [zlib.crc32(zero, 1 << bit) ^ base for bit in range(32)]
    base, columns = _zero_block_crc
    blocks, rest = divmod(size, _ZERO_BLOCK)
    crc = 0
    for _ in range(blocks):
        out, bit = base, 0
        while crc:
            if crc & 1:
                out ^= columns[bit]
            crc >>= 1
            bit += 1
        crc = out
    return zlib.crc32(bytes(rest), crc)


def make_sparse_zip64(path, small, big_size=None, total=None, big_name="big/zeros.bin", directory_at=None):
    """A zip64 package of one stored entry of zeros written as a hole, then
    the stored entries `small` {name: bytes}, the directory, a zip64 end
    record, its locator and the end record.

    Each record holds zip64 fields only where its value needs them (0xFFFFFFFF
    or more): the local header of an entry that large carries both sizes in
    a zip64 extra field, a central record the values that need it, the end
    record 0xFFFF / 0xFFFFFFFF where a value does not fit. The zip64 end
    record is written whatever the size. big_size: the zero entry's size; or
    total: the package's exact size, which the zero entry is sized to fill;
    or directory_at: where the directory starts, likewise.
    Returns False when the file system keeps no holes (the package then
    takes its full size on disk).
    """
    names = [big_name] + list(small)
    datas = [None] + list(small.values())

    def layout(big):
        sizes = [big] + [len(d) for d in datas[1:]]
        offsets, at = [], 0
        for name, size in zip(names, sizes):
            offsets.append(at)
            at += _LOCAL.size + len(name.encode()) + (20 if size >= WIDE else 0) + size
        cd_size = 0
        for name, size, offset in zip(names, sizes, offsets):
            wide = 2 * (size >= WIDE) + (offset >= WIDE)
            cd_size += _CENTRAL.size + len(name.encode()) + (4 + 8 * wide if wide else 0)
        return sizes, offsets, at, cd_size, at + cd_size + _ZIP64_END.size + _ZIP64_LOCATOR.size + _EOCD.size

    if total is not None:
        big_size = total
        for _ in range(4):
            big_size -= layout(big_size)[4] - total
    if directory_at is not None:
        big_size = directory_at
        for _ in range(4):
            big_size -= layout(big_size)[2] - directory_at
    sizes, offsets, cd_offset, cd_size, end = layout(big_size)
    if total is not None and end != total:
        raise ValueError(f"no zero entry makes a package of {total} bytes")
    if directory_at is not None and cd_offset != directory_at:
        raise ValueError(f"no zero entry puts the directory at {directory_at}")
    crcs = [zeros_crc32(big_size)] + [zlib.crc32(d) for d in datas[1:]]
    directory = b""
    with open(path, "wb") as f:
        for name, data, size, offset, crc in zip(names, datas, sizes, offsets, crcs):
            raw = name.encode()
            wide_size = size >= WIDE
            local_extra = struct.pack("<HHQQ", ZIP64_TAG, 16, size, size) if wide_size else b""
            needed = 45 if local_extra else 10
            f.write(_LOCAL.pack(b"PK\3\4", needed, 0, 0, 0x6000, 0x3A21, crc, min(size, WIDE), min(size, WIDE),
                                len(raw), len(local_extra)) + raw + local_extra)
            if data is None:
                f.seek(size, os.SEEK_CUR)
            else:
                f.write(data)
            values = [size, size] * wide_size + [offset] * (offset >= WIDE)
            extra = struct.pack(f"<HH{len(values)}Q", ZIP64_TAG, 8 * len(values), *values) if values else b""
            needed = 45 if values else 10
            directory += _CENTRAL.pack(b"PK\1\2", 0x300 | needed, needed, 0, 0, 0x6000, 0x3A21, crc,
                                       min(size, WIDE), min(size, WIDE), len(raw), len(extra), 0, 0, 0,
                                       0o644 << 16, min(offset, WIDE)) + raw + extra
        assert f.tell() == cd_offset
        f.write(directory)
        count = len(names)
        f.write(_ZIP64_END.pack(b"PK\6\6", 44, 0x32D, 45, 0, 0, count, count, cd_size, cd_offset))
        f.write(_ZIP64_LOCATOR.pack(b"PK\6\7", 0, cd_offset + cd_size, 1))
        f.write(_EOCD.pack(b"PK\5\6", 0, 0, min(count, 0xFFFF), min(count, 0xFFFF), min(cd_size, WIDE),
                           min(cd_offset, WIDE), 0))
        f.truncate()
    st = os.stat(path)
    assert st.st_size == end, (st.st_size, end)
    return st.st_blocks * 512 < st.st_size // 2


def stored_record(name, data):
    """The local record of a stored entry `name` (str) holding `data`, sizes in its header."""
    raw = name.encode()
    return _LOCAL.pack(b"PK\3\4", 10, 0, 0, 0x6000, 0x3A21, zlib.crc32(data), len(data), len(data),
                       len(raw), 0) + raw + data


def hand_made(blocks, directory, zip64=False):
    """A package laid out by hand, for shapes no writer makes.

    blocks: the bytes before the directory, in order (stored_record()s, or
    anything else). directory: [(name, offset, data)], one central record
    each, naming the stored record at `offset` that holds `data` (several
    may name one record; a record may be named by none). zip64: the entry
    count in a zip64 end record (past 65,535 entries); offsets and sizes
    stay 32-bit.
    """
    body = b"".join(blocks)
    cd = b""
    for name, offset, data in directory:
        raw = name.encode()
        cd += _CENTRAL.pack(b"PK\1\2", 0x314, 10, 0, 0, 0x6000, 0x3A21, zlib.crc32(data), len(data), len(data),
                            len(raw), 0, 0, 0, 0, 0o644 << 16, offset) + raw
    count = len(directory)
    if not zip64:
        return body + cd + _EOCD.pack(b"PK\5\6", 0, 0, count, count, len(cd), len(body), 0)
    end64 = _ZIP64_END.pack(b"PK\6\6", 44, 0x32D, 45, 0, 0, count, count, len(cd), len(body))
    locator = _ZIP64_LOCATOR.pack(b"PK\6\7", 0, len(body) + len(cd), 1)
    return body + cd + end64 + locator + _EOCD.pack(b"PK\5\6", 0, 0, 0xFFFF, 0xFFFF, WIDE, WIDE, 0)


def sparse_copy(source, target):
    """Copies a package keeping its holes (cp --sparse=always)."""
    _run(["cp", "--sparse=always", source, target])


# ------------------------------------------------------------------ parsing

_EOCD = struct.Struct("<4sHHHHIIH")
_CENTRAL = struct.Struct("<4sHHHHHHIIIHHHHHII")
_LOCAL = struct.Struct("<4sHHHHHIIIHH")
_ZIP64_END = struct.Struct("<4sQHHIIQQQQ")
_ZIP64_LOCATOR = struct.Struct("<4sIQI")
ZIP64_TAG = 0x0001
WIDE = 0xFFFFFFFF  # a 32-bit size or offset field that defers to the zip64 extra field


def extra_fields(blob):
    """[(tag, data, where the data starts in blob)] of an extra field block,
    in order; a torn last field ends the list."""
    fields, pos = [], 0
    while pos + 4 <= len(blob):
        tag, length = struct.unpack_from("<HH", blob, pos)
        if pos + 4 + length > len(blob):
            break
        fields.append((tag, blob[pos + 4:pos + 4 + length], pos + 4))
        pos += 4 + length
    return fields


def zip64_extra(blob):
    """The data of the zip64 extra field (tag 0x0001) in an extra block, or None."""
    return next((data for tag, data, _ in extra_fields(blob) if tag == ZIP64_TAG), None)


class Entry:
    """One entry as its central record describes it, with its raw records.

    The sizes and the offset are the real ones: where a 32-bit field holds
    0xFFFFFFFF, the value comes from the record's zip64 extra field, as
    readers take it. wide: which of "usize", "csize", "offset" the zip64
    extra field holds (in that order); zip64: that field's data, or None.
    """

    def __init__(self, central, fields, name):
        self.central = central  # the whole central record, bytes
        (_, _, _, self.flags, self.method, _, _, self.crc, self.csize, self.usize,
         name_len, extra_len, _, _, _, _, self.offset) = fields
        self.name = name  # str (cp437/utf-8 as written)
        extra_at = _CENTRAL.size + name_len
        self.extra = central[extra_at:extra_at + extra_len]
        found = [(data, at) for tag, data, at in extra_fields(self.extra) if tag == ZIP64_TAG]
        self.zip64 = found[0][0] if found else None
        self.wide = []
        self._offset_at = None  # where the zip64 offset lies in `central`
        if self.zip64 is not None:
            data_at = extra_at + found[0][1]
            pos = 0
            for field in ("usize", "csize", "offset"):
                if getattr(self, field) == WIDE and pos + 8 <= len(self.zip64):
                    setattr(self, field, struct.unpack_from("<Q", self.zip64, pos)[0])
                    self.wide.append(field)
                    if field == "offset":
                        self._offset_at = data_at + pos
                    pos += 8

    def central_without_offset(self):
        """The central record with the local header offset zeroed (moved by
        compaction), in its 32-bit field and in its zip64 extra field."""
        record = self.central[:42] + b"\0\0\0\0" + self.central[46:]
        if self._offset_at is not None:
            record = record[:self._offset_at] + bytes(8) + record[self._offset_at + 8:]
        return record


class Zip64End:
    """A package's zip64 end record and the locator that points to it."""

    def __init__(self, record, at, locator, locator_at):
        self.record, self.at = record, at  # raw bytes (signature to end of its extensible data), offset
        self.locator, self.locator_at = locator, locator_at
        (_, self.record_size, self.made_by, self.needed, self.disk, self.cd_disk, self.disk_entries,
         self.count, self.cd_size, self.cd_offset) = _ZIP64_END.unpack_from(record)
        (_, self.locator_disk, self.locator_offset, self.disks) = _ZIP64_LOCATOR.unpack(locator)


class Package:
    """A package parsed from disk: entries in directory order, end record, comment.

    A zip64 package (a zip64 locator before the end record) takes its entry
    count, directory size and offset from the zip64 end record (`zip64`;
    None for a classic package); `classic` holds the end record's own
    fields. hold: True, or the names of entries, whose local records are
    read now and kept, so that they can be compared after the file has
    changed.
    """

    def __init__(self, path, hold=()):
        self.path = path
        self.size = os.path.getsize(path)
        with open(path, "rb") as f:
            tail_len = min(self.size, 65535 + _EOCD.size)
            f.seek(self.size - tail_len)
            tail = f.read()
            at = tail.rfind(b"PK\5\6")
            while at >= 0 and at + _EOCD.size + _EOCD.unpack_from(tail, at)[7] != len(tail):
                at = tail.rfind(b"PK\5\6", 0, at)
            if at < 0:
                raise ValueError(f"{path}: no end record")
            (_, disk, cd_disk, disk_count, count, cd_size, cd_offset, clen) = _EOCD.unpack_from(tail, at)
            self.classic = {"disk": disk, "cd_disk": cd_disk, "disk_entries": disk_count, "count": count,
                            "cd_size": cd_size, "cd_offset": cd_offset}
            self.end_at = self.size - len(tail) + at
            self.end_record = tail[at:]
            self.comment = tail[at + _EOCD.size:at + _EOCD.size + clen]
            self.zip64 = None
            if self.end_at >= _ZIP64_LOCATOR.size:
                f.seek(self.end_at - _ZIP64_LOCATOR.size)
                locator = f.read(_ZIP64_LOCATOR.size)
                if locator[:4] == b"PK\6\7":
                    self.zip64 = self._zip64_end(f, locator)
            if self.zip64:
                count, cd_size, cd_offset = self.zip64.count, self.zip64.cd_size, self.zip64.cd_offset
            self.count, self.cd_size, self.cd_offset = count, cd_size, cd_offset
            f.seek(self.cd_offset)
            cd = f.read(self.cd_size)
        self.entries = []
        pos = 0
        while pos < len(cd):
            fields = _CENTRAL.unpack_from(cd, pos)
            if fields[0] != b"PK\1\2":
                raise ValueError(f"{path}: bad central signature at {self.cd_offset + pos}")
            n, e, c = fields[10], fields[11], fields[12]
            end = pos + _CENTRAL.size + n + e + c
            raw_name = cd[pos + _CENTRAL.size:pos + _CENTRAL.size + n]
            name = raw_name.decode("utf-8" if fields[3] & 0x800 else "cp437")
            self.entries.append(Entry(cd[pos:end], fields, name))
            pos = end
        if len(self.entries) != self.count:
            raise ValueError(f"{path}: end record says {self.count} entries, directory has {len(self.entries)}")
        self.held = {}
        held = {e.name for e in self.entries} if hold is True else set(hold)
        self.held = {e.name: self.local_record(e) for e in self.entries if e.name in held}

    def _zip64_end(self, f, locator):
        locator_at = self.end_at - _ZIP64_LOCATOR.size
        at = _ZIP64_LOCATOR.unpack(locator)[2]
        f.seek(at)
        head = f.read(_ZIP64_END.size)
        if len(head) != _ZIP64_END.size or head[:4] != b"PK\6\6":
            raise ValueError(f"{self.path}: the zip64 locator points to no zip64 end record ({at})")
        record_size = _ZIP64_END.unpack(head)[1]
        f.seek(at)
        return Zip64End(f.read(12 + record_size), at, locator, locator_at)

    def by_name(self):
        return {e.name: e for e in self.entries}

    def local_header(self, entry):
        """(fields, name, extra) of an entry's local header, without its data."""
        with open(self.path, "rb") as f:
            f.seek(entry.offset)
            head = f.read(_LOCAL.size)
            fields = _LOCAL.unpack(head)
            if fields[0] != b"PK\3\4":
                raise ValueError(f"{self.path}: no local header for {entry.name} at {entry.offset}")
            name = f.read(fields[9])
            return fields, name, f.read(fields[10])

    def local_record(self, entry):
        """Local header, data and data descriptor of an entry, as bytes."""
        if entry.name in self.held:
            return self.held[entry.name]
        fields, name, extra = self.local_header(entry)
        with open(self.path, "rb") as f:
            f.seek(entry.offset + _LOCAL.size + len(name) + len(extra))
            data = f.read(entry.csize)
            desc = b""
            if entry.flags & 8:
                # After a local zip64 extra field the descriptor's sizes are 8 bytes each.
                sizes = 16 if zip64_extra(extra) is not None else 8
                desc = f.read(4)
                desc += f.read(sizes + 4 if desc == b"PK\7\x08" else sizes)
        return _LOCAL.pack(*fields) + name + extra + data + desc

    def local_digest(self, entry):
        return hashlib.sha256(self.local_record(entry)).hexdigest()

    def dead_signature(self):
        """The first zip signature in the bytes no entry uses, in front of
        the directory (the data of records that adds replaced), as
        (offset, signature); None when there is none.

        A stream reader passes a dead record by scanning for the next
        signature, so it stops at one that such data holds by chance: a known
        limit (docs/reliability.md).
        """
        spans = []
        with open(self.path, "rb") as f:
            for e in self.entries:
                fields, name, extra = self.local_header(e)
                end = e.offset + _LOCAL.size + len(name) + len(extra) + e.csize
                if e.flags & 8:
                    f.seek(end)
                    sizes = 16 if zip64_extra(extra) is not None else 8
                    end += sizes + 4 + (4 if f.read(4) == b"PK\7\x08" else 0)
                spans.append((e.offset, end))
            spans.sort()
            at = 0
            gaps = []
            for start, end in spans + [(self.cd_offset, self.cd_offset)]:
                if start > at:
                    gaps.append((at, start))
                at = max(at, end)
            for start, end in gaps:
                pos = start  # read in chunks that overlap by 3 bytes
                while True:
                    f.seek(pos)
                    chunk = f.read(min(end - pos, 16 << 20))
                    found = [(chunk.find(sig), sig) for sig in _SIGNATURES]
                    found = [(i, sig) for i, sig in found if i >= 0]
                    if found:
                        i, sig = min(found)
                        return pos + i, sig
                    if len(chunk) <= 3 or pos + len(chunk) >= end:
                        break
                    pos += len(chunk) - 3
        return None

    def live_bytes(self):
        """Bytes the package needs: every entry's local record, the directory, the end."""
        ends = len(self.end_record) + (len(self.zip64.record) + len(self.zip64.locator) if self.zip64 else 0)
        return sum(len(self.local_record(e)) for e in self.entries) + self.cd_size + ends


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def summary(path):
    """{name: (crc, size)} from the central directory (through zipfile)."""
    with zipfile.ZipFile(path) as zf:
        return {i.filename: (i.CRC, i.file_size) for i in zf.infolist()}


def summary_of(files):
    """{name: (crc, size)} of file contents {name: bytes}."""
    return {n: (zlib.crc32(d), len(d)) for n, d in files.items()}


# ------------------------------------------------------------------ checks

# What 7-Zip prints when it shows an archive other than the package's last one
# (or only part of it) and still exits with 0.
SEVENZIP_WARNINGS = ("WARNING", "Warnings:", "There are data after the end")


def _reader_env():
    return dict(os.environ, LC_ALL="C.UTF-8")


def _run_reader(cmd, **kw):
    kw.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run(cmd, capture_output=True, env=_reader_env(), **kw)


def _text(data, limit=2000):
    return data.decode("utf-8", "replace")[-limit:]


def _diff_names(reader, have, want):
    """A failure text when the listing `have` is not exactly `want`, else None."""
    if sorted(have) == sorted(want):
        return None
    missing = sorted(set(want) - set(have))[:8]
    extra = sorted(set(have) - set(want))[:8]
    twice = sorted({n for n in have if have.count(n) > 1})[:8] if len(have) < 5000 else []
    return (f"{reader}: lists {len(have)} entries, expected {len(want)}; missing {missing}, "
            f"unexpected {extra}" + (f", listed twice {twice}" if twice else ""))


def _content_failure(reader, name, got, want):
    """A failure text when extracted bytes `got` (None: not extracted) differ from `want`.

    want: the expected bytes, or (crc32, size) when only the directory's word is known.
    """
    if got is None:
        return f"{reader}: {name} was not extracted"
    if isinstance(want, tuple):
        if (zlib.crc32(got), len(got)) != want:
            return f"{reader}: {name} extracted as {len(got)} bytes (crc {zlib.crc32(got):08x}), " \
                   f"expected {want[1]} bytes (crc {want[0]:08x})"
    elif got != want:
        at = next((i for i, (x, y) in enumerate(zip(got, want)) if x != y), min(len(got), len(want)))
        return f"{reader}: {name} extracted as {len(got)} bytes, expected {len(want)}; they differ from byte {at}"
    return None


def _read_extracted(folder, name):
    """Bytes of entry `name` extracted below folder; b"" for a folder entry; None when absent."""
    path = os.path.join(folder, *name.rstrip("/").split("/"))
    if name.endswith("/"):
        return b"" if os.path.isdir(path) else None
    if os.path.islink(path) or not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def _check_extracted(reader, folder, checks, failures):
    for name, want in checks.items():
        failure = _content_failure(reader, name, _read_extracted(folder, name), want)
        if failure:
            failures.append(failure)
            if len(failures) > 20:
                return


def _expected_from_directory(path):
    """{name: (crc32, size)} as the package's last directory records them."""
    return {e.name: (e.crc, e.usize) for e in Package(path).entries}


def _unzip(path, password, names, listed, checks, scratch):
    failures = []
    r = _run_reader(["unzip", "-Z1", path])
    have = r.stdout.decode("utf-8", "surrogateescape").splitlines()
    if r.returncode != 0 and not (r.returncode == 1 and not have and not listed):
        return [f"unzip -Z1: exit {r.returncode}\n{_text(r.stdout + r.stderr)}"]
    failure = _diff_names("unzip -Z1", have, listed)
    if failure:
        failures.append(failure)
    if checks:
        out = tempfile.mkdtemp(prefix="unzip-", dir=scratch)
        cmd = ["unzip", "-qq", "-o"] + (["-P", password] if password else []) + [path] + list(names) + ["-d", out]
        r = _run_reader(cmd)
        if r.returncode != 0 or r.stdout.strip() or r.stderr.strip():
            failures.append(f"unzip: exit {r.returncode}\n{_text(r.stdout + r.stderr)}")
        _check_extracted("unzip", out, checks, failures)
        shutil.rmtree(out, ignore_errors=True)
    return failures


def _sevenzip_listing(output):
    """Entry names of a `7zz l -slt` listing (after the archive's own block)."""
    text = output.decode("utf-8", "surrogateescape")
    _, sep, body = text.partition("\n----------\n")
    if not sep:
        return None
    names, current = [], None
    for line in body.splitlines() + [""]:
        if line.startswith("Path = "):
            current = {"path": line[len("Path = "):]}
        elif line.startswith("Folder = ") and current is not None:
            current["folder"] = line.endswith("+")
        elif not line and current is not None:
            names.append(current["path"] + ("/" if current.get("folder") else ""))
            current = None
    return names


def _sevenzip_warned(r):
    text = (r.stdout + r.stderr).decode("utf-8", "replace")
    return r.returncode != 0 or any(w in text for w in SEVENZIP_WARNINGS)


def _sevenzip_complaint(what, r):
    """7-Zip's exit code and the lines of its output that carry its warnings and errors."""
    lines = (r.stdout + r.stderr).decode("utf-8", "replace").splitlines()
    loud = [ln for n, ln in enumerate(lines)
            if any(w.lower() in ln.lower() for w in SEVENZIP_WARNINGS + ("ERROR",))
            or (n and lines[n - 1].upper().startswith(("WARNINGS:", "ERRORS:")))]
    return f"{what}: exit {r.returncode}\n" + ("\n".join(loud) if loud else _text(r.stdout + r.stderr))


def _sevenzip(path, password, names, listed, checks, scratch):
    failures = []
    pw = [f"-p{password}"] if password else []
    r = _run_reader(["7zz", "l", "-slt", "-bd"] + pw + [path])
    have = _sevenzip_listing(r.stdout)
    if have is None:
        return [_sevenzip_complaint("7zz l", r)]
    if _sevenzip_warned(r):
        failures.append(_sevenzip_complaint("7zz l", r))
    # 7-Zip shows a folder entry without its closing slash; _sevenzip_listing
    # puts it back, so the names compare as written.
    failure = _diff_names("7zz l", have, listed)
    if failure:
        failures.append(failure)
    if checks:
        out = tempfile.mkdtemp(prefix="7zz-", dir=scratch)
        r = _run_reader(["7zz", "x", "-y", "-bd", f"-o{out}"] + pw + [path] + list(names))
        if _sevenzip_warned(r) or b"Everything is Ok" not in r.stdout:
            failures.append(_sevenzip_complaint("7zz x", r))
        _check_extracted("7zz x", out, checks, failures)
        shutil.rmtree(out, ignore_errors=True)
    return failures


def _pyzipfile(path, password, listed, checks):
    failures = []
    try:
        with zipfile.ZipFile(path) as z:
            if password:
                z.setpassword(password.encode())
            failure = _diff_names("zipfile", z.namelist(), listed)
            if failure:
                failures.append(failure)
            present = set(z.namelist())
            for name, want in checks.items():
                got = z.read(name) if name in present else None
                failure = _content_failure("zipfile", name, got, want)
                if failure:
                    failures.append(failure)
    except Exception as e:  # noqa: BLE001 - any failure of the reader is the finding
        failures.append(f"zipfile: {type(e).__name__}: {e}")
    return failures


def _bsdtar(path, password, names, listed, checks, scratch):
    """libarchive reading the package front to back from a pipe, as a stream.

    A stream reader meets the local records in file order and never sees the
    directory, so it also meets the records of entries that a later record of
    the same name (in any letter case) replaced. Those must each be followed
    by their replacement; the last record of each name is the entry.
    """
    failures = []
    # Listing an encrypted entry from a stream takes the password too (to
    # find its end).
    pw = ["--passphrase", password] if password else []
    r = _pipe(path, ["-tf", "-"] + pw)
    have = r.stdout.decode("utf-8", "surrogateescape").splitlines()
    if r.returncode != 0 or r.stderr.strip():
        return [f"bsdtar -tf - (stream): exit {r.returncode}\n{_text(r.stderr)}"]
    live, later = [], set()
    for name in reversed(have):
        if name.lower() not in later:
            live.append(name)
            later.add(name.lower())
    failure = _diff_names("bsdtar -tf - (stream)", live, listed)
    if failure:
        failures.append(failure)
    if checks:
        out = tempfile.mkdtemp(prefix="bsdtar-", dir=scratch)
        args = ["-xf", "-", "-C", out] + pw + list(names)
        r = _pipe(path, args)
        if r.returncode != 0 or r.stderr.strip():
            failures.append(f"bsdtar -xf - (stream): exit {r.returncode}\n{_text(r.stderr)}")
        _check_extracted("bsdtar -xf - (stream)", out, checks, failures)
        shutil.rmtree(out, ignore_errors=True)
    return failures


def _pipe(path, args):
    """Runs bsdtar on the package fed through a pipe, so that it cannot seek.

    It runs without a terminal: lacking a password, it fails instead of asking.
    """
    cat = subprocess.Popen(["cat", path], stdout=subprocess.PIPE)
    try:
        return subprocess.run(["bsdtar"] + args, stdin=cat.stdout, capture_output=True, env=_reader_env(),
                              start_new_session=True, timeout=600)
    finally:
        cat.stdout.close()
        cat.wait()


_SIGNATURES = (b"PK\3\4", b"PK\1\2", b"PK\5\6", b"PK\6\6", b"PK\6\7", b"PK\7\x08")


def readers_report(path, password=None, names=(), expected=None, stream=True, known_stream_stop=False):
    """What unzip, 7-Zip, zipfile and bsdtar make of a package; returns a list of failures.

    Each reader's listing must be exactly the expected entry names, and every
    entry it extracts exactly the expected bytes; an exit code other than 0,
    or a warning (7-Zip reports an archive it only partly understands with
    exit code 0 and a warning), is a failure.

    expected: {name: bytes} of every entry (a folder entry's name ends in
    "/" and holds b""). Without it the package's own last directory (parsed
    here) says what each entry holds, by CRC and size.
    password: for the encrypted entries (unzip -P, 7zz -p, setpassword,
    bsdtar --passphrase).
    names: extract and compare only these entries (the listing still covers
    all); other values of `expected` may then be None.
    stream: False skips bsdtar reading the package as a stream; for packages
    that a stream reader cannot read even before the add (say why at the call).
    known_stream_stop: a stream reader's failure is forgiven when the
    package's dead bytes hold a signature (Package.dead_signature), which
    stops it by a known limit; for tests whose replaced data is random.
    """
    if expected is None:
        try:
            expected = _expected_from_directory(path)
        except (OSError, ValueError, struct.error) as e:
            return [f"the package's own directory cannot be read: {e}"]
    listed = list(expected)
    checks = {n: expected[n] for n in names} if names else dict(expected)
    scratch = tempfile.mkdtemp(prefix="readers-", dir=os.path.dirname(os.path.abspath(path)))
    try:
        failures = _unzip(path, password, names, listed, checks, scratch)
        failures += _sevenzip(path, password, names, listed, checks, scratch)
        failures += _pyzipfile(path, password, listed, checks)
        if stream:
            stream_failures = _bsdtar(path, password, names, listed, checks, scratch)
            if stream_failures and known_stream_stop:
                found = Package(path).dead_signature()
                if found:
                    print(f"{path}: the stream reader stops at the signature {found[1]!r} that replaced data "
                          f"holds at {found[0]} (a known limit)", flush=True)
                    stream_failures = []
            failures += stream_failures
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return failures


def _extracted_crcs(folder, names):
    """{name: crc32} of the entries among `names` extracted below folder."""
    crcs = {}
    for name in names:
        got = _read_extracted(folder, name)
        if got is not None:
            crcs[name] = zlib.crc32(got)
    return crcs


def readers_view(path):
    """What each reader makes of a package, for packages whose readers
    disagree (odd shapes no writer makes): {reader: (names listed, in order;
    {name: crc32} of what it extracted; whether it read the package without
    an error or warning)}."""
    view = {}
    scratch = tempfile.mkdtemp(prefix="view-", dir=os.path.dirname(os.path.abspath(path)))
    try:
        names = _run_reader(["unzip", "-Z1", path]).stdout.decode("utf-8", "surrogateescape").splitlines()
        out = tempfile.mkdtemp(dir=scratch)
        r = _run_reader(["unzip", "-qq", "-o", path, "-d", out])
        view["unzip"] = (names, _extracted_crcs(out, names), r.returncode == 0 and not (r.stdout + r.stderr).strip())

        listing = _run_reader(["7zz", "l", "-slt", "-bd", path])
        names = _sevenzip_listing(listing.stdout) or []
        out = tempfile.mkdtemp(dir=scratch)
        r = _run_reader(["7zz", "x", "-y", "-bd", f"-o{out}", path])
        ok = not _sevenzip_warned(listing) and not _sevenzip_warned(r) and b"Everything is Ok" in r.stdout
        view["7zz"] = (names, _extracted_crcs(out, names), ok)

        names, crcs, ok = [], {}, True
        try:
            with zipfile.ZipFile(path) as z:
                names = z.namelist()
                for name in names:
                    try:
                        crcs[name] = zlib.crc32(z.read(name))
                    except Exception:  # noqa: BLE001 - a reader's failure is what the view records
                        ok = False
        except Exception:  # noqa: BLE001
            ok = False
        view["zipfile"] = (names, crcs, ok)

        names = _pipe(path, ["-tf", "-"]).stdout.decode("utf-8", "surrogateescape").splitlines()
        out = tempfile.mkdtemp(dir=scratch)
        r = _pipe(path, ["-xf", "-", "-C", out])
        view["bsdtar (stream)"] = (names, _extracted_crcs(out, names), r.returncode == 0 and not r.stderr.strip())
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return view


def _extracted_files(folder):
    """The bytes of every file extracted below folder, sorted."""
    found = []
    for top, _, files in os.walk(folder):
        for name in files:
            with open(os.path.join(top, name), "rb") as f:
                found.append(f.read())
    return sorted(found)


def readers_blind(path):
    """What each reader makes of a package whose names the readers spell each
    their own way (a code page's bytes without the UTF-8 flag): {reader:
    (how many entries it lists, the bytes of the files it extracts, sorted,
    whether it read the package without an error or warning)}."""
    view = {}
    scratch = tempfile.mkdtemp(prefix="blind-", dir=os.path.dirname(os.path.abspath(path)))
    try:
        listed = _run_reader(["unzip", "-Z1", path]).stdout.splitlines()
        out = tempfile.mkdtemp(dir=scratch)
        r = _run_reader(["unzip", "-qq", "-o", path, "-d", out])
        view["unzip"] = (len(listed), _extracted_files(out), r.returncode == 0 and not (r.stdout + r.stderr).strip())

        listing = _run_reader(["7zz", "l", "-slt", "-bd", path])
        out = tempfile.mkdtemp(dir=scratch)
        r = _run_reader(["7zz", "x", "-y", "-bd", f"-o{out}", path])
        ok = not _sevenzip_warned(listing) and not _sevenzip_warned(r) and b"Everything is Ok" in r.stdout
        view["7zz"] = (len(_sevenzip_listing(listing.stdout) or []), _extracted_files(out), ok)

        try:
            with zipfile.ZipFile(path) as z:
                view["zipfile"] = (len(z.namelist()), sorted(z.read(i) for i in z.infolist()), True)
        except Exception:  # noqa: BLE001 - a reader's failure is what the view records
            view["zipfile"] = (0, [], False)

        listed = _pipe(path, ["-tf", "-"]).stdout.splitlines()
        out = tempfile.mkdtemp(dir=scratch)
        r = _pipe(path, ["-xf", "-", "-C", out])
        view["bsdtar (stream)"] = (len(listed), _extracted_files(out), r.returncode == 0 and not r.stderr.strip())
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return view


def dos_code_page_zip(path, members, code_page="cp852"):
    """A package whose names are in a DOS code page without the UTF-8 flag,
    made on a FAT system, as Windows' compressed folders and older zip tools
    write them: {name: bytes}, each name as text, or as its bytes already."""
    stand_ins = {}
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members.items():
            raw = name if isinstance(name, bytes) else name.encode(code_page)
            stand_in = bytes(b if b < 0x80 else ord("_") for b in raw)
            stand_ins[stand_in] = raw
            info = zipfile.ZipInfo(stand_in.decode(), date_time=(2001, 2, 3, 4, 5, 6))
            info.create_system = 0
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    with open(path, "rb") as f:
        data = f.read()
    for stand_in, raw in stand_ins.items():
        data = data.replace(stand_in, raw)
    with open(path, "wb") as f:
        f.write(data)


class PackageAssertions(unittest.TestCase):
    """Assertions on an updated package; the base of the package test cases."""

    def scratch(self, prefix):
        """A scratch folder removed after the test."""
        path = work_dir(prefix)
        self.addCleanup(remove_work, path)
        return path

    def assertReadersPass(self, path, password=None, names=(), expected=None, stream=True, known_stream_stop=False):
        """unzip, 7-Zip, zipfile and bsdtar (as a stream) list exactly the
        expected entries and extract exactly their bytes; see readers_report."""
        failures = readers_report(path, password, names, expected=expected, stream=stream,
                                  known_stream_stop=known_stream_stop)
        self.assertEqual(failures, [], f"{path} fails its readers:\n" + "\n".join(failures))

    def assertReadAsBefore(self, before, path, added):
        """Each reader reads the package as it read it before an add (before:
        readers_view), with the added {name: bytes}: it lists the same names
        and the new ones, extracts the same bytes of every entry it
        extracted and was not replaced, extracts the added ones where it read
        the package before without a complaint, and complains only where it
        did before."""
        after = readers_view(path)
        for reader, (names, crcs, ok) in before.items():
            with self.subTest(reader=reader):
                got_names, got_crcs, got_ok = after[reader]
                self.assertEqual(sorted(got_names), sorted(names + [n for n in added if n not in names]), "listing")
                want = {n: c for n, c in crcs.items() if n not in added}
                if ok:
                    want.update({n: zlib.crc32(data) for n, data in added.items()})
                self.assertEqual({n: got_crcs.get(n) for n in want}, want, "extracted bytes")
                self.assertTrue(got_ok or not ok, f"{reader} complains now")

    def assertContents(self, path, expected, password=None, any_case=()):
        """Entries are exactly `expected` {name: bytes}, one per name ignoring case.

        any_case: names of replaced entries whose letter case may be either the
        old entry's or the new file's.
        """
        with zipfile.ZipFile(path) as zf:
            names = zf.namelist()
            lowered = [n.lower() for n in names]
            self.assertEqual(len(set(lowered)), len(lowered), f"two entries with one name: {sorted(names)}")
            loose = {n.lower() for n in any_case}
            want = {(n.lower() if n.lower() in loose else n) for n in expected}
            have = {(n.lower() if n.lower() in loose else n) for n in names}
            self.assertEqual(sorted(have), sorted(want), "entry names")
            actual = {(n.lower() if n.lower() in loose else n): n for n in names}
            for name, data in expected.items():
                key = name.lower() if name.lower() in loose else name
                got = zf.read(actual[key], pwd=password.encode() if password else None)
                self.assertTrue(got == data, f"content of {actual[key]}: {len(got)} bytes, expected {len(data)}")

    def assertUntouched(self, before, after, names, moved=False):
        """Entries `names` keep their local and central records byte for byte.

        before: a Package that holds those entries' records (hold=...).

        moved: the package was rewritten (compaction), so offsets may differ.
        """
        old, new = before.by_name(), after.by_name()
        for name in names:
            self.assertIn(name, before.held, "compare against records held before the add")
            a, b = old[name], new.get(name)
            self.assertIsNotNone(b, f"{name} is gone")
            if moved:
                self._assertSameBytes(b.central_without_offset(), a.central_without_offset(),
                                      f"central record of {name}")
            else:
                self._assertSameBytes(b.central, a.central, f"central record of {name}")
            self._assertSameBytes(after.local_record(b), before.local_record(a), f"local record of {name}")
        self.assertEqual(after.comment, before.comment, "archive comment")

    def _assertSameBytes(self, got, want, what):
        if got != want:
            at = next((i for i, (x, y) in enumerate(zip(got, want)) if x != y), min(len(got), len(want)))
            self.fail(f"{what} changed: {len(got)} bytes, was {len(want)}; first difference at byte {at}: "
                      f"{got[at:at + 16].hex()} was {want[at:at + 16].hex()}")

    def assertZip64Records(self, pkg):
        """A Package ends as the engine must leave a zip64 package: a zip64 end
        record of 56 bytes right after the directory, its locator, and an end
        record whose fields hold the real values where they fit, else 0xFFFF /
        0xFFFFFFFF."""
        z = pkg.zip64
        self.assertIsNotNone(z, f"{pkg.path} lost its zip64 end record")
        self.assertEqual((len(z.record), z.record_size), (56, 44), "zip64 end record length")
        self.assertEqual(z.at, pkg.cd_offset + pkg.cd_size, "where the zip64 end record lies")
        self.assertEqual(z.locator_at, z.at + len(z.record), "where the zip64 locator lies")
        self.assertEqual((z.locator_disk, z.locator_offset, z.disks), (0, z.at, 1), "zip64 locator")
        self.assertEqual((z.disk, z.cd_disk, z.disk_entries), (0, 0, z.count), "zip64 end record")
        self.assertGreaterEqual(z.needed & 0xFF, 45, "version needed of the zip64 end record")
        count = min(pkg.count, 0xFFFF)
        self.assertEqual(pkg.classic, {"disk": 0, "cd_disk": 0, "disk_entries": count, "count": count,
                                       "cd_size": min(pkg.cd_size, WIDE), "cd_offset": min(pkg.cd_offset, WIDE)},
                         f"end record of {pkg.count} entries, directory of {pkg.cd_size} bytes at {pkg.cd_offset}")

    def assertClassic(self, pkg):
        """A Package has no zip64 end record or locator: its end record follows its directory."""
        self.assertIsNone(pkg.zip64, f"{pkg.path} got a zip64 end record")
        self.assertEqual(pkg.end_at, pkg.cd_offset + pkg.cd_size, "bytes between the directory and the end record")

    def assertZip64Fields(self, pkg, names):
        """The named entries of a Package (the engine's own) carry zip64 fields
        exactly where their values need them (0xFFFFFFFF or more): such a value
        reads 0xFFFFFFFF in its central record's 32-bit field and lies in its
        zip64 extra field, which holds nothing else; an entry of 0xFFFFFFFF
        bytes or more has both sizes in a zip64 extra field of its local
        header too, and 0xFFFFFFFF in the local size fields."""
        entries = pkg.by_name()
        for name in names:
            e = entries[name]
            need = [f for f in ("usize", "csize", "offset") if getattr(e, f) >= WIDE]
            csize, usize = struct.unpack_from("<II", e.central, 20)
            offset = struct.unpack_from("<I", e.central, 42)[0]
            raw = {"usize": usize, "csize": csize, "offset": offset}
            self.assertEqual(raw, {f: WIDE if f in need else getattr(e, f) for f in raw},
                             f"32-bit fields of {name}'s central record")
            self.assertEqual(e.wide, need, f"zip64 values in {name}'s central record")
            self.assertEqual(None if e.zip64 is None else len(e.zip64), 8 * len(need) if need else None,
                             f"zip64 extra field of {name}'s central record")
            fields, _, extra = pkg.local_header(e)
            local = zip64_extra(extra)
            if e.usize >= WIDE or e.csize >= WIDE:
                self.assertIsNotNone(local, f"{name}'s local header has no zip64 extra field")
                self.assertEqual(len(local), 16, f"zip64 extra field of {name}'s local header")
                self.assertEqual(fields[7:9], (WIDE, WIDE), f"local size fields of {name}")
                if not e.flags & 8:
                    self.assertEqual(struct.unpack("<QQ", local), (e.usize, e.csize), f"local sizes of {name}")
            else:
                self.assertIsNone(local, f"{name}'s local header has a zip64 extra field it does not need")

    def assertNoLeftovers(self, archive):
        self.assertEqual(leftovers(archive), [], "side files left beside the package")

    def assertRefused(self, result, archive, digest):
        """zipadd reported a message, exited 2, and the package is byte-identical."""
        self.assertEqual(result.returncode, 2, describe(result))
        self.assertTrue(messages(result), "no message: " + describe(result))
        self.assertEqual(file_digest(archive), digest, "package changed")
        self.assertNoLeftovers(archive)
