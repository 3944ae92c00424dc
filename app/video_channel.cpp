/*
 * Defines both channel records, empty, with live capture switched on.
 */
#include "app/video_channel.h"

VideoChannel leftChannel;
VideoChannel rightChannel;
int captureRunning = 1;
int oneFrameMode = 0;
