#include "outputs/images.hpp"

#include <functional>
#include <system_error>
#include <unordered_set>

#include "outputs/naming.hpp"
#include "platform/file_write.hpp"
#include "support/unicode.hpp"

namespace quibex::outputs {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPictureExtensions[] = {"png", "jpg",  "jpeg", "gif",
                                                   "tif", "tiff", "bmp",  "webp"};

// The last component of a stored name; "/" and "\" both separate.
std::string_view last_component(std::string_view name) {
  const auto cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

bool is_picture_candidate(std::string_view lowered) {
  return lowered.find("/media/") != std::string_view::npos ||
         lowered.find("\\media\\") != std::string_view::npos || lowered.starts_with("images/") ||
         lowered.find("/images/") != std::string_view::npos;
}

// The lower-cased extension when it is a picture's, else empty.
std::string_view picture_extension(std::string_view lowered) {
  const std::string_view last = last_component(lowered);
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view extension = last.substr(dot + 1);
  for (const std::string_view known : kPictureExtensions) {
    if (extension == known) return known;
  }
  return {};
}

// Windows opens a device, not a file, for these names, with or without an extension.
bool is_device_name(std::string_view first_part) {
  while (!first_part.empty() && first_part.back() == ' ') first_part.remove_suffix(1);
  const std::string upper = unicode::to_upper(first_part);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

// `name` with "_<n>" before its extension.
std::string with_suffix(std::string_view name, std::size_t n) {
  const auto dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);
  std::string out(stem);
  out += '_';
  out += std::to_string(n);
  out += extension;
  return out;
}

std::string link_to(std::string_view name, std::string_view prefix) {
  std::string link = "![";
  link += name;
  link += "](";
  link += prefix;
  link += '/';
  link += name;
  link += ')';
  return link;
}

}  // namespace

std::string picture_file_name(std::string_view stored_name, std::string_view extension,
                              std::size_t ordinal) {
  const std::string_view last = last_component(stored_name);
  if (last.empty() || last == "." || last == "..") {
    return "image_" + std::to_string(ordinal) + "." + std::string(extension);
  }
  std::string name = sanitize_file_name(unicode::lossy_utf8(last));
  const auto first_dot = name.find('.');
  if (is_device_name(std::string_view(name).substr(0, first_dot))) {
    name.insert(first_dot == std::string::npos ? name.size() : first_dot, "_");
  }
  return name;
}

std::vector<std::string> extract_embedded_images(const fs::path& source,
                                                 const fs::path& images_folder,
                                                 std::string_view link_prefix,
                                                 const zip::Limits& limits) {
  std::vector<std::string> links;
  const std::string source_extension = unicode::to_lower(split_path_name(source).extension);
  if (source_extension != "docx" && source_extension != "pptx" && source_extension != "epub") {
    return links;
  }
  auto archive = zip::Archive::open(source, limits);
  if (!archive) return links;

  std::unordered_set<std::size_t> seen_contents;
  // Names already given in this call, compared as a case-insensitive file system would.
  std::unordered_set<std::string> used_names;
  std::size_t kept = 0;
  bool folder_made = false;
  for (std::size_t i = 0; i < archive->entries().size(); ++i) {
    const std::string& stored = archive->entries()[i].name;
    const std::string lowered = unicode::to_lower(stored);
    if (!is_picture_candidate(lowered)) continue;
    const std::string_view extension = picture_extension(lowered);
    if (extension.empty()) continue;
    auto bytes = archive->read(i);
    if (!bytes || bytes->size() < kMinimumPictureBytes) continue;
    if (!seen_contents.insert(std::hash<std::string_view>{}(*bytes)).second) continue;

    std::string name = picture_file_name(stored, extension, kept + 1);
    if (!used_names.insert(unicode::to_lower(name)).second) {
      for (std::size_t n = 2;; ++n) {
        std::string candidate = with_suffix(name, n);
        if (used_names.insert(unicode::to_lower(candidate)).second) {
          name = std::move(candidate);
          break;
        }
      }
    }
    ++kept;

    if (!folder_made) {
      std::error_code ec;
      fs::create_directories(images_folder, ec);
      if (ec) return {};
      folder_made = true;
    }
    // A file of that name left by an earlier save is replaced.
    if (platform::write_file(images_folder / name, *bytes))
      links.push_back(link_to(name, link_prefix));
  }
  return links;
}

ExtractedAssets extract_assets_beside(const fs::path& source, const fs::path& output_folder,
                                      const zip::Limits& limits) {
  const PathName parts = split_path_name(source);
  ExtractedAssets assets;
  assets.folder_name = (parts.has_name ? parts.stem : std::string("output")) + "_assets";
  assets.links = extract_embedded_images(source, output_folder / assets.folder_name,
                                         assets.folder_name, limits);
  return assets;
}

std::string strip_embedded_images(std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size());
  const bool final_line_feed = markdown.ends_with('\n');
  std::string_view rest = markdown;
  if (final_line_feed) rest.remove_suffix(1);
  bool first = true;
  while (true) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos || final_line_feed) {
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    const std::string_view t = unicode::trim(line);
    const bool dropped = t == kEmbeddedImageMarker ||
                         (t.starts_with("![") &&
                          t.find("](data:image/") != std::string_view::npos && t.ends_with(')'));
    if (!dropped) {
      if (!first) out += '\n';
      out += line;
      first = false;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (final_line_feed) out += '\n';
  return out;
}

std::string with_extracted_images(std::string_view markdown,
                                  const std::vector<std::string>& links) {
  if (links.empty()) return std::string(markdown);
  std::string out = strip_embedded_images(markdown);
  out += "\n\n---\n\n## Extracted Images\n\n";
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += links[i];
  }
  return out;
}

}  // namespace quibex::outputs
