// The files of a correct run and their settings (see batch.h).
#include "batch.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "image_io.h"

namespace {

// Accepts text only when the whole of it is one decimal number from lo to hi. *value is written on
// success alone, so a refused option leaves the earlier setting in place. Both bounds must fit
// int32_t, because the result is narrowed without another check.
bool ParseInt(const std::string& text, int64_t lo, int64_t hi, int32_t* value) {
  if (text.empty() || text.size() > 12) return false;
  size_t used = 0;
  long long v = 0;
  try {
    v = std::stoll(text, &used, 10);
  } catch (...) {
    return false;
  }
  // std::stoll stops at the first character it cannot use: "12x" gives v = 12 with used = 2, and
  // the size of 3 exposes the rest.
  if (used != text.size() || v < lo || v > hi) return false;
  *value = int32_t(v);
  return true;
}

// The member pointer lets one table drive both the parsing in HostApplyFileOption and the text in
// Signature.
struct IntOption {
  const char* name;
  const char* longName;
  int32_t HostCorrectOptions::*field;
};

// The order here is the order in Signature. HostFinishedFiles::IsFinished compares that text
// exactly, so reordering or renaming a row makes files logged earlier count as finished with other
// settings.
constexpr IntOption kIntOptions[] = {
    {"sc", "shadow", &HostCorrectOptions::SC},
    {"pc", "straighten", &HostCorrectOptions::PC},
    {"on", "crop", &HostCorrectOptions::ON},
    {"ps", "split", &HostCorrectOptions::PS},
};

}  // namespace

HostFileSettings HostSettingsOf(const CorrectArgs& args) {
  HostFileSettings s;
  s.options = args.options;
  s.layout = args.layout;
  s.rotate = args.rotate;
  s.dpi = args.dpi;
  s.format = args.format;
  s.restore = args.restore;
  return s;
}

// Rotation is kept in quarter turns but written in degrees, so 3 becomes "rotate=270". The restore
// part is added only when it is on; a setting missing from this text could change without a
// resumed run noticing.
std::string HostFileSettings::Signature() const {
  std::string s = "or=" + (layout.OR == kHostLayoutAuto ? std::string("auto") : std::to_string(layout.OR));
  s += " or-fallback=" + std::to_string(layout.orFallback) + " upright=" + std::to_string(layout.upright);
  for (const IntOption& o : kIntOptions) s += " " + std::string(o.name) + "=" + std::to_string(options.*o.field);
  s += " rotate=" + (rotate == kRotateAuto ? std::string("auto") : std::to_string(90 * rotate));
  s += " dpi=" + std::to_string(dpi) + " format=" + (format.empty() ? std::string("input") : format);
  return restore ? s + " restore=1" : s;
}

// Names and words are matched exactly, case included. A refused value leaves *settings as it was,
// and error must not be null because the failure paths write to it directly.
bool HostApplyFileOption(const std::string& name, const std::string& value, HostFileSettings* settings,
                         std::string* error) {
  // Returns false so that "ParseInt(...) || bad(...)" both stores the reason and yields the result
  // of the option.
  const auto bad = [&](const std::string& what) {
    *error = name + " " + value + " is not " + what;
    return false;
  };
  for (const IntOption& o : kIntOptions) {
    if (name != o.name && name != o.longName) continue;
    return ParseInt(value, INT32_MIN, INT32_MAX, &(settings->options.*o.field)) || bad("a whole number");
  }
  if (name == "or" || name == "orientation") {
    if (value == "auto") {
      settings->layout.OR = kHostLayoutAuto;
      return true;
    }
    return ParseInt(value, 0, 3, &settings->layout.OR) || bad("auto, 0, 1, 2 or 3");
  }
  if (name == "or-fallback" || name == "or_fallback")
    return ParseInt(value, 0, 3, &settings->layout.orFallback) || bad("0, 1, 2 or 3");
  if (name == "upright")
    return ParseInt(value, INT32_MIN, INT32_MAX, &settings->layout.upright) || bad("a whole number");
  if (name == "rotate") {
    if (value == "auto") {
      settings->rotate = kRotateAuto;
      return true;
    }
    int32_t degrees = 0;
    // The range alone would let 45 through; the remainder refuses it, while 270 passes and is
    // stored as 3.
    if (!ParseInt(value, 0, 270, &degrees) || degrees % 90 != 0) return bad("auto, 0, 90, 180 or 270");
    settings->rotate = degrees / 90;
    return true;
  }
  // Zero is refused because it stands for the file's own resolution in HostFileSettings; a row
  // cannot ask for that by number.
  if (name == "dpi") return ParseInt(value, 1, kHostMaxDpi, &settings->dpi) || bad("a resolution from 1 to 1000000");
  if (name == "restore") {
    if (value != "0" && value != "1") return bad("0 or 1");
    settings->restore = value == "1";
    return true;
  }
  if (name == "format") {
    for (const char* f : {"png", "tif", "tiff", "jpg", "jpeg", "pnm"}) {
      if (value == f) {
        settings->format = value;
        return true;
      }
    }
    return bad("one of png, tif, tiff, jpg, jpeg, pnm");
  }
  *error = "unknown option " + name;
  return false;
}

