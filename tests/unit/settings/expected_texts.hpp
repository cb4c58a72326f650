#pragma once

#include <string_view>

namespace quibex::testing {

// config.json as written for the default record.
inline constexpr std::string_view kDefaultConfigFile = R"({
  "api_base_url": "https://api.openai.com/v1",
  "api_key_configured": false,
  "api_type": "openai_compat",
  "audio_model": "base",
  "cleanup_model": "",
  "cleanup_seen": false,
  "conversion_model": "",
  "extract_images": true,
  "llm_conversion": false,
  "llm_mode": "off",
  "local_base_url": "http://127.0.0.1:11434",
  "locale": "zh-CN",
  "naming_case": "keep",
  "naming_template": "{stem}",
  "open_after_convert": false,
  "output_folder": "",
  "output_profile": "standard",
  "output_rule": "next_to_source",
  "rag_chunk_overlap": 120,
  "rag_chunk_size": 1200,
  "rag_chunk_strategy": "balanced",
  "rag_include_manifest": true
})";

// The settings commands' reply for the default record.
inline constexpr std::string_view kDefaultReply =
    R"({"locale":"zh-CN","llm_mode":"off","local_base_url":"http://127.0.0.1:11434",)"
    R"("api_type":"openai_compat","api_base_url":"https://api.openai.com/v1","api_key":"",)"
    R"("api_key_configured":false,"cleanup_model":"","cleanup_seen":false,)"
    R"("conversion_model":"","llm_conversion":false,"extract_images":true,"audio_model":"base",)"
    R"("output_rule":"next_to_source","output_profile":"standard","rag_chunk_size":1200,)"
    R"("rag_chunk_overlap":120,"rag_chunk_strategy":"balanced","rag_include_manifest":true,)"
    R"("output_folder":"","naming_template":"{stem}","naming_case":"keep",)"
    R"("open_after_convert":false})";

}  // namespace quibex::testing
