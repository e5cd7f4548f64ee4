#!/usr/bin/env python3
"""Writes the sample letter as letter.txt, letter.docx and letter.pdf (a
digital PDF with a text layer). Every name, number and address in it is made
up. Needs python3-docx and python3-reportlab (both in scripts/deps.sh); run
from this folder: python3 make_letter.py"""
import docx
from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas

LETTER = [
    "Ms Mira Tollan",
    "14 Wattle Street",
    "Fitzroy VIC 3065",
    "",
    "18 March 2024",
    "",
    "Dear Ms Tollan,",
    "",
    "Thank you for your call on 0412 345 678 about your 2023 tax return.",
    "Your refund of $1,240.00 will be paid into BSB 063-000, account 1234 5678.",
    "If anything is unclear, write to me at daniel.okafor@harbourtax.example.",
    "",
    "Yours sincerely,",
    "Daniel Okafor",
    "Harbour Tax Advisers Pty Ltd",
]

with open("letter.txt", "w", encoding="utf-8") as f:
    f.write("\n".join(LETTER) + "\n")

d = docx.Document()
for line in LETTER:
    d.add_paragraph(line)
d.core_properties.author = "Daniel Okafor"
d.save("letter.docx")

c = canvas.Canvas("letter.pdf", pagesize=A4, invariant=1)
c.setFont("Helvetica", 11)
y = 770
for line in LETTER:
    c.drawString(72, y, line)
    y -= 16
c.showPage()
c.save()
