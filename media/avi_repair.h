// Makes a cut-off AVI recording of the AVI writer playable again (internal
// to the imaging adapter). A recording stops short when the disk fills up,
// a file-size limit is hit, a write fails or the program dies: the file then
// ends inside a frame or an index, and its header still holds the sizes and
// frame counts of when it was started. The repair walks the file's chunks,
// cuts it back to the end of the last complete frame, writes the index that
// belongs there and corrects the sizes and counts in the header.
#pragma once

struct AviRepairReport {
  int frames = 0;        // complete frames the file holds afterwards
  bool indexed = false;  // an index covering them was written
  int osError = 0;       // errno of the read or write that failed, else 0
};

// Repairs the file open for reading and writing on `fd` (left open). Files
// past 1 GiB (OpenDML: 'AVIX' sections after the first RIFF) keep their
// complete frames in every section. Returns kImageErrNone,
// kImageErrData when the file has no AVI header with one video stream and a
// 'movi' list to keep (it is then left as it was), or kImageErrAccess when
// reading or writing failed. Without room for the index, the file is
// repaired without one (AVI players read it in order).
int RepairAviFile(int fd, AviRepairReport* report = nullptr);
// The same for the file at `path`; kImageErrOpen if it cannot be opened.
int RepairAviFile(const char* path, AviRepairReport* report = nullptr);
