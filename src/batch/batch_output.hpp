#pragma once

// The output of one converted batch file: its pictures copied beside it, the profile applied,
// and the result written under a free name (a Markdown file or a knowledge-package folder),
// never replacing anything.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_settings.hpp"
#include "outputs/images.hpp"
#include "platform/file_write.hpp"

namespace quibex {

struct TextWithPictures {
  std::string text;
  std::vector<std::string> warnings;  // pictures left out and why, for the row
  outputs::PicturesMade made;         // taken back when the output is not written
};

// The text with the source's pictures copied into <stem>_assets in `folder` (the file's output
// folder, outputs::open_destination_folder) and linked in a section of their own, its inline
// images kept when a picture was left out; unchanged when nothing was copied (a pictures folder
// that is a link is refused with a warning). Only for profiles other than "rag": a package copies
// its pictures itself. What the copy made goes with the text, for outputs::remove_pictures_made
// should the output not be written.
TextWithPictures with_pictures_beside(const std::filesystem::path& source, std::string text,
                                      const platform::Folder& folder,
                                      const outputs::PictureCopyOptions& pictures = {});

struct BatchOutput {
  std::string output_path;                   // what the row reports
  std::vector<std::filesystem::path> extra;  // every path written, for a package
  std::vector<std::string> warnings;         // pictures left out of a package and why
};

// Applies the batch's output profile to `markdown` and writes it into `folder` (the file's output
// folder, outputs::open_destination_folder); the error text of the step that failed (the free
// name, the write). For "rag" a knowledge package is built from the text and the converter's
// warnings and written with its pictures when `extract_images`.
std::expected<BatchOutput, std::string> write_batch_output(
    const std::filesystem::path& source, std::string_view markdown,
    const std::vector<std::string>& warnings, const BatchOutputOptions& output,
    const BatchConversionSettings& conversion, const platform::Folder& folder,
    const outputs::PictureCopyOptions& pictures = {});

}  // namespace quibex
