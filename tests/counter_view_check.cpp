// Reads the counter window's number off the X screen, comparing each of its
// four cells with the digit pictures pixel for pixel. The screen is read
// with XGetImage of the canvas alone (about a millisecond), so each reading
// has a precise time.
//
//   counter_view_check read DIGITS_DIR X Y
//     the number the canvas whose top-left corner is at (X, Y) shows now:
//     "0042", or "?" for a cell that shows no digit picture (exit 1 then).
//   counter_view_check watch DIGITS_DIR X Y SECONDS
//     reads it every 50 ms for SECONDS; prints the readings, then the rate
//     (numbers per second, a least-squares fit of the unwrapped number
//     against time) and how many readings were not numbers.
//   counter_view_check still DIGITS_DIR X Y SECONDS
//     the same, exit 0 only if the number never changed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "media/image_file.h"
#include "tests/synthetic/counter_screen.h"

namespace {

bool LoadDigits(const std::string& folder, std::vector<uint8_t> (&digits)[10]) {
  for (int digit = 0; digit <= 9; ++digit) {
    const std::string path = folder + "/" + std::to_string(digit) + ".jpg";
    int error = 0;
    ImageFile* file = ImageFileOpen(path.c_str(), &error);
    if (!file) {
      std::fprintf(stderr, "counter_view_check: cannot read %s (error %d)\n", path.c_str(), error);
      return false;
    }
    digits[digit].resize(kDigitBytes);
    const int result = ImageFileReadData(file, digits[digit].data(), 0, kImageColorRgb);
    ImageFileClose(file);
    if (result != 0) return false;
  }
  return true;
}

class ScreenReader {
 public:
  ScreenReader() : display_(XOpenDisplay(nullptr)) {}
  ~ScreenReader() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // The canvas area as packed RGB, top row first; its time (seconds).
  bool Grab(int x, int y, std::vector<unsigned char>* rgb, double* when) {
    const int width = kDigitWidth * kCounterPositions;
    const auto before = std::chrono::steady_clock::now();
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, width, kDigitHeight,
                              AllPlanes, ZPixmap);
    const auto after = std::chrono::steady_clock::now();
    if (!image) return false;
    *when = std::chrono::duration<double>(before.time_since_epoch()).count() +
            std::chrono::duration<double>(after - before).count() / 2;
    rgb->resize(static_cast<size_t>(width) * kDigitHeight * 3);
    for (int row = 0; row < kDigitHeight; ++row) {
      for (int column = 0; column < width; ++column) {
        const unsigned long pixel = XGetPixel(image, column, row);
        unsigned char* out = &(*rgb)[(static_cast<size_t>(row) * width + column) * 3];
        out[0] = static_cast<unsigned char>((pixel & image->red_mask) >> 16);
        out[1] = static_cast<unsigned char>((pixel & image->green_mask) >> 8);
        out[2] = static_cast<unsigned char>(pixel & image->blue_mask);
      }
    }
    XDestroyImage(image);
    return true;
  }

 private:
  Display* display_;
};

// The number shown, or -1; its time in `when`.
int ReadNumber(ScreenReader& reader, int x, int y, const std::vector<uint8_t> (&digits)[10],
               double* when, std::string* text) {
  std::vector<unsigned char> rgb;
  if (!reader.Grab(x, y, &rgb, when)) return -1;
  const ScreenImage canvas{kDigitWidth * kCounterPositions, kDigitHeight, rgb.data()};
  *text = ReadCounter(canvas, 0, kDigitHeight - 1, digits);
  return text->find('?') == std::string::npos ? std::atoi(text->c_str()) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool timed = mode == "watch" || mode == "still";
  if (!((mode == "read" && argc == 5) || (timed && argc == 6))) {
    std::fprintf(stderr,
                 "usage: counter_view_check read DIGITS_DIR X Y\n"
                 "       counter_view_check watch|still DIGITS_DIR X Y SECONDS\n");
    return 2;
  }
  std::vector<uint8_t> digits[10];
  ScreenReader reader;
  if (!LoadDigits(argv[2], digits) || !reader.ok()) return 2;
  const int x = std::atoi(argv[3]);
  const int y = std::atoi(argv[4]);

  double when = 0;
  std::string text;
  if (mode == "read") {
    const int number = ReadNumber(reader, x, y, digits, &when, &text);
    std::printf("%s\n", text.c_str());
    return number >= 0 ? 0 : 1;
  }

  const double seconds = std::atof(argv[5]);
  std::vector<double> times, values;
  int unreadable = 0;
  double unwrapped = -1;
  int last = -1;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
    const int number = ReadNumber(reader, x, y, digits, &when, &text);
    if (number < 0) {
      ++unreadable;
    } else {
      // The number goes 9999 -> 0; between readings it moves less than 10000.
      unwrapped = last < 0 ? number : unwrapped + (number - last + 10000) % 10000;
      last = number;
      times.push_back(when);
      values.push_back(unwrapped);
      std::printf("%.3f %s\n", when - times.front(), text.c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (times.size() < 2) {
    std::printf("too few readings (%zu), %d unreadable\n", times.size(), unreadable);
    return 1;
  }
  if (mode == "still") {
    const bool still = values.back() == values.front();
    std::printf("the number %s over %.1f s (%zu readings, %d unreadable)\n",
                still ? "stood still" : "moved", times.back() - times.front(), times.size(),
                unreadable);
    return still && unreadable == 0 ? 0 : 1;
  }
  double meanT = 0, meanV = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    meanT += times[i] / times.size();
    meanV += values[i] / times.size();
  }
  double covariance = 0, variance = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    covariance += (times[i] - meanT) * (values[i] - meanV);
    variance += (times[i] - meanT) * (times[i] - meanT);
  }
  std::printf("rate %.2f per second over %.1f s (%zu readings, %d unreadable)\n",
              covariance / variance, times.back() - times.front(), times.size(), unreadable);
  return unreadable == 0 ? 0 : 1;
}