bool HostItemsOfInputs(const std::vector<std::string>& inputs, const HostFileSettings& base, bool checkStems,
                       std::vector<HostBatchItem>* items, std::string* error) {
  std::map<std::string, std::string> stems;
  items->clear();
  for (size_t i = 0; i < inputs.size(); ++i) {
    HostBatchItem item;
    item.index = i;
    item.input = inputs[i];
    item.stem = HostStemOf(inputs[i]);
    item.settings = base;
    // emplace keeps the first input of a stem, so on a clash it->second is the earlier file and
    // the message can name both. The items gathered before the clash stay in *items.
    auto [it, fresh] = stems.emplace(item.stem, item.input);
    if (!fresh && checkStems) {
      *error = "the inputs " + it->second + " and " + item.input + " would write the same output names";
      return false;
    }
    items->push_back(std::move(item));
  }
  return true;
}

std::vector<HostBatchItem> HostItemsOfManifest(const Manifest& manifest, const HostFileSettings& base, size_t k,
                                               size_t n) {
  std::vector<HostBatchItem> items;
  for (const ManifestRow& row : manifest.rows) {
    if (!HostInShard(row.index, k, n)) continue;
    HostBatchItem item;
    // The index is the row's place in the manifest and not in this shard, so it stays the same
    // however the rows are divided.
    item.index = row.index;
    item.line = row.line;
    item.input = row.input;
    item.stem = row.stem;
    item.settings = base;
    // A row already malformed keeps its own reason and none of its options are applied. Otherwise
    // the first bad option ends the loop, with the options before it already set. The item is
    // listed either way, so callers must look at error before running it.
    std::string why = row.error;
    for (const auto& [name, value] : row.options) {
      if (!why.empty()) break;
      HostApplyFileOption(name, value, &item.settings, &why);
    }
    item.error = why;
    items.push_back(std::move(item));
  }
  return items;
}

size_t HostRemoveStaleTemporaries(const std::string& outdir, const std::vector<HostBatchItem>& items) {
  // The page names of the items, folder by folder.
  std::map<std::string, std::set<std::string>> prefixes;  // folder -> ".<name>_"
  for (const HostBatchItem& item : items) {
    if (!item.error.empty()) continue;
    // A stem may hold folders: outdir "out" and stem "vol1/a" give the folder "out/vol1" and the
    // prefix ".a_". The slash added here means find_last_of always finds one.
    const std::string stem = outdir + "/" + item.stem;
    const auto slash = stem.find_last_of('/');
    prefixes[stem.substr(0, slash)].insert("." + stem.substr(slash + 1) + "_");
  }
  size_t removed = 0;
  for (const auto& [folder, names] : prefixes) {
    std::error_code ec;
    // With ec, a folder that does not exist yet gives an empty iteration instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      // .<stem>_<n>.<ext>.XXXXXX: the stem's prefix, a page number, an
      // extension and mkstemp's six characters.
      if (name.size() < 10 || name[0] != '.' || name[name.size() - 7] != '.') continue;
      // Cuts the dot and the six random characters: ".a_12.png.Ab3xYz" becomes ".a_12.png", whose
      // last underscore and last dot enclose the number "12".
      const std::string page = name.substr(0, name.size() - 7);
      const auto dot = page.find_last_of('.');
      const auto underscore = page.find_last_of('_');
      if (dot == std::string::npos || underscore == std::string::npos || underscore > dot) continue;
      const std::string number = page.substr(underscore + 1, dot - underscore - 1);
      if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
      // The prefix must match in full, so ".a_b_1.png" gives ".a_b_" and is left alone when only
      // the stem "a" belongs to this run.
      if (!names.count(page.substr(0, underscore + 1))) continue;
      if (!entry.is_regular_file(ec)) continue;
      if (unlink(entry.path().c_str()) == 0) ++removed;
    }
  }
  return removed;
}
