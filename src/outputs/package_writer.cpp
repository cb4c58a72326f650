#include "outputs/package_writer.hpp"

#include <functional>
#include <memory>
#include <span>
#include <system_error>
#include <utility>

#include "outputs/images.hpp"
#include "outputs/naming.hpp"
#include "outputs/package_report.hpp"
#include "platform/file_write.hpp"
#include "support/json_writer.hpp"
#include "support/strict_json.hpp"
#include "support/unicode.hpp"

namespace quibex::outputs {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kPackageFormat = "quibex-knowledge-package";

// The package folder, claimed in the output folder; removed again with everything in it unless
// the package was completed. It must not outlive the output folder.
class ClaimedFolder {
 public:
  ClaimedFolder(const platform::Folder& parent, std::string name, platform::Folder folder)
      : parent_(parent), name_(std::move(name)), folder_(std::move(folder)) {}
  ClaimedFolder(const ClaimedFolder&) = delete;
  ClaimedFolder& operator=(const ClaimedFolder&) = delete;
  ~ClaimedFolder() {
    // Through the handle held on it: its name may have been given to another folder meanwhile,
    // which must keep what it holds, and the package may be under another name by now.
    if (!completed_) parent_.remove_folder(name_, folder_);
  }
  const platform::Folder& folder() const { return folder_; }
  void complete() { completed_ = true; }

 private:
  const platform::Folder& parent_;
  std::string name_;
  platform::Folder folder_;
  bool completed_ = false;
};

// Claims <stem>.knowledge, or the first free <stem>_<n>.knowledge, in the output folder by a
// single folder creation that fails when anything of that name exists.
std::expected<std::unique_ptr<ClaimedFolder>, std::string> claim_package_folder(
    const platform::Folder& output_folder, std::string_view stem) {
  std::optional<platform::Folder> made;
  const FreeName found =
      find_free_name(stem, ".knowledge", 1, 999, [&](const std::string& name) -> std::error_code {
        auto created = output_folder.create_new_folder(name);
        if (!created) return created.error();
        made.emplace(std::move(*created));
        return {};
      });
  if (!found.error)
    return std::make_unique<ClaimedFolder>(output_folder, found.name, std::move(*made));
  if (found.error == std::errc::file_exists) {
    return std::unexpected("Could not find a free knowledge package folder for '" +
                           std::string(stem) + "'");
  }
  return std::unexpected("Could not create knowledge package folder " +
                         path_text(output_folder.path() / found.name) + ": " +
                         found.error.message());
}

// The claimed folder with its three sub-folders, and the pictures copied into assets/.
struct PreparedPackage {
  std::unique_ptr<ClaimedFolder> claimed;
  std::optional<platform::Folder> documents;
  std::optional<platform::Folder> chunks;
  CopiedPictures pictures;

