/*
 * Checks how ypath looks at, renames and removes directory entries, using real files, links and
 * FIFOs in a temporary directory made anew for each test. Tables of paths go through one call
 * each, and std::filesystem or testutil then tells what is really on disk. The calls differ on
 * symbolic links: stat reports what the link leads to, while rename and removeFile act on the link
 * itself.
 */
#include "yos/ypath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testutil/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(YPathTest, StatTellsKindAndSizeWithoutOpening) {
  testutil::TempDir dir;
  const std::string five = dir.file("five"), empty = dir.file("empty"), fifo = dir.file("fifo");
  testutil::writeFile(five, "12345");
  testutil::writeFile(empty, "");
  // Opening a FIFO that has no writer blocks a plain reader, so a stat that opened its path would
  // hang here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(five, dir.file("link"));
  fs::create_symlink(dir.file("gone"), dir.file("dangling"));
  // Size counts only for regular files and is 0 for the other kinds. A dangling link and a path
  // below a regular file both count as MISSING, not as errors.
  const struct {
    std::string path;
    ypath::Kind kind;
    uint64_t size;
  } cases[] = {
      {five, ypath::Kind::REGULAR, 5},
      {empty, ypath::Kind::REGULAR, 0},
      {dir.file("link"), ypath::Kind::REGULAR, 5},
      {dir.file("missing"), ypath::Kind::MISSING, 0},
      {dir.file("dangling"), ypath::Kind::MISSING, 0},
      {five + "/under", ypath::Kind::MISSING, 0},
      {dir.path(), ypath::Kind::OTHER, 0},
      {fifo, ypath::Kind::OTHER, 0},
      {"/dev/null", ypath::Kind::OTHER, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ypath::Info info = ypath::stat(c.path);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.size, c.size);
  }
}

// What holds the target's name is replaced as it is, a link included: the
// file the link named is not touched.
TEST(YPathTest, RenameReplacesFileOrLinkAtTarget) {
  testutil::TempDir dir;
  const std::string linked = dir.file("linked"), link = dir.file("link"), old = dir.file("old");
  const std::string from = dir.file("from");
  testutil::writeFile(linked, "linked");
  testutil::writeFile(old, "old");
  fs::create_symlink(linked, link);
  const std::string targets[] = {old, link, dir.file("new")};
  for (const std::string& to : targets) {
    SCOPED_TRACE(to);
    // Each successful rename takes the source away, so every round needs a new one.
    testutil::writeFile(from, "content");
    EXPECT_TRUE(ypath::rename(from, to));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_FALSE(fs::is_symlink(to));
    EXPECT_EQ(testutil::readFile(to), "content");
  }
  EXPECT_EQ(testutil::readFile(linked), "linked");
}

TEST(YPathTest, FailedRenameMovesNothing) {
  testutil::TempDir dir;
  const std::string from = dir.file("from"), other = dir.file("other");
  testutil::writeFile(from, "content");
  testutil::writeFile(other, "x");
  fs::create_directory(dir.file("dir"));
  // A file cannot replace a directory, and the other two targets have no directory to land in: one
  // parent is missing, the other is a regular file.
  const std::string targets[] = {dir.file("dir"), dir.file("missing/to"), other + "/under"};
  for (const std::string& to : targets) {
    SCOPED_TRACE(to);
    EXPECT_FALSE(ypath::rename(from, to));
    EXPECT_EQ(testutil::readFile(from), "content");
  }
  // A missing source must not leave an empty target behind.
  EXPECT_FALSE(ypath::rename(dir.file("missing"), dir.file("to")));
  EXPECT_FALSE(fs::exists(dir.file("to")));
}

// Anything but a directory goes; a link goes, not what it names.
TEST(YPathTest, RemoveFileRemovesAnythingButADirectory) {
  testutil::TempDir dir;
  const std::string file = dir.file("file"), link = dir.file("link"), fifo = dir.file("fifo");
  const std::string sub = dir.file("sub");
  testutil::writeFile(file, "kept");
  fs::create_symlink(file, link);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(sub);
  for (const std::string& path : {link, fifo}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(ypath::removeFile(path));
    // symlink_status looks at the name itself; a plain exists would follow a link and answer for
    // its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  }
  EXPECT_EQ(testutil::readFile(file), "kept");
  EXPECT_FALSE(ypath::removeFile(sub));
  EXPECT_TRUE(fs::is_directory(sub));
  EXPECT_FALSE(ypath::removeFile(dir.file("missing")));
  // Goes last, since its content had to prove that removing the link spared it.
  EXPECT_TRUE(ypath::removeFile(file));
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
