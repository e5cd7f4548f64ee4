"""Documents with known values for bench-leaks, rendered in every accepted format.

Each renderer takes the generated text and its gold values (value, type) and
writes one file. Besides the body text, the values are also put where a
careless redactor misses them: .docx headers, footers, footnotes, comments,
tracked changes, hyperlinks and properties; PDF metadata, outline, a link, a
form field and two kinds of annotation. Scanned pages are the digital page
rendered by pdftoppm, skewed a little, with mild noise, wrapped as an
image-only PDF.
"""
import math
import os
import random
import re
import shutil
import subprocess
import tempfile

FONT_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
LINE_STEP = 14  # points between lines of a PDF rendering
TOP, BOTTOM = 60, 60  # margins in points
A4_HEIGHT = 841.89
LINES_PER_PAGE = int((A4_HEIGHT - TOP - BOTTOM) // LINE_STEP) + 1
WORD_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
REVIEW_DATE = "2024-03-05T10:00:00Z"


def first_of(gold, bucket):
    return next((v for v, b in gold if b == bucket), None)


def nth_value(gold, n):
    """The n-th value other than the first person's (who is already in the metadata),
    cycling, so that each side surface gets a different value when it can."""
    person = first_of(gold, "PERSON")
    values = [v for v, _ in gold if v != person] or [v for v, _ in gold]
    return values[n % len(values)]


def text_pages(text):
    """Pages of the A4 PDF rendering of this text (how every format counts pages)."""
    return max(1, math.ceil(len(text.split("\n")) / LINES_PER_PAGE))


# ------------------------------------------------------------------ text and Markdown

def render_txt(text, gold, path):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text + "\n")


def render_md(text, gold, path):
    lines = text.split("\n")
    head = next((l for l in lines if l.strip()), "Document").strip()
    body = ["# " + head, ""] + lines[1:]
    email = first_of(gold, "EMAIL")
    if email:
        body += ["", "Contact: [write to us](mailto:%s)" % email]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(body) + "\n")


# ------------------------------------------------------------------ .docx

