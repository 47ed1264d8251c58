// What the commands write over: never an input, an existing file only when
// asked, a device or FIFO written through, pages written before a failure
// kept, standard output that cannot be written a failure, and no named
// temporary file while the bytes are pending.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host_test_util.h"
#include "image_io.h"

namespace {

using hosttest::ListDir;
using hosttest::ReadFile;
using hosttest::RunHost;
using hosttest::ScratchDir;

std::string WriteSpread(const std::string& path) {
  std::string error;
  EXPECT_TRUE(HostSaveImage(*hosttest::BitmapOf(hosttest::SmallSpread()), path, &error)) << error;
  return path;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A scanner names its files scan.png, scan_1.png, ...: the first one's page
// 1 is the second one. The run is refused before anything is written; an
// existing page is replaced only with --overwrite, and a hard link to an
// input never.
TEST(HostOutputs, CorrectNeverWritesOverAnInputAndReplacesOnlyWhenAsked) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "d");
  const std::string scan = WriteSpread(dir / "d/scan.png"), next = WriteSpread(dir / "d/scan_1.png");
  const std::string before = ReadFile(next);
  auto r = RunHost({"correct", scan, next, "-o", dir / "d", "--overwrite"}, dir.Path());
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(Contains(r.err, "would overwrite an input")) << r.err;
  EXPECT_EQ(ReadFile(next), before);
  EXPECT_EQ(ListDir(dir / "d"), (std::vector<std::string>{"scan.png", "scan_1.png"}));

  r = RunHost({"correct", scan, "-o", dir / "out"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = ReadFile(dir / "out/scan_1.png");
  hosttest::WriteFile(dir / "out/scan_1.png", "mine");
  r = RunHost({"correct", scan, "-o", dir / "out"}, dir.Path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "scan_1.png exists (--overwrite replaces it)")) << r.err;
  EXPECT_EQ(ReadFile(dir / "out/scan_1.png"), "mine");
  r = RunHost({"correct", scan, "-o", dir / "out", "--overwrite"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "out/scan_1.png"), page);

  // The same file under an output's name (a hard link): refused, --overwrite or not.
  std::filesystem::remove(dir / "out/scan_1.png");
  std::filesystem::create_hard_link(scan, dir / "out/scan_1.png");
  r = RunHost({"correct", scan, "-o", dir / "out", "--overwrite"}, dir.Path());
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(ReadFile(scan), ReadFile(dir / "out/scan_1.png"));
}

// The book documents and the log follow the same rule as the pages: never an
// input (not even with --overwrite), an existing document only when asked.
TEST(HostOutputs, DocumentsAndTheLogNeverTakeAnInput) {
  ScratchDir dir;
  const std::string scan = WriteSpread(dir / "scan.png");
  const std::string before = ReadFile(scan);
  for (const char* option : {"--pdf", "--tiff", "--json-log"}) {
    SCOPED_TRACE(option);
    const auto r = RunHost({"correct", scan, "-o", dir / "out", option, scan, "--overwrite"}, dir.Path());
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "is one of the inputs")) << r.err;
    EXPECT_EQ(ReadFile(scan), before);
  }
  hosttest::WriteFile(dir / "book.pdf", "mine");
  auto r = RunHost({"correct", scan, "-o", dir / "out", "--pdf", dir / "book.pdf"}, dir.Path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(Contains(r.err, "book.pdf exists (--overwrite replaces it)")) << r.err;
  EXPECT_EQ(ReadFile(dir / "book.pdf"), "mine");
  r = RunHost({"correct", scan, "-o", dir / "out", "--pdf", dir / "book.pdf", "--overwrite"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "book.pdf").rfind("%PDF", 0), 0u);
}

