/*
 * Checks that camera intrinsics survive the trip through YAML and JSON text exactly, and that
 * malformed input is refused with a specific reason. One hand-picked camera feeds the round-trip,
 * OpenCV and refusal tests, so its values and the text the writer makes of them are tied to
 * literal strings further down. Reading is tried on the writer's own output, on fixed text in
 * OpenCV's layout, and on files made by a real OpenCV when a Python with its bindings is found.
 * Failure tests also check what is left behind: the caller's record, the path that could not be
 * written, and the earlier file.
 */
#include "geometry/camera_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/run_command.h"
#include "tests/scratch_folder.h"

namespace {

// Values chosen to expose lost precision: thirds and sevenths have no finite binary or decimal
// form, and 1e-17 and 3e-300 vanish under fixed-point printing. A writer that kept six digits
// would store fx as 352.333 and fail the exact comparison. The refusal test searches for the
// printed forms, such as 352.3333333333333 and 352.14285714285717, so changing a number here means
// changing its edits too.
CameraIntrinsics Awkward() {
  CameraIntrinsics c;
  c.width = 320;
  c.height = 240;
  // The 1.0 matters: 1 / 3 would be integer division and add nothing.
  c.fx = 352.0 + 1.0 / 3;
  c.fy = 352.0 + 1.0 / 7;
  c.cx = 159.123456789012345;
  c.cy = 119.5;
  c.k1 = -0.22;
  c.k2 = 0.05;
  c.p1 = 1e-17;
  c.p2 = -0.0;
  c.k3 = 3e-300;
  c.rms = 0.1;
  return c;
}

// Compares with EXPECT_EQ rather than EXPECT_DOUBLE_EQ, which would forgive a few units in the
// last place. The index in a failure message follows the array order, so "value 4" is k1; both
// arrays and the bound of 9 must change together.
void ExpectSame(const CameraIntrinsics& a, const CameraIntrinsics& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  const double av[] = {a.fx, a.fy, a.cx, a.cy, a.k1, a.k2, a.p1, a.p2, a.k3};
  const double bv[] = {b.fx, b.fy, b.cx, b.cy, b.k1, b.k2, b.p1, b.p2, b.k3};
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(av[i], bv[i]) << "value " << i;
  // NaN stands for a camera without an rms and is unequal to itself, so presence is compared first
  // and the number only when there is one.
  EXPECT_EQ(std::isnan(a.rms), std::isnan(b.rms));
  if (!std::isnan(a.rms)) {
    EXPECT_EQ(a.rms, b.rms);
  }
}

// Returns the whole content as one string. A file that cannot be opened gives an empty string,
// just as an empty file does.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CameraFileTest, RoundTripsEveryDoubleInBothFormats) {
  // The upper-case extension is there to show that the format is chosen without regard to case.
  for (const char* name : {"camera.yml", "camera.YAML", "camera.json"}) {
    for (const bool withRms : {true, false}) {
      // Failures inside ExpectSame are reported at its own lines, so the trace is what tells which
      // of the six combinations went wrong.
      SCOPED_TRACE(testing::Message() << name << (withRms ? " with rms" : ""));
      CameraIntrinsics written = Awkward();
      // Without an rms the camera must still be written, and must read back as NaN rather than as
      // zero.
      if (!withRms) written.rms = NAN;
      const std::string path = ScratchPath(name);
      std::string error;
      ASSERT_TRUE(WriteCameraFile(path, written, &error)) << error;
      CameraIntrinsics read;
      ASSERT_TRUE(ReadCameraFile(path, &read, &error)) << error;
      ExpectSame(written, read);
    }
  }
}

