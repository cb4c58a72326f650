/*
 * Turns the text of one converted file into output on disk along one of two paths. For "rag", the
 * text is cut into chunks and one writer call handles document and pictures together. For other
 * profiles the caller first passes the text through the picture step, then the profile is applied
 * and a single file is written. A failed write comes back as error text and does not undo copied
 * pictures, so the caller must keep `made` until the write has succeeded.
 */
#include "batch/batch_output.hpp"

#include "outputs/images.hpp"
#include "outputs/knowledge_package.hpp"
#include "outputs/naming.hpp"
#include "outputs/package_writer.hpp"
#include "outputs/profiles.hpp"

namespace quibex {

TextWithPictures with_pictures_beside(const std::filesystem::path& source, std::string text,
                                      const platform::Folder& folder,
                                      const outputs::PictureCopyOptions& pictures) {
  outputs::ExtractedAssets assets = outputs::extract_assets_beside(source, folder, pictures);
  // The test is on links, not warnings: when every picture was refused the text stays as it came,
  // yet the reasons still go back.
  if (!assets.links.empty()) text = outputs::with_copied_pictures(text, assets);
  return {std::move(text), std::move(assets.warnings), std::move(assets.made)};
}

std::expected<BatchOutput, std::string> write_batch_output(
    const std::filesystem::path& source, std::string_view markdown,
    const std::vector<std::string>& warnings, const BatchOutputOptions& output,
    const BatchConversionSettings& conversion, const platform::Folder& folder,
    const outputs::PictureCopyOptions& pictures) {
  if (output.output_profile == "rag") {
    // The chunks are cut before the writer appends the pictures' section to the document, so
    // that section is in no chunk.
    const outputs::KnowledgePackage package =
        outputs::make_knowledge_package(markdown, source, output.rag, warnings);
    const std::string name = outputs::render_output_name(source, output.placement.naming_template,
                                                         output.placement.naming_case);
    auto written = outputs::write_knowledge_package(folder, name, source, name, package,
                                                    conversion.extract_images, pictures);
    if (!written) return std::unexpected(std::move(written.error()));
    // Braces evaluate left to right, so `paths()` is read before the warnings are moved out.
    return BatchOutput{outputs::path_text(written->document), written->paths(),
                       std::move(written->picture_warnings)};
  }
  const std::string text = outputs::apply_output_profile(markdown, source, output.output_profile);
  auto written = outputs::write_output_file(folder, source, text, output.placement);
  if (!written) return std::unexpected(std::move(written.error()));
  // Warnings stay empty here because with_pictures_beside already handed them to the caller.
  return BatchOutput{std::move(*written), {}, {}};
}

}  // namespace quibex
