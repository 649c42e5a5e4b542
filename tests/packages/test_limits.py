"""The classic format's limits, and the space that replaced entries leave behind.

A result past 65,535 entries or 4 GiB cannot be written in the classic zip
format, so such an add must be refused before anything is written. Replaced
entries stay in the package as unused space until compaction; repeated
replacements must not let the package grow without bound.
"""
import os
import random
import struct
import subprocess
import sys
import time
import zipfile
import zlib

try:
    import zipfixtures as zf
except ImportError:  # run by hand: ctest puts tests/common on PYTHONPATH
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    import zipfixtures as zf

_rng = random.Random(65535)


class EntryLimitTest(zf.PackageAssertions):
    def test_entry_count_limit(self):
        work = self.scratch("entries-")
        pkg = os.path.join(work, "many.zip")
        zf.make_many_empty(pkg, 65534)
        src = os.path.join(work, "src")
        zf.write_tree(src, {"two/a.txt": b"a\n", "two/b.txt": b"b\n", "one/c.txt": b"c\n",
                            "repl/E/00007": b"replaces an entry\n", "more/d.txt": b"d\n"})

        digest = zf.file_digest(pkg)
        self.assertRefused(zf.zipadd(pkg, src, "two\\*.txt"), pkg, digest)

        # Exactly at the limit, then a replacement that keeps the count.
        for spec_root, spec in ((src, "one\\c.txt"), (os.path.join(src, "repl"), "E\\00007")):
            result = zf.zipadd(pkg, spec_root, spec)
            self.assertEqual(result.returncode, 0, zf.describe(result))
            self.assertEqual(zf.Package(pkg).count, 65535)
            self.assertClassic(zf.Package(pkg))  # 65,535 entries still fit the classic end record
        expected = {f"e/{n:05d}": b"" for n in range(65534) if n != 7}
        expected.update({"one/c.txt": b"c\n", "e/00007": b"replaces an entry\n"})  # the package's spelling
        self.assertReadersPass(pkg, expected=expected)
        names = {n.lower(): n for n in zf.summary(pkg)}
        self.assertIn("one/c.txt", names)
        self.assertIn("e/00007", names)

        digest = zf.file_digest(pkg)
        self.assertRefused(zf.zipadd(pkg, src, "more\\d.txt"), pkg, digest)


def _write_near_4gib(path, margin, small):
    """A package of one sparse stored entry of zeros plus `small` {name: bytes},
    `margin` bytes short of 4 GiB. Returns False when the file system keeps no
    holes (the package would really take 4 GiB of disk)."""
    header = struct.Struct("<4sHHHHHIIIHH")
    central = struct.Struct("<4sHHHHHHIIIHHHHHII")
    big_name = b"big/zeros.bin"
    records = [(name.encode(), data) for name, data in small.items()]
    tail_len = sum(header.size + len(n) + len(d) for n, d in records)
    cd_len = sum(central.size + len(n) for n, _ in records) + central.size + len(big_name)
    big_size = (1 << 32) - margin - (header.size + len(big_name)) - tail_len - cd_len - 22

    crc, zeros, left = 0, bytes(16 << 20), big_size
    while left:
        step = min(left, len(zeros))
        crc = zlib.crc32(zeros[:step] if step < len(zeros) else zeros, crc)
        left -= step

    def entry(f, name, data_crc, size, write_data):
        offset = f.tell()
        f.write(header.pack(b"PK\3\4", 10, 0, 0, 0, 0x3A21, data_crc, size, size, len(name), 0) + name)
        write_data()
        return central.pack(b"PK\1\2", 0x31E, 10, 0, 0, 0, 0x3A21, data_crc, size, size,
                            len(name), 0, 0, 0, 0, 0o644 << 16, offset) + name

    with open(path, "wb") as f:
        cd = entry(f, big_name, crc, big_size, lambda: f.seek(big_size, os.SEEK_CUR))
        for name, data in records:
            cd += entry(f, name, zlib.crc32(data), len(data), lambda d=data: f.write(d))
        cd_offset = f.tell()
        f.write(cd)
        f.write(struct.pack("<4sHHHHIIH", b"PK\5\6", 0, 0, len(records) + 1, len(records) + 1,
                            len(cd), cd_offset, 0))
    st = os.stat(path)
    assert st.st_size == (1 << 32) - margin, st.st_size
    return st.st_blocks * 512 < st.st_size // 2