// Files exactly as cv::FileStorage (OpenCV 4.6) writes them: a matrix's data
// broken over lines, reals as "0." or "0.0", other keys beside ours, the
// distortion as a row or a column.
TEST(CameraFileTest, ReadsFilesAsOpenCvWritesThem) {
  // %R and %C are placeholders for the shape of the distortion matrix, filled in by the loop
  // below. The numbers carry 17 significant digits, enough to pin down one double, which is why
  // 5.0000000000000003e-02 can be compared exactly with 0.05.
  const std::string yaml =
      "%YAML:1.0\n---\ncalibration_time: Mon 1 Jan\nimage_width: 320\nimage_height: 240\n"
      "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
      "   data: [ 3.5250000000000000e+02, 0., 1.5925000000000000e+02, 0.,\n"
      "       3.5250000000000000e+02, 1.1875000000000000e+02, 0., 0., 1. ]\n"
      "distortion_coefficients: !!opencv-matrix\n   rows: %R\n   cols: %C\n   dt: d\n"
      "   data: [ -2.2000000000000000e-01, 5.0000000000000003e-02, 0., 0., 0. ]\n"
      "avg_reprojection_error: 1.2340000000000000e-01\n";
  const std::string json =
      "{\n    \"calibration_time\": \"Mon 1 Jan\",\n    \"image_width\": 320,\n"
      "    \"image_height\": 240,\n    \"camera_matrix\": {\n"
      "        \"type_id\": \"opencv-matrix\",\n        \"rows\": 3,\n        \"cols\": 3,\n"
      "        \"dt\": \"d\",\n"
      "        \"data\": [ 3.5250000000000000e+02, 0.0, 1.5925000000000000e+02,\n"
      "            0.0, 3.5250000000000000e+02, 1.1875000000000000e+02, 0.0,\n"
      "            0.0, 1.0 ]\n    },\n    \"distortion_coefficients\": {\n"
      "        \"type_id\": \"opencv-matrix\",\n        \"rows\": %R,\n        \"cols\": %C,\n"
      "        \"dt\": \"d\",\n"
      "        \"data\": [ -2.2000000000000000e-01, 5.0000000000000003e-02, 0.0,\n"
      "            0.0, 0.0 ]\n    },\n"
      "    \"avg_reprojection_error\": 1.2340000000000000e-01\n}\n";
  for (const auto& [text, format] :
       {std::pair{yaml, CameraFileFormat::kYaml}, std::pair{json, CameraFileFormat::kJson}}) {
    // Both shapes hold 1 x 5 = 5 x 1 = 5 numbers, so the same data line fits either one.
    for (const auto& [rows, cols] : {std::pair{"1", "5"}, std::pair{"5", "1"}}) {
      // Works on a copy because the replacement uses up the placeholders, and the next shape needs
      // them again.
      std::string t = text;
      t.replace(t.find("%R"), 2, rows);
      t.replace(t.find("%C"), 2, cols);
      CameraIntrinsics c;
      std::string error;
      ASSERT_TRUE(ParseCameraFile(t, format, &c, &error)) << error;
      EXPECT_EQ(c.width, 320);
      EXPECT_EQ(c.height, 240);
      EXPECT_EQ(c.fx, 352.5);
      EXPECT_EQ(c.fy, 352.5);
      EXPECT_EQ(c.cx, 159.25);
      EXPECT_EQ(c.cy, 118.75);
      EXPECT_EQ(c.k1, -0.22);
      EXPECT_EQ(c.k2, 0.05);
      EXPECT_EQ(c.p1, 0);
      EXPECT_EQ(c.k3, 0);
      EXPECT_EQ(c.rms, 0.1234);
    }
  }
}

// The python3 with OpenCV's bindings, or empty. Debian's python3-opencv
// belongs to the system's interpreter, which another python3 on PATH hides.
std::string PythonWithOpenCv() {
  // Tries the candidates in order and takes the first that can import cv2. An interpreter that is
  // missing or lacks the module prints no "yes", and its error text is discarded.
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    const std::string command =
        std::string(python) + " -c 'import cv2; print(\"yes\")' 2>/dev/null";
    if (RunCommand(command).find("yes") != std::string::npos) return python;
  }
  return "";
}

