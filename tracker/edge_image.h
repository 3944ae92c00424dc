// The edge picture: a smoothing followed by a 4-neighbour Laplacian on the
// inverted grey picture, thresholded. It answers positively along thin dark
// lines of the frame (peaking on the line's centre) and on the dark side of
// a dark-to-light step; flat areas give 0.
#pragma once

#include <cstdint>

// Writes edgeImage from grayImage. The picture size and the work buffer are
// the segment detector's (imageWidth x imageHeight, smoothBuffer rows); while the
// edge stage is not set up this does nothing. Pixels whose response
// L = 4 S(x,y) - S(x-1,y) - S(x+1,y) - S(x,y-1) - S(x,y+1) is below
// 16 x edgeThreshold are 0, the others floor(L / 16); the outermost rows and
// columns are always 0. A negative threshold counts as 0.
void ComputeEdgeImage(const uint8_t* grayImage, int edgeThreshold, uint8_t* edgeImage);

// The processed view: every pixel's three bytes become the edge picture's byte.
void EdgeImageToRgb(uint8_t* processedFrame, int width, int height);
