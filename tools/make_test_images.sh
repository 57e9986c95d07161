#!/usr/bin/env bash
# Regenerates the image reader fixtures in tests/data/ and the fuzzing seeds.
# The pixel patterns are the ones the tests compute (tests/image/Patterns.h):
#   colour (x, y) = ((37x + 11) % 256, (53y + 17) % 256, (29(x + y) + 101) % 256)
#   grey   (x, y) = (23x + 41y + 3) % 256
# ImageMagick writes the files; Python writes the sources and the variants
# that ImageMagick does not produce (short palette, top-down rows, CR line ends).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=$root/tests/data
seeds=$root/tests/fuzz/seeds
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$data" "$seeds/bmp" "$seeds/pnm" "$seeds/png" "$seeds/jpeg"

pattern() {  # pattern KIND W H OUT: a plain PPM (rgb) or PGM (gray) source
  python3 - "$@" <<'PY'
import sys
kind, w, h, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
body = bytearray()
for y in range(h):
    for x in range(w):
        if kind == "rgb":
            body += bytes([(37 * x + 11) % 256, (53 * y + 17) % 256, (29 * (x + y) + 101) % 256])
        else:
            body.append((23 * x + 41 * y + 3) % 256)
magic = b"P6" if kind == "rgb" else b"P5"
open(out, "wb").write(magic + b"\n%d %d\n255\n" % (w, h) + body)
PY
}

pattern rgb 7 5 "$tmp/rgb_7x5.ppm"
pattern gray 7 5 "$tmp/gray_7x5.pgm"
for w in 1 3 641; do
  h=$([ "$w" = 1 ] && echo 4 || echo 2)
  pattern rgb "$w" "$h" "$tmp/rgb_w$w.ppm"
  convert "$tmp/rgb_w$w.ppm" -type truecolor "$data/rgb_w${w}_v5.bmp"
  convert "$tmp/rgb_w$w.ppm" -type truecolor "BMP3:$data/rgb_w${w}_bmp3.bmp"
done

# Default format: 124-byte info header, pixels at 138.
convert "$tmp/rgb_7x5.ppm" -type truecolor "$data/magick_default_24.bmp"
convert "$tmp/rgb_7x5.ppm" -type truecolor "BMP3:$data/rgb_7x5_bmp3.bmp"
# 32 bits: uncompressed in BMP3, bit fields (compression 3) in the default format.
convert "$tmp/rgb_7x5.ppm" -alpha on -define bmp3:alpha=true "BMP3:$data/rgb_7x5_bmp3_32.bmp"
convert "$tmp/rgb_7x5.ppm" -alpha on "$data/rgb_7x5_bitfields_32.bmp"
# Grey written as 24 bits with a 108-byte info header, pixels at 122.
convert "$tmp/gray_7x5.pgm" -type grayscale "$data/gray_7x5_v4.bmp"
# 8-bit palettes: BMP3 (pixels at 1078) and the default format (at 1162).
convert "$tmp/rgb_7x5.ppm" -type palette -compress none "BMP3:$data/palette_7x5_bmp3.bmp"
convert "$tmp/rgb_7x5.ppm" -type palette -compress none "$data/palette_7x5_v5.bmp"
# PNM with comments; 16-bit and plain-text forms that the reader refuses.
convert "$tmp/rgb_7x5.ppm" -set comment "written by convert" "$data/rgb_7x5_comment.ppm"
convert "$tmp/gray_7x5.pgm" -set comment "written by convert" "$data/gray_7x5_comment.pgm"
convert "$tmp/gray_7x5.pgm" -depth 16 "$data/gray16_7x5.pgm"
convert "$tmp/rgb_7x5.ppm" -compress none "$data/rgb_7x5_plain.ppm"

python3 - "$data" <<'PY'
import struct, sys
data = sys.argv[1]

# Short palette: the BMP3 palette file cut to the entries in use, the pixel
# offset and colour count adjusted (as small-palette writers store them).
b = bytearray(open(data + "/palette_7x5_bmp3.bmp", "rb").read())
pixels = b[1078:]
used = max(pixels) + 1
head = b[:54] + b[54:54 + 4 * used]
struct.pack_into("<I", head, 10, len(head))
struct.pack_into("<I", head, 46, used)
out = head + pixels
struct.pack_into("<I", out, 2, len(out))
open(data + "/palette_7x5_short.bmp", "wb").write(out)

