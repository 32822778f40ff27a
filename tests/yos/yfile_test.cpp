/*
 * Drives YFile on real files, directories, FIFOs and device nodes, and compares the outcome with
 * what testutil reads from disk on its own. A test opens the object through open or openRegular,
 * writes or reads, and takes a descriptor of -1 from getFd as the sign that it is closed. Written
 * bytes may wait in the stream's buffer, so the disk is checked only after a close, a reopen, the
 * destructor or appendWhole has pushed them out. FileSizeLimit makes writes fail part way without
 * needing a full disk.
 */
#include "yos/yfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testutil/temp_dir.h"

namespace {

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

class YFileTest : public testing::Test {
 protected:
  // A file in the test's directory holding content.
  std::string makeFile(const std::string& name, const std::string& content) {
    const std::string path = dir.file(name);
    testutil::writeFile(path, content);
    return path;
  }

  // GoogleTest builds a new fixture object for each test, so names such as "log" can be used again
  // without meeting another test's files.
  testutil::TempDir dir;
};

TEST_F(YFileTest, ClosedObjectDoesNothingAndFails) {
  YFile file;
  // Starts with content so that the check after the reads can show that a read on a closed object
  // leaves the vector as it was. A failed read on an open directory empties it instead.
  std::vector<uint8_t> data = bytes("keep");
  std::vector<char> chars = {'a'};
  uint8_t raw[1] = {'x'};
  EXPECT_FALSE(file.close());
  EXPECT_FALSE(file.write(raw, 1));
  EXPECT_FALSE(file.write(data));
  EXPECT_FALSE(file.write(chars));
  EXPECT_FALSE(file.write(std::string("text")));
  // Zero bytes to write is still a failure here, while the same call on an open stream succeeds.
  EXPECT_FALSE(file.write(std::string()));
  EXPECT_FALSE(file.read(data, 2));
  EXPECT_FALSE(file.read(data));
  EXPECT_EQ(data, bytes("keep"));
  EXPECT_TRUE(file.read().empty());
  EXPECT_EQ(file.getSize(), 0u);
  // Returns nothing to check; the point is that the call gets through with no stream behind it.
  file.rewind();
  EXPECT_EQ(file.getFd(), -1);
}

TEST_F(YFileTest, OpenFailureLeavesObjectClosed) {
  const std::string regular = makeFile("regular", "x");
  struct Case {
    std::string path;
    const char* mode;
  };
  // Mode "r" needs only a missing file to fail. Mode "wb" would create one, so its two cases break
  // the parent instead: one does not exist, the other is a regular file used as a directory.
  const Case cases[] = {{dir.file("missing"), "r"},
                        {dir.file("no/such/dir/file"), "wb"},
                        {regular + "/under-a-file", "wb"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    YFile file;
    EXPECT_FALSE(file.open(c.path.c_str(), c.mode));
    EXPECT_EQ(file.getFd(), -1);
    EXPECT_FALSE(file.close());
  }
}

TEST_F(YFileTest, WritesEveryKindOfBufferAndReadsWholeFileBack) {
  const std::string path = dir.file("out");
  YFile out;
  ASSERT_TRUE(out.open(path.c_str(), "wb"));
  EXPECT_GE(out.getFd(), 0);
  uint8_t raw[] = {'r', 'a', 'w'};
  std::vector<uint8_t> data = bytes("|bytes");
  std::vector<char> chars = {'|', 'c', 'h'};
  EXPECT_TRUE(out.write(raw, sizeof(raw)));
  EXPECT_TRUE(out.write(data));
  EXPECT_TRUE(out.write(chars));
  // The explicit length keeps the zero byte and what follows it; built from the literal alone, the
  // string would end after "|str".
  EXPECT_TRUE(out.write(std::string("|str\0ing", 8)));
  EXPECT_TRUE(out.write(std::string()));
  EXPECT_TRUE(out.close());
  // The first close already left the object closed, so a second one reports failure.
  EXPECT_FALSE(out.close());

  // 3 + 6 + 3 + 8 = 20 bytes; the empty write adds none.
  const std::string expected("raw|bytes|ch|str\0ing", 20);
  EXPECT_EQ(testutil::readFile(path), expected);
  YFile in;
  ASSERT_TRUE(in.open(path.c_str(), "rb"));
  EXPECT_EQ(in.read(), bytes(expected));
}

TEST_F(YFileTest, GetSizeLeavesPositionAtStart) {
  const std::string path = makeFile("ten", "0123456789");
  YFile file;
  ASSERT_TRUE(file.open(path.c_str(), "rb"));
  std::vector<uint8_t> data;
  ASSERT_TRUE(file.read(data, 4));
  EXPECT_EQ(data, bytes("0123"));
  // getSize does not put the position back to 4: the next read starts at byte 0 and gives "012",
  // not "456". Code that asks for the size halfway through a file loses its place.
  EXPECT_EQ(file.getSize(), 10u);
  ASSERT_TRUE(file.read(data, 3));
  EXPECT_EQ(data, bytes("012"));
}

TEST_F(YFileTest, GetSizeCountsBytesStillBufferedForAppend) {
  const std::string path = makeFile("log", "abc");
  YFile file;
  ASSERT_TRUE(file.open(path.c_str(), "ab"));
  ASSERT_TRUE(file.write(std::string("defg")));
  // 3 bytes on disk and 4 still in the buffer make 7, so the size must take unflushed writes into
  // account.
  EXPECT_EQ(file.getSize(), 7u);
  // In append mode the byte goes to the end of the file, wherever getSize left the position.
  ASSERT_TRUE(file.write(std::string("h")));
  EXPECT_TRUE(file.close());
  EXPECT_EQ(testutil::readFile(path), "abcdefgh");
}

TEST_F(YFileTest, ReadCountResizesAndReportsShortRead) {
  const std::string path = makeFile("three", "xyz");
  YFile file;
  ASSERT_TRUE(file.open(path.c_str(), "rb"));
  std::vector<uint8_t> data;
  // The vector gets the requested size before the result is known: 3 bytes are read, 2 stay zero,
  // and only the false return tells them from file content.
  EXPECT_FALSE(file.read(data, 5));
  EXPECT_EQ(data, (std::vector<uint8_t>{'x', 'y', 'z', 0, 0}));
  // Asking for nothing succeeds even at the end of the file, and still resizes the vector, here to
  // empty.
  EXPECT_TRUE(file.read(data, 0));
  EXPECT_TRUE(data.empty());
}

TEST_F(YFileTest, ReadOfEmptyFileEmptiesVectorAndSucceeds) {
  const std::string path = makeFile("empty", "");
  YFile file;
  ASSERT_TRUE(file.open(path.c_str(), "rb"));
  std::vector<uint8_t> data = bytes("old");
  EXPECT_TRUE(file.read(data));
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(file.getSize(), 0u);
}

TEST_F(YFileTest, RewindGoesBackToStart) {
  const std::string path = makeFile("abc", "abc");
  YFile file;
  ASSERT_TRUE(file.open(path.c_str(), "rb"));
  std::vector<uint8_t> data;
  ASSERT_TRUE(file.read(data, 2));
  // Without this only "c" would be left and the read of 3 bytes would fall short.
  file.rewind();
  ASSERT_TRUE(file.read(data, 3));
  EXPECT_EQ(data, bytes("abc"));
}

// fopen opens a directory for reading on Linux; it has no size to read.
TEST_F(YFileTest, DirectoryHasNoSizeAndCannotBeRead) {
  YFile file;
  ASSERT_TRUE(file.open(dir.path().c_str(), "r"));
  EXPECT_EQ(file.getSize(), 0u);
  std::vector<uint8_t> data = bytes("old");
  // The old content goes although the read fails, so a caller cannot fall back on it.
  EXPECT_FALSE(file.read(data));
  EXPECT_TRUE(data.empty());
  EXPECT_TRUE(file.read().empty());
}

// A full device takes buffered bytes; the failure shows when they are
// flushed: in a write larger than the buffer or in close.
TEST_F(YFileTest, FullDeviceFailsLargeWriteAndClose) {
  YFile big;
  ASSERT_TRUE(big.open("/dev/full", "wb"));
  // 1 MiB is far more than a stdio buffer holds, so the write has to reach the device and see its
  // error.
  std::vector<uint8_t> data(1 << 20, 'z');
  EXPECT_FALSE(big.write(data));
  big.close();

  YFile small;
  ASSERT_TRUE(small.open("/dev/full", "wb"));
  // One byte fits the buffer, so the result here says nothing about the device and is not checked;
  // the flush in close brings the failure.
  small.write(std::string("x"));
  EXPECT_FALSE(small.close());
}

TEST_F(YFileTest, OpenAgainClosesPreviousStream) {
  const std::string first = dir.file("first");
  const std::string second = dir.file("second");
  YFile file;
  ASSERT_TRUE(file.open(first.c_str(), "wb"));
  ASSERT_TRUE(file.write(std::string("buffered")));
  // No close comes before this, so "buffered" reaches the first file only if open closes, and so
  // flushes, the stream it replaces.
  ASSERT_TRUE(file.open(second.c_str(), "wb"));
  EXPECT_EQ(testutil::readFile(first), "buffered");
}

TEST_F(YFileTest, DestructorClosesAndFlushes) {
  const std::string path = dir.file("scoped");
  {
    YFile file;
    ASSERT_TRUE(file.open(path.c_str(), "wb"));
    ASSERT_TRUE(file.write(std::string("kept")));
  }
  EXPECT_EQ(testutil::readFile(path), "kept");
}

TEST_F(YFileTest, OpenRegularOpensRegularFilesAsOpenDoes) {
  const std::string path = makeFile("log", "abc");
  YFile reader;
  ASSERT_TRUE(reader.openRegular(path.c_str(), "r"));
  EXPECT_EQ(reader.read(), bytes("abc"));

  YFile appender;
  ASSERT_TRUE(appender.openRegular(path.c_str(), "ab"));
  ASSERT_TRUE(appender.write(std::string("def")));
  EXPECT_TRUE(appender.close());
  EXPECT_EQ(testutil::readFile(path), "abcdef");

  const std::string created = dir.file("created");
  YFile writer;
  ASSERT_TRUE(writer.openRegular(created.c_str(), "wb"));
  ASSERT_TRUE(writer.write(std::string("new")));
  EXPECT_TRUE(writer.close());
  EXPECT_EQ(testutil::readFile(created), "new");
  // The same object serves again after close, and "w+" cuts the 3 bytes of "new" to none.
  ASSERT_TRUE(writer.openRegular(created.c_str(), "w+"));
  EXPECT_EQ(writer.getSize(), 0u);
}

// A "+" mode opens for reading and writing alike, by either call: what was
// written is read back from the same stream, where the mode puts it.
TEST_F(YFileTest, PlusModesWriteAndReadBack) {
  // The "w" modes empty the file first. The "r" modes write over it from the start and keep the
  // rest, so "old-x" becomes "new-x". The "a" modes write at the end, so "old" becomes "oldnew".
  const struct {
    const char* mode;
    const char* before;  // the file's content before the open; nullptr: none
    const char* after;
  } cases[] = {{"w+", nullptr, "new"},   {"w+", "old", "new"},  {"wb+", "old", "new"},
               {"r+", "old-x", "new-x"}, {"rb+", "old", "new"}, {"a+", "old", "oldnew"},
               {"ab+", nullptr, "new"}};
  for (bool regular : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.mode) + (regular ? " openRegular" : " open"));
      const std::string path = dir.file("plus");
      // The cases share one path; without this a nullptr case would find the file of the case
      // before it.
      std::filesystem::remove(path);
      if (c.before != nullptr) testutil::writeFile(path, c.before);
      YFile file;
      ASSERT_TRUE(regular ? file.openRegular(path.c_str(), c.mode)
                          : file.open(path.c_str(), c.mode));
      ASSERT_TRUE(file.write(std::string("new")));
      // C requires a flush or a positioning call between writing and reading on one update stream;
      // this one also brings the read back to the first byte.
      file.rewind();
      EXPECT_EQ(file.read(), bytes(c.after));
      EXPECT_TRUE(file.close());
      EXPECT_EQ(testutil::readFile(path), c.after);
    }
  }
}

