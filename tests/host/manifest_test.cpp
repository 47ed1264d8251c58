// Manifests: both spellings give the same rows, malformed rows keep their
// line and reason without disturbing the others, shards are stable.
#include <gtest/gtest.h>

#include <fstream>

#include "digest.h"
#include "host_test_util.h"
#include "manifest.h"

namespace {

// A malformed row still counts as a successful parse here: only a fault of the whole manifest
// makes HostParseManifest return false. The check is EXPECT because ASSERT needs a function
// returning void, so callers must test rows.size() before they index.
Manifest Parse(const std::string& text, const std::string& base = "") {
  Manifest m;
  std::string error;
  EXPECT_TRUE(HostParseManifest(text, base, &m, &error)) << error;
  return m;
}

using Options = std::vector<std::pair<std::string, std::string>>;

TEST(HostManifest, CsvAndJsonLinesGiveTheSameRows) {
  const std::string csv =
      "\xEF\xBB\xBF# a collection\r\n"
      "Input,output,OR,dpi\r\n"
      "a.tif,vol1/a,,400\r\n"
      "\r\n"
      " /abs/b.png , , 0 ,\r\n"
      "\"c, \"\"the third\"\".jpg\",,2,\n";
  const std::string jsonl =
      "# a collection\n"
      "# one object per line\n"
      "{\"input\": \"a.tif\", \"output\": \"vol1/a\", \"dpi\": 400}\n"
      "\n"
      "{\"Input\": \"/abs/b.png\", \"or\": 0, \"output\": null}\n"
      "{\"input\": \"c, \\\"the third\\\".jpg\", \"or\": \"2\"}\n";
  for (const std::string& text : {csv, jsonl}) {
    const Manifest m = Parse(text, "/data/");
    ASSERT_EQ(m.rows.size(), 3u) << text;
    EXPECT_EQ(m.rows[0].input, "/data/a.tif");
    EXPECT_EQ(m.rows[0].stem, "vol1/a");
    // The empty OR cell yields no option at all, rather than one with an empty value.
    EXPECT_EQ(m.rows[0].options, (Options{{"dpi", "400"}}));
    EXPECT_EQ(m.rows[1].input, "/abs/b.png");  // absolute: left as it is
    // With no output given, the stem is the input's file name without its folder and extension.
    EXPECT_EQ(m.rows[1].stem, "b");
    EXPECT_EQ(m.rows[1].options, (Options{{"or", "0"}}));
    EXPECT_EQ(m.rows[2].input, "/data/c, \"the third\".jpg");
    EXPECT_EQ(m.rows[2].stem, "c, \"the third\"");
    EXPECT_EQ(m.rows[2].options, (Options{{"or", "2"}}));
    for (size_t i = 0; i < 3; ++i) {
      // The index counts rows only, while the line below also counts comments, blank lines and the
      // header.
      EXPECT_EQ(m.rows[i].index, i);
      EXPECT_EQ(m.rows[i].error, "");
    }
    EXPECT_EQ(m.rows[0].line, 3u);
    EXPECT_EQ(m.rows[1].line, 5u);
    EXPECT_EQ(m.rows[2].line, 6u);
    // The digest covers the raw text, byte order mark and comments included, so the two spellings
    // differ in it though their rows agree.
    EXPECT_EQ(m.digest, HostSha256Hex(text));
  }
  // A quoted field may hold a line break; the row keeps the line it starts on.
  const Manifest m = Parse("input,output\n\"two\nlines.png\",x\nnext.png,\n");
  ASSERT_EQ(m.rows.size(), 2u);
  EXPECT_EQ(m.rows[0].input, "two\nlines.png");
  EXPECT_EQ(m.rows[0].line, 2u);
  EXPECT_EQ(m.rows[1].line, 4u);
}

TEST(HostManifest, MalformedRowsKeepTheirLineAndReason) {
  struct Case {
    std::string row;
    std::string reason;
  } cases[] = {
      {"a.png,x,1,extra", "4 fields where the header has 3"},
      {"a.png", "1 fields where the header has 3"},
      {",x,1", "no input file"},
      {"\"a.png\"junk,x,1", "text after a closing quote"},
      {"a.png,/abs,1", "is absolute"},
      {"a.png,../up,1", "leaves its folder"},
      {"a.png,dir//x,1", "empty folder name"},
      {"a.png,dir/,1", "ends with /"},
      {"other/first.png,,1", "is already that of line 2"},
      {"b.png,first,1", "is already that of line 2"},
      {"\"open,x,1", "a quoted field is not closed"},
  };
  for (const Case& c : cases) {
    const Manifest m = Parse("input,output,or\nfirst.png,,1\n" + c.row + "\nlast.png,,0\n");
    // Two rows are enough at this point, because an unclosed quote swallows last.png as well.
    ASSERT_GE(m.rows.size(), 2u) << c.row;
    EXPECT_EQ(m.rows[0].error, "") << c.row;
    EXPECT_EQ(m.rows[1].line, 3u) << c.row;
    EXPECT_EQ(m.rows[1].index, 1u) << c.row;
    EXPECT_NE(m.rows[1].error.find(c.reason), std::string::npos) << c.row << ": " << m.rows[1].error;
    if (c.reason != "a quoted field is not closed") {  // that one takes the rest of the file
      ASSERT_EQ(m.rows.size(), 3u) << c.row;
      EXPECT_EQ(m.rows[2].error, "") << c.row;
      EXPECT_EQ(m.rows[2].index, 2u) << c.row;
    }
  }
  // Keys are compared without regard to case, so "OR" and "or" in one object are a duplicate.
  const std::string jsonCases[][2] = {
      {"{\"input\": \"a.png\"", "not a JSON object"},
      {"[\"a.png\"]", "not a JSON object"},
      {"{\"input\": \"a.png\", \"or\": [1]}", "not a string, a number or a boolean"},
      {"{\"input\": \"a.png\", \"OR\": 1, \"or\": 2}", "given twice"},
      {"{\"output\": \"x\"}", "no input file"},
  };
  for (const auto& c : jsonCases) {
    const Manifest m = Parse("{\"input\": \"first.png\"}\n" + c[0] + "\n{\"input\": \"last.png\"}\n");
    // Each JSON object ends with its line, so even an unclosed one leaves the next row intact and
    // the count is always three.
    ASSERT_EQ(m.rows.size(), 3u) << c[0];
    EXPECT_NE(m.rows[1].error.find(c[1]), std::string::npos) << c[0] << ": " << m.rows[1].error;
    EXPECT_EQ(m.rows[1].line, 2u);
    EXPECT_EQ(m.rows[2].error, "") << c[0];
  }
}

TEST(HostManifest, WholeManifestErrors) {
  // These faults leave no usable columns, so the parse itself fails instead of marking a row.
  const std::string cases[][2] = {
      {"", "no header line"},
      {"# only a comment\n\n", "no header line"},
      {"file,output\na.png,\n", "no input column"},
      {"input,Input\na.png,b\n", "names the column input twice"},
      {"input,,or\n", "empty column name"},
  };
  for (const auto& c : cases) {
    Manifest m;
    std::string error;
    EXPECT_FALSE(HostParseManifest(c[0], "", &m, &error)) << c[0];
    EXPECT_NE(error.find(c[1]), std::string::npos) << error;
  }
  hosttest::ScratchDir dir;
  Manifest m;
  std::string error;
  EXPECT_FALSE(HostReadManifest(dir / "none.csv", &m, &error));
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
  EXPECT_FALSE(HostReadManifest(dir.Path(), &m, &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  // A relative input is taken from the manifest's folder.
  std::ofstream(dir / "m.csv") << "input\nscans/a.png\n";
  ASSERT_TRUE(HostReadManifest(dir / "m.csv", &m, &error)) << error;
  ASSERT_EQ(m.rows.size(), 1u);
  EXPECT_EQ(m.rows[0].input, dir / "scans/a.png");
}

TEST(HostManifest, ShardsPartitionTheRows) {
  // Both start at 9 so that the 2 and 4 checked below can only come from the parse.
  size_t k = 9, n = 9;
  std::string error;
  ASSERT_TRUE(HostParseShard("2/4", &k, &n, &error));
  EXPECT_EQ(k, 2u);
  EXPECT_EQ(n, 4u);
  // K counts from 0, so the last shard of four is "3/4" and "4/4" is out of range.
  for (const char* bad : {"4/4", "1/0", "-1/4", "1", "a/b", "1/4/2", "/4", "1/"}) {
    EXPECT_FALSE(HostParseShard(bad, &k, &n, &error)) << bad;
    EXPECT_NE(error.find("0 <= K < N"), std::string::npos) << error;
  }
  // Every row in exactly one shard, each shard a stable, even share.
  for (size_t index = 0; index < 40; ++index) {
    size_t owners = 0;
    for (size_t s = 0; s < 4; ++s) owners += HostInShard(index, s, 4);
    EXPECT_EQ(owners, 1u);
    // Pins the rule itself: row 6 of four shards belongs to shard 2, whatever the other rows are.
    // Changing it would move rows between shards of runs already under way.
    EXPECT_TRUE(HostInShard(index, index % 4, 4));
  }
}

}  // namespace