  const platform::Folder& folder() const { return claimed->folder(); }
};

std::expected<PreparedPackage, std::string> prepare_package(const platform::Folder& output_folder,
                                                            std::string_view stem,
                                                            const std::optional<fs::path>& source,
                                                            bool extract_images,
                                                            const PictureCopyOptions& pictures) {
  auto claimed = claim_package_folder(output_folder, stem);
  if (!claimed) return std::unexpected(std::move(claimed.error()));
  PreparedPackage prepared{std::move(*claimed), std::nullopt, std::nullopt, {}};
  std::optional<platform::Folder> assets;
  for (auto [sub, opened] : {std::pair{"documents", &prepared.documents},
                             std::pair{"chunks", &prepared.chunks}, std::pair{"assets", &assets}}) {
    auto made = prepared.folder().open_or_create_folder(sub);
    if (!made) {
      return std::unexpected("Could not create " + std::string(sub) +
                             " folder: " + made.error().message());
    }
    opened->emplace(std::move(*made));
  }
  if (extract_images && source)
    prepared.pictures = extract_embedded_images(*source, *assets, "../assets", pictures);
  return prepared;
}

WrittenPackage package_paths(const fs::path& folder, std::string_view name,
                             const CopiedPictures& pictures) {
  WrittenPackage out;
  out.folder = folder;
  out.document = folder / "documents" / (std::string(name) + ".md");
  out.manifest = folder / "manifest.json";
  out.quality_report = folder / "quality-report.md";
  out.readme = folder / "README.md";
  out.chunks = folder / "chunks" / "chunks.jsonl";
  out.extracted_assets = pictures.links.size();
  out.picture_warnings = pictures.warnings;
  return out;
}

// Writes `pieces` to the new file `file` in `folder`: it appears under its name only once whole,
// and never in place of anything there. The failure text is `what` and the system's text.
std::optional<std::string> write_or_say(const platform::Folder& folder, std::string_view file,
                                        std::span<const std::string_view> pieces,
                                        std::string_view what) {
  auto pending = folder.begin_file();
  std::error_code error = pending ? pending->write(pieces) : pending.error();
  if (!error) error = pending->publish(file);
  if (!error) return std::nullopt;
  return std::string(what) + error.message();
}
std::optional<std::string> write_or_say(const platform::Folder& folder, std::string_view file,
                                        std::string_view text, std::string_view what) {
  const std::string_view pieces[] = {text};
  return write_or_say(folder, file, pieces, what);
}

// The quality report and the README, the last two files of every package.
std::optional<std::string> write_report_and_readme(const platform::Folder& package,
                                                   const PackageReportFacts& facts,
                                                   std::string_view name) {
  if (auto failed = write_or_say(package, "quality-report.md", render_quality_report(facts),
                                 "Could not write quality report: "))
    return failed;
  return write_or_say(package, "README.md", render_package_readme(facts, name),
                      "Could not write package README: ");
}

// The output folder given by its path: created with its missing parents and opened, links
// followed (a folder the user chose may be reached through one).
std::expected<platform::Folder, std::string> open_package_parent(const fs::path& output_folder) {
  std::error_code ec;
  fs::create_directories(output_folder, ec);
  if (ec) return std::unexpected("Could not create output folder: " + ec.message());
  auto opened = platform::Folder::open(output_folder);
  if (!opened)
    return std::unexpected("Could not create output folder: " + opened.error().message());
  return std::move(*opened);
}

// The document's name as the manifest gives it: as text, bytes that are not UTF-8 as U+FFFD.
std::string document_entry(std::string_view name) {
  return "documents/" + unicode::lossy_utf8(name, unicode::Replacement::each_byte) + ".md";
}

json package_info(std::uint64_t extracted_assets, std::string_view name) {
  return json{{"format", std::string(kPackageFormat)},
              {"version", 1},
              {"extracted_assets", extracted_assets},
              {"files",
               {{"readme", "README.md"},
                {"document", document_entry(name)},
                {"chunks", "chunks/chunks.jsonl"},
                {"quality_report", "quality-report.md"},
                {"assets", "assets/"}}}};
}

// The `package` member as it stands among the top-level members of a two-space indented
// manifest, with the comma that separates it from the member before.
std::string package_member_text(std::uint64_t extracted_assets, std::string_view name) {
  const std::string document = document_entry(name);
  std::string text;
  json_out::Writer w(text, 2);
  w.begin_object();
  w.key("package").begin_object();
  w.key("extracted_assets").u64(extracted_assets);
  w.key("files").begin_object();
  w.key("assets").string("assets/");
  w.key("chunks").string("chunks/chunks.jsonl");
  w.key("document").valid_string(document);
  w.key("quality_report").string("quality-report.md");
  w.key("readme").string("README.md");
  w.end_object();
  w.key("format").string(kPackageFormat);
  w.key("version").u64(1);
  w.end_object();
  w.end_object();
  // "{" + member + "\n}" at the top level.
  return "," + text.substr(1, text.size() - 3);
}

}  // namespace

std::string manifest_missing_error() {
  return "Knowledge package manifest is missing.";
}

namespace {

// Writes the document, the chunk lines and the manifest into the prepared package; returns what
// the report is made of, or the failure text of the first file that could not be written.
using PackageContents = std::function<std::expected<PackageReportFacts, std::string>(
    const PreparedPackage& prepared, const WrittenPackage& paths)>;

// Claims the package folder and copies the pictures, writes the contents, then the report and the
// README; the package is complete only once all are written, and is removed again otherwise.
std::expected<WrittenPackage, std::string> write_package(const platform::Folder& output_folder,
                                                         std::string_view stem,
                                                         const std::optional<fs::path>& source,
                                                         std::string_view name, bool extract_images,
                                                         const PictureCopyOptions& pictures,
                                                         const PackageContents& write_contents) {
  auto prepared = prepare_package(output_folder, stem, source, extract_images, pictures);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  const WrittenPackage paths = package_paths(prepared->folder().path(), name, prepared->pictures);
  auto facts = write_contents(*prepared, paths);
  if (!facts) return std::unexpected(std::move(facts.error()));
  if (auto failed = write_report_and_readme(prepared->folder(), *facts, name))
    return std::unexpected(std::move(*failed));
  prepared->claimed->complete();
  return paths;
}

// Writes documents/<name>.md: the front matter and the Markdown, which gets the extracted-images
// section when pictures were copied into assets/. Only the Markdown is stripped of its inline
// images: the front matter holds no line that stripping drops.
std::optional<std::string> write_document(const PreparedPackage& prepared, std::string_view name,
                                          std::string_view front_matter,
                                          std::string_view markdown) {
  std::string with_images;
  if (!prepared.pictures.links.empty()) {
    with_images = with_copied_pictures(markdown, prepared.pictures);
    markdown = with_images;
  }
  const std::string_view pieces[] = {front_matter, markdown};
  return write_or_say(*prepared.documents, std::string(name) + ".md", pieces,
                      "Could not write package document: ");
}

}  // namespace