TEST(CameraFileTest, ReadsWhatOpenCvWritesAndOpenCvReadsWhatWeWrite) {
  const std::string python = PythonWithOpenCv();
  if (python.empty()) GTEST_SKIP() << "python3 cannot import cv2 (apt-get install python3-opencv)";
  const std::string folder = ScratchPath("opencv");
  std::filesystem::create_directories(folder);
  // OpenCV writes a camera with awkward values in both formats; we read them.
  const std::string script = folder + "/write.py";
  // The stream is a temporary, destroyed at the end of this statement, so the script is flushed
  // and closed before Python is started on it.
  std::ofstream(script) << "import cv2, numpy as np, sys\n"
                           "K = np.array([[351.0 + 1/3, 0, 159.1], [0, 352.0 + 1/7, 118.9],"
                           " [0, 0, 1]])\n"
                           "d = np.array([[-0.2233, 0.0517, 1e-4, -2e-4, 0.003]])\n"
                           "for name, dist in (('a.yml', d), ('b.json', d.T), ('c.yaml', d.T)):\n"
                           "    fs = cv2.FileStorage(sys.argv[1] + '/' + name,"
                           " cv2.FILE_STORAGE_WRITE)\n"
                           "    fs.write('image_width', 640)\n"
                           "    fs.write('image_height', 480)\n"
                           "    fs.write('camera_matrix', K)\n"
                           "    fs.write('distortion_coefficients', dist)\n"
                           "    fs.release()\n";
  // An ASSERT, because the reads below have nothing to work on if the script failed. The folder
  // reaches the script as sys.argv[1].
  ASSERT_EQ(std::system((python + " " + script + " " + folder).c_str()), 0);
  // The script computes 351.0 + 1/3 in the same double arithmetic as the expectation here, so
  // exact equality is fair. It writes no reprojection error, so these files also show that the key
  // is optional.
  for (const char* name : {"a.yml", "b.json", "c.yaml"}) {
    CameraIntrinsics c;
    std::string error;
    ASSERT_TRUE(ReadCameraFile(folder + "/" + name, &c, &error)) << error;
    EXPECT_EQ(c.width, 640);
    EXPECT_EQ(c.fx, 351.0 + 1.0 / 3) << name;
    EXPECT_EQ(c.fy, 352.0 + 1.0 / 7) << name;
    EXPECT_EQ(c.cx, 159.1);
    EXPECT_EQ(c.cy, 118.9);
    EXPECT_EQ(c.k1, -0.2233);
    EXPECT_EQ(c.k2, 0.0517);
    EXPECT_EQ(c.p1, 1e-4);
    EXPECT_EQ(c.p2, -2e-4);
    EXPECT_EQ(c.k3, 0.003);
  }
  // And OpenCV reads ours to the bit.
  for (const char* name : {"ours.yml", "ours.json"}) {
    std::string error;
    ASSERT_TRUE(WriteCameraFile(folder + "/" + name, Awkward(), &error)) << error;
    // Asks Python to print eight values on one line, in the order they are extracted below. repr
    // gives enough digits to recover the same double; ravel flattens the distortion matrix so that
    // d[0] and d[1] work for a row or a column.
    const std::string check =
        python + " -c \"import cv2; fs = cv2.FileStorage('" + folder + "/" + name +
        "', cv2.FILE_STORAGE_READ); k = fs.getNode('camera_matrix').mat(); "
        "d = fs.getNode('distortion_coefficients').mat().ravel(); "
        "print(repr(k[0, 0]), repr(k[1, 1]), repr(k[0, 2]), repr(k[1, 2]), repr(d[0]), "
        "repr(d[1]), int(fs.getNode('image_width').real()), d.size)\"";
    const CameraIntrinsics a = Awkward();
    std::istringstream got(RunCommand(check));
    // Starting from zero keeps the comparisons defined if Python prints nothing: extraction then
    // stops at the first value, and the checks fail against the non-zero camera.
    double fx = 0, fy = 0, cx = 0, cy = 0, k1 = 0, k2 = 0;
    int width = 0, count = 0;
    got >> fx >> fy >> cx >> cy >> k1 >> k2 >> width >> count;
    EXPECT_EQ(fx, a.fx) << name;
    EXPECT_EQ(fy, a.fy);
    EXPECT_EQ(cx, a.cx);
    EXPECT_EQ(cy, a.cy);
    EXPECT_EQ(k1, a.k1);
    EXPECT_EQ(k2, a.k2);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(count, 5);
  }
}

