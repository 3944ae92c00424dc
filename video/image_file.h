// The imaging toolkit's file operations: JPEG pictures in, AVI recordings
// out. Pixel buffers are packed 8-bit RGB, bottom row first (colour mode
// kImageColorRgb, data type kImageDataByte). Every int result is an error
// code, kImageErrNone (0) on success. Main thread only.
#pragma once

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
// Size and pixel layout of picture `index` (only 0). A greyscale JPEG is
// reported, and read, as RGB with R = G = B.
int ImageFileReadInfo(ImageFile* file, int index, int* width, int* height, int* colorMode,
                      int* dataType);
// Bytes of a buffer for one picture; 0 for an unsupported layout.
int ImageDataSize(int width, int height, int colorMode, int dataType);
// Copies picture `index` into `buffer` (ImageDataSize bytes) in `colorMode`.
int ImageFileReadData(ImageFile* file, void* buffer, int index, int colorMode);

// Creates a file for writing in `format` ("AVI", after RegisterAviFormat).
ImageFile* ImageFileNew(const char* path, const char* format, int* error);
// The codec for the next ImageFileWriteInfo: "CUSTOM" asks the user with the
// modal "Choose Compression" dialog (needs the GUI toolkit open); "RAW",
// "MJPEG", "FFV1", "HUFFYUV", "MPEG4" and "H264" choose directly, with the
// default data rate and key-frame interval. Without a call: "RAW".
void ImageFileSetCompression(ImageFile* file, const char* compression);
// "FPS": frames per second of the stream, if set before ImageFileWriteInfo
// (else 15). "DATARATE" (kbit/s) and "KEYFRAMES" (frames between key frames)
// preset the codec settings. Other names are ignored.
void ImageFileSetAttribute(ImageFile* file, const char* name, float value);
// Creates the video stream and writes the file's header. A cancelled codec
// choice gives kImageErrCancelled; any failure removes the file.
int ImageFileWriteInfo(ImageFile* file, int width, int height, int colorMode, int dataType);
// Appends one frame of the size given to ImageFileWriteInfo.
int ImageFileWriteData(ImageFile* file, const void* buffer);
// Finishes (flushes the encoder, writes the index) and frees the file. A file
// that could not be finished, or never got its info, is removed. The result
// of the close is available from ImageFileCloseResult.
void ImageFileClose(ImageFile* file);
// Like ImageFileClose, returning the error code of finishing the file.
int ImageFileCloseResult(ImageFile* file);