std::expected<WrittenPackage, std::string> write_knowledge_package(
    const platform::Folder& output_folder, std::string_view stem,
    const std::optional<fs::path>& source, std::string_view name, std::string_view document,
    std::string_view manifest, bool extract_images, const PictureCopyOptions& pictures) {
  auto write_contents =
      [&](const PreparedPackage& prepared,
          const WrittenPackage& paths) -> std::expected<PackageReportFacts, std::string> {
    if (auto failed = write_document(prepared, name, {}, document))
      return std::unexpected(std::move(*failed));

    auto parsed = strict_json::parse_value(manifest);
    if (!parsed) return std::unexpected("Could not parse knowledge manifest: " + parsed.error());
    json value = std::move(*parsed);
    if (value.is_null()) value = json::object();
    if (!value.is_object()) {
      return std::unexpected("Could not parse knowledge manifest: " +
                             strict_json::invalid_type(strict_json::View(value), "a JSON object"));
    }
    value["package"] = package_info(paths.extracted_assets, name);

    std::string lines;
    if (auto chunks = value.find("chunks"); chunks != value.end() && chunks->is_array()) {
      for (const json& chunk : *chunks) {
        try {
          lines += chunk.dump(-1, ' ', false, json::error_handler_t::strict);
        } catch (const json::exception& e) {
          return std::unexpected(std::string("Could not encode a knowledge chunk: ") + e.what());
        }
        lines += '\n';
      }
    }
    if (auto failed = write_or_say(*prepared.chunks, "chunks.jsonl", lines,
                                   "Could not write package chunks: "))
      return std::unexpected(std::move(*failed));

    std::string manifest_text;
    try {
      manifest_text = value.dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception& e) {
      return std::unexpected(std::string("Could not encode knowledge manifest: ") + e.what());
    }
    if (auto failed = write_or_say(prepared.folder(), "manifest.json", manifest_text,
                                   "Could not write package manifest: "))
      return std::unexpected(std::move(*failed));
    return report_facts(value);
  };
  return write_package(output_folder, stem, source, name, extract_images, pictures, write_contents);
}

std::expected<WrittenPackage, std::string> write_knowledge_package(
    const platform::Folder& output_folder, std::string_view stem,
    const std::optional<fs::path>& source, std::string_view name, const KnowledgePackage& package,
    bool extract_images, const PictureCopyOptions& pictures) {
  auto write_contents =
      [&](const PreparedPackage& prepared,
          const WrittenPackage& paths) -> std::expected<PackageReportFacts, std::string> {
    if (auto failed = write_document(prepared, name, package.front_matter, package.markdown()))
      return std::unexpected(std::move(*failed));

    if (auto failed = write_or_say(*prepared.chunks, "chunks.jsonl", package.chunk_line_pieces(),
                                   "Could not write package chunks: "))
      return std::unexpected(std::move(*failed));

    const std::string member = package_member_text(paths.extracted_assets, name);
    const std::string_view manifest = package.manifest;
    const std::string_view manifest_pieces[] = {manifest.substr(0, package.package_member_at),
                                                member, manifest.substr(package.package_member_at)};
    if (auto failed = write_or_say(prepared.folder(), "manifest.json", manifest_pieces,
                                   "Could not write package manifest: "))
      return std::unexpected(std::move(*failed));
    return report_facts(package);
  };
  return write_package(output_folder, stem, source, name, extract_images, pictures, write_contents);
}

std::expected<WrittenPackage, std::string> write_knowledge_package(
    const fs::path& output_folder, std::string_view stem, const std::optional<fs::path>& source,
    std::string_view name, std::string_view document, std::string_view manifest,
    bool extract_images, const PictureCopyOptions& pictures) {
  auto folder = open_package_parent(output_folder);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return write_knowledge_package(*folder, stem, source, name, document, manifest, extract_images,
                                 pictures);
}

}  // namespace quibex::outputs