TEST(CameraFileTest, BadFilesAreRefusedWithTheReason) {
  // The edits below match the writer's exact text, including its three-space indentation and the
  // order of its keys. A change to that layout has to be carried over to them.
  const std::string good = FormatCameraFile(Awkward(), CameraFileFormat::kYaml);
  // Replaces the first match only, so "dt: d" and "   rows: 3" hit the camera matrix, which comes
  // before the distortion. When nothing matches, the returned text names the failed edit instead
  // of passing the good file through unchanged.
  const auto edit = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    const size_t at = t.find(from);
    if (at == std::string::npos) return std::string("edit not found: ") + from;
    return t.replace(at, from.size(), to);
  };
  // Each case pairs a text with a fragment its error must contain, so the parser may add a line
  // number or key around it. For example, "rows: 2" leaves 9 numbers against 2 x 3 = 6, and
  // dropping "0.05, " leaves 4 of the 5 distortion values.
  const struct {
    std::string text;
    CameraFileFormat format;
    const char* says;
  } cases[] = {
      {"", CameraFileFormat::kYaml, "no keys"},
      {edit("image_width: 320\n", ""), CameraFileFormat::kYaml, "'image_width' is missing"},
      {edit("image_height: 240", "image_height: -240"), CameraFileFormat::kYaml,
       "image_height: '-240' is not a whole number"},
      {edit("image_width: 320", "image_width: 320.5"), CameraFileFormat::kYaml,
       "not a whole number"},
      {edit("distortion_coefficients", "distortion"), CameraFileFormat::kYaml,
       "'distortion_coefficients' is missing"},
      {edit("   rows: 3", "   rows: 2"), CameraFileFormat::kYaml,
       "data has 9 numbers, rows x cols is 6"},
      {edit("   rows: 1\n   cols: 5", "   rows: 1\n   cols: 3"), CameraFileFormat::kYaml,
       "rows x cols is 3"},
      {edit("352.3333333333333", "abc"), CameraFileFormat::kYaml, "'abc' is not a number"},
      {edit("352.3333333333333", ".Nan"), CameraFileFormat::kYaml, "not a finite number"},
      {edit("352.3333333333333", "nan"), CameraFileFormat::kYaml, "not a finite number"},
      {edit("352.3333333333333", "1e999"), CameraFileFormat::kYaml, "out of range"},
      {edit("352.3333333333333", "-352.3"), CameraFileFormat::kYaml,
       "focal length must be positive"},
      {edit("352.14285714285717", "0"), CameraFileFormat::kYaml, "focal length must be positive"},
      {edit("3333, 0.0,", "3333, 0.5,"), CameraFileFormat::kYaml,
       "not of the form [fx 0 cx; 0 fy cy; 0 0 1]"},
      {edit("dt: d", "dt: u"), CameraFileFormat::kYaml, "dt 'u' is not d or f"},
      {edit("   dt: d\n   data", "   data"), CameraFileFormat::kYaml, "'dt' is missing"},
      {edit("0.05, ", ""), CameraFileFormat::kYaml, "data has 4 numbers"},
      {FormatCameraFile(Awkward(), CameraFileFormat::kYaml), CameraFileFormat::kJson,
       "not a JSON value"},
      {"{image_width: 320}", CameraFileFormat::kJson, "quoted key"},
      {edit("[ 352.3333333333333", "352.3333333333333"), CameraFileFormat::kYaml,
       "data is not a list of numbers"},
      {edit(" ]\ndistortion", "\ndistortion"), CameraFileFormat::kYaml, "expected ',' or ']'"},
      {"image_width: 320\n  image_height: 240\n", CameraFileFormat::kYaml,
       "line 2: unexpected indentation"},
      {"image_width 320\n", CameraFileFormat::kYaml, "line 1: expected 'key: value'"},
      {"[1, 2]", CameraFileFormat::kJson, "not a mapping"},
      {"{\"image_width\": ", CameraFileFormat::kJson, "ends where a value should be"},
      {"{\"image_width\": 320} x", CameraFileFormat::kJson, "unexpected text after the end"},
      {"{\"image_width\": \"320\", \"image_height\": 240}", CameraFileFormat::kJson,
       "image_width: not a number"},
      {"{\"image_width\": 32o}", CameraFileFormat::kJson, "'32o' is not a number"},
  };
  for (const auto& c : cases) {
    CameraIntrinsics camera;
    // A marker that none of the texts contains as a focal length, so a parser that stored values
    // before finding the error would be caught.
    camera.fx = 7;
    std::string error;
    EXPECT_FALSE(ParseCameraFile(c.text, c.format, &camera, &error)) << c.says;
    EXPECT_NE(error.find(c.says), std::string::npos)
        << "wanted '" << c.says << "', got '" << error << "'";
    EXPECT_EQ(camera.fx, 7) << "a refused file leaves the record alone";
  }
  // Distortion beyond k3 (OpenCV's 8-term model) is taken only when zero.
  std::string eight =
      edit("cols: 5\n   dt: d\n   data: [ -0.22, 0.05, 1e-17, -0.0, 3e-300 ]",
           "cols: 8\n   dt: d\n   data: [ -0.22, 0.05, 1e-17, -0.0, 3e-300, 0, 0, 0 ]");
  CameraIntrinsics camera;
  std::string error;
  EXPECT_TRUE(ParseCameraFile(eight, CameraFileFormat::kYaml, &camera, &error)) << error;
  // Nine characters are swapped, the length of "0, 0, 0 ]". Only the last of the eight terms
  // becomes non-zero, which shows the check reaches the end of the list.
  eight.replace(eight.find("0, 0, 0 ]"), 9, "0, 0, 0.5 ]");
  EXPECT_FALSE(ParseCameraFile(eight, CameraFileFormat::kYaml, &camera, &error));
  EXPECT_NE(error.find("beyond k3"), std::string::npos) << error;
}

