#include "outputs/naming.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "app/supported_extensions.hpp"
#include "platform/file_write.hpp"
#include "platform/paths.hpp"
#include "support/unicode.hpp"

namespace quibex::outputs {

namespace fs = std::filesystem;

std::string format_utc_date(const Clock& clock) {
  using namespace std::chrono;
  const system_clock::time_point now = clock ? clock() : system_clock::now();
  auto days = floor<std::chrono::days>(now.time_since_epoch()).count();
  if (days < 0) days = 0;
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return out;
}

std::string path_text(const fs::path& path) {
  const std::string& raw = path.native();
  return unicode::is_valid_utf8(raw) ? raw : unicode::lossy_utf8(raw);
}

PathName split_path_name(const fs::path& path) {
  PathName result;
  const auto last = final_component(path.native());
  if (!last) return result;
  result.has_name = true;
  result.file_name =
      unicode::is_valid_utf8(*last) ? std::string(*last) : unicode::lossy_utf8(*last);
  const std::string& name = result.file_name;
  if (const auto ext = name_extension(name)) {
    result.extension = *ext;
    result.stem = name.substr(0, name.size() - ext->size() - 1);
  } else {
    result.stem = name;
  }
  return result;
}

std::string sanitize_file_name(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' ||
        c == '?' || c == '\\' || c == '|') {
      c = '-';
    }
  }
  return out;
}

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const auto hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  if (pos == 0) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

std::string slugify(std::string_view lowered) {
  std::string out;
  bool in_separator = false;
  std::size_t i = 0;
  while (i < lowered.size()) {
    std::size_t len = 0;
    const char32_t c = unicode::decode_at(lowered, i, len);
    if (unicode::is_alphanumeric(c)) {
      if (in_separator && !out.empty()) out += '-';
      in_separator = false;
      out.append(lowered.substr(i, len));
    } else {
      in_separator = true;
    }
    i += len;
  }
  // Runs at the start and the end are dropped rather than turned into "-".
  return out;
}

std::string_view trim_trailing_dots(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_reserved_device_name(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  const std::string upper = unicode::to_upper(name);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

std::string render_output_name(const fs::path& source, std::string_view name_template,
                               std::string_view naming_case, const Clock& clock) {
  const PathName parts = split_path_name(source);
  const std::string stem = parts.has_name ? parts.stem : "output";
  const std::string extension = unicode::to_lower(parts.extension);

  std::string name(name_template);
  replace_all(name, "{stem}", stem);
  replace_all(name, "{ext}", extension);
  if (name.find("{date}") != std::string::npos) replace_all(name, "{date}", format_utc_date(clock));

  if (naming_case == "lower") {
    name = unicode::to_lower(name);
  } else if (naming_case == "slug") {
    name = slugify(unicode::to_lower(name));
  }

  name = sanitize_file_name(name);
  std::string_view trimmed = unicode::trim(name);
  trimmed = unicode::trim(trim_trailing_dots(trimmed));
  std::string result(trimmed);
  // The whole name is compared: it has no trailing space left, and its extension comes later.
  if (is_reserved_device_name(result)) result += '_';
  if (result.empty()) result = "output";
  return result;
}

namespace {

// Components of a path, without empty and "." components.
std::vector<std::string> path_components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;
    out.push_back(text);
  }
  return out;
}

// The mirrored folder of `base`: its path relative to `root`, both resolved first, as components
// below the output folder. A base outside the root, or a relative part that would climb out of
// the output folder, gives none: the output folder itself.
std::vector<std::string> mirrored_components(const fs::path& root, const fs::path& base) {
  const auto root_parts = path_components(resolved_folder(root.empty() ? fs::path(".") : root));
  const auto base_parts = path_components(resolved_folder(base));
  const bool under_root = base_parts.size() >= root_parts.size() &&
                          std::equal(root_parts.begin(), root_parts.end(), base_parts.begin());
  if (!under_root) return {};
  std::vector<std::string> out;
  for (std::size_t i = root_parts.size(); i < base_parts.size(); ++i) {
    const fs::path part(base_parts[i]);
    if (base_parts[i] == ".." || part.has_root_path()) return {};
    out.push_back(base_parts[i]);
  }
  return out;
}

bool has_output_folder(const OutputPlacement& placement) {
  return (placement.output_rule == "mirror_tree" || placement.output_rule == "fixed_folder") &&
         placement.output_folder && !placement.output_folder->empty();
}

std::string cannot_create(const std::error_code& error) {
  return "Cannot create output folder: " + error.message();
}

// Creates `folder` with its missing parents and opens it, links followed.
std::expected<platform::Folder, std::string> create_and_open(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(cannot_create(ec));
  auto opened = platform::Folder::open(folder);
  if (!opened) return std::unexpected(cannot_create(opened.error()));
  return std::move(*opened);
}

}  // namespace

