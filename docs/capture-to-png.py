#!/usr/bin/python3
"""Renders a `tmux capture-pane -e -p` capture (text with SGR colour sequences) as a PNG.

    tmux new-session -d -x 80 -y 25 -s shot 'build/relmark 4113'
    tmux capture-pane -e -p -t shot > start-screen.ansi
    docs/capture-to-png.py start-screen.ansi docs/start-screen.png

Needs python3-pil and fonts-dejavu-core. The block and shade characters of the frame are
drawn as rectangles and blends rather than taken from the font, so that they fill their
cells exactly as on a text console.
"""
import re
import sys

from PIL import Image, ImageDraw, ImageFont

COLUMNS, ROWS = 80, 25
CELL_WIDTH, CELL_HEIGHT = 10, 20
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"

# The 16 colours of a PC text console, in the terminal's order (SGR 30-37, then 90-97).
PALETTE = [
    (0x00, 0x00, 0x00), (0xAA, 0x00, 0x00), (0x00, 0xAA, 0x00), (0xAA, 0x55, 0x00),
    (0x00, 0x00, 0xAA), (0xAA, 0x00, 0xAA), (0x00, 0xAA, 0xAA), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0xFF, 0x55, 0x55), (0x55, 0xFF, 0x55), (0xFF, 0xFF, 0x55),
    (0x55, 0x55, 0xFF), (0xFF, 0x55, 0xFF), (0x55, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
DEFAULT_FOREGROUND, DEFAULT_BACKGROUND = 7, 0
SHADES = {"\u2591": 0.25, "\u2592": 0.5, "\u2593": 0.75}
SGR = re.compile(r"\x1b\[([0-9;]*)m")


def colour_256(n):
    if n < 16:
        return PALETTE[n]
    if n < 232:
        n -= 16
        levels = [0, 95, 135, 175, 215, 255]
        return (levels[n // 36], levels[n // 6 % 6], levels[n % 6])
    grey = 8 + (n - 232) * 10
    return (grey, grey, grey)


def parse(capture):
    """Cells as (character, foreground rgb, background rgb, bold), row by row."""
    cells = []
    foreground, background, bold, reverse = DEFAULT_FOREGROUND, DEFAULT_BACKGROUND, False, False
    for line in capture.split("\n")[:ROWS]:
        row = []
        position = 0
        for match in list(SGR.finditer(line)) + [None]:
            end = match.start() if match else len(line)
            for character in line[position:end]:
                fg = PALETTE[foreground] if isinstance(foreground, int) else foreground
                bg = PALETTE[background] if isinstance(background, int) else background
                row.append((character, bg, fg, bold) if reverse else (character, fg, bg, bold))
            if not match:
                break
            position = match.end()
            codes = [int(c) if c else 0 for c in match.group(1).split(";")]
            i = 0
            while i < len(codes):
                code = codes[i]
                if code == 0:
                    foreground, background, bold, reverse = DEFAULT_FOREGROUND, DEFAULT_BACKGROUND, False, False
                elif code == 1:
                    bold = True
                elif code == 22:
                    bold = False
                elif code == 7:
                    reverse = True
                elif code == 27:
                    reverse = False
                elif 30 <= code <= 37:
                    foreground = code - 30
                elif 90 <= code <= 97:
                    foreground = code - 90 + 8
                elif code == 39:
                    foreground = DEFAULT_FOREGROUND
                elif 40 <= code <= 47:
                    background = code - 40
                elif 100 <= code <= 107:
                    background = code - 100 + 8
                elif code == 49:
                    background = DEFAULT_BACKGROUND
                elif code in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
                    if code == 38:
                        foreground = colour_256(codes[i + 2])
                    else:
                        background = colour_256(codes[i + 2])
                    i += 2
                elif code in (38, 48) and i + 4 < len(codes) and codes[i + 1] == 2:
                    rgb = tuple(codes[i + 2:i + 5])
                    if code == 38:
                        foreground = rgb
                    else:
                        background = rgb
                    i += 4
                i += 1
        # Cells past the end of a captured line keep the colours in force there.
        fg = PALETTE[foreground] if isinstance(foreground, int) else foreground
        bg = PALETTE[background] if isinstance(background, int) else background
        while len(row) < COLUMNS:
            row.append((" ", fg, bg, False))
        cells.append(row[:COLUMNS])
    while len(cells) < ROWS:
        cells.append([(" ", PALETTE[DEFAULT_FOREGROUND], PALETTE[DEFAULT_BACKGROUND], False)] * COLUMNS)
    return cells


def blend(fg, bg, amount):
    return tuple(round(f * amount + b * (1 - amount)) for f, b in zip(fg, bg))


def render(cells, path):
    image = Image.new("RGB", (COLUMNS * CELL_WIDTH, ROWS * CELL_HEIGHT))
    draw = ImageDraw.Draw(image)
    font = ImageFont.truetype(FONT, 16)
    bold_font = ImageFont.truetype(FONT_BOLD, 16)
    for y, row in enumerate(cells):
        for x, (character, fg, bg, bold) in enumerate(row):
            left, top = x * CELL_WIDTH, y * CELL_HEIGHT
            right, bottom = left + CELL_WIDTH - 1, top + CELL_HEIGHT - 1
            middle = top + CELL_HEIGHT // 2
            draw.rectangle([left, top, right, bottom], fill=bg)
            if character == "\u2588":
                draw.rectangle([left, top, right, bottom], fill=fg)
            elif character == "\u2580":
                draw.rectangle([left, top, right, middle - 1], fill=fg)
            elif character == "\u2584":
                draw.rectangle([left, middle, right, bottom], fill=fg)
            elif character == "\u258C":
                draw.rectangle([left, top, left + CELL_WIDTH // 2 - 1, bottom], fill=fg)
            elif character == "\u2590":
                draw.rectangle([left + CELL_WIDTH // 2, top, right, bottom], fill=fg)
            elif character in SHADES:
                draw.rectangle([left, top, right, bottom], fill=blend(fg, bg, SHADES[character]))
            elif character != " ":
                draw.text((left, top + 1), character, font=bold_font if bold else font, fill=fg)
    image.save(path)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: capture-to-png.py CAPTURE.ansi OUTPUT.png")
    with open(sys.argv[1], encoding="utf-8") as capture:
        render(parse(capture.read()), sys.argv[2])


if __name__ == "__main__":
    main()
