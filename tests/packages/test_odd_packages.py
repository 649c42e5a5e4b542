"""Packages other tools write in odd ways, made here byte by byte.

Each fixture is a small package with one oddness that an add once got wrong:
the entry whose record comes first replaced (an old archive left for 7-Zip to
find), names spelled otherwise than the line, an end record that counts
fewer entries than its directory holds, local and central records that
disagree on a size, a 64-bit data descriptor, bytes no entry accounts for,
and a name with a NUL. After an accepted add every reader that read the
package before reads exactly what it should; a refused one leaves every byte.
"""
import io
import os
import random
import struct
import zlib
import sys
import zipfile

try:
    import zipfixtures as zf
except ImportError:  # run by hand: ctest puts tests/common on PYTHONPATH
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    import zipfixtures as zf
from own_texts import text  # noqa: E402

_rng = random.Random(11)


def pyzip_bytes(entries, stored=()):
    """A package by Python's zipfile, in memory: {name: bytes} in order."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data in entries.items():
            z.writestr(zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6)), data,
                       zipfile.ZIP_STORED if name in stored else zipfile.ZIP_DEFLATED)
    return buf.getvalue()


def end_record_at(data):
    return data.rfind(b"PK\x05\x06")


def central_records(data):
    """[(offset, length)] of the central records the end record points to."""
    size, start = struct.unpack_from("<II", data, end_record_at(data) + 12)
    out, p = [], start
    while p < start + size:
        n, x, c = struct.unpack_from("<HHH", data, p + 28)
        out.append((p, 46 + n + x + c))
        p += 46 + n + x + c
    return out


def insert(data, at, block):
    """The package with block inserted at `at` (before the directory or at
    the front), every offset behind it moved on."""
    out = bytearray(data[:at] + block + data[at:])
    end = end_record_at(out)
    cd_offset = struct.unpack_from("<I", out, end + 16)[0]
    moved = cd_offset + len(block) if cd_offset >= at else cd_offset
    struct.pack_into("<I", out, end + 16, moved)
    for p, _ in central_records(bytes(out)):
        local = struct.unpack_from("<I", out, p + 42)[0]
        if local >= at:
            struct.pack_into("<I", out, p + 42, local + len(block))
    return bytes(out)


class OddPackages(zf.PackageAssertions):

    def package(self, data, name="data.pak"):
        work = self.scratch("odd-")
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data)
        return work, path

    def add(self, work, files, *specs):
        src = os.path.join(work, "src")
        zf.write_tree(src, files)
        return zf.zipadd(os.path.join(work, "data.pak"), src, *specs)

    def test_replacing_the_first_entry_leaves_no_old_archive_at_the_front(self):
        # 7-Zip took the old records at the front for the package; a stream
        # reader stopped at the old directory. Each reader must see the add,
        # whether a small kept entry moves to the front or the package is
        # rewritten because none fits.
        big = zf.noise_bytes(_rng, 300_000)
        cases = {
            "a kept entry moves to the front": {"first.txt": zf.text_bytes(_rng, 40_000), "big.bin": big,
                                                "small.txt": b"small\n" * 50},
            "nothing fits: rewritten": {"first.txt": b"tiny", "big.bin": big, "other.bin": zf.noise_bytes(_rng, 9000)},
        }
        for label, entries in cases.items():
            with self.subTest(label):
                work, pkg = self.package(pyzip_bytes(entries, stored={"big.bin", "other.bin"}))
                new = zf.text_bytes(_rng, 20_000)
                result = self.add(work, {"first.txt": new}, "first.txt")
                self.assertEqual(result.returncode, 0, zf.describe(result))
                self.assertReadersPass(pkg, expected=dict(entries, **{"first.txt": new}))
                self.assertNoLeftovers(pkg)

    def test_replaced_data_holding_a_signature(self):
        # A replaced entry's record stays in the package, marked dead; a
        # stream reader passes a record it does not know by scanning for the
        # next signature, and so meets whatever the dead data holds. Here the
        # replaced picture holds each signature a stream reader acts on, in a
        # package that an add appends to (the kept picture is most of it).
        # Every reader of the directory must see the add. A stream reader
        # (bsdtar from a pipe) may stop in the dead data, until a compaction
        # drops it: a known limit (docs/reliability.md), forgiven only where
        # the dead data holds the signature.
        kept = zf.noise_bytes(_rng, 1 << 20)
        for signature in (b"PK\1\2", b"PK\3\4", b"PK\5\6", b"PK\6\6"):
            for zip64 in (False, True):
                with self.subTest(signature=signature, zip64=zip64):
                    replaced = zf.noise_bytes(_rng, 50_000).replace(b"PK", b"PJ") + signature + bytes(60)
                    entries = {"keep.jpg": kept, "pic.jpg": replaced,
                               "tail.txt": zf.text_bytes(_rng, 30_000)}
                    work, pkg = self.package(b"")
                    zf.make_pyzip(pkg, entries, {"keep.jpg", "pic.jpg"}, descriptors=False, all_zip64=zip64)
                    inode = os.stat(pkg).st_ino
                    self.assertIsNone(zf.Package(pkg).dead_signature())  # all of it is live
                    result = self.add(work, {"pic.jpg": b"new picture"}, "pic.jpg")
                    self.assertEqual(result.returncode, 0, zf.describe(result))
                    self.assertEqual(os.stat(pkg).st_ino, inode, "rewritten, not appended to")
                    found = zf.Package(pkg).dead_signature()
                    self.assertEqual(found[1] if found else None, signature)
                    self.assertReadersPass(pkg, expected=dict(entries, **{"pic.jpg": b"new picture"}),
                                           known_stream_stop=True)

    def test_replaced_entries_keep_the_packages_spelling(self):
        data = pyzip_bytes({"TEXT/MENU.TXT": b"old menu", "gfx\\logo.png": b"old logo", "keep.txt": b"k"})
        work, pkg = self.package(data)
        result = self.add(work, {"Text/Menu.txt": b"new menu", "gfx/logo.png": b"new logo"},
                          "Text\\Menu.txt", "gfx\\logo.png")
        self.assertEqual(result.returncode, 0, zf.describe(result))
        with zipfile.ZipFile(pkg) as z:
            self.assertEqual(sorted(z.namelist()), ["TEXT/MENU.TXT", "gfx\\logo.png", "keep.txt"])
            self.assertEqual(z.read("TEXT/MENU.TXT"), b"new menu")
            self.assertEqual(z.read("gfx\\logo.png"), b"new logo")

    def test_every_spelling_of_a_replaced_name_goes(self):
        # Two entries that differ only in case: the new file replaces both, and
        # a stream reader must not meet the second one's record either.
        entries = {"x.txt": b"first" * 100, "keep.bin": zf.noise_bytes(_rng, 50_000), "X.TXT": b"second" * 100}
        work, pkg = self.package(pyzip_bytes(entries, stored={"keep.bin"}))
        result = self.add(work, {"x.txt": b"new"}, "x.txt")
        self.assertEqual(result.returncode, 0, zf.describe(result))
        self.assertReadersPass(pkg, expected={"x.txt": b"new", "keep.bin": entries["keep.bin"]})

    def test_end_record_counting_fewer_entries_is_refused(self):
        good = pyzip_bytes({"a.txt": b"a" * 100, "b.txt": b"b" * 100, "c.txt": b"c" * 100})
        end = end_record_at(good)
        for counted in (2, 0):
            with self.subTest(counted=counted):
                data = bytearray(good)
                struct.pack_into("<HH", data, end + 8, counted, counted)
                work, pkg = self.package(bytes(data))
                digest = zf.file_digest(pkg)
                result = self.add(work, {"new.txt": b"n"}, "new.txt")
                self.assertRefused(result, pkg, digest)
                miscounted = text("kMiscounted", pkg, counted, "\0").split("\0")[0]
                self.assertTrue(zf.messages(result)[0].startswith(miscounted), zf.messages(result))

    def test_records_that_cannot_be_measured_are_never_cut(self):
        # The central record says an entry is 2 bytes shorter than its local
        # record does; a 64-bit data descriptor ends the last entry. Replacing
        # the large entry would compact the package; nothing of these entries
        # may be lost or cut, and stream readers must still see the add.
        entries = {"big.bin": zf.noise_bytes(_rng, 200_000), "short.txt": zf.text_bytes(_rng, 3000)}
        data = bytearray(pyzip_bytes(entries, stored={"big.bin"}))
        (p, _), = [r for r in central_records(bytes(data)) if data[r[0] + 46:r[0] + 55] == b"short.txt"]
        csize = struct.unpack_from("<I", data, p + 20)[0]
        struct.pack_into("<I", data, p + 20, csize - 2)
        work, pkg = self.package(bytes(data))
        local = struct.unpack_from("<I", data, p + 42)[0]
        record = bytes(data[local:local + 30 + 9 + csize])
        result = self.add(work, {"big.bin": b"small now"}, "big.bin")
        self.assertEqual(result.returncode, 0, zf.describe(result))
        with open(pkg, "rb") as f:
            self.assertIn(record, f.read(), "the entry's record was cut")

        # A stream written with zip64 descriptors (local zip64 extra, 24-byte
        # descriptor after each entry).
        buf = io.BytesIO()
        stream = zf._Unseekable(buf)
        streamed = {"big.bin": zf.noise_bytes(_rng, 200_000), "last.txt": zf.text_bytes(_rng, 5000)}
        with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as z:
            for name, content in streamed.items():
                with z.open(name, "w", force_zip64=True) as out:
                    out.write(content)
        self.assertIn(b"PK\x07\x08", buf.getvalue())
        work, pkg = self.package(buf.getvalue())
        result = self.add(work, {"big.bin": b"small now"}, "big.bin")
        self.assertEqual(result.returncode, 0, zf.describe(result))
        self.assertReadersPass(pkg, expected=dict(streamed, **{"big.bin": b"small now"}))

    def test_bytes_no_entry_accounts_for_are_kept(self):
        # Before the first entry (a self-extractor's stub, or zeros) they stay
        # in front; a block between the entries and the directory keeps the
        # package from being compacted. The replaced entry is the original's,
        # which stays for an uninstall: the add appends either way.
        entries = {"big.bin": zf.noise_bytes(_rng, 200_000), "keep.txt": zf.text_bytes(_rng, 4000)}
        data = pyzip_bytes(entries, stored={"big.bin"})
        block = bytes(_rng.randrange(256) for _ in range(4096))
        cases = {
            "511 zero bytes in front": (insert(data, 0, bytes(511)), bytes(511), True),
            "a stub in front": (insert(data, 0, b"MZ" + block[:2000]), b"MZ" + block[:2000], True),
            "a block before the directory": (insert(data, central_records(data)[0][0], block), block, False),
        }
        for label, (odd, kept, front) in cases.items():
            with self.subTest(label):
                work, pkg = self.package(odd)
                result = self.add(work, {"big.bin": b"small now"}, "big.bin")
                self.assertEqual(result.returncode, 0, zf.describe(result))
                with open(pkg, "rb") as f:
                    after = f.read()
                if front:
                    self.assertTrue(after.startswith(kept), "the bytes in front were dropped")
                    self.assertGreater(len(after), len(odd), "the original's replaced entry was reclaimed")
                else:
                    self.assertIn(kept, after, "the block was dropped")
                with zipfile.ZipFile(pkg) as z:
                    self.assertEqual(z.read("keep.txt"), entries["keep.txt"])
                    self.assertEqual(z.read("big.bin"), b"small now")

    def test_names_sharing_a_record_keep_one_copy(self):
        # 300 names for one 64 KiB record, behind a small first entry. An add
        # that replaces the first entry rewrites the package (nothing fits at
        # the front); one that adds a name appends. Neither may copy the
        # shared record once per name.
        shared = zf.noise_bytes(_rng, 64 << 10)
        first = zf.stored_record("a.txt", b"tiny")
        names = [(f"n{i:03d}.bin", len(first), shared) for i in range(300)]
        data = zf.hand_made([first, zf.stored_record("shared.bin", shared)], [("a.txt", 0, b"tiny")] + names)
        for label, added in {"rewritten": {"a.txt": b"new first"}, "appended": {"new.txt": b"new"}}.items():
            with self.subTest(label):
                work, pkg = self.package(data)
                before = zf.readers_view(pkg)
                result = self.add(work, added, *added)
                self.assertEqual(result.returncode, 0, zf.describe(result))
                # (a rewrite keeps the original, deflated, for an uninstall)
                self.assertLess(os.path.getsize(pkg), 3 * len(data), "the shared record was copied more than once")
                self.assertReadAsBefore(before, pkg, added)

    def test_moving_an_entry_to_the_front_spares_overlapping_entries(self):
        # The smallest kept entry's record lies inside another kept entry's
        # data. Replacing the first entry must not move it to the front (its
        # old signature, marked dead, would change the other entry's data).
        first = zf.noise_bytes(_rng, 300)
        inner = b"inner" * 10
        outer = zf.noise_bytes(_rng, 1000) + zf.stored_record("inner.txt", inner) + zf.noise_bytes(_rng, 1000)
        outer_at = len(zf.stored_record("first.txt", first))
        data = zf.hand_made([zf.stored_record("first.txt", first), zf.stored_record("outer.bin", outer)],
                            [("first.txt", 0, first), ("outer.bin", outer_at, outer),
                             ("inner.txt", outer_at + 30 + len("outer.bin") + 1000, inner)])
        work, pkg = self.package(data)
        before = zf.readers_view(pkg)
        result = self.add(work, {"first.txt": b"new first"}, "first.txt")
        self.assertEqual(result.returncode, 0, zf.describe(result))
        self.assertReadAsBefore(before, pkg, {"first.txt": b"new first"})

    def assertListedAsTheDirectory(self, before, pkg, name):
        """After `name` was added (b"new") to a package that readers walked from
        a record no entry names: each reader lists the directory's entries,
        the unnamed record's no more (a reader of a stream each record once),
        extracts the new bytes where it read the package before without a
        complaint, and complains only where it did before. A
        replace drops every record of the name, so one is listed."""
        directory = before["zipfile"][0]
        expected = [n for n in directory if n != name] + [name]
        after = zf.readers_view(pkg)
        for reader, (names, crcs, ok) in after.items():
            with self.subTest(reader=reader):
                if reader.startswith("bsdtar") and not before[reader][0]:
                    continue  # it could not walk the package before either
                want = sorted(set(expected)) if reader.startswith("bsdtar") else sorted(expected)
                self.assertEqual(sorted(names), want, "listing")
                if before[reader][2]:
                    self.assertEqual(crcs.get(name), zlib.crc32(b"new"), "extracted bytes")
                self.assertTrue(ok or not before[reader][2], f"{reader} complains now")

    def test_shapes_readers_walk_from_the_front(self):
        # 7-Zip walks the records from the front when a record no directory
        # entry names lies before the first entry, and accepts an Android
        # signing block only right before the directory. An append would put
        # dead records, or the block, in the walk's way: the package is
        # written anew where it can be, else refused.
        entries = {"AndroidManifest.xml": zf.text_bytes(_rng, 3000), "classes.dex": zf.noise_bytes(_rng, 20000)}
        apk = pyzip_bytes(entries)
        pairs = struct.pack("<QI", 4 + 100, 0x7109871A) + zf.noise_bytes(_rng, 100)
        block = struct.pack("<Q", len(pairs) + 24) + pairs + struct.pack("<Q", len(pairs) + 24) + b"APK Sig Block 42"
        ghost = zf.stored_record("ghost.txt", b"no entry names me")
        real = zf.text_bytes(_rng, 500)
        two_names = [("real.txt", len(ghost), real), ("real.txt", len(ghost), real)]
        unnamed_first = zf.hand_made([ghost, zf.stored_record("real.txt", real)], two_names)
        stub = b"MZ stub of a self-extractor " * 20
        after_stub = [(n, len(stub) + at, d) for n, at, d in two_names]
        cases = {
            # (package, file added, refused because)
            "an unnamed record first, two names for one record": (unnamed_first, "new.txt", None),
            # The rewrite leaves the unnamed record out: a walk from the
            # front meets the one entry the package holds.
            "...the entry replaced": (unnamed_first, "real.txt", None),
            "...after a stub, which stays": (
                zf.hand_made([stub, ghost, zf.stored_record("real.txt", real)], after_stub), "real.txt", None),
            "...and a block no entry accounts for": (
                zf.hand_made([ghost, zf.stored_record("real.txt", real), bytes(100)], two_names), "new.txt",
                "kCannotRewrite"),
            "an Android signing block": (insert(apk, central_records(apk)[0][0], block), "new.txt", "kSigned"),
        }
        for label, (data, name, refused) in cases.items():
            with self.subTest(label):
                work, pkg = self.package(data)
                before = zf.readers_view(pkg)
                digest = zf.file_digest(pkg)
                result = self.add(work, {name: b"new"}, name)
                if refused:
                    self.assertRefused(result, pkg, digest)
                    self.assertIn(text(refused, pkg), "\n".join(zf.messages(result)))
                else:
                    self.assertEqual(result.returncode, 0, zf.describe(result))
                    self.assertListedAsTheDirectory(before, pkg, name)
                    with open(pkg, "rb") as f:
                        self.assertEqual(f.read(len(stub)) == stub, data.startswith(stub), "the stub stays")

    def test_a_name_with_control_bytes_is_shown_whole(self):
        # (zipfile cuts a name at a NUL, so the byte is put in afterwards.)
        data = bytearray(pyzip_bytes({"Xevil.txt": b"x" * 50, "b.txt": b"b"}))
        p, _ = central_records(bytes(data))[0]
        data[p + 46] = data[30] = 0
        struct.pack_into("<I", data, p + 20, 0x7FFFFFF0)  # reaches beyond the package's data
        work, pkg = self.package(bytes(data))
        digest = zf.file_digest(pkg)
        result = self.add(work, {"new.txt": b"n"}, "new.txt")
        self.assertRefused(result, pkg, digest)
        self.assertIn(text("kEntryBeyondData", pkg, "\\x00evil.txt"), zf.messages(result)[0])


if __name__ == "__main__":
    zf.main()