fs::path resolved_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec);
  if (ec) absolute = folder;
  // Links are resolved, and ".." taken back, as far as the path exists; the rest by its text.
  fs::path real = fs::weakly_canonical(absolute, ec);
  if (ec) real = absolute;
  return real.lexically_normal();
}

fs::path resolved_source_path(const fs::path& source) {
  fs::path base = source.parent_path();
  if (base.empty()) base = ".";
  return resolved_folder(base) / source.filename();
}

OutputFolder open_chosen_output_folder(const OutputPlacement& placement) {
  if (!has_output_folder(placement)) return std::nullopt;
  // A folder text holding a NUL names no folder: the system would see only the part before it.
  const auto folder = platform::path_from_text(*placement.output_folder);
  if (!folder) {
    return std::unexpected(
        cannot_create(std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  auto opened = create_and_open(*folder);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::optional<platform::Folder>(std::move(*opened));
}

std::expected<platform::Folder, std::string> open_destination_folder(
    const fs::path& source, const OutputPlacement& placement, const OutputFolder& output_folder) {
  if (!output_folder) return std::unexpected(output_folder.error());
  fs::path base = source.parent_path();
  if (base.empty()) base = ".";
  // The output's path reaches the page as text; one that is not text would stand there for
  // another path. Nothing is made for it.
  auto not_text = [] { return std::unexpected(std::string(kOutputPathNotText)); };
  if (!*output_folder) {
    if (!unicode::is_valid_utf8(base.native())) return not_text();
    return create_and_open(base);
  }

  const platform::Folder& top = **output_folder;
  std::vector<std::string> below;
  if (placement.output_rule == "mirror_tree" && placement.root)
    below = mirrored_components(fs::path(*placement.root), base);
  if (!unicode::is_valid_utf8(top.path().native())) return not_text();
  for (const std::string& name : below) {
    if (!unicode::is_valid_utf8(name)) return not_text();
  }
  auto folder = top.duplicate();
  for (const std::string& name : below) {
    if (!folder) break;
    auto inner = folder->open_or_create_folder(name);
    if (!inner) {
      // A link below the output folder may lead anywhere: the output stays in the folder itself.
      if (inner.error() == std::errc::too_many_symbolic_link_levels) {
        folder = top.duplicate();
      } else {
        folder = std::unexpected(inner.error());
      }
      break;
    }
    folder = std::move(inner);
  }
  if (!folder) return std::unexpected(cannot_create(folder.error()));
  return std::move(*folder);
}

std::string numbered_name(std::string_view stem, std::string_view extension, std::size_t n) {
  std::string name(stem);
  if (n != 1) {
    name += '_';
    name += std::to_string(n);
  }
  name += extension;
  return name;
}

FreeName find_free_name(std::string_view stem, std::string_view extension, std::size_t first,
                        std::size_t last, const NameTrial& try_name) {
  FreeName tried;
  tried.error = std::make_error_code(std::errc::file_exists);  // nothing to try
  for (std::size_t n = first; n <= last; ++n) {
    tried.number = n;
    tried.name = numbered_name(stem, extension, n);
    tried.error = try_name(tried.name);
    if (tried.error != std::errc::file_exists || n == last) break;
  }
  return tried;
}

namespace {

// Writes `contents` under <name>.md or the first free <name>_<n>.md in `folder`; returns the
// folder's path joined with the name.
std::expected<fs::path, std::string> write_new_file(const platform::Folder& folder,
                                                    std::string_view name,
                                                    std::string_view contents) {
  // The text is written whole before it gets a name, so a write that fails (a full disk, the
  // file-size limit) leaves no output that looks finished; the unpublished file is removed.
  auto written = folder.begin_file();
  if (!written) return std::unexpected("Write failed: " + written.error().message());
  std::error_code error = written->write(contents);
  if (!error) error = written->sync();
  if (error) return std::unexpected("Write failed: " + error.message());
  // An existing file is never replaced, also one that appeared a moment ago: a taken name moves
  // on to the next number.
  const FreeName found = find_free_name(name, ".md", 1, 999, [&](const std::string& file_name) {
    return written->publish(file_name);
  });
  if (!found.error) return folder.path() / found.name;
  if (found.error == std::errc::file_exists)
    return std::unexpected("Could not find a free output path for '" + std::string(name) + ".md'");
  return std::unexpected("Write failed: " + found.error.message());
}

}  // namespace

std::expected<std::string, std::string> write_output_file(const platform::Folder& folder,
                                                          const fs::path& source,
                                                          std::string_view markdown,
                                                          const OutputPlacement& placement,
                                                          const Clock& clock) {
  const std::string name =
      render_output_name(source, placement.naming_template, placement.naming_case, clock);
  auto written = write_new_file(folder, name, markdown);
  if (!written) return std::unexpected(written.error());
  return path_text(*written);
}

}  // namespace quibex::outputs
