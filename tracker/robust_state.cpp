/*
 * Holds the robust lock's one record and resets its lock and search counts, not its lens.
 */
#include "tracker/robust_state.h"

RobustTracker robustTracker;

void ResetRobustTracker() {
  robustTracker.acceptedInRow = 0;
  robustTracker.framesLost = RobustTracker::kNeverLocked;
  robustTracker.candidateWaiting = false;
  robustTracker.foundNothing = false;
  robustTracker.searchesSkipped = 0;
}
