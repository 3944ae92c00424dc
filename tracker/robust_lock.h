// The robust lock: an opt-in alternative to the exact pattern lock.
#pragma once

#include "tracker/picture_lens.h"

// One robust lock step on the freshly computed grey and edge pictures of
// trackerState. While locked it predicts the pattern's motion from the last
// two accepted poses, re-finds every model line along its predicted
// projection in a search band that follows the motion, and refines the
// homography on the edge picture; without a lock, or when the refined pose
// fails verification, it detects in the same frame, ranks candidate
// labellings by how well the projected model explains the edge picture and
// keeps the best one only if it passes verification. A pose found while
// searching is accepted at once only where a lock was lost a moment ago;
// anywhere else it must clear the first lock's bar (lock_acquisition.h) in
// this frame and, followed into the next, again there, and is accepted then. An accepted frame
// brings everything the augmented view draws up to date, as the exact lock does; a rejected one
// leaves it and reports no pose. Records the outcome with RecordLockOutcome.
void RunRobustLock(int width, int height);

// A candidate for a first lock found in the last frame waits for this one to
// confirm it.
bool RobustCandidateWaiting();

// Works out what the robust lock needs of trackerState's line model; called
// by TrackerInit once the model is read.
void PrepareRobustModel();

// The lens of the camera, from its camera file (LensFromCameraFile, for the
// tracker's picture size): the lock then tracks and verifies in the frame
// and fits in the lens's ideal picture, and its poses are of that pinhole
// camera. Null: no lens known; the lock estimates one from the pattern's
// lines, starting afresh (as it does at every TrackerInit).
void SetRobustLens(const PictureLens* lens);
bool RobustLensKnown();

// The lens the robust lock looks through now: the known one, or the
// estimate (k1 = k2 = 0 until the evidence for a distortion is clear). The
// published pose, homography and grid are of its ideal picture; the frame
// shows a point of it at DistortPicturePoint.
const PictureLens& CurrentRobustLens();

// That lens's k1, k2 as a camera file has them (normalised by the focal
// length; an estimate's by the focal length of the last calibration).
void RobustLensTerms(double* k1, double* k2);

// trackerState's calibration grid where the frame shows it: through the
// robust lock's lens while robust mode is on, else as it is.
void GridPointsInFrame(Point2D* points);
