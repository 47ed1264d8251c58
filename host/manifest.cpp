// Manifest files (see manifest.h): a CSV reader after RFC 4180 (quoted
// fields may hold commas, doubled quotes and line breaks; unquoted fields are
// trimmed of spaces), JSON lines through nlohmann-json, and the checks every
// row goes through whatever its spelling.
#include "manifest.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "digest.h"

namespace {

std::string Lower(std::string s) {
  // The cast matters: tolower on a negative char, as a UTF-8 byte can be, is undefined behaviour.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// Asked only at the start of a record: the continuation lines of a quoted CSV field are read by
// SplitCsvRecord itself, so a # or an empty line inside quotes stays data.
bool BlankOrComment(const std::string& line) {
  const std::string t = Trim(line);
  return t.empty() || t[0] == '#';
}

/// Why an output stem cannot be used, or "".
std::string StemProblem(const std::string& stem) {
  if (stem.empty()) return "the output stem is empty";
  if (stem[0] == '/') return "the output stem " + stem + " is absolute (it is taken inside the output folder)";
  // Tested apart from the loop below, because getline yields no empty last part: "a/" gives just
  // "a", while "a//b" gives "a", "" and "b".
  if (stem.back() == '/') return "the output stem " + stem + " ends with /";
  if (stem.find('\0') != std::string::npos) return "the output stem holds a NUL character";
  std::stringstream parts(stem);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty()) return "the output stem " + stem + " has an empty folder name";
    if (part == "." || part == "..") return "the output stem " + stem + " leaves its folder (" + part + ")";
  }
  return "";
}

std::string JoinPath(const std::string& base, const std::string& path) {
  // An empty path stays empty, so a row without input does not turn into the base folder.
  if (base.empty() || path.empty() || path[0] == '/') return path;
  return base.back() == '/' ? base + path : base + "/" + path;
}

/// One physical line at a time, with the 1-based number of the next one.
class Lines {
 public:
  // Keeps a reference, not a copy: the text must outlive the reader.
  explicit Lines(const std::string& text) : text_(text) {}
  bool Next(std::string* line) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string::npos) end = text_.size();
    *line = text_.substr(pos_, end - pos_);
    if (!line->empty() && line->back() == '\r') line->pop_back();
    // One past the line break, or past the end of the text for a last line without one; Next tests
    // with >= for that reason. A final line break adds no empty line after it.
    pos_ = end + 1;
    ++number_;
    return true;
  }
  // After a call of Next this is the number of the line just handed out; before the first call it
  // is 0.
  size_t Number() const { return number_; }

 private:
  const std::string& text_;
  size_t pos_ = 0;
  size_t number_ = 0;
};

/// Splits one CSV record that starts with `first`, reading further lines
/// from `lines` while a quoted field is open. False with a reason when the
/// record is malformed (the lines it took stay taken).
bool SplitCsvRecord(const std::string& first, Lines* lines, std::vector<std::string>* fields, std::string* error) {
  fields->clear();
  std::string line = first;
  std::string field;
  bool quoted = false;     // inside quotes
  bool wasQuoted = false;  // the current field was quoted (no trimming, nothing after the quote)
  size_t i = 0;
  for (;;) {
    if (i >= line.size()) {
      if (quoted) {
        // Next has already dropped a CR before the line break, so a CRLF inside quotes reaches the
        // field as a plain \n.
        if (!lines->Next(&line)) {
          *error = "a quoted field is not closed";
          return false;
        }
        field += '\n';
        i = 0;
        continue;
      }
      // The end of the line closes the last field, so a successful split gives at least one field.
      fields->push_back(wasQuoted ? field : Trim(field));
      return true;
    }
    const char c = line[i++];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i < line.size() && line[i] == '"') {
        // Inside quotes, "" stands for one quote: "a ""b""" reads as a "b".
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == ',') {
      fields->push_back(wasQuoted ? field : Trim(field));
      field.clear();
      // wasQuoted outlives the closing quote and is reset only here, at the comma, so that the
      // rest of a quoted field can be checked.
      wasQuoted = false;
    } else if (c == '"' && !wasQuoted && Trim(field).empty()) {
      // Drops the blanks before the opening quote. A quote after other text does not get here and
      // is kept as a plain character, as in 5"x7.
      field.clear();
      quoted = wasQuoted = true;
    } else if (wasQuoted) {
      if (c != ' ' && c != '\t') {
        *error = "text after a closing quote";
        return false;
      }
    } else {
      field += c;
    }
  }
}

