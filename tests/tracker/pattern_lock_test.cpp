// The default pattern, the pattern lock's modes, and the whole pipeline on
// rendered sequences with known ground truth.
#include "tracker/pattern_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "synthetic/synthetic_camera.h"
#include "tests/tracker/test_support.h"
#include "tracker/correspondence_search.h"

namespace {

class DefaultPatternTest : public TrackerTest {
 protected:
  void SetUp() override {
    TrackerTest::SetUp();
    TrackerInit(320, 240, SourcePath("modelo.mdl").c_str());
    model_ = segmentDetector.detectorModelLines;
  }
  // Searches `segments` (a permutation of known lines) and checks that every
  // model line's segment ends up at its index.
  void ExpectLabelledCorrectly(std::vector<LineSegment> segments, const std::vector<int>& truth,
                               const std::string& what) {
    std::vector<uint8_t> labels(segments.size(), 0);
    // tracked carries the true model line through the reordering.
    for (size_t i = 0; i < segments.size(); ++i)
      segments[i].tracked = truth[i];
    SearchCorrespondence(labels.data(), static_cast<int>(segments.size()), segments.data(), 1.0f,
                         1.0f, ScoreCandidateSet);
    for (size_t j = 0; j < model_.size(); ++j) {
      EXPECT_EQ(labels[j], j) << what;
      EXPECT_EQ(segments[j].tracked, static_cast<int>(j)) << what << ": position " << j;
    }
  }
  std::vector<LineSegment> model_;
};

TEST_F(DefaultPatternTest, MeetsWhatTheTrackerExpects) {
  ASSERT_GE(model_.size(), 7u);
  for (const LineSegment& l : model_) {
    EXPECT_TRUE(std::fabs(l.x2 - l.x1) < 1e-5f || std::fabs(l.y2 - l.y1) < 1e-5f);
  }
  // Every pair of a horizontal and a vertical line meets inside the window.
  int horizontal = 0;
  for (const LineSegment& l : model_)
    horizontal += std::fabs(l.y2 - l.y1) < 1e-5f;
  const int vertical = static_cast<int>(model_.size()) - horizontal;
  EXPECT_EQ(trackerState.modelCornerCount, horizontal * vertical);
}

TEST_F(DefaultPatternTest, OnlyTheTrueLabellingOfAllItsLinesIsConsistent) {
  // Every way of giving the model's lines their labels: only the identity
  // passes the search's parallelism and side tests, so the search cannot
  // end on a wrong labelling of equal score.
  std::vector<LineSegment> segments = model_;
  std::vector<uint8_t> labels(segments.size());
  SearchCorrespondence(labels.data(), static_cast<int>(segments.size()), segments.data(), 1.0f,
                       1.0f, ScoreCandidateSet);  // sets the search's parallelism test up
  std::vector<uint8_t> assignment(model_.size());
  for (size_t i = 0; i < assignment.size(); ++i)
    assignment[i] = static_cast<uint8_t>(i);
  int consistent = 0;
  do {
    bool ok = true;
    for (size_t d = 0; d < assignment.size() && ok; ++d) {
      ok = IsAssignmentConsistent(model_.data(), static_cast<int>(d), assignment.data());
    }
    if (ok) {
      ++consistent;
      for (size_t i = 0; i < assignment.size(); ++i)
        EXPECT_EQ(assignment[i], i);
    }
  } while (std::next_permutation(assignment.begin(), assignment.end()));
  EXPECT_EQ(consistent, 1);
}

TEST_F(DefaultPatternTest, SearchLabelsItsOwnLinesUniquelyInAnyOrder) {
  std::vector<int> order(model_.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = static_cast<int>(i);
  std::mt19937 rng(5);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<LineSegment> segments;
    for (int i : order)
      segments.push_back(model_[i]);
    ExpectLabelledCorrectly(segments, order, "permutation " + std::to_string(trial));
    std::shuffle(order.begin(), order.end(), rng);
  }
}

TEST_F(DefaultPatternTest, SearchLabelsRenderedViewsUniquelyInAnyOrder) {
  SyntheticScene scene;
  scene.lines = model_;
  std::vector<uint8_t> frame(320 * 240 * 3);
  std::vector<uint8_t> processed(frame.size());
  std::mt19937 rng(11);
  int views = 0;
  for (int k = 0; k < 40; ++k) {
    const CameraPose pose = CameraPathPose(CameraPath{}, k * 0.3);
    RenderSyntheticFrame(scene, pose, 320, 240, frame.data(), k);
    const int flags[3] = {0, 0, 0};
    ProcessLeftFrame(320, 240, frame.data(), flags, 25.0f, processed.data());
    LineSegment detected[kMaxSegments];
    const int n = DetectSegments(trackerState.edgeImage.data(), 20.0f, detected, 1.0f);
    // Which model line each detected segment lies on (within 2 px).
    std::vector<int> truth(n, -1);
    for (int i = 0; i < n; ++i) {
      for (size_t j = 0; j < model_.size(); ++j) {
        float x1, y1, x2, y2;
        ProjectModelPoint(pose, 320, 240, model_[j].x1, model_[j].y1, &x1, &y1);
        ProjectModelPoint(pose, 320, 240, model_[j].x2, model_[j].y2, &x2, &y2);
        const float len = std::hypot(x2 - x1, y2 - y1);
        const auto dist = [&](float x, float y) {
          return std::fabs((x2 - x1) * (y - y1) - (y2 - y1) * (x - x1)) / len;
        };
        if (dist(detected[i].x1, detected[i].y1) < 2 && dist(detected[i].x2, detected[i].y2) < 2) {
          truth[i] = static_cast<int>(j);
        }
      }
    }
    // Only views where every line came out once (others are the lock's
    // business: it waits for a better frame).
    std::vector<int> sorted = truth;
    std::sort(sorted.begin(), sorted.end());
    if (n != static_cast<int>(model_.size()) ||
        std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() || sorted[0] < 0) {
      continue;
    }
    ++views;
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i)
      order[i] = i;
    for (int shuffle = 0; shuffle < 5; ++shuffle) {
      std::shuffle(order.begin(), order.end(), rng);
      std::vector<LineSegment> segments;
      std::vector<int> segmentTruth;
      for (int i : order) {
        segments.push_back(detected[i]);
        segmentTruth.push_back(truth[i]);
      }
      ExpectLabelledCorrectly(segments, segmentTruth, "view " + std::to_string(k));
    }
  }
  EXPECT_GE(views, 30);
}

}  // namespace