# Top-down rows: negative height, rows in image order.
b = bytearray(open(data + "/rgb_7x5_bmp3.bmp", "rb").read())
w, h = struct.unpack_from("<ii", b, 18)
row = (w * 3 + 3) // 4 * 4
rows = [b[54 + i * row:54 + (i + 1) * row] for i in range(h)]
struct.pack_into("<i", b, 22, -h)
b[54:] = b"".join(reversed(rows))
open(data + "/rgb_7x5_topdown.bmp", "wb").write(b)

# Header lines ended by CR LF, a lone CR after the last token.
src = open(data + "/gray_7x5_comment.pgm", "rb").read()
samples = src[-35:]
open(data + "/gray_7x5_crlf.pgm", "wb").write(b"P5\r\n# CR LF lines\r\n7\r\n5\r\n255\r" + samples)
PY

# PNG from ImageMagick: colour, grey, palette, interlaced; 16-bit and alpha
# files that the reader refuses.
convert "$tmp/rgb_7x5.ppm" "PNG24:$data/rgb_7x5.png"
convert "$tmp/gray_7x5.pgm" -define png:color-type=0 -define png:bit-depth=8 "$data/gray_7x5.png"
convert "$tmp/rgb_7x5.ppm" "PNG8:$data/palette_7x5.png"
convert "$tmp/rgb_7x5.ppm" -interlace PNG "PNG24:$data/rgb_7x5_interlaced.png"
convert "$tmp/rgb_7x5.ppm" -depth 16 "PNG48:$data/rgb16_7x5.png"
convert "$tmp/rgb_7x5.ppm" -alpha on "PNG32:$data/rgba_7x5.png"
# JPEG from OpenCV (baseline colour and grey) and ImageMagick (progressive,
# CMYK); OpenCV's decoding of each is kept beside it as PPM/PGM.
convert "$tmp/rgb_7x5.ppm" -resize 40x24\! "$tmp/rgb_40x24.ppm"
convert "$tmp/rgb_7x5.ppm" -interlace JPEG -quality 90 "$data/rgb_7x5_progressive.jpg"
convert "$tmp/rgb_7x5.ppm" -colorspace CMYK "$data/cmyk_7x5.jpg"
/usr/bin/python3 - "$tmp" "$data" <<'PY'
import sys, cv2
tmp, data = sys.argv[1], sys.argv[2]
colour = cv2.imread(tmp + "/rgb_40x24.ppm", cv2.IMREAD_COLOR)
cv2.imwrite(data + "/rgb_40x24.jpg", colour, [cv2.IMWRITE_JPEG_QUALITY, 90])
cv2.imwrite(data + "/gray_40x24.jpg", cv2.cvtColor(colour, cv2.COLOR_BGR2GRAY), [cv2.IMWRITE_JPEG_QUALITY, 90])
for name in ("rgb_40x24", "rgb_7x5_progressive"):
    cv2.imwrite(data + "/%s_decoded.ppm" % name, cv2.imread(data + "/%s.jpg" % name, cv2.IMREAD_COLOR))
cv2.imwrite(data + "/gray_40x24_decoded.pgm", cv2.imread(data + "/gray_40x24.jpg", cv2.IMREAD_GRAYSCALE))
PY

cp "$data/rgb_7x5.png" "$data/palette_7x5.png" "$data/rgb_7x5_interlaced.png" "$seeds/png/"
cp "$data/rgb_40x24.jpg" "$data/gray_40x24.jpg" "$data/rgb_7x5_progressive.jpg" "$seeds/jpeg/"
cp "$data/rgb_7x5_bmp3.bmp" "$data/palette_7x5_short.bmp" "$data/rgb_w3_v5.bmp" \
   "$data/rgb_7x5_bmp3_32.bmp" "$data/rgb_7x5_topdown.bmp" "$seeds/bmp/"
cp "$data/rgb_7x5_comment.ppm" "$data/gray_7x5_crlf.pgm" "$data/gray16_7x5.pgm" "$seeds/pnm/"
echo "fixtures written to $data"
