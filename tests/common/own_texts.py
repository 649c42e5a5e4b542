"""The program's own Hungarian texts, read from their one table,
text/texts.cpp, so that the tests expect what the program says without a
copy of their own: text("kInstallFailed", 3, log) is the entry with its
{1}, {2} filled in, as a str (bytes arguments are decoded as UTF-8, or as
Windows-1250 when they are not UTF-8)."""
import os
import re

_TABLE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                      "text", "texts.cpp")
_ENTRY = re.compile(r'Entry\{Hu::(k\w+),\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\}')
_LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
_ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'"}


def _unescape(literal):
    return re.sub(r"\\(.)", lambda m: _ESCAPES[m.group(1)], literal)


def _read_table():
    with open(_TABLE, encoding="utf-8") as f:
        source = f.read()
    return {m.group(1): "".join(_unescape(s) for s in _LITERAL.findall(m.group(2)))
            for m in _ENTRY.finditer(source)}


TEXTS = _read_table()


def _as_text(arg):
    if isinstance(arg, bytes):
        try:
            return arg.decode("utf-8")
        except UnicodeDecodeError:
            return arg.decode("cp1250")
    return str(arg)


def text(name, *args):
    """The entry name, its {N} replaced by args[N-1]."""
    return re.sub(r"\{([1-9])\}", lambda m: _as_text(args[int(m.group(1)) - 1]), TEXTS[name])


def text_bytes(name, *args, encoding="utf-8"):
    """The entry in encoding, its {N} replaced by the bytes args[N-1] as
    they are (paths as the system gives them)."""
    parts = re.split(r"\{([1-9])\}", TEXTS[name])
    out = b""
    for i, part in enumerate(parts):
        if i % 2:
            arg = args[int(part) - 1]
            out += arg if isinstance(arg, bytes) else str(arg).encode(encoding)
        else:
            out += part.encode(encoding)
    return out


def parts(name, encoding="utf-8"):
    """The entry's words between its {N}, as bytes in encoding: what a
    message holds whatever was filled in."""
    return [part.encode(encoding) for part in re.split(r"\{[1-9]\}", TEXTS[name])]