/// The checks every row goes through: an input, a usable stem not used
/// before, option names known to be spelled once.
class RowChecker {
 public:
  RowChecker(std::string baseDir, Manifest* manifest) : baseDir_(std::move(baseDir)), manifest_(manifest) {}

  /// Adds a row from its named fields (names in lower case).
  void Add(size_t line, const std::vector<std::pair<std::string, std::string>>& fields, std::string error) {
    ManifestRow row;
    row.index = manifest_->rows.size();
    row.line = line;
    std::string output;
    bool hasOutput = false;
    for (const auto& [name, value] : fields) {
      if (name == "input") {
        row.input = value;
      } else if (name == "output") {
        output = value;
        // An empty output counts as not given, and the stem then comes from the input:
        // scans/p1.png gives p1. Empty options are dropped in the same way.
        hasOutput = !value.empty();
      } else if (!value.empty()) {
        row.options.emplace_back(name, value);
      }
    }
    if (error.empty() && row.input.empty()) error = "no input file";
    if (error.empty()) {
      row.stem = hasOutput ? output : HostStemOf(row.input);
      error = StemProblem(row.stem);
    }
    if (error.empty()) {
      // Only rows without an error so far claim a stem. emplace keeps the first entry, so a third
      // row with the same stem also names the first one's line.
      auto [it, fresh] = stems_.emplace(row.stem, line);
      if (!fresh) error = "the output stem " + row.stem + " is already that of line " + std::to_string(it->second);
    }
    // Joined last, after the stem was derived and an empty input was reported.
    row.input = JoinPath(baseDir_, row.input);
    row.error = std::move(error);
    manifest_->rows.push_back(std::move(row));
  }

 private:
  std::string baseDir_;
  Manifest* manifest_;
  std::map<std::string, size_t> stems_;
};

bool ParseCsv(const std::string& text, RowChecker* checker, std::string* error) {
  Lines lines(text);
  std::string line;
  std::vector<std::string> header;
  while (lines.Next(&line)) {
    if (BlankOrComment(line)) continue;
    std::string why;
    if (!SplitCsvRecord(line, &lines, &header, &why)) {
      *error = "line " + std::to_string(lines.Number()) + ": the header: " + why;
      return false;
    }
    break;
  }
  // Still empty only when the text has nothing but blank and comment lines.
  if (header.empty()) {
    *error = "no header line (it names the columns: input,output,...)";
    return false;
  }
  std::set<std::string> seen;
  for (std::string& name : header) {
    // Names are compared in lower case from here on, so Input and input are the same column and
    // count as a duplicate.
    name = Lower(name);
    if (name.empty()) {
      *error = "the header has an empty column name";
      return false;
    }
    if (!seen.insert(name).second) {
      *error = "the header names the column " + name + " twice";
      return false;
    }
  }
  if (!seen.count("input")) {
    *error = "the header has no input column";
    return false;
  }
  std::vector<std::string> fields;
  while (lines.Next(&line)) {
    if (BlankOrComment(line)) continue;
    const size_t start = lines.Number();
    std::string why;
    std::vector<std::pair<std::string, std::string>> named;
    if (SplitCsvRecord(line, &lines, &fields, &why)) {
      // Named as far as they go, so that even a malformed row shows its input.
      for (size_t i = 0; i < std::min(fields.size(), header.size()); ++i) named.emplace_back(header[i], fields[i]);
      if (fields.size() != header.size())
        why = std::to_string(fields.size()) + " fields where the header has " + std::to_string(header.size());
    }
    // A malformed record becomes a row with an error; only a bad header makes the whole parse
    // fail.
    checker->Add(start, named, why);
  }
  return true;
}

/// A JSON value as option text: strings as they are, numbers and booleans
/// as written (true 1, false 0), null as "not given".
bool ValueText(const nlohmann::json& v, std::string* text) {
  if (v.is_string()) {
    *text = v.get<std::string>();
  } else if (v.is_boolean()) {
    *text = v.get<bool>() ? "1" : "0";
  } else if (v.is_number() || v.is_null()) {
    *text = v.is_null() ? "" : v.dump();
  } else {
    return false;
  }
  return true;
}