TEST(CameraFileTest, FilesThatCannotBeReadOrWrittenLeaveNothing) {
  CameraIntrinsics c;
  std::string error;
  EXPECT_FALSE(ReadCameraFile(ScratchPath("missing.yml"), &c, &error));
  EXPECT_NE(error.find("missing.yml: cannot be read"), std::string::npos) << error;
  // std::filesystem sees a name like ".yml" as having no extension. Only the refusal is checked
  // here, not its wording.
  EXPECT_FALSE(ReadCameraFile(ProcessScratchFolder() + "/.yml", &c, &error));
  const std::string folder = ScratchPath("a_folder.yml");
  std::filesystem::create_directories(folder);
  // The folder carries a valid extension, so it has to be refused for what it is and not for its
  // name.
  EXPECT_FALSE(ReadCameraFile(folder, &c, &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  // No camera.txt is created here, yet the error must be about the extension, so that complaint
  // takes precedence over the missing file.
  EXPECT_FALSE(ReadCameraFile(ScratchPath("camera.txt"), &c, &error));
  EXPECT_NE(error.find(".yml, .yaml or .json"), std::string::npos) << error;

  // The parent folders are not created, so opening the file for writing must fail and nothing may
  // appear at the path.
  const std::string nowhere = ScratchPath("no/such/folder/camera.yml");
  EXPECT_FALSE(WriteCameraFile(nowhere, Awkward(), &error));
  EXPECT_FALSE(std::filesystem::exists(nowhere));
  // An invalid camera is not written, and an earlier file is kept.
  const std::string path = ScratchPath("kept.json");
  ASSERT_TRUE(WriteCameraFile(path, Awkward(), &error)) << error;
  // Keeps the full content for comparison. A writer that opened the path for output before
  // checking the values would truncate the file and fail the last check.
  const std::string before = Slurp(path);
  CameraIntrinsics bad = Awkward();
  bad.fx = NAN;
  EXPECT_FALSE(WriteCameraFile(path, bad, &error));
  EXPECT_NE(error.find("not written"), std::string::npos) << error;
  EXPECT_EQ(Slurp(path), before);
}

}  // namespace
