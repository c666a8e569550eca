#!/usr/bin/env python3
"""Writes the three small books the self-test imports into Tests/Fixtures.

Run from anywhere; the output is deterministic, so rerunning changes nothing. The files are
committed, so neither the build nor the tests run this.
"""
import pathlib
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "Tests" / "Fixtures"

# A fixed timestamp keeps the archives byte-for-byte stable.
STAMP = (2020, 1, 1, 0, 0, 0)

SENTENCES = [
    "The lighthouse keeper climbed the spiral stairs before dawn.",
    "Salt wind rattled the windows while the lamp turned slowly above the sea.",
    "She wrote the weather in a small book and counted the ships that passed.",
    "Each evening the tide returned the same driftwood to the narrow beach.",
    "Nobody in the village remembered who had built the tower or why.",
]


def paragraphs(count):
    # Sentences rotate so that neighbouring paragraphs differ.
    return [" ".join(SENTENCES[(i + j) % len(SENTENCES)] for j in range(len(SENTENCES)))
            for i in range(count)]


def write_zip(path, entries):
    with zipfile.ZipFile(path, "w") as archive:
        for name, data, compress in entries:
            info = zipfile.ZipInfo(name, STAMP)
            info.compress_type = zipfile.ZIP_DEFLATED if compress else zipfile.ZIP_STORED
            archive.writestr(info, data)


def make_epub():
    chapters = []
    for number, start in ((1, 0), (2, 12)):
        body = "".join(f"<p>{p}</p>" for p in paragraphs(24)[start:start + 12])
        chapters.append(
            f'<?xml version="1.0" encoding="utf-8"?>\n'
            f'<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Chapter {number}</title></head>'
            f"<body><h1>Chapter {number}</h1>{body}</body></html>\n")
    container = (
        '<?xml version="1.0"?>\n'
        '<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
        '<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
        "</rootfiles></container>\n")
    opf = (
        '<?xml version="1.0" encoding="utf-8"?>\n'
        '<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">'
        '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
        '<dc:identifier id="id">urn:uuid:7b4f2a8e-0c1d-4e5f-9a6b-3c2d1e0f9a8b</dc:identifier>'
        "<dc:title>The Lighthouse Keeper</dc:title><dc:creator>A. Sample</dc:creator>"
        "<dc:language>en</dc:language></metadata>"
        '<manifest><item id="c1" href="chapter1.xhtml" media-type="application/xhtml+xml"/>'
        '<item id="c2" href="chapter2.xhtml" media-type="application/xhtml+xml"/></manifest>'
        '<spine><itemref idref="c1"/><itemref idref="c2"/></spine></package>\n')
    write_zip(OUT / "sample.epub", [
        ("mimetype", "application/epub+zip", False),
        ("META-INF/container.xml", container, True),
        ("OEBPS/content.opf", opf, True),
        ("OEBPS/chapter1.xhtml", chapters[0], True),
        ("OEBPS/chapter2.xhtml", chapters[1], True),
    ])


def make_docx():
    w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"

    def para(text, style=None):
        props = f'<w:pPr><w:pStyle w:val="{style}"/></w:pPr>' if style else ""
        return f"<w:p>{props}<w:r><w:t>{text}</w:t></w:r></w:p>"

    body = para("Notes from the Harbour", "Heading1")
    body += "".join(para(p) for p in paragraphs(3))
    body += para("Second Watch", "Heading2")
    body += "".join(para(p) for p in paragraphs(5)[3:])
    document = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                f'<w:document xmlns:w="{w}"><w:body>{body}</w:body></w:document>\n')
    content_types = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/word/document.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
        "</Types>\n")
    rels = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" '
        'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" '
        'Target="word/document.xml"/></Relationships>\n')
    write_zip(OUT / "headed.docx", [
        ("[Content_Types].xml", content_types, True),
        ("_rels/.rels", rels, True),
        ("word/document.xml", document, True),
    ])


def make_pdf():
    def escape(text):
        return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")

    pages = []
    for lines in (SENTENCES, list(reversed(SENTENCES))):
        ops = ["BT", "/F1 12 Tf", "72 720 Td", "16 TL"]
        ops += [f"({escape(line)}) Tj T*" for line in lines]
        ops.append("ET")
        pages.append("\n".join(ops).encode("latin-1"))

    objects = []  # object n is objects[n - 1]
    objects.append(b"<< /Type /Catalog /Pages 2 0 R >>")
    kids = " ".join(f"{4 + 2 * i} 0 R" for i in range(len(pages)))
    objects.append(f"<< /Type /Pages /Kids [{kids}] /Count {len(pages)} >>".encode())
    objects.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    for i, stream in enumerate(pages):
        content = 5 + 2 * i
        objects.append(
            f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
            f"/Resources << /Font << /F1 3 0 R >> >> /Contents {content} 0 R >>".encode())
        objects.append(b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream")

    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    (OUT / "test.pdf").write_bytes(bytes(out))


if __name__ == "__main__":
    OUT.mkdir(parents=True, exist_ok=True)
    make_epub()
    make_docx()
    make_pdf()
