// The robust lock: an opt-in alternative to the exact pattern lock.
#pragma once

// One robust lock step on the freshly computed grey and edge pictures of
// trackerState. While locked it predicts the pattern's motion from the last
// two accepted poses, re-finds every model line along its predicted
// projection in a search band that follows the motion, and refines the
// homography on the edge picture; without a lock, or when the refined pose
// fails verification, it detects in the same frame, ranks candidate
// labellings by how well the projected model explains the edge picture and
// keeps the best one only if it passes verification. An accepted frame brings
// everything the augmented view draws up to date, as the exact lock does; a
// rejected one leaves it and reports no pose. Records the outcome with
// RecordLockOutcome.
void RunRobustLock(int width, int height);

// Works out what the robust lock needs of trackerState's line model; called
// by TrackerInit once the model is read.
void PrepareRobustModel();