namespace {

// The lock's modes on edge pictures drawn by hand: the model's lines drawn
// one pixel wide at model coordinates shifted into the picture.
class LockModeTest : public TrackerTest {
 protected:
  void Init(const std::string& modelFile) {
    TrackerInit(320, 240, modelFile.c_str());
    ASSERT_TRUE(SegmentDetectorReady());
  }
  void Draw(const std::vector<LineSegment>& lines, float dx, float dy) {
    std::vector<uint8_t>& edge = trackerState.edgeImage;
    std::fill(edge.begin(), edge.end(), 0);
    for (const LineSegment& l : lines) {
      const int steps = static_cast<int>(std::max(std::fabs(l.x2 - l.x1), std::fabs(l.y2 - l.y1)));
      for (int i = 0; i <= steps; ++i) {
        const float t = static_cast<float>(i) / steps;
        const int x = static_cast<int>(std::lround(l.x1 + t * (l.x2 - l.x1) + dx));
        const int y = static_cast<int>(std::lround(l.y1 + t * (l.y2 - l.y1) + dy));
        edge[y * 320 + x] = 100;
      }
    }
  }
  static void Step() { RunPatternLock(320, 240); }
  std::vector<LineSegment> Model() const { return segmentDetector.detectorModelLines; }
};

TEST_F(LockModeTest, DetectionNeedsSevenSegmentsThenTrackingCountsAcceptedFrames) {
  Init(SourcePath("modelo.mdl"));
  const std::vector<LineSegment> model = Model();
  // Six lines: six segments, detection again next frame.
  Draw(std::vector<LineSegment>(model.begin(), model.begin() + 6), 40, 45);
  Step();
  EXPECT_EQ(trackerState.segmentCount, 6);
  Step();
  EXPECT_EQ(trackerState.segmentCount, 6);
  EXPECT_EQ(trackerState.trackedFrameCount, 0);

  // All seven: a detection frame matches them and estimates the homography
  // (here a shift by (40, 45)).
  Draw(model, 40, 45);
  Step();
  ASSERT_EQ(trackerState.segmentCount, 7);
  EXPECT_EQ(trackerState.trackedFrameCount, 0);
  EXPECT_EQ(trackerState.imageCornerCount, trackerState.modelCornerCount);
  EXPECT_NEAR(trackerState.homography.h[2] / trackerState.homography.h[8], 40.0f, 0.01f);
  EXPECT_FALSE(trackerState.poseValid);
  // Tracking frames: +1 each.
  for (int frame = 1; frame <= 3; ++frame) {
    Step();
    EXPECT_EQ(trackerState.trackedFrameCount, frame);
    EXPECT_EQ(trackerState.segmentCount, 7);
  }
  EXPECT_TRUE(trackerState.poseValid);
  // A lost line among the first seven drops the lock, and the results stay.
  const Homography kept = trackerState.homography;
  Draw(std::vector<LineSegment>(model.begin() + 1, model.end()), 40, 45);
  Step();
  EXPECT_EQ(trackerState.segmentCount, 0);
  EXPECT_EQ(trackerState.trackedFrameCount, 0);
  EXPECT_EQ(trackerState.homography.h[2], kept.h[2]);
}

TEST_F(LockModeTest, SegmentsBeyondTheSeventhMayBeLost) {
  // An eighth model line: losing it keeps the lock.
  std::string content = "8\n";
  for (const LineSegment& l : std::vector<LineSegment>{{0, 0, 200, 0},
                                                       {0, 150, 200, 150},
                                                       {0, 90, 100, 90},
                                                       {0, 0, 0, 150},
                                                       {60, 0, 60, 150},
                                                       {130, 100, 130, 150},
                                                       {200, 0, 200, 150},
                                                       {150, 30, 190, 30}}) {
    content += std::to_string(l.x1) + " " + std::to_string(l.y1) + " " + std::to_string(l.x2) +
               " " + std::to_string(l.y2) + "\n";
  }
  Init(WriteTempFile("eight.mdl", content));
  const std::vector<LineSegment> model = Model();
  Draw(model, 40, 45);
  Step();
  ASSERT_EQ(trackerState.segmentCount, 8);
  Draw(std::vector<LineSegment>(model.begin(), model.begin() + 7), 40, 45);
  Step();
  EXPECT_EQ(trackerState.segments[7].tracked, 0);
  EXPECT_EQ(trackerState.trackedFrameCount, 1);
  EXPECT_EQ(trackerState.segmentCount, 8);
}

TEST_F(LockModeTest, CornerCountsThatDifferBlockTheHomographyButNotTracking) {
  // The model shifted right so that its last vertical line's corners lie
  // beyond the set-up window (x > 320): fewer model corners than the picture
  // shows.
  std::string content = "7\n";
  for (const LineSegment& l : std::vector<LineSegment>{{130, 0, 330, 0},
                                                       {130, 150, 330, 150},
                                                       {130, 90, 230, 90},
                                                       {130, 0, 130, 150},
                                                       {190, 0, 190, 150},
                                                       {260, 100, 260, 150},
                                                       {330, 0, 330, 150}}) {
    content += std::to_string(l.x1) + " " + std::to_string(l.y1) + " " + std::to_string(l.x2) +
               " " + std::to_string(l.y2) + "\n";
  }
  Init(WriteTempFile("shifted.mdl", content));
  ASSERT_EQ(trackerState.modelCornerCount, 9);
  Draw(Model(), -90, 45);
  trackerState.homography.h[0] = 123.0f;
  Step();
  EXPECT_EQ(trackerState.segmentCount, 7);
  EXPECT_EQ(trackerState.imageCornerCount, 12);
  EXPECT_EQ(trackerState.homography.h[0], 123.0f);
  // Tracking mode next: the segments are found again, the corners still differ.
  Step();
  EXPECT_EQ(trackerState.segmentCount, 0);
  EXPECT_EQ(trackerState.trackedFrameCount, 0);
}

// The whole pipeline on rendered frames.
class RenderedLockTest : public TrackerTest {
 protected:
  void SetUp() override {
    TrackerTest::SetUp();
    TrackerInit(320, 240, SourcePath("modelo.mdl").c_str());
    scene_.lines = segmentDetector.detectorModelLines;
    scene_.noiseSigma = 1.5f;
    scene_.blurSigma = 0.5f;
  }
  void Frame(const CameraPose& pose, uint32_t index) {
    RenderSyntheticFrame(scene_, pose, 320, 240, frame_.data(), index);
    const int flags[3] = {1, 1, 1};
    ProcessLeftFrame(320, 240, frame_.data(), flags, 25.0f, processed_.data());
  }
  SyntheticScene scene_;
  std::vector<uint8_t> frame_ = std::vector<uint8_t>(320 * 240 * 3);
  std::vector<uint8_t> processed_ = std::vector<uint8_t>(320 * 240 * 3);
};

TEST_F(RenderedLockTest, AStillViewLocksAtFrameOneWithTheTrueCamera) {
  // Views 400 units from the pattern's centre, tilted 35 degrees towards
  // three directions. (The focal length is poorly fixed by views close to
  // face-on: there it trades off against the distance.)
  const float azimuths[] = {45, 200, 300};
  for (const float azimuth : azimuths) {
    TrackerTest::Reset();
    TrackerInit(320, 240, SourcePath("modelo.mdl").c_str());
    const float tilt = 35 * 3.14159265f / 180;
    const float a = azimuth * 3.14159265f / 180;
    const struct {
      float eye[3];
      float target[3];
    } v = {{100 + 400 * std::sin(tilt) * std::cos(a), 75 + 400 * std::sin(tilt) * std::sin(a),
            -400 * std::cos(tilt)},
           {100, 75, 0}};
    const CameraPose pose = LookAtPose(400.0f, v.eye, v.target);
    Frame(pose, 0);
    ASSERT_GE(trackerState.segmentCount, 7) << "azimuth " << azimuth;
    EXPECT_EQ(trackerState.trackedFrameCount, 0);
    EXPECT_FALSE(trackerState.poseValid);
    Frame(pose, 1);
    ASSERT_EQ(trackerState.trackedFrameCount, 1) << "azimuth " << azimuth;
    ASSERT_TRUE(trackerState.poseValid);
    for (int k = 0; k < 64; ++k) {
      float x = 0, y = 0;
      ASSERT_TRUE(ProjectModelPoint(pose, 320, 240, trackerState.gridModelPoints[k].x,
                                    trackerState.gridModelPoints[k].y, &x, &y));
      EXPECT_NEAR(trackerState.gridImagePoints[k].x, x, 0.3f) << azimuth << " grid point " << k;
      EXPECT_NEAR(trackerState.gridImagePoints[k].y, y, 0.3f) << "grid point " << k;
    }
    EXPECT_NEAR(trackerState.calibFocal, 400.0f, 4.0f) << "azimuth " << azimuth;
    for (int frame = 2; frame < 6; ++frame) {
      Frame(pose, frame);
      EXPECT_EQ(trackerState.trackedFrameCount, frame);
    }
  }
}

TEST_F(RenderedLockTest, ASlowPathIsAcceptedOnAlmostEveryFrameAfterTheFirstLock) {
  const CameraPath path;  // at most about 0.6 px per frame at 30 frames per second
  int firstLock = -1;
  int accepted = 0;
  const int frames = 300;
  for (int i = 0; i < frames; ++i) {
    const int before = trackerState.trackedFrameCount;
    Frame(CameraPathPose(path, i / 30.0), i);
    if (trackerState.trackedFrameCount > before) {
      ++accepted;
      if (firstLock < 0) firstLock = i;
    }
  }
  ASSERT_GE(firstLock, 0);
  EXPECT_LE(firstLock, 3);
  const int after = frames - firstLock;
  EXPECT_GE(accepted, 0.95 * after) << accepted << " of " << after;
}

}  // namespace
