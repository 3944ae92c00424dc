// vistaro-digits: writes the counter window's digit pictures 0.jpg ... 9.jpg.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/whole_file.h"
#include "counter/digit_art.h"
#include "media/jpeg_writer.h"

namespace {

// High quality, no chroma subsampling and the exact DCT: the pictures are
// shown on screen and filmed, so they should carry no artefacts of their own.
constexpr int kJpegQuality = 95;

void Usage(std::FILE* to) {
  std::fputs(
      "usage: vistaro-digits --output DIR\n"
      "  Writes the counter window's digit pictures DIR/0.jpg ... DIR/9.jpg\n"
      "  (172 x 256 RGB JPEG each); the folder must exist.\n"
      "  --output DIR  folder for the pictures\n"
      "  --help        this text\n",
      to);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "vistaro-digits: %s\n", message.c_str());
  return 2;
}

// The JPEG file of one digit, or false with `error` set.
bool EncodeDigit(int digit, std::string* jpeg, std::string* error) {
  std::vector<uint8_t> rgb(kDigitPictureBytes);
  RenderDigitPicture(digit, rgb.data());
  JpegSettings settings;
  settings.quality = kJpegQuality;
  settings.fullChroma = true;
  settings.bottomRowFirst = false;
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!EncodeJpeg(rgb.data(), kDigitPictureWidth, kDigitPictureHeight, settings, &bytes, &reason)) {
    *error = "cannot compress digit " + std::to_string(digit) + ": " + reason;
    return false;
  }
  jpeg->assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else if (arg == "--output" && i + 1 < argc) {
      folder = argv[++i];
    } else {
      Usage(stderr);
      return Fail("unknown or incomplete option '" + arg + "'");
    }
  }
  if (folder.empty()) {
    Usage(stderr);
    return Fail("no output folder: give --output DIR");
  }
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) return Fail(folder + ": " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return Fail(folder + ": not a folder");

  // Every picture is made before the first is written: a failure to encode
  // leaves the folder as it was.
  std::vector<std::string> jpegs(10);
  std::string error;
  for (int digit = 0; digit < 10; ++digit) {
    if (!EncodeDigit(digit, &jpegs[digit], &error)) return Fail(error);
  }
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  for (int digit = 0; digit < 10; ++digit) {
    if (!WriteWholeFile(prefix + std::to_string(digit) + ".jpg", jpegs[digit], &error)) {
      return Fail(error);
    }
  }
  std::fprintf(stderr, "vistaro-digits: wrote %s0.jpg ... 9.jpg\n", prefix.c_str());
  return 0;
}