// A page that cannot be put in place does not take the pages before it
// along; a run of one page where an earlier run wrote two says so (and
// removes the old second page with --overwrite).
TEST(HostOutputs, PagesWrittenBeforeAFailureStayAndAnOldSecondPageIsNamed) {
  ScratchDir dir;
  const std::string scan = WriteSpread(dir / "scan.png");
  std::filesystem::create_directories(dir / "out/scan_2.png");  // page 2 cannot go there
  for (const char* overwrite : {"", "--overwrite"}) {
    SCOPED_TRACE(overwrite);
    std::vector<std::string> args{"correct", scan, "-o", dir / "out"};
    if (*overwrite) args.emplace_back(overwrite);
    const auto r = RunHost(args, dir.Path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "unwritable")) << r.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "out/scan_1.png")) << r.err;
    std::filesystem::remove(dir / "out/scan_1.png");
  }
  std::filesystem::remove(dir / "out/scan_2.png");

  ASSERT_EQ(RunHost({"correct", scan, "-o", dir / "out"}, dir.Path()).status, 0);
  ASSERT_TRUE(std::filesystem::exists(dir / "out/scan_2.png"));
  std::filesystem::remove(dir / "out/scan_1.png");
  auto r = RunHost({"correct", scan, "-o", dir / "out", "--ps", "0"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "scan_2.png is from an earlier run (--overwrite removes it)")) << r.err;
  r = RunHost({"correct", scan, "-o", dir / "out", "--ps", "0", "--overwrite"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "removed " + dir / "out/scan_2.png")) << r.err;
  EXPECT_EQ(ListDir(dir / "out"), (std::vector<std::string>{"scan_1.png"}));
}

// analyze's outputs follow the same rule: never the input, an existing file
// only with --overwrite (a symbolic link then writes its target), and a
// device or FIFO is written through, not replaced by a regular file.
TEST(HostOutputs, AnalyzeOutputsKeepInputsLinksDevicesAndFifos) {
  ScratchDir dir;
  const std::string scan = WriteSpread(dir / "s.png");
  const std::string before = ReadFile(scan);
  for (const char* option : {"--json", "--overlay", "--trace"}) {
    const auto r = RunHost({"analyze", scan, option, scan, "--overwrite"}, dir.Path());
    EXPECT_EQ(r.status, 2) << option << r.err;
    EXPECT_EQ(ReadFile(scan), before) << option;
  }

  hosttest::WriteFile(dir / "target.json", "old");
  std::filesystem::create_symlink(dir / "target.json", dir / "link.json");
  auto r = RunHost({"analyze", scan, "--json", dir / "link.json"}, dir.Path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "exists (--overwrite replaces it)")) << r.err;
  r = RunHost({"analyze", scan, "--json", dir / "link.json", "--overwrite"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.json"));
  EXPECT_TRUE(Contains(ReadFile(dir / "target.json"), "BCC_")) << ReadFile(dir / "target.json");

  // The FIFO held open here for reading (and writing, so that neither side
  // waits); what the command wrote is in it afterwards.
  ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  const int fifo = open((dir / "fifo.json").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  r = RunHost({"analyze", scan, "--json", dir / "fifo.json"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::string received(65536, '\0');
  const ssize_t n = read(fifo, &received[0], received.size());
  close(fifo);
  received.resize(n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_TRUE(Contains(received, "BCC_")) << received;
  struct stat st {};
  ASSERT_EQ(lstat((dir / "fifo.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  r = RunHost({"analyze", scan, "--json", "/dev/null"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  r = RunHost({"analyze", scan, "--json", "/dev/full"}, dir.Path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "No space left")) << r.err;
  ASSERT_EQ(lstat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A JSON for standard output that cannot be written there (closed, full)
// is a failure with exit 1, not a silent success.
TEST(HostOutputs, StandardOutputThatCannotBeWrittenFails) {
  ScratchDir dir;
  const std::string scan = WriteSpread(dir / "s.png");
  for (const char* redirect : {">&-", ">/dev/full"}) {
    SCOPED_TRACE(redirect);
    const std::string command =
        std::string(DADUVARA_HOST_PATH) + " analyze '" + scan + "' --json - " + redirect + " 2>'" + dir / "err" + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(Contains(ReadFile(dir / "err"), "cannot write to standard output")) << ReadFile(dir / "err");
  }
}

// The bytes of a file being written have no name until they are complete:
// a kill leaves nothing behind, and a name up to the longest legal one works
// (a temporary name beside it would be longer).
TEST(HostOutputs, PendingBytesHaveNoNameAndTheLongestNamesWork) {
  ScratchDir dir;
  HostPendingFile pending;
  FILE* fp = nullptr;
  std::string error;
  ASSERT_TRUE(pending.Open(dir / "page.png", &fp, &error)) << error;
  std::fputs("bytes", fp);
  std::fclose(fp);
  EXPECT_TRUE(ListDir(dir.Path()).empty());
  ASSERT_TRUE(pending.Commit(&error, false)) << error;
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"page.png"});

  const std::string stem(249, 's');  // stem_1.png: 255 bytes
  const std::string scan = WriteSpread(dir / (stem + ".png"));
  const auto r = RunHost({"correct", scan, "-o", dir / "out"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir / ("out/" + stem + "_1.png")));
}

}  // namespace
