"""Packages written by other zip programs, and the checks an updated package must pass.

The engine is judged by programs that share no code with it: packages are made
with Info-ZIP zip, 7-Zip and Python's zipfile, the engine adds to them through
the zipadd driver, and unzip, 7-Zip, zipfile and bsdtar (reading the package
as a stream, front to back) read the result: each must list exactly the
expected entries and extract exactly their bytes, without a warning. The byte-level
comparison parses the zip records here, with struct, so that it sees exactly
what each writer put on disk rather than what a reader library makes of it.
"""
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

# The tests call these as zf.main(), zf.build_dir(), zf.find_program().
from tarnwick_fixtures import TITLE, build_dir, find_program, main  # noqa: F401

# ---------------------------------------------------------------- the driver


def zipadd_path():
    """Path of the zipadd driver; raises when the build has none."""
    found = find_program("zipadd")
    if not found:
        raise FileNotFoundError(f"zipadd is not built in {build_dir()}")
    return found


MESSAGE_PREFIX = TITLE.decode()


def zipadd(archive, root, *specs, timeout=600):
    """Runs zipadd with one add per spec; returns the CompletedProcess (text stderr)."""
    return subprocess.run([zipadd_path(), archive, root, *specs], capture_output=True,
                          timeout=timeout, text=True, errors="replace")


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


def make_infozip(path, files, stored=(), comments=None, archive_comment=None, stream=False):
    """A package written by Info-ZIP zip -9 (with its UT/ux extra fields).

    stored: names written with method 0; comments: {name: str} entry comments
    (set through zipnote); stream: zip writes to a pipe, so every entry gets a
    data descriptor.
    """
    src = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(path)))
    try:
        write_tree(src, files)
        cmd = ["zip", "-q", "-9"]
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


def make_pyzip(path, files, stored=(), comments=None, archive_comment=None,
               descriptors=True, extra=True, level=9):
    """A package written by Python's zipfile.

    descriptors: written to an unseekable stream, so every entry carries a data
    descriptor; extra: each entry gets a private extra field (id 0xCAFE) in
    both its local and central record; comments: {name: bytes}.
    """
    with open(path, "wb") as raw:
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
                zf.writestr(info, data, compresslevel=level)
            if archive_comment:
                zf.comment = archive_comment


def make_many_empty(path, count, prefix="e/"):
    """A package of `count` stored empty entries, quickly (for the entry limit)."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as zf:
        for n in range(count):
            zf.writestr(zipfile.ZipInfo(f"{prefix}{n:05d}", date_time=(2009, 1, 1, 0, 0, 0)), b"")


# ------------------------------------------------------------------ parsing

_EOCD = struct.Struct("<4sHHHHIIH")
_CENTRAL = struct.Struct("<4sHHHHHHIIIHHHHHII")
_LOCAL = struct.Struct("<4sHHHHHIIIHH")


class Entry:
    """One entry as its central record describes it, with its raw records."""

    def __init__(self, central, fields, name):
        self.central = central  # the whole central record, bytes
        (_, _, _, self.flags, self.method, _, _, self.crc, self.csize, self.usize,
         _, _, _, _, _, _, self.offset) = fields
        self.name = name  # str (cp437/utf-8 as written)

    def central_without_offset(self):
        """The central record with the local header offset zeroed (moved by compaction)."""
        return self.central[:42] + b"\0\0\0\0" + self.central[46:]


class Package:
    """A package parsed from disk: entries in directory order, end record, comment.

    hold: True, or the names of entries, whose local records are read now and
    kept, so that they can be compared after the file has changed.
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
            (_, _, _, _, self.count, self.cd_size, self.cd_offset, clen) = _EOCD.unpack_from(tail, at)
            self.end_record = tail[at:]
            self.comment = tail[at + _EOCD.size:at + _EOCD.size + clen]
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

    def by_name(self):
        return {e.name: e for e in self.entries}

    def local_record(self, entry):
        """Local header, data and data descriptor of an entry, as bytes."""
        if entry.name in self.held:
            return self.held[entry.name]
        with open(self.path, "rb") as f:
            f.seek(entry.offset)
            head = f.read(_LOCAL.size)
            fields = _LOCAL.unpack(head)
            if fields[0] != b"PK\3\4":
                raise ValueError(f"{self.path}: no local header for {entry.name} at {entry.offset}")
            rest = f.read(fields[9] + fields[10] + entry.csize)
            desc = b""
            if entry.flags & 8:
                desc = f.read(4)
                desc += f.read(12 if desc == b"PK\7\x08" else 8)
        return head + rest + desc

    def local_digest(self, entry):
        return hashlib.sha256(self.local_record(entry)).hexdigest()

    def live_bytes(self):
        """Bytes the package needs: every entry's local record, the directory, the end."""
        return sum(len(self.local_record(e)) for e in self.entries) + self.cd_size + len(self.end_record)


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


def readers_report(path, password=None, names=(), expected=None, stream=True):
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
            failures += _bsdtar(path, password, names, listed, checks, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return failures


class PackageAssertions(unittest.TestCase):
    """Assertions on an updated package; the base of the package test cases."""

    def scratch(self, prefix):
        """A scratch folder removed after the test."""
        path = work_dir(prefix)
        self.addCleanup(remove_work, path)
        return path

    def assertReadersPass(self, path, password=None, names=(), expected=None, stream=True):
        """unzip, 7-Zip, zipfile and bsdtar (as a stream) list exactly the
        expected entries and extract exactly their bytes; see readers_report."""
        failures = readers_report(path, password, names, expected=expected, stream=stream)
        self.assertEqual(failures, [], f"{path} fails its readers:\n" + "\n".join(failures))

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

    def assertNoLeftovers(self, archive):
        self.assertEqual(leftovers(archive), [], "side files left beside the package")

    def assertRefused(self, result, archive, digest):
        """zipadd reported a message, exited 2, and the package is byte-identical."""
        self.assertEqual(result.returncode, 2, describe(result))
        self.assertTrue(messages(result), "no message: " + describe(result))
        self.assertEqual(file_digest(archive), digest, "package changed")
        self.assertNoLeftovers(archive)