class SizeLimitTest(zf.PackageAssertions):
    def test_size_limit(self):
        work = self.scratch("size-")
        pkg = os.path.join(work, "huge.zip")
        small = {"small/a.txt": zf.text_bytes(_rng, 20_000), "small/b.dat": zf.noise_bytes(_rng, 3000)}
        started = time.monotonic()
        if not _write_near_4gib(pkg, 1 << 20, small):
            os.remove(pkg)
            self.skipTest("the file system keeps no sparse files; a 4 GiB package would take minutes")
        src = os.path.join(work, "src")
        fits, too_big = zf.noise_bytes(_rng, 200_000), zf.noise_bytes(_rng, 2 << 20)
        zf.write_tree(src, {"fits/pic.jpg": fits, "over/pic.jpg": too_big})
        before = zf.Package(pkg, hold=small)

        digest = zf.file_digest(pkg)
        self.assertRefused(zf.zipadd(pkg, src, "over\\pic.jpg"), pkg, digest)

        result = zf.zipadd(pkg, src, "fits\\pic.jpg")
        self.assertEqual(result.returncode, 0, zf.describe(result))
        self.assertNoLeftovers(pkg)
        self.assertLess(os.path.getsize(pkg), 1 << 32)
        self.assertClassic(zf.Package(pkg))
        # The readers check everything but the 4 GiB of zeros.
        expected = dict(small, **{"big/zeros.bin": None, "fits/pic.jpg": fits})
        self.assertReadersPass(pkg, names=list(small) + ["fits/pic.jpg"], expected=expected)
        self.assertUntouched(before, zf.Package(pkg), list(small))
        self.assertEqual(zf.summary(pkg)["fits/pic.jpg"], (zlib.crc32(fits), len(fits)))
        if time.monotonic() - started > 60:
            print(f"note: the 4 GiB case took {time.monotonic() - started:.0f} s", flush=True)


class LargeFileTest(zf.PackageAssertions):
    def test_a_file_of_4_gib_or_more(self):
        """Refused into a classic package; added to a zip64 one with its sizes
        in a zip64 extra field of the local header too (its 32-bit fields read
        0xFFFFFFFF), since they are known only once the data is written."""
        work = self.scratch("large-file-")
        src = os.path.join(work, "src")
        os.makedirs(src)
        size = (1 << 32) + 1000
        tail = b"the movie's last bytes"
        with open(os.path.join(src, "movie.ogg"), "wb") as f:  # sparse zeros: deflated to 4 MB
            f.truncate(size - len(tail))
            f.seek(0, os.SEEK_END)
            f.write(tail)
        crc, zeros, left = 0, bytes(16 << 20), size - len(tail)
        while left:
            step = min(left, len(zeros))
            crc = zlib.crc32(zeros[:step] if step < len(zeros) else zeros, crc)
            left -= step
        crc = zlib.crc32(tail, crc)

        classic = os.path.join(work, "classic.zip")
        zf.make_pyzip(classic, {"a.txt": b"a\n"})
        self.assertRefused(zf.zipadd(classic, src, "movie.ogg"), classic, zf.file_digest(classic))

        wide = os.path.join(work, "wide.zip")  # zip -fz writes zip64 end records
        zf.write_tree(os.path.join(work, "old"), {"a.txt": b"a\n"})
        subprocess.run(["zip", "-q", "-fz", wide, "a.txt"], cwd=os.path.join(work, "old"), check=True)
        result = zf.zipadd(wide, src, "movie.ogg")
        self.assertEqual(result.returncode, 0, zf.describe(result))
        self.assertNoLeftovers(wide)
        with zipfile.ZipFile(wide) as z:
            info = z.getinfo("movie.ogg")
            self.assertEqual((info.file_size, info.CRC, info.compress_type), (size, crc, zipfile.ZIP_DEFLATED))
        with open(wide, "rb") as f:
            f.seek(info.header_offset)
            header = f.read(30)
            sig, csize, usize, name_len, extra_len = struct.unpack("<4s14xII2H", header)
            self.assertEqual((sig, csize, usize), (b"PK\3\4", 0xFFFFFFFF, 0xFFFFFFFF))
            extra = f.read(name_len + extra_len)[name_len:]
            self.assertEqual(extra[:20], struct.pack("<HHQQ", 1, 16, size, info.compress_size))
        # Every reader lists both; the small entry is extracted, the large one
        # checked by unzip's test (its CRC over all 4 GiB).
        self.assertReadersPass(wide, names=["a.txt"], expected={"a.txt": b"a\n", "movie.ogg": None})
        tested = subprocess.run(["unzip", "-tq", wide], capture_output=True, text=True)
        self.assertEqual(tested.returncode, 0, tested.stdout + tested.stderr)


