/*
 * Checks which LLM settings leave the program for cleanup, for conversion and for a provider
 * check. A config is turned into a JSON options object, or null when nothing should be sent, and
 * convert_params then places the conversion options in the request. The mode word decides the
 * address and whether the key goes along.
 */
#include "converter/llm_options.hpp"

#include <gtest/gtest.h>

#include "converter/command_replies.hpp"

namespace quibex {
namespace {

using nlohmann::json;

// Gives the two addresses different values, so that a mode picking the wrong one shows. The models
// differ as well: an empty one for cleanup, "conv" for conversion.
AppConfig with(std::string mode, std::string key) {
  AppConfig c;
  c.llm_mode = std::move(mode);
  c.api_key = std::move(key);
  c.api_type = "anthropic";
  c.local_base_url = "http://local";
  c.api_base_url = "https://api";
  c.cleanup_model = "";
  c.conversion_model = "conv";
  return c;
}

json options(const char* mode, const char* api_type, const char* url, const char* key,
             const char* model) {
  return {
      {"mode", mode}, {"api_type", api_type}, {"base_url", url}, {"key", key}, {"model", model}};
}

TEST(LlmOptions, EachModeCarriesItsAddressAndOnlyTheApiModeTheKey) {
  struct Case {
    AppConfig config;
    json cleanup;
    json conversion;
  };
  // A nullptr here is JSON null: conversion has no options when the mode is neither "api" nor
  // "local". Cleanup still gets an object then, with address and key blank, so the stored "sk" is
  // not passed on.
  const Case cases[] = {
      {AppConfig{}, options("off", "openai_compat", "", "", ""), nullptr},
      {with("api", "sk"), options("api", "anthropic", "https://api", "sk", ""),
       options("api", "anthropic", "https://api", "sk", "conv")},
      // No key stored: the options go out all the same, with an empty key.
      {with("api", ""), options("api", "anthropic", "https://api", "", ""),
       options("api", "anthropic", "https://api", "", "conv")},
      {with("local", "sk"), options("local", "anthropic", "http://local", "", ""),
       options("local", "anthropic", "http://local", "", "conv")},
      // Modes are whole, case-sensitive words.
      {with("Local", "sk"), options("Local", "anthropic", "", "", ""), nullptr},
      {with(" api", "sk"), options(" api", "anthropic", "", "", ""), nullptr},
      {with("", "sk"), options("", "anthropic", "", "", ""), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.llm_mode);
    EXPECT_EQ(cleanup_llm_options(c.config), c.cleanup);
    EXPECT_EQ(conversion_llm_options(c.config), c.conversion);
  }
}

TEST(LlmOptions, ConversionSendsLlmOnlyWhenSwitchedOnAndTheModeNamesAProvider) {
  AppConfig c = with("api", "sk");
  // llm_conversion is off in a default config, so a usable mode and key alone do not add `llm`.
  EXPECT_FALSE(convert_params("a.pdf", c).contains("llm"));
  c.llm_conversion = true;
  EXPECT_EQ(convert_params("a.pdf", c),
            (json{{"path", "a.pdf"},
                  {"audio_model", "base"},
                  {"llm", options("api", "anthropic", "https://api", "sk", "conv")}}));
  // The switch stays on in this loop; the mode alone removes `llm`.
  for (const char* mode : {"off", "other"}) {
    c.llm_mode = mode;
    EXPECT_EQ(convert_params("a.pdf", c), (json{{"path", "a.pdf"}, {"audio_model", "base"}}));
  }
}

TEST(ProviderCheckKey, OnlyABlankKeyForAHostedProviderIsReplaced) {
  EXPECT_FALSE(provider_check_uses_stored_key("local", ""));
  EXPECT_TRUE(provider_check_uses_stored_key("Local", ""));
  // Blank covers more than ASCII whitespace: C2 A0 is the no-break space and E3 80 80 the
  // ideographic space in UTF-8.
  EXPECT_TRUE(provider_check_uses_stored_key("api_openai_compat", " \t\r\n\xC2\xA0\xE3\x80\x80"));
  // Spaces around a key do not make it blank, so a typed " sk " is not replaced by the stored one.
  EXPECT_FALSE(provider_check_uses_stored_key("api_anthropic", " sk "));
  EXPECT_TRUE(provider_check_uses_stored_key("", ""));
}

}  // namespace
}  // namespace quibex