def _xml_escape(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def _add_part(document, name, content_type, reltype, xml):
    """A new XML part of the package, related from the main document part."""
    from docx.opc.packuri import PackURI
    from docx.opc.part import Part

    part = Part(PackURI(name), content_type, xml.encode("utf-8"), document.part.package)
    document.part.relate_to(part, reltype)


def _footnote(document, value):
    from docx.opc.constants import CONTENT_TYPE as CT, RELATIONSHIP_TYPE as RT
    from docx.oxml import parse_xml

    xml = ('<w:footnotes xmlns:w="%s">'
           '<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>'
           '<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p>'
           '</w:footnote><w:footnote w:id="1"><w:p><w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr>'
           '<w:footnoteRef/></w:r><w:r><w:t xml:space="preserve"> Reference: %s</w:t></w:r></w:p></w:footnote>'
           '</w:footnotes>' % (WORD_NS, _xml_escape(value)))
    _add_part(document, "/word/footnotes.xml", CT.WML_FOOTNOTES, RT.FOOTNOTES, xml)
    p = document.paragraphs[0]
    p._p.append(parse_xml('<w:r xmlns:w="%s"><w:rPr><w:vertAlign w:val="superscript"/></w:rPr>'
                          '<w:footnoteReference w:id="1"/></w:r>' % WORD_NS))


def _comment(document, author, value):
    from docx.opc.constants import CONTENT_TYPE as CT, RELATIONSHIP_TYPE as RT
    from docx.oxml import parse_xml

    initials = "".join(w[0] for w in author.split()[:3]) if author else "R"
    xml = ('<w:comments xmlns:w="%s"><w:comment w:id="0" w:author="%s" w:initials="%s" w:date="%s">'
           '<w:p><w:r><w:t xml:space="preserve">Please check %s</w:t></w:r></w:p></w:comment></w:comments>'
           % (WORD_NS, _xml_escape(author or "Reviewer"), _xml_escape(initials), REVIEW_DATE, _xml_escape(value)))
    _add_part(document, "/word/comments.xml", CT.WML_COMMENTS, RT.COMMENTS, xml)
    p = document.paragraphs[min(1, len(document.paragraphs) - 1)]._p
    p.insert(0, parse_xml('<w:commentRangeStart xmlns:w="%s" w:id="0"/>' % WORD_NS))
    p.append(parse_xml('<w:commentRangeEnd xmlns:w="%s" w:id="0"/>' % WORD_NS))
    p.append(parse_xml('<w:r xmlns:w="%s"><w:commentReference w:id="0"/></w:r>' % WORD_NS))


def _tracked_changes(document, author, inserted, deleted):
    """A paragraph whose text was revised with changes tracked: one insertion, one deletion."""
    from docx.oxml import parse_xml

    who = _xml_escape(author or "Reviewer")
    p = parse_xml('<w:p xmlns:w="%s"><w:r><w:t xml:space="preserve">Updated details: </w:t></w:r>'
                  '<w:ins w:id="901" w:author="%s" w:date="%s"><w:r><w:t>%s</w:t></w:r></w:ins>'
                  '<w:del w:id="902" w:author="%s" w:date="%s"><w:r><w:delText>%s</w:delText></w:r></w:del></w:p>'
                  % (WORD_NS, who, REVIEW_DATE, _xml_escape(inserted), who, REVIEW_DATE, _xml_escape(deleted)))
    body = document.element.body
    body.insert(len(body) - 1, p)  # before the section properties, which close the body


def render_docx(text, gold, path):
    import docx
    from docx.opc.constants import RELATIONSHIP_TYPE as RT
    from docx.oxml import OxmlElement
    from docx.oxml.ns import qn

    d = docx.Document()
    for line in text.split("\n"):
        d.add_paragraph(line)
    person = first_of(gold, "PERSON")
    sec = d.sections[0]
    if person:
        sec.header.paragraphs[0].text = "Prepared for " + person
        d.core_properties.author = person
        d.core_properties.title = "Statement of " + person
    other = first_of(gold, "PHONE") or first_of(gold, "ADDRESS")
    if other:
        sec.footer.paragraphs[0].text = "Contact " + other
    email = first_of(gold, "EMAIL")
    if email:
        p = d.add_paragraph("Write to ")
        r_id = p.part.relate_to("mailto:" + email, RT.HYPERLINK, is_external=True)
        link = OxmlElement("w:hyperlink")
        link.set(qn("r:id"), r_id)
        run = OxmlElement("w:r")
        t = OxmlElement("w:t")
        t.text = "our office"
        run.append(t)
        link.append(run)
        p._p.append(link)
    if gold:
        _footnote(d, nth_value(gold, 0))
        _comment(d, person, nth_value(gold, 1))
        _tracked_changes(d, person, nth_value(gold, 2), nth_value(gold, 3))
    d.save(path)


# ------------------------------------------------------------------ PDF

def _font():
    from reportlab.pdfbase import pdfmetrics
    from reportlab.pdfbase.ttfonts import TTFont

    if not os.path.exists(FONT_PATH):
        return "Helvetica"
    if "DejaVu" not in pdfmetrics.getRegisteredFontNames():
        pdfmetrics.registerFont(TTFont("DejaVu", FONT_PATH))
    return "DejaVu"


def _pdf_side_values(c, gold, y):
    """A link, a form field, a note and a free-text annotation below the text at height y."""
    email = first_of(gold, "EMAIL")
    if email:
        c.drawString(50, y, "Write to our office")
        c.linkURL("mailto:" + email, (50, y - 4, 160, y + 10), relative=0)
    field = nth_value(gold, 0)
    c.drawString(50, y - 30, "Reference:")
    c.acroForm.textfield(name="reference", x=110, y=y - 34, width=300, height=16, value=field,
                         borderWidth=0, fontSize=9)
    c.textAnnotation("Checked with " + nth_value(gold, 1), Rect=(440, y - 34, 458, y - 16), relative=0)
    # reportlab writes /DA without brackets unless it is given as a PDF string.
    c.freeTextAnnotation("Note: " + nth_value(gold, 2), DA="(/Helv 9 Tf 0 g)",
                         Rect=(50, y - 70, 400, y - 54), relative=0)


def _wrapped(line, font, width):
    """The line in pieces that fit the width at 10 points, broken between words:
    a letter's long sentence would otherwise run off the page, its end unreadable."""
    from reportlab.pdfbase.pdfmetrics import stringWidth

    pieces, current = [], ""
    for word in re.split(r"(?<=\S)(?= )", line):  # each word keeps the spaces before it
        if current and stringWidth(current + word, font, 10) > width:
            pieces.append(current)
            current = word.lstrip(" ")
        else:
            current += word
    return pieces + [current]


def render_pdf(text, gold, path, side_values=True, break_at=None):
    """A digital PDF, one line of text a line; break_at starts a new page at that line."""
    from reportlab.lib.pagesizes import A4
    from reportlab.pdfgen import canvas

    font = _font()
    c = canvas.Canvas(path, pagesize=A4)
    person = first_of(gold, "PERSON")
    if person:
        c.setAuthor(person)
        c.setTitle("Statement of " + person)
    w, h = A4
    if person:
        c.bookmarkPage("p1")
        c.addOutlineEntry("Letter to " + person, "p1", level=0)
    y = h - TOP
    c.setFont(font, 10)
    for i, line in enumerate(text.split("\n")):
        for j, piece in enumerate(_wrapped(line, font, w - 100)):
            if y < BOTTOM or (i == break_at and j == 0):
                c.showPage()
                c.setFont(font, 10)
                y = h - TOP
            c.drawString(50, y, piece)
            y -= LINE_STEP
    if side_values and gold:
        if y < BOTTOM + 90:
            c.showPage()
            c.setFont(font, 10)
            y = h - TOP
        _pdf_side_values(c, gold, y - 20)
    c.showPage()
    c.save()


def scan_pdf(src, dst, rng, pages=None):
    """An image-only PDF of src's pages (all, or the 1-based `pages`) as a scanner makes
    them: 200-300 dpi greyscale, skewed by up to 1.5 degrees, mild noise, JPEG."""
    import numpy
    from PIL import Image

    dpi = rng.choice((200, 250, 300))
    work = tempfile.mkdtemp(prefix="scan_", dir=os.path.dirname(dst))
    try:
        cmd = ["pdftoppm", "-r", str(dpi), "-gray"]
        if pages:
            cmd += ["-f", str(min(pages)), "-l", str(max(pages))]
        subprocess.run(cmd + [src, work + "/p"], check=True, timeout=120)
        images = []
        for name in sorted(os.listdir(work)):
            im = Image.open(os.path.join(work, name)).convert("L")
            im = im.rotate(rng.uniform(-1.5, 1.5), resample=Image.BICUBIC, fillcolor=255)
            noise = numpy.random.default_rng(rng.getrandbits(32)).normal(0, 12, (im.height, im.width))
            px = numpy.clip(numpy.asarray(im, dtype=numpy.float32) + noise, 0, 255).astype(numpy.uint8)
            images.append(Image.fromarray(px, "L"))
        images[0].save(dst, "PDF", resolution=float(dpi), save_all=True, append_images=images[1:], quality=80)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def render_scan(text, gold, path, rng):
    digital = path + ".digital.pdf"
    render_pdf(text, gold, digital, side_values=False)
    try:
        scan_pdf(digital, path, rng)
    finally:
        os.unlink(digital)


def render_mixed(text, gold, path, rng):
    """Page 1 digital (with the metadata and outline), page 2 the scanned rest of the text."""
    lines = text.split("\n")
    digital, scanned = path + ".digital.pdf", path + ".scan.pdf"
    try:
        render_pdf(text, gold, digital, side_values=False, break_at=max(1, len(lines) // 2))
        scan_pdf(digital, scanned, rng, pages=[2])
        subprocess.run(["qpdf", digital, "--pages", digital, "1", scanned, "1", "--", path], check=True, timeout=120)
    finally:
        for p in (digital, scanned):
            if os.path.exists(p):
                os.unlink(p)


RENDERERS = {"txt": render_txt, "md": render_md, "docx": render_docx, "pdf": render_pdf,
             "scan": render_scan, "mixed": render_mixed}
OCR_FORMATS = ("scan", "mixed")
PDF_FORMATS = ("pdf",) + OCR_FORMATS


def render(fmt, text, gold, path, seed):
    if fmt in OCR_FORMATS:
        # Each document's noise and skew depend on its seed only, not on the formats chosen.
        RENDERERS[fmt](text, gold, path, random.Random(seed * 7 + len(fmt)))
    else:
        RENDERERS[fmt](text, gold, path)