void ParseJsonLines(const std::string& text, RowChecker* checker) {
  Lines lines(text);
  std::string line;
  while (lines.Next(&line)) {
    if (BlankOrComment(line)) continue;
    std::vector<std::pair<std::string, std::string>> named;
    std::string why;
    // With false as the third argument a syntax error gives a discarded value instead of an
    // exception.
    const nlohmann::json row = nlohmann::json::parse(line, nullptr, false);
    if (row.is_discarded()) {
      why = "not a JSON object";
    } else if (!row.is_object()) {
      why = "not a JSON object";
    } else {
      std::set<std::string> seen;
      // nlohmann::json keeps its keys sorted, so the options of a JSON row arrive in key order,
      // those of a CSV row in header order.
      for (const auto& [key, value] : row.items()) {
        const std::string name = Lower(key);
        std::string valueText;
        // Compared in lower case: "DPI" beside "dpi" counts as given twice.
        if (!seen.insert(name).second) {
          why = "the key " + name + " is given twice";
        } else if (!ValueText(value, &valueText)) {
          why = "the value of " + key + " is not a string, a number or a boolean";
        }
        if (!why.empty()) break;
        named.emplace_back(name, valueText);
      }
    }
    // The loop may have stopped halfway; a faulty object passes on none of its fields, and its row
    // carries just the line and the error.
    if (!why.empty()) named.clear();
    checker->Add(lines.Number(), named, why);
  }
}

}  // namespace

std::string HostStemOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // A leading dot is no extension: .page stays .page, while a.tar.gz gives a.tar.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

bool HostParseManifest(const std::string& text, const std::string& baseDir, Manifest* manifest, std::string* error) {
  manifest->rows.clear();
  // Taken over the text as given, before the byte order mark is removed, so a change to a comment
  // or to that mark also changes the digest.
  manifest->digest = HostSha256Hex(text);
  std::string body = text;
  if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.erase(0, 3);
  // The first character that is not white space, skipping comment lines.
  bool json = false;
  {
    Lines lines(body);
    std::string line;
    while (lines.Next(&line)) {
      if (BlankOrComment(line)) continue;
      // Index 0 exists, since BlankOrComment has ruled out an empty line. The first line with
      // content decides the format for the whole text.
      json = Trim(line)[0] == '{';
      break;
    }
  }
  RowChecker checker(baseDir, manifest);
  if (json) {
    ParseJsonLines(body, &checker);
    // JSON lines have no header that could fail: problems are in the rows, and *error is left
    // alone.
    return true;
  }
  return ParseCsv(body, &checker, error);
}

bool HostReadManifest(const std::string& path, Manifest* manifest, std::string* error) {
  struct stat st;
  // Only an existing non-regular file, such as a folder or a pipe, is refused here; when stat
  // fails, the open below reports it.
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *error = "the manifest " + path + " is not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "the manifest " + path + " cannot be read";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file does not set bad on the input stream; it goes on to the parser, which reports
  // the missing header.
  if (in.bad()) {
    *error = "the manifest " + path + " cannot be read";
    return false;
  }
  const auto slash = path.find_last_of('/');
  // Keeps the slash, so /list.csv gives "/". A bare file name gives "", which leaves relative
  // inputs as they are.
  const std::string base = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string why;
  if (!HostParseManifest(text.str(), base, manifest, &why)) {
    *error = "the manifest " + path + ": " + why;
    return false;
  }
  manifest->path = path;
  return true;
}

bool HostParseShard(const std::string& text, size_t* k, size_t* n, std::string* error) {
  const auto slash = text.find('/');
  auto number = [](const std::string& s, size_t* out) {
    // Nine digits fit an unsigned long of 32 bits, so stoul cannot throw. The digit test also
    // refuses the signs and leading spaces stoul would take.
    if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    *out = size_t(std::stoul(s));
    return true;
  };
  // The split is at the first slash, so 1/2/3 fails on "2/3". 3/4 passes and 4/4 does not. *k and
  // *n may already be written when this returns false.
  if (slash == std::string::npos || !number(text.substr(0, slash), k) || !number(text.substr(slash + 1), n) ||
      *n == 0 || *k >= *n) {
    *error = "--shard " + text + ": give K/N with 0 <= K < N (the shard K of N, as 0/4 ... 3/4)";
    return false;
  }
  return true;
}
