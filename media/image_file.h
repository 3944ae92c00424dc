// The imaging toolkit's file operations: JPEG pictures in, AVI recordings
// out. Pixel buffers are packed 8-bit RGB, bottom row first (colour mode
// kImageColorRgb, data type kImageDataByte). Every int result is an error
// code, kImageErrNone (0) on success. Main thread only.
#pragma once

#include <string>
#include <vector>

struct ImageFile;  // opaque; from ImageFileOpen or ImageFileNew, freed by ImageFileClose

constexpr int kImageColorRgb = 512;  // packed R, G, B, bottom row first
constexpr int kImageDataByte = 0;    // 8-bit unsigned samples

constexpr int kImageErrNone = 0;
constexpr int kImageErrOpen = 1;       // the file cannot be opened or created
constexpr int kImageErrAccess = 2;     // reading or writing the file failed
constexpr int kImageErrFormat = 3;     // format, colour mode, codec or parameter not supported
constexpr int kImageErrData = 4;       // the file's contents are damaged or cannot be decoded
constexpr int kImageErrCancelled = 5;  // the user cancelled the codec choice
constexpr int kImageErrMemory = 6;     // out of memory
constexpr int kImageErrState = 7;      // operation out of order (e.g. data before info)

// Makes "AVI" known to ImageFileNew; call once before creating AVI files.
void RegisterAviFormat();

// Opens a picture for reading; the format is taken from the contents (JPEG).
// The whole picture is decoded here, so a damaged file fails now. Returns
// nullptr with `error` set on failure.
ImageFile* ImageFileOpen(const char* path, int* error);
// Size and pixel layout of picture `index` (only 0). Every JPEG is reported,
// and read, as RGB: greyscale with R = G = B, CMYK and YCCK converted (as
// Adobe writes them, inverted).
int ImageFileReadInfo(ImageFile* file, int index, int* width, int* height, int* colorMode,
                      int* dataType);
// Bytes of a buffer for one picture; 0 for an unsupported layout.
int ImageDataSize(int width, int height, int colorMode, int dataType);
// Copies picture `index` into `buffer` (ImageDataSize bytes) in `colorMode`.
int ImageFileReadData(ImageFile* file, void* buffer, int index, int colorMode);

// Opens a file for writing in `format` ("AVI", after RegisterAviFormat):
// created if absent, an existing file left as it is until
// ImageFileWriteInfo has its codec. A path that cannot be written (no such
// folder, no permission, a folder) fails here with kImageErrOpen.
ImageFile* ImageFileNew(const char* path, const char* format, int* error);
// The codec for the next ImageFileWriteInfo: "CUSTOM" asks the file's
// compression chooser (below); "RAW", "MJPEG", "FFV1", "HUFFYUV", "MPEG4" and
// "H264" choose directly, with the default data rate and key-frame interval.
// Without a call: "RAW".
void ImageFileSetCompression(ImageFile* file, const char* compression);

// A codec choice made by the user for "CUSTOM".
struct CompressionSettings {
  int codec = 0;             // index into the offered codec names
  int kbitPerSecond = 2000;  // data rate of the lossy codecs
  int keyFrameInterval = 15;
};
// Asks for a codec among `codecNames` with `settings` preselected; true with
// the choice in `settings`, false when the user cancels. The shell passes its
// modal "Choose Compression" dialog.
using CompressionChooser = bool (*)(const std::vector<std::string>& codecNames,
                                    CompressionSettings* settings);
// Who answers "CUSTOM" at ImageFileWriteInfo. Without one, "CUSTOM" fails
// with kImageErrFormat.
void ImageFileSetCompressionChooser(ImageFile* file, CompressionChooser chooser);
// "FPS": frames per second of the stream, if set before ImageFileWriteInfo
// (else 15). "DATARATE" (kbit/s) and "KEYFRAMES" (frames between key frames)
// preset the codec settings. Other names are ignored.
void ImageFileSetAttribute(ImageFile* file, const char* name, float value);
// Chooses the codec, then truncates the file and writes its header. A
// cancelled codec choice gives kImageErrCancelled. A failure closes the
// file: one that ImageFileNew created is removed; an existing one keeps its
// contents unless the failure came in writing the header.
int ImageFileWriteInfo(ImageFile* file, int width, int height, int colorMode, int dataType);
// Appends one frame of the size given to ImageFileWriteInfo. A failure (disk
// full, file-size limit, I/O error: kImageErrAccess; kImageErrMemory) stops
// the recording at once: the file is closed holding every complete frame,
// and plays; later calls return the same code and leave it alone.
int ImageFileWriteData(ImageFile* file, const void* buffer);
// The operating system's reason for the failure that stopped the file (as
// strerror gives it, e.g. "No space left on device", "File too large"), or
// "" if there was none. Valid until the file is closed.
const char* ImageFileErrorText(ImageFile* file);
// Finishes (flushes the encoder, writes the index) and frees the file. A
// recording that cannot be finished keeps its complete frames, as after a
// failed ImageFileWriteData; a file that never got its info is removed if
// ImageFileNew created it. Never removes anything but a regular file.
void ImageFileClose(ImageFile* file);
// Like ImageFileClose, returning the error code of finishing the file: the
// code of the failure that stopped it, if one did; `reason` (when given)
// receives that failure's ImageFileErrorText.
int ImageFileCloseResult(ImageFile* file, std::string* reason = nullptr);
