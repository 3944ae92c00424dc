// Where data files are found: the working directory's places first (by
// relative name, exactly as given), then beside the executable, its sibling
// share/vistaro and the installed folder, on a tree of temporary folders.
#include "base/data_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// The places a file can be in, as a program run from `work` whose executable
// is in `prefix/bin` sees them.
enum Place { kWorking, kParent, kGrandparent, kExeFolder, kShare, kInstalled, kPlaceCount };

class DataFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path root = scratch_.path();
    folders_[kGrandparent] = root / "top";
    folders_[kParent] = root / "top" / "mid";
    folders_[kWorking] = root / "top" / "mid" / "work";
    folders_[kExeFolder] = root / "prefix" / "bin";
    folders_[kShare] = root / "prefix" / "share" / "vistaro";
    folders_[kInstalled] = root / "installed";
    for (const fs::path& folder : folders_)
      fs::create_directories(folder);
    previous_ = fs::current_path();
    fs::current_path(folders_[kWorking]);
  }
  void TearDown() override { fs::current_path(previous_); }

  void Put(Place place, const std::string& name) {
    std::ofstream(folders_[place] / name) << "data\n";
  }
  std::vector<std::string> Folders() const {
    return DataFoldersFor(folders_[kExeFolder].string(), folders_[kInstalled].string());
  }

  const ScratchFolder scratch_;
  fs::path folders_[kPlaceCount];
  fs::path previous_;
};

TEST_F(DataFilesTest, FirstPlaceHoldingTheFileWins) {
  constexpr Place kNowhere = kPlaceCount;
  struct Case {
    std::vector<Place> holders;
    Place digitWinner;  // searched with "../" and "../../", as the digit pictures are
    Place modelWinner;  // the working directory alone, then the folders
  };
  const Case cases[] = {
      {{kWorking}, kWorking, kWorking},
      {{kParent}, kParent, kNowhere},
      {{kGrandparent}, kGrandparent, kNowhere},
      {{kExeFolder}, kExeFolder, kExeFolder},
      {{kShare}, kShare, kShare},
      {{kInstalled}, kInstalled, kInstalled},
      {{}, kNowhere, kNowhere},
      // The working directory before everything, as the programs always did.
      {{kWorking, kParent, kExeFolder, kShare, kInstalled}, kWorking, kWorking},
      {{kParent, kGrandparent, kExeFolder}, kParent, kExeFolder},
      // The folders only after the last working place.
      {{kGrandparent, kExeFolder, kShare, kInstalled}, kGrandparent, kExeFolder},
      {{kExeFolder, kShare, kInstalled}, kExeFolder, kExeFolder},
      {{kShare, kInstalled}, kShare, kShare},
  };
  const std::string name = "0.jpg";
  // Found in a working place: the relative name as given (the program opens
  // "modelo.mdl" as ever); in a folder: its full path.
  const auto pathIn = [&](Place place) -> std::string {
    switch (place) {
      case kWorking:
        return name;
      case kParent:
        return "../" + name;
      case kGrandparent:
        return "../../" + name;
      case kPlaceCount:
        return "";
      default:
        return (folders_[place] / name).string();
    }
  };
  for (const Case& c : cases) {
    std::string held;
    for (const Place place : c.holders) {
      Put(place, name);
      held += std::to_string(place) + " ";
    }
    SCOPED_TRACE("file in places: " + held);
    EXPECT_EQ(FirstReadableFile(
                  DataFileCandidates({name, "../" + name, "../../" + name}, name, Folders())),
              pathIn(c.digitWinner));
    EXPECT_EQ(FirstReadableFile(DataFileCandidates({name}, name, Folders())),
              pathIn(c.modelWinner));
    for (const fs::path& folder : folders_)
      fs::remove(folder / name);
  }
}

TEST_F(DataFilesTest, SkipsFoldersNamedLikeTheFileAndFindsSubfolders) {
  // A folder called modelo.mdl in the working directory is no model.
  fs::create_directory(folders_[kWorking] / "modelo.mdl");
  Put(kShare, "modelo.mdl");
  EXPECT_EQ(FirstReadableFile(DataFileCandidates({"modelo.mdl"}, "modelo.mdl", Folders())),
            (folders_[kShare] / "modelo.mdl").string());
  // Names with a folder part (models/...) are looked up below each folder.
  fs::create_directories(folders_[kInstalled] / "models");
  std::ofstream(folders_[kInstalled] / "models" / "nine_lines.mdl") << "9\n";
  EXPECT_EQ(FirstReadableFile(
                DataFileCandidates({"models/nine_lines.mdl"}, "models/nine_lines.mdl", Folders())),
            (folders_[kInstalled] / "models" / "nine_lines.mdl").string());
}

TEST(DataFolders, OrderedPlainAndWithoutRepeats) {
  EXPECT_EQ(DataFoldersFor("/opt/v/bin", "/usr/share/vistaro"),
            (std::vector<std::string>{"/opt/v/bin", "/opt/v/share/vistaro", "/usr/share/vistaro"}));
  // Installed where it was configured to be: the share folder once.
  EXPECT_EQ(DataFoldersFor("/usr/bin", "/usr/share/vistaro"),
            (std::vector<std::string>{"/usr/bin", "/usr/share/vistaro"}));
  // No executable folder known: the installed folder alone.
  EXPECT_EQ(DataFoldersFor("", "/usr/local/share/vistaro"),
            (std::vector<std::string>{"/usr/local/share/vistaro"}));
  EXPECT_EQ(DataFoldersFor("/", ""), (std::vector<std::string>{"/", "/share/vistaro"}));
}

TEST(DataFolders, ThisProgramsFolderComesFirst) {
  const std::vector<std::string> folders = DataFolders();
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(folders.front(), fs::canonical("/proc/self/exe").parent_path().string());
}

}  // namespace