// What open() would open, or wait on for good (a FIFO without a writer, a
// FIFO that a reader holds open), openRegular() refuses at once.
TEST_F(YFileTest, OpenRegularRefusesWhatIsNotARegularFile) {
  const std::string fifo = dir.file("fifo"), linkToFifo = dir.file("link");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(fifo, linkToFifo);
  const struct {
    std::string path;
    const char* mode;
  } cases[] = {{fifo, "r"},
               {linkToFifo, "r"},
               {fifo, "ab"},
               {dir.path(), "r"},
               {"/dev/null", "r"},
               {"/dev/null", "ab"},
               {dir.file("missing"), "r"},
               {makeFile("bad-mode", "x"), "q"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.mode);
    YFile file;
    EXPECT_FALSE(file.openRegular(c.path.c_str(), c.mode));
    EXPECT_EQ(file.getFd(), -1);
    // A reader waiting on the FIFO lets an open for writing through.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // Without a reader, a non-blocking open of a FIFO for writing fails by itself. With one it
    // would succeed, so this second attempt shows that the kind of file is what gets refused.
    EXPECT_FALSE(file.openRegular(c.path.c_str(), c.mode));
    close(reader);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST_F(YFileTest, AppendWholeGoesAfterBufferedBytesAndKeepsStreamInStep) {
  const std::string path = dir.file("log");
  YFile file;
  ASSERT_TRUE(file.open(path.c_str(), "wb"));
  ASSERT_TRUE(file.write(std::string("abc")));  // still in the stream's buffer
  // The buffered "abc" has to go out first, or "def" would land ahead of it. The bytes are on disk
  // on return, without a close.
  EXPECT_TRUE(file.appendWhole("def"));
  EXPECT_EQ(testutil::readFile(path), "abcdef");
  ASSERT_TRUE(file.write(std::string("g")));
  EXPECT_TRUE(file.close());
  EXPECT_EQ(testutil::readFile(path), "abcdefg");
  EXPECT_FALSE(file.appendWhole("h"));  // closed
}

// While it lives, files of this process may grow only to limit bytes: a
// write across it is cut short, as on a full disk.
class FileSizeLimit {
 public:
  // By default SIGXFSZ ends the process when a write crosses the limit; ignored, it lets the write
  // return an error. The handler is swapped before the limit is lowered.
  explicit FileSizeLimit(rlim_t limit) : oldHandler(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit smaller = old;
    // Only the soft limit changes. Lowering the hard one could not be undone without privileges.
    smaller.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &smaller);
  }
  ~FileSizeLimit() {
    // The limit goes back before the handler, so the signal's old action is never in force under
    // the small limit.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old{};
  void (*oldHandler)(int);
};

TEST_F(YFileTest, AppendWholeTakesBackAShortWrite) {
  const std::string path = makeFile("log", "line 1\n");
  YFile file;
  ASSERT_TRUE(file.openRegular(path.c_str(), "ab"));
  {
    const FileSizeLimit limit(14);  // room for 7 more bytes
    EXPECT_FALSE(file.appendWhole("line 2 is too long\n"));
    EXPECT_EQ(testutil::readFile(path), "line 1\n");
    // Exactly 7 bytes, filling the file to 14: it fits only if the failed append gave its room
    // back.
    EXPECT_TRUE(file.appendWhole("line 3\n"));
    EXPECT_FALSE(file.appendWhole("x"));  // nothing written at all
  }
  // With the limit lifted the same object goes on appending, so a failed append does not close or
  // spoil the stream.
  EXPECT_TRUE(file.appendWhole("line 4\n"));
  EXPECT_TRUE(file.close());
  EXPECT_EQ(testutil::readFile(path), "line 1\nline 3\nline 4\n");
}

}  // namespace
