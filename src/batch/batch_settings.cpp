/*
 * Merges the app configuration with a start command's optional arguments into the two values a
 * batch works from: one for placing and shaping outputs, one for converting files. The builders do
 * not depend on each other and may run in either order.
 */
#include "batch/batch_settings.hpp"

#include "converter/llm_options.hpp"
#include "outputs/knowledge_chunks.hpp"
#include "support/unicode.hpp"

namespace quibex {

BatchOutputOptions build_batch_output_options(const AppConfig& config,
                                              const std::optional<std::string>& output_folder,
                                              const std::optional<std::string>& output_rule,
                                              const std::optional<std::string>& output_profile,
                                              const std::optional<RagSettings>& rag,
                                              std::optional<std::string> root) {
  BatchOutputOptions options;
  auto& placement = options.placement;
  placement.output_rule = output_rule.value_or(config.output_rule);
  // Trimming only decides whether the template is blank; a template with text keeps its
  // surrounding spaces.
  placement.naming_template =
      unicode::trim(config.naming_template).empty() ? "{stem}" : config.naming_template;
  placement.naming_case = config.naming_case;
  if (output_folder && !output_folder->empty()) {
    placement.output_folder = *output_folder;
  } else if (!config.output_folder.empty()) {
    // With both folders empty, the placement's folder is left as it was constructed.
    placement.output_folder = config.output_folder;
  }
  placement.root = std::move(root);
  options.output_profile = output_profile.value_or(config.output_profile);
  // A given recipe replaces all four settings as a whole; its fields are not merged with them one
  // by one.
  options.rag = outputs::normalize_chunk_recipe(
      rag.value_or(RagSettings{config.rag_chunk_size, config.rag_chunk_overlap,
                               config.rag_chunk_strategy, config.rag_include_manifest}));
  return options;
}

BatchConversionSettings build_batch_conversion_settings(const AppConfig& config,
                                                        std::optional<bool> extract_images) {
  BatchConversionSettings settings;
  settings.audio_model = config.audio_model;
  // The null value matters: batch_convert_request tests for it and then leaves `llm` out of the
  // request.
  settings.llm = config.llm_conversion && config.llm_mode != "off" ? conversion_llm_options(config)
                                                                   : nlohmann::json();
  settings.extract_images = extract_images.value_or(config.extract_images);
  return settings;
}

}  // namespace quibex
