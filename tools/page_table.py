#!/usr/bin/env python3
"""Builds the page table the program carries: every file of the page, and the
fonts it uses, Brotli-compressed and keyed by path, with the SHA-256 source
expressions of its scripts for the content security policy.

usage: page_table.py WEB_DIR OUT_FILE

WEB_DIR holds the page (plain ES modules, CSS, HTML) and, under node_modules,
the font and script packages that scripts/setup installs. What serves
development only (the npm files and packages, the lint settings, the page's
own tests) stays out of the table. The files of a script package that the
page loads become /vendor/<name>/<path>, served from the page's own origin
(pdf.js reads drawing sheets; its worker must come from there too). Each font
package's CSS for the
weights used is rewritten to serve its files from /fonts/ and becomes the
entry /fonts/<package>.css; the font files it names become /fonts/<file>.
The Arabic text face comes from a Debian font package (its marks, the
tanween of «يوماً», sit on their letters in the window's engine): its files
become /fonts/<file> and their rules /fonts/<name>.css, for Arabic letters
only, so Latin text keeps its own face.
The layout of the output is described in src/platform/page_table.h.
"""
import base64
import hashlib
import os
import re
import struct
import sys

import brotli

# Font packages, their subsets and weights.
FONTS = [
    ("ibm-plex-sans-arabic", ["arabic", "latin", "latin-ext"]),
    ("ibm-plex-sans", ["cyrillic", "cyrillic-ext", "greek", "latin", "latin-ext", "vietnamese"]),
]
WEIGHTS = ["400", "600", "700"]
# Debian font files: the CSS entry, the family, and (weight, file) pairs.
SYSTEM_FONTS = [
    ("noto-sans-arabic-ui", "Noto Sans Arabic UI", [
        ("400", "/usr/share/fonts/truetype/noto/NotoSansArabicUI-Regular.ttf"),
        ("700", "/usr/share/fonts/truetype/noto/NotoSansArabicUI-Bold.ttf"),
    ]),
]
ARABIC_RANGE = ("U+0600-06FF,U+0750-077F,U+0870-088E,U+0890-0891,U+0897-08E1,U+08E3-08FF,"
                "U+200C-200E,U+2010-2011,U+204F,U+2E41,U+FB50-FDFF,U+FE70-FE74,U+FE76-FEFC")
# Script packages: where they go under /vendor/, the package folder, the files taken.
VENDOR = [
    ("pdfjs", "pdfjs-dist", ["LICENSE", "build/pdf.min.mjs", "build/pdf.worker.min.mjs",
                             "wasm/openjpeg.wasm", "wasm/openjpeg_nowasm_fallback.js",
                             "wasm/jbig2.wasm", "wasm/jbig2_nowasm_fallback.js"]),
]
SKIP = {"package.json", "package-lock.json", "node_modules", "eslint.config.js", "tests"}
INLINE_SCRIPT = re.compile(rb"<script(?![^>]*\bsrc=)[^>]*>(.*?)</script>", re.S | re.I)


def source_hash(data):
    return "'sha256-" + base64.b64encode(hashlib.sha256(data).digest()).decode() + "'"


def page_files(web):
    for root, dirs, files in os.walk(web):
        dirs[:] = sorted(d for d in dirs if d not in SKIP and not d.startswith("."))
        for name in sorted(files):
            if name in SKIP or name.startswith("."):
                continue
            path = os.path.join(root, name)
            key = "/" + os.path.relpath(path, web).replace(os.sep, "/")
            with open(path, "rb") as f:
                yield key, f.read()


def font_files(web):
    for package, subsets in FONTS:
        folder = os.path.join(web, "node_modules", "@fontsource", package)
        if not os.path.isdir(folder):
            sys.exit(f"page_table: {folder} is missing; run scripts/setup")
        css = []
        for weight in WEIGHTS:
            with open(os.path.join(folder, f"{weight}.css"), encoding="utf-8") as f:
                text = f.read()
            for block in re.findall(r"/\* (\S+) \*/\s*(@font-face \{.*?\})", text, re.S):
                name, rule = block
                subset = name[len(package) + 1:].rsplit(f"-{weight}-normal", 1)[0]
                if subset not in subsets:
                    continue
                for file in re.findall(r"url\(\./files/([^)]+)\)", rule):
                    with open(os.path.join(folder, "files", file), "rb") as f:
                        yield "/fonts/" + file, f.read()
                css.append(f"/* {name} */\n" + rule.replace("url(./files/", "url(/fonts/"))
        yield f"/fonts/{package}.css", ("\n".join(css) + "\n").encode()


def system_font_files():
    for entry, family, faces in SYSTEM_FONTS:
        css = []
        for weight, path in faces:
            if not os.path.isfile(path):
                sys.exit(f"page_table: {path} is missing; run scripts/setup")
            name = os.path.basename(path)
            with open(path, "rb") as f:
                yield "/fonts/" + name, f.read()
            css.append("@font-face {\n"
                       f"  font-family: '{family}';\n  font-style: normal;\n  font-display: swap;\n"
                       f"  font-weight: {weight};\n  src: url(/fonts/{name}) format('truetype');\n"
                       f"  unicode-range: {ARABIC_RANGE};\n}}")
        yield f"/fonts/{entry}.css", ("\n".join(css) + "\n").encode()


def vendor_files(web):
    for name, package, files in VENDOR:
        folder = os.path.join(web, "node_modules", package)
        if not os.path.isdir(folder):
            sys.exit(f"page_table: {folder} is missing; run scripts/setup")
        for file in files:
            with open(os.path.join(folder, file), "rb") as f:
                yield f"/vendor/{name}/{file}", f.read()


def build(web):
    entries = dict(page_files(web))
    for key, data in list(font_files(web)) + list(system_font_files()) + list(vendor_files(web)):
        entries[key] = data
    scripts = sorted(source_hash(d) for k, d in entries.items() if k.endswith((".js", ".mjs")))
    items = []
    for key in sorted(entries, key=lambda k: k.encode()):
        data = entries[key]
        inline = []
        if key.endswith(".html"):
            inline = sorted(source_hash(m) for m in INLINE_SCRIPT.findall(data) if m.strip())
        items.append((key.encode(), brotli.compress(data, quality=11), len(data), " ".join(inline).encode()))
    return items, " ".join(scripts).encode()


def write(items, scripts, out):
    header = 8 + 12
    index = header + 7 * 4 * len(items)
    blob = bytearray()
    def place(data):
        off = index + len(blob)
        blob.extend(data)
        return off
    hash_off = place(scripts)
    words = []
    for key, packed, raw_len, inline in items:
        words += [place(key), len(key), place(packed), len(packed), raw_len, place(inline), len(inline)]
    tmp = out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(b"ORVPT1\0\0" + struct.pack("<3I", len(items), hash_off, len(scripts)))
        f.write(struct.pack(f"<{len(words)}I", *words))
        f.write(blob)
    os.replace(tmp, out)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    items, scripts = build(sys.argv[1])
    write(items, scripts, sys.argv[2])


if __name__ == "__main__":
    main()
