#!/usr/bin/env bash
# make_videos.sh FRAMES_TOOL DIR: the test videos, made by ffmpeg from the
# sample rig's frames (see make_video_frames.cpp), 8 frames at 10 fps.
set -euo pipefail
tool=$1
dir=$2
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
"$tool" . 8
enc() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
frames() { echo "-framerate 10 -i $1_%02d.$2"; }

for side in left right; do
  enc $(frames $side bmp) -c:v libx264 -pix_fmt yuv420p $side.mp4
  enc $(frames $side bmp) -c:v mjpeg -q:v 2 $side.avi
  enc $(frames $side bmp) -c:v ffv1 $side.mkv
  enc $(frames $side pgm) -c:v ffv1 -pix_fmt gray gray_$side.mkv
done
enc $(frames left bmp) $(frames right bmp) -filter_complex hstack -c:v ffv1 sbs.mkv
enc $(frames left bmp) $(frames right bmp) -filter_complex hstack -c:v libx264 -pix_fmt yuv420p sbs.mp4
# What the command itself decodes them to, with the capture's conversion
# settings, for comparing colours (its matrix and range choice).
for kind in mp4 avi; do
  enc -i left.$kind -sws_flags bilinear+full_chroma_int -pix_fmt rgb24 ffmpeg_${kind}_%02d.ppm
done

# Frames missing, the others keeping their times: the fourth of the right
# camera, the first of the left one.
enc $(frames right bmp) -vf 'select=not(eq(n\,3))' -fps_mode passthrough -c:v ffv1 right_drop3.mkv
enc $(frames left bmp) -vf 'select=gt(n\,0)' -fps_mode passthrough -c:v ffv1 left_drop0.mkv

# Recordings that do not pair whole: the left camera's first five frames
# only, and the right camera's eight ten seconds after the left camera's.
enc $(frames left bmp) -frames:v 5 -c:v ffv1 left_5.mkv
enc $(frames right bmp) -output_ts_offset 10 -c:v ffv1 right_late.mkv

# Files that cannot be used as they are.
enc $(frames right bmp) -vf scale=320:240 -c:v ffv1 right_small.mkv
enc $(frames left bmp) $(frames right bmp) -filter_complex 'hstack,crop=1279:480:0:0' -c:v ffv1 sbs_odd.mkv
enc -f lavfi -i sine=frequency=440:duration=0.5 sound.wav
echo "not a video" > text.mp4
# Cut off: the MP4 loses its index (written last), the MKV its last frames.
head -c $(( $(stat -c %s left.mp4) / 2 )) left.mp4 > left_cut.mp4
head -c $(( $(stat -c %s left.mkv) * 5 / 8 )) left.mkv > left_cut.mkv

# JPEGs of the MJPEG file damaged (their start-of-image marker and the
# header after it overwritten): the fourth, and the fourth and fifth.
/usr/bin/python3 - <<'PY'
source = open("left.avi", "rb").read()
starts = []
while len(starts) < 5:
    starts.append(source.index(b"\xff\xd8\xff", starts[-1] + 1 if starts else 0))
for name, frames in (("left_damaged3.avi", [3]), ("left_damaged34.avi", [3, 4])):
    data = bytearray(source)
    for k in frames:
        data[starts[k]:starts[k] + 600] = bytes(600)
    open(name, "wb").write(bytes(data))
PY
