#pragma once

// A batch's settings, fixed once when it starts: the settings file is read once and merged with
// the start command's arguments, and every file of the batch shares the result read-only.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "outputs/naming.hpp"
#include "settings/app_config.hpp"
#include "settings/batch_options.hpp"

namespace quibex {

// Where outputs go, what they are called and which profile they get.
struct BatchOutputOptions {
  // output_rule, naming_template, naming_case, output_folder, root.
  outputs::OutputPlacement placement;
  std::string output_profile;
  RagSettings rag;  // normalised
};

// How each file is converted.
struct BatchConversionSettings {
  std::string audio_model;
  nlohmann::json llm;  // the conversion's language-model options; null when it uses none
  bool extract_images = true;
};

// Arguments win over settings: the rule and the profile whenever given (an empty rule too), the
// output folder when given and not empty. A blank naming template becomes "{stem}". The
// knowledge-package recipe, from either source, is normalised.
BatchOutputOptions build_batch_output_options(const AppConfig& config,
                                              const std::optional<std::string>& output_folder,
                                              const std::optional<std::string>& output_rule,
                                              const std::optional<std::string>& output_profile,
                                              const std::optional<RagSettings>& rag,
                                              std::optional<std::string> root);

// The language model takes part only when model-assisted conversion is on and a mode other
// than "off" is chosen; `extract_images` falls back to the setting.
BatchConversionSettings build_batch_conversion_settings(const AppConfig& config,
                                                        std::optional<bool> extract_images);

}  // namespace quibex