class CompactionTest(zf.PackageAssertions):
    def test_repeated_replacements_stay_bounded(self):
        work = self.scratch("compact-")
        pkg = os.path.join(work, "grow.zip")
        big = 8 << 20
        original = {f"text/line{n:02d}.txt": zf.text_bytes(_rng, 3000 + 500 * n) for n in range(20)}
        original["media/big.jpg"] = zf.noise_bytes(_rng, big)
        original["media/stable.jpg"] = zf.noise_bytes(_rng, 3 * big)
        comments = {f"text/line{n:02d}.txt": f"line {n}".encode() for n in range(0, 20, 3)}
        zf.make_pyzip(pkg, original, {"media/big.jpg", "media/stable.jpg"}, comments, b"keeps its comment")
        first = zf.Package(pkg, hold=True)
        kept = [n for n in original if n != "media/big.jpg"]

        rewrites, sizes = [], []
        for round_ in range(8):
            src = os.path.join(work, f"round{round_}")
            content = zf.noise_bytes(_rng, big)
            zf.write_tree(src, {"media/BIG.JPG" if round_ % 2 else "Media/big.jpg": content})
            inode = os.stat(pkg).st_ino
            result = zf.zipadd(pkg, src, "*.jpg")
            self.assertEqual(result.returncode, 0, zf.describe(result))
            self.assertNoLeftovers(pkg)
            rewrites.append(os.stat(pkg).st_ino != inode)
            now = zf.Package(pkg)
            live, size = now.live_bytes(), now.size
            sizes.append(size)
            # The add that pushes the unused space past half of the package may
            # leave it there for one add; never more than that.
            self.assertLessEqual(size, 2 * live + big + (64 << 10), f"round {round_}: sizes {sizes}")
            self.assertEqual({n.lower(): v for n, v in zf.summary(pkg).items()}["media/big.jpg"],
                             (zlib.crc32(content), big))
        # 8 MiB replaced in a 32 MiB package: the first adds append in place,
        # about every fourth one compacts.
        self.assertFalse(rewrites[0], f"the first replacement rewrote the package; sizes {sizes}")
        self.assertIn(sum(rewrites), range(1, 4), f"compactions {rewrites}, sizes {sizes}")
        # Every round's file replaced the entry under the package's spelling.
        expected = {n: original[n] for n in kept}
        expected["media/big.jpg"] = content
        self.assertContents(pkg, expected)
        self.assertReadersPass(pkg, expected=expected)
        self.assertUntouched(first, zf.Package(pkg), kept, moved=True)


if __name__ == "__main__":
    zf.main()
