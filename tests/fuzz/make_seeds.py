#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into corpus/<target>/.

Small real inputs: the repository's line models, tiny JPEG and PNG pictures
and AVI files made with ffmpeg (and ImageMagick for the CMYK and progressive
JPEGs), camera frames in each V4L2 pixel format, region arguments. Targets
that read their input through FuzzedDataProvider take their numbers from the
end of the input, so those seeds are a payload followed by the numbers, last
one first. Run from anywhere: python3 tests/fuzz/make_seeds.py

It only writes its own files. The other seeds stay: the inputs of past
findings (kept so that every run tries them again), and the seeds of the
targets whose input is all numbers (correspondence search, geometry, counter
reader, frame pipeline), which are what fuzzing found, reduced to one input
per code edge:
  build-fuzz/fuzz/TARGET -merge=1 -use_counters=0 NEW_DIR tests/fuzz/corpus/TARGET
"""
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CORPUS = os.path.join(HERE, "corpus")


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


class Tail:
    """The numbers a FuzzedDataProvider reads from the input's end."""

    def __init__(self):
        self.parts = []

    def integral(self, value, low, high):
        span = high - low
        raw = value - low
        count = 0
        while count < 8 and (span >> (8 * count)) > 0:
            count += 1
        # The first byte read (the last of the input) is the most significant.
        self.parts.append(raw.to_bytes(count, "big")[::-1] if count else b"")
        return self

    def boolean(self, value):
        return self.integral(1 if value else 0, 0, 255)

    def bytes(self):
        return b"".join(reversed(self.parts))


def media(work):
    def ffmpeg(name, *args):
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        *args[:1], *args[1:], os.path.join(work, name)], check=True)
    ffmpeg("rgb.jpg", "testsrc=size=16x16:rate=1", "-frames:v", "1")
    ffmpeg("grey.jpg", "testsrc=size=24x16:rate=1", "-frames:v", "1", "-pix_fmt", "gray")
    ffmpeg("rgb.png", "testsrc=size=16x12:rate=1", "-frames:v", "1")
    ffmpeg("palette.png", "testsrc=size=16x12:rate=1", "-frames:v", "1", "-pix_fmt", "pal8")
    ffmpeg("deep.png", "testsrc=size=16x12:rate=1", "-frames:v", "1", "-pix_fmt", "rgb48be")
    ffmpeg("grey_alpha.png", "testsrc=size=16x12:rate=1", "-frames:v", "1", "-pix_fmt", "ya8")
    for codec, extra in (("mjpeg", []), ("ffv1", []), ("rawvideo", ["-pix_fmt", "bgr24"]),
                         ("mpeg4", ["-bf", "0"])):
        ffmpeg(codec + ".avi", "testsrc=size=32x24:rate=15", "-frames:v", "3", "-c:v", codec,
               *extra)
    convert = "/usr/bin/convert"
    if os.path.exists(convert):
        src = os.path.join(work, "rgb.jpg")
        subprocess.run([convert, src, "-interlace", "Plane",
                        os.path.join(work, "progressive.jpg")], check=True)
        subprocess.run([convert, src, "-colorspace", "CMYK", os.path.join(work, "cmyk.jpg")],
                       check=True)
    return {name: open(os.path.join(work, name), "rb").read() for name in os.listdir(work)}


def line_models():
    for name in ("modelo.mdl", "models/nine_lines.mdl"):
        write("line_model_fuzz", os.path.basename(name),
              open(os.path.join(ROOT, name), "rb").read())
    write("line_model_fuzz", "two_lines_one_row.mdl", b"2 0 0 100 0 0 0 0 100\n")
    write("line_model_fuzz", "short.mdl", b"3\n0 0 200 0\n0 150 200 150\n")
    write("line_model_fuzz", "empty_count.mdl", b"0\n")


def pictures_and_videos(files):
    for name, data in files.items():
        if name.endswith(".jpg"):
            write("jpeg_image_fuzz", name, data)
            write("frame_reader_fuzz", "picture_" + name, b"\x00" + data)
        elif name.endswith(".png"):
            write("frame_reader_fuzz", "picture_" + name, b"\x02" + data)
        else:
            write("frame_reader_fuzz", "video_" + name, b"\x01" + data)
    digit = os.path.join(ROOT, "build", "0.jpg")
    if os.path.exists(digit):
        write("jpeg_image_fuzz", "digit_0.jpg", open(digit, "rb").read())


FORMATS = ["YUYV", "UYVY", "RGB3", "BGR3", "GREY", "MJPG", "JPEG", "YU12", "YV12", "NV12",
           "NV21"]


def camera_frames(files):
    def frame(fmt, width, height, stride, payload, used=0):
        tail = Tail()
        tail.integral(FORMATS.index(fmt), 0, len(FORMATS) - 1)
        tail.integral(width, -2, 2048).integral(height, -2, 2048)
        tail.boolean(False).integral(stride, 0, 3 * 2048 + 64)
        tail.integral(used, 0, 2**32 - 1)
        write("v4l2_conversion_fuzz", "%s_%dx%d_%d" % (fmt.lower(), width, height, stride),
              payload + tail.bytes())

    w, h = 16, 8
    ramp = bytes((i * 7) & 0xFF for i in range(4096))
    frame("YUYV", w, h, 2 * w, ramp[:2 * w * h])
    frame("UYVY", w, h, 2 * w + 8, ramp[:(2 * w + 8) * h])
    frame("RGB3", w, h, 3 * w, ramp[:3 * w * h])
    frame("BGR3", w, h, 3 * w, ramp[:3 * w * h])
    frame("GREY", w, h, w, ramp[:w * h])
    frame("YU12", w, h, w, ramp[:w * h * 3 // 2])
    frame("YV12", w + 1, h + 1, w + 1, ramp[:(w + 1) * (h + 1) * 2])
    frame("NV12", w, h, w, ramp[:w * h * 3 // 2])
    frame("NV21", w, h, w, ramp[:w * h * 3 // 2])
    frame("MJPG", 16, 16, 0, files["rgb.jpg"], len(files["rgb.jpg"]) + 64)


def regions():
    for name, text in (("whole", b"0,0,320,240"), ("inside", b"20,40,290,160"),
                       ("short", b"1,2,3"), ("largest", b"100000,100000,100000,100000")):
        write("region_argument_fuzz", name, text)


def main():
    with tempfile.TemporaryDirectory() as work:
        files = media(work)
    line_models()
    pictures_and_videos(files)
    camera_frames(files)
    regions()


if __name__ == "__main__":
    main()
